#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/PinkNoiseSource.h"
#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramFlacFormat.h"
#include "engine/ProgramFlacReader.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// FLAC files whose STREAMINFO total is 0, as an encoder writing to a pipe
// leaves them. JUCE's reader decoded such a file whole in its constructor to
// count its frames: a press on a two-hour streamed file held the message
// thread for as long. The program's reader takes the length from a walk of
// the file's frames (on the message thread, where none was made before, the
// most its bytes could hold, said to be unsure) and decodes the samples the
// encoder was given, up to where the frames end.

namespace plinova
{
namespace
{
// A file read through, counting the bytes it gives.
class ByteCountingFileStream : public juce::InputStream
{
public:
    ByteCountingFileStream (const juce::File& file, int64_t& given) : in_ (file), given_ (given) {}

    juce::int64 getTotalLength() override { return in_.getTotalLength(); }
    bool isExhausted() override { return in_.isExhausted(); }
    juce::int64 getPosition() override { return in_.getPosition(); }
    bool setPosition (juce::int64 position) override { return in_.setPosition (position); }

    int read (void* dest, int count) override
    {
        const int got = in_.read (dest, count);
        given_ += std::max (got, 0);
        return got;
    }

private:
    juce::FileInputStream in_;
    int64_t& given_;
};

using ChannelSamples = std::vector<std::vector<int>>;

// Frames [from, from + count) of a reader, as the integer samples it gives.
ChannelSamples readIntegerSamples (juce::AudioFormatReader& reader, int64_t from, int64_t count)
{
    ChannelSamples all ((size_t) reader.numChannels, std::vector<int> ((size_t) count));
    constexpr int chunk = 65536;
    std::vector<int*> pointers (all.size());
    for (int64_t done = 0; done < count; done += chunk)
    {
        const int n = (int) std::min<int64_t> (chunk, count - done);
        for (size_t ch = 0; ch < all.size(); ++ch)
            pointers[ch] = all[ch].data() + done;
        EXPECT_TRUE (reader.read (pointers.data(), (int) pointers.size(), from + done, n, false));
    }
    return all;
}

// The STREAMINFO total the file announces.
int64_t announcedTotal (const juce::File& f)
{
    juce::FileInputStream in (f);
    return flacStreamLength (in, false).announced;
}

// A streamed FLAC stream's bytes, where its frames lie, and the samples its
// encoder was given.
struct StreamedFlacBytes
{
    test::Bytes bytes;
    std::vector<test::StreamedFlacFrame> frames;
    ChannelSamples source;
};

// A stream of `frames` frames of `signal` from libFLAC's encoder writing as
// to a pipe. With `secondBlockSize` above 0 its frames are of two sizes: the
// first half in blocks of `blockSize`, the rest in blocks of
// `secondBlockSize`, each frame numbered by its first sample and the
// STREAMINFO block giving both sizes, as a variable-block-size encoder
// writes them.
StreamedFlacBytes streamedFlac (int channels, int bits, int rate, int blockSize, int secondBlockSize, int level, int64_t frames,
                                test::Signal signal = test::Signal::music)
{
    StreamedFlacBytes s;
    juce::MemoryOutputStream first;
    const int64_t firstFrames = secondBlockSize > 0 ? frames / 2 + 1 : frames;
    if (! test::encodeStreamedFlac (first, signal, channels, bits, rate, blockSize, level, 0, firstFrames, 0, &s.frames))
        return {};
    s.source = test::signalSamples (signal, channels, bits, rate, 0, firstFrames);
    const auto* written = static_cast<const uint8_t*> (first.getData());
    if (secondBlockSize <= 0)
    {
        s.bytes.assign (written, written + first.getDataSize());
        return s;
    }

    std::vector<test::StreamedFlacFrame> secondFrames;
    juce::MemoryOutputStream second;
    if (! test::encodeStreamedFlac (second, signal, channels, bits, rate, secondBlockSize, level, firstFrames,
                                    frames - firstFrames, 0, &secondFrames))
        return {};
    const auto secondSource = test::signalSamples (signal, channels, bits, rate, firstFrames, frames - firstFrames);
    for (size_t ch = 0; ch < s.source.size(); ++ch)
        s.source[ch].insert (s.source[ch].end(), secondSource[ch].begin(), secondSource[ch].end());

    // The metadata as written (STREAMINFO first), with both block sizes.
    s.bytes.assign (written, written + s.frames.front().start);
    const int smaller = std::min (blockSize, secondBlockSize), larger = std::max (blockSize, secondBlockSize);
    s.bytes[8] = (uint8_t) (smaller >> 8);
    s.bytes[9] = (uint8_t) smaller;
    s.bytes[10] = (uint8_t) (larger >> 8);
    s.bytes[11] = (uint8_t) larger;

    std::vector<test::StreamedFlacFrame> renumbered;
    uint64_t sample = 0;
    const auto add = [&] (const juce::MemoryOutputStream& from, const std::vector<test::StreamedFlacFrame>& list)
    {
        for (const auto& f : list)
        {
            const auto frame = test::withSampleNumber (static_cast<const uint8_t*> (from.getData()) + f.start, (size_t) f.bytes, sample);
            renumbered.push_back ({ (int64_t) s.bytes.size(), (int64_t) frame.size(), f.samples });
            test::append (s.bytes, frame);
            sample += (uint64_t) f.samples;
        }
    };
    add (first, s.frames);
    add (second, secondFrames);
    s.frames = std::move (renumbered);
    return s;
}

// Reads the reader from its start in blocks for as long as its length
// goes, and gives its length then: a reader whose decoder's frames end
// before the length it was opened with ends there.
int64_t lengthReadThrough (juce::AudioFormatReader& reader)
{
    constexpr int chunk = 65536;
    std::vector<int> left (chunk), right (chunk);
    int* channels[2] = { left.data(), right.data() };
    for (int64_t at = 0; at < reader.lengthInSamples; at += chunk)
        if (! reader.read (channels, 2, at, chunk, false))
            return -1;
    return reader.lengthInSamples;
}

class StreamedFlacTest : public ::testing::Test
{
protected:
    juce::File write (const juce::String& name, const test::Bytes& bytes)
    {
        const auto f = folder_.file (name);
        EXPECT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
        return f;
    }

    // The program's reader for the file, the length it takes and whether it
    // says that length is unsure.
    struct Opened
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        bool unsure = false;
    };

    Opened open (const juce::File& f, ReaderLengthCheck check)
    {
        Opened o;
        juce::String reason;
        o.reader = createReaderForAudioFile (manager_, f, &reason, check, &o.unsure);
        EXPECT_NE (o.reader, nullptr) << reason;
        return o;
    }

    // The program's reader of `f` decodes `source` (the first `frames` of
    // it, all when -1): every sample read from the start, and a read past
    // them leaves its length there (a reader opened with a length it is not
    // sure of ends it where the frames end); and a first read from the
    // middle, by a reader that takes the frames on to there, gives what the
    // read from the start gave there.
    void expectDecodeIsTheSource (const juce::File& f, juce::AudioFormatReader& reader, const ChannelSamples& source,
                                  int64_t frames = -1)
    {
        ASSERT_FALSE (source.empty());
        if (frames < 0)
            frames = (int64_t) source.front().size();
        ASSERT_LE (frames, (int64_t) source.front().size());
        ASSERT_GE (reader.lengthInSamples, frames);
        ASSERT_EQ (reader.numChannels, source.size());
        ChannelSamples expected;
        for (const auto& channel : source)
            expected.emplace_back (channel.begin(), channel.begin() + frames);
        const auto inOrder = readIntegerSamples (reader, 0, frames);
        EXPECT_TRUE (inOrder == expected);
        readIntegerSamples (reader, frames, 1);
        EXPECT_EQ (reader.lengthInSamples, frames);

        const auto seeking = open (f, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (seeking.reader, nullptr);
        const int64_t middle = frames * 2 / 3;
        const int64_t count = std::min<int64_t> (5000, frames - middle);
        const auto read = readIntegerSamples (*seeking.reader, middle, count);
        for (size_t ch = 0; ch < read.size(); ++ch)
            EXPECT_TRUE (std::equal (read[ch].begin(), read[ch].end(), inOrder[ch].begin() + middle)) << "channel " << ch;
    }

    // Readers of `f` opened each way read `expected` from the start (the
    // walked one) and at places picked at random (each reader's first read
    // far from the start), and none of them ends before it.
    void expectEveryReadGives (const juce::File& f, const ChannelSamples& expected)
    {
        const auto frames = (int64_t) expected.front().size();
        const auto walked = open (f, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (walked.reader, nullptr);
        EXPECT_EQ (walked.reader->lengthInSamples, frames);
        EXPECT_TRUE (readIntegerSamples (*walked.reader, 0, frames) == expected);
        EXPECT_EQ (walked.reader->lengthInSamples, frames);

        for (const auto check : { ReaderLengthCheck::walkWhenInDoubt, ReaderLengthCheck::forStream, ReaderLengthCheck::headerAndEnd })
        {
            SCOPED_TRACE ((int) check);
            const auto o = open (f, check);
            ASSERT_NE (o.reader, nullptr);
            juce::Random random (7);
            const int64_t count = std::min<int64_t> (3000, frames);
            int differing = 0;
            for (int r = 0; r < 24; ++r)
            {
                const int64_t start = (int64_t) (random.nextInt64() & std::numeric_limits<juce::int64>::max()) % (frames - count + 1);
                const auto read = readIntegerSamples (*o.reader, start, count);
                bool same = true;
                for (size_t ch = 0; ch < read.size(); ++ch)
                    same = same && std::equal (read[ch].begin(), read[ch].end(), expected[ch].begin() + start);
                if (! same && ++differing <= 3)
                    ADD_FAILURE() << "the read of " << count << " frames at " << start << " differs";
            }
            EXPECT_EQ (differing, 0);
            EXPECT_GE (o.reader->lengthInSamples, frames);
        }
    }

    juce::AudioFormatManager manager_;
    test::TempFolder folder_;
    test::LogCapture log_;

    void SetUp() override { registerProgramAudioFormats (manager_); }
};

constexpr ReaderLengthCheck kEitherCheck[] = { ReaderLengthCheck::walkWhenInDoubt, ReaderLengthCheck::headerAndEnd };

// Streamed files of blocks of one size (numbered by frame) or of several
// (numbered by sample), of one to six channels, from libFLAC's encoder and
// from ffmpeg writing to a pipe: the reader's length is the real length,
// sure, where it may walk; where it may not (the header and a short walk
// only), a length it says is unsure, or the real one, and its audio ends
// where the frames do. Every sample is the source's, read from the start or
// first from the middle.
TEST_F (StreamedFlacTest, LengthIsTheRealLengthAndTheSamplesAreTheSources)
{
    struct Case
    {
        const char* name;
        int channels, bits, rate, blockSize, secondBlockSize, level;
        int64_t frames;
        bool id3v1Tag; // 128 bytes of tag after the last frame
    };
    const Case cases[] = {
        { "mono.flac", 1, 16, 44100, 4096, 0, 5, 44100 * 3 + 17, false },
        { "stereo-fixed-predictors.flac", 2, 16, 48000, 1152, 0, 0, 48000 * 4, false },
        { "six-channels-24-bit.flac", 6, 24, 48000, 4608, 0, 5, 48000 * 2 + 5, false },
        { "blocks-of-65535.flac", 2, 16, 44100, 65535, 0, 5, 44100 * 5, false },
        { "tagged.flac", 2, 16, 44100, 4096, 0, 5, 44100 * 2, true },
        { "variable-blocks.flac", 2, 16, 44100, 4096, 1152, 5, 44100 * 3 + 99, false },
        { "variable-blocks-six-channels.flac", 6, 16, 48000, 576, 4608, 5, 48000 * 2, false },
    };

    struct Made
    {
        juce::File file;
        int64_t frames;
        ChannelSamples source;
    };
    std::vector<Made> files;
    for (const auto& c : cases)
    {
        auto s = streamedFlac (c.channels, c.bits, c.rate, c.blockSize, c.secondBlockSize, c.level, c.frames);
        ASSERT_FALSE (s.bytes.empty()) << c.name;
        if (c.id3v1Tag)
        {
            test::Bytes tag (128, 0);
            std::copy_n ("TAG", 3, tag.begin());
            test::append (s.bytes, tag);
        }
        files.push_back ({ write (c.name, s.bytes), c.frames, s.source });
    }
    if (test::ffmpegAvailable())
    {
        // A tone of 16-bit samples, written as they are.
        constexpr int frames = 44100 * 3 + 7;
        std::vector<int16_t> pcm ((size_t) frames * 2);
        ChannelSamples source (2, std::vector<int> ((size_t) frames));
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto v = (int16_t) std::lround (16000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 + 110.0 * ch) * i / 44100.0));
                pcm[(size_t) (i * 2 + ch)] = v;
                source[(size_t) ch][(size_t) i] = v * 65536;
            }
        const auto wav = folder_.file ("ffmpeg-source.wav");
        ASSERT_TRUE (test::writePcm16Wav (wav, pcm, 2, 44100.0));
        const auto piped = folder_.file ("ffmpeg-piped.flac");
        ASSERT_TRUE (test::runTool ({ "sh", "-c", "ffmpeg -hide_banner -loglevel error -i \"$0\" -f flac pipe:1 > \"$1\"",
                                      wav.getFullPathName(), piped.getFullPathName() })
                         .has_value());
        files.push_back ({ piped, frames, source });
    }

    for (const auto& m : files)
    {
        SCOPED_TRACE (m.file.getFileName());
        ASSERT_EQ (announcedTotal (m.file), 0);
        const auto walked = open (m.file, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (walked.reader, nullptr);
        EXPECT_EQ (walked.reader->lengthInSamples, m.frames);
        EXPECT_FALSE (walked.unsure);
        expectDecodeIsTheSource (m.file, *walked.reader, m.source);
        const auto o = open (m.file, ReaderLengthCheck::headerAndEnd);
        ASSERT_NE (o.reader, nullptr);
        EXPECT_EQ (o.unsure, o.reader->lengthInSamples != m.frames);
        expectDecodeIsTheSource (m.file, *o.reader, m.source);
    }
}

// Forty minutes of a second of tone over and over, as a streaming encoder
// writes it (some tens of megabytes): a reader that may not walk (for the
// message thread, or for a stream) reads its header, not the file, and its
// length is unsure (no more than the bytes could hold), until a read that
// reaches the end of the frames ends it there; one that may walk has the
// real length, sure. The last second decodes as the first. A total whose
// low 32 bits are 0 (JUCE keeps only those and took 0) opens at its full
// value, reading the header.
TEST_F (StreamedFlacTest, OpeningALongStreamedFileReadsItsHeader)
{
    constexpr int rate = 44100;
    constexpr int64_t frames = (int64_t) rate * 60 * 40;
    const auto f = folder_.file ("forty-minutes.flac");
    {
        juce::FileOutputStream out (f);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (test::encodeStreamedFlac (out, test::Signal::tone, 2, 16, rate, 4096, 5, 0, frames, rate));
    }
    ASSERT_GT (f.getSize(), 20 << 20);
    ASSERT_EQ (announcedTotal (f), 0);

    constexpr int64_t mostBytesRead = 1 << 20;
    int64_t given = 0; // by the stream of the reader opened last
    const auto openCounting = [&] (ReaderLengthCheck check, int64_t expectedLength, bool expectedUnsure)
    {
        given = 0;
        bool unsure = ! expectedUnsure;
        ProgramFlacFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (new ByteCountingFileStream (f, given), true, check, &unsure));
        EXPECT_NE (reader, nullptr);
        EXPECT_EQ (unsure, expectedUnsure);
        if (reader != nullptr && expectedUnsure)
            EXPECT_GE (reader->lengthInSamples, expectedLength);
        else if (reader != nullptr)
            EXPECT_EQ (reader->lengthInSamples, expectedLength);
        return reader;
    };

    for (const auto check : { ReaderLengthCheck::headerAndEnd, ReaderLengthCheck::forStream })
    {
        SCOPED_TRACE (check == ReaderLengthCheck::headerAndEnd ? "header and end" : "for a stream");
        const auto reader = openCounting (check, frames, true);
        ASSERT_NE (reader, nullptr);
        EXPECT_LT (given, mostBytesRead);
        EXPECT_TRUE (readIntegerSamples (*reader, frames - rate, rate) == readIntegerSamples (*reader, 0, rate));
        readIntegerSamples (*reader, frames, 1);
        EXPECT_EQ (reader->lengthInSamples, frames);
    }
    {
        SCOPED_TRACE ("may walk");
        const auto reader = openCounting (ReaderLengthCheck::walkWhenInDoubt, frames, false);
        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (readIntegerSamples (*reader, frames - rate, rate) == readIntegerSamples (*reader, 0, rate));
    }

    // 2^32 frames announced: the total's top 4 bits (after the sample
    // size's low 4) 1, the other 32 bits 0.
    {
        uint8_t total[5] {};
        {
            juce::FileInputStream in (f);
            ASSERT_TRUE (in.setPosition (21));
            ASSERT_EQ (in.read (total, 1), 1);
        }
        total[0] = (uint8_t) ((total[0] & 0xF0) | 0x01);
        juce::FileOutputStream patch (f);
        ASSERT_TRUE (patch.openedOk());
        ASSERT_TRUE (patch.setPosition (21));
        ASSERT_TRUE (patch.write (total, sizeof (total)));
    }
    ASSERT_EQ (announcedTotal (f), (int64_t) 1 << 32);
    for (const auto check : kEitherCheck)
    {
        openCounting (check, (int64_t) 1 << 32, false);
        EXPECT_LT (given, mostBytesRead);
    }
}

// A streamed file cut short (a copy stopped part way): where it may walk,
// the reader's length is its frames walked, sure; on the message thread
// (header only) it is unsure, and a read at the end of its whole frames
// ends it there, even where that is far more frames than music could have
// in so few bytes (an hour of silence in half a megabyte). What it decodes
// is the source up to there; once walked, a reader of the header alone
// has the walk's length, sure. A file cut between two frames is a sound
// shorter file.
TEST_F (StreamedFlacTest, CutFileEndsWhereItsWholeFramesEnd)
{
    struct Cut
    {
        const char* name;
        bool middleFrame; // else the last frame
        int64_t bytesIn;  // into the frame: -1 for half of it
    };
    const Cut cuts[] = {
        { "inside-the-last-frame", false, -1 },
        { "inside-a-middle-frame", true, -1 },
        { "inside-a-frame-header", true, 3 },
        { "between-two-frames", true, 0 },
    };
    struct Stream
    {
        const char* name;
        int secondBlockSize;
        test::Signal signal;
        int64_t frames;
        // An hour of samples, left undecoded where it is cut.
        bool silence;
    };
    const Stream streams[] = {
        { "fixed", 0, test::Signal::music, 48000 * 3, false },
        { "variable", 1152, test::Signal::music, 48000 * 3, false },
        { "an-hour-of-silence", 0, test::Signal::silence, 48000LL * 3600, true },
    };
    for (const auto& stream : streams)
    {
        const auto s = streamedFlac (2, 16, 48000, 4096, stream.secondBlockSize, 5, stream.frames, stream.signal);
        ASSERT_FALSE (s.bytes.empty());
        for (const auto& cut : cuts)
        {
            SCOPED_TRACE (juce::String (cut.name) + " " + stream.name);
            const size_t index = cut.middleFrame ? s.frames.size() / 2 : s.frames.size() - 1;
            const auto& frame = s.frames[index];
            const int64_t end = frame.start + (cut.bytesIn < 0 ? frame.bytes / 2 : cut.bytesIn);
            int64_t before = 0;
            for (size_t i = 0; i < index; ++i)
                before += s.frames[i].samples;
            const auto f = write (juce::String (cut.name) + ".flac", test::Bytes (s.bytes.begin(), s.bytes.begin() + end));

            const auto fromEnd = open (f, ReaderLengthCheck::headerAndEnd);
            ASSERT_NE (fromEnd.reader, nullptr);
            EXPECT_TRUE (fromEnd.unsure);
            readIntegerSamples (*fromEnd.reader, before, 1);
            EXPECT_EQ (fromEnd.reader->lengthInSamples, before);

            const auto walked = open (f, ReaderLengthCheck::walkWhenInDoubt);
            ASSERT_NE (walked.reader, nullptr);
            EXPECT_EQ (walked.reader->lengthInSamples, before);
            EXPECT_FALSE (walked.unsure);
            if (! stream.silence)
                expectDecodeIsTheSource (f, *walked.reader, s.source, before);

            // Once walked, a reader of the header alone has the walk's length.
            const auto afterTheWalk = open (f, ReaderLengthCheck::headerAndEnd);
            ASSERT_NE (afterTheWalk.reader, nullptr);
            EXPECT_FALSE (afterTheWalk.unsure);
            EXPECT_EQ (afterTheWalk.reader->lengthInSamples, before);
        }
    }
}

// A streamed file of a second with a made-up frame after its last, sound
// in its CRCs, numbered far on: where it may walk the reader's length is the
// second and the made-up frame's own block (the decoder takes the frame, not
// the hour its number claims), its audio the second's source, then the
// frame's silence; from the end alone
// the length is unsure and never more than the bytes could hold were every
// frame the smallest there can be.
TEST_F (StreamedFlacTest, MadeUpLastFrameIsBoundedByWhatTheFileCanHold)
{
    const auto s = streamedFlac (2, 16, 48000, 4096, 0, 5, 48000);
    ASSERT_FALSE (s.bytes.empty());

    struct Case
    {
        const char* name;
        uint64_t frameNumber;
    };
    const Case cases[] = {
        { "claims-an-hour.flac", 48000 * 3600 / 4096 },
        { "claims-the-largest-number.flac", 0x7FFFFFFF },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = s.bytes;
        test::append (bytes, test::flacFrame (c.frameNumber, test::constantSubframes()));
        const auto f = write (c.name, bytes);

        const auto fromEnd = open (f, ReaderLengthCheck::headerAndEnd);
        ASSERT_NE (fromEnd.reader, nullptr);
        EXPECT_TRUE (fromEnd.unsure);
        EXPECT_GE (fromEnd.reader->lengthInSamples, 48000);
        EXPECT_LE (fromEnd.reader->lengthInSamples, f.getSize() / 8 * 65536);

        const auto walked = open (f, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (walked.reader, nullptr);
        EXPECT_EQ (walked.reader->lengthInSamples, 48000 + 4096);
        EXPECT_FALSE (walked.unsure);
        EXPECT_TRUE (readIntegerSamples (*walked.reader, 0, 48000) == s.source);
        const auto madeUp = readIntegerSamples (*walked.reader, 48000, 4096);
        EXPECT_TRUE (madeUp == ChannelSamples (2, std::vector<int> (4096, 0)));
        EXPECT_EQ (walked.reader->lengthInSamples, 48000 + 4096);
    }
}

// A streamed file whose last frame is numbered on from nothing before it, to
// a length its bytes could well hold (no more than 16 frames a byte): a
// second read as 25.7 s, a minute as a quarter of an hour. Whether the frame
// is made up and put after the last, is the last renumbered, or is the
// last of a run of made-up frames numbered on from one another, the frames
// before it do not lead up to its number: where the reader may walk, its
// length is the samples of the frames the file holds, sure (each frame's own
// block, whatever its number says), and they decode to the source and, for
// the made-up frames, silence (a frame renumbered holds the samples it
// held); unwalked, the length is unsure, and a read through ends it there. A STREAMINFO total that the last frame bears out
// in the same way is walked too.
TEST_F (StreamedFlacTest, LastFrameNumberedOnFromNothingIsNotBelieved)
{
    const auto second = streamedFlac (2, 16, 48000, 4096, 0, 5, 48000);
    const auto minute = streamedFlac (2, 16, 48000, 4096, 0, 5, 48000 * 60);
    ASSERT_FALSE (second.bytes.empty());
    ASSERT_FALSE (minute.bytes.empty());

    enum class Change
    {
        madeUpFrameAfterTheLast,
        lastRenumbered,
        threeMadeUpFramesAfterTheLast,
    };
    struct Case
    {
        const char* name;
        const StreamedFlacBytes& stream;
        int64_t length; // the length the last frame's number gives
        Change change;
    };
    const Case cases[] = {
        { "second-made-up-frame.flac", second, 48000 * 257 / 10, Change::madeUpFrameAfterTheLast },
        { "second-last-renumbered.flac", second, 48000 * 257 / 10, Change::lastRenumbered },
        { "second-three-made-up-frames.flac", second, 48000 * 257 / 10, Change::threeMadeUpFramesAfterTheLast },
        { "minute-made-up-frame.flac", minute, 48000 * 60 * 15, Change::madeUpFrameAfterTheLast },
        { "minute-last-renumbered.flac", minute, 48000 * 60 * 15, Change::lastRenumbered },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& s = c.stream;
        const auto& lastFrame = s.frames.back();
        const int64_t lastNumber = c.length / 4096 - 1;
        auto bytes = s.bytes;
        int64_t sound = 0; // the frames of the stream as it was written
        for (const auto& frame : s.frames)
            sound += frame.samples;
        int64_t held = sound; // the frames of every frame in the file
        if (c.change == Change::lastRenumbered)
        {
            bytes.resize ((size_t) lastFrame.start);
            test::append (bytes, test::withNumber (s.bytes.data() + lastFrame.start, (size_t) lastFrame.bytes, (uint64_t) lastNumber, false));
        }
        else
        {
            const int64_t madeUp = c.change == Change::madeUpFrameAfterTheLast ? 1 : 3;
            for (int64_t n = lastNumber - madeUp + 1; n <= lastNumber; ++n)
                test::append (bytes, test::flacFrame ((uint64_t) n, test::constantSubframes()));
            held += madeUp * 4096;
        }
        // A length a last frame running to the end was taken for.
        ASSERT_LE ((lastNumber + 1) * 4096 / 16, (int64_t) bytes.size() - s.frames.front().start);
        const auto f = write (c.name, bytes);

        const auto fromEnd = open (f, ReaderLengthCheck::headerAndEnd);
        ASSERT_NE (fromEnd.reader, nullptr);
        EXPECT_TRUE (fromEnd.unsure);
        EXPECT_EQ (lengthReadThrough (*fromEnd.reader), held);

        const auto walked = open (f, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (walked.reader, nullptr);
        EXPECT_EQ (walked.reader->lengthInSamples, held);
        EXPECT_FALSE (walked.unsure);
        auto expected = s.source;
        for (auto& channel : expected)
            channel.resize ((size_t) held, 0);
        const auto libFlac = test::decodeWithLibFlac (bytes);
        EXPECT_EQ (libFlac.frames, held);
        EXPECT_TRUE (libFlac.ownSamples == expected);
        EXPECT_TRUE (readIntegerSamples (*walked.reader, 0, held) == expected);

        juce::MemoryBlock announcing (bytes.data(), bytes.size());
        test::setFlacTotalSamples (announcing, (uint64_t) (lastNumber + 1) * 4096);
        const auto a = folder_.file (juce::String ("announcing-") + c.name);
        ASSERT_TRUE (a.replaceWithData (announcing.getData(), announcing.getSize()));
        EXPECT_EQ (flacFramesInFile (a, (lastNumber + 1) * 4096, false), -2);
        EXPECT_EQ (flacFramesInFile (a, (lastNumber + 1) * 4096), held);
        const auto announced = open (a, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (announced.reader, nullptr);
        EXPECT_EQ (announced.reader->lengthInSamples, held);
    }
}

// The frame taken whole is what the decoder meets: never a frame hidden in
// the samples of one it reads through, whatever that one's number says
// (the walk that refused a frame numbered out of turn and looked again from
// its next byte counted the hidden frames: 34 s more here, hours in a file of
// a few hundred KB). Where the decoder gives a frame up (a bad CRC-16, after
// which it goes back to just past the frame's sync code, a bad header, a
// subframe it cannot read, a cut), the walk goes on from where the decoder
// does, and finds what it finds: the hidden frames too. A frame sound in its
// CRCs whose samples run past the sample size is refused by the decode,
// which libFLAC learns only by restoring the samples: the walk is that
// decode, so it refuses it too. For each file, streamed and
// announcing an hour, the length is the frames libFLAC's own decode takes,
// in order (no more than all it writes, which adds silence where numbers
// jump), and the program's reader plays exactly those frames' samples, each
// as libFLAC decodes it.
TEST_F (StreamedFlacTest, WalkTakesTheFramesLibFlacTakes)
{
    const auto s = test::streamedFlacFile (test::Signal::noise, 48000);
    ASSERT_EQ (s.frames.size(), 12u);
    const auto& last = s.frames.back();
    const auto head = [&] (size_t frames) { return test::Bytes (s.bytes.begin(), s.bytes.begin() + s.frames[frames].start); };
    const auto frameBytes = [&] (size_t i) { return test::Bytes (s.bytes.begin() + s.frames[i].start, s.bytes.begin() + s.frames[i].start + s.frames[i].bytes); };

    // 400 frames of 4096 numbered on from the stream's 12, 34 s in 6 KB.
    test::Bytes hidden;
    for (uint64_t n = 13; n < 413; ++n)
        test::append (hidden, test::flacFrame (n, test::constantSubframes()));
    constexpr int64_t hiddenFrames = 400 * 4096;

    enum class Outer
    {
        misnumbered,
        numberedOn,
        badCrc16,
        badHeaderCrc8,
        reservedSubframe,
    };
    const auto withOuter = [&] (Outer outer)
    {
        auto bytes = s.bytes;
        auto frame = test::verbatimFrameHiding (outer == Outer::misnumbered ? 1000 : 12, hidden);
        if (outer == Outer::badCrc16)
            frame.back() ^= 0x01;
        if (outer == Outer::badHeaderCrc8)
            frame[5] ^= 0x01; // the header's CRC-8, after a one-byte number
        if (outer == Outer::reservedSubframe)
        {
            frame.resize (frame.size() - 2);
            frame[6] = 0x04; // a subframe type no encoder may write
            frame = test::withFrameCrc16 (std::move (frame));
        }
        test::append (bytes, frame);
        return bytes;
    };

    struct Case
    {
        const char* name;
        test::Bytes bytes;
        int64_t frames; // what the decoder takes
    };
    std::vector<Case> cases;
    cases.push_back ({ "misnumbered-outer-frame.flac", withOuter (Outer::misnumbered), 48000 + 4096 });
    cases.push_back ({ "outer-frame-numbered-on.flac", withOuter (Outer::numberedOn), 48000 + 4096 });
    cases.push_back ({ "outer-frame-bad-crc16.flac", withOuter (Outer::badCrc16), 48000 + hiddenFrames });
    cases.push_back ({ "outer-frame-bad-header-crc.flac", withOuter (Outer::badHeaderCrc8), 48000 + hiddenFrames });
    cases.push_back ({ "outer-frame-reserved-subframe.flac", withOuter (Outer::reservedSubframe), 48000 + hiddenFrames });
    {
        auto bytes = withOuter (Outer::misnumbered);
        for (size_t i = 0; i < s.frames.size(); ++i)
            test::append (bytes, test::withNumber (s.bytes.data() + s.frames[i].start, (size_t) s.frames[i].bytes, 13 + i, false));
        cases.push_back ({ "misnumbered-outer-frame-then-frames.flac", std::move (bytes), 48000 + 4096 + 48000 });
    }
    {
        auto bytes = s.bytes;
        bytes[(size_t) (s.frames[5].start + s.frames[5].bytes / 2)] ^= 0x10;
        cases.push_back ({ "bad-crc16-in-the-middle.flac", std::move (bytes), 48000 - 4096 });
    }
    {
        auto bytes = head (4);
        test::append (bytes, { 0x00, 0xFF, 0xFF, 0x12, 0xFF, 0xFF, 0xF8 });
        bytes.insert (bytes.end(), s.bytes.begin() + s.frames[4].start, s.bytes.end());
        cases.push_back ({ "junk-between-frames.flac", std::move (bytes), 48000 });
    }
    {
        auto bytes = head (5);
        const auto cut = frameBytes (5);
        bytes.insert (bytes.end(), cut.begin(), cut.begin() + (std::ptrdiff_t) cut.size() / 2);
        bytes.insert (bytes.end(), s.bytes.begin() + s.frames[6].start, s.bytes.end());
        cases.push_back ({ "middle-frame-cut.flac", std::move (bytes), 48000 - 4096 });
    }
    cases.push_back ({ "last-frame-cut.flac", test::Bytes (s.bytes.begin(), s.bytes.begin() + last.start + last.bytes / 2), 48000 - last.samples });
    // Frames sound in their CRCs whose samples run past the sample size:
    // the decode refuses them (and looks for a frame again from just past
    // the sync code), where a pass over the frames without their samples
    // took them.
    {
        auto bytes = s.bytes;
        test::append (bytes, test::overflowingFlacFrame (12));
        cases.push_back ({ "last-frame-overflows.flac", std::move (bytes), 48000 });
    }
    {
        auto bytes = head (6);
        test::append (bytes, test::overflowingFlacFrame (6));
        bytes.insert (bytes.end(), s.bytes.begin() + s.frames[6].start, s.bytes.end());
        cases.push_back ({ "middle-frame-overflows.flac", std::move (bytes), 48000 });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto libFlac = test::decodeWithLibFlac (c.bytes);
        EXPECT_EQ (libFlac.frames, c.frames);
        EXPECT_LE (libFlac.frames, libFlac.written);

        const auto f = write (c.name, c.bytes);
        const auto walked = open (f, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (walked.reader, nullptr);
        EXPECT_FALSE (walked.unsure);
        EXPECT_EQ (walked.reader->lengthInSamples, libFlac.frames);
        EXPECT_TRUE (readIntegerSamples (*walked.reader, 0, libFlac.frames) == libFlac.ownSamples);
        EXPECT_EQ (lengthReadThrough (*walked.reader), libFlac.frames);

        // Announcing an hour: the same frames (the total is only checked
        // against them).
        auto announcing = c.bytes;
        test::setStreamInfoTotal (announcing, 48000ull * 3600);
        const auto libFlacAnnouncing = test::decodeWithLibFlac (announcing);
        const auto a = write (juce::String ("announcing-") + c.name, announcing);
        EXPECT_EQ (flacFramesInFile (a, 48000LL * 3600), libFlacAnnouncing.frames);
        const auto announced = open (a, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (announced.reader, nullptr);
        EXPECT_EQ (announced.reader->lengthInSamples, libFlacAnnouncing.frames);
        EXPECT_EQ (lengthReadThrough (*announced.reader), libFlacAnnouncing.frames);
    }
}

// Files made to claim more than their frames hold (a run of constant frames
// numbered on far past the audio, frames of 16 samples numbered on by whole
// blocks, the file's own last frames renumbered, another file's last frames
// put after the audio, a STREAMINFO total past the frames): the length read
// is the frames a walk counts, sure, never more than the frames hold (the
// frames libFLAC's own decode takes), and a reader of that length plays it
// to its end; and
// however a reader was opened (its length a guess from the header and the
// end), read through it ends where its decoder's frames end, without
// silence made up to the claim.
TEST_F (StreamedFlacTest, ForgedFramesNeverMakeTheAudioLonger)
{
    const auto files = test::forgedFlacFiles();
    ASSERT_FALSE (files.empty());
    for (const auto& forged : files)
    {
        SCOPED_TRACE (forged.name);
        ASSERT_GT (forged.claimed, forged.held);
        const auto f = write (forged.name, forged.bytes);

        const auto walked = open (f, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (walked.reader, nullptr);
        EXPECT_FALSE (walked.unsure);
        EXPECT_LE (walked.reader->lengthInSamples, forged.held);
        EXPECT_GE (walked.reader->lengthInSamples, forged.trusted);
        EXPECT_EQ (walked.reader->lengthInSamples, test::decodeWithLibFlac (forged.bytes).frames);
        if (announcedTotal (f) != 0)
            EXPECT_EQ (flacFramesInFile (f, forged.claimed), walked.reader->lengthInSamples);

        for (const auto check : { ReaderLengthCheck::walkWhenInDoubt, ReaderLengthCheck::forStream, ReaderLengthCheck::headerAndEnd })
        {
            SCOPED_TRACE ((int) check);
            const auto o = open (f, check);
            ASSERT_NE (o.reader, nullptr);
            const auto opened = o.reader->lengthInSamples;
            const auto end = lengthReadThrough (*o.reader);
            EXPECT_LE (end, forged.held);
            EXPECT_GE (end, forged.trusted);
            if (check == ReaderLengthCheck::walkWhenInDoubt)
                EXPECT_EQ (end, opened);
        }
    }
}

// libFLAC 1.4.2's decode, in order, of a frame whose number is ahead of the
// end of the frame before it: it writes silence for the frames it takes to
// be missing (up to 50 blocks of the frame before, or 5 s), then the frame
// itself as silence where those zeroed its buffers; decoded with no frame
// before it, the frame gives its samples. The reader works around that
// (ProgramFlacReader::decodeNextFrame): should this fail, libFLAC decodes
// such a frame otherwise now, and the workaround is to be looked at again.
// Whatever libFLAC writes, the reader gives each frame's samples where the
// walk counts it.
TEST_F (StreamedFlacTest, LibFlacWritesAFrameNumberedOnAsSilenceTheReaderItsSamples)
{
    const auto s = test::streamedFlacFile (test::Signal::noise, 48000 * 4);
    ASSERT_FALSE (s.bytes.empty());
    const auto original = test::decodeWithLibFlac (s.bytes);
    for (const auto& jumped : test::makeJumpedFlacFiles (s, test::kForgedFlacBlock))
    {
        if (jumped.jump <= 0 || jumped.jumpAt == 0)
            continue; // libFLAC makes up nothing before a frame numbered back, or the first
        SCOPED_TRACE (jumped.name);
        int64_t at = 0; // where the walk counts the frame numbered on
        for (size_t i = 0; i < jumped.jumpAt; ++i)
            at += s.frames[i].samples;
        const int64_t made = std::min<int64_t> ({ jumped.jump, 50 * test::kForgedFlacBlock, 5 * 48000 });
        const auto silenced = std::min<int64_t> (s.frames[jumped.jumpAt].samples, made % test::kForgedFlacBlock == 0 ? test::kForgedFlacBlock : made % test::kForgedFlacBlock);

        const auto libFlac = test::decodeWithLibFlac (jumped.bytes);
        EXPECT_EQ (libFlac.frames, original.frames);
        EXPECT_EQ (libFlac.written, original.frames + made) << "the silence libFLAC makes up";
        EXPECT_TRUE (libFlac.ownSamples == original.samples) << "each frame decoded alone";
        for (size_t ch = 0; ch < libFlac.samples.size(); ++ch)
        {
            const auto from = libFlac.samples[ch].begin() + at;
            EXPECT_TRUE (std::all_of (from, from + silenced, [] (int v) { return v == 0; })) << "libFLAC wrote the frame as silence";
            EXPECT_FALSE (std::equal (from, from + silenced, original.samples[ch].begin() + at));
        }

        const auto f = write (jumped.name, jumped.bytes);
        const auto o = open (f, ReaderLengthCheck::walkWhenInDoubt);
        ASSERT_NE (o.reader, nullptr);
        EXPECT_TRUE (readIntegerSamples (*o.reader, 0, original.frames) == original.samples);
    }
}

// Every file whose frames' numbers say what is not so (jump on or back
// within the stream, start far on; the forged files, made to claim more than
// they hold) reads, however it was opened and from wherever, the samples of
// the frames the walk counts, each where the walk counts it and as libFLAC
// decodes it alone: a renumbered frame the samples it held before (the
// stream as written decodes to them), a read from the start and a first read
// anywhere alike; and none of its readers ends before its last frame.
TEST_F (StreamedFlacTest, EveryReadGivesTheFramesTheWalkCounts)
{
    const auto s = test::streamedFlacFile (test::Signal::noise, 48000 * 4);
    ASSERT_FALSE (s.bytes.empty());
    const auto original = test::decodeWithLibFlac (s.bytes);
    for (const auto& jumped : test::makeJumpedFlacFiles (s, test::kForgedFlacBlock))
    {
        SCOPED_TRACE (jumped.name);
        EXPECT_TRUE (test::decodeWithLibFlac (jumped.bytes).ownSamples == original.samples);
        expectEveryReadGives (write (jumped.name, jumped.bytes), original.samples);
    }
    for (const auto& forged : test::forgedFlacFiles())
    {
        SCOPED_TRACE (forged.name);
        const auto libFlac = test::decodeWithLibFlac (forged.bytes);
        ASSERT_FALSE (libFlac.ownSamples.empty());
        expectEveryReadGives (write (forged.name, forged.bytes), libFlac.ownSamples);
    }
}

// A read far into a long file costs what a read near its start costs
// wherever it is, once the file is walked (a walk of it kept for any
// reader), or as far as a walk under way has come: the reader starts from
// the walk's last place before the read. Where no walk has come that far,
// it decodes on from the last place it knows, the frames between counted
// (their numbers are not gone by: ForgedNumbersNeverMoveAReadElsewhere).
// Work is counted in the frames the reader decoded (a read from the start
// decodes thousands), and every read gives the samples the encoder was
// given there.
TEST_F (StreamedFlacTest, AFarReadDecodesABoundedAmountWhereverItIs)
{
    constexpr int rate = 44100;
    constexpr int64_t frames = (int64_t) rate * 60 * 30;
    const auto f = folder_.file ("half-an-hour.flac");
    {
        auto* encoder = FLAC__stream_encoder_new();
        ASSERT_NE (encoder, nullptr);
        const bool ok = test::setUpFlacEncoder (encoder, 2, 16, rate, 4096, 5)
                        && FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames)
                        && FLAC__stream_encoder_init_file (encoder, f.getFullPathName().toRawUTF8(), nullptr, nullptr)
                               == FLAC__STREAM_ENCODER_INIT_STATUS_OK
                        && test::feedFlacEncoder (encoder, test::Signal::tone, 2, 16, rate, 0, frames, rate);
        FLAC__stream_encoder_delete (encoder);
        ASSERT_TRUE (ok);
    }
    ASSERT_EQ (announcedTotal (f), frames);
    // A second of tone over and over.
    const auto second = test::signalSamples (test::Signal::tone, 2, 16, rate, 0, rate);
    const int64_t places[] = { rate * 60 * 10 + 17, rate * 60 * 20 + 4095, frames - 5000 };
    constexpr int64_t count = 3000;

    // The frames a reader that just opened the file decodes for a read at
    // `place`, its samples checked.
    const auto framesDecodedFor = [&] (int64_t place) -> int64_t
    {
        SCOPED_TRACE (place);
        const auto o = open (f, ReaderLengthCheck::headerAndEnd);
        if (o.reader == nullptr)
            return -1;
        const auto read = readIntegerSamples (*o.reader, place, count);
        for (size_t ch = 0; ch < read.size(); ++ch)
            for (int64_t i = 0; i < count; ++i)
                if (read[ch][(size_t) i] != second[ch][(size_t) ((place + i) % rate)])
                {
                    ADD_FAILURE() << "channel " << ch << " differs at " << place + i;
                    return -1;
                }
        const auto* reader = dynamic_cast<const ProgramFlacReader*> (o.reader.get());
        return reader != nullptr ? reader->framesDecoded() : -1;
    };
    // No more than two places apart (65,536 samples each, frames of 4,096)
    // and the frames that hold the read.
    constexpr int64_t bounded = 2 * 65536 / 4096 + 2;

    // Not walked: decoded on from the start.
    for (const auto place : places)
        EXPECT_GE (framesDecodedFor (place), place / 4096);

    // A walk under way that has come 25 minutes: reads within them are
    // bounded, the one past them decodes on from its last place.
    {
        const auto copy = folder_.file ("half-an-hour-copy.flac");
        ASSERT_TRUE (f.copyFileTo (copy));
        ASSERT_EQ (flacFramesInFile (copy, frames), frames);
        auto soFar = knownFlacWalk (OpenedFileInputStream (copy))->places;
        const int64_t came = (int64_t) rate * 60 * 25;
        while (soFar.back().sample > came)
            soFar.pop_back();

        auto turn = FlacWalkCache::instance().beginWalk (OpenedFileInputStream (f).file().identity(), true, false);
        ASSERT_TRUE (turn.claim);
        const auto cameTo = soFar.back().sample;
        turn.claim.progress (std::move (soFar), cameTo);
        EXPECT_LE (framesDecodedFor (places[0]), bounded);
        EXPECT_LE (framesDecodedFor (places[1]), bounded);
        const auto past = framesDecodedFor (places[2]);
        EXPECT_GE (past, (places[2] - came) / 4096);
        EXPECT_LE (past, (places[2] - came) / 4096 + bounded);
    }

    // Walked whole (the walk given up above is taken up from its last place).
    ASSERT_EQ (flacFramesInFile (f, frames), frames);
    for (const auto place : places)
        EXPECT_LE (framesDecodedFor (place), bounded);
}

// A first read far into a file not walked yet gives what the decode in order
// gives there, whatever its frames' numbers say: each file whose numbers
// jump (on, back, from far on, on and back) with the header's total the
// frames' own (as an encoder writes it), and the forged files, as they are
// and with that total.
TEST_F (StreamedFlacTest, AFarReadInAFileNotWalkedGivesWhatTheDecodeInOrderGives)
{
    struct Case
    {
        std::string name;
        test::Bytes bytes;
    };
    std::vector<Case> cases;
    const auto s = test::streamedFlacFile (test::Signal::noise, 48000 * 4);
    ASSERT_FALSE (s.bytes.empty());
    for (const auto& jumped : test::makeJumpedFlacFiles (s, test::kForgedFlacBlock))
    {
        auto bytes = jumped.bytes;
        test::setStreamInfoTotal (bytes, 48000 * 4);
        cases.push_back ({ std::string ("total-") + jumped.name, std::move (bytes) });
    }
    for (const auto& forged : test::forgedFlacFiles())
    {
        cases.push_back ({ forged.name, forged.bytes });
        auto bytes = forged.bytes;
        test::setStreamInfoTotal (bytes, (uint64_t) test::decodeWithLibFlac (forged.bytes).frames);
        cases.push_back ({ std::string ("total-") + forged.name, std::move (bytes) });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = test::decodeWithLibFlac (c.bytes).ownSamples;
        const auto frames = (int64_t) expected.front().size();
        constexpr int64_t far = 2 * 65536, count = 2000;
        if (frames < far + count)
            continue;
        const auto f = write (c.name, c.bytes);
        for (const auto check : { ReaderLengthCheck::headerAndEnd, ReaderLengthCheck::forStream })
        {
            SCOPED_TRACE ((int) check);
            juce::Random random (3);
            for (int r = 0; r < 12; ++r)
            {
                const int64_t first = far + (random.nextInt64() & std::numeric_limits<juce::int64>::max()) % (frames - far - count + 1);
                const auto o = open (f, check);
                ASSERT_NE (o.reader, nullptr);
                const auto read = readIntegerSamples (*o.reader, first, count);
                bool same = true;
                for (size_t ch = 0; ch < read.size(); ++ch)
                    for (int64_t i = 0; i < count && first + i < frames; ++i)
                        same = same && read[ch][(size_t) i] == expected[ch][(size_t) (first + i)];
                EXPECT_TRUE (same) << "the read at " << first;
                EXPECT_GE (o.reader->lengthInSamples, std::min (frames, first + count));
            }
        }
        // None of them was walked.
        EXPECT_EQ (knownFlacWalk (OpenedFileInputStream (f)), nullptr);
    }
}

// Frames' numbers can be made to say anything and still agree with each
// other and with the header around any place a search by them lands: a
// minute and a half whose numbers jump 9.6 s on at 60 s, the STREAMINFO
// total forged to the end the last number gives, and two streams of a
// minute each one after the other (as `cat` joins them), the first's header
// giving its own minute. A read in a file not walked yet, at 70 s and at
// places picked at random, gives what the decode in order gives there, not
// the audio of another place.
TEST_F (StreamedFlacTest, ForgedNumbersNeverMoveAReadElsewhere)
{
    constexpr int64_t rate = test::kForgedFlacRate, block = test::kForgedFlacBlock;
    struct Case
    {
        const char* name;
        test::Bytes bytes;
    };
    std::vector<Case> cases;
    {
        const auto s = test::streamedFlacFile (test::Signal::music, rate * 90);
        ASSERT_FALSE (s.bytes.empty());
        const auto k = (size_t) (rate * 60 / block);
        constexpr int64_t jumpBlocks = 113; // 9.6 s
        auto bytes = test::renumberedFlac (s, false, [&] (size_t i) { return (int64_t) i + (i < k ? 0 : jumpBlocks); });
        test::setStreamInfoTotal (bytes, (uint64_t) (rate * 90 + jumpBlocks * block));
        cases.push_back ({ "numbers-jump-with-the-total-to-match.flac", std::move (bytes) });
    }
    {
        auto first = test::streamedFlacFile (test::Signal::music, rate * 60);
        const auto second = test::streamedFlacFile (test::Signal::tone, rate * 60);
        ASSERT_FALSE (first.bytes.empty());
        ASSERT_FALSE (second.bytes.empty());
        test::setStreamInfoTotal (first.bytes, (uint64_t) (rate * 60));
        auto bytes = first.bytes;
        test::append (bytes, second.bytes);
        cases.push_back ({ "two-streams-one-after-the-other.flac", std::move (bytes) });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = test::decodeWithLibFlac (c.bytes).ownSamples;
        ASSERT_FALSE (expected.empty());
        const auto frames = (int64_t) expected.front().size();
        const auto f = write (c.name, c.bytes);
        constexpr int64_t count = 2000;
        std::vector<int64_t> places { rate * 70, rate * 30 };
        juce::Random random (5);
        for (int r = 0; r < 6; ++r)
            places.push_back ((random.nextInt64() & std::numeric_limits<juce::int64>::max()) % (rate * 58) + 2 * 65536);
        for (const auto check : { ReaderLengthCheck::headerAndEnd, ReaderLengthCheck::forStream })
            for (const auto place : places)
            {
                SCOPED_TRACE (place);
                const auto o = open (f, check);
                ASSERT_NE (o.reader, nullptr);
                if (place + count > o.reader->lengthInSamples || place + count > frames)
                    continue;
                const auto read = readIntegerSamples (*o.reader, place, count);
                bool same = true;
                for (size_t ch = 0; ch < read.size(); ++ch)
                    same = same && std::equal (read[ch].begin(), read[ch].end(), expected[ch].begin() + place);
                EXPECT_TRUE (same) << "the read at " << place << " is not the audio the decode in order gives there";
            }
    }
}
} // namespace
} // namespace plinova
