#pragma once

#include "deck/DeckSnapshot.h"

#include <juce_core/juce_core.h>

namespace plinova::deck
{
// What the deck panel, its automix and the shell's MIDI actions drive. The
// panel never touches audio objects; it pulls a snapshot on every refresh.
// Message thread only.
class DeckUiController
{
public:
    virtual ~DeckUiController() = default;

    virtual DeckSnapshot snapshot() = 0;
    virtual void load (const juce::File& file) = 0;
    virtual void setLoadGainDb (float db) = 0;
    virtual void setTrackGainDb (float db) = 0;
    virtual void tick() = 0;
    virtual void seekToFraction (double fraction) = 0;
    virtual void setTempoRatio (double ratio) = 0;
    virtual bool loadNext (const juce::File& file) = 0;
    virtual bool isNextReady() = 0;
    virtual bool isNextLoaded() = 0;
    virtual bool startTransition (double fadeSeconds, double startFraction, bool fadeIn) = 0;
    virtual void cancelTransition() = 0;
    virtual bool isTransitioning() = 0;
    virtual void jogBegin() = 0;
    virtual void jogMove (double targetSeconds) = 0;
    virtual void jogEnd() = 0;
    virtual void returnToStart() = 0;
    virtual void togglePlayPause() = 0;
    virtual void stop() = 0;
    virtual void setVolumeDb (float db) = 0;
    virtual void setOutputLabel (const juce::String& label) = 0;

    // The names the shell's MIDI actions use.
    void playPause() { togglePlayPause(); }
    void cue() { returnToStart(); }
    void setGainDb (float db) { setVolumeDb (db); }
    bool isPlaying() { return snapshot().playing; }
};

// The controller a deck panel uses when it has none: does nothing and
// reports an empty deck.
class NullDeckController final : public DeckUiController
{
public:
    DeckSnapshot snapshot() override { return {}; }
    void load (const juce::File&) override {}
    void setLoadGainDb (float) override {}
    void setTrackGainDb (float) override {}
    void tick() override {}
    void seekToFraction (double) override {}
    void setTempoRatio (double) override {}
    bool loadNext (const juce::File&) override { return false; }
    bool isNextReady() override { return false; }
    bool isNextLoaded() override { return false; }
    bool startTransition (double, double, bool) override { return false; }
    void cancelTransition() override {}
    bool isTransitioning() override { return false; }
    void jogBegin() override {}
    void jogMove (double) override {}
    void jogEnd() override {}
    void returnToStart() override {}
    void togglePlayPause() override {}
    void stop() override {}
    void setVolumeDb (float) override {}
    void setOutputLabel (const juce::String&) override {}
};
} // namespace plinova::deck
