// The program's MP3 reader opens with a guess at its length (what an Info
// frame declares, or the bytes over its first frame's size), which can fall
// short of its frames as well as run past them. Every path that plays, holds
// or shows a cue plays, holds and shows the frames the reader's own decode
// from the start delivers: no fewer (the cue ends early), no more (silence
// past the frames). Each path reads a copy of its own, whose walk no other
// path made before.

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "engine/LongAudioStreamDecodeSession.h"
#include "engine/Mp3ExactLength.h"
#include "engine/Mp3FrameWalk.h"
#include "engine/PreviewSampleCache.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramMp3Format.h"
#include "engine/SampleBuffer.h"
#include "platform/OpenedFileInputStream.h"
#include "residency/CueDecoder.h"
#include "residency/CueDurationProbe.h"
#include "residency/HotStartHead.h"
#include "residency/ShadowAudioFileReader.h"
#include "residency/TailStreamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace plinova::test
{
namespace
{
using Samples = std::vector<float>; // interleaved stereo

// What the program's MP3 reader, opened on its guess, delivers read from the
// start in order to where it says its frames end (a length below a read's
// end), and that guess.
struct InOrder
{
    Samples samples;
    int64_t frames = 0;
    int64_t guess = 0;
};

InOrder decodeInOrder (const juce::File& file)
{
    InOrder result;
    ProgramMp3Format format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new OpenedFileInputStream (file), true));
    if (reader == nullptr || reader->numChannels != 2)
        return result;
    result.guess = reader->lengthInSamples;
    constexpr int block = 4096;
    juce::AudioBuffer<float> audio (2, block);
    for (int64_t at = 0; at <= file.getSize() * 64; at += block)
    {
        if (! reader->read (&audio, 0, block, at, true, true))
            return {};
        const int got = (int) std::clamp<int64_t> (reader->lengthInSamples - at, 0, block);
        for (int i = 0; i < got; ++i)
            for (int ch = 0; ch < 2; ++ch)
                result.samples.push_back (audio.getSample (ch, i));
        result.frames = at + got;
        if (got < block)
            break;
    }
    return result;
}

Samples interleave (const juce::AudioBuffer<float>& audio, int from = 0, int count = -1)
{
    Samples out;
    count = count < 0 ? audio.getNumSamples() - from : count;
    for (int i = from; i < from + count; ++i)
        for (int ch = 0; ch < 2; ++ch)
            out.push_back (audio.getSample (std::min (ch, audio.getNumChannels() - 1), i));
    return out;
}

// What a cold press plays: the head, then (unless it holds the whole cue)
// the stream of the rest from its end, to the stream's end.
Samples headThenStream (const juce::File& file, const SampleBuffer& head)
{
    Samples played = interleave (head.audio);
    if (head.headIsWholeCue)
        return played;
    TailStreamer streamer;
    auto* stream = streamer.open (file, head, 0, -1);
    EXPECT_NE (stream, nullptr);
    if (stream == nullptr)
        return {};
    std::vector<float> l (4096), r (4096);
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        for (int got; (got = stream->read (l.data(), r.data(), 4096)) > 0;)
            for (int i = 0; i < got; ++i)
                played.insert (played.end(), { l[(size_t) i], r[(size_t) i] });
        return stream->isOver();
    }));
    EXPECT_FALSE (stream->hasFailed());
    TailStream::release (stream);
    return played;
}

// Frames [from, from + count) of the in-order decode.
Samples slice (const InOrder& inOrder, int64_t from, int64_t count)
{
    return Samples (inOrder.samples.begin() + from * 2, inOrder.samples.begin() + (from + count) * 2);
}

juce::MemoryBlock join (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& p : parts)
        all.append (p.getData(), p.getSize());
    return all;
}

// The bytes from the first frame whose padding byte makes it larger than the
// frame of the same bit rate before it.
juce::MemoryBlock fromFirstPaddedFrame (const juce::MemoryBlock& frames)
{
    const auto* b = static_cast<const uint8_t*> (frames.getData());
    for (size_t at = 0; at + 4 <= frames.getSize();)
    {
        const auto h = parseMp3FrameHeader (b + at);
        if (! h.valid)
            break;
        if (((b[at + 2] >> 1) & 1) != 0)
            return juce::MemoryBlock (b + at, frames.getSize() - at);
        at += (size_t) h.frameBytes;
    }
    return {};
}

// The file with the frame count of its Xing/Info frame multiplied.
juce::MemoryBlock withInfoCountTimes (juce::MemoryBlock bytes, uint32_t factor)
{
    auto* b = static_cast<uint8_t*> (bytes.getData());
    for (size_t i = 0; i + 12 < bytes.getSize(); ++i)
    {
        if (std::memcmp (b + i, "Info", 4) != 0 && std::memcmp (b + i, "Xing", 4) != 0)
            continue;
        if ((b[i + 7] & 1) == 0)
            return {};
        const uint32_t count = ((uint32_t) b[i + 8] << 24) | ((uint32_t) b[i + 9] << 16) | ((uint32_t) b[i + 10] << 8) | b[i + 11];
        const uint32_t more = count * factor;
        for (int k = 0; k < 4; ++k)
            b[i + 8 + (size_t) k] = (uint8_t) (more >> (24 - 8 * k));
        return bytes;
    }
    return {};
}

// An ID3v2 tag of `bodyBytes` bytes whose size field says `claimedBytes`.
juce::MemoryBlock id3Tag (int bodyBytes, int claimedBytes)
{
    juce::MemoryBlock tag ((size_t) (10 + bodyBytes), true);
    auto* b = static_cast<uint8_t*> (tag.getData());
    std::memcpy (b, "ID3", 3);
    b[3] = 4;
    for (int k = 0; k < 4; ++k)
        b[6 + k] = (uint8_t) ((claimedBytes >> (21 - 7 * k)) & 0x7F);
    return tag;
}

enum class Guess
{
    any,
    short_,
    long_
};

struct Mp3Case
{
    juce::String name;
    juce::MemoryBlock bytes;
    double rate;
    Guess guess;
    // The frames are not the whole file (bytes that are no frame lie between
    // or after them): the planner, which takes only a complete file, refuses
    // it.
    bool endsEarly;
};

class Mp3CueLengthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg not installed";
        formats_ = makeProgramAudioFormatManager();
    }

    // A 440 Hz tone of `seconds` encoded with `codec`.
    juce::StringArray encode (const char* name, int rate, double seconds, const juce::StringArray& codec)
    {
        juce::StringArray args { "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=" + juce::String (rate) + ":duration=" + juce::String (seconds),
                                 "-ac", "2" };
        args.addArray (codec);
        args.add (folder_.file (name).getFullPathName());
        return ffmpegCommand (args);
    }

    juce::MemoryBlock bytesOf (const char* name)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (folder_.file (name).loadFileAsData (data));
        return data;
    }

    // A copy of the case's file for one path, whose walk nothing made yet.
    juce::File copyFor (const Mp3Case& c, const char* path)
    {
        const auto file = folder_.file (juce::String (path) + "-" + c.name);
        EXPECT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        return file;
    }

    // Every path, against the frames of the in-order decode.
    void checkEveryPath (const Mp3Case& c, const InOrder& inOrder);

    std::unique_ptr<juce::AudioFormatManager> formats_;
    TempFolder folder_;
};

void Mp3CueLengthTest::checkEveryPath (const Mp3Case& c, const InOrder& inOrder)
{
    const int64_t frames = inOrder.frames;
    const double seconds = (double) frames / c.rate;

    {
        SCOPED_TRACE ("whole decode");
        const auto whole = decodeFullBuffer (*formats_, copyFor (c, "whole"), c.rate);
        ASSERT_NE (whole, nullptr);
        EXPECT_EQ (whole->audio.getNumSamples(), frames);
        EXPECT_EQ (whole->reservation.bytes(), (uint64_t) frames * 2u * sizeof (float));
        EXPECT_EQ (whole->sourceLengthSeconds, seconds);
        EXPECT_TRUE (interleave (whole->audio) == inOrder.samples);
    }
    {
        SCOPED_TRACE ("head of the whole cue, on a worker");
        const auto head = decodeHeadBuffer (*formats_, copyFor (c, "head"), c.rate, (int) frames + 50000, 0, -1, 0.0);
        ASSERT_NE (head, nullptr);
        EXPECT_EQ (head->audio.getNumSamples(), frames);
        EXPECT_TRUE (head->headIsWholeCue);
        EXPECT_EQ (head->sourceLengthSeconds, seconds);
    }
    for (const int headFrames : { (int) c.rate / 2, (int) frames + 50000 })
    {
        SCOPED_TRACE ("cold press: a head and the stream of the rest, head frames " + juce::String (headFrames));
        const auto file = copyFor (c, headFrames < frames ? "cold" : "coldwhole");
        const auto head = decodeHeadBuffer (*formats_, file, c.rate, headFrames, 0, -1, 0.0, nullptr, HeadLengthWalk::headOnly);
        ASSERT_NE (head, nullptr);
        EXPECT_EQ (head->headIsWholeCue, headFrames >= frames);
        const auto played = headThenStream (file, *head);
        EXPECT_EQ ((int64_t) played.size() / 2, frames);
        EXPECT_TRUE (played == inOrder.samples);
    }
    {
        SCOPED_TRACE ("cold press at another device rate: the head and the stream are the whole decode");
        const double deviceRate = c.rate == 48000.0 ? 44100.0 : 48000.0;
        const auto whole = decodeFullBuffer (*formats_, copyFor (c, "wholeresampled"), deviceRate);
        ASSERT_NE (whole, nullptr);
        const auto file = copyFor (c, "coldresampled");
        const auto head = decodeHeadBuffer (*formats_, file, deviceRate, (int) deviceRate / 2, 0, -1, 0.0, nullptr,
                                            HeadLengthWalk::headOnly);
        ASSERT_NE (head, nullptr);
        const auto played = (int64_t) headThenStream (file, *head).size() / 2;
        EXPECT_EQ (played, whole->audio.getNumSamples());
    }
    {
        SCOPED_TRACE ("planner region decode");
        ShadowAudioFileReaderFactory factory;
        factory.setFile (7, copyFor (c, "planner"));
        const auto reader = factory.open (7);
        if (c.endsEarly)
        {
            EXPECT_EQ (reader, nullptr);
        }
        else
        {
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthFrames(), frames);
            std::vector<float> tail (2 * 4000);
            ASSERT_EQ (reader->read (tail.data(), frames - 1000, 4000), 1000);
            EXPECT_TRUE (Samples (tail.begin(), tail.begin() + 2000) == slice (inOrder, frames - 1000, 1000));
        }
    }
    {
        SCOPED_TRACE ("preview");
        PreviewSampleCache preview;
        preview.setDeviceRate (c.rate);
        int32_t outcome = -1;
        double shown = 0.0;
        const auto* buffer = preview.preload (copyFor (c, "preview"), &outcome, &shown);
        ASSERT_NE (buffer, nullptr) << "outcome " << outcome;
        EXPECT_EQ (buffer->audio.getNumSamples(), frames);
        EXPECT_EQ (shown, seconds);
        EXPECT_TRUE (interleave (buffer->audio) == inOrder.samples);
    }
    {
        SCOPED_TRACE ("deck stream");
        const auto session = stream::openLongAudioStreamDecodeSession (copyFor (c, "deck"), 3);
        ASSERT_NE (session, nullptr);
        const auto chunk = session->decode (frames - 2000, 8000);
        ASSERT_TRUE (chunk.ok);
        EXPECT_EQ (chunk.info.totalFrames, frames);
        EXPECT_EQ (chunk.frameCount, 2000);
        EXPECT_TRUE (interleave (chunk.samples) == slice (inOrder, frames - 2000, 2000));
    }
    {
        SCOPED_TRACE ("duration probe (the pad's length)");
        EXPECT_EQ (CueDurationProbe::probeNow (*formats_, copyFor (c, "probe")), seconds);
    }
}

TEST_F (Mp3CueLengthTest, EveryPathPlaysHoldsAndShowsTheFramesTheReaderDecodes)
{
    ASSERT_TRUE (runToolsInParallel ({
        encode ("loud.mp3", 44100, 0.2, bareMp3Codec ("320k")),
        encode ("quiet.mp3", 44100, 3.0, bareMp3Codec ("64k")),
        encode ("cbr.mp3", 44100, 2.5, bareMp3Codec ("128k")),
        encode ("tagged.mp3", 44100, 1.5, { "-c:a", "libmp3lame", "-b:a", "128k" }),
        encode ("mpeg2.mp3", 22050, 2.5, { "-c:a", "libmp3lame", "-b:a", "64k" }),
        encode ("mpeg2-bare.mp3", 22050, 1.0, bareMp3Codec ("64k")),
        encode ("mpeg25.mp3", 11025, 2.5, { "-c:a", "libmp3lame", "-b:a", "32k" }),
        encode ("vbr.mp3", 44100, 2.5, { "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0", "-id3v2_version", "0" }),
    }));
    const auto loud = bytesOf ("loud.mp3");
    const auto quiet = bytesOf ("quiet.mp3");
    const auto plain = bytesOf ("cbr.mp3");
    const auto tagged = bytesOf ("tagged.mp3");
    const auto mpeg2 = bytesOf ("mpeg2.mp3");
    const auto padded = fromFirstPaddedFrame (plain);
    ASSERT_GT (padded.getSize(), 0u);
    const auto countsMore = withInfoCountTimes (tagged, 10);
    ASSERT_GT (countsMore.getSize(), 0u);

    const Mp3Case cases[] = {
        // No Info frame, and a first frame of a high bit rate before frames
        // of a low one (as a VBR encoder's silence-then-music start gives).
        { "vbr-loud-first-frame.mp3", join ({ loud, quiet }), 44100.0, Guess::short_, false },
        { "info-counts-fewer-frames.mp3", join ({ tagged, quiet }), 44100.0, Guess::short_, false },
        // The same with bytes after the frames that are no tag: the frames'
        // end is no longer the file's.
        { "vbr-loud-first-frame-then-junk.mp3", join ({ loud, quiet, juce::MemoryBlock (300, true) }), 44100.0, Guess::short_, true },
        { "info-counts-fewer-frames-then-junk.mp3", join ({ tagged, quiet, juce::MemoryBlock (300, true) }), 44100.0, Guess::short_, true },
        // Constant bit rate whose first frame carries the padding byte.
        { "cbr-larger-first-frame.mp3", padded, 44100.0, Guess::short_, false },
        { "info-counts-more-frames.mp3", countsMore, 44100.0, Guess::long_, false },
        { "junk-in-the-middle.mp3", join ({ plain, juce::MemoryBlock (4096, true), plain }), 44100.0, Guess::any, true },
        { "id3-claims-more-than-its-tag.mp3", join ({ id3Tag (100, 3000), plain }), 44100.0, Guess::any, false },
        { "vbr-without-info.mp3", bytesOf ("vbr.mp3"), 44100.0, Guess::any, false },
        { "mpeg2.mp3", mpeg2, 22050.0, Guess::any, false },
        { "mpeg25.mp3", bytesOf ("mpeg25.mp3"), 11025.0, Guess::any, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder_.file (c.name);
        ASSERT_TRUE (source.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto inOrder = decodeInOrder (source);
        ASSERT_GT (inOrder.frames, (int64_t) c.rate);
        if (c.guess == Guess::short_)
            EXPECT_LT (inOrder.guess, inOrder.frames) << "the reader's guess falls short";
        if (c.guess == Guess::long_)
            EXPECT_GT (inOrder.guess, inOrder.frames) << "the reader's guess runs past the frames";
        checkEveryPath (c, inOrder);
    }
}

// A file above the size whose frames the length probe walks (sparse here:
// its frames, then nothing but zero bytes): the paths still take the frames
// the reader plays, while the probe leaves it unwalked (the library defers
// its analysis).
TEST_F (Mp3CueLengthTest, AFileTooLargeToScanEndsWhereItsFramesEnd)
{
    ASSERT_TRUE (runToolsInParallel ({ encode ("cbr.mp3", 44100, 2.5, bareMp3Codec ("128k")) }));
    const Mp3Case c { "huge.mp3", bytesOf ("cbr.mp3"), 44100.0, Guess::long_, true };
    // The planner takes no file too large to scan.
    for (const char* path : { "source", "whole", "preview", "deck", "probe", "cold" })
    {
        SCOPED_TRACE (path);
        const auto file = copyFor (c, path);
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), kMp3ProbeMaxScanBytes + 4096), 0);
    }
    const auto source = folder_.file ("source-huge.mp3");
    const auto inOrder = decodeInOrder (source);
    ASSERT_GT (inOrder.frames, (int64_t) c.rate);
    EXPECT_GT (inOrder.guess, inOrder.frames);
    EXPECT_TRUE (probeMp3Length (source).headerOnly);

    const double seconds = (double) inOrder.frames / c.rate;
    const auto whole = decodeFullBuffer (*formats_, folder_.file ("whole-huge.mp3"), c.rate);
    ASSERT_NE (whole, nullptr);
    EXPECT_EQ (whole->audio.getNumSamples(), inOrder.frames);
    EXPECT_TRUE (interleave (whole->audio) == inOrder.samples);
    EXPECT_EQ (CueDurationProbe::probeNow (*formats_, folder_.file ("probe-huge.mp3")), seconds);
    const auto session = stream::openLongAudioStreamDecodeSession (folder_.file ("deck-huge.mp3"), 3);
    ASSERT_NE (session, nullptr);
    EXPECT_EQ (session->decode (0, 1).info.totalFrames, inOrder.frames);
    PreviewSampleCache preview;
    preview.setDeviceRate (c.rate);
    const auto* buffer = preview.preload (folder_.file ("preview-huge.mp3"));
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (buffer->audio.getNumSamples(), inOrder.frames);

    const auto head = decodeHeadBuffer (*formats_, folder_.file ("cold-huge.mp3"), c.rate, 22050, 0, -1, 0.0, nullptr,
                                        HeadLengthWalk::headOnly);
    ASSERT_NE (head, nullptr);
    EXPECT_FALSE (head->headIsWholeCue);
    const auto played = headThenStream (folder_.file ("cold-huge.mp3"), *head);
    EXPECT_TRUE (played == inOrder.samples);
}

// An ID3v2 tag whose size field claims more than the file holds (up to
// 256 MiB): no frame follows it, and every path refuses the file at once.
TEST_F (Mp3CueLengthTest, AnId3TagClaimingMoreThanTheFileIsRefusedEverywhere)
{
    ASSERT_TRUE (runToolsInParallel ({ encode ("cbr.mp3", 44100, 1.0, { "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0" }) }));
    const auto file = folder_.file ("claims-256-mib.mp3");
    const auto bytes = join ({ id3Tag (20, 0x0FFFFFFF), bytesOf ("cbr.mp3") });
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    EXPECT_EQ (probeMp3Length (file).frameCount, 0);
    EXPECT_EQ (createReaderForAudioFile (*formats_, file), nullptr);
    EXPECT_EQ (decodeFullBuffer (*formats_, file, 44100.0), nullptr);
    EXPECT_EQ (CueDurationProbe::probeNow (*formats_, file), -1.0);
    EXPECT_EQ (stream::openLongAudioStreamDecodeSession (file, 3), nullptr);
    EXPECT_EQ (decodeHeadBuffer (*formats_, file, 44100.0, 22050, 0, -1, 0.0, nullptr, HeadLengthWalk::headOnly), nullptr);
}

// Frames that change rate part-way (two files of other rates joined): a cue
// plays at one rate, so every path that walks the file refuses it and says
// why, rather than cutting it where the rate changes.
TEST_F (Mp3CueLengthTest, FramesThatChangeRateAreRefusedWithTheirReason)
{
    ASSERT_TRUE (runToolsInParallel ({ encode ("cbr.mp3", 44100, 2.0, bareMp3Codec ("128k")),
                                       encode ("mpeg2-bare.mp3", 22050, 1.0, bareMp3Codec ("64k")) }));
    const auto file = folder_.file ("frames-of-another-rate.mp3");
    const auto bytes = join ({ bytesOf ("cbr.mp3"), bytesOf ("mpeg2-bare.mp3") });
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::String reason;
    EXPECT_EQ (decodeFullBuffer (*formats_, file, 44100.0, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("its MP3 frames change sample rate (from 44100 Hz to 22050 Hz")) << reason;
    juce::String probeReason;
    EXPECT_EQ (CueDurationProbe::probeNow (*formats_, file, &probeReason), -1.0);
    EXPECT_TRUE (probeReason.startsWith ("its MP3 frames change sample rate (from 44100 Hz to 22050 Hz")) << probeReason;
    EXPECT_EQ (stream::openLongAudioStreamDecodeSession (file, 3), nullptr);
    PreviewSampleCache preview;
    preview.setDeviceRate (44100.0);
    EXPECT_EQ (preview.preload (file), nullptr);
}
} // namespace
} // namespace plinova::test
