#pragma once

#include "deck/DeckUiController.h"

namespace plinova
{
class DeckStreamPlayer;
}

namespace plinova::deck
{
// The deck's controller over the engine's deck stream player. Stand-in: keeps
// its settings; loading and transport come with the deck's own work.
class StreamDeckController final : public DeckUiController
{
public:
    StreamDeckController (DeckStreamPlayer& player, double deviceRate, juce::String outputName, float gain)
        : player_ (player), deviceRate_ (deviceRate), outputLabel_ (std::move (outputName)), gain_ (gain) {}

    void playPause() override {}
    void cue() override {}
    void stop() override {}
    bool isPlaying() const override { return false; }
    void setTempoRatio (double ratio) override { tempoRatio_ = juce::jlimit (0.84, 1.16, ratio); }
    void setGainDb (float db) override { gainDb_ = juce::jlimit (-100.0f, 12.0f, db); }
    void setOutputLabel (const juce::String& label) override { outputLabel_ = label; }
    void setListenOnHeadphones (bool on) { listenOnHeadphones_ = on; }

    const juce::String& outputLabel() const noexcept { return outputLabel_; }
    double deviceRate() const noexcept { return deviceRate_; }
    DeckStreamPlayer& player() noexcept { return player_; }

private:
    DeckStreamPlayer& player_;
    double deviceRate_ = 48000.0;
    juce::String outputLabel_;
    float gain_ = 1.0f;
    double tempoRatio_ = 1.0;
    float gainDb_ = 0.0f;
    bool listenOnHeadphones_ = false;
};
} // namespace plinova::deck
