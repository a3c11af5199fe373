#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/HandWrittenAudioHeaders.h"
#include "engine/MediaFoundationAudioFormat.h"
#include "engine/MfAacReader.h"
#include "engine/Mp3ExactLength.h"
#include "engine/OggFileFrames.h"
#include "engine/PcmFileFrames.h"
#include "engine/ProgramAudioFormats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr double kRate = 44100.0;
constexpr int kFrames = 3 * 44100;

// A stereo source with content that changes all the time (two sines and a
// chirp), so that any misplaced frame shows up in a comparison.
juce::AudioBuffer<float> makeSource()
{
    juce::AudioBuffer<float> audio (2, kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        const double t = i / kRate;
        const double chirp = std::sin (2.0 * juce::MathConstants<double>::pi * (200.0 + 300.0 * t) * t);
        audio.setSample (0, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t) + 0.2 * chirp));
        audio.setSample (1, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 550.0 * t) - 0.2 * chirp));
    }
    return audio;
}

struct FormatCase
{
    const char* fileName;
    const char* formatName;
    std::vector<const char*> ffmpegArgs; // empty: written by JUCE as WAV
    bool needsFfmpeg;
};

const std::vector<FormatCase>& formatCases()
{
    static const std::vector<FormatCase> cases {
        { "source.wav", "WAV file", {}, false },
        { "source.aiff", "AIFF file", { "-c:a", "pcm_s16be" }, true },
        { "source.flac", "FLAC file", { "-c:a", "flac" }, true },
        { "source.ogg", "Ogg-Vorbis file", { "-c:a", "libvorbis", "-q:a", "5" }, true },
        { "source.mp3", "MP3 file", { "-c:a", "libmp3lame", "-b:a", "192k" }, true },
        { "source.m4a", MediaFoundationAudioFormat::formatName, { "-c:a", "aac", "-aac_pns", "0", "-b:a", "192k" }, true },
        { "source.m4b", MediaFoundationAudioFormat::formatName, { "-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", "-f", "mp4" }, true },
        { "source.aac", MediaFoundationAudioFormat::formatName, { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k", "-f", "adts" }, true },
    };
    return cases;
}

class ProgramFormatsTest : public ::testing::Test
{
protected:
    // How often the log noted that a header of `f` announced more audio than it holds.
    static int lengthNotes (const test::LogCapture& log, const juce::File& f)
    {
        return log.linesStartingWith ("[decode] header announces more audio than the file holds: " + f.getFullPathName()).size();
    }

    static void SetUpTestSuite()
    {
        folder_ = new test::TempFolder();
        source_ = new juce::AudioBuffer<float> (makeSource());
        ASSERT_TRUE (test::writeWav (folder_->file ("source.wav"), *source_, kRate, 16));

    }

    // Encodes the source into the named files (all when none are named), once
    // per process: ctest runs each test in its own process, so each test only
    // pays for the files it reads. False when ffmpeg is missing or failed.
    static bool encode (const juce::StringArray& only = {})
    {
        if (! test::ffmpegAvailable())
            return false;

        auto wanted = [&] (const juce::String& name) { return (only.isEmpty() || only.contains (name)) && ! file (name.toRawUTF8()).existsAsFile(); };
        const auto source = folder_->file ("source.wav").getFullPathName();

        std::vector<juce::StringArray> encodes;
        for (const auto& c : formatCases())
        {
            if (! c.needsFfmpeg || ! wanted (c.fileName))
                continue;
            juce::StringArray args { "-i", source };
            for (auto* a : c.ffmpegArgs)
                args.add (a);
            args.add (file (c.fileName).getFullPathName());
            encodes.push_back (test::ffmpegCommand (args));
        }
        if (wanted ("mono.m4a"))
            encodes.push_back (test::ffmpegCommand ({ "-i", source, "-ac", "1", "-c:a", "aac", file ("mono.m4a").getFullPathName() }));

        return test::runToolsInParallel (encodes);
    }

    static void TearDownTestSuite()
    {
        delete source_;
        delete folder_;
        source_ = nullptr;
        folder_ = nullptr;
    }

    static juce::File file (const char* name) { return folder_->file (name); }

    static juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, int chunk)
    {
        juce::AudioBuffer<float> all ((int) reader.numChannels, (int) reader.lengthInSamples);
        for (int64_t pos = 0; pos < reader.lengthInSamples; pos += chunk)
        {
            const int n = (int) std::min<int64_t> (chunk, reader.lengthInSamples - pos);
            juce::AudioBuffer<float> part ((int) reader.numChannels, n);
            EXPECT_TRUE (reader.read (part.getArrayOfWritePointers(), part.getNumChannels(), pos, n));
            for (int ch = 0; ch < all.getNumChannels(); ++ch)
                all.copyFrom (ch, (int) pos, part, ch, 0, n);
        }
        return all;
    }

    juce::AudioFormatManager manager_;

    void SetUp() override { registerProgramAudioFormats (manager_); }

    static test::TempFolder* folder_;
    static juce::AudioBuffer<float>* source_;
};

test::TempFolder* ProgramFormatsTest::folder_ = nullptr;
juce::AudioBuffer<float>* ProgramFormatsTest::source_ = nullptr;

TEST_F (ProgramFormatsTest, RegistersBasicFormatsFirstThenTheAacFormat)
{
    ASSERT_GE (manager_.getNumKnownFormats(), 6);
    EXPECT_EQ (manager_.getDefaultFormat()->getFormatName(), "WAV file");
    auto* last = manager_.getKnownFormat (manager_.getNumKnownFormats() - 1);
    EXPECT_EQ (last->getFormatName(), MediaFoundationAudioFormat::formatName);
    EXPECT_EQ (last->getFileExtensions(), (juce::StringArray { ".m4a", ".aac", ".m4b" }));
    EXPECT_TRUE (last->isCompressed());
    EXPECT_TRUE (last->getPossibleSampleRates().isEmpty());
    EXPECT_TRUE (last->getPossibleBitDepths().isEmpty());

    for (auto* ext : { "M4A", "aac", "m4b" })
        EXPECT_EQ (manager_.findFormatForFileExtension (ext), last) << ext;

    juce::MemoryOutputStream out;
    EXPECT_EQ (last->createWriterFor (&out, 44100.0, 2, 16, {}, 0), nullptr);

    // The names the program's texts list: one per registered format, in order.
    EXPECT_EQ (programAudioFormatNames(), (juce::StringArray { "WAV", "AIFF", "FLAC", "Ogg Vorbis", "MP3", "AAC/M4A" }));
    EXPECT_EQ (programAudioFormatNames().size(), manager_.getNumKnownFormats());
}

// Every format decodes through the program's manager, and reads at random
// places give exactly what a front-to-back read gives.
TEST_F (ProgramFormatsTest, RandomReadsEqualSequentialReadsInEveryFormat)
{
    const bool encoded = encode();
    for (const auto& c : formatCases())
    {
        SCOPED_TRACE (c.fileName);
        if (c.needsFfmpeg && ! encoded)
            continue;

        std::unique_ptr<juce::AudioFormatReader> reader (createReaderForAudioFile (manager_, file (c.fileName)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.formatName);
        EXPECT_EQ (reader->sampleRate, kRate);
        EXPECT_EQ (reader->numChannels, 2u);
        ASSERT_GE (reader->lengthInSamples, kFrames - 2048);

        const auto sequential = readAll (*reader, 4096);

        // A fresh reader, so the first read is a seek too.
        std::unique_ptr<juce::AudioFormatReader> random (createReaderForAudioFile (manager_, file (c.fileName)));
        ASSERT_NE (random, nullptr);
        juce::Random rng (1234);
        const int total = sequential.getNumSamples();
        int mismatches = 0;
        for (int round = 0; round < 40; ++round)
        {
            const int length = 1 + rng.nextInt (6000);
            const int start = rng.nextInt (juce::jmax (1, total - length));
            juce::AudioBuffer<float> part (2, length);
            ASSERT_TRUE (random->read (part.getArrayOfWritePointers(), 2, start, length));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    if (part.getSample (ch, i) != sequential.getSample (ch, start + i))
                        ++mismatches;
        }
        EXPECT_EQ (mismatches, 0);
    }
}

TEST_F (ProgramFormatsTest, AacDecodesInPlaceWithTheContainerLength)
{
    if (! encode ({ "source.m4a" }))
        GTEST_SKIP() << "ffmpeg not installed";

    std::unique_ptr<juce::AudioFormatReader> reader (createReaderForAudioFile (manager_, file ("source.m4a")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, kFrames);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);

    // The decoded audio lines up with the source: the encoder's priming is
    // gone and nothing is shifted.
    const auto decoded = readAll (*reader, 10000);
    double error = 0.0, signal = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 2048; i < kFrames - 2048; ++i)
        {
            const double s = source_->getSample (ch, i);
            const double d = decoded.getSample (ch, i) - s;
            error += d * d;
            signal += s * s;
        }
    EXPECT_LT (error / signal, 0.01);
}

TEST_F (ProgramFormatsTest, AacReadPastTheEndClearsTheRequestAndFillsWhatExists)
{
    if (! encode ({ "source.m4a" }))
        GTEST_SKIP() << "ffmpeg not installed";

    std::unique_ptr<juce::AudioFormatReader> reader (createReaderForAudioFile (manager_, file ("source.m4a")));
    ASSERT_NE (reader, nullptr);
    const auto length = reader->lengthInSamples;

    juce::AudioBuffer<float> reference (2, 100);
    ASSERT_TRUE (reader->read (reference.getArrayOfWritePointers(), 2, length - 100, 100));

    juce::AudioBuffer<float> tail (2, 300);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (tail.getWritePointer (ch), 1.0f, 300);
    ASSERT_TRUE (reader->readSamples (reinterpret_cast<int* const*> (tail.getArrayOfWritePointers()), 2, 0, length - 100, 300));

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ (tail.getSample (ch, i), reference.getSample (ch, i));
        for (int i = 100; i < 300; ++i)
            ASSERT_EQ (tail.getSample (ch, i), 0.0f);
    }
}

TEST_F (ProgramFormatsTest, MonoAacIntoTwoChannelsZeroFillsTheSecond)
{
    if (! encode ({ "mono.m4a" }))
        GTEST_SKIP() << "ffmpeg not installed";

    const auto mono = file ("mono.m4a");

    std::unique_ptr<juce::AudioFormatReader> reader (createReaderForAudioFile (manager_, mono));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);

    juce::AudioBuffer<float> out (2, 2000);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (out.getWritePointer (ch), 1.0f, 2000);
    ASSERT_TRUE (reader->readSamples (reinterpret_cast<int* const*> (out.getArrayOfWritePointers()), 2, 0, 10000, 2000));
    EXPECT_GT (out.getMagnitude (0, 0, 2000), 0.1f);
    EXPECT_EQ (out.getMagnitude (1, 0, 2000), 0.0f);
}

TEST_F (ProgramFormatsTest, AacFormatRefusesDataItCannotDecodeAndKeepsTheStreamWhenAsked)
{
    MediaFoundationAudioFormat format;
    juce::MemoryBlock junk;
    for (int i = 0; i < 4096; ++i)
        junk.append ("not audio ", 10);

    auto* stream = new juce::MemoryInputStream (junk, false);
    EXPECT_EQ (format.createReaderFor (stream, false), nullptr);
    // Still ours and still usable.
    EXPECT_EQ (stream->getTotalLength(), (juce::int64) junk.getSize());
    delete stream;

    EXPECT_EQ (format.createReaderFor (new juce::MemoryInputStream (junk, false), true), nullptr);

    // An empty file: no reader either.
    const auto empty = file ("empty.m4a");
    ASSERT_TRUE (empty.replaceWithData ("", 0));
    EXPECT_EQ (createReaderForAudioFile (manager_, empty), nullptr);
}

// Cart paths come from Set files and packages made elsewhere: only regular
// files are opened, so a FIFO or a device node cannot block a decode.
TEST_F (ProgramFormatsTest, RefusesWhatIsNotARegularFile)
{
    const auto fifo = file ("cue.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::String reason;
    EXPECT_EQ (createReaderForAudioFile (manager_, fifo, &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("not a regular file")) << reason;

    EXPECT_EQ (createReaderForAudioFile (manager_, juce::File ("/dev/zero"), &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("not a regular file")) << reason;

    EXPECT_EQ (createReaderForAudioFile (manager_, folder_->path(), &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("not a regular file")) << reason;

    EXPECT_EQ (createReaderForAudioFile (manager_, file ("missing.wav"), &reason), nullptr);
    EXPECT_TRUE (reason.startsWith ("file not found")) << reason;

    // The walks that bound a length open the file the same way.
    const auto flac = file ("cue.flac");
    const auto ogg = file ("cue.ogg");
    ASSERT_EQ (::mkfifo (flac.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (ogg.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (flacFramesInFile (flac, 44100), -1);
    EXPECT_EQ (oggVorbisFramesInFile (ogg, 44100), -1);
    EXPECT_EQ (openAudioFileReader (manager_, flac), nullptr);
}

// A reader reads the file it opened, and so does everything that measures
// the file for it (the walks that bound its length, its exact length, the
// frames an uncompressed file holds): with a FIFO put under the name after
// the reader was opened, each reads the opened file, at once, and finds what
// it found before. An open that waited for the FIFO's writer would hold the
// test: it is given one after the state deadline, and the case fails.
TEST_F (ProgramFormatsTest, WhatMeasuresAReaderReadsTheFileItOpenedWhateverThePathNamesNow)
{
    if (! encode ({ "source.aiff", "source.flac", "source.ogg", "source.mp3" }))
        GTEST_SKIP() << "ffmpeg not installed";

    struct Measures
    {
        int status = -1;
        int64_t exact = -1;
        int64_t held = -1;
        int64_t pcm = -1;
        bool operator== (const Measures&) const = default;
    };
    for (const auto* name : { "source.wav", "source.aiff", "source.flac", "source.ogg", "source.mp3" })
    {
        SCOPED_TRACE (name);
        const auto copy = file ((juce::String ("swapped-") + name).toRawUTF8());
        ASSERT_TRUE (file (name).copyFileTo (copy));
        const auto reader = createReaderForAudioFile (manager_, copy);
        ASSERT_NE (reader, nullptr);
        const auto measure = [&copy, &reader] {
            const auto exact = exactLengthForReader (copy, *reader);
            return Measures { (int) exact.status, exact.length, framesTheFileCanHold (copy, *reader), pcmFramesInFile (copy, *reader) };
        };
        const auto before = measure();
        EXPECT_GT (before.exact, 0);

        const auto pipe = file ("pipe");
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_EQ (std::rename (pipe.getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()), 0);

        auto after = std::async (std::launch::async, measure);
        if (after.wait_for (std::chrono::milliseconds (test::stateWaitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "a measure waited for the FIFO put under the name";
            const int writer = ::open (copy.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
            after.wait();
            ::close (writer);
        }
        EXPECT_TRUE (after.get() == before);
        // The reader itself reads on.
        juce::AudioBuffer<float> tail ((int) reader->numChannels, 1000);
        EXPECT_TRUE (reader->read (&tail, 0, 1000, reader->lengthInSamples - 1000, true, true));
        ASSERT_TRUE (copy.deleteFile());
    }
}

// What a header claims decides whether JUCE's readers can read the file at
// all: a frame wider than their staging buffer (65,535 channels, 65,535-bit
// samples) is never read and the read goes round for ever. Every reader the
// program opens is refused with a reason when it describes audio the program
// cannot play.
TEST_F (ProgramFormatsTest, RefusesAudioItCannotPlay)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason; // nullptr: opens
    };
    const Case cases[] = {
        { "65535-channels.wav", test::handWrittenWav ({ 65535, 16, 48000, 0xFFFFFFFEu, 1000 }), "unsupported channel count 65535 (1 to 64 can be played)" },
        { "65-channels.wav", test::handWrittenWav ({ 65, 16, 48000, 1300, 1300 }), "unsupported channel count 65 (1 to 64 can be played)" },
        { "64-channels.wav", test::handWrittenWav ({ 64, 16, 48000, 1280, 1280 }), nullptr },
        { "one-megahertz.wav", test::handWrittenWav ({ 2, 16, 1000000, 400, 400 }), "unsupported sample rate 1000000 Hz" },
        { "wide-samples.aiff", test::handWrittenAiff ({ 2, 65535, 44100, 4, 0xFFFFFFF0u, 1000 }), "unsupported sample size of 65535 bits" },
        { "four-bit.aiff", test::handWrittenAiff ({ 1, 4, 44100, 100, 100, 100 }), "unsupported sample size of 4 bits" },
        { "plain.aiff", test::handWrittenAiff ({ 2, 16, 44100, 100, 400, 400 }), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = file (c.name);
        ASSERT_TRUE (f.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        juce::String reason;
        const auto reader = createReaderForAudioFile (manager_, f, &reason);
        if (c.reason == nullptr)
        {
            ASSERT_NE (reader, nullptr) << reason;
            juce::AudioBuffer<float> all ((int) reader->numChannels, (int) reader->lengthInSamples);
            EXPECT_TRUE (reader->read (&all, 0, all.getNumSamples(), 0, true, true));
            EXPECT_GT (all.getMagnitude (0, all.getNumSamples()), 0.1f);
            continue;
        }
        EXPECT_EQ (reader, nullptr);
        EXPECT_EQ (reason, juce::String (c.reason) + ": " + f.getFullPathName());
    }
}

// A FLAC file's STREAMINFO total is only an announcement: 0 from an encoder
// that wrote to a stream, or hours that a broken or hostile file does not
// hold (JUCE's reader made up silence for all of it). The reader's length is
// what the file's frames hold; a shorter length than announced is noted.
TEST_F (ProgramFormatsTest, FlacLengthIsWhatTheFileHolds)
{
    const auto second = test::makeSine (2, 48000, 48000.0, 440.0, 0.5f);
    const auto tenSeconds = test::makeSine (2, 480000, 48000.0, 440.0, 0.5f);
    ASSERT_TRUE (test::writeFlac (file ("second-source.flac"), second, 48000.0));
    ASSERT_TRUE (test::writeFlac (file ("ten-seconds-source.flac"), tenSeconds, 48000.0));
    juce::MemoryBlock secondBytes, tenBytes;
    ASSERT_TRUE (file ("second-source.flac").loadFileAsData (secondBytes));
    ASSERT_TRUE (file ("ten-seconds-source.flac").loadFileAsData (tenBytes));

    constexpr int64_t hour = 48000 * 3600;
    struct Case
    {
        const char* name;
        const juce::MemoryBlock& source;
        int64_t announced; // -1: as the encoder wrote it
        bool id3v1Tag;     // 128 bytes of tag after the last frame
        int64_t frames;
        bool noted;
    };
    const Case cases[] = {
        { "as-written.flac", secondBytes, -1, false, 48000, false },
        { "streamed.flac", secondBytes, 0, false, 48000, false },
        { "announces-an-hour.flac", secondBytes, hour, false, 48000, true },
        { "announces-two-hours.flac", secondBytes, 2 * hour, false, 48000, true },
        // Few enough frames for its bytes; its last frame tells otherwise.
        { "announces-twice-its-length.flac", tenBytes, 960000, false, 480000, true },
        { "announces-less.flac", secondBytes, 24000, false, 24000, false },
        { "tagged.flac", secondBytes, -1, true, 48000, false },
        { "tagged-announces-an-hour.flac", secondBytes, hour, true, 48000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = c.source;
        if (c.announced >= 0)
            test::setFlacTotalSamples (bytes, (uint64_t) c.announced);
        if (c.id3v1Tag)
        {
            juce::MemoryBlock tag (128, true);
            tag.copyFrom ("TAG", 0, 3);
            bytes.append (tag.getData(), tag.getSize());
        }
        const auto f = file (c.name);
        ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));

        test::LogCapture log;
        juce::String reason;
        const auto reader = createReaderForAudioFile (manager_, f, &reason);
        ASSERT_NE (reader, nullptr) << reason;
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        EXPECT_EQ (lengthNotes (log, f), c.noted ? 1 : 0) << log.lines().joinIntoString ("\n");

        // The audio itself, up to its last frame.
        juce::AudioBuffer<float> all (2, (int) c.frames);
        ASSERT_TRUE (reader->read (&all, 0, all.getNumSamples(), 0, true, true));
        const auto& original = c.frames > 48000 ? tenSeconds : second;
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < all.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (all.getSample (ch, i) - original.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-4f);

        // A read from the middle first (a seek) gives the same audio.
        const auto seeking = createReaderForAudioFile (manager_, f, &reason);
        ASSERT_NE (seeking, nullptr) << reason;
        juce::AudioBuffer<float> middle (2, 1000);
        ASSERT_TRUE (seeking->read (&middle, 0, 1000, 20000, true, true));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (middle.getSample (ch, i), all.getSample (ch, 20000 + i)) << i;
    }
}

// A 28 KB FLAC file of nothing but frame headers (each with a sound CRC-8
// and the next number) was counted as 68 minutes. A frame counts only when
// the CRC-16 of its bytes holds; a frame damaged on the disk is left out.
TEST_F (ProgramFormatsTest, FlacFramesCountOnlyWhenTheirBytesPassTheirCrc)
{
    const auto second = test::makeSine (2, 48000, 48000.0, 440.0, 0.5f);
    ASSERT_TRUE (test::writeFlac (file ("crc-source.flac"), second, 48000.0));
    juce::MemoryBlock written;
    ASSERT_TRUE (file ("crc-source.flac").loadFileAsData (written));
    const auto* bytes = static_cast<const uint8_t*> (written.getData());

    // The end of the metadata blocks: where the first frame starts.
    size_t audioStart = 4;
    for (bool last = false; ! last;)
    {
        ASSERT_LT (audioStart + 4, written.getSize());
        last = (bytes[audioStart] & 0x80) != 0;
        audioStart += 4 + (size_t) ((bytes[audioStart + 1] << 16) | (bytes[audioStart + 2] << 8) | bytes[audioStart + 3]);
    }

    // Bare headers: stereo, 16 bits, 48 kHz, 4096 frames each, numbered on.
    juce::MemoryBlock headers (written.getData(), audioStart);
    constexpr int headerCount = 4000;
    for (int n = 0; n < headerCount; ++n)
    {
        std::vector<uint8_t> h { 0xFF, 0xF8, 0xCA, 0x18 };
        if (n < 0x80)
            h.push_back ((uint8_t) n);
        else
            h.insert (h.end(), { (uint8_t) (0xC0 | (n >> 6)), (uint8_t) (0x80 | (n & 0x3F)) });
        h.push_back (test::flacHeaderCrc8 (h));
        headers.append (h.data(), h.size());
    }
    test::setFlacTotalSamples (headers, (uint64_t) headerCount * 4096);
    const auto bare = file ("bare-headers.flac");
    ASSERT_TRUE (bare.replaceWithData (headers.getData(), headers.getSize()));
    ASSERT_LT (bare.getSize(), 40000);
    // Each header taken and given up counts as the largest frame could: the
    // walk's work runs out before their end, and no length is counted; the
    // program's reader plays what the frames hold, nothing.
    EXPECT_EQ (flacFramesInFile (bare, (int64_t) headerCount * 4096), -2);
    {
        const auto reader = createReaderForAudioFile (manager_, bare);
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> read (2, 4096);
        ASSERT_TRUE (reader->read (&read, 0, 4096, 0, true, true));
        EXPECT_EQ (reader->lengthInSamples, 0);
    }

    // One byte of the audio changed in the middle of the file: that frame's
    // frames are not counted, the others are.
    auto damaged = written;
    static_cast<uint8_t*> (damaged.getData())[audioStart + (written.getSize() - audioStart) / 2] ^= 0x5A;
    test::setFlacTotalSamples (damaged, 48000u * 3600u);
    const auto broken = file ("damaged-frame.flac");
    ASSERT_TRUE (broken.replaceWithData (damaged.getData(), damaged.getSize()));
    const auto counted = flacFramesInFile (broken, 48000 * 3600);
    EXPECT_LT (counted, 48000);
    EXPECT_GE (counted, 48000 - 2 * 4608);

    // The file as written counts whole, also when its header says an hour.
    auto hour = written;
    test::setFlacTotalSamples (hour, 48000u * 3600u);
    const auto sound = file ("sound-announces-an-hour.flac");
    ASSERT_TRUE (sound.replaceWithData (hour.getData(), hour.getSize()));
    EXPECT_EQ (flacFramesInFile (sound, 48000 * 3600), 48000);
}

// The last page's granule position is the length JUCE's Ogg Vorbis reader
// announces: a broken or hostile file set to an hour was read as an hour of
// silence after its second. The length is what the pages can decode to.
TEST_F (ProgramFormatsTest, OggVorbisLengthIsWhatThePagesHold)
{
    const auto second = test::makeSine (2, 48000, 48000.0, 440.0, 0.5f);
    ASSERT_TRUE (test::writeOggVorbis (file ("second-source.ogg"), second, 48000.0));
    juce::MemoryBlock written;
    ASSERT_TRUE (file ("second-source.ogg").loadFileAsData (written));

    for (const uint64_t granule : { (uint64_t) 0, (uint64_t) 48000 * 3600, (uint64_t) 0xFFFFFFFFu })
    {
        SCOPED_TRACE (juce::String ((juce::int64) granule));
        auto bytes = written;
        if (granule > 0)
            test::setOggLastGranule (bytes, granule);
        const auto f = file ("patched.ogg");
        ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));

        test::LogCapture log;
        juce::String reason;
        const auto reader = createReaderForAudioFile (manager_, f, &reason);
        ASSERT_NE (reader, nullptr) << reason;
        // The second, and at most one long block (1024 frames at 48 kHz) of
        // what the last packet decodes to past it.
        EXPECT_GE (reader->lengthInSamples, 48000);
        EXPECT_LE (reader->lengthInSamples, 48000 + 1024);
        EXPECT_EQ (lengthNotes (log, f), granule > 0 ? 1 : 0);
    }
}

// A Xing frame may announce any number of frames; the reader's length is
// the frames it plays, which here end at unknown bytes after them.
TEST_F (ProgramFormatsTest, Mp3LengthIsTheFramesNotTheAnnouncedCount)
{
    if (! encode ({ "source.mp3" }))
        GTEST_SKIP() << "ffmpeg not installed";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("source.mp3").loadFileAsData (bytes));
    auto* b = static_cast<uint8_t*> (bytes.getData());
    size_t tag = 0;
    for (size_t i = 0; i + 8 < bytes.getSize() && tag == 0; ++i)
        if (std::memcmp (b + i, "Xing", 4) == 0 || std::memcmp (b + i, "Info", 4) == 0)
            tag = i;
    ASSERT_GT (tag, 0u);
    ASSERT_NE (b[tag + 7] & 1, 0) << "the tag carries a frame count";
    const uint32_t hourOfFrames = 44100u * 3600u / 1152u;
    for (int i = 0; i < 4; ++i)
        b[tag + 8 + (size_t) i] = (uint8_t) (hourOfFrames >> (24 - 8 * i));
    juce::MemoryBlock junk (4096, false);
    junk.fillWith (0x55);
    bytes.append (junk.getData(), junk.getSize());
    const auto f = file ("announces-an-hour.mp3");
    ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));

    test::LogCapture log;
    juce::String reason;
    const auto reader = createReaderForAudioFile (manager_, f, &reason);
    ASSERT_NE (reader, nullptr) << reason;
    const auto frames = probeMp3Length (file ("source.mp3")).totalSamples;
    ASSERT_GT (frames, 0);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_EQ (lengthNotes (log, f), 1);
}

// An MP4 container's movie, track and media headers and its edit list may
// announce any duration: the AAC reader's length comes from the packets of
// its sample tables, and the stream ends where its audio does.
TEST_F (ProgramFormatsTest, AacContainerHeadersDoNotSetTheLength)
{
    if (! encode ({ "source.m4a" }))
        GTEST_SKIP() << "ffmpeg not installed";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("source.m4a").loadFileAsData (bytes));
    auto* b = static_cast<uint8_t*> (bytes.getData());
    auto atom = [&] (const char* name)
    {
        for (size_t i = 0; i + 4 < bytes.getSize(); ++i)
            if (std::memcmp (b + i, name, 4) == 0)
                return i + 4; // the atom's payload
        return (size_t) 0;
    };
    auto put32 = [&] (size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (uint8_t) (value >> (24 - 8 * i));
    };
    // Version-0 headers: the duration follows the version, flags, two
    // times and the time scale (the track id and a reserved word in tkhd).
    const auto mvhd = atom ("mvhd"), tkhd = atom ("tkhd"), mdhd = atom ("mdhd"), elst = atom ("elst");
    ASSERT_TRUE (mvhd > 0 && tkhd > 0 && mdhd > 0);
    ASSERT_EQ (b[mvhd] | b[tkhd] | b[mdhd], 0) << "version 0 headers";
    const auto scale = [&] (size_t at) { return ((uint32_t) b[at] << 24) | ((uint32_t) b[at + 1] << 16) | ((uint32_t) b[at + 2] << 8) | b[at + 3]; };
    put32 (mvhd + 16, scale (mvhd + 12) * 3600u);
    put32 (tkhd + 20, scale (mvhd + 12) * 3600u);
    put32 (mdhd + 16, scale (mdhd + 12) * 3600u);
    if (elst > 0 && b[elst] == 0)
        put32 (elst + 8, scale (mvhd + 12) * 3600u);
    const auto f = file ("announces-an-hour.m4a");
    ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::String reason;
    const auto reader = createReaderForAudioFile (manager_, f, &reason);
    ASSERT_NE (reader, nullptr) << reason;
    EXPECT_GE (reader->lengthInSamples, kFrames - 2048);
    EXPECT_LE (reader->lengthInSamples, kFrames + 2048);
}
} // namespace
} // namespace plinova
