#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/ProbeWalkThread.h"
#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacFrameDecoder.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "engine/LongAudioStreamDecodeSession.h"
#include "engine/PreviewSampleCache.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramFlacReader.h"
#include "residency/CueDecoder.h"
#include "residency/CueDurationProbe.h"
#include "residency/HotStartHead.h"
#include "residency/PendingPressReader.h"
#include "residency/PreloadWorker.h"
#include "residency/ShadowAudioFileReader.h"
#include "platform/OpenedFileInputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Every reader of a FLAC file, decode and probe of it has all its frames
// whatever another's walk of the file has come to: not begun, half done (its
// progress told to readers: FlacWalkCache::soFar), given up, out of its
// work, or whole. A walk under way (or one that stopped short) is never
// taken for a whole one: its places are used, never its end.
namespace plinova::flac_walk_reach_test
{
namespace
{
constexpr int kRate = 48000;
constexpr int64_t kFrames = (int64_t) kRate * 60;
// Frames of 1,024 samples: a walk looks whether it should stop every 256
// frames, some 5 s.
constexpr int kBlock = 1024;
// A place near the end, far past where a walk half done has come (its first
// progress is told some 11 s in: 8 places of 65,536 samples), or one given
// up there (some 16 s in).
constexpr int64_t kFarPlace = kFrames - kRate;
constexpr int kFarCount = 4800;

// How another's walk of the file stands while a reader of it opens.
enum class OtherWalk
{
    none,      // not begun
    halfDone,  // a probe's walk on another thread, held where it first told its progress
    givenUp,   // that walk, its thread asked to stop there: kept to be taken up
    outOfWork, // a long walk that ran out of its work partway (kept as such)
    whole      // walked to the end
};

const char* nameOf (OtherWalk w)
{
    switch (w)
    {
        case OtherWalk::none: return "not begun";
        case OtherWalk::halfDone: return "half done";
        case OtherWalk::givenUp: return "given up";
        case OtherWalk::outOfWork: return "out of its work";
        case OtherWalk::whole: return "whole";
    }
    return "";
}

// What a reader of the file made of it: its length, and whether the
// samples it read far into the file are the file's.
struct Got
{
    int64_t frames = -1;
    bool farSamplesRight = false;
};

class FlacWalkReachTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        source_ = std::make_unique<test::TempFolder>();
        const auto f = source_->file ("a-minute.flac");
        ASSERT_TRUE (test::encodeFlac (f, test::Signal::music, 2, 16, kRate, kBlock, 5, kFrames));
        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);
        reference_ = decodeFullBuffer (formats, f, kRate);
        ASSERT_NE (reference_, nullptr);
        ASSERT_EQ (reference_->audio.getNumSamples(), kFrames);
    }
    static void TearDownTestSuite()
    {
        reference_.reset();
        source_.reset();
    }

    void SetUp() override
    {
        ASSERT_NE (reference_, nullptr);
        ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    }

    // A copy of the file of its own (its own identity: walked anew).
    juce::File freshCopy()
    {
        const auto copy = folder_.file ("copy-" + juce::String (++copies_) + ".flac");
        EXPECT_TRUE (source_->file ("a-minute.flac").copyFileTo (copy));
        return copy;
    }

    static OpenedFileIdentity identityOf (const juce::File& f) { return OpenedFileInputStream (f).file().identity(); }

    // Whether the left and right channels from `at` on are the file's.
    static bool rightAt (const juce::AudioBuffer<float>& audio, int from, int64_t at, int count)
    {
        if (audio.getNumSamples() < from + count || audio.getNumChannels() < 2)
            return false;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < count; ++i)
                if (audio.getSample (ch, from + i) != reference_->audio.getSample (ch, (int) at + i))
                    return false;
        return true;
    }

    // The readers of the program, each opening the file as it does.
    static Got wholeDecode (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);
        juce::String reason;
        const auto full = decodeFullBuffer (formats, f, kRate, &reason);
        if (full == nullptr)
        {
            ADD_FAILURE() << reason;
            return {};
        }
        return { full->audio.getNumSamples(), rightAt (full->audio, (int) kFarPlace, kFarPlace, kFarCount) };
    }

    static Got probe (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);
        const auto seconds = CueDurationProbe::probeNow (formats, f);
        return { (int64_t) std::llround (seconds * kRate), true };
    }

    // A stream of the cue (TailStreamer's reader) reading far into the file.
    static Got farRead (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);
        bool unsure = false;
        auto reader = createReaderForAudioFile (formats, f, nullptr, ReaderLengthCheck::forStream, &unsure);
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio (2, kFarCount);
        audio.clear();
        const bool read = reader->read (&audio, 0, kFarCount, kFarPlace, true, true);
        return { reader->lengthInSamples, read && rightAt (audio, 0, kFarPlace, kFarCount) };
    }

    static Got deck (const juce::File& f)
    {
        auto session = stream::openLongAudioStreamDecodeSession (f, 1);
        if (session == nullptr)
            return {};
        auto chunk = session->decode (kFarPlace, kFarCount);
        const bool right = chunk.ok && chunk.frameCount == kFarCount && rightAt (chunk.samples, 0, kFarPlace, kFarCount);
        return { chunk.info.totalFrames, right };
    }

    static Got preview (const juce::File& f)
    {
        const auto buffer = PreviewSampleCache().decode (f, kRate);
        if (buffer == nullptr)
            return {};
        return { buffer->audio.getNumSamples(), rightAt (buffer->audio, (int) kFarPlace, kFarPlace, kFarCount) };
    }

    static Got plannerRegion (const juce::File& f)
    {
        ShadowAudioFileReaderFactory factory;
        factory.setFile (7, f);
        auto reader = factory.open (7);
        if (reader == nullptr)
            return {};
        std::vector<float> interleaved ((size_t) kFarCount * 2);
        const auto n = reader->read (interleaved.data(), kFarPlace, kFarCount);
        juce::AudioBuffer<float> audio (2, kFarCount);
        for (int i = 0; i < kFarCount; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, interleaved[(size_t) i * 2 + (size_t) ch]);
        return { reader->lengthFrames(), n == kFarCount && rightAt (audio, 0, kFarPlace, kFarCount) };
    }

    struct Consumer
    {
        const char* name;
        std::function<Got (const juce::File&)> run;
    };

    static std::vector<Consumer> consumers()
    {
        return { { "whole decode", wholeDecode }, { "probe", probe },     { "far read of a stream", farRead },
                 { "deck stream", deck },         { "preview", preview }, { "planner region read", plannerRegion } };
    }

    // Runs `consumer` on a copy of the file whose other walk stands as
    // `other`, on a worker thread or on the message thread (which waits for
    // no walk), and checks it has all the frames.
    void check (OtherWalk other, const Consumer& consumer, bool onWorker)
    {
        SCOPED_TRACE (juce::String (consumer.name) + ", " + nameOf (other) + (onWorker ? ", on a worker" : ", on the message thread"));
        const auto f = freshCopy();
        const auto identity = identityOf (f);
        auto& cache = FlacWalkCache::instance();

        std::unique_ptr<test::HeldFlacWalks> held;
        std::unique_ptr<test::ProbeWalkThread> walker;
        if (other == OtherWalk::halfDone || other == OtherWalk::givenUp)
        {
            held = std::make_unique<test::HeldFlacWalks> (test::HeldFlacWalks::HoldAt::firstProgress);
            walker = std::make_unique<test::ProbeWalkThread> (f);
            ASSERT_TRUE (walker->startThread());
            ASSERT_TRUE (test::pollUntil ([&] { return held->held() >= 1; }));
            const auto soFar = cache.soFar (identity);
            ASSERT_NE (soFar, nullptr);
            EXPECT_EQ (soFar->reach(), FlacWalkReach::underWay);
            EXPECT_FALSE (soFar->framesEnd().has_value());
            EXPECT_LT (soFar->framesTaken(), kFarPlace - 2 * kFlacPlaceSpacing) << "not as far as the far read";
            if (other == OtherWalk::givenUp)
            {
                walker->signalThreadShouldExit();
                held->release();
                ASSERT_TRUE (walker->waitForThreadToExit (test::stateWaitMs));
                walker.reset();
                held.reset();
                const auto left = cache.find (identity);
                ASSERT_NE (left, nullptr);
                EXPECT_EQ (left->reach(), FlacWalkReach::givenUp);
                EXPECT_LT (left->framesTaken(), kFarPlace);
            }
        }
        else if (other == OtherWalk::outOfWork)
        {
            // As a walk that ran out of its work some 44 s in leaves it.
            const auto walkedCopy = freshCopy();
            ASSERT_EQ (flacFramesInFile (walkedCopy, kFrames), kFrames);
            const auto wholeWalk = cache.find (identityOf (walkedCopy));
            ASSERT_NE (wholeWalk, nullptr);
            std::vector<FlacFramePlace> places (wholeWalk->places.begin(), wholeWalk->places.begin() + 33);
            const auto came = places.back().sample;
            cache.keep (identity, std::make_shared<FlacWalk> (FlacWalkReach::outOfWork, std::move (places), came));
            ASSERT_EQ (flacFramesInFile (f, kFrames), -2);
        }
        else if (other == OtherWalk::whole)
        {
            ASSERT_EQ (flacFramesInFile (f, kFrames), kFrames);
            ASSERT_TRUE (cache.find (identity)->whole());
        }

        Got got;
        if (onWorker)
        {
            std::atomic<bool> done { false };
            std::thread running ([&] {
                got = consumer.run (f);
                done = true;
            });
            // Whoever waits for the walk under way waits until it is let go.
            ASSERT_TRUE (test::pollUntil ([&] { return done.load() || cache.waitingForWalks() > 0; }));
            if (held != nullptr)
                held->release();
            running.join();
        }
        else
        {
            got = consumer.run (f);
        }
        EXPECT_EQ (got.frames, kFrames);
        EXPECT_TRUE (got.farSamplesRight);

        if (held != nullptr)
            held->release();
        if (walker != nullptr)
        {
            ASSERT_TRUE (walker->waitForThreadToExit (test::stateWaitMs));
            EXPECT_DOUBLE_EQ (walker->seconds.load(), (double) kFrames / kRate) << "the held probe's own answer";
        }
        // What is kept of the file is never less than it holds.
        if (const auto kept = cache.find (identity); kept != nullptr && kept->whole())
            EXPECT_EQ (kept->framesEnd(), kFrames);
    }

    test::TempFolder folder_;
    int copies_ = 0;
    static inline std::unique_ptr<test::TempFolder> source_;
    static inline std::unique_ptr<SampleBuffer> reference_;
};

TEST_F (FlacWalkReachTest, EveryReaderHasAllTheFramesBesideAWalkHalfDone)
{
    for (const auto& consumer : consumers())
        for (const bool onWorker : { true, false })
            check (OtherWalk::halfDone, consumer, onWorker);
}

TEST_F (FlacWalkReachTest, EveryReaderHasAllTheFramesAfterAWalkGivenUp)
{
    for (const auto& consumer : consumers())
        for (const bool onWorker : { true, false })
            check (OtherWalk::givenUp, consumer, onWorker);
}

TEST_F (FlacWalkReachTest, EveryReaderHasAllTheFramesAfterAWalkOutOfItsWork)
{
    for (const auto& consumer : consumers())
        for (const bool onWorker : { true, false })
            check (OtherWalk::outOfWork, consumer, onWorker);
}

TEST_F (FlacWalkReachTest, EveryReaderHasAllTheFramesWithNoWalkOrAWholeOne)
{
    for (const auto other : { OtherWalk::none, OtherWalk::whole })
        for (const auto& consumer : consumers())
            for (const bool onWorker : { true, false })
                check (other, consumer, onWorker);
}

// Every read of the file far past what is walked of it, and every whole
// decode and probe of it, with another's walk not begun, half done (held
// where it first told its progress, then let go), given up, out of its work
// or whole: it has the file's frames there, and all the FLAC frames decoded
// meanwhile by every decoder of the process (the other walk's going on
// included) come to one decode of the file and a little: none decodes the
// file's start on its own beside the one walk. A read far in decodes from
// the walk's place before it; a whole decode decodes the file once (and the
// walk beside it stops once it kept the file's walk).
TEST_F (FlacWalkReachTest, EveryFarReadSharesTheOneWalk)
{
    constexpr int trimStartMs = (int) (kFarPlace * 1000 / kRate);
    // The frames of the file, and what a read far in decodes on its own
    // from the walk's place before it (two places and its own frames; for a
    // head also the threshold's read), with room to spare: far less than a
    // second decode of the file's start.
    constexpr int64_t fileFrames = (kFrames + kBlock - 1) / kBlock;
    constexpr int64_t slack = 400;
    const auto headRight = [] (const SampleBuffer* head)
    {
        return head != nullptr && head->audio.getNumSamples() >= kFarCount && rightAt (head->audio, 0, kFarPlace, kFarCount);
    };
    struct Sharer
    {
        const char* name;
        // Starts the consumer on threads of its own (or of the one it is
        // given); `done` is called with what it got, on any thread.
        std::function<void (const juce::File&, std::function<void (Got)> done)> start;
        // Whether all it started has ended (a press's walk goes on to the
        // file's end after its start was read).
        std::function<bool()> idle = [] { return true; };
    };
    std::unique_ptr<std::thread> running;
    PendingPressReader press;
    PreloadWorker worker (nullptr, 2);
    worker.setSampleRate (kRate);
    const auto onThread = [&] (std::function<Got (const juce::File&)> run)
    {
        return [&running, run] (const juce::File& f, std::function<void (Got)> done)
        { running = std::make_unique<std::thread> ([run, f, done] { done (run (f)); }); };
    };
    const Sharer sharers[] = {
        { "head job",
          [&] (const juce::File& f, std::function<void (Got)> done)
          {
              worker.setHeadCallback ([done, headRight] (PreloadWorker::Result&& r)
                                      { done ({ r.buffer != nullptr ? kFrames : -1, headRight (r.buffer.get()) }); });
              worker.enqueueHead (1, f, kFarCount, 30.0, trimStartMs, -1);
          },
          [&] { return worker.isIdle(); } },
        { "press",
          [&] (const juce::File& f, std::function<void (Got)> done)
          {
              press.onResult = [done, headRight] (PendingPressReader::Result&& r)
              { done ({ r.head != nullptr ? kFrames : -1, headRight (r.head.get()) }); };
              PendingPressReader::Request request;
              request.press = 1;
              request.cartId = 1;
              request.file = f;
              request.rate = kRate;
              request.maxHeadFrames = kFarCount;
              request.trimStartMs = trimStartMs;
              press.read (request);
          },
          [&] { return press.isIdle(); } },
        { "stream", onThread (farRead) },
        { "whole decode", onThread (wholeDecode) },
        { "probe", onThread (probe) },
    };

    auto& cache = FlacWalkCache::instance();
    for (const auto other : { OtherWalk::none, OtherWalk::halfDone, OtherWalk::givenUp, OtherWalk::outOfWork, OtherWalk::whole })
        for (const auto& sharer : sharers)
        {
            SCOPED_TRACE (juce::String (sharer.name) + ", " + nameOf (other));
            const auto f = freshCopy();
            const auto identity = identityOf (f);
            std::unique_ptr<test::HeldFlacWalks> held;
            std::unique_ptr<test::ProbeWalkThread> walker;
            if (other == OtherWalk::halfDone || other == OtherWalk::givenUp)
            {
                held = std::make_unique<test::HeldFlacWalks> (test::HeldFlacWalks::HoldAt::firstProgress);
                walker = std::make_unique<test::ProbeWalkThread> (f);
                ASSERT_TRUE (walker->startThread());
                ASSERT_TRUE (test::pollUntil ([&] { return held->held() >= 1; }));
                if (other == OtherWalk::givenUp)
                {
                    walker->signalThreadShouldExit();
                    held->release();
                    ASSERT_TRUE (walker->waitForThreadToExit (test::stateWaitMs));
                    walker.reset();
                    held.reset();
                    ASSERT_NE (cache.find (identity), nullptr);
                    ASSERT_EQ (cache.find (identity)->reach(), FlacWalkReach::givenUp);
                }
            }
            else if (other == OtherWalk::outOfWork)
            {
                const auto walkedCopy = freshCopy();
                ASSERT_EQ (flacFramesInFile (walkedCopy, kFrames), kFrames);
                const auto wholeWalk = cache.find (identityOf (walkedCopy));
                std::vector<FlacFramePlace> places (wholeWalk->places.begin(), wholeWalk->places.begin() + 33);
                const auto came = places.back().sample;
                cache.keep (identity, std::make_shared<FlacWalk> (FlacWalkReach::outOfWork, std::move (places), came));
            }
            else if (other == OtherWalk::whole)
            {
                ASSERT_EQ (flacFramesInFile (f, kFrames), kFrames);
            }

            const auto decodedBefore = FlacFrameDecoder::framesWrittenByAll();
            std::atomic<bool> done { false };
            Got got;
            sharer.start (f, [&] (Got g)
            {
                got = g;
                done = true;
            });
            // Whoever waits for the walk held waits until it is let go.
            ASSERT_TRUE (test::runMessageLoopUntil ([&] { return done.load() || cache.waitingForWalks() > 0; }));
            if (held != nullptr)
                held->release();
            ASSERT_TRUE (test::runMessageLoopUntil ([&] { return done.load(); }));
            if (running != nullptr)
            {
                running->join();
                running.reset();
            }
            if (walker != nullptr)
                ASSERT_TRUE (walker->waitForThreadToExit (test::stateWaitMs));
            ASSERT_TRUE (test::runMessageLoopUntil (sharer.idle));
            const auto decoded = FlacFrameDecoder::framesWrittenByAll() - decodedBefore;

            EXPECT_EQ (got.frames, kFrames);
            EXPECT_TRUE (got.farSamplesRight);
            EXPECT_LE (decoded, fileFrames + slack) << "FLAC frames decoded, of " << fileFrames << " in the file";
            held.reset();
            walker.reset();
        }
}

// Pads of one FLAC file trimmed far in, their head jobs queued at once (on
// as many threads of the preload worker) and one of them pressed at once:
// every head and the press's start are the file's samples there, and all the
// FLAC frames decoded come to one decode of the file (the press's walk goes
// on to its end) and a little for each pad: the file's start is decoded
// once, with 1, 3 or 8 pads.
TEST_F (FlacWalkReachTest, HeadJobsOfManyPadsAndAPressDecodeTheFilesStartOnce)
{
    constexpr int trimStartMs = (int) (kFarPlace * 1000 / kRate);
    constexpr int64_t fileFrames = (kFrames + kBlock - 1) / kBlock;
    // What each pad's head decodes on its own: from the walk's place before
    // the threshold (30 s) and before its trim start, its frames and two
    // places each, with room to spare.
    constexpr int64_t perPad = 350;
    for (const int pads : { 1, 3, 8 })
    {
        SCOPED_TRACE (juce::String (pads) + " pads");
        const auto f = freshCopy();
        PreloadWorker worker (nullptr, pads);
        worker.setSampleRate (kRate);
        std::vector<PreloadWorker::Result> heads;
        worker.setHeadCallback ([&] (PreloadWorker::Result&& r) { heads.push_back (std::move (r)); });
        PendingPressReader press;
        std::vector<PendingPressReader::Result> started;
        press.onResult = [&] (PendingPressReader::Result&& r) { started.push_back (std::move (r)); };

        const auto decodedBefore = FlacFrameDecoder::framesWrittenByAll();
        for (int pad = 1; pad <= pads; ++pad)
            worker.enqueueHead (pad, f, kFarCount, 30.0, trimStartMs, -1);
        PendingPressReader::Request request;
        request.press = 1;
        request.cartId = 1;
        request.file = f;
        request.rate = kRate;
        request.maxHeadFrames = kFarCount;
        request.trimStartMs = trimStartMs;
        press.read (request);

        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return (int) heads.size() == pads && started.size() == 1; }));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return worker.isIdle() && press.isIdle(); }));
        const auto decoded = FlacFrameDecoder::framesWrittenByAll() - decodedBefore;

        for (const auto& head : heads)
        {
            ASSERT_NE (head.buffer, nullptr);
            EXPECT_TRUE (rightAt (head.buffer->audio, 0, kFarPlace, kFarCount));
        }
        ASSERT_NE (started[0].head, nullptr) << started[0].failure;
        EXPECT_TRUE (rightAt (started[0].head->audio, 0, kFarPlace, kFarCount));
        EXPECT_LE (decoded, fileFrames + pads * perPad) << "FLAC frames decoded, of " << fileFrames << " in the file";
        const auto walk = FlacWalkCache::instance().find (identityOf (f));
        ASSERT_NE (walk, nullptr);
        EXPECT_EQ (walk->framesEnd(), kFrames) << "the press's walk went on to the end";
    }
}

// Ten minutes of pink noise at 48 kHz from ffmpeg's FLAC encoder, decoded
// whole for a Set of four pads while the duration probe's walk of the file
// is mid-way (held where it first told its progress), and once more while a
// probe's walk runs as it will: every decode has all 28,800,000 frames, the
// same ones, and the probe says 600 s.
TEST_F (FlacWalkReachTest, TenMinutesDecodedWholeBesideAProbeMidWayHaveAllTheirFrames)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    const auto f = folder_.file ("pink.flac");
    ASSERT_TRUE (test::writeTenMinutesOfPinkNoiseFlac (f));
    constexpr int64_t frames = 28800000;
    constexpr int pads = 4;
    auto& cache = FlacWalkCache::instance();
    test::LogCapture log;

    const auto decodeForPads = [&] (const juce::File& file, int count)
    {
        std::vector<std::unique_ptr<SampleBuffer>> decoded ((size_t) count);
        std::vector<std::thread> decoding;
        for (int pad = 0; pad < count; ++pad)
            decoding.emplace_back ([&, pad] {
                juce::AudioFormatManager formats;
                registerProgramAudioFormats (formats);
                decoded[(size_t) pad] = decodeFullBuffer (formats, file, kRate);
            });
        for (auto& thread : decoding)
            thread.join();
        for (int pad = 0; pad < count; ++pad)
        {
            SCOPED_TRACE ("pad " + std::to_string (pad));
            ASSERT_NE (decoded[(size_t) pad], nullptr);
            const auto& audio = decoded[(size_t) pad]->audio;
            ASSERT_EQ (audio.getNumSamples(), frames);
            EXPECT_DOUBLE_EQ (decoded[(size_t) pad]->sourceLengthSeconds, 600.0);
            // The last second is the file's noise, the same in every decode.
            EXPECT_GT (audio.getMagnitude (0, (int) frames - kRate, kRate), 0.0f);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (std::memcmp (audio.getReadPointer (ch, (int) frames - kRate),
                                        decoded[0]->audio.getReadPointer (ch, (int) frames - kRate), sizeof (float) * kRate),
                           0);
        }
    };

    {
        SCOPED_TRACE ("the probe's walk held mid-way");
        test::HeldFlacWalks held (test::HeldFlacWalks::HoldAt::firstProgress);
        test::ProbeWalkThread probe (f);
        ASSERT_TRUE (probe.startThread());
        ASSERT_TRUE (test::pollUntil ([&] { return held.held() >= 1; }));
        const auto soFar = cache.soFar (identityOf (f));
        ASSERT_NE (soFar, nullptr);
        EXPECT_EQ (soFar->reach(), FlacWalkReach::underWay);
        EXPECT_LT (soFar->framesTaken(), frames / 2);
        decodeForPads (f, pads);
        held.release();
        ASSERT_TRUE (probe.waitForThreadToExit (test::stateWaitMs));
        EXPECT_DOUBLE_EQ (probe.seconds.load(), 600.0);
        EXPECT_EQ (held.begun(), 1u) << "the decodes walked beside the probe's walk, which then ended";
    }
    {
        SCOPED_TRACE ("the probe's walk as it runs");
        const auto copy = folder_.file ("pink-copy.flac");
        ASSERT_TRUE (f.copyFileTo (copy));
        test::ProbeWalkThread probe (copy);
        ASSERT_TRUE (probe.startThread());
        // Started once the walk has told how far it came (or ended).
        ASSERT_TRUE (test::pollUntil ([&] { return cache.soFar (identityOf (copy)) != nullptr; }));
        decodeForPads (copy, 1);
        ASSERT_TRUE (probe.waitForThreadToExit (test::stateWaitMs));
        EXPECT_DOUBLE_EQ (probe.seconds.load(), 600.0);
    }
    EXPECT_TRUE (log.linesStartingWith ("[decode] header announces more audio than the file holds").isEmpty());
}
} // namespace
} // namespace plinova::flac_walk_reach_test
