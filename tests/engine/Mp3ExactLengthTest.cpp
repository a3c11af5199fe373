#include "common/AudioFixtures.h"
#include "common/ReadFailingStream.h"
#include "common/TestSupport.h"
#include "engine/HandWrittenAudioHeaders.h"
#include "engine/Mp3ExactLength.h"
#include "engine/Mp3FrameWalk.h"
#include "engine/ProgramAudioFormats.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
enum class Version
{
    mpeg1,
    mpeg2,
    mpeg25
};

// One Layer III frame with a valid header and a silent (zero) body.
juce::MemoryBlock makeFrame (Version version, int bitrateIndex, int rateIndex, bool padding = false, bool mono = false,
                             const char* infoTag = nullptr)
{
    static const int rates[] = { 44100, 48000, 32000 };
    static const int kbps1[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int kbps2[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };

    const bool v1 = version == Version::mpeg1;
    const int rate = rates[rateIndex] / (v1 ? 1 : (version == Version::mpeg2 ? 2 : 4));
    const int bytes = (v1 ? kbps1[bitrateIndex] * 144000 : kbps2[bitrateIndex] * 72000) / rate + (padding ? 1 : 0);

    juce::MemoryBlock frame ((size_t) bytes, true);
    auto* b = static_cast<uint8_t*> (frame.getData());
    b[0] = 0xFF;
    b[1] = (uint8_t) (0xE0 | (v1 ? 0x18 : (version == Version::mpeg2 ? 0x10 : 0x00)) | 0x02 | 0x01);
    b[2] = (uint8_t) ((bitrateIndex << 4) | (rateIndex << 2) | (padding ? 2 : 0));
    b[3] = (uint8_t) (mono ? 0xC0 : 0x00);

    if (infoTag != nullptr)
    {
        const int sideInfo = v1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const int at = juce::String (infoTag) == "VBRI" ? 36 : 4 + sideInfo;
        std::memcpy (b + at, infoTag, 4);
    }
    return frame;
}

// A Xing (or Info) frame whose frame count field says `declaredFrames`.
juce::MemoryBlock xingFrameDeclaring (uint32_t declaredFrames, const char* tag = "Xing")
{
    auto frame = makeFrame (Version::mpeg1, 9, 0, false, false, tag);
    auto* b = static_cast<uint8_t*> (frame.getData()) + 4 + 32 + 4;
    const uint32_t fields[2] = { 1u, declaredFrames }; // flags: the frame count is present
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 4; ++i)
            b[4 * f + i] = (uint8_t) (fields[f] >> (24 - 8 * i));
    return frame;
}

juce::MemoryBlock repeatFrame (const juce::MemoryBlock& frame, int count)
{
    juce::MemoryBlock all;
    for (int i = 0; i < count; ++i)
        all.append (frame.getData(), frame.getSize());
    return all;
}

juce::MemoryBlock id3v2Tag (int bodyBytes)
{
    juce::MemoryBlock tag ((size_t) (10 + bodyBytes), true);
    auto* b = static_cast<uint8_t*> (tag.getData());
    std::memcpy (b, "ID3", 3);
    b[3] = 3;
    b[6] = (uint8_t) ((bodyBytes >> 21) & 0x7F);
    b[7] = (uint8_t) ((bodyBytes >> 14) & 0x7F);
    b[8] = (uint8_t) ((bodyBytes >> 7) & 0x7F);
    b[9] = (uint8_t) (bodyBytes & 0x7F);
    // A body that looks like frame sync must not be taken as audio.
    for (int i = 10; i < 10 + bodyBytes; ++i)
        b[i] = 0xFF;
    return tag;
}

juce::MemoryBlock id3v1Tag()
{
    juce::MemoryBlock tag (128, true);
    std::memcpy (tag.getData(), "TAG", 3);
    return tag;
}

void putLe32 (uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (uint8_t) (v >> (8 * i));
}

// An APE tag (version 2) with one text item, with or without its header.
juce::MemoryBlock apeTag (bool withHeader)
{
    juce::MemoryBlock item;
    const juce::String value ("Station ident");
    uint8_t head[8] {};
    putLe32 (head, (uint32_t) value.getNumBytesAsUTF8());
    item.append (head, 8);
    item.append ("Title", 6);
    item.append (value.toRawUTF8(), value.getNumBytesAsUTF8());

    auto block = [&] (bool isHeader)
    {
        juce::MemoryBlock b (32, true);
        auto* p = static_cast<uint8_t*> (b.getData());
        std::memcpy (p, "APETAGEX", 8);
        putLe32 (p + 8, 2000);
        putLe32 (p + 12, (uint32_t) (item.getSize() + 32));
        putLe32 (p + 16, 1);
        putLe32 (p + 20, (withHeader ? 0x80000000u : 0u) | (isHeader ? 0x20000000u : 0u));
        return b;
    };

    juce::MemoryBlock tag;
    if (withHeader)
        tag.append (block (true).getData(), 32);
    tag.append (item.getData(), item.getSize());
    tag.append (block (false).getData(), 32);
    return tag;
}

juce::MemoryBlock join (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& p : parts)
        all.append (p.getData(), p.getSize());
    return all;
}

// A reader that only reports a rate and a length.
class FixedReader : public juce::AudioFormatReader
{
public:
    FixedReader (double rate, juce::int64 length) : juce::AudioFormatReader (nullptr, "fixed")
    {
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = 2;
        bitsPerSample = 16;
    }

    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};

class Mp3ExactLengthTest : public ::testing::Test
{
protected:
    juce::File write (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto f = folder_.file (name);
        EXPECT_TRUE (f.replaceWithData (data.getData(), data.getSize()));
        return f;
    }

    test::TempFolder folder_;
};

TEST_F (Mp3ExactLengthTest, CountsFramesOfHandMadeFiles)
{
    const auto cbr = makeFrame (Version::mpeg1, 9, 0); // 128 kbit/s, 44.1 kHz: 417 bytes
    const auto cbrPadded = makeFrame (Version::mpeg1, 9, 0, true);
    auto cutLast = repeatFrame (cbr, 10);
    cutLast.setSize (cutLast.getSize() - 100);
    // What reads as an MPEG-2.5 header at 8 kHz, followed by no frame.
    const uint8_t falseHeader[] = { 0xFF, 0xE2, 0x18, 0xC4 };
    const auto falseSync = join ({ juce::MemoryBlock (falseHeader, 4), juce::MemoryBlock (300, true) });
    // Headers of the frames' own kind every four bytes, none where the one
    // before would end nor where the frames before them would go on (a
    // header there is taken for a frame, as a decoder takes it).
    juce::MemoryBlock headerJunk (2, true);
    for (int i = 0; i < 1024; ++i)
        headerJunk.append (cbr.getData(), 4);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        int64_t frames;
        int64_t samples;
        int32_t rate;
        bool complete;
    };

    const Case cases[] = {
        { "plain cbr", repeatFrame (cbr, 10), 10, 11520, 44100, true },
        { "padded frames", join ({ repeatFrame (cbr, 3), repeatFrame (cbrPadded, 3), repeatFrame (cbr, 3) }), 9, 10368, 44100, true },
        { "id3v2 tag first", join ({ id3v2Tag (300), repeatFrame (cbr, 10) }), 10, 11520, 44100, true },
        { "xing frame not counted", join ({ makeFrame (Version::mpeg1, 9, 0, false, false, "Xing"), repeatFrame (cbr, 10) }), 10, 11520, 44100, true },
        { "mono info frame not counted",
          join ({ makeFrame (Version::mpeg1, 9, 0, false, true, "Info"), repeatFrame (makeFrame (Version::mpeg1, 9, 0, false, true), 5) }),
          5, 5760, 44100, true },
        { "vbri frame not counted", join ({ makeFrame (Version::mpeg1, 9, 0, false, false, "VBRI"), repeatFrame (cbr, 4) }), 4, 4608, 44100, true },
        { "id3v1 tag last", join ({ repeatFrame (cbr, 10), id3v1Tag() }), 10, 11520, 44100, true },
        { "ape tag without header", join ({ repeatFrame (cbr, 10), apeTag (false) }), 10, 11520, 44100, true },
        { "ape tag with header", join ({ repeatFrame (cbr, 10), apeTag (true) }), 10, 11520, 44100, false },
        { "ape tag then id3v1", join ({ repeatFrame (cbr, 10), apeTag (false), id3v1Tag() }), 10, 11520, 44100, false },
        { "last frame cut short", cutLast, 9, 10368, 44100, false },
        { "junk after the frames", join ({ repeatFrame (cbr, 10), juce::MemoryBlock (300, true) }), 10, 11520, 44100, false },
        { "mpeg-2 at 22050 Hz", repeatFrame (makeFrame (Version::mpeg2, 8, 0), 20), 20, 11520, 22050, true },
        { "mpeg-2.5 at 8000 Hz", repeatFrame (makeFrame (Version::mpeg25, 8, 2), 6), 6, 3456, 8000, true },
        { "junk before the first frame", join ({ juce::MemoryBlock (5000, true), repeatFrame (cbr, 10) }), 10, 11520, 44100, true },
        // A header no frame confirms is passed over before the first frame.
        { "false header before the first frame", join ({ falseSync, repeatFrame (cbr, 10) }), 10, 11520, 44100, true },
        { "two id3v2 tags first", join ({ id3v2Tag (300), id3v2Tag (200), repeatFrame (cbr, 10) }), 10, 11520, 44100, true },
        // Frames found again after bytes that are no frame count; the file
        // is not whole.
        { "stray byte between frames", join ({ repeatFrame (cbr, 5), juce::MemoryBlock (1, true), repeatFrame (cbr, 5) }), 10, 11520, 44100, false },
        { "junk of lone headers between frames", join ({ repeatFrame (cbr, 5), headerJunk, repeatFrame (cbr, 5) }), 10, 11520, 44100, false },
        { "two files joined: tags between frames", join ({ repeatFrame (cbr, 5), id3v1Tag(), id3v2Tag (300), repeatFrame (cbr, 5) }), 10, 11520, 44100, false },
        { "two files joined: the second's info frame is no audio",
          join ({ repeatFrame (cbr, 5), id3v2Tag (300), makeFrame (Version::mpeg1, 9, 0, false, false, "Info"), repeatFrame (cbr, 5) }),
          10, 11520, 44100, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = probeMp3Length (write ("case.mp3", c.data));
        EXPECT_EQ (r.frameCount, c.frames);
        EXPECT_EQ (r.totalSamples, c.samples);
        EXPECT_EQ (r.sampleRate, c.rate);
        EXPECT_EQ (r.complete, c.complete);
        EXPECT_FALSE (r.headerOnly);
    }
}

TEST_F (Mp3ExactLengthTest, GivesTheEmptyResultWhenNothingUsableIsFound)
{
    const auto cbr = makeFrame (Version::mpeg1, 9, 0);
    const auto other = makeFrame (Version::mpeg1, 9, 1); // 48 kHz

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty file", juce::MemoryBlock() },
        { "three bytes", juce::MemoryBlock (3, true) },
        { "no frame in the first mebibyte", join ({ juce::MemoryBlock (1048576 + 10, true), repeatFrame (cbr, 5) }) },
        { "mixed sample rates", join ({ repeatFrame (cbr, 5), repeatFrame (other, 5) }) },
        { "first frame longer than the file", juce::MemoryBlock (cbr.getData(), 200) },
        { "only an info frame", makeFrame (Version::mpeg1, 9, 0, false, false, "Info") },
    };

    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        const auto r = probeMp3Length (write ("case.mp3", data));
        EXPECT_EQ (r.frameCount, 0);
        EXPECT_EQ (r.totalSamples, 0);
        EXPECT_EQ (r.sampleRate, 0);
        EXPECT_FALSE (r.complete);
    }

    EXPECT_EQ (probeMp3Length (folder_.file ("missing.mp3")).frameCount, 0);
}

TEST_F (Mp3ExactLengthTest, RefusesFifosWithoutBlocking)
{
    const auto fifo = folder_.file ("pipe.mp3");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (probeMp3Length (fifo).frameCount, 0);

    FixedReader reader (44100.0, 1000);
    EXPECT_EQ (exactLengthForReader (fifo, reader).status, ExactLength::unavailable);
}

TEST_F (Mp3ExactLengthTest, ExactLengthStatuses)
{
    const auto mp3 = write ("cue.mp3", repeatFrame (makeFrame (Version::mpeg1, 9, 0), 10));
    const auto upper = write ("CUE.MP3", repeatFrame (makeFrame (Version::mpeg1, 9, 0), 10));
    auto cut = repeatFrame (makeFrame (Version::mpeg1, 9, 0), 10);
    cut.setSize (cut.getSize() - 50);
    const auto truncated = write ("cut.mp3", cut);
    const auto wav = write ("cue.wav", repeatFrame (makeFrame (Version::mpeg1, 9, 0), 10));
    // Whole files whose encoder frame counts more (or fewer) frames than the
    // file holds: the count is not used, the frames are.
    const auto xingAbove = write ("xing-above.mp3", join ({ xingFrameDeclaring (20), repeatFrame (makeFrame (Version::mpeg1, 9, 0), 10) }));
    const auto infoBelow = write ("info-below.mp3", join ({ xingFrameDeclaring (3, "Info"), repeatFrame (makeFrame (Version::mpeg1, 9, 0), 10) }));
    // Cut inside the tenth frame after a Xing frame counting all ten.
    auto xingCut = join ({ xingFrameDeclaring (10), repeatFrame (makeFrame (Version::mpeg1, 9, 0), 10) });
    xingCut.setSize (xingCut.getSize() - 50);
    const auto xingTruncated = write ("xing-cut.mp3", xingCut);

    const FixedReader at44 (44100.0, 99999);
    const FixedReader at48 (48000.0, 88888);

    struct Case
    {
        const char* name;
        juce::File file;
        const FixedReader& reader;
        int32_t status;
        int64_t length;
        int64_t inSamples;
    };
    const Case cases[] = {
        { "complete mp3", mp3, at44, ExactLength::exact, 11520, 11520 },
        { "capital extension", upper, at44, ExactLength::exact, 11520, 11520 },
        { "rate differs from reader", mp3, at48, ExactLength::unavailable, 0, 88888 },
        // Cut inside the tenth frame: the nine whole frames are what plays.
        { "cut short", truncated, at44, ExactLength::incomplete, 10368, 10368 },
        { "xing count above the frames", xingAbove, at44, ExactLength::exact, 11520, 11520 },
        { "info count below the frames", infoBelow, at44, ExactLength::exact, 11520, 11520 },
        { "xing file cut short", xingTruncated, at44, ExactLength::incomplete, 10368, 10368 },
        { "not an mp3 extension", wav, at44, ExactLength::exact, 99999, 99999 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto e = exactLengthForReader (c.file, c.reader);
        EXPECT_EQ (e.status, c.status);
        EXPECT_EQ (e.length, c.length);
        EXPECT_EQ (exactLengthInSamples (c.file, c.reader), c.inSamples);
    }
}

TEST_F (Mp3ExactLengthTest, AWalkWithinAReachStopsPastItUnlessTheWholeWalkIsKnown)
{
    const auto cbr = makeFrame (Version::mpeg1, 9, 0); // 1152 samples a frame
    const auto file = write ("long.mp3", repeatFrame (cbr, 100));
    const auto shortFile = write ("short.mp3", repeatFrame (cbr, 10));
    const auto wav = write ("cue.wav", repeatFrame (cbr, 100));
    const FixedReader reader (44100.0, 99999);

    struct Case
    {
        const char* name;
        juce::File file;
        int64_t reach;
        int32_t status;
        int64_t length;
    };
    // In this order: the whole walk of long.mp3 is made (and kept) by the
    // fourth case only.
    const Case cases[] = {
        { "stops past the reach", file, 11520, ExactLength::atLeast, 12672 },
        { "a reach of nothing looks at one frame", file, 0, ExactLength::atLeast, 1152 },
        { "a file within the reach is walked whole", shortFile, 11520, ExactLength::exact, 11520 },
        { "a reach past the file's end", file, 200000, ExactLength::exact, 115200 },
        { "the whole walk once known", file, 0, ExactLength::exact, 115200 },
        { "not an mp3", wav, 0, ExactLength::exact, 99999 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto e = exactLengthWithin (c.file, reader, c.reach);
        EXPECT_EQ (e.status, c.status);
        EXPECT_EQ (e.length, c.length);
    }
    EXPECT_FALSE (probeMp3LengthWithin (file, 0).goesOn);
}

TEST_F (Mp3ExactLengthTest, AFileThatChangesIsWalkedAgain)
{
    const auto frame = makeFrame (Version::mpeg1, 9, 0);
    const auto file = write ("grows.mp3", repeatFrame (frame, 4));
    EXPECT_EQ (probeMp3Length (file).frameCount, 4);
    EXPECT_EQ (probeMp3Length (file).frameCount, 4);
    write ("grows.mp3", repeatFrame (frame, 9));
    EXPECT_EQ (probeMp3Length (file).frameCount, 9);
    // Written again with the same size and only its modification time to
    // tell it apart.
    auto bytes = repeatFrame (frame, 9);
    static_cast<uint8_t*> (bytes.getData())[417 * 8] = 0; // the last frame's header is gone
    write ("grows.mp3", bytes);
    ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    EXPECT_EQ (probeMp3Length (file).frameCount, 8);
}

// A walk kept for a file is not taken for another content under its name
// that only its change time tells apart: the same file rewritten in place
// with its size and modification time put back, or another file of the same
// size and time renamed over it.
TEST_F (Mp3ExactLengthTest, AWalkIsNotTakenForAFileWhoseContentChangedUnderTheSameTimes)
{
    const auto nine = repeatFrame (makeFrame (Version::mpeg1, 9, 0), 9);
    auto eight = nine;
    static_cast<uint8_t*> (eight.getData())[417 * 8] = 0; // the last frame's header is gone
    const auto file = write ("cue.mp3", nine);
    EXPECT_EQ (probeMp3Length (file).frameCount, 9);

    ASSERT_TRUE (test::rewriteInPlaceWithTimesPutBack (file, eight.getData(), eight.getSize()));
    EXPECT_EQ (probeMp3Length (file).frameCount, 8);

    const auto other = write ("other.mp3", nine);
    ASSERT_TRUE (other.setLastModificationTime (file.getLastModificationTime()));
    ASSERT_EQ (other.getSize(), file.getSize());
    ASSERT_TRUE (other.moveFileTo (file));
    EXPECT_EQ (probeMp3Length (file).frameCount, 9);
}

TEST_F (Mp3ExactLengthTest, HugeFilesAreNotWalked)
{
    const auto big = write ("big.mp3", repeatFrame (makeFrame (Version::mpeg1, 9, 0), 4));
    // Sparse: costs no disk space.
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), kMp3ProbeMaxScanBytes + 1), 0);

    const auto r = probeMp3Length (big);
    EXPECT_TRUE (r.headerOnly);
    EXPECT_TRUE (r.complete);
    EXPECT_EQ (r.frameCount, 1);
    EXPECT_EQ (r.totalSamples, 1152);

    const FixedReader reader (44100.0, 12345);
    const auto e = exactLengthForReader (big, reader);
    EXPECT_EQ (e.status, ExactLength::tooLargeToScan);
    EXPECT_EQ (e.length, 0);
    EXPECT_EQ (exactLengthInSamples (big, reader), 12345);

    // A walk within a reach costs no more for it: it walks as far as the
    // reach, and leaves the probe of the whole file as it was.
    const auto within = probeMp3LengthWithin (big, 0);
    EXPECT_TRUE (within.goesOn);
    EXPECT_FALSE (within.headerOnly);
    const auto past = probeMp3LengthWithin (big, 100000);
    EXPECT_FALSE (past.headerOnly);
    EXPECT_FALSE (past.goesOn);
    EXPECT_EQ (past.frameCount, 4);
    EXPECT_TRUE (probeMp3Length (big).headerOnly);

    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), kMp3ProbeMaxScanBytes), 0);
    EXPECT_FALSE (probeMp3Length (big).headerOnly);
}

// Files made by a real encoder: the walk agrees with the frames (packets)
// ffprobe counts; its decoded-frame count would leave out frames that
// gapless trimming drops whole.
TEST_F (Mp3ExactLengthTest, MatchesFfprobeFrameCountsOfEncodedFiles)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";

    struct Case
    {
        const char* name;
        int rate;
        juce::StringArray args;
        bool appendApe;
        int samplesPerFrame;
    };
    const Case cases[] = {
        { "cbr.mp3", 44100, { "-c:a", "libmp3lame", "-b:a", "128k" }, false, 1152 },
        { "cbr-no-tags.mp3", 48000, { "-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0", "-id3v2_version", "0" }, false, 1152 },
        { "vbr.mp3", 44100, { "-c:a", "libmp3lame", "-q:a", "4" }, false, 1152 },
        { "mpeg2.mp3", 22050, { "-c:a", "libmp3lame", "-b:a", "64k" }, false, 576 },
        { "mpeg25.mp3", 11025, { "-c:a", "libmp3lame", "-b:a", "32k" }, false, 576 },
        { "id3v1.mp3", 44100, { "-c:a", "libmp3lame", "-b:a", "128k", "-write_id3v1", "1", "-metadata", "title=Ident" }, false, 1152 },
        { "ape.mp3", 44100, { "-c:a", "libmp3lame", "-q:a", "2" }, true, 1152 },
    };

    std::vector<juce::StringArray> encodes, probes;
    for (const auto& c : cases)
    {
        const auto out = folder_.file (c.name);
        juce::StringArray args { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + juce::String (c.rate) + ":duration=2.3",
                                 "-ac", "2" };
        args.addArray (c.args);
        args.add (out.getFullPathName());
        encodes.push_back (test::ffmpegCommand (args));
        probes.push_back ({ "ffprobe", "-v", "error", "-count_packets", "-select_streams", "a:0",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", out.getFullPathName() });
    }
    ASSERT_TRUE (test::runToolsInParallel (encodes));
    std::vector<juce::String> counts;
    ASSERT_TRUE (test::runToolsInParallel (probes, &counts));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto out = folder_.file (c.name);
        const auto expectedFrames = counts[i].trim().getLargeIntValue();
        ASSERT_GT (expectedFrames, 10);

        if (c.appendApe)
        {
            juce::FileOutputStream append (out);
            ASSERT_TRUE (append.openedOk());
            const auto tag = apeTag (false);
            append.write (tag.getData(), tag.getSize());
        }

        const auto r = probeMp3Length (out);
        EXPECT_EQ (r.frameCount, expectedFrames);
        EXPECT_EQ (r.totalSamples, expectedFrames * c.samplesPerFrame);
        EXPECT_EQ (r.sampleRate, c.rate);
        EXPECT_TRUE (r.complete);

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out));
        ASSERT_NE (reader, nullptr);
        const auto e = exactLengthForReader (out, *reader);
        EXPECT_EQ (e.status, ExactLength::exact);
        EXPECT_EQ (e.length, r.totalSamples);

        // The same file cut in the middle of a frame is incomplete: its
        // length is that of the whole frames before the cut.
        const auto cut = folder_.file (juce::String ("cut-") + c.name);
        juce::MemoryBlock data;
        ASSERT_TRUE (out.loadFileAsData (data));
        data.setSize (data.getSize() * 2 / 3 + 7);
        ASSERT_TRUE (cut.replaceWithData (data.getData(), data.getSize()));
        const auto cutProbe = probeMp3Length (cut);
        EXPECT_FALSE (cutProbe.complete);
        EXPECT_TRUE (cutProbe.cutShort);
        const auto cutLength = exactLengthForReader (cut, *reader);
        EXPECT_EQ (cutLength.status, ExactLength::incomplete);
        EXPECT_EQ (cutLength.length, cutProbe.totalSamples);
        EXPECT_LT (cutLength.length, r.totalSamples);
    }
}

// The exact length of an uncompressed file is what its data really holds: a
// header may announce gigabytes in a file of kilobytes (the reader would
// make up silence for the rest).
TEST_F (Mp3ExactLengthTest, UncompressedFilesLastAsLongAsTheirData)
{
    // A WAV with a broadcast-wave chunk before its data, then cut in half.
    const auto honest = folder_.file ("honest.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (honest);
        ASSERT_TRUE (stream->openedOk());
        juce::WavAudioFormat wavFormat;
        const auto bext = juce::WavAudioFormat::createBWAVMetadata ("ident", "plinova", "ref", juce::Time::getCurrentTime(), 0, {});
        std::unique_ptr<juce::AudioFormatWriter> writer (wavFormat.createWriterFor (stream.get(), 48000.0, 2, 16, bext, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (test::makeSine (2, 1000, 48000.0, 440.0, 0.5f), 0, 1000));
    }
    juce::MemoryBlock halved;
    ASSERT_TRUE (honest.loadFileAsData (halved));
    halved.setSize (halved.getSize() - 500 * 4);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int64_t frames; // what the file holds
        int64_t announced;
    };
    const Case cases[] = {
        { "announces-4-gib.wav", test::handWrittenWav ({ 2, 16, 48000, 0xFFFFFFFCu, 200 * 1024 }), 51200, 0xFFFFFFFCu / 4 },
        { "halved.wav", halved, 500, 1000 },
        { "announces-ten-million-frames.aiff", test::handWrittenAiff ({ 2, 16, 44100, 10000000, 0xFFFFFFF0u, 40000 }), 10000, 10000000 },
        { "whole.aiff", test::handWrittenAiff ({ 2, 16, 44100, 10000, 40000, 40000 }), 10000, 10000 },
    };

    juce::AudioFormatManager formats;
    registerProgramAudioFormats (formats);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = write (c.name, c.bytes);
        const auto reader = createReaderForAudioFile (formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.announced);
        const auto e = exactLengthForReader (file, *reader);
        EXPECT_EQ (e.status, ExactLength::exact);
        EXPECT_EQ (e.length, c.frames);
        EXPECT_EQ (exactLengthInSamples (file, *reader), c.frames);
    }
}

// A read of the file that fails part way (a share that stops answering, a
// bad sector) is no end of its frames: the walk says its read failed, where
// the end of the bytes is no failure.
TEST_F (Mp3ExactLengthTest, AReadThatFailsIsNoEndOfTheFrames)
{
    const auto bytes = repeatFrame (makeFrame (Version::mpeg1, 9, 0), 1000);
    const auto framesWalked = [] (Mp3FrameWalk& walk)
    {
        int frames = 0;
        int64_t offset = 0;
        Mp3FrameHeader header;
        while (walk.next (offset, header) == Mp3FrameWalk::Step::frame)
            ++frames;
        return frames;
    };

    test::ReadFailingStream failing (bytes, (int64_t) bytes.getSize() / 2);
    Mp3FrameWalk cut (failing);
    EXPECT_LT (framesWalked (cut), 1000);
    EXPECT_TRUE (cut.readFailed());

    juce::MemoryInputStream whole (bytes, false);
    Mp3FrameWalk all (whole);
    EXPECT_EQ (framesWalked (all), 1000);
    EXPECT_FALSE (all.readFailed());
}
} // namespace
} // namespace plinova
