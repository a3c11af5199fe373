// A head decoded for a press (on the message thread) or by a head job reads
// no further into its file than the head (and the threshold) reach, however
// long the file: an MP3 file is not walked to its end for its length, nor a
// FLAC file. A head that reaches the cue's end says it is the whole cue.

#include "CacheTestAudio.h"

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "residency/CueDecoder.h"
#include "residency/HotStartHead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace plinova::test
{
TEST (HotStartHead, AHeadForAPressDoesNotWalkAnMp3ToItsEnd)
{
    if (! ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto wav = folder.file ("long.wav");
    const auto shortWav = folder.file ("short.wav");
    ASSERT_TRUE (writeToneWav (wav, 2, 44100.0, 44100 * 60));
    ASSERT_TRUE (writeToneWav (shortWav, 2, 44100.0, 44100));
    const auto mp3 = folder.file ("long.mp3");
    const auto shortMp3 = folder.file ("short.mp3");
    ASSERT_TRUE (runToolsInParallel ({ ffmpegCommand ({ "-i", wav.getFullPathName(), "-c:a", "libmp3lame", "-b:a", "128k", mp3.getFullPathName() }),
                                       ffmpegCommand ({ "-i", shortWav.getFullPathName(), "-c:a", "libmp3lame", "-b:a", "128k",
                                                        shortMp3.getFullPathName() }) }));
    const int headFrames = 44100 * 2;
    const auto pressHead = [&] (const juce::File& file) {
        return decodeHeadBuffer (*formats, file, 44100.0, headFrames, 0, -1, 0.0, nullptr, HeadLengthWalk::forPress);
    };

    // A minute: the head is made, its length not known, the file not walked.
    auto head = pressHead (mp3);
    ASSERT_NE (head, nullptr);
    EXPECT_EQ (head->headFrames, headFrames);
    EXPECT_EQ (head->sourceLengthSeconds, 0.0) << "not known without a walk of the whole file";
    EXPECT_FALSE (head->headIsWholeCue);
    EXPECT_TRUE (probeMp3LengthWithin (mp3, 0).goesOn) << "no walk of the whole file was made (or kept)";

    // Once the file's walk is known (the background measurement made it),
    // the head tells the cue's length.
    const auto walked = probeMp3Length (mp3);
    ASSERT_TRUE (walked.complete);
    head = pressHead (mp3);
    ASSERT_NE (head, nullptr);
    EXPECT_DOUBLE_EQ (head->sourceLengthSeconds, (double) walked.totalSamples / 44100.0);

    // A second: within the head's reach, walked whole; the head is the cue.
    head = pressHead (shortMp3);
    ASSERT_NE (head, nullptr);
    EXPECT_TRUE (head->headIsWholeCue);
    EXPECT_EQ ((int64_t) head->headFrames, probeMp3Length (shortMp3).totalSamples);
    EXPECT_DOUBLE_EQ (head->sourceLengthSeconds, (double) head->headFrames / 44100.0);
}

// An MP3 file whose first frame lies past the 4 MiB of bytes that are no
// tag the message thread looks through: a press there gets no head, and is
// told its start lies beyond its read (the file may be fine), where a file
// searched to its end without a frame is not. On another thread (a press's
// own read) the same file gives its head. The test's thread is the message
// thread.
TEST (HotStartHead, AnMp3WhoseFirstFrameLiesPastTheMessageThreadsSearchIsBeyondAPress)
{
    if (! ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto tone = folder.file ("tone.mp3");
    ASSERT_TRUE (runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=3", "-ac", "2",
                              "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", tone.getFullPathName() }));
    juce::MemoryBlock toneBytes;
    ASSERT_TRUE (tone.loadFileAsData (toneBytes));
    const auto afterJunk = [&] (const char* name, size_t junkBytes, bool withFrames)
    {
        juce::MemoryBlock bytes (junkBytes, true);
        if (withFrames)
            bytes.append (toneBytes.getData(), toneBytes.getSize());
        const auto file = folder.file (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };
    const auto far = afterJunk ("far.mp3", (size_t) 5 << 20, true);
    const auto none = afterJunk ("none.mp3", (size_t) 1 << 20, false);

    const auto pressHead = [&] (const juce::File& file, bool& beyond)
    { return decodeHeadBuffer (*formats, file, 48000.0, 48000, 0, -1, 0.0, nullptr, HeadLengthWalk::forPress, &beyond); };
    bool beyond = false;
    EXPECT_EQ (pressHead (far, beyond), nullptr);
    EXPECT_TRUE (beyond);
    EXPECT_EQ (pressHead (none, beyond), nullptr);
    EXPECT_FALSE (beyond);

    std::unique_ptr<SampleBuffer> head;
    std::thread ([&] {
        auto own = makeProgramAudioFormatManager();
        bool elsewhereBeyond = true;
        head = decodeHeadBuffer (*own, far, 48000.0, 48000, 0, -1, 0.0, nullptr, HeadLengthWalk::forPress, &elsewhereBeyond);
        EXPECT_FALSE (elsewhereBeyond);
    }).join();
    ASSERT_NE (head, nullptr);
    EXPECT_EQ (head->headFrames, 48000);
    EXPECT_GT (head->audio.getMagnitude (0, 24000, 24000), 0.05f);
}

TEST (HotStartHead, AHeadDoesNotWalkACutFlacFile)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto file = folder.file ("cut.flac");
    ASSERT_TRUE (writeFlac (file, makeSine (2, 48000 * 10, 48000.0, 440.0, 0.5f), 48000.0));
    // Cut inside a frame, about six seconds in: its header still gives ten,
    // and only a walk of every frame finds where the audio ends.
    std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) (file.getSize() * 6 / 10));

    LogCapture log;
    const auto walksBefore = FlacWalkCache::instance().walksBegun();
    // A press's head, and a head job's of any length.
    for (const auto walk : { HeadLengthWalk::forPress, HeadLengthWalk::headOnly })
    {
        auto head = decodeHeadBuffer (*formats, file, 48000.0, 96000, 0, -1, 0.0, nullptr, walk);
        ASSERT_NE (head, nullptr);
        EXPECT_EQ (head->headFrames, 96000);
        EXPECT_EQ (head->sourceLengthSeconds, 0.0) << "not known without a walk";
        EXPECT_FALSE (head->headIsWholeCue);
    }
    // A head job with the threshold of 30 s reads the frames as far as it:
    // they end at six, and the cue gets no head.
    bool skipped = false;
    EXPECT_EQ (decodeHeadBuffer (*formats, file, 48000.0, 96000, 0, -1, 30.0, &skipped, HeadLengthWalk::headOnly), nullptr);
    EXPECT_TRUE (skipped);
    EXPECT_EQ (FlacWalkCache::instance().walksBegun(), walksBefore) << "no walk was made";
    EXPECT_EQ (log.linesStartingWith ("[decode] header announces more audio than the file holds").size(), 0u);

    // A head that walks the whole file (as the whole decode takes its length)
    // bounds it.
    auto head = decodeHeadBuffer (*formats, file, 48000.0, 96000, 0, -1, 0.0);
    ASSERT_NE (head, nullptr);
    EXPECT_EQ (log.linesStartingWith ("[decode] header announces more audio than the file holds").size(), 1u);
    EXPECT_GT (head->sourceLengthSeconds, 5.0);
    EXPECT_LT (head->sourceLengthSeconds, 7.0);
}

// A raw AAC stream holds no length: a head for a press does not decode it to
// its end to learn it, and a trim start anywhere in its audio is read where
// it is, however far that lies past what the bit rate of its first seconds
// would make of the file's size.
TEST (HotStartHead, AHeadForAPressDoesNotDecodeARawAacStreamToItsEnd)
{
    if (! ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    // Five dense seconds, then 55 sparse ones, as one stream.
    const auto dense = folder.file ("dense.aac");
    const auto sparse = folder.file ("sparse.aac");
    ASSERT_TRUE (runToolsInParallel (
        { ffmpegCommand ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=1:duration=5:sample_rate=48000", "-ac", "2", "-c:a", "aac",
                           "-b:a", "256k", "-f", "adts", dense.getFullPathName() }),
          ffmpegCommand ({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=55", "-ac", "2", "-c:a", "aac", "-b:a",
                           "32k", "-f", "adts", sparse.getFullPathName() }) }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (dense.loadFileAsData (bytes));
    juce::MemoryBlock rest;
    ASSERT_TRUE (sparse.loadFileAsData (rest));
    bytes.append (rest.getData(), rest.getSize());
    const auto file = folder.file ("cue.aac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    auto head = decodeHeadBuffer (*formats, file, 48000.0, 48000, 40000, -1, 0.0, nullptr, HeadLengthWalk::headOnly);
    ASSERT_NE (head, nullptr);
    EXPECT_EQ (head->headFrames, 48000);
    EXPECT_EQ (head->headStartFrame, 40 * 48000);
    EXPECT_EQ (head->sourceLengthSeconds, 0.0) << "not known without a decode of the whole file";
    bool unsure = false;
    ASSERT_NE (createReaderForAudioFile (*formats, file, nullptr, ReaderLengthCheck::headerAndEnd, &unsure), nullptr);
    EXPECT_TRUE (unsure) << "no decode of the whole file was made (or kept)";

    // The same frames as the whole decode has there.
    const auto whole = decodeFullBuffer (*formats, file, 48000.0);
    ASSERT_NE (whole, nullptr);
    ASSERT_GT (whole->audio.getNumSamples(), 41 * 48000);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (std::equal (head->audio.getReadPointer (ch), head->audio.getReadPointer (ch) + 48000,
                                 whole->audio.getReadPointer (ch, 40 * 48000)));
    EXPECT_GT (head->audio.getMagnitude (0, 0, 48000), 0.05f);
}

TEST (HotStartHead, AHeadThatReachesTheCuesEndIsTheWholeCue)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    struct Case
    {
        const char* name;
        double fileRate;
        double seconds;
        int trimStartMs;
        int trimEndMs;
        bool whole;
    };
    // Heads of two seconds at 48 kHz.
    const Case cases[] = {
        { "one second", 48000.0, 1.0, 0, -1, true },
        { "three seconds", 48000.0, 3.0, 0, -1, false },
        { "trimmed to one and a half seconds", 48000.0, 3.0, 0, 1500, true },
        { "one second left after the trim start", 48000.0, 3.0, 2000, -1, true },
        { "resampled, one second", 44100.0, 1.0, 0, -1, true },
        { "resampled, three seconds", 44100.0, 3.0, 0, -1, false },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        const auto file = folder.file ("cue.wav");
        ASSERT_TRUE (writeToneWav (file, 2, tc.fileRate, (int) (tc.fileRate * tc.seconds)));
        for (const auto walk : { HeadLengthWalk::wholeFile, HeadLengthWalk::headOnly, HeadLengthWalk::forPress })
        {
            auto head = decodeHeadBuffer (*formats, file, 48000.0, 96000, tc.trimStartMs, tc.trimEndMs, 0.0, nullptr, walk);
            ASSERT_NE (head, nullptr);
            EXPECT_EQ (head->headIsWholeCue, tc.whole);
            EXPECT_DOUBLE_EQ (head->sourceLengthSeconds, tc.seconds) << "a WAV file's length costs nothing to know";
            if (tc.whole)
            {
                // As many frames as the whole decode makes of the stretch.
                const int64_t start = tc.trimStartMs * (int64_t) tc.fileRate / 1000;
                const int64_t end = tc.trimEndMs < 0 ? (int64_t) (tc.fileRate * tc.seconds) : tc.trimEndMs * (int64_t) tc.fileRate / 1000;
                EXPECT_EQ ((int64_t) head->headFrames, resampledFrameCount (end - start, tc.fileRate, 48000.0));
            }
        }
    }
}
// A press's head on the message thread decodes a FLAC file to its trim start
// only from a place known near before it (the file's first frame, or a place
// of its walk): a trim start further from every place known than a read in a
// walked file decodes (twice the walk's 65,536-sample spacing) gives no head
// (the reason logged), and nothing of the file is decoded for it: it costs
// no more than a press at the file's start. A head job reaches it and holds
// what the decode in order gives there. Once the file is walked, the press's
// head starts from the walk's place before the trim start. Two minutes in
// blocks of 16, not walked yet.
TEST (HotStartHead, APressHeadDecodesNoFurtherThanAShortRead)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto file = folder.file ("blocks-of-16.flac");
    constexpr int rate = 48000;
    constexpr int64_t frames = (int64_t) rate * 120;
    ASSERT_TRUE (encodeFlac (file, Signal::tone, 2, 16, rate, 16, 5, frames));
    constexpr int trimStartMs = 100000;
    constexpr int headFrames = rate;
    const auto source = signalSamples (Signal::tone, 2, 16, rate, (int64_t) rate * 100, headFrames);

    // The samples decoded on this thread by a press's head.
    const auto pressDecodes = [&] (int trimMs, bool& beyond)
    {
        const auto before = FlacFrameDecoder::samplesWrittenOnThisThread();
        const auto head = decodeHeadBuffer (*formats, file, rate, headFrames, trimMs, -1, 0.0, nullptr, HeadLengthWalk::forPress, &beyond);
        EXPECT_EQ (head == nullptr, beyond);
        return FlacFrameDecoder::samplesWrittenOnThisThread() - before;
    };
    bool beyond = true;
    const auto atTheStart = pressDecodes (0, beyond);
    EXPECT_FALSE (beyond);
    EXPECT_LE (atTheStart, (int64_t) headFrames + 16 + 65536) << "the head, and no more than a short look at the file's frames";
    const struct
    {
        int trimStartMs;
        bool beyond;
    } trims[] = { { 2000, false }, { 2700, false }, { 2800, true }, { 4000, true }, { trimStartMs, true } };
    LogCapture log;
    for (const auto& t : trims)
    {
        SCOPED_TRACE (t.trimStartMs);
        const auto decoded = pressDecodes (t.trimStartMs, beyond);
        EXPECT_EQ (beyond, t.beyond);
        if (t.beyond)
            EXPECT_LE (decoded, atTheStart) << "a press kept costs no more than one at the file's start";
        else
            EXPECT_LE (decoded, (int64_t) t.trimStartMs * rate / 1000 + headFrames + 16 + 65536);
    }
    EXPECT_EQ (log.linesStartingWith ("[hotstart] head decode failed reason=not-walked-that-far path=blocks-of-16.flac").size(), 3u);

    const auto sameAsSource = [&] (const SampleBuffer& head)
    {
        if (head.headFrames != headFrames)
            return false;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < headFrames; ++i)
                if (std::abs (head.audio.getSample (ch, i) - (float) source[(size_t) ch][(size_t) i] / 2147483648.0f) > 1.0e-6f)
                    return false;
        return true;
    };
    const auto job = decodeHeadBuffer (*formats, file, rate, headFrames, trimStartMs, -1, 30.0, nullptr, HeadLengthWalk::headOnly);
    ASSERT_NE (job, nullptr);
    EXPECT_TRUE (sameAsSource (*job));

    ASSERT_EQ (flacFramesInFile (file, frames), frames);
    const auto pressed = decodeHeadBuffer (*formats, file, rate, headFrames, trimStartMs, -1, 0.0, nullptr, HeadLengthWalk::forPress);
    ASSERT_NE (pressed, nullptr);
    EXPECT_TRUE (sameAsSource (*pressed));
    EXPECT_DOUBLE_EQ (pressed->sourceLengthSeconds, 120.0);
}
} // namespace plinova::test
