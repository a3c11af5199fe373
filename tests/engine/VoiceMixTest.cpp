// A voice's mix of a plain buffer must not depend on how the device cuts the
// stream into blocks, and must stay bit for bit what it has always been:
// steady stretches are mixed a block at a time, edges (fades, ramps, loop
// points, hand-offs) frame by frame.

#include "EngineTestSupport.h"

#include "engine/Voice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace plinova::test
{
namespace
{
    std::unique_ptr<SampleBuffer> makeNoise (int frames, int channels, int seed)
    {
        juce::Random random (seed);
        return makeBuffer (frames, channels, 48000.0, [&random] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
    }

    struct MixCase
    {
        const char* name;
        int channels;                 // of the source
        Voice::Destination destination;
        float gain;
        int fadeIn, fadeOut;
        bool looping;
        int64_t trimStart, trimEnd;
        // Changes made between blocks, at the given output frame.
        std::function<void (Voice&, int frame)> atFrame;
    };

    const MixCase mixCases[] = {
        { "steady stereo", 2, { 0, 1, -1, -1 }, 0.7f, 0, 480, false, 0, -1, nullptr },
        { "mono source to bus and phones", 1, { 0, 1, 2, 3 }, 0.5f, 0, 480, false, 0, -1, nullptr },
        { "mono bus, mono phones", 2, { 0, -1, 2, -1 }, 1.3f, 0, 480, false, 0, -1, nullptr },
        { "fade-in, trims, loop edges mid-block", 2, { 0, 1, -1, -1 }, 0.9f, 700, 480, true, 100, 1333, nullptr },
        { "gain ramps and ducking", 2, { 0, 1, 2, 3 }, 0.8f, 0, 480, false, 0, -1,
          [] (Voice& v, int frame)
          {
              if (frame == 500)
                  v.setGainTarget (0.2f, 48000.0);
              if (frame == 1500)
              {
                  v.duckTarget = 0.3f;
                  v.duckDownStep = 0.001f;
                  v.duckUpStep = 0.0005f;
              }
              if (frame == 2600)
                  v.duckTarget = 1.0f;
          } },
        { "release mid-play", 2, { 0, 1, -1, -1 }, 1.0f, 0, 333, false, 0, -1,
          [] (Voice& v, int frame)
          {
              if (frame == 2000)
                  v.release();
          } },
        { "end of the buffer", 2, { 1, 0, -1, -1 }, 0.6f, 0, 480, false, 3500, -1, nullptr },
    };

    constexpr int totalFrames = 4000;

    // Renders the case in blocks of the given sizes (cycled) and answers the
    // four output channels.
    juce::AudioBuffer<float> renderCase (const MixCase& c, std::initializer_list<int> blockSizes, const SampleBuffer& source)
    {
        auto copy = std::make_unique<SampleBuffer>();
        copy->audio.makeCopyOf (source.audio);
        copy->sampleRate = source.sampleRate;
        copy->activeVoices.store (1);

        Voice voice;
        voice.setRates (48000.0);
        voice.startFromBuffer (copy.get(), 1, c.gain, c.fadeIn, c.fadeOut, c.looping, 0, c.trimStart, c.trimEnd, 0, 0, false);

        juce::AudioBuffer<float> out (4, totalFrames);
        out.clear();
        // Something already on the bus, as from other voices.
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < totalFrames; ++i)
                out.setSample (ch, i, 0.01f * (float) ((i * (ch + 3)) % 17));

        const std::vector<int> sizes (blockSizes);
        size_t next = 0;
        for (int frame = 0; frame < totalFrames;)
        {
            int block = std::min (sizes[next++ % sizes.size()], totalFrames - frame);
            if (c.atFrame)
            {
                // Cut the block at every frame that changes something.
                for (int f = frame; f < frame + block; ++f)
                    if (f > frame && (f == 500 || f == 1500 || f == 2000 || f == 2600))
                    {
                        block = f - frame;
                        break;
                    }
                c.atFrame (voice, frame);
            }
            voice.render (out, frame, block, c.destination);
            frame += block;
        }
        voice.stopNow();
        return out;
    }

    uint64_t hashOf (const juce::AudioBuffer<float>& audio)
    {
        uint64_t h = 1469598103934665603ull;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*> (audio.getReadPointer (ch));
            for (size_t i = 0; i < (size_t) audio.getNumSamples() * sizeof (float); ++i)
                h = (h ^ bytes[i]) * 1099511628211ull;
        }
        return h;
    }

    bool bitEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }
} // namespace

TEST (VoiceMix, OutputDoesNotDependOnTheBlockSize)
{
    for (const auto& c : mixCases)
    {
        SCOPED_TRACE (c.name);
        const auto source = makeNoise (3800, c.channels, 7);
        const auto frameByFrame = renderCase (c, { 1 }, *source);
        for (const auto sizes : { std::initializer_list<int> { 64 }, { 512 }, { 37, 128, 1, 300 } })
            EXPECT_TRUE (bitEqual (renderCase (c, sizes, *source), frameByFrame));
    }
}

// The output of each case as the per-frame mixer rendered it, before the
// steady stretches were vectorised.
TEST (VoiceMix, OutputIsBitIdenticalToThePerFrameMixer)
{
    const uint64_t expected[] = {
        0x7088693144071f09ull, 0x88adb6e6500f1feaull, 0x7e6c78d93b1f721full, 0x01b4964069315bd1ull,
        0x2f814500b9a92adeull, 0x04a3c0ba011e94b3ull, 0x3048c1b0db07ddc3ull,
    };
    size_t i = 0;
    for (const auto& c : mixCases)
    {
        SCOPED_TRACE (c.name);
        const auto source = makeNoise (3800, c.channels, 7);
        const auto hash = hashOf (renderCase (c, { 64, 37, 512 }, *source));
        EXPECT_EQ (hash, expected[i]) << "0x" << juce::String::toHexString ((juce::int64) hash);
        ++i;
    }
}
} // namespace plinova::test
