// A read from inside an audio file gives exactly what a read from the start
// gives there, in every format the program reads, and a lossless file's
// samples are its source's. Each file of the table is read from its start,
// then at places picked at random (from a fixed seed) by a fresh reader, so
// that its first read seeks too. FLAC whose blocks are no multiple of 512
// read as silence there; an MP3 read after a seek came a frame away from the
// same place read in order; an AAC decoder started at a seek made up other
// noise for its noise-substituted bands than the one that read on from the
// start.

#include "common/AudioFixtures.h"
#include "common/PinkNoiseSource.h"
#include "common/TestSupport.h"
#include "engine/FlacTestFiles.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace plinova
{
namespace
{
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int64_t kFrames = (int64_t) kRate * 20;
constexpr int kReads = 120;
constexpr int kReadFrames = 4800;

// Frames [from, from + frames) of the source as libFLAC's encoder takes them.
std::vector<FLAC__int32> flacSamples (const std::vector<int16_t>& source, int64_t from, int64_t frames)
{
    return std::vector<FLAC__int32> (source.begin() + from * kChannels, source.begin() + (from + frames) * kChannels);
}

// The source as a FLAC file of blocks of `blockSize`, its STREAMINFO total
// the source's length.
bool writeSourceFlac (const juce::File& file, const std::vector<int16_t>& source, int blockSize)
{
    auto* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return false;
    const auto samples = flacSamples (source, 0, kFrames);
    bool ok = test::setUpFlacEncoder (encoder, kChannels, 16, kRate, blockSize, 5)
              && FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr)
                     == FLAC__STREAM_ENCODER_INIT_STATUS_OK
              && FLAC__stream_encoder_process_interleaved (encoder, samples.data(), (uint32_t) kFrames);
    ok = FLAC__stream_encoder_finish (encoder) && ok;
    FLAC__stream_encoder_delete (encoder);
    return ok;
}

// Frames [from, from + frames) of the source in blocks of `blockSize`, as
// libFLAC's encoder writes them to a stream, and where each frame lies.
test::StreamedFlacFile encodeSourceFlacStream (const std::vector<int16_t>& source, int64_t from, int64_t frames, int blockSize)
{
    struct Sink
    {
        juce::MemoryOutputStream out;
        std::vector<test::StreamedFlacFrame> frames;
    } sink;
    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples, uint32_t,
                           void* client) -> FLAC__StreamEncoderWriteStatus
    {
        auto& s = *static_cast<Sink*> (client);
        if (samples > 0)
            s.frames.push_back ({ (int64_t) s.out.getPosition(), (int64_t) bytes, (int) samples });
        return s.out.write (buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    };

    test::StreamedFlacFile result;
    auto* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return result;
    const auto samples = flacSamples (source, from, frames);
    bool ok = test::setUpFlacEncoder (encoder, kChannels, 16, kRate, blockSize, 5)
              && FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &sink)
                     == FLAC__STREAM_ENCODER_INIT_STATUS_OK
              && FLAC__stream_encoder_process_interleaved (encoder, samples.data(), (uint32_t) frames);
    ok = FLAC__stream_encoder_finish (encoder) && ok;
    FLAC__stream_encoder_delete (encoder);
    if (ok)
    {
        const auto* b = static_cast<const uint8_t*> (sink.out.getData());
        result.bytes.assign (b, b + sink.out.getDataSize());
        result.frames = std::move (sink.frames);
    }
    return result;
}

// The source as a FLAC stream of blocks of two sizes, as a variable-block
// encoder writes one: its first third in blocks of 1,152, the rest in blocks
// of 4,096, each frame numbered by its first sample, the STREAMINFO block
// giving both sizes (and, as written to a pipe, no total).
bool writeVariableBlockFlac (const juce::File& file, const std::vector<int16_t>& source)
{
    const int64_t split = kFrames / 3 + 7;
    const auto first = encodeSourceFlacStream (source, 0, split, 1152);
    const auto second = encodeSourceFlacStream (source, split, kFrames - split, 4096);
    if (first.frames.empty() || second.frames.empty())
        return false;

    test::Bytes bytes (first.bytes.begin(), first.bytes.begin() + first.frames.front().start);
    bytes[8] = (uint8_t) (1152 >> 8);
    bytes[9] = (uint8_t) 1152;
    bytes[10] = (uint8_t) (4096 >> 8);
    bytes[11] = (uint8_t) 4096;
    uint64_t sample = 0;
    for (const auto* part : { &first, &second })
        for (const auto& f : part->frames)
        {
            test::append (bytes, test::withSampleNumber (part->bytes.data() + f.start, (size_t) f.bytes, sample));
            sample += (uint64_t) f.samples;
        }
    return file.replaceWithData (bytes.data(), bytes.size());
}

using Words = std::vector<std::vector<int>>;

// Frames [from, from + count) as the reader gives them: whole integer
// samples, or the bits of float samples.
Words readWords (juce::AudioFormatReader& reader, int64_t from, int64_t count)
{
    Words words ((size_t) reader.numChannels, std::vector<int> ((size_t) count));
    std::vector<int*> pointers (words.size());
    constexpr int chunk = 4096;
    for (int64_t done = 0; done < count; done += chunk)
    {
        for (size_t ch = 0; ch < words.size(); ++ch)
            pointers[ch] = words[ch].data() + done;
        EXPECT_TRUE (reader.read (pointers.data(), (int) pointers.size(), from + done, (int) std::min<int64_t> (chunk, count - done), false));
    }
    return words;
}

struct TableFile
{
    const char* name;
    bool lossless;                     // its samples are the source's
    std::vector<const char*> ffmpeg;   // its encode from the source WAV; none: written here
    int flacBlockSize = 0;             // a FLAC file written here: its block size (-1: variable)
};

const std::vector<TableFile>& tableFiles()
{
    static const std::vector<TableFile> files {
        { "source.wav", true, {} },
        { "source.aiff", true, { "-c:a", "pcm_s16be" } },
        { "blocks-576.flac", true, {}, 576 },
        { "blocks-1152.flac", true, {}, 1152 },
        { "blocks-2304.flac", true, {}, 2304 },
        { "blocks-4096.flac", true, {}, 4096 },
        { "blocks-4608.flac", true, {}, 4608 },
        { "variable-blocks.flac", true, {}, -1 },
        { "ffmpeg-level-0.flac", true, { "-c:a", "flac", "-compression_level", "0" } },
        { "with-info-frame.mp3", false, { "-c:a", "libmp3lame", "-b:a", "128k" } },
        { "without-info-frame.mp3", false, { "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0" } },
        { "vbr.mp3", false, { "-c:a", "libmp3lame", "-q:a", "2" } },
        { "mpeg2-22050.mp3", false, { "-c:a", "libmp3lame", "-ar", "22050", "-b:a", "32k" } },
        { "aac.m4a", false, { "-c:a", "aac", "-b:a", "128k" } },
        { "aac-adts.aac", false, { "-c:a", "aac", "-b:a", "96k", "-f", "adts" } },
        { "vorbis.ogg", false, { "-c:a", "libvorbis", "-q:a", "4" } },
    };
    return files;
}

class ReadAnywhereTest : public ::testing::Test
{
protected:
    // The table's files, made once for the test program.
    static void SetUpTestSuite()
    {
        folder_ = new test::TempFolder();
        source_ = new std::vector<int16_t> (test::pinkNoise (kChannels, kFrames, 2024));
        const auto wav = folder_->file ("source.wav");
        made_ = test::writePcm16Wav (wav, *source_, kChannels, kRate);

        std::vector<juce::StringArray> encodes;
        for (const auto& f : tableFiles())
        {
            const auto file = folder_->file (f.name);
            if (f.flacBlockSize > 0)
                made_ = writeSourceFlac (file, *source_, f.flacBlockSize) && made_;
            else if (f.flacBlockSize < 0)
                made_ = writeVariableBlockFlac (file, *source_) && made_;
            else if (! f.ffmpeg.empty() && test::ffmpegAvailable())
            {
                juce::StringArray args { "-i", wav.getFullPathName() };
                for (const auto* a : f.ffmpeg)
                    args.add (a);
                args.add (file.getFullPathName());
                encodes.push_back (test::ffmpegCommand (args));
            }
        }
        made_ = test::runToolsInParallel (encodes) && made_;
    }

    static void TearDownTestSuite()
    {
        delete source_;
        delete folder_;
        source_ = nullptr;
        folder_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE (made_);
        registerProgramAudioFormats (manager_);
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::String reason;
        auto reader = createReaderForAudioFile (manager_, file, &reason);
        EXPECT_NE (reader, nullptr) << reason;
        return reader;
    }

    // The file read from its start to the end of its audio, and its length.
    Words readInOrder (const juce::File& file, int64_t& length)
    {
        auto reader = open (file);
        if (reader == nullptr)
            return {};
        length = exactLengthInSamples (file, *reader);
        auto words = readWords (*reader, 0, length);
        EXPECT_EQ (reader->lengthInSamples, length) << "the length is what the read from the start delivered";
        return words;
    }

    juce::AudioFormatManager manager_;
    static test::TempFolder* folder_;
    static std::vector<int16_t>* source_;
    static bool made_;
};

test::TempFolder* ReadAnywhereTest::folder_ = nullptr;
std::vector<int16_t>* ReadAnywhereTest::source_ = nullptr;
bool ReadAnywhereTest::made_ = false;

TEST_F (ReadAnywhereTest, EveryReadEqualsTheSourceOrTheReadFromTheStart)
{
    for (const auto& f : tableFiles())
    {
        SCOPED_TRACE (f.name);
        if (! f.ffmpeg.empty() && ! test::ffmpegAvailable())
            continue;
        const auto file = folder_->file (f.name);

        int64_t length = 0;
        auto expected = readInOrder (file, length);
        ASSERT_FALSE (expected.empty());
        ASSERT_EQ (expected.size(), (size_t) kChannels);
        if (f.lossless)
        {
            ASSERT_EQ (length, kFrames);
            for (int ch = 0; ch < kChannels; ++ch)
            {
                int64_t i = 0;
                while (i < kFrames && expected[(size_t) ch][(size_t) i] == (*source_)[(size_t) (i * kChannels + ch)] * 65536)
                    ++i;
                EXPECT_EQ (i, kFrames) << "channel " << ch << " differs from the source from this frame";
            }
        }
        else
        {
            // At least the source's audio (a lossy encoder adds its delay).
            const double sourceSeconds = (double) kFrames / kRate;
            auto reader = open (file);
            ASSERT_NE (reader, nullptr);
            EXPECT_GE ((double) length / reader->sampleRate, sourceSeconds);
            EXPECT_LT ((double) length / reader->sampleRate, sourceSeconds + 0.2);
        }

        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        juce::Random random (7);
        int differing = 0;
        for (int r = 0; r < kReads; ++r)
        {
            const int64_t start = random.nextInt ((int) (length - kReadFrames));
            const auto read = readWords (*reader, start, kReadFrames);
            bool same = true;
            for (size_t ch = 0; ch < read.size(); ++ch)
                same = same && std::equal (read[ch].begin(), read[ch].end(), expected[ch].begin() + start);
            if (! same && ++differing <= 3)
                ADD_FAILURE() << "the read of " << kReadFrames << " frames at " << start << " differs from the read from the start";
        }
        EXPECT_EQ (differing, 0) << "of " << kReads << " reads";

        // A read that runs past the end of the audio gives its last frames,
        // then silence.
        const auto last = readWords (*reader, length - 1000, 2000);
        for (size_t ch = 0; ch < last.size(); ++ch)
        {
            EXPECT_TRUE (std::equal (last[ch].begin(), last[ch].begin() + 1000, expected[ch].begin() + length - 1000));
            EXPECT_TRUE (std::all_of (last[ch].begin() + 1000, last[ch].end(), [] (int w) { return w == 0; }));
        }
    }
}

// An encoder information frame is metadata: an MP3 file with one decodes
// the same samples, from sample 0 on, as the same frames without it.
TEST_F (ReadAnywhereTest, AnMp3InfoFrameIsNoAudio)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    int64_t withLength = 0, withoutLength = 0;
    const auto with = readInOrder (folder_->file ("with-info-frame.mp3"), withLength);
    const auto without = readInOrder (folder_->file ("without-info-frame.mp3"), withoutLength);
    EXPECT_EQ (withLength, withoutLength);
    EXPECT_EQ (withLength % 1152, 0);
    EXPECT_TRUE (with == without);
}
} // namespace
} // namespace plinova
