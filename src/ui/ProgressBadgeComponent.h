#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace plinova
{
// The fraction (0..1) a job publishes from its own thread and the badge's
// timer reads on the message thread.
using SharedProgress = std::shared_ptr<std::atomic<double>>;

// The floating progress card of long jobs: a title, a stage line, a changing
// activity word, a percentage and a bar that is filled to the job's fraction
// or, without one, swept by a moving block. Paints only; ImportProgressBadge
// adds its buttons and its show/hide states.
class ProgressBadgeComponent : public juce::Component, public juce::Timer
{
public:
    static constexpr int timerHz = 24;
    static constexpr int numActivityWords = 12;

    static const char* activityWord (int index);

    virtual int footerHeight() const { return 0; }
    virtual int badgeHeight() const { return 140; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // One timer step; answers false when the badge finished hiding.
    virtual bool advance();

    // The percentage text: "<1%" for a fraction above 0 that rounds to 0.
    static juce::String percentText (double progress);

    juce::String title;
    juce::String detail;
    float spinnerPhase = 0.0f;
    double progress = 0.0;
    bool determinate = false;
    bool hiddenByUser = false;
    int bottomOffset = 26;
    juce::uint32 shownAtMs = 0;
    bool hidePending = false;
    int wordIndex = 0;
    int wordTicks = 0;
    SharedProgress progressSource;
    double progressFloor = 0.0;

protected:
    virtual void finishHide();
};
} // namespace plinova
