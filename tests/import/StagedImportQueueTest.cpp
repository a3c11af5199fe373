/*
 * Checks the parts between staging and commit: the bounded queue from producer to consumer, the
 * gate that decides between finish and cancel, the blended progress value, and the functions that
 * discard whole lists. A record changes owner on its way: a push takes it, a pop gives it to the
 * consumer, and a refused push or a drain deletes its folder. The records here own real folders,
 * so a folder count shows when that rule breaks.
 */
#include "common/TestSupport.h"
#include "import/pipeline/BoundedStagedImportQueue.h"
#include "import/pipeline/ImportDeliveryState.h"
#include "import/pipeline/StagedImportDisposers.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace plinova
{
namespace
{
using namespace std::chrono_literals;

// A staged record that owns a real folder with a copy in it.
MediaLibrary::StagedImport makeStaged (const juce::File& root, int n)
{
    MediaLibrary::StagedImport staged;
    staged.ok = true;
    staged.assetFolder = root.getChildFile ("media_" + juce::String (n).paddedLeft ('0', 12));
    staged.assetFolder.createDirectory();
    staged.stagedFile = staged.assetFolder.getChildFile ("original.wav");
    staged.stagedFile.replaceWithText ("copy");
    return staged;
}

int folderCount (const juce::File& root)
{
    return root.getNumberOfChildFiles (juce::File::findDirectories);
}

struct QueueTest : ::testing::Test
{
    test::TempFolder temp;
    // Never cancelled, so a push with it can be refused only by the queue itself.
    CancelToken open;
};

TEST_F (QueueTest, CapacityBelowOneHoldsOneItem)
{
    for (const int requested : { 0, -5, 1 })
    {
        BoundedStagedImportQueue queue (requested);
        EXPECT_EQ (queue.capacity(), 1) << requested;
        EXPECT_TRUE (queue.push (0, makeStaged (temp.path(), 0), open));
        // A second push waits for room; a cancelled token lets it go.
        auto token = CancelToken::makeNew();
        auto second = std::async (std::launch::async, [&] { return queue.push (1, makeStaged (temp.path(), 1), token); });
        EXPECT_EQ (second.wait_for (50ms), std::future_status::timeout);
        token.cancel();
        EXPECT_FALSE (second.get());
        EXPECT_EQ (queue.popBatch (8).size(), 1u);
        // The popped record belongs to the test and was not discarded, so its folder is still
        // there. The next round uses the same names and needs an empty root.
        temp.path().deleteRecursively();
        temp.path().createDirectory();
    }
}

TEST_F (QueueTest, NinthPushBlocksUntilTwoArePopped)
{
    BoundedStagedImportQueue queue (8);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (queue.push (i, makeStaged (temp.path(), i), open));
    std::atomic<bool> pushed { false };
    std::thread producer ([&] {
        queue.push (8, makeStaged (temp.path(), 8), open);
        pushed = true;
    });
    std::this_thread::sleep_for (40ms); // the producer is in its wait by now
    EXPECT_FALSE (pushed.load());
    auto batch = queue.popBatch (2);
    ASSERT_EQ (batch.size(), 2u);
    EXPECT_EQ (batch[0].index, 0);
    EXPECT_EQ (batch[1].index, 1);
    producer.join();
    EXPECT_TRUE (pushed.load());
    // The peak keeps its highest value: the depth went from 8 to 6 and then to 7 once the waiting
    // push got in. That is why the drain below finds 7, while the two popped copies are the test's
    // to discard.
    EXPECT_EQ (queue.peakDepth(), 8);
    for (auto& item : batch)
        MediaLibrary::discardStagedImport (item.staged);
    EXPECT_EQ (queue.cancelAndDrain(), 7);
    EXPECT_EQ (folderCount (temp.path()), 0);
}

TEST_F (QueueTest, PushAfterCloseIsQueuedAndPopZeroOrNegativeTakesNothing)
{
    BoundedStagedImportQueue queue (8);
    // Closing only marks the end of the supply and does not refuse a push. A consumer that takes
    // closed and empty as done therefore relies on the producer closing after its last push.
    queue.close();
    EXPECT_TRUE (queue.isClosed());
    EXPECT_TRUE (queue.push (3, makeStaged (temp.path(), 3), open));
    EXPECT_TRUE (queue.popBatch (0).empty());
    EXPECT_TRUE (queue.popBatch (-1).empty());
    EXPECT_FALSE (queue.isEmpty());
    auto items = queue.popBatch (5);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].index, 3);
    EXPECT_TRUE (items[0].staged.stagedFile.existsAsFile()); // the consumer owns it now
    EXPECT_TRUE (queue.isEmpty());
}

TEST_F (QueueTest, RefusedPushesDeleteTheirCopy)
{
    // Already cancelled token, on an empty queue.
    BoundedStagedImportQueue queue (8);
    auto token = CancelToken::makeNew();
    token.cancel();
    // The folder is made while the argument is evaluated, before push looks at the token, so the
    // refusal has a copy to delete although the queue has room.
    EXPECT_FALSE (queue.push (0, makeStaged (temp.path(), 0), token));
    EXPECT_EQ (folderCount (temp.path()), 0);

    // After cancelAndDrain every push is refused at once.
    BoundedStagedImportQueue drained (8);
    // Draining an empty queue returns 0 but still makes it refuse later pushes, and it may be
    // repeated.
    EXPECT_EQ (drained.cancelAndDrain(), 0);
    EXPECT_EQ (drained.cancelAndDrain(), 0);
    EXPECT_FALSE (drained.push (1, makeStaged (temp.path(), 1), open));
    EXPECT_EQ (folderCount (temp.path()), 0);
}

TEST_F (QueueTest, BlockedProducerLeavesOnTokenCancelOrDrain)
{
    struct Case
    {
        const char* name;
        bool viaDrain;
    };
    for (const auto& c : { Case { "token", false }, Case { "drain", true } })
    {
        BoundedStagedImportQueue queue (1);
        ASSERT_TRUE (queue.push (0, makeStaged (temp.path(), 0), open));
        auto token = CancelToken::makeNew();
        auto blocked = std::async (std::launch::async, [&] { return queue.push (1, makeStaged (temp.path(), 1), token); });
        ASSERT_EQ (blocked.wait_for (30ms), std::future_status::timeout) << c.name;
        // The drain counts only the record in the queue. The blocked producer's copy is deleted by
        // its own push, which returns false.
        if (c.viaDrain)
            EXPECT_EQ (queue.cancelAndDrain(), 1);
        else
            token.cancel();
        // Nothing else would free a place: a producer that stayed would never return.
        EXPECT_FALSE (blocked.get()) << c.name;
        if (! c.viaDrain)
        {
            EXPECT_EQ (queue.cancelAndDrain(), 1);
        }
        EXPECT_EQ (folderCount (temp.path()), 0) << c.name;
    }
}

TEST_F (QueueTest, CancelAndDrainDeletesEveryWaitingCopy)
{
    BoundedStagedImportQueue queue (8);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (queue.push (i, makeStaged (temp.path(), i), open));
    EXPECT_EQ (folderCount (temp.path()), 3);
    EXPECT_EQ (queue.cancelAndDrain(), 3);
    EXPECT_EQ (folderCount (temp.path()), 0);
    EXPECT_TRUE (queue.isEmpty());
}

TEST (ImportDeliveryStateTest, OneCloseWinsAndOnlyCancelRunsTheHandler)
{
    struct Case
    {
        const char* name;
        bool firstIsCancel;
        int handlerRuns;
    };
    for (const auto& c : { Case { "finish then cancel", false, 0 }, Case { "cancel then finish", true, 1 } })
    {
        ImportDeliveryState gate;
        int runs = 0;
        gate.setCancelHandler ([&] { ++runs; });
        // The first close returns true and later ones false. A finish that wins keeps the handler
        // from running even if cancel follows.
        EXPECT_TRUE (c.firstIsCancel ? gate.cancel() : gate.finish()) << c.name;
        EXPECT_FALSE (c.firstIsCancel ? gate.finish() : gate.cancel()) << c.name;
        EXPECT_FALSE (gate.cancel()) << c.name;
        EXPECT_EQ (runs, c.handlerRuns) << c.name;
        EXPECT_FALSE (gate.isActive());
    }
}

TEST (ImportDeliveryStateTest, HandlerOnClosedGateRunsAtOnceAndMayReenter)
{
    ImportDeliveryState gate;
    gate.finish();
    int runs = 0;
    // A handler set after the gate closed runs immediately, even though finish closed it here. One
    // set before finish would not have run, so the order of these calls matters.
    gate.setCancelHandler ([&] { ++runs; });
    EXPECT_EQ (runs, 1);

    // A handler that calls back into its gate does not deadlock.
    ImportDeliveryState reentrant;
    bool sawClosed = false;
    // The gate is already closed when the handler runs, so isActive and a nested cancel both
    // return false.
    reentrant.setCancelHandler ([&] { sawClosed = ! reentrant.isActive() && ! reentrant.cancel(); });
    EXPECT_TRUE (reentrant.cancel());
    EXPECT_TRUE (sawClosed);
}

TEST (ImportDeliveryStateTest, DeliverRunsOnlyWhileOpenAndCancelsOnThrow)
{
    ImportDeliveryState gate;
    int handler = 0;
    gate.setCancelHandler ([&] { ++handler; });
    int calls = 0;
    EXPECT_TRUE (gate.deliver ([&] { ++calls; }));
    // The callback runs, but the result tells whether the gate is still open afterwards, so it is
    // false. The next deliver no longer calls its callback, which leaves calls at 2.
    EXPECT_FALSE (gate.deliver ([&] { ++calls; gate.finish(); })); // closed by the callback itself
    EXPECT_FALSE (gate.deliver ([&] { ++calls; }));
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (handler, 0);

    ImportDeliveryState throwing;
    throwing.setCancelHandler ([&] { ++handler; });
    // The exception does not reach the caller: deliver returns false and cancels the gate, which
    // runs the handler.
    EXPECT_FALSE (throwing.deliver ([] { throw std::runtime_error ("commit failed"); }));
    EXPECT_FALSE (throwing.isActive());
    EXPECT_EQ (handler, 1);
}

TEST (BlendImportProgressTest, Cases)
{
    struct Case
    {
        double overall, stage;
        int committed, total;
        double expected;
    };
    // The values fit 0.8 * stage + 0.2 * committed / total, with overall as the lower bound. The
    // first case gives 0.4 + 0.05 = 0.45, above 0.3; the second gives the same 0.45 but keeps 0.9.
    const Case cases[] = {
        { 0.3, 0.5, 1, 4, 0.45 },
        { 0.9, 0.5, 1, 4, 0.9 },
        { 0.0, 0.5, 0, 0, 0.6 },  // total 0: committed share counts as 1
        { 0.0, 2.0, 9, 4, 1.0 },  // shares clamped
        { -1.0, -1.0, -3, 4, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (blendImportProgress (c.overall, c.stage, c.committed, c.total), c.expected, 1e-9)
            << c.overall << " " << c.stage << " " << c.committed << "/" << c.total;
}

TEST (StagedImportDisposersTest, ListsAreDiscardedAndEmptyPointersIgnored)
{
    test::TempFolder temp;
    auto list = std::make_shared<std::vector<MediaLibrary::StagedImport>>();
    list->push_back (makeStaged (temp.path(), 1));
    list->push_back (makeStaged (temp.path(), 2));
    discardStagedImports (list);
    discardStagedImports (nullptr);
    EXPECT_EQ (folderCount (temp.path()), 0);

    struct Record
    {
        int slot = 0;
        MediaLibrary::StagedImport staged;
    };
    auto records = std::make_shared<std::vector<Record>>();
    records->push_back ({ 4, makeStaged (temp.path(), 3) });
    discardStagedImportRecords (records, &Record::staged);
    // A bare nullptr carries no record type to deduce, so the type is named here.
    discardStagedImportRecords<Record> (nullptr, &Record::staged);
    EXPECT_EQ (folderCount (temp.path()), 0);
}
} // namespace
} // namespace plinova
