#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The status bar's Set-load stage text ("Loading Set...", "Preparing Cue Pads...").
class ISetLoadStatus
{
public:
    virtual ~ISetLoadStatus() = default;

    virtual juce::String getSetLoadStageText() const = 0;
    virtual void setSetLoadStageText (const juce::String& text) = 0;
};

// True when the text begins with "Preparing Cue Pads", "Loading Set" or
// "Preloading Set" (case-sensitive).
bool isSetLoadStageText (const juce::String& text);
} // namespace plinova
