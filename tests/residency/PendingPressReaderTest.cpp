// The start of a press read off the message thread from the one walk of its
// FLAC file, for a trim start past what a press may read there: two minutes
// in blocks of 16, the trim start at 1:40. The read waits for the walk
// whatever state it is in (not begun, under way short of the start, given up
// by its walker, done) and never walks the file a second time; its head is
// what the decode of the file in order gives at the trim start.

#include "common/ProbeWalkThread.h"
#include "common/TestSupport.h"
#include "engine/FlacFileFrames.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/OpenedFileInputStream.h"
#include "residency/CueDecoder.h"
#include "residency/HotStartHead.h"
#include "residency/PendingPressReader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace plinova::test
{
namespace
{
constexpr int kPressRate = 48000;
constexpr int64_t kPressFileFrames = (int64_t) kPressRate * 120;
constexpr int kPressTrimMs = 100000;
constexpr int64_t kPressTrimFrame = (int64_t) kPressRate * 100;
constexpr int kPressHeadFrames = kPressRate;

class PendingPressRead : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        encoded = new TempFolder();
        if (! encodeFlac (encoded->file ("encoded.flac"), Signal::tone, 2, 16, kPressRate, 16, 5, kPressFileFrames))
            encoded->file ("encoded.flac").deleteFile();
    }

    static void TearDownTestSuite()
    {
        delete encoded;
        encoded = nullptr;
    }

    void SetUp() override
    {
        // A copy of its own: a file not walked yet.
        ASSERT_TRUE (encoded->file ("encoded.flac").copyFileTo (file));
        reader.onResult = [this] (PendingPressReader::Result&& r)
        {
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            results.push_back (std::move (r));
        };
    }

    PendingPressReader::Request request (uint64_t press) const
    {
        PendingPressReader::Request r;
        r.press = press;
        r.cartId = 7;
        r.file = file;
        r.rate = kPressRate;
        r.maxHeadFrames = kPressHeadFrames;
        r.trimStartMs = kPressTrimMs;
        return r;
    }

    // What a press on the message thread gets: nothing, the start being
    // beyond its read.
    bool beyondAPressesRead()
    {
        bool beyond = false;
        auto formats = makeProgramAudioFormatManager();
        const auto head = decodeHeadBuffer (*formats, file, kPressRate, kPressHeadFrames, kPressTrimMs, -1, 0.0, nullptr,
                                            HeadLengthWalk::forPress, &beyond);
        return head == nullptr && beyond;
    }

    // The head holds the file's samples from the trim start on.
    static bool isTheStart (const PendingPressReader::Result& result)
    {
        static const auto source = signalSamples (Signal::tone, 2, 16, kPressRate, kPressTrimFrame, kPressHeadFrames);
        const auto* head = result.head.get();
        if (head == nullptr || head->headFrames != kPressHeadFrames || ! head->isHead
            || head->headStartFrame != kPressTrimFrame)
            return false;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kPressHeadFrames; ++i)
                if (std::abs (head->audio.getSample (ch, i) - (float) source[(size_t) ch][(size_t) i] / 2147483648.0f) > 1.0e-6f)
                    return false;
        return true;
    }

    // The file's walk is kept, and went to its end.
    bool walkedWhole() const
    {
        OpenedFileInputStream in (file);
        const auto walk = knownFlacWalk (in);
        return walk != nullptr && walk->framesEnd() == kPressFileFrames;
    }

    bool oneResult() { return runMessageLoopUntil ([this] { return results.size() == 1; }); }

    TempFolder folder;
    const juce::File file = folder.file ("blocks-of-16.flac");
    std::vector<PendingPressReader::Result> results;
    bool onMessageThread = true;
    PendingPressReader reader; // ends before what its results reach

    static TempFolder* encoded;
};
TempFolder* PendingPressRead::encoded = nullptr;

// A whole decode of the file, run on a thread of its own, held between its
// blocks of 32,768 frames at the gates the test sets (the decode as the
// file's walk tells its progress every 16 blocks).
class HeldWholeDecode
{
public:
    explicit HeldWholeDecode (const juce::File& file)
    {
        thread_ = std::thread ([this, file] {
            auto formats = makeProgramAudioFormatManager();
            buffer_ = decodeFullBuffer (*formats, file, kPressRate, nullptr, 0, nullptr, [this] {
                std::unique_lock<std::mutex> lock (mutex_);
                ++blocks_;
                held_.notify_all();
                held_.wait (lock, [this] { return blocks_ < gate_; });
                return false;
            });
            const std::lock_guard<std::mutex> lock (mutex_);
            ended_ = true;
            held_.notify_all();
        });
    }

    ~HeldWholeDecode()
    {
        openTo (std::numeric_limits<int>::max());
        thread_.join();
    }

    // Lets the decode go on until it has `blocks` blocks decoded, and waits
    // until it is held there.
    bool openTo (int blocks)
    {
        std::unique_lock<std::mutex> lock (mutex_);
        gate_ = blocks;
        held_.notify_all();
        return held_.wait_for (lock, std::chrono::milliseconds (stateWaitMs), [this] { return ended_ || blocks_ >= gate_; });
    }

    bool whole()
    {
        openTo (std::numeric_limits<int>::max());
        const std::lock_guard<std::mutex> lock (mutex_);
        return buffer_ != nullptr && buffer_->audio.getNumSamples() == kPressFileFrames;
    }

private:
    std::mutex mutex_;
    std::condition_variable held_;
    int blocks_ = 0;
    int gate_ = 0;
    bool ended_ = false;
    std::unique_ptr<SampleBuffer> buffer_;
    std::thread thread_;
};

constexpr int kDecodeBlock = 32768;

TEST_F (PendingPressRead, NotWalkedTheReadStartsTheFilesOneWalkAndWaitsForIt)
{
    ASSERT_TRUE (beyondAPressesRead());
    HeldFlacWalks walks;
    reader.read (request (1));
    // Not begun: the walk the read started is held where it begins.
    ASSERT_TRUE (pollUntil ([&] { return walks.held() == 1; }));
    ASSERT_TRUE (runPendingMessages());
    EXPECT_TRUE (results.empty());
    EXPECT_EQ (reader.pendingJobs(), 2) << "the read waits beside its walk";

    walks.release();
    ASSERT_TRUE (oneResult());
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (results[0].request.press, 1u);
    EXPECT_TRUE (results[0].failure.isEmpty()) << results[0].failure;
    EXPECT_TRUE (isTheStart (results[0]));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reader.isIdle(); }));
    EXPECT_EQ (walks.begun(), 1u) << "one walk of the file";
    EXPECT_TRUE (walkedWhole()) << "the walk goes on to the file's end, for every reader after it";

    // Done: a press reads its start itself now, and a read of it needs no
    // walk.
    EXPECT_FALSE (beyondAPressesRead());
    results.clear();
    reader.read (request (2));
    ASSERT_TRUE (oneResult());
    EXPECT_TRUE (isTheStart (results[0]));
    EXPECT_EQ (walks.begun(), 1u);
}

TEST_F (PendingPressRead, AWholeDecodeUnderWayIsTheWalkItWaitsFor)
{
    const auto begunBefore = FlacWalkCache::instance().walksBegun();
    HeldWholeDecode decode (file);
    // Half done: the decode is held at 50 s of the 100 s to the trim start.
    ASSERT_TRUE (decode.openTo ((int) (50 * kPressRate / kDecodeBlock)));
    EXPECT_EQ (FlacWalkCache::instance().walksBegun(), begunBefore + 1) << "the decode walks the file";
    reader.read (request (1));
    ASSERT_TRUE (runPendingMessages());
    EXPECT_TRUE (results.empty());
    EXPECT_GE (reader.pendingJobs(), 1);

    // Held again past the trim start, short of the file's end: the decode
    // has told that it came past the start, and the read takes it from
    // there while the decode still waits.
    ASSERT_TRUE (decode.openTo ((int) (kPressFileFrames / kDecodeBlock) - 4));
    ASSERT_TRUE (oneResult());
    EXPECT_TRUE (isTheStart (results[0]));
    EXPECT_TRUE (decode.whole());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reader.isIdle(); }));
    EXPECT_EQ (FlacWalkCache::instance().walksBegun(), begunBefore + 1) << "no walk beside the decode";
}

TEST_F (PendingPressRead, AWalkGivenUpByItsWalkerIsTakenUp)
{
    HeldFlacWalks walks;
    // Another's walk of the file (a duration probe's), held where it begins,
    // on a thread that is then asked to stop.
    ProbeWalkThread walker (file);
    ASSERT_TRUE (walker.startThread());
    ASSERT_TRUE (pollUntil ([&] { return walks.held() == 1; }));

    reader.read (request (1));
    ASSERT_TRUE (runPendingMessages());
    EXPECT_TRUE (results.empty());

    walker.signalThreadShouldExit();
    walks.release();
    ASSERT_TRUE (walker.waitForThreadToExit (stateWaitMs));
    ASSERT_TRUE (oneResult());
    EXPECT_TRUE (isTheStart (results[0]));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reader.isIdle(); }));
    EXPECT_EQ (walks.begun(), 2u) << "the walk given up, and the read's walk that took it up";
    EXPECT_TRUE (walkedWhole());
}

// A press four hours into five hours of eight channels of digital silence
// (8 MB of constant frames, the most audio a byte holds in a real file):
// the walk of the file comes there within its bound, and the start is read.
TEST_F (PendingPressRead, AStartFourHoursIntoHoursOfSilenceIsRead)
{
    const auto silence = folder.file ("five-hours-of-eight-channels.flac");
    constexpr int64_t frames = (int64_t) kPressRate * 3600 * 5;
    ASSERT_TRUE (writeSilentFlac (silence, 8, 4096, frames));
    auto r = request (1);
    r.file = silence;
    r.trimStartMs = 4 * 3600 * 1000;
    reader.read (r);
    ASSERT_TRUE (oneResult());
    const auto* head = results[0].head.get();
    ASSERT_NE (head, nullptr) << results[0].failure;
    EXPECT_EQ (head->headFrames, kPressHeadFrames);
    EXPECT_EQ (head->headStartFrame, (int64_t) kPressRate * 3600 * 4);
    EXPECT_EQ (head->audio.getMagnitude (0, kPressHeadFrames), 0.0f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reader.isIdle(); }));
    const auto walk = knownFlacWalk (OpenedFileInputStream (silence));
    ASSERT_NE (walk, nullptr);
    EXPECT_EQ (walk->framesEnd(), frames) << "the walk went on to the end";
}

// A read cancelled while it waits, or once it has posted and before its
// result is delivered, delivers nothing; the walk it started goes on.
TEST_F (PendingPressRead, ACancelledReadDeliversNothing)
{
    {
        HeldFlacWalks walks;
        reader.read (request (1));
        ASSERT_TRUE (pollUntil ([&] { return walks.held() == 1; }));
        reader.cancel (1);
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reader.isIdle(); }));
    ASSERT_TRUE (runPendingMessages());
    EXPECT_TRUE (results.empty());
    EXPECT_TRUE (walkedWhole());

    reader.read (request (2));
    ASSERT_TRUE (pollUntil ([&] { return reader.pendingJobs() == 0; })); // posted, not delivered
    reader.cancel (2);
    ASSERT_TRUE (runPendingMessages());
    EXPECT_TRUE (results.empty());

    reader.read (request (3));
    reader.cancelAll();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reader.isIdle(); }));
    ASSERT_TRUE (runPendingMessages());
    EXPECT_TRUE (results.empty());
}

// The file is known by what it was when the read opened it. Changed while
// the read waits (its walk queued behind two others, so that the walk starts
// on the file as it is then): the read ends when its walk ends, and says the
// file changed, delivering no head of another file; the reads beside it are
// not held up.
TEST_F (PendingPressRead, AFileChangedWhileItsReadWaitsEndsTheRead)
{
    HeldFlacWalks walks;
    const juce::File others[] = { folder.file ("other-1.flac"), folder.file ("other-2.flac") };
    uint64_t press = 0;
    for (const auto& other : others)
    {
        ASSERT_TRUE (file.copyFileTo (other));
        auto r = request (++press);
        r.file = other;
        reader.read (r);
    }
    ASSERT_TRUE (pollUntil ([&] { return walks.held() == PendingPressReader::kWalkThreads; }));
    reader.read (request (++press));
    ASSERT_TRUE (pollUntil ([&] { return reader.pendingJobs() == 6; })) << "three reads, three walks, one queued";

    ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    walks.release();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return results.size() == 3 && reader.isIdle(); }));
    for (const auto& result : results)
    {
        SCOPED_TRACE (result.request.file.getFileName());
        if (result.request.file == file)
        {
            EXPECT_EQ (result.head, nullptr);
            EXPECT_TRUE (result.fileChanged);
            EXPECT_TRUE (result.failure.startsWith ("its file changed while its start was being read: ")) << result.failure;
        }
        else
        {
            EXPECT_TRUE (isTheStart (result));
        }
    }
}

TEST_F (PendingPressRead, AFileThatCannotBeReadSaysWhy)
{
    const auto notAudio = folder.file ("not-audio.flac");
    ASSERT_TRUE (notAudio.replaceWithText ("not audio at all"));
    auto r = request (1);
    r.file = notAudio;
    reader.read (r);
    ASSERT_TRUE (oneResult());
    EXPECT_EQ (results[0].head, nullptr);
    EXPECT_TRUE (results[0].failure.contains ("not-audio.flac")) << results[0].failure;
}
} // namespace
} // namespace plinova::test
