// The stream of a cue's rest: the stream decoder gives what the whole decode
// gives, and a head followed by its stream is the cue without a seam.

#include "CacheTestAudio.h"

#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/SampleBuffer.h"
#include "residency/CueDecoder.h"
#include "residency/CueStreamDecoder.h"
#include "residency/HotStartHead.h"
#include "residency/TailStreamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace plinova::test
{
namespace
{
struct StreamCase
{
    const char* name;
    int channels;
    double fileRate;
    int frames;
};

const StreamCase streamCases[] = {
    { "same rate", 2, 48000.0, 48000 * 3 },
    { "resampled", 2, 44100.0, 44100 * 3 },
    { "mono resampled", 1, 22050.0, 22050 * 3 },
    { "six channels", 6, 48000.0, 48000 * 2 },
};

// Frames [from, to) of channel `ch` of a stream read in uneven steps.
std::vector<float> readAll (CueStreamDecoder& decoder, int channel)
{
    std::vector<float> out;
    std::vector<float> l (1200), r (1200);
    for (int step = 1;; step = step % 997 + 131)
    {
        const int got = decoder.read (l.data(), r.data(), step);
        if (got <= 0)
            break;
        const auto& source = channel == 0 ? l : r;
        out.insert (out.end(), source.begin(), source.begin() + got);
    }
    return out;
}

int mismatches (const float* a, const float* b, int count, float tolerance = 0.0f)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += std::abs (a[i] - b[i]) > tolerance ? 1 : 0;
    return n;
}
} // namespace

TEST (CueStreamDecoder, GivesWhatTheWholeDecodeGivesInAnySteps)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    for (const auto& tc : streamCases)
    {
        const auto file = folder.file (juce::String (tc.name).replaceCharacter (' ', '-') + ".wav");
        ASSERT_TRUE (writeToneWav (file, tc.channels, tc.fileRate, tc.frames)) << tc.name;
        const auto whole = decodeFullBuffer (*formats, file, 48000.0);
        ASSERT_NE (whole, nullptr) << tc.name;

        for (const int channel : { 0, 1 })
        {
            CueStreamDecoder decoder (createReaderForAudioFile (*formats, file), 48000.0, 0, tc.frames);
            const auto streamed = readAll (decoder, channel);
            ASSERT_EQ ((int) streamed.size(), whole->audio.getNumSamples()) << tc.name;
            EXPECT_EQ (mismatches (streamed.data(), whole->audio.getReadPointer (channel), (int) streamed.size()), 0)
                << tc.name << " channel " << channel;
        }
    }
}

TEST (TailStreamer, AHeadFollowedByItsStreamIsTheWholeCue)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    TailStreamer streamer;
    for (const auto& tc : streamCases)
    {
        const auto file = folder.file (juce::String (tc.name).replaceCharacter (' ', '-') + ".wav");
        ASSERT_TRUE (writeToneWav (file, tc.channels, tc.fileRate, tc.frames)) << tc.name;
        const auto whole = decodeFullBuffer (*formats, file, 48000.0);
        auto head = decodeHeadBuffer (*formats, file, 48000.0, 48000 / 2, 0, -1, 0.0);
        ASSERT_NE (head, nullptr) << tc.name;
        const int headFrames = head->audio.getNumSamples();

        auto* stream = streamer.open (file, *head, 0, -1);
        ASSERT_NE (stream, nullptr);
        std::vector<float> cue (head->audio.getReadPointer (0), head->audio.getReadPointer (0) + headFrames);
        std::vector<float> l (4096), r (4096);
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            for (int got; (got = stream->read (l.data(), r.data(), 4096)) > 0;)
                cue.insert (cue.end(), l.begin(), l.begin() + got);
            return stream->isOver();
        })) << tc.name;
        EXPECT_FALSE (stream->hasFailed()) << tc.name;
        TailStream::release (stream);

        ASSERT_EQ ((int) cue.size(), whole->audio.getNumSamples()) << tc.name;
        // The head is resampled on its own, so its last few frames may differ
        // from the whole decode's by a hair; from there on they are the same.
        EXPECT_EQ (mismatches (cue.data(), whole->audio.getReadPointer (0), (int) cue.size(), 1.0e-4f), 0) << tc.name;
        EXPECT_EQ (mismatches (cue.data() + headFrames, whole->audio.getReadPointer (0, headFrames), (int) cue.size() - headFrames),
                   0)
            << tc.name;
    }
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streamer.openCount() == 0; })) << "streams nobody holds are freed";
}

TEST (TailStreamer, TheStreamEndsAtTheTrimEndAndAnUnreadableFileEndsItAsFailed)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeToneWav (file, 2, 48000.0, 48000 * 4));
    auto head = decodeHeadBuffer (*formats, file, 48000.0, 24000, 1000, 3000, 0.0);
    ASSERT_NE (head, nullptr);

    TailStreamer streamer;
    auto* trimmed = streamer.open (file, *head, 1000, 3000);
    auto* gone = streamer.open (folder.file ("gone.wav"), *head, 1000, 3000);
    std::vector<float> l (4096), r (4096);
    int64_t frames = 0;
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        for (int got; (got = trimmed->read (l.data(), r.data(), 4096)) > 0;)
            frames += got;
        return trimmed->isOver() && gone->isOver();
    }));
    // From 1.5 s (the head's end) to the trim end at 3 s.
    EXPECT_EQ (frames, 48000 + 24000);
    EXPECT_FALSE (trimmed->hasFailed());
    EXPECT_TRUE (gone->hasFailed());
    TailStream::release (trimmed);
    TailStream::release (gone);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streamer.openCount() == 0; }));
}

TEST (TailStreamer, AClosedGateKeepsTheStreamEmptyUntilItOpens)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeToneWav (file, 2, 48000.0, 48000 * 2));
    auto head = decodeHeadBuffer (*formats, file, 48000.0, 24000, 0, -1, 0.0);
    ASSERT_NE (head, nullptr);

    TailStreamer streamer;
    std::atomic<bool> open { false };
    std::atomic<int> turns { 0 };
    streamer.setFillGate ([&] { ++turns; return open.load(); });
    auto* stream = streamer.open (file, *head, 0, -1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return turns.load() > 3; }));
    EXPECT_EQ (stream->framesWritten(), 0);
    open = true;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return stream->framesWritten() > 0; }));
    TailStream::release (stream);
}
} // namespace plinova::test
