#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace plinova
{
// A timer that calls a function on each tick. Destroying it clears the
// function and stops the timer.
class LambdaTimer : public juce::Timer
{
public:
    LambdaTimer() = default;
    explicit LambdaTimer (std::function<void()> callback) : callback_ (std::move (callback)) {}
    ~LambdaTimer() override;

    void setCallback (std::function<void()> callback) { callback_ = std::move (callback); }

    void timerCallback() override;

private:
    std::function<void()> callback_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LambdaTimer)
};
} // namespace plinova
