#pragma once

#include "analysis/WaveformBinMath.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace plinova
{
struct SampleBuffer;

// The waveform of the cue pad editor's Trim page: raw samples up to a 16 s
// span, else band-coloured bins, else the buffer's overview peaks; the trim
// region with draggable handles, fades, the preview playhead, zoom and pan.
// Reports handle moves through the two callbacks and never edits the cart.
class WaveformView : public juce::Component
{
public:
    // The buffer's overview peaks: lowest and highest value per overview bin.
    struct OverviewPeaks
    {
        const std::vector<float>* lowest = nullptr;
        const std::vector<float>* highest = nullptr;
    };

    // Which source paint() draws from.
    enum class Source
    {
        none,
        rawSamples,
        bins,
        overviewPeaks
    };

    WaveformView() = default;

    std::function<void (double start, double end)> onTrimDrag;
    std::function<void (double start, double end)> onTrimCommit;

    void setBuffer (const SampleBuffer* buffer);
    void setBinPeaks (const WaveformPeakSet* peaks);
    void setMessage (const juce::String& text);
    const juce::String& getMessage() const noexcept { return message; }
    void setWaveformColour (juce::Colour colour);

    void setTrim (double start, double end, double durationSeconds);
    void setFades (double fadeInSeconds, double fadeOutSeconds);
    void setPlayhead (double seconds);
    double getPlayhead() const noexcept { return playhead; }
    double getFadeIn() const noexcept { return fadeIn; }
    double getFadeOut() const noexcept { return fadeOut; }

    void zoomBy (int step);
    void fit();
    // The visible range (start, end) in seconds after clamping.
    juce::Range<double> visibleRange() const;
    // The zoom level lengths for the current duration, ascending, the whole
    // duration last.
    std::vector<double> zoomLevels() const;
    Source sourceForSpan (double span) const;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // Drawing of the band-coloured bins for `width` logical px at `scale`
    // physical px per logical px; public for the benchmark.
    void paintBins (juce::Graphics& g, juce::Rectangle<float> area, float scale, juce::Range<double> range) const;

private:
    const SampleBuffer* buffer = nullptr;
    OverviewPeaks bufferPeaks;
    const WaveformPeakSet* binPeaks = nullptr;
    juce::String message;
    juce::Colour waveformColour { juce::Colours::white.withAlpha (0.55f) };
    double trimStart = 0.0, trimEnd = 0.0, duration = 0.0;
    double fadeIn = 0.0, fadeOut = 0.0;
    double viewStart = 0.0;
    double viewLength = 0.0;
    double playhead = -1.0;
    int dragMode = 0;
    double dragStart = 0.0, dragEnd = 0.0;
    int dragAnchorX = 0;
    double dragAnchorViewStart = 0.0;

    bool hasOverviewPeaks() const noexcept;
    bool hasRawBuffer() const noexcept;
    void clampView();
    int timeToX (double t, juce::Range<double> range) const;
    double xToTime (int x, juce::Range<double> range) const;
    bool canPan() const;
    int hitHandle (int x) const;
    void moveDraggedValue (int x);
    void panTo (int x);
    void paintRaw (juce::Graphics&, juce::Range<double> range, float cy, float h) const;
    void paintOverview (juce::Graphics&, juce::Range<double> range, float cy, float h) const;
    void paintFade (juce::Graphics&, double from, double to, bool fadeInDirection, juce::Range<double> range) const;
    void paintTimeTag (juce::Graphics&, int x, double t, juce::Colour colour, bool startHandle) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};
} // namespace plinova
