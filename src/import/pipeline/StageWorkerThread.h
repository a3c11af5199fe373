#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// One staging thread of a parallel run: "Plinova import stage " + number.
class StageWorkerThread final : public juce::Thread
{
public:
    StageWorkerThread (int number, std::function<void()> loop)
        : juce::Thread ("Plinova import stage " + juce::String (number)), loop_ (std::move (loop))
    {
    }

    void run() override
    {
        if (loop_)
            loop_();
    }

private:
    std::function<void()> loop_;
};
} // namespace plinova
