#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacFrameDecoder.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace plinova
{
namespace
{
using test::append;
using test::BitWriter;
using test::Bytes;
using test::encodeFlac;
using test::Signal;

// The given fields (value, width in bits) one after the other.
Bytes packed (std::initializer_list<std::pair<uint64_t, int>> fields)
{
    BitWriter w;
    for (const auto& [value, width] : fields)
        w.write (value, width);
    return w.bytes();
}

// A metadata block's header: its type, whether it is the last, its length.
Bytes blockHeader (int type, bool last, uint32_t length)
{
    return { (uint8_t) ((last ? 0x80 : 0) | type), (uint8_t) (length >> 16), (uint8_t) (length >> 8), (uint8_t) length };
}

// A STREAMINFO block for blocks of `blockSize` frames of stereo 16-bit audio
// at 48 kHz, announcing `total` frames.
Bytes streamInfo (bool last, int blockSize, uint64_t total)
{
    Bytes b = blockHeader (0, last, 34);
    BitWriter w;
    w.write ((uint64_t) blockSize, 16);
    w.write ((uint64_t) blockSize, 16);
    w.write (0, 24);
    w.write (0, 24);
    w.write (48000, 20);
    w.write (2 - 1, 3);
    w.write (16 - 1, 5);
    w.write (total, 36);
    w.write (0, 64);
    w.write (0, 64);
    append (b, w.bytes());
    return b;
}

// A fixed predictor of order 0 whose residual is `codes` Rice codes of
// parameter 0 (each a lone one bit), on each of two channels; `padding` is
// set in the bits after them up to a whole byte.
Bytes riceSubframes (int codes, uint8_t padding = 0)
{
    BitWriter w;
    for (int channel = 0; channel < 2; ++channel)
    {
        w.write (0x10, 8); // fixed, order 0
        w.write (0, 2);    // 4-bit parameters
        w.write (0, 4);    // one partition
        w.write (0, 4);    // parameter 0
        for (int i = 0; i < codes; ++i)
            w.write (1, 1);
    }
    auto bytes = w.bytes();
    bytes.back() |= padding;
    return bytes;
}

constexpr int kBlock = 4096;
constexpr int64_t kHour = 48000LL * 3600;

class FlacFileFramesTest : public ::testing::Test
{
protected:
    juce::File write (const char* name, const Bytes& bytes)
    {
        const auto f = folder_.file (name);
        EXPECT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
        return f;
    }

    juce::File write (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto f = folder_.file (name);
        EXPECT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    }

    // The length a reader of the program takes for the file, -1 when none opens.
    int64_t readerLength (const juce::File& f)
    {
        juce::AudioFormatManager manager;
        registerProgramAudioFormats (manager);
        const auto reader = createReaderForAudioFile (manager, f);
        return reader != nullptr ? reader->lengthInSamples : -1;
    }

    test::TempFolder folder_;
    test::LogCapture log_; // the notes of shortened lengths, kept out of the output
};

// A frame counts only when its subframes hold every one of its samples: a
// CRC-16 over a body far too small for them (a 4 KB file of such frames was
// taken for minutes of audio) counts for nothing. Frames as small as real
// silence is, or whose Rice codes hold every sample, count whole.
TEST_F (FlacFileFramesTest, FramesCountOnlyWhenTheirSubframesHoldTheirSamples)
{
    // A subframe header: a zero bit, the type, the wasted-bits flag.
    constexpr uint64_t constant = 0x00, constantWasted = 0x01, verbatim = 0x02, reserved = 0x04;
    struct Case
    {
        const char* name;
        Bytes body;
        bool counts;
    };
    const Case cases[] = {
        { "one-byte-bodies.flac", { 0x00 }, false },
        { "one-channel-of-two.flac", packed ({ { constant, 8 }, { 0, 16 } }), false },
        { "verbatim-cut-short.flac", packed ({ { verbatim, 8 }, { 0, 16 }, { verbatim, 8 }, { 0, 16 } }), false },
        { "rice-codes-short-of-the-block.flac", riceSubframes (kBlock - 1), false },
        // 16 bits wasted of a 16-bit sample.
        { "wasted-bits-beyond-the-sample.flac",
          packed ({ { constantWasted, 8 }, { 1, 16 }, { 0, 8 }, { constantWasted, 8 }, { 1, 16 }, { 0, 8 } }), false },
        { "reserved-subframe-type.flac", packed ({ { reserved, 8 }, { 0, 16 }, { reserved, 8 }, { 0, 16 } }), false },
        { "padding-not-zero.flac", riceSubframes (kBlock, 0x0F), false },
        { "constant-subframes.flac", test::constantSubframes(), true },
        { "rice-codes-for-every-sample.flac", riceSubframes (kBlock), true },
    };

    constexpr int frameCount = 1000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Bytes file { 'f', 'L', 'a', 'C' };
        append (file, streamInfo (true, kBlock, (uint64_t) frameCount * kBlock));
        for (int n = 0; n < frameCount; ++n)
            append (file, test::flacFrame ((uint64_t) n, c.body));
        const auto f = write (c.name, file);

        const int64_t expected = c.counts ? (int64_t) frameCount * kBlock : 0;
        EXPECT_EQ (flacFramesInFile (f, (int64_t) frameCount * kBlock), expected);
        EXPECT_EQ (flacFramesInFile (f, kHour), expected);
        EXPECT_EQ (readerLength (f), expected);
    }
}

// libFLAC's decoder, and so JUCE's reader, finds the "fLaC" marker after
// whatever bytes come first and takes the STREAMINFO block wherever it is
// among the metadata blocks: the length it announces is checked all the same
// (1,025 blocks before it once brought back an hour of made-up silence).
// Metadata the decoder stops in after a STREAMINFO holds no audio.
TEST_F (FlacFileFramesTest, StreamInfoIsFoundWhereverTheDecoderFindsIt)
{
    const auto second = test::makeSine (2, 48000, 48000.0, 440.0, 0.5f);
    ASSERT_TRUE (test::writeFlac (folder_.file ("source.flac"), second, 48000.0));
    juce::MemoryBlock written;
    ASSERT_TRUE (folder_.file ("source.flac").loadFileAsData (written));
    test::setFlacTotalSamples (written, (uint64_t) kHour);

    // The file as written: STREAMINFO, the other blocks, the frames; each
    // block is put back with its last mark cleared.
    const auto* w = static_cast<const uint8_t*> (written.getData());
    Bytes info, others;
    size_t pos = 4;
    for (bool last = false; ! last;)
    {
        ASSERT_LT (pos + 4, written.getSize());
        last = (w[pos] & 0x80) != 0;
        const size_t end = pos + 4 + (size_t) ((w[pos + 1] << 16) | (w[pos + 2] << 8) | w[pos + 3]);
        auto& to = (w[pos] & 0x7F) == 0 ? info : others;
        const auto from = to.size();
        to.insert (to.end(), w + pos, w + end);
        to[from] &= 0x7F;
        pos = end;
    }
    ASSERT_EQ (info.size(), 38u);
    const Bytes frames (w + pos, w + written.getSize());
    const Bytes lastBlock = blockHeader (1, true, 0);

    const auto padding = [] (int count, uint32_t length)
    {
        Bytes blocks;
        for (int i = 0; i < count; ++i)
        {
            append (blocks, blockHeader (1, false, length));
            blocks.resize (blocks.size() + length);
        }
        return blocks;
    };
    const auto joined = [] (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            append (all, p);
        return all;
    };
    const Bytes marker { 'f', 'L', 'a', 'C' };
    Bytes id3v2 { 'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0 }; // 128 bytes of tag
    id3v2.resize (id3v2.size() + 128, 'x');

    Bytes shortStreamInfo = info;
    shortStreamInfo[3] = 20;

    struct Case
    {
        const char* name;
        Bytes bytes;
        int64_t frames; // -1: no FLAC stream (no reader opens)
    };
    const Case cases[] = {
        { "streaminfo-first.flac", joined ({ marker, info, others, lastBlock, frames }), 48000 },
        { "padding-blocks-before-streaminfo.flac", joined ({ marker, padding (1025, 0), info, others, lastBlock, frames }), 48000 },
        { "application-block-before-streaminfo.flac",
          joined ({ marker, blockHeader (2, false, 8), Bytes (8, 'a'), info, others, lastBlock, frames }), 48000 },
        { "streaminfo-then-many-blocks.flac",
          joined ({ marker, info, padding (3000, 16), padding (1, 1 << 20), others, lastBlock, frames }), 48000 },
        { "bytes-before-the-marker.flac",
          joined ({ Bytes { 'j', 'u', 'n', 'k', 0x00, 0xFF, 0x12 }, marker, info, others, lastBlock, frames }), 48000 },
        { "id3v2-before-the-marker.flac", joined ({ id3v2, marker, info, others, lastBlock, frames }), 48000 },
        // The decoder stops in the metadata after the STREAMINFO: the reader
        // opens with its total and decodes nothing.
        { "block-past-the-end.flac", joined ({ marker, info, blockHeader (1, true, 1 << 20), frames }), 0 },
        { "no-last-block.flac", joined ({ marker, info, others, frames }), 0 },
        { "short-streaminfo-after-streaminfo.flac", joined ({ marker, info, shortStreamInfo, others, lastBlock, frames }), 0 },
        { "no-streaminfo.flac", joined ({ marker, padding (1025, 0), lastBlock, frames }), -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = write (c.name, c.bytes);
        EXPECT_EQ (flacFramesInFile (f, kHour), c.frames);
        EXPECT_EQ (readerLength (f), c.frames);
    }
}

// Files that libFLAC's encoder writes measure exactly what was written,
// whether their STREAMINFO total is taken (it matches the last frame) or the
// frames are walked (the total says ten hours): predicted and fixed
// subframes, verbatim noise, wasted bits, blocks of 65535 frames, and two
// hours of silence in under 100 KB.
TEST_F (FlacFileFramesTest, EncodedFilesMeasureWhatWasWritten)
{
    struct Case
    {
        const char* name;
        Signal signal;
        int channels, bits, rate, blockSize, level;
        int64_t frames;
    };
    const Case cases[] = {
        { "music.flac", Signal::music, 2, 16, 44100, 4096, 5, 44100 * 20 + 123 },
        { "music-fixed-predictors.flac", Signal::music, 2, 16, 48000, 1152, 0, 48000 * 10 },
        { "music-best.flac", Signal::music, 1, 24, 96000, 4096, 8, 96000 * 5 + 7 },
        { "music-six-channels.flac", Signal::music, 6, 16, 48000, 4096, 5, 48000 * 3 },
        { "music-blocks-of-65535.flac", Signal::music, 2, 16, 44100, 65535, 5, 44100 * 30 },
        { "noise.flac", Signal::noise, 2, 16, 44100, 4096, 5, 44100 * 5 },
        { "sixteen-bits-in-24.flac", Signal::coarse, 2, 24, 48000, 4096, 5, 48000 * 5 },
        { "two-hours-of-silence.flac", Signal::silence, 2, 16, 44100, 65535, 0, 44100LL * 7200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = folder_.file (c.name);
        ASSERT_TRUE (encodeFlac (f, c.signal, c.channels, c.bits, c.rate, c.blockSize, c.level, c.frames));
        if (c.signal == Signal::silence)
            EXPECT_LT (f.getSize(), 100000);

        EXPECT_EQ (flacFramesInFile (f, c.frames), c.frames);
        EXPECT_EQ (readerLength (f), c.frames);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (f.loadFileAsData (bytes));
        test::setFlacTotalSamples (bytes, (uint64_t) c.rate * 36000);
        const auto announcing = write ("announces-ten-hours.flac", bytes);
        EXPECT_EQ (flacFramesInFile (announcing, (int64_t) c.rate * 36000), c.frames);
        EXPECT_EQ (readerLength (announcing), c.frames);
    }
}

// The walk's work is bounded whatever the file: frames of 65,535 samples on
// eight channels whose residuals hold no bits cost the decoder a fill of
// every sample for 23 bytes of subframes. Such frames are silence as a
// real file holds it, and their audio is allowed up to half a day of eight
// channels (20,000 of them are some 7.6 hours); with that allowance lowered
// here to an hour, the walk of a file of 20,000 of them stops on its way and
// counts no length (there are frames past where it stopped, and nothing
// says how many: the reader keeps the header's total and plays on to where
// they end), and so does one where the decode gives each of them up at its
// CRC-16 (audio given up is not allowed). Twenty minutes of eight channels
// of silence from libFLAC's encoder, more samples a byte, counts whole.
TEST_F (FlacFileFramesTest, WalkWorkIsBoundedYetARealFileCountsWhole)
{
    struct LowerWalkAudio
    {
        LowerWalkAudio() { setFlacWalkAudio ((int64_t) 3600 * 48000 * 8); }
        ~LowerWalkAudio() { setFlacWalkAudio (0); }
    } lower;
    constexpr int64_t blockSize = 65535;
    constexpr int frameCount = 20000;
    Bytes file { 'f', 'L', 'a', 'C' };
    append (file, blockHeader (0, true, 34));
    append (file, packed ({ { blockSize, 16 }, { blockSize, 16 }, { 0, 24 }, { 0, 24 }, { 48000, 20 }, { 8 - 1, 3 }, { 8 - 1, 5 },
                            { (uint64_t) frameCount * blockSize, 36 }, { 0, 64 }, { 0, 64 } }));
    const auto emptyFrame = [&] (int n, bool crcFails)
    {
        // Blocks of a 16-bit size, 48 kHz, eight channels, 8-bit samples.
        Bytes f { 0xFF, 0xF8, 0x7A, 0x72 };
        append (f, test::flacCodedNumber ((uint64_t) n));
        append (f, { (uint8_t) ((blockSize - 1) >> 8), (uint8_t) (blockSize - 1) });
        f.push_back (test::flacHeaderCrc8 (f));
        BitWriter w;
        for (int channel = 0; channel < 8; ++channel)
        {
            w.write (0x10, 8); // fixed, order 0
            w.write (0, 2);    // 4-bit parameters
            w.write (0, 4);    // one partition
            w.write (15, 4);   // samples of their own width
            w.write (0, 5);    // none
        }
        append (f, w.bytes());
        f = test::withFrameCrc16 (std::move (f));
        if (crcFails)
            f.back() ^= 0x01;
        return f;
    };
    const auto header = file;
    for (int n = 0; n < frameCount; ++n)
        append (file, emptyFrame (n, false));
    const auto hostile = write ("residuals-of-no-bits.flac", file);
    EXPECT_EQ (flacFramesInFile (hostile, (int64_t) frameCount * blockSize), -2);
    {
        OpenedFileInputStream in (hostile);
        const auto walk = knownFlacWalk (in);
        ASSERT_NE (walk, nullptr);
        EXPECT_EQ (walk->reach(), FlacWalkReach::outOfWork) << "as far as the file is walked";
        EXPECT_FALSE (walk->framesEnd().has_value());
        EXPECT_GE (walk->framesTaken(), 4000 * blockSize);
        EXPECT_LT (walk->framesTaken(), frameCount * blockSize);
    }
    juce::AudioFormatManager manager;
    registerProgramAudioFormats (manager);
    bool unsure = false;
    const auto reader = createReaderForAudioFile (manager, hostile, nullptr, ReaderLengthCheck::walkWhenInDoubt, &unsure);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (unsure);
    EXPECT_EQ (reader->lengthInSamples, frameCount * blockSize) << "the header's total, not where the walk stopped";

    // The same frames, each given up at its CRC-16 once its samples are
    // filled in, count as work all the same: the walk stops before the one
    // sound frame after them.
    auto refused = header;
    for (int n = 0; n < frameCount; ++n)
        append (refused, emptyFrame (n, true));
    append (refused, emptyFrame (frameCount, false));
    EXPECT_EQ (flacFramesInFile (write ("refused-residuals-of-no-bits.flac", refused), (int64_t) frameCount * blockSize), -2);

    const auto silence = folder_.file ("twenty-minutes-of-eight-channels.flac");
    constexpr int64_t silenceFrames = 48000LL * 1200;
    ASSERT_TRUE (encodeFlac (silence, Signal::silence, 8, 16, 48000, 65535, 0, silenceFrames));
    EXPECT_GT ((double) silenceFrames / (double) silence.getSize(), (double) (4000 * blockSize) / (double) hostile.getSize());
    EXPECT_EQ (flacFramesInFile (silence, silenceFrames), silenceFrames);
    EXPECT_EQ (readerLength (silence), silenceFrames);
}

// A walk taken up has only the work its walkers before it left: a read far
// into a file (on a worker) walks it to there and gives it up, and the long
// walk that takes it up runs out where one walk from the start would (the
// bound lowered here, and no audio allowed, so that a file of 4,000 frames
// of eight channels of silence runs it out a third of the way in).
TEST_F (FlacFileFramesTest, AWalkTakenUpHasOnlyTheWorkLeft)
{
    struct LowerWalkWork
    {
        LowerWalkWork()
        {
            setFlacWalkBaseWork ((int64_t) 1 << 28);
            setFlacWalkAudio (1);
        }
        ~LowerWalkWork()
        {
            setFlacWalkBaseWork (0);
            setFlacWalkAudio (0);
        }
    } lower;
    constexpr int blockSize = 4096;
    constexpr int64_t frames = (int64_t) blockSize * 4000;
    const auto once = folder_.file ("walked-once.flac");
    ASSERT_TRUE (test::writeSilentFlac (once, 8, blockSize, frames));
    const auto inTwo = folder_.file ("walked-in-two.flac");
    ASSERT_TRUE (once.copyFileTo (inTwo));

    EXPECT_EQ (flacFramesInFile (once, frames), -2);
    const auto walkedOnce = knownFlacWalk (OpenedFileInputStream (once));
    ASSERT_NE (walkedOnce, nullptr);
    ASSERT_EQ (walkedOnce->reach(), FlacWalkReach::outOfWork);
    const auto ranOutAt = walkedOnce->framesTaken();
    ASSERT_GT (ranOutAt, frames / 5);
    ASSERT_LT (ranOutAt, frames / 2);

    std::shared_ptr<const FlacWalk> half;
    std::thread reader ([&] {
        OpenedFileInputStream in (inTwo);
        half = flacWalkTo (in, ranOutAt / 2);
    });
    reader.join();
    ASSERT_NE (half, nullptr);
    EXPECT_EQ (half->reach(), FlacWalkReach::givenUp);
    EXPECT_TRUE (half->reaches (ranOutAt / 2));
    EXPECT_LT (half->framesTaken(), ranOutAt * 2 / 3);
    EXPECT_GT (half->spent().work, 0);

    EXPECT_EQ (flacFramesInFile (inTwo, frames), -2);
    const auto walkedInTwo = knownFlacWalk (OpenedFileInputStream (inTwo));
    ASSERT_NE (walkedInTwo, nullptr);
    EXPECT_EQ (walkedInTwo->reach(), FlacWalkReach::outOfWork);
    // The frames between the first walker's last place and where it stopped
    // are walked twice, and count twice.
    EXPECT_LE (walkedInTwo->framesTaken(), ranOutAt);
    EXPECT_GT (walkedInTwo->framesTaken(), ranOutAt - 2 * kFlacPlaceSpacing);
}

// Five hours of eight channels of digital silence at 48 kHz in blocks of
// 4,096, as an encoder stores it (8 MB): its walk counts it whole under the
// program's own bound, and a read four hours in, on a worker (which has the
// one walk come there) and after it on the message thread, gives its
// frames.
TEST_F (FlacFileFramesTest, FiveHoursOfEightChannelsOfSilenceAreWalkedWhole)
{
    constexpr int64_t frames = (int64_t) 48000 * 3600 * 5;
    constexpr int64_t fourHours = (int64_t) 48000 * 3600 * 4;
    const auto f = folder_.file ("five-hours-of-eight-channels.flac");
    ASSERT_TRUE (test::writeSilentFlac (f, 8, 4096, frames));
    EXPECT_LT (f.getSize(), 10 << 20);

    const auto readFourHoursIn = [&]
    {
        juce::AudioFormatManager manager;
        registerProgramAudioFormats (manager);
        const auto reader = createReaderForAudioFile (manager, f, nullptr, ReaderLengthCheck::headerAndEnd);
        if (reader == nullptr)
            return false;
        juce::AudioBuffer<float> audio (8, 4800);
        audio.applyGain (0.0f);
        audio.setSample (0, 0, 1.0f);
        return reader->read (&audio, 0, 4800, fourHours, true, true) && audio.getMagnitude (0, 4800) == 0.0f;
    };
    bool readOnWorker = false;
    std::thread worker ([&] { readOnWorker = readFourHoursIn(); });
    worker.join();
    EXPECT_TRUE (readOnWorker);

    OpenedFileInputStream in (f);
    const auto walk = knownFlacWalk (in);
    ASSERT_NE (walk, nullptr);
    EXPECT_TRUE (walk->reaches (fourHours));
    EXPECT_FALSE (walk->final()) << "walked as far as the read needed, for the next to take up";
    EXPECT_TRUE (readFourHoursIn());
    EXPECT_EQ (flacFramesInFile (f, frames), frames);
    EXPECT_TRUE (knownFlacWalk (in)->whole());
}

// The bound is set by the file's bytes and a flat part, and a real file of
// two hours is counted whole under it whatever its frames: the work a walk
// of twenty seconds of it does, and its bytes, taken 360 times, fall within
// the bound for those bytes. Music in blocks of 16 (the most frames a
// second), of 192 and of 4,096, six channels of 24 bits at 96 kHz, and
// eight channels of silence (the most samples a byte) in blocks of 16 and
// of 65,535.
TEST_F (FlacFileFramesTest, TheWalksBoundCountsARealTwoHourFileWhole)
{
    struct Case
    {
        const char* name;
        Signal signal;
        int channels, bits, rate, blockSize;
    };
    const Case cases[] = {
        { "music-blocks-of-16.flac", Signal::music, 2, 16, 48000, 16 },
        { "music-blocks-of-192.flac", Signal::music, 2, 16, 48000, 192 },
        { "music-blocks-of-4096.flac", Signal::music, 2, 16, 44100, 4096 },
        { "music-six-channels-96k.flac", Signal::music, 6, 24, 96000, 4096 },
        { "silence-eight-channels-blocks-of-16.flac", Signal::silence, 8, 16, 48000, 16 },
        { "silence-eight-channels-blocks-of-65535.flac", Signal::silence, 8, 16, 48000, 65535 },
    };
    constexpr int64_t seconds = 20, times = 7200 / seconds;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = folder_.file (c.name);
        const int64_t frames = (int64_t) c.rate * seconds;
        ASSERT_TRUE (encodeFlac (f, c.signal, c.channels, c.bits, c.rate, c.blockSize, 5, frames));
        juce::FileInputStream in (f);
        FlacFrameDecoder decoder (in, nullptr);
        int64_t decoded = 0;
        while (decoder.decodeNextFrame())
            decoded += decoder.frameLength();
        ASSERT_EQ (decoded, frames);
        EXPECT_LT (decoder.work() * times, flacWalkWork (f.getSize() * times))
            << "two hours take " << decoder.work() * times << " of " << flacWalkWork (f.getSize() * times);
        EXPECT_EQ (flacFramesInFile (f, frames), frames);
    }
}
} // namespace
} // namespace plinova
