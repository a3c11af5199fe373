// WaveformView::paint at 1000 px wide, scale 1 and 2: a 60-minute asset's
// detail bins (150 per second) and 16 s of raw 48 kHz stereo. Counter
// share_30Hz_frame: the paint's time as a share of one 30 Hz frame (33.3 ms).

#include "BenchSupport.h"

#include "cartwall/editor/WaveformView.h"
#include "engine/SampleBuffer.h"
#include "ui/ActivePalette.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace plinova;

// The caller hands over a view already sized to 1000 by 96 and loaded with data; the image below
// is made for exactly that size.
void paintView (benchmark::State& state, WaveformView& view, float scale)
{
    // One image in physical pixels serves every iteration, so scale 2 gives 2000 by 192 and each
    // paint draws over the last.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (1000 * scale), juce::roundToInt (96 * scale), true);
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::Graphics g (image);
        // The view paints in its own 1000 by 96 units; without this transform, scale 2 would cover
        // only a quarter of the image.
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paint (g);
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    // Mean seconds per paint over 1/30 s, as a fraction: a 5 ms mean gives 0.15.
    state.counters["share_30Hz_frame"] = (total / (double) state.iterations()) / (1.0 / 30.0);
}

void Bins60Minutes (benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the view that needs JUCE's GUI running.
    const juce::ScopedJuceInitialiser_GUI gui;
    WaveformPeakSet peaks;
    peaks.valid = true;
    juce::Random random (1);
    // 540000 bins, matching the 3600 s passed to setTrim.
    peaks.bins.resize (3600 * 150);
    for (auto& b : peaks.bins)
    {
        const float level = random.nextFloat();
        b = { -level, level, level * 0.7f, random.nextFloat(), random.nextFloat(), random.nextFloat(), random.nextFloat() };
    }
    WaveformView view;
    view.setSize (1000, 96);
    view.setBinPeaks (&peaks);
    view.setTrim (10.0, 3500.0, 3600.0);
    paintView (state, view, (float) state.range (0));
}
BENCHMARK (Bins60Minutes)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void Raw16Seconds (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    SampleBuffer buffer;
    buffer.sampleRate = 48000.0;
    buffer.audio.setSize (2, 48000 * 16);
    juce::Random random (2);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.audio.getNumSamples(); ++i)
            buffer.audio.setSample (ch, i, random.nextFloat() - 0.5f);
    // Set by hand to agree with the audio: 768000 frames at 48 kHz.
    buffer.lengthSeconds = 16.0;
    WaveformView view;
    view.setSize (1000, 96);
    view.setBuffer (&buffer);
    view.setTrim (1.0, 15.0, 16.0);
    paintView (state, view, (float) state.range (0));
}
BENCHMARK (Raw16Seconds)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
} // namespace
