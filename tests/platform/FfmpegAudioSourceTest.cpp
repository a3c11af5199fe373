#include "common/AdtsTestFiles.h"
#include "common/AudioFixtures.h"
#include "common/ReadFailingStream.h"
#include "common/TestSupport.h"
#include "platform/FfmpegAudioSource.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace plinova
{
namespace
{
// Decodes everything from the current position into one interleaved vector.
std::vector<float> decodeRest (FfmpegAudioSource& source, int64_t& firstFrame)
{
    std::vector<float> all;
    juce::MemoryBlock block;
    int frames = 0;
    int64_t start = 0;
    bool first = true;
    while (source.readBlock (block, frames, start) == FfmpegAudioSource::BlockResult::block)
    {
        if (first)
            firstFrame = start;
        first = false;
        const auto* data = static_cast<const float*> (block.getData());
        all.insert (all.end(), data, data + (size_t) frames * (size_t) source.getNumChannels());
    }
    return all;
}

class FfmpegAudioSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::ffmpegAvailable())
            GTEST_SKIP() << "ffmpeg not installed";
    }

    juce::File make (const juce::String& name, const juce::StringArray& codecArgs)
    {
        const auto out = folder_.file (name);
        juce::StringArray args { "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=4",
                                 "-f", "lavfi", "-i", "sine=frequency=557:sample_rate=44100:duration=4",
                                 "-filter_complex", "[0][1]amerge=inputs=2" };
        args.addArray (codecArgs);
        args.add (out.getFullPathName());
        EXPECT_TRUE (test::runFfmpeg (args));
        return out;
    }

    test::TempFolder folder_;
};

TEST_F (FfmpegAudioSourceTest, SeeksExactlyToTheFrameInEachContainer)
{
    struct Case
    {
        const char* name;
        juce::StringArray args;
    };
    const Case cases[] = {
        { "a.m4a", { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k" } },
        { "a.aac", { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k", "-f", "adts" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = make (c.name, c.args);
        juce::FileInputStream in (file);
        FfmpegAudioSource source (in);
        ASSERT_TRUE (source.isOpen());
        ASSERT_EQ (source.getNumChannels(), 2);
        ASSERT_EQ (source.getSampleRate(), 44100);
        // A raw stream's length is an estimate until a decode reaches its end.
        const bool raw = source.lengthIsEstimate();
        EXPECT_EQ (raw, c.name == juce::String ("a.aac"));
        if (! raw)
            EXPECT_NEAR ((double) source.getDurationHns() / 1.0e7, 4.0, 0.05);

        int64_t first = -1;
        const auto reference = decodeRest (source, first);
        EXPECT_EQ (first, 0);
        const auto referenceFrames = (int64_t) reference.size() / 2;
        ASSERT_GT (referenceFrames, 4 * 44100 - 2048);
        if (raw)
        {
            EXPECT_FALSE (source.lengthIsEstimate());
            EXPECT_EQ (source.countedFrames(), referenceFrames);
        }

        for (const int64_t target : { (int64_t) 0, (int64_t) 1, (int64_t) 1023, (int64_t) 1024, (int64_t) 50000,
                                      (int64_t) 100001, (int64_t) 7, referenceFrames - 10 })
        {
            SCOPED_TRACE (target);
            ASSERT_TRUE (source.seekToFrame (target));
            juce::MemoryBlock block;
            int frames = 0;
            int64_t start = -1;
            ASSERT_EQ (source.readBlock (block, frames, start), FfmpegAudioSource::BlockResult::block);
            EXPECT_EQ (start, target);
            const auto* data = static_cast<const float*> (block.getData());
            int mismatches = 0;
            float worst = 0.0f;
            for (int i = 0; i < frames * 2 && (size_t) (target * 2 + i) < reference.size(); ++i)
                if (data[i] != reference[(size_t) (target * 2 + i)])
                {
                    ++mismatches;
                    worst = std::max (worst, std::abs (data[i] - reference[(size_t) (target * 2 + i)]));
                }
            EXPECT_EQ (mismatches, 0) << "worst " << worst;
        }
    }
}

// Where the encoder substituted noise for some bands, the decoder makes the
// noise up from a random sequence that runs on from its start: a place in
// the file is one sample whether it is reached by a seek or by reading on
// from the start, across the runs the audio is decoded in.
TEST_F (FfmpegAudioSourceTest, ANoisyFileReadsTheSameHoweverAPlaceIsReached)
{
    for (const char* name : { "noise.m4a", "noise.aac" })
    {
        SCOPED_TRACE (name);
        const auto out = folder_.file (name);
        ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=5:duration=8:sample_rate=44100:amplitude=0.5",
                                        "-ac", "2", "-c:a", "aac", "-b:a", "128k", out.getFullPathName() }));
        OpenedFileInputStream in (out);
        FfmpegAudioSource source (in);
        ASSERT_TRUE (source.isOpen());

        // From the start, block after block with no gap.
        std::vector<float> reference;
        juce::MemoryBlock block;
        int frames = 0;
        int64_t start = 0;
        while (source.readBlock (block, frames, start) == FfmpegAudioSource::BlockResult::block)
        {
            ASSERT_EQ (start, (int64_t) reference.size() / 2);
            const auto* data = static_cast<const float*> (block.getData());
            reference.insert (reference.end(), data, data + frames * 2);
        }
        const auto referenceFrames = (int64_t) reference.size() / 2;
        ASSERT_GT (referenceFrames, 8 * 44100 - 2048);

        for (const int64_t target : { (int64_t) 5, (int64_t) 131071, (int64_t) 131072, (int64_t) 150000, (int64_t) 262140,
                                      (int64_t) 300001, referenceFrames - 3000 })
        {
            SCOPED_TRACE (target);
            ASSERT_TRUE (source.seekToFrame (target));
            std::vector<float> read;
            while ((int64_t) read.size() < 3000 * 2 && source.readBlock (block, frames, start) == FfmpegAudioSource::BlockResult::block)
            {
                ASSERT_EQ (start, target + (int64_t) read.size() / 2);
                const auto* data = static_cast<const float*> (block.getData());
                read.insert (read.end(), data, data + frames * 2);
            }
            ASSERT_GE (read.size(), (size_t) 3000 * 2);
            EXPECT_TRUE (std::equal (read.begin(), read.begin() + 3000 * 2, reference.begin() + target * 2));
        }
    }
}

// Reads a stretch of `frames` from `target` on after a seek; empty when the
// blocks did not follow on from the place.
std::vector<float> readAt (FfmpegAudioSource& source, int64_t target, int64_t frames)
{
    std::vector<float> read;
    if (! source.seekToFrame (target))
        return read;
    const auto channels = (size_t) source.getNumChannels();
    juce::MemoryBlock block;
    int got = 0;
    int64_t start = 0;
    while ((int64_t) (read.size() / channels) < frames && source.readBlock (block, got, start) == FfmpegAudioSource::BlockResult::block)
    {
        if (start != target + (int64_t) (read.size() / channels))
            return {};
        const auto* data = static_cast<const float*> (block.getData());
        read.insert (read.end(), data, data + (size_t) got * channels);
    }
    read.resize (std::min (read.size(), (size_t) frames * channels));
    return read;
}

// Damaged raw AAC streams made from one clean stream of a minute at 48 kHz.
class DamagedAdtsTest : public FfmpegAudioSourceTest
{
protected:
    struct Damage
    {
        const char* name;
        std::function<void (juce::MemoryOutputStream&, const std::vector<juce::MemoryBlock>&)> make;
        // ffmpeg stops at the damage, where this source goes on.
        bool ffmpegStops = false;
    };

    static void join (juce::MemoryOutputStream& out, const std::vector<juce::MemoryBlock>& frames, size_t from = 0,
                      size_t to = SIZE_MAX)
    {
        for (size_t i = from; i < std::min (to, frames.size()); ++i)
            out << frames[i];
    }

    static const std::vector<Damage>& damages()
    {
        static const std::vector<Damage> table {
            { "clean", [] (auto& out, const auto& f) { join (out, f); } },
            { "100,000 bare headers after the audio", [] (auto& out, const auto& f)
              {
                  join (out, f);
                  const auto bare = test::adtsHeaderOfLength (f[1], 7);
                  for (int i = 0; i < 100000; ++i)
                      out << bare;
              } },
            { "bare headers between frames", [] (auto& out, const auto& f)
              {
                  const auto bare = test::adtsHeaderOfLength (f[1], 7);
                  for (size_t i = 0; i < f.size(); ++i)
                  {
                      out << f[i];
                      for (int k = 0; k < (i % 40 == 7 ? 25 : 0); ++k)
                          out << bare;
                  }
              } },
            { "junk between frames", [] (auto& out, const auto& f)
              {
                  juce::Random random (103);
                  for (size_t i = 0; i < f.size(); ++i)
                  {
                      out << f[i];
                      if (i % 50 == 49)
                          for (int k = 1 + random.nextInt (400); k > 0; --k)
                              out.writeByte ((char) random.nextInt (256));
                  }
              } },
            { "ID3v2 tags before the first frame and between frames", [] (auto& out, const auto& f)
              {
                  // A tag of 200 bytes of padding: "ID3", version 3, no flags, its size synchsafe.
                  const uint8_t header[] = { 'I', 'D', '3', 3, 0, 0, 0, 0, 1, 72 };
                  const auto tag = [&]
                  {
                      out.write (header, sizeof (header));
                      out.writeRepeatedByte (0, 200);
                  };
                  tag();
                  join (out, f, 0, 500);
                  tag();
                  join (out, f, 500);
              } },
            { "a header of a length no frame has", [] (auto& out, const auto& f)
              {
                  join (out, f, 0, 1000);
                  out << test::adtsHeaderOfLength (f[1], 3);
                  join (out, f, 1000);
              }, true },
        };
        return table;
    }

    // The clean stream's frames, made once for the test program.
    static const std::vector<juce::MemoryBlock>& cleanFrames (test::TempFolder& folder)
    {
        static std::vector<juce::MemoryBlock> frames;
        if (frames.empty())
        {
            const auto clean = folder.file ("clean-source.aac");
            if (test::runFfmpeg ({ "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=3:duration=60:sample_rate=48000:amplitude=0.4",
                                   "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", clean.getFullPathName() }))
            {
                juce::MemoryBlock bytes;
                if (clean.loadFileAsData (bytes))
                    frames = test::adtsFrames (bytes);
            }
        }
        return frames;
    }

    juce::File write (const Damage& damage)
    {
        const auto& frames = cleanFrames (folder_);
        EXPECT_GT (frames.size(), 2000u);
        const auto file = folder_.file (juce::String (damage.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz") + ".aac");
        juce::MemoryOutputStream bytes;
        damage.make (bytes, frames);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));
        return file;
    }
};

// A raw stream's length is the frames its packets decode to: a bare header or
// junk that looks like a frame holds no audio and no time. Held against
// ffmpeg's own decode of each file, and against a decode of the file read
// in order.
TEST_F (DamagedAdtsTest, TheLengthIsTheAudioThePacketsDecodeTo)
{
    const auto cleanFramesDecoded = (int64_t) cleanFrames (folder_).size() * 1024;
    for (const auto& damage : damages())
    {
        SCOPED_TRACE (damage.name);
        const auto file = write (damage);
        const auto ffmpegFrames = test::ffmpegDecodedFrames (file, 2, folder_.file ("decoded.raw"));
        ASSERT_GT (ffmpegFrames, 0);

        OpenedFileInputStream in (file);
        FfmpegAudioSource source (in);
        ASSERT_TRUE (source.isOpen());
        EXPECT_TRUE (source.lengthIsEstimate());
        EXPECT_EQ (source.countedFrames(), -1);
        ASSERT_TRUE (source.walkToEnd());
        EXPECT_FALSE (source.lengthIsEstimate());
        const auto counted = source.countedFrames();
        if (damage.ffmpegStops)
        {
            EXPECT_LT (ffmpegFrames, counted);
            EXPECT_EQ (counted, cleanFramesDecoded) << "every frame after the damage is found";
        }
        else
            EXPECT_EQ (counted, ffmpegFrames);

        OpenedFileInputStream again (file);
        FfmpegAudioSource inOrder (again);
        int64_t first = -1;
        EXPECT_EQ ((int64_t) decodeRest (inOrder, first).size() / 2, counted);
        EXPECT_EQ (inOrder.countedFrames(), counted);
    }
}

// A read of a raw stream that fails part way (a share that stops answering,
// a bad sector) is no end of it: a walk that meets one counts no length and
// leaves no walk to keep, where a walk of the same bytes read whole counts
// every frame.
TEST_F (DamagedAdtsTest, AReadThatFailsIsNoEndOfTheStream)
{
    juce::MemoryOutputStream joined;
    join (joined, cleanFrames (folder_));
    const juce::MemoryBlock bytes (joined.getData(), joined.getDataSize());
    ASSERT_GT (bytes.getSize(), 100000u);

    test::ReadFailingStream failing (bytes, (int64_t) bytes.getSize() / 2);
    FfmpegAudioSource cut (failing);
    ASSERT_TRUE (cut.isOpen());
    EXPECT_FALSE (cut.walkToEnd());
    EXPECT_EQ (cut.countedFrames(), -1);
    EXPECT_EQ (cut.walk(), nullptr);

    juce::MemoryInputStream whole (bytes, false);
    FfmpegAudioSource all (whole);
    ASSERT_TRUE (all.walkToEnd());
    EXPECT_EQ (all.countedFrames(), (int64_t) cleanFrames (folder_).size() * 1024);
    EXPECT_NE (all.walk(), nullptr);
}

// A read from inside a damaged raw stream gives what the read from the start
// gives there: places are taken from the decode, not from the packets' time
// stamps, which count the packets that hold no audio. So it is for a source
// that reads the places as it goes, one that walked the stream first, and
// one given another source's walk.
TEST_F (DamagedAdtsTest, ReadsFromInsideEqualTheReadInOrder)
{
    for (const auto& damage : damages())
    {
        SCOPED_TRACE (damage.name);
        const auto file = write (damage);

        OpenedFileInputStream in (file);
        FfmpegAudioSource inOrder (in);
        int64_t first = -1;
        const auto reference = decodeRest (inOrder, first);
        const auto frames = (int64_t) reference.size() / 2;
        ASSERT_GT (frames, 50 * 48000);
        const auto walk = inOrder.walk();
        ASSERT_NE (walk, nullptr);
        EXPECT_EQ (walk->frames, frames);
        EXPECT_GE (walk->places.size(), (size_t) (frames / 131072));

        for (const char* how : { "reading the places as it goes", "walked first", "given a walk" })
        {
            SCOPED_TRACE (how);
            OpenedFileInputStream stream (file);
            FfmpegAudioSource source (stream);
            ASSERT_TRUE (source.isOpen());
            if (how == juce::String ("walked first"))
                ASSERT_TRUE (source.walkToEnd());
            if (how == juce::String ("given a walk"))
            {
                source.useWalk (*walk);
                EXPECT_EQ (source.countedFrames(), frames);
            }

            juce::Random random (2024);
            int differing = 0;
            for (int i = 0; i < 20; ++i)
            {
                const int64_t target = random.nextInt64() % (frames - 4000) * (random.nextBool() ? 1 : -1);
                const int64_t place = std::abs (target);
                const auto read = readAt (source, place, 3000);
                if (read.size() != (size_t) 3000 * 2 || ! std::equal (read.begin(), read.end(), reference.begin() + place * 2))
                    ++differing;
            }
            EXPECT_EQ (differing, 0);

            // Past the end: nothing, and the end is known.
            EXPECT_TRUE (readAt (source, frames + 10, 100).empty());
            EXPECT_EQ (source.countedFrames(), frames);
        }
    }
}

// A file handed over as AAC must not make the decoder open other files or
// URLs: a playlist that points at a real, decodable file is refused.
TEST_F (FfmpegAudioSourceTest, RefusesPlaylistsAndOtherIndirections)
{
    const auto real = make ("real.m4a", { "-c:a", "aac" });
    const juce::String playlists[] = {
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:4.0,\n" + real.getFullPathName() + "\n#EXT-X-ENDLIST\n",
        "ffconcat version 1.0\nfile '" + real.getFullPathName() + "'\n",
        "ffconcat version 1.0\nfile 'real.m4a'\n", // relative to the working folder
    };

    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder_.path().setAsCurrentWorkingDirectory();
    for (const auto& text : playlists)
    {
        juce::MemoryInputStream in (text.toRawUTF8(), text.getNumBytesAsUTF8(), false);
        FfmpegAudioSource source (in);
        EXPECT_FALSE (source.isOpen()) << text;
    }
    previous.setAsCurrentWorkingDirectory();

    juce::FileInputStream in (real);
    FfmpegAudioSource source (in);
    EXPECT_TRUE (source.isOpen());
}

TEST_F (FfmpegAudioSourceTest, RefusesWhatItCannotDecode)
{
    juce::MemoryInputStream junk ("definitely not an audio file, just text", 40, false);
    FfmpegAudioSource source (junk);
    EXPECT_FALSE (source.isOpen());
    EXPECT_EQ (source.getSampleRate(), 0);
    juce::MemoryBlock block;
    int frames = 0;
    int64_t start = 0;
    EXPECT_EQ (source.readBlock (block, frames, start), FfmpegAudioSource::BlockResult::failed);
    EXPECT_FALSE (source.seekToFrame (0));
}
} // namespace
} // namespace plinova
