/*
 * Drives the waveform view through its public calls and hand-made mouse events, then checks the
 * arithmetic on single bins. The view tests first set a size and a trim, because the width and the
 * visible span together decide which time a pixel stands for. Zoom is read back through the
 * visible range, and handle drags through the two trim callbacks.
 */
#include "cartwall/editor/WaveformView.h"
#include "engine/SampleBuffer.h"

#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Zooms in until the span stops changing and returns every span seen, the starting one first. The
// limit of ten steps ends the loop even if the view never settles.
std::vector<double> zoomInSteps (WaveformView& view)
{
    std::vector<double> spans { view.visibleRange().getLength() };
    for (int i = 0; i < 10; ++i)
    {
        view.zoomBy (-1);
        const double span = view.visibleRange().getLength();
        if (std::abs (span - spans.back()) < 1e-9)
            break;
        spans.push_back (span);
    }
    return spans;
}

// The press position equals the current one and the event is not marked as dragged, so a test
// makes a drag by calling the handlers in turn with different x values.
juce::MouseEvent mouseAt (juce::Component& c, int x)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, 10.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, juce::Time::getCurrentTime(), { (float) x, 10.0f }, juce::Time::getCurrentTime(), 1, false);
}
} // namespace

using WaveformViewTest = test::UiFixture;

TEST_F (WaveformViewTest, ZoomStepsFollowTheLevelsBelowTheDuration)
{
    struct Case
    {
        double duration;
        std::vector<double> steps;
    };
    // The levels halve from 16 down to 0.5, and the first step goes to the nearest one below the
    // duration: 10 to 8, 20 to 16. At 0.3 no level is shorter, so the view stays put.
    const Case cases[] = {
        { 10.0, { 10.0, 8.0, 4.0, 2.0, 1.0, 0.5 } },
        { 0.3, { 0.3 } },
        { 20.0, { 20.0, 16.0, 8.0, 4.0, 2.0, 1.0, 0.5 } },
    };
    for (const auto& c : cases)
    {
        WaveformView view;
        view.setSize (1000, 96);
        view.setTrim (c.duration / 2.0, c.duration, c.duration);
        const auto spans = zoomInSteps (view);
        // Must stop here on a mismatch, as the loop below indexes both lists by the same i.
        ASSERT_EQ (spans.size(), c.steps.size()) << c.duration;
        for (size_t i = 0; i < spans.size(); ++i)
            EXPECT_NEAR (spans[i], c.steps[i], 1e-9) << c.duration << " step " << i;
    }

    // Every zoom centres on the trim start.
    WaveformView view;
    view.setSize (1000, 96);
    view.setTrim (3.0, 10.0, 10.0);
    view.zoomBy (-1);
    view.zoomBy (-1);
    // Two steps lead from 10 to 8 to 4 seconds, and 4 seconds centred on 3 begin at 3 - 2 = 1.
    EXPECT_NEAR (view.visibleRange().getStart(), 1.0, 1e-9);
    view.zoomBy (1);
    EXPECT_NEAR (view.visibleRange().getLength(), 8.0, 1e-9);
    view.fit();
    EXPECT_NEAR (view.visibleRange().getLength(), 10.0, 1e-9);
}

TEST_F (WaveformViewTest, SourceSwitchesFromOverviewPeaksToRawSamplesAt16Seconds)
{
    SampleBuffer buffer;
    // 30000 frames at this rate last 30 seconds, the duration given to setTrim.
    buffer.sampleRate = 1000.0;
    buffer.audio.setSize (1, 30000);
    buffer.audio.clear();
    buffer.peakMin.assign (100, -0.5f);
    buffer.peakMax.assign (100, 0.5f);
    WaveformView view;
    view.setSize (400, 96);
    view.setBuffer (&buffer);
    view.setTrim (0.0, 30.0, 30.0);
    EXPECT_EQ (view.sourceForSpan (20.0), WaveformView::Source::overviewPeaks);
    // The limit is inclusive: exactly 16 seconds already uses the samples.
    EXPECT_EQ (view.sourceForSpan (16.0), WaveformView::Source::rawSamples);

    // The view sees this without another setBuffer, so it reads the caller's buffer and keeps no
    // copy of the peaks.
    buffer.peakMin.clear();
    buffer.peakMax.clear();
    EXPECT_EQ (view.sourceForSpan (20.0), WaveformView::Source::rawSamples);

    WaveformPeakSet peaks;
    peaks.valid = true;
    peaks.bins.resize (10);
    view.setBinPeaks (&peaks);
    // Bins win even at a short span where raw samples would otherwise be chosen.
    EXPECT_EQ (view.sourceForSpan (2.0), WaveformView::Source::bins);
}

TEST_F (WaveformViewTest, HandleDragsReportLiveAndCommitOnRelease)
{
    WaveformView view;
    view.setSize (1000, 96);
    // 1000 pixels show 10 seconds, so the handles are at pixels 200 and 800, and a press 5 pixels
    // off still grabs one.
    view.setTrim (2.0, 8.0, 10.0);
    std::vector<std::pair<double, double>> drags, commits;
    view.onTrimDrag = [&] (double s, double e) { drags.push_back ({ s, e }); };
    view.onTrimCommit = [&] (double s, double e) { commits.push_back ({ s, e }); };

    // The start handle dragged past the end handle stops at it.
    view.mouseDown (mouseAt (view, 205));
    view.mouseDrag (mouseAt (view, 900));
    EXPECT_TRUE (commits.empty());
    view.mouseUp (mouseAt (view, 900));
    ASSERT_EQ (commits.size(), 1u);
    EXPECT_NEAR (commits[0].first, 8.0, 1e-9);
    EXPECT_NEAR (commits[0].second, 8.0, 1e-9);
    EXPECT_GE (drags.size(), 2u);

    // The end handle cannot pass the file end.
    view.setTrim (2.0, 8.0, 10.0);
    view.mouseDown (mouseAt (view, 795));
    // No drag comes between, so the release itself must apply its position. Pixel 2000 would be 20
    // seconds and is held to 10.
    view.mouseUp (mouseAt (view, 2000));
    ASSERT_EQ (commits.size(), 2u);
    EXPECT_NEAR (commits[1].second, 10.0, 1e-9);

    // Handles 5 px apart: the nearer wins, a tie goes to the start handle.
    view.setTrim (5.0, 5.05, 10.0); // pixels 500 and 505
    view.mouseDown (mouseAt (view, 504));
    view.mouseUp (mouseAt (view, 504));
    EXPECT_NEAR (commits.back().first, 5.0, 1e-9);
    // Pixel 504 is 1 from the end handle and 4 from the start, so the end moves to 5.04.
    EXPECT_NEAR (commits.back().second, 5.04, 1e-9);
    view.setTrim (5.0, 5.04, 10.0); // pixels 500 and 504
    view.mouseDown (mouseAt (view, 502));
    view.mouseUp (mouseAt (view, 502));
    EXPECT_NEAR (commits.back().first, 5.02, 1e-9);
}

TEST (WaveformBins, AggregateLerpAndColour)
{
    std::vector<WaveformBin> bins { { -0.2f, 0.3f, 0.1f, 1, 2, 3, 4 }, { -0.9f, 0.1f, 0.5f, 5, 6, 7, 8 }, { -0.1f, 0.95f, 0.2f, 9, 9, 9, 9 } };
    // The indices are given backwards and both ends count: the minimum comes from bin 1 and the
    // maximum from bin 2.
    auto folded = aggregateWaveformBins (bins, 2, 0);
    ASSERT_TRUE (folded.has_value());
    EXPECT_FLOAT_EQ (folded->min, -0.9f);
    EXPECT_FLOAT_EQ (folded->max, 0.95f);
    // Loudest means the largest peak: bin 2 reaches 0.95 against 0.9, though bin 1 has the higher
    // rms.
    EXPECT_FLOAT_EQ (folded->rms, 0.2f); // the loudest bin's
    EXPECT_FALSE (aggregateWaveformBins ({}, 0, 3).has_value());
    EXPECT_FALSE (aggregateWaveformBins (bins, 5, 9).has_value());

    const auto mid = lerpWaveformBin (bins[0], bins[1], 2.0f);
    // The fraction is held to 1; unclamped, 1 + 2 * (5 - 1) would give 9.
    EXPECT_FLOAT_EQ (mid.low, 5.0f);

    // All band levels 0: grey at 0.4 x the intensity.
    const auto grey = waveformBinColour ({ -1.0f, 1.0f, 0, 0, 0, 0, 0 });
    EXPECT_EQ (grey.getRed(), grey.getGreen());
    EXPECT_EQ (grey.getGreen(), grey.getBlue());
    // The tolerance leaves room for colour channels stored in 8 bits, whose steps are about 0.004.
    EXPECT_NEAR (grey.getFloatRed(), 0.4f, 0.01f);
}
