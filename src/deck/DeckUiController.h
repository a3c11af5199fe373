#pragma once

#include <juce_core/juce_core.h>

namespace plinova::deck
{
// The interface between the deck panel and its controller. Stand-in: the
// operations the shell and the MIDI actions use; the deck's own work adds
// the rest.
class DeckUiController
{
public:
    virtual ~DeckUiController() = default;

    virtual void playPause() = 0;
    virtual void cue() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual void setTempoRatio (double ratio) = 0;
    virtual void setGainDb (float db) = 0;
    virtual void setOutputLabel (const juce::String& label) = 0;
};

// The controller a deck panel uses when it has none: does nothing.
class NullDeckController final : public DeckUiController
{
public:
    void playPause() override {}
    void cue() override {}
    void stop() override {}
    bool isPlaying() const override { return false; }
    void setTempoRatio (double) override {}
    void setGainDb (float) override {}
    void setOutputLabel (const juce::String&) override {}
};
} // namespace plinova::deck
