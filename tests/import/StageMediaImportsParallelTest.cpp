/*
 * Drives the library import from files on disk through parallel staging and the bounded queue to
 * the commit. A producer stages into the queue and closes it once nothing more will come; a
 * consumer pops the items and commits them to the library. The fixture's 24 WAV files outnumber
 * the queue's 8 places, so staging them can end only if someone pops or cancels. The folders left
 * under the media root show what became of the copies.
 */
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "import/pipeline/StageMediaImportsParallel.h"
#include "import/pipeline/StagedImportCommitTurn.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

namespace plinova
{
namespace
{
// Asset folders (media_...) under the media root's year/month folders.
int assetFolderCount (const juce::File& mediaRoot)
{
    int n = 0;
    // The search is recursive, so a match counts only three levels down: for root/2025/01/media_x
    // the three parents are 01, 2025 and root.
    for (const auto& entry : juce::RangedDirectoryIterator (mediaRoot, true, "media_*", juce::File::findDirectories))
        n += entry.getFile().getParentDirectory().getParentDirectory().getParentDirectory() == mediaRoot ? 1 : 0;
    return n;
}

struct StageMediaTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();
        const auto sine = test::makeSine (2, 48000, 48000.0, 440.0, 0.3f);
        for (int i = 0; i < 24; ++i)
        {
            const auto file = temp.file ("in/tone" + juce::String (i).paddedLeft ('0', 2) + ".wav");
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (test::writeWav (file, sine, 48000.0, 16));
            items.push_back ({ file, "/music" });
        }
    }

    test::TempFolder temp;
    MediaLibrary library;
    std::vector<ImportStageWorkItem> items;
};

TEST_F (StageMediaTest, EveryFileReachesTheQueueInOrderWithThrottledProgress)
{
    BoundedStagedImportQueue queue (8);
    auto trace = std::make_shared<ImportPerformanceTrace> ("library-import", (int) items.size());
    std::atomic<int> staged { 0 };
    std::vector<int> done;
    std::vector<int> order;
    std::atomic<bool> finished { false };

    // The consumer commits two at a time, as the message thread does.
    std::thread producer ([&] {
        stageMediaImportsParallel (library, items, {}, queue, [&] { ++staged; },
                                   [&] (int d, int total, const juce::File& file) {
                                       EXPECT_EQ (total, 24);
                                       // The count d starts at 1 and follows item order, so d = 1
                                       // belongs to items[0] even if another file was staged
                                       // first.
                                       EXPECT_EQ (file, items[(size_t) d - 1].file);
                                       done.push_back (d);
                                   },
                                   trace);
        queue.close();
        finished = true;
    });
    int committed = 0;
    // The order of the two tests matters. Once finished is true no more items can arrive, so an
    // empty queue is final; asked the other way round, the last item could arrive between the two
    // and be left behind.
    while (! (finished && queue.isEmpty()))
    {
        for (auto& item : queue.popBatch (2))
        {
            order.push_back (item.index);
            EXPECT_TRUE (item.staged.ok) << item.index;
            EXPECT_EQ (item.staged.parentFolderPath, "/music");
            committed += library.commitStagedImport (item.staged).isNotEmpty() ? 1 : 0;
        }
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ (committed, 24);
    EXPECT_EQ (staged.load(), 24);
    ASSERT_EQ (order.size(), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (order[(size_t) i], i);
    ASSERT_FALSE (done.empty());
    EXPECT_EQ (done.back(), 24); // the last is never held back
    EXPECT_LE (trace->queueMaxDepth(), 8);
    EXPECT_EQ (assetFolderCount (library.getMediaRoot()), 24);
}

TEST_F (StageMediaTest, CancelLeavesNoStagedFolderBehind)
{
    BoundedStagedImportQueue queue (8);
    auto flag = std::make_shared<std::atomic<bool>> (false);
    const CancelToken token (flag);
    std::atomic<int> pushed { 0 };
    // Nobody consumes: the staging fills the queue, blocks, and is cancelled.
    std::thread producer ([&] {
        stageMediaImportsParallel (library, items, token, queue, [&] { ++pushed; }, {}, nullptr);
        queue.close();
    });
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return pushed.load() >= 8; }));
    // The raised flag stops further staging; draining then deletes the waiting copies and refuses
    // a push blocked on the full queue, so that join can return.
    flag->store (true);
    queue.cancelAndDrain();
    producer.join();
    EXPECT_TRUE (queue.isEmpty());
    EXPECT_EQ (assetFolderCount (library.getMediaRoot()), 0);
}
// What the library import's commit turn makes of files that cannot be read
// or analysed: each is counted and logs one line with its reason.
TEST_F (StageMediaTest, CommitTurnCountsAndLogsWhatFails)
{
    const auto fifo = temp.file ("in/pipe.wav");
    // A named pipe exists but is not a regular file. A plain open for reading would wait for a
    // writer that never comes, so its type has to be checked first.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto garbage = temp.file ("in/garbage.wav");
    ASSERT_TRUE (garbage.replaceWithText ("RIFX not a wave file"));
    const std::vector<ImportStageWorkItem> three { { fifo, {} }, { garbage, {} }, items[0] };

    test::LogCapture log;
    BoundedStagedImportQueue queue (8);
    // No consumer is running yet, which works because three items fit into eight places and no
    // push has to wait.
    stageMediaImportsParallel (library, three, {}, queue, {}, {}, nullptr);
    queue.close();
    LibraryImportTally tally;
    // The turn returns the number of items it took, failed ones included: 1 imported, 1
    // inaccessible and 1 failed make 3.
    EXPECT_EQ (commitStagedImportTurn (library, queue, 8, {}, tally), 3);

    EXPECT_EQ (tally.imported, 1);
    EXPECT_EQ (tally.inaccessible, 1);
    EXPECT_EQ (tally.failed, 1);
    EXPECT_EQ (tally.rejectedFiles, juce::StringArray (garbage.getFullPathName()));
    EXPECT_EQ (log.linesStartingWith ("[library.import] inaccessible " + fifo.getFullPathName() + " - not a regular file").size(), 1);
    EXPECT_EQ (log.linesStartingWith ("[library.import] rejected " + garbage.getFullPathName() + " - not a well-formed WAVE file").size(), 1);
    EXPECT_EQ (assetFolderCount (library.getMediaRoot()), 1);
}
} // namespace
} // namespace plinova
