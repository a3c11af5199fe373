#pragma once

#include "deck/DeckTrackSlot.h"
#include "deck/DeckUiController.h"

#include <cstdint>

namespace plinova
{
class DeckStreamPlayer;
}

namespace plinova::deck
{
// The software deck over the engine's two deck stream players: the active one
// plays the current track, the next one preloads the following track and
// crossfades into it; the two swap at a transition. Keeps the cursor, track
// lengths, gains, tempo and jog state. Message thread only.
class StreamDeckController final : public DeckUiController
{
public:
    enum TransitionState : int32_t
    {
        Idle = 0,
        NextLoaded = 1,
        Transitioning = 2
    };

    StreamDeckController (DeckStreamPlayer& player, double deviceRate, juce::String outputName, float gain);

    DeckSnapshot snapshot() override;
    void load (const juce::File& file) override;
    void setLoadGainDb (float db) override { loadGainDb_ = db; }
    void setTrackGainDb (float db) override;
    void tick() override;
    void seekToFraction (double fraction) override;
    void setTempoRatio (double ratio) override;
    bool loadNext (const juce::File& file) override;
    bool isNextReady() override;
    bool isNextLoaded() override { return transition_ == NextLoaded; }
    bool startTransition (double fadeSeconds, double startFraction, bool fadeIn) override;
    void cancelTransition() override;
    bool isTransitioning() override { return transition_ == Transitioning; }
    void jogBegin() override;
    void jogMove (double targetSeconds) override;
    void jogEnd() override;
    void returnToStart() override;
    void togglePlayPause() override;
    void stop() override;
    void setVolumeDb (float db) override;
    void setOutputLabel (const juce::String& label) override { outputLabel_ = label; }

    void setListenOnHeadphones (bool on);
    void setNextPlayer (DeckStreamPlayer* player);
    void seekToFrame (int64_t frame);
    void play();
    void pause();
    // The active player's volume factor: unity while listening on headphones,
    // else the fader.
    float volumeGainNow() const noexcept;

    // Gain law of the deck: above -100 dB 10^(dB / 20), else silence.
    static float gainForDb (float db) noexcept;

    const juce::String& outputLabel() const noexcept { return outputLabel_; }
    double deviceRate() const noexcept { return deviceRate_; }
    DeckStreamPlayer& player() noexcept { return *active_.player; }
    const DeckTrackSlot& activeSlot() const noexcept { return active_; }
    const DeckTrackSlot& nextSlot() const noexcept { return next_; }
    float volumeDb() const noexcept { return volumeDb_; }
    double tempoRatio() const noexcept { return tempoRatio_; }
    int32_t transitionState() const noexcept { return transition_; }
    double transitionProgress() const noexcept { return progress_; }
    float outgoingGain() const noexcept { return outgoingGain_; }
    float incomingGain() const noexcept { return incomingGain_; }
    bool isJogActive() const noexcept { return jogActive_; }
    bool isJogSpinning() const noexcept { return jogSpinning_; }
    float jogVelocityOut() const noexcept { return jogVelocityOut_; }

private:
    void pollPrimaryReady();
    void updateTransitions();
    void updateTransition();
    void finishTransition();
    void updateJog();
    void releaseJog();
    void releaseJogFirst();
    // The player's rendered position when a block rendered since the last
    // seek or play request, else the cursor.
    int64_t freshPosition (const DeckTrackSlot& slot) const;
    bool streamingEnabled() const;

    float loadGainDb_ = 0.0f;
    DeckTrackSlot active_;
    DeckTrackSlot next_;
    bool nextReady_ = false;
    int32_t transition_ = Idle;
    double progress_ = 0.0;
    int64_t transitionStartFrame_ = 0;
    int64_t transitionLength_ = 0;
    float outgoingGain_ = 1.0f;
    float incomingGain_ = 1.0f;
    bool fadeIn_ = true;
    bool jogActive_ = false;
    bool jogSpinning_ = false;
    bool wasPlayingAtJog_ = false;
    double jogTargetSeconds_ = 0.0;
    double jogPreviousError_ = 0.0;
    float jogVelocity_ = 0.0f;
    float jogVelocityOut_ = 0.0f;
    int32_t jogTicks_ = 0;
    uint64_t generationCounter_ = 1;
    juce::String outputLabel_ { "Master" };
    bool listenOnHeadphones_ = false;
    float volumeDb_ = 0.0f;
    double tempoRatio_ = 1.0;
    double deviceRate_ = 48000.0;
};
} // namespace plinova::deck
