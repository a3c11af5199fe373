// The resampler against juce::LagrangeInterpolator, one per channel, fed the
// same stream in the same calls: every output must be the same to the bit.

#include "engine/MultiChannelLagrangeResampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace plinova
{
TEST (MultiChannelLagrangeResampler, GivesJuceLagrangeFiguresToTheBit)
{
    struct Case
    {
        const char* name;
        int channels;
        double speed;
    };
    const Case cases[] = {
        { "44.1 to 48 kHz, stereo", 2, 44100.0 / 48000.0 },
        { "48 to 44.1 kHz, stereo", 2, 48000.0 / 44100.0 },
        { "22.05 to 48 kHz, mono", 1, 22050.0 / 48000.0 },
        { "96 to 48 kHz, stereo", 2, 2.0 },
        { "192 to 44.1 kHz, stereo", 2, 192000.0 / 44100.0 },
        { "same rate, stereo", 2, 1.0 },
        { "slightly slow, mono", 1, 0.999 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Random random (42);
        constexpr int total = 20000;
        const int inputFrames = (int) std::ceil (total * c.speed) + 64;
        juce::AudioBuffer<float> input (2, inputFrames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < inputFrames; ++i)
                input.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        // Zeros of both signs and a run of silence matter to the sums.
        input.setSample (0, 100, -0.0f);
        for (int i = 200; i < 220; ++i)
            input.setSample (0, i, 0.0f);

        MultiChannelLagrangeResampler resampler;
        resampler.setChannelCount (c.channels);
        juce::LagrangeInterpolator reference[2];
        juce::AudioBuffer<float> ours (2, total), theirs (2, total);
        ours.clear();
        theirs.clear();

        // Calls of lengths 1 to 700, as a stream renderer makes them; both
        // sides consume the same input.
        int produced = 0, consumed = 0;
        while (produced < total)
        {
            const int n = std::min (1 + random.nextInt (700), total - produced);
            const float* in[2] = { input.getReadPointer (0, consumed), input.getReadPointer (1, consumed) };
            const juce::AudioBuffer<float> view (const_cast<float* const*> (in), 2, inputFrames - consumed);
            float* out[2] = { ours.getWritePointer (0, produced), ours.getWritePointer (1, produced) };
            juce::AudioBuffer<float> outView (out, 2, n);
            const int used = resampler.process (c.speed, view, outView, n);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                const int theirsUsed = reference[ch].process (c.speed, in[ch], theirs.getWritePointer (ch, produced), n);
                ASSERT_EQ (used, theirsUsed);
            }
            produced += n;
            consumed += used;
        }

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
            {
                const float a = ours.getSample (ch, i), b = theirs.getSample (ch, i);
                ASSERT_EQ (std::memcmp (&a, &b, sizeof a), 0) << "channel " << ch << " frame " << i << ": " << a << " vs " << b;
            }

        // After a reset the resampler starts over like a fresh interpolator.
        resampler.reset();
        juce::LagrangeInterpolator fresh;
        float a[64], b[64];
        juce::AudioBuffer<float> oneChannelOut (2, 64);
        const int used = resampler.process (c.speed, input, oneChannelOut, 64);
        EXPECT_EQ (used, fresh.process (c.speed, input.getReadPointer (0), b, 64));
        std::memcpy (a, oneChannelOut.getReadPointer (0), sizeof a);
        EXPECT_EQ (std::memcmp (a, b, sizeof a), 0);
    }
}
} // namespace plinova
