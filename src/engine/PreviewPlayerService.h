#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
class PreviewMixer;

enum class PreviewState : int
{
    Idle = 0,
    Loading,
    Ready,
    Playing,
    Paused,
    Stopped
};

// The listen player shared by the library, the deck panel and the cue pad
// editor, on the engine's preview path. Stand-in: keeps its state and
// settings; loading and playing come with the preview player's own work.
class PreviewPlayerService
{
public:
    explicit PreviewPlayerService (PreviewMixer& mixer) : mixer_ (mixer) {}
    ~PreviewPlayerService() { stop(); }

    std::function<void()> onPlaybackFinished;
    std::function<void (const juce::File&, double seconds)> onDurationKnown;

    void setDeviceSampleRate (double rate) { deviceRate_ = juce::jmax (rate, 8000.0); }
    double deviceSampleRate() const noexcept { return deviceRate_; }
    void setVolume (float linear) { volume_ = juce::jlimit (0.0f, 2.0f, linear); }
    float volume() const noexcept { return volume_; }

    void stop()
    {
        if (state_ != PreviewState::Idle)
            state_ = PreviewState::Stopped;
    }
    bool isPlayingOrPaused() const noexcept { return state_ == PreviewState::Playing || state_ == PreviewState::Paused; }
    PreviewState state() const noexcept { return state_; }
    const juce::File& getCurrentFile() const noexcept { return currentFile_; }
    double getPositionSeconds() const noexcept { return 0.0; }

    PreviewMixer& mixer() noexcept { return mixer_; }

private:
    PreviewMixer& mixer_;
    double deviceRate_ = 48000.0;
    float volume_ = 1.0f;
    PreviewState state_ = PreviewState::Idle;
    juce::File currentFile_;
};
} // namespace plinova
