// MP3 files damaged in the ways files in the wild are (a stray byte, one
// after every frame, junk between frames, a mebibyte of it after the first,
// two files joined, tags the walk must skip or see through, a cut last
// frame, encoder frames that lie about the count, a stub of frames of
// another rate after the last) play every frame FFmpeg's resynchronising
// decoder plays, at its rate; a read from anywhere in them equals the same
// file read in order; what cannot be played (free-format frames, a change of
// rate) is refused with its reason.

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "engine/Mp3ExactLength.h"
#include "engine/Mp3FrameWalk.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramMp3Format.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace plinova
{
namespace
{
using Bytes = std::vector<uint8_t>;

Bytes bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data));
    const auto* b = static_cast<const uint8_t*> (data.getData());
    return Bytes (b, b + data.getSize());
}

Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes part (const Bytes& b, size_t from, size_t to)
{
    return Bytes (b.begin() + (std::ptrdiff_t) from, b.begin() + (std::ptrdiff_t) to);
}

Bytes randomBytes (juce::Random& random, int count)
{
    Bytes bytes ((size_t) count);
    for (auto& b : bytes)
        b = (uint8_t) random.nextInt (256);
    return bytes;
}

// Where the frames of an encoded file lie: after its ID3v2 tag, one after
// another (the first is its Info frame, when it has one).
struct FrameSpan
{
    size_t at;
    size_t bytes;
};

std::vector<FrameSpan> framesOf (const Bytes& file)
{
    std::vector<FrameSpan> frames;
    size_t at = (size_t) (file.size() >= 10 ? id3v2TagBytes (file.data()) : 0);
    while (at + 4 <= file.size())
    {
        const auto h = parseMp3FrameHeader (file.data() + at);
        if (! h.valid || at + (size_t) h.frameBytes > file.size())
            break;
        frames.push_back ({ at, (size_t) h.frameBytes });
        at += (size_t) h.frameBytes;
    }
    return frames;
}

// An ID3v2.3 tag holding one picture frame, whose size field says its body
// is `shortBy` bytes smaller than it is.
Bytes id3TagWithPicture (const Bytes& picture, int shortBy = 0)
{
    const char mime[] = "\0image/jpeg\0\x03\0";
    Bytes apic (mime, mime + sizeof (mime) - 1);
    apic = apic + picture;
    Bytes body { 'A', 'P', 'I', 'C' };
    for (int k = 3; k >= 0; --k)
        body.push_back ((uint8_t) (apic.size() >> (8 * k)));
    body = body + Bytes { 0, 0 } + apic;

    const auto claimed = (uint32_t) ((int) body.size() - shortBy);
    Bytes tag { 'I', 'D', '3', 3, 0, 0 };
    for (int k = 3; k >= 0; --k)
        tag.push_back ((uint8_t) ((claimed >> (7 * k)) & 0x7F));
    return tag + body;
}

// Puts a 32-bit big-endian count at `at`.
void putCount (Bytes& b, size_t at, uint32_t count)
{
    for (int k = 0; k < 4; ++k)
        b[at + (size_t) k] = (uint8_t) (count >> (24 - 8 * k));
}

struct DecodedByFfmpeg
{
    int64_t frames = 0; // sample frames
    int rate = 0;
};

struct Case
{
    juce::String name;
    Bytes bytes;
    // The frames FFmpeg may play that the reader does not (a last frame cut
    // short, which FFmpeg pads out with silence), and the frames the reader
    // may play that FFmpeg does not (a frame after junk whose bit reservoir
    // lay before it: FFmpeg drops it, the reader plays it as silence).
    int fewerFrames = 0;
    int moreFrames = 0;
    int32_t status = ExactLength::damaged;
    // For a file refused: a word of the reason it is given.
    juce::String refusedFor;
};

class Mp3DamagedFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg not installed";
        registerProgramAudioFormats (manager_);
    }

    // What FFmpeg decodes of each file, encoder delay and padding kept (as
    // the program keeps them).
    std::vector<DecodedByFfmpeg> decodeWithFfmpeg (const std::vector<juce::File>& files)
    {
        std::vector<juce::StringArray> decodes, probes;
        for (const auto& f : files)
        {
            decodes.push_back (test::ffmpegCommand ({ "-flags2", "+skip_manual", "-i", f.getFullPathName(), "-vn", "-ac", "2", "-f", "s16le",
                                                      f.withFileExtension ("raw").getFullPathName() }));
            probes.push_back ({ "ffprobe", "-v", "quiet", "-select_streams", "a:0", "-show_entries", "stream=sample_rate", "-of",
                                "csv=p=0", f.getFullPathName() });
        }
        // A file FFmpeg decodes nothing of ends its run with a failure.
        test::runToolsInParallel (decodes);
        std::vector<juce::String> rates;
        test::runToolsInParallel (probes, &rates);
        std::vector<DecodedByFfmpeg> decoded;
        for (size_t i = 0; i < files.size(); ++i)
            decoded.push_back ({ files[i].withFileExtension ("raw").getSize() / 4, rates[i].trim().getIntValue() });
        return decoded;
    }

    juce::AudioFormatManager manager_;
    test::TempFolder folder_;
};

juce::AudioBuffer<float> framesRead (juce::AudioFormatReader& reader, int64_t from, int count)
{
    juce::AudioBuffer<float> audio ((int) reader.numChannels, count);
    EXPECT_TRUE (reader.read (&audio, 0, count, from, true, true));
    return audio;
}

bool equalFrames (const juce::AudioBuffer<float>& a, int fromA, const juce::AudioBuffer<float>& b, int fromB, int count)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (! std::equal (a.getReadPointer (ch, fromA), a.getReadPointer (ch, fromA) + count, b.getReadPointer (ch, fromB)))
            return false;
    return true;
}

TEST_F (Mp3DamagedFilesTest, PlaysEveryFrameFfmpegPlaysAndReadsFromInsideAsInOrder)
{
    // 20 s at 44.1 kHz, 128 kbit/s, with an ID3v2 tag, an Info frame and an
    // ID3v1 tag; and the same without the Info frame and tags.
    const auto tagged = folder_.file ("tagged.mp3");
    const auto bare = folder_.file ("bare.mp3");
    const auto other = folder_.file ("other-rate.mp3");
    const auto stub = folder_.file ("stub.mp3");
    juce::StringArray taggedArgs { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-ac", "2", "-c:a",
                                   "libmp3lame", "-b:a", "128k", "-write_id3v1", "1", "-metadata", "title=Ident", tagged.getFullPathName() };
    juce::StringArray bareArgs { "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=20", "-ac", "2" };
    bareArgs.addArray (test::bareMp3Codec ("128k"));
    bareArgs.add (bare.getFullPathName());
    juce::StringArray otherArgs { "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=5", "-ac", "2" };
    otherArgs.addArray (test::bareMp3Codec ("128k"));
    otherArgs.add (other.getFullPathName());
    // MPEG-2 frames at 24 kHz and 24 kbit/s: 72 bytes each.
    juce::StringArray stubArgs { "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=24000:duration=1", "-ac", "2" };
    stubArgs.addArray (test::bareMp3Codec ("24k"));
    stubArgs.add (stub.getFullPathName());
    ASSERT_TRUE (test::runToolsInParallel ({ test::ffmpegCommand (taggedArgs), test::ffmpegCommand (bareArgs),
                                             test::ffmpegCommand (otherArgs), test::ffmpegCommand (stubArgs) }));

    const auto song = bytesOf (tagged);
    const auto frames = framesOf (song);
    ASSERT_GT (frames.size(), 700u);
    const size_t audioEnd = frames.back().at + frames.back().bytes;
    ASSERT_EQ (song.size() - audioEnd, 128u) << "an ID3v1 tag ends it";
    const auto plain = bytesOf (bare);
    const auto plainFrames = framesOf (plain);
    juce::Random random (103);

    Bytes strayByte = part (song, 0, frames[frames.size() / 2].at) + Bytes { 0 } + part (song, frames[frames.size() / 2].at, song.size());

    Bytes junkBetween = part (song, 0, frames[0].at);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        junkBetween = junkBetween + part (song, frames[i].at, frames[i].at + frames[i].bytes);
        if (i % 100 == 99)
            junkBetween = junkBetween + randomBytes (random, 4096);
    }
    junkBetween = junkBetween + part (song, audioEnd, song.size());

    // A cover picture whose bytes hold what reads as an MPEG-2.5 header at
    // 8 kHz (FF E2 18 C4), 300 bytes before the picture's end.
    auto picture = randomBytes (random, 3000);
    const uint8_t falseSync[] = { 0xFF, 0xE2, 0x18, 0xC4 };
    std::memcpy (picture.data() + 2700, falseSync, 4);
    const auto songTag = part (song, 0, frames[0].at);
    const auto twoTags = songTag + id3TagWithPicture (picture) + part (song, frames[0].at, song.size());
    // The size of the second tag written 526 bytes short: the audio seems to
    // start inside its picture, before the false header.
    const auto understated = songTag + id3TagWithPicture (picture, 526) + part (song, frames[0].at, song.size());

    // A mebibyte of junk after the first audio frame (the one after the
    // Info frame).
    const auto mebibyteOfJunk = part (song, 0, frames[2].at) + randomBytes (random, 1 << 20) + part (song, frames[2].at, song.size());

    // A stray byte after every frame.
    Bytes strayAfterEvery = part (song, 0, frames[0].at);
    for (const auto& f : frames)
        strayAfterEvery = strayAfterEvery + part (song, f.at, f.at + f.bytes) + Bytes { 0 };
    strayAfterEvery = strayAfterEvery + part (song, audioEnd, song.size());

    // Four frames of another rate (288 bytes) after the last frame of the
    // bare file; and eight between its frames.
    const auto stubBytes = bytesOf (stub);
    const auto stubFrames = framesOf (stubBytes);
    ASSERT_GT (stubFrames.size(), 14u);
    ASSERT_EQ (stubFrames[10].bytes, 72u);
    const auto fourOfAnotherRate = part (stubBytes, stubFrames[10].at, stubFrames[14].at);
    ASSERT_EQ (fourOfAnotherRate.size(), 288u);
    const auto middle = plainFrames[plainFrames.size() / 2].at;
    const auto otherRateBetween
        = part (plain, 0, middle) + part (stubBytes, stubFrames[10].at, stubFrames[18].at) + part (plain, middle, plain.size());

    const auto cutLast = part (song, 0, frames.back().at + 200);

    // The Info frame's count (frame count field after the flags), ten times
    // too many and ten times too few.
    const size_t infoTag = frames[0].at + 4 + 32;
    ASSERT_TRUE (std::memcmp (song.data() + infoTag, "Info", 4) == 0 || std::memcmp (song.data() + infoTag, "Xing", 4) == 0);
    ASSERT_NE (song[infoTag + 7] & 1, 0) << "the Info frame counts the frames";
    auto infoCountsMore = song;
    putCount (infoCountsMore, infoTag + 8, (uint32_t) frames.size() * 10);
    auto infoCountsFewer = song;
    putCount (infoCountsFewer, infoTag + 8, (uint32_t) frames.size() / 10);
    // The Info frame made a VBRI frame (at the same place in a stereo
    // MPEG-1 frame) counting ten times too many, with junk after it.
    auto vbriLies = song;
    std::memcpy (vbriLies.data() + infoTag, "VBRI", 4);
    std::fill (vbriLies.begin() + (std::ptrdiff_t) infoTag + 4, vbriLies.begin() + (std::ptrdiff_t) infoTag + 18, 0);
    vbriLies[infoTag + 5] = 1; // version 1
    putCount (vbriLies, infoTag + 14, (uint32_t) frames.size() * 10);
    vbriLies = part (vbriLies, 0, audioEnd) + randomBytes (random, 3000);

    // Free format: the bare file's headers with no bit rate.
    auto freeFormat = plain;
    for (const auto& f : plainFrames)
        freeFormat[f.at + 2] &= 0x0F;

    const std::vector<Case> cases {
        { "stray-byte.mp3", strayByte, 0, 0, ExactLength::damaged, {} },
        { "junk-between-frames.mp3", junkBetween, 0, 2 * (int) (frames.size() / 100), ExactLength::damaged, {} },
        { "two-files-joined.mp3", song + song, 0, 0, ExactLength::damaged, {} },
        { "two-tags-false-sync-in-picture.mp3", twoTags, 0, 0, ExactLength::exact, {} },
        { "understated-tag-size.mp3", understated, 0, 0, ExactLength::exact, {} },
        { "cut-last-frame.mp3", cutLast, 1, 0, ExactLength::incomplete, {} },
        { "info-counts-more.mp3", infoCountsMore, 0, 0, ExactLength::exact, {} },
        { "info-counts-fewer.mp3", infoCountsFewer, 0, 0, ExactLength::exact, {} },
        { "vbri-lies-then-junk.mp3", vbriLies, 0, 0, ExactLength::damaged, {} },
        { "free-format.mp3", freeFormat, 0, 0, ExactLength::unavailable, "free-format" },
        { "stray-byte-after-every-frame.mp3", strayAfterEvery, 0, 0, ExactLength::damaged, {} },
        // The first frame, which no frame bears out, is passed over as junk
        // before the first: the frames run whole from after the junk.
        { "mebibyte-of-junk-after-the-first-frame.mp3", mebibyteOfJunk, 0, 2, ExactLength::exact, {} },
        // FFmpeg plays a stub of another rate too, at the file's rate: the
        // cue leaves it out (four frames at 24 kHz are about 3.7 at 44.1).
        { "other-rate-stub-after-the-last-frame.mp3", plain + fourOfAnotherRate, 4, 0, ExactLength::damaged, {} },
        { "other-rate-stub-between-frames.mp3", otherRateBetween, 8, 0, ExactLength::damaged, {} },
        { "rate-changes.mp3", plain + bytesOf (other), 0, 0, ExactLength::unavailable, "change sample rate" },
    };

    std::vector<juce::File> files;
    for (const auto& c : cases)
    {
        files.push_back (folder_.file (c.name));
        ASSERT_TRUE (files.back().replaceWithData (c.bytes.data(), c.bytes.size()));
    }
    const auto byFfmpeg = decodeWithFfmpeg (files);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& file = files[i];
        SCOPED_TRACE (c.name);

        juce::String reason;
        auto reader = createReaderForAudioFile (manager_, file, &reason);
        if (c.refusedFor.isNotEmpty())
        {
            EXPECT_EQ (reader, nullptr);
            EXPECT_TRUE (reason.contains (c.refusedFor)) << reason;
            EXPECT_TRUE (reason.endsWith (file.getFullPathName())) << reason;
            continue;
        }
        ASSERT_NE (reader, nullptr) << reason;

        // At FFmpeg's rate, no fewer frames than it plays, within a few (and
        // one or two for each place FFmpeg drops a frame).
        const auto& ffmpeg = byFfmpeg[i];
        ASSERT_GT (ffmpeg.frames, 44100 * 10);
        EXPECT_EQ (reader->sampleRate, (double) ffmpeg.rate);
        const int64_t length = reader->lengthInSamples;
        EXPECT_GE (length, ffmpeg.frames - 1152 * c.fewerFrames) << "FFmpeg plays " << ffmpeg.frames;
        EXPECT_LE (length, ffmpeg.frames + 1152 * (4 + c.moreFrames)) << "FFmpeg plays " << ffmpeg.frames;

        // The length every path takes is the reader's.
        const auto exact = exactLengthForReader (file, *reader);
        EXPECT_EQ (exact.status, c.status);
        EXPECT_EQ (exact.length, length);
        EXPECT_EQ (exactLengthInSamples (file, *reader), length);

        // In order, to the end of the frames; then a fresh reader given the
        // walk, and one that walks the headers itself, read from inside,
        // from the end backwards.
        const auto inOrder = framesRead (*reader, 0, (int) length + 3000);
        EXPECT_EQ (reader->lengthInSamples, length);
        EXPECT_EQ (inOrder.getMagnitude ((int) length, 3000), 0.0f);
        EXPECT_GT (inOrder.getMagnitude ((int) length - 20000, 10000), 0.05f) << "audio up to the end";

        auto walked = createReaderForAudioFile (manager_, file);
        ASSERT_NE (walked, nullptr);
        EXPECT_EQ (walked->lengthInSamples, length);
        ProgramMp3Format format;
        std::unique_ptr<juce::AudioFormatReader> unwalked (format.createReaderFor (new OpenedFileInputStream (file), true));
        ASSERT_NE (unwalked, nullptr);
        for (int r = 0; r < 12; ++r)
        {
            const int64_t from = length - 2500 - (int64_t) r * (length / 12) - random.nextInt (1152);
            EXPECT_TRUE (equalFrames (framesRead (*walked, from, 2500), 0, inOrder, (int) from, 2500)) << "from " << from;
            EXPECT_TRUE (equalFrames (framesRead (*unwalked, from, 2500), 0, inOrder, (int) from, 2500)) << "from " << from;
        }
    }
}
} // namespace
} // namespace plinova
