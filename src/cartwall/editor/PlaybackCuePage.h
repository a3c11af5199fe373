/*
 * Holds the form where one cart's playback region is edited, with a waveform beside the sliders so
 * the same trim can be seen and set. The page works on a Cart it doesn't own and reaches the
 * outside only through the callbacks given at construction. Auto Trim can be asked of the outside
 * through a request that answers by callback, so a result has its own entry point,
 * applyAutoTrimResult, apart from the call that starts the search.
 */
#pragma once

#include "analysis/AutoTrimSilence.h"
#include "cartwall/editor/WaveformView.h"
#include "model/Cart.h"
#include "ui/FooterButton.h"
#include "ui/IconButton.h"
#include "ui/ThemePalette.h"

namespace plinova
{
using FileAutoTrimRequest = std::function<void (const Cart&, std::function<void (AutoTrimSilenceResult)>)>;

// The Trim page of the cue pad editor: trim start and end, fades, the
// waveform with its handles and zoom, the preview transport and Auto Trim.
class PlaybackCuePage : public juce::Component
{
public:
    PlaybackCuePage (Cart& cart, const SampleBuffer* buffer, double durationSeconds, std::function<void()> onChanged,
                     std::function<void (const Cart&)> onPreviewPlayPause, std::function<void (const Cart&)> onPreviewRestart,
                     FileAutoTrimRequest requestFileAutoTrim);

    void autoTrimSilence();
    void applyAutoTrimResult (const AutoTrimSilenceResult& result);
    void refreshWaveformTrim();
    void refreshFadeMarkers();
    void refreshAutoTrimState();

    // These accessors hand out the live child controls, not copies, so a change made through them
    // shows on the page, and the references end with it.
    WaveformView& waveform() noexcept { return waveformView; }
    FooterButton& playButtonRef() noexcept { return playButton; }
    juce::TextButton& autoTrimButtonRef() noexcept { return autoTrimButton; }
    juce::Slider& trimStart() noexcept { return trimStartSlider; }
    juce::Slider& trimEnd() noexcept { return trimEndSlider; }
    juce::Slider& fadeIn() noexcept { return fadeInSlider; }
    juce::Slider& fadeOut() noexcept { return fadeOutSlider; }
    juce::String autoTrimStatus() const { return autoTrimStatusLabel.getText(); }
    juce::String durationText() const { return durationLabel.getText(); }
    int getDurationMs() const noexcept { return durationMs; }

    void resized() override;

private:
    // Held by reference, so the cart must outlive the page.
    Cart& cart;
    // Not owned; the page keeps only the pointer it is given.
    const SampleBuffer* buffer;
    std::function<void()> onChanged;
    std::function<void (const Cart&)> onPreviewPlayPause;
    std::function<void (const Cart&)> onPreviewRestart;
    FileAutoTrimRequest requestFileAutoTrim;
    int autoTrimGeneration = 0;
    int durationMs;
    juce::Label titleLabel, regionLabel, durationLabel, trimStartLabel, trimEndLabel, fadeInLabel, fadeOutLabel, autoTrimStatusLabel;
    WaveformView waveformView;
    FooterButton playButton { "Play", FooterButton::secondary };
    FooterButton restartButton { "Restart", FooterButton::secondary };
    IconButton zoomOutButton, zoomInButton, fitButton;
    juce::TextButton autoTrimButton;
    juce::Slider trimStartSlider, trimEndSlider, fadeInSlider, fadeOutSlider;

    bool trimActive() const noexcept;
    bool hasPlayableFile() const;
    void setStatus (const juce::String& text, ThemeRole role);
    void changed();

    // Lets a callback hold a juce::WeakReference to the page, which reads as null once the page is
    // destroyed.
    JUCE_DECLARE_WEAK_REFERENCEABLE (PlaybackCuePage)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackCuePage)
};
} // namespace plinova
