/*
 * Pins down how waveform peaks are computed, encoded and matched to a file. Samples reach an
 * accumulator through addSample, between prepare and finish, or through a generator that pulls
 * blocks from a read callback. Either way the result holds overview, seeker and detail bins, which
 * the payload functions turn into 16-bit values and back. The audio is synthetic and stays in
 * memory; only the fingerprint test writes a file.
 */
#include <gtest/gtest.h>

#include "analysis/GenerateWaveformPeaks.h"
#include "analysis/WaveformFingerprint.h"
#include "analysis/WaveformPayload.h"
#include "analysis/WaveformPeakAccumulator.h"
#include "common/TestSupport.h"

#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
// index counts 16-bit values, not bytes. Joining the bytes low first fixes the stored byte order
// whatever the machine's own is: 01 80 reads as 0x8001, which is -32767.
int16_t storedAt (const juce::MemoryBlock& block, size_t index)
{
    const auto* b = static_cast<const uint8_t*> (block.getData());
    return (int16_t) (uint16_t) (b[2 * index] | (b[2 * index + 1] << 8));
}

TEST (WaveformPayload, EncodingRoundsTiesToEvenAndClamps)
{
    // Scaled by 32767, 0.5 gives 16383.5, a tie that goes to the even 16384, and 0.25 gives
    // 8191.75, so 8192. The 1.5 values clamp to full scale, while NaN and infinity both become 0.
    const WaveformBin bin { 1.5f, -1.5f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 0.25f };
    const auto full = encodeWaveformPayload (WaveformResolution::overview, { bin });
    ASSERT_EQ (full.getSize(), 14u);
    const int16_t expected[] = { 32767, -32767, 16384, -16384, 0, 0, 8192 };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (storedAt (full, i), expected[i]) << i;

    // A seeker bin keeps only min and max, 4 bytes against 14, so values 2 and 3 belong to the
    // second bin.
    const auto seeker = encodeWaveformPayload (WaveformResolution::seeker, { bin, bin });
    ASSERT_EQ (seeker.getSize(), 8u);
    EXPECT_EQ (storedAt (seeker, 2), 32767);
    EXPECT_EQ (storedAt (seeker, 3), -32767);
}

TEST (WaveformPayload, DecodingChecksSizeAndRoundTrips)
{
    // Not empty at the start, so the first refusal proves that a failed decode clears its output.
    std::vector<WaveformBin> bins { { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f } };
    EXPECT_FALSE (decodeWaveformPayload (WaveformResolution::detail, "x", 0, bins));
    EXPECT_TRUE (bins.empty());
    // 15 is no multiple of the 14-byte bin and 6 none of the 4-byte seeker bin; 2048 bytes make
    // 512 seeker bins.
    const std::string fifteen (15, '\0'), six (6, '\0'), seekerBytes (2048, '\0');
    EXPECT_FALSE (decodeWaveformPayload (WaveformResolution::detail, fifteen.data(), fifteen.size(), bins));
    EXPECT_FALSE (decodeWaveformPayload (WaveformResolution::seeker, six.data(), six.size(), bins));
    EXPECT_FALSE (decodeWaveformPayload (WaveformResolution::overview, nullptr, 14, bins));
    EXPECT_TRUE (decodeWaveformPayload (WaveformResolution::seeker, seekerBytes.data(), seekerBytes.size(), bins));
    EXPECT_EQ (bins.size(), 512u);

    juce::Random random (7);
    std::vector<WaveformBin> original (100);
    for (auto& b : original)
        b = { random.nextFloat() * 2 - 1, random.nextFloat() * 2 - 1, random.nextFloat(), random.nextFloat(),
              random.nextFloat(), random.nextFloat(), random.nextFloat() };
    for (const auto r : { WaveformResolution::overview, WaveformResolution::seeker })
    {
        const auto block = encodeWaveformPayload (r, original);
        std::vector<WaveformBin> back;
        ASSERT_TRUE (decodeWaveformPayload (r, block.getData(), block.getSize(), back));
        ASSERT_EQ (back.size(), original.size());
        for (size_t i = 0; i < back.size(); ++i)
        {
            EXPECT_NEAR (back[i].min, original[i].min, 1.0 / 32767);
            EXPECT_NEAR (back[i].max, original[i].max, 1.0 / 32767);
            EXPECT_NEAR (back[i].high, r == WaveformResolution::seeker ? 0.0f : original[i].high, 1.0 / 32767);
        }
    }
}

TEST (WaveformPeakAccumulator, BinsAndLimits)
{
    WaveformPeakAccumulator one;
    ASSERT_TRUE (one.prepare (8000.0, 1, 1));
    one.addSample (0, 0.5f);
    const auto r = one.finish();
    ASSERT_TRUE (r.ok);
    ASSERT_EQ (r.detail.size(), 1u);
    EXPECT_EQ (r.overview[0].max, 0.5f);
    // The lone sample is also the minimum, so a bin starts from its first sample and not from 0.
    EXPECT_EQ (r.seeker[0].min, 0.5f);
    EXPECT_EQ (r.detail[0].rms, 0.5f);
    EXPECT_EQ (r.overview[1].max, 0.0f);
    EXPECT_EQ (r.seeker[511].max, 0.0f);

    struct Case
    {
        double rate;
        int64_t frames;
        bool ok;
        int64_t detail;
    };
    // Detail runs at 150 bins per second, rounded up: 44100 frames at 44100 Hz give 150 and one
    // frame more gives 151. 43514826 frames at 8000 Hz come to 815902.99, so 815903; 54 frames
    // more come to exactly 815904, which is over the budget and falls back to the cap. Rates are
    // accepted from 8000 to 768000, both ends included.
    const Case cases[] = {
        { 44100.0, 44100, true, 150 }, { 44100.0, 44101, true, 151 }, { 8000.0, 10, true, 1 },
        { 7999.0, 10, false, 0 },      { 768000.0, 10, true, 1 },     { 768001.0, 10, false, 0 },
        { 8000.0, 43514880 - 54, true, 815903 },
        // Longer files keep the most bins the budget holds, whatever their length.
        { 8000.0, 43514880, true, kMaxWaveformDetailBins },
        { 8000.0, 8000LL * 3600 * 1000, true, kMaxWaveformDetailBins },
        { 768000.0, 768000LL * 3600 * 2, true, kMaxWaveformDetailBins },
        // A length whose bin arithmetic would overflow.
        { 8000.0, std::numeric_limits<int64_t>::max(), false, 0 },
    };
    for (const auto& c : cases)
    {
        WaveformPeakAccumulator a;
        EXPECT_EQ (a.prepare (c.rate, 2, c.frames), c.ok) << c.rate << " " << c.frames;
        if (c.ok)
        {
            EXPECT_EQ (a.detailBinCount(), c.detail);
        }
    }
    EXPECT_TRUE (fitsWaveformBudget (815903));
    EXPECT_FALSE (fitsWaveformBudget (815904));
    EXPECT_TRUE (fitsWaveformBudget (kMaxWaveformDetailBins));
    EXPECT_FALSE (fitsWaveformBudget (kMaxWaveformDetailBins + 1));

    // The last frame of a 2048-frame file lands in the last overview and seeker bins.
    WaveformPeakAccumulator last;
    ASSERT_TRUE (last.prepare (8000.0, 1, 2048));
    last.addSample (2047, -0.25f);
    const auto l = last.finish();
    EXPECT_EQ (l.overview[2047].min, -0.25f);
    EXPECT_EQ (l.seeker[511].min, -0.25f);

    // Ten hours: the detail bins are spread over the whole length.
    const int64_t tenHours = 8000LL * 36000;
    WaveformPeakAccumulator longFile;
    // At 150 bins per second 36000 s would need 5400000 bins. Adding only the first and last of
    // the 288000000 frames is enough to see where the ends land, and a middle bin without samples
    // stays 0.
    ASSERT_TRUE (longFile.prepare (8000.0, 1, tenHours));
    longFile.addSample (0, 0.5f);
    longFile.addSample (tenHours - 1, -0.75f);
    const auto lf = longFile.finish();
    ASSERT_EQ ((int64_t) lf.detail.size(), (int64_t) kMaxWaveformDetailBins);
    EXPECT_EQ (lf.totalFrames, tenHours);
    EXPECT_EQ (lf.detail.front().max, 0.5f);
    EXPECT_EQ (lf.detail.back().min, -0.75f);
    EXPECT_EQ (lf.detail[(size_t) kMaxWaveformDetailBins / 2].max, 0.0f);
}

TEST (WaveformPeaks, GeneratorStopsWhereReadingStops)
{
    const int64_t frames = 48000 * 4;
    // Makes a read callback for a sine of amplitude 0.5; a negative stopAt never stops. The phase
    // comes from the absolute frame, so blocks join without a jump. A block that begins before
    // stopAt is filled whole and can run past it.
    const auto tone = [] (int64_t stopAt)
    {
        return [stopAt] (int64_t start, juce::AudioBuffer<float>& buffer) -> int
        {
            if (stopAt >= 0 && start >= stopAt)
                return 0;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, (float) (0.5 * std::sin (0.05 * (double) (start + i))));
            return buffer.getNumSamples();
        };
    };
    EXPECT_FALSE (generateWaveformPeaks (tone (0), frames, 48000, 1).ok);
    const auto half = generateWaveformPeaks (tone (frames / 2), frames, 48000, 1);
    ASSERT_TRUE (half.ok);
    EXPECT_GT (half.overview[100].max, 0.4f);
    // Reading stops at frame 96000, which is bin 1024 at 93.75 frames a bin. Starting at 1400,
    // frame 131250, leaves room for a block that crosses the stop.
    for (size_t i = 1400; i < half.overview.size(); ++i)
        ASSERT_EQ (half.overview[i].max, 0.0f) << i;
    EXPECT_EQ (half.detail.back().rms, 0.0f);
    const auto whole = generateWaveformPeaks (tone (-1), frames, 48000, 1);
    ASSERT_TRUE (whole.ok);
    EXPECT_GT (whole.overview.back().max, 0.4f);
    // A sine of amplitude 0.5 has an RMS of 0.354. A detail bin is 320 frames, about 2.5 periods
    // of 126, hence the wide tolerance.
    EXPECT_NEAR (whole.detail[10].rms, 0.5f / std::sqrt (2.0f), 0.02f);
}

TEST (WaveformPeaks, BandsFollowTheirFrequencies)
{
    const auto bandsOf = [] (double frequency)
    {
        WaveformPeakAccumulator a;
        a.prepare (48000.0, 1, 48000);
        for (int64_t n = 0; n < 48000; ++n)
            a.addSample (n, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) n / 48000.0)));
        // The largest band values over the second half (past the filters' settling).
        const auto r = a.finish();
        WaveformBin m;
        for (size_t i = 1024; i < r.overview.size(); ++i)
        {
            m.low = std::max (m.low, r.overview[i].low);
            m.high = std::max (m.high, r.overview[i].high);
        }
        return m;
    };
    const auto low = bandsOf (50.0), high = bandsOf (10000.0);
    EXPECT_GT (low.low, 0.4f);
    EXPECT_LT (low.high, 0.01f);
    EXPECT_GT (high.high, 0.4f);
    EXPECT_LT (high.low, 0.01f);
}

TEST (WaveformFingerprint, SizeTimeAndDuration)
{
    test::TempFolder temp;
    const auto f = temp.file ("a.wav");
    f.replaceWithText ("12345");
    const auto mtime = f.getLastModificationTime().toMilliseconds();
    // Five characters give size 5. The duration is taken from the argument, since this text file
    // has none of its own.
    EXPECT_EQ (waveformFingerprint (f, 257), "size:5|mtime:" + juce::String (mtime) + "|dur:257");
    EXPECT_NE (waveformFingerprint (f, 257), waveformFingerprint (f, 258));
}
} // namespace
} // namespace plinova
