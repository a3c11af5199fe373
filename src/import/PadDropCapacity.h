#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The words of the capacity question: dropped files or library cues.
enum class PadDropDialogNoun : int
{
    playableFile = 0,
    cue = 1
};

// What the capacity question shows.
struct PadDropCapacitySummary
{
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
    bool canProceed = false;
};

// The question for a drop of `total` items onto `capacity` free pads, with
// `notAudio` items already left out.
PadDropCapacitySummary describePadDropCapacity (int capacity, int total, int notAudio, PadDropDialogNoun noun);

// "[cgd2b.assign] overflow-dialog capacity=.. total=.. notAudio=.. (import/cancel)" or "(no-capacity/ok)".
juce::String padDropOverflowLogLine (int capacity, int total, int notAudio, bool canProceed);
} // namespace plinova
