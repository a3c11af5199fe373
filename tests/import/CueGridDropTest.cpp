// The pure parts of drops onto the cue grid: slot planning, the capacity
// question, the summaries, the library asset preparation and the per-file
// commit against a fake main window.

#include "common/TestSupport.h"
#include "import/CueSlotPlan.h"
#include "import/LibraryAssetDrop.h"
#include "import/PadDropCapacity.h"
#include "import/PadDropCommit.h"

#include <gtest/gtest.h>

#include <map>

namespace plinova
{
namespace
{
// True marks a taken slot. Indexing is unchecked, so the slots in taken must lie below count.
std::vector<bool> occupancyWith (int count, std::initializer_list<int> taken)
{
    std::vector<bool> bits ((size_t) count, false);
    for (int slot : taken)
        bits[(size_t) slot] = true;
    return bits;
}

TEST (CueSlotPlanTest, FreeSlotsFromTheStartWithoutWrapping)
{
    struct Case
    {
        int start, slotCount, wanted;
        std::vector<bool> occupancy;
        std::vector<int> slots;
        int unplaced;
    };
    // In the first case the search starts at 5, passes over the taken 6 and 8, and returns 5, 7
    // and 9. In the third, pad 23 is the last of 24, so one of four wanted items is placed and
    // three are reported as unplaced. A negative wanted count gives an empty plan with nothing
    // unplaced.
    const Case cases[] = {
        { 5, 24, 3, occupancyWith (24, { 6, 8 }), { 5, 7, 9 }, 0 },
        { 6, 24, 3, occupancyWith (24, { 6, 8 }), { 7, 9, 10 }, 0 },
        { 23, 24, 4, occupancyWith (24, {}), { 23 }, 3 },        // the last slot: no wrap to 0
        { -3, 4, 2, occupancyWith (4, { 0 }), { 1, 2 }, 0 },      // a negative start counts as 0
        { 0, 6, 3, occupancyWith (2, { 0, 1 }), { 2, 3, 4 }, 0 }, // beyond the bits counts as free
        { 0, 6, -2, occupancyWith (6, {}), {}, 0 },
    };
    for (const auto& c : cases)
    {
        const auto plan = collectFreeCueSlots (c.start, c.slotCount, c.occupancy, c.wanted);
        EXPECT_EQ (plan.slots, c.slots) << "start " << c.start;
        EXPECT_EQ (plan.unplaced, c.unplaced) << "start " << c.start;
    }
    // The single plan takes the pad it is given or nothing. It has no occupancy to look at, and -1
    // is refused instead of being raised to 0 as in collectFreeCueSlots.
    EXPECT_EQ (singleCueSlotPlan (3, 24).slots, std::vector<int> { 3 });
    EXPECT_TRUE (singleCueSlotPlan (24, 24).slots.empty());
    EXPECT_EQ (singleCueSlotPlan (-1, 24).unplaced, 1);
    EXPECT_EQ (padDropSkipReasonName (PadDropSkipReason::staleGeneration), "stale-generation");
    // The name can also be looked up by plain number, and a number outside the known reasons gives
    // "?".
    EXPECT_EQ (padDropSkipReasonName (5), "source-missing");
    EXPECT_EQ (padDropSkipReasonName (9), "?");
}

TEST (PadDropCapacityTest, QuestionWordsFollowTheNounAndCounts)
{
    // The arguments are free pads, playable items and other items. The 2 others are not part of
    // the 10, so 10 - 4 leaves 6 extra files.
    const auto files = describePadDropCapacity (4, 10, 2, PadDropDialogNoun::playableFile);
    EXPECT_TRUE (files.canProceed);
    EXPECT_EQ (files.title, "Only 4 Cue Pads are available");
    EXPECT_EQ (files.message, "Plinova will import the first 4 playable files and skip 6 extra playable files.\n\n"
                              "2 folders/non-audio items will also be skipped.\n\nContinue?");
    EXPECT_EQ (files.buttons, juce::StringArray ("Import 4", "Cancel"));

    // With no other items their paragraph is left out, and the cue noun turns "import" into "add"
    // in both the message and the button.
    const auto cues = describePadDropCapacity (1, 3, 0, PadDropDialogNoun::cue);
    EXPECT_EQ (cues.title, "Only 1 Cue Pad is available");
    EXPECT_EQ (cues.message, "Plinova will add the first 1 cue and skip 2 extra cues.\n\nContinue?");
    EXPECT_EQ (cues.buttons, juce::StringArray ("Add 1", "Cancel"));

    // With no free pad there is nothing to confirm: canProceed is false and a lone OK replaces the
    // two choices.
    const auto none = describePadDropCapacity (0, 1, 1, PadDropDialogNoun::playableFile);
    EXPECT_FALSE (none.canProceed);
    EXPECT_EQ (none.title, "No Cue Pads are available");
    EXPECT_EQ (none.message, "1 playable file will not be imported.\n\n1 folder/non-audio item will also be skipped.");
    EXPECT_EQ (none.buttons, juce::StringArray ("OK"));
    EXPECT_EQ (padDropOverflowLogLine (0, 1, 1, false),
               "[cgd2b.assign] overflow-dialog capacity=0 total=1 notAudio=1 (no-capacity/ok)");
}

TEST (CueGridDropSummaryTest, StatusAndLogLines)
{
    CueGridDropTally files;
    // total covers the playable files, 4 assigned plus 6 surplus; the 2 non-audio items are
    // counted beside it.
    files.total = 10;
    files.assigned = 4;
    files.notAudio = 2;
    files.surplus = 6;
    EXPECT_EQ (describePadDropResult (files), "Added 4 Cue Pads. 2 skipped (folders/non-audio). 6 did not fit.");
    EXPECT_EQ (padDropDoneLogLine (files),
               "[cgd2b.assign] done assigned=4 failed=0 notAudio=2 stale=0 preflightSurplus=6 overflow=0");

    CueGridDropTally canceled;
    canceled.total = 5;
    canceled.assigned = 2;
    canceled.canceled = 1;
    canceled.cancelFlag = true;
    // Not reached is what remains of the total after the files already dealt with: 5 - 2 assigned
    // - 1 canceled = 2.
    EXPECT_EQ (describePadDropResult (canceled), "Added 2 Cue Pads. 1 canceled. Canceled (2 not reached).");
    EXPECT_TRUE (padDropDoneLogLine (canceled).endsWith (" not_reached=2"));

    // The library drop has its own wording and log prefix, and its line has no notAudio field.
    // Without the cancel flag no "not reached" part appears.
    CueGridDropTally assets;
    assets.total = 5;
    assets.assigned = 3;
    assets.surplus = 2;
    assets.prepared = 3;
    EXPECT_EQ (describeLibraryAssetDropResult (assets), "Added 3 Cue Pads. 2 did not fit.");
    EXPECT_EQ (libraryAssetDropDoneLogLine (assets),
               "[library.assign.batch] done assigned=3 failed=0 stale=0 surplus=2 overflow=0");

    CueGridDropTally stopped;
    stopped.total = 40;
    stopped.prepared = 10;
    stopped.cancelFlag = true;
    stopped.stale = 10;
    // Here not reached is counted from preparation, 40 - 10 prepared = 30. The 10 prepared entries
    // that went stale are reported separately and not counted twice.
    EXPECT_EQ (describeLibraryAssetDropResult (stopped), "Added 0 Cue Pads. 10 skipped (target changed). Canceled (30 not reached).");
    EXPECT_TRUE (libraryAssetDropDoneLogLine (stopped).endsWith (" not_reached=30"));

    CueGridDropTally one;
    one.assigned = 1;
    EXPECT_EQ (describeLibraryAssetDropResult (one), "Added 1 Cue Pad.");
}

TEST (LibraryAssetDropPreparationTest, PicksFilesByRankAndStopsAtTheTarget)
{
    // Stands in for the disk: the predicate passed to the preparation looks paths up here, so no
    // real files are needed.
    const std::set<juce::String> onDisk { "/m/a-copy.wav", "/m/b-opt.wav", "/m/b-copy.wav", "/m/d.wav", "/m/e.wav" };
    auto source = [] (juce::String id, bool known, bool ready, std::vector<std::pair<int32_t, juce::String>> files) {
        return LibraryAssetDropSource { id, "Title " + id, known, ready, std::move (files) };
    };
    // The number beside each path is its rank, and the lowest rank whose file exists wins,
    // whatever the list order. So "b" yields b-opt.wav although its copy is listed first, and "a"
    // falls back to rank 2.
    const std::vector<LibraryAssetDropSource> sources {
        source ("a", true, true, { { 1, "/m/a-opt.wav" }, { 2, "/m/a-copy.wav" } }), // optimized file gone
        source ("b", true, true, { { 2, "/m/b-copy.wav" }, { 1, "/m/b-opt.wav" } }),
        source ("c", true, true, { { 2, "/m/c-gone.wav" } }),
        source ("x", false, false, {}),
        source ("d", true, false, { { 3, "/m/d.wav" } }), // not cue-pad ready
        source ("e", true, true, { { 3, "/m/e.wav" } }),
        source ("f", true, true, { { 3, "/m/e.wav" } }),
    };
    std::atomic<bool> cancel { false };
    std::atomic<double> fraction { 0.0 };
    juce::StringArray stages;
    std::vector<LibraryAssetDropPrepared> prepared;
    const auto counts = prepareLibraryAssetDrop ((int) sources.size(), 3, cancel, sources, prepared,
                                                 { &fraction, [&] (const juce::String& t) { stages.add (t); } },
                                                 [&] (const juce::File& f) { return onDisk.count (f.getFullPathName()) != 0; });
    // Trace for a target of 3: a and b are ready, c, x and d are not, and e is the third ready
    // one. The loop stops there, so f is not attempted and becomes the surplus: 3 + 3 attempted +
    // 1 = 7 sources.
    EXPECT_EQ (counts.ready, 3);
    EXPECT_EQ (counts.notReady, 3);
    EXPECT_EQ (counts.surplus, 1);
    EXPECT_EQ (counts.attempted, 6);
    ASSERT_EQ (prepared.size(), 6u);
    EXPECT_EQ (prepared[0].playablePath, "/m/a-copy.wav");
    EXPECT_EQ (prepared[0].sourceKind, 2);
    EXPECT_EQ (prepared[1].sourceKind, 1);
    // Failure 3 stands for a known, ready asset with no file on disk, and 2 for an asset that is
    // not known. Failed entries keep their place in prepared, so its indexes follow the sources.
    EXPECT_EQ (prepared[2].failure, 3);
    EXPECT_EQ (prepared[3].failure, 2);
    EXPECT_FALSE (prepared[4].ready);
    EXPECT_TRUE (prepared[5].ready);
    // Progress is measured in ready pads against the target, not in sources tried, so it is
    // complete with one source left over.
    EXPECT_DOUBLE_EQ (fraction.load(), 1.0);
    EXPECT_EQ (stages[stages.size() - 1], "Preparing 3/3 Cue Pads");

    // The flag is read before the first source, so a drop canceled early attempts nothing.
    cancel = true;
    prepared.clear();
    EXPECT_EQ (prepareLibraryAssetDrop ((int) sources.size(), 3, cancel, sources, prepared, {}).attempted, 0);
}

// The main window as the commit sees it: one Bank of 24 pads.
struct FakePort final : CueGridCommitPort
{
    juce::String bankId = "bank-1";
    int slotCount = 24;
    // A slot without an entry is an empty pad, which cartIdAt reports as cart id 0.
    std::map<int, int> carts; // slot -> cart id
    // Must equal the 7 in the commit contexts below; a test changes it to make a drop stale.
    uint64_t generation = 7;
    std::set<juce::String> missingFiles;
    juce::StringArray assigned;
    juce::StringArray lines;
    bool assignFails = false;
    int nextAssetNumber = 1;

    int findBankIndexByStableId (const juce::String& id) const override { return id == bankId ? 0 : -1; }
    int slotCountOfBank (int bankIndex) const override { return bankIndex == 0 ? slotCount : 0; }
    int cartIdAt (int, int slot) const override
    {
        const auto found = carts.find (slot);
        return found != carts.end() ? found->second : 0;
    }
    uint64_t currentImportGeneration() const override { return generation; }
    // Files exist unless listed by name, so the source files of the stages need not be on disk.
    bool fileExists (const juce::File& f) const override { return missingFiles.count (f.getFileName()) == 0; }
    // Hands out media_new1, media_new2 and so on, so the number in an assigned id shows how many
    // imports were committed before it. The staged files are not touched.
    juce::String commitStagedImport (MediaLibrary::StagedImport&) override { return "media_new" + juce::String (nextAssetNumber++); }
    bool isAssetCuePadReady (const juce::String&) const override { return true; }
    bool assignLibraryAsset (const juce::String& assetId, int, int slot, ImportPerformanceTrace*) override
    {
        if (assignFails)
            return false;
        // Stores a nonzero cart id so that later reads of this pad find it taken, as they would
        // after a real assignment.
        carts[slot] = 100 + slot;
        assigned.add (assetId + "@" + juce::String (slot));
        return true;
    }
    void refreshPadButton (int, int) override {}
    void log (const juce::String& line) override { lines.add (line); }
};

struct PadDropCommitTest : ::testing::Test
{
    PadDropCommitContext context (int startSlot, bool single = false, int expectedCartId = 0)
    {
        return { "bank-1", startSlot, 7, single, expectedCartId, cancel, nullptr };
    }

    // Takes the occupancy as it is at this moment. Changes made to port.carts afterwards are
    // unknown to the state, which is how the tests imitate a pad filled while the drop was
    // running.
    PadDropCommitState stateFor (int startSlot)
    {
        PadDropCommitState state;
        state.nextSlot = startSlot;
        state.occupied = readBankOccupancy (port, 0, port.slotCount);
        return state;
    }

    // A stage that owns a real staged copy, so the test sees it deleted.
    PadDropStage stagedFile (const juce::String& name)
    {
        PadDropStage stage;
        stage.sourceFile = temp.file ("in/" + name);
        stage.staged.ok = true;
        stage.staged.assetFolder = temp.file ("media/" + name + "-asset");
        stage.staged.stagedFile = stage.staged.assetFolder.getChildFile ("original.wav");
        // juce::File::create also makes the missing parent folders, so the asset folder exists
        // from here on.
        stage.staged.stagedFile.create();
        return stage;
    }

    test::TempFolder temp;
    FakePort port;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>> (false);
};

TEST_F (PadDropCommitTest, ThreeFilesFillTheFreePadsFromTheDropSlot)
{
    // Set before stateFor, so pads 6 and 8 are in the snapshot and are passed over silently, not
    // counted as having no room.
    port.carts = { { 6, 60 }, { 8, 80 } };
    auto state = stateFor (5);
    const auto ctx = context (5);
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
    {
        auto stage = stagedFile (name);
        commitPadDropStage (port, stage, state, ctx);
    }
    EXPECT_EQ (port.assigned, juce::StringArray ("media_new1@5", "media_new2@7", "media_new3@9"));
    EXPECT_EQ (state.assigned, 3);
    // One past the last pad used. The state carries this from call to call, so the files must
    // share one state.
    EXPECT_EQ (state.nextSlot, 10);
}

TEST_F (PadDropCommitTest, EachCheckCountsAndLogsItsReason)
{
    struct Case
    {
        const char* name;
        std::function<void (FakePort&, PadDropCommitState&, std::atomic<bool>&)> arrange;
        bool single;
        int expectedCartId;
        // A pointer to member names the counter that must reach 1, so one loop can check different
        // counters.
        int PadDropCommitState::*counter;
        const char* logLine; // "" for none
    };
    // The two cart cases differ in what the drop expected on pad 5. Expecting cart 41 and finding
    // 42 is "cart-changed" and counts as stale; expecting an empty pad, 0, and finding 42 is
    // "slot-taken" and counts as noRoom.
    const Case cases[] = {
        { "canceled", [] (FakePort&, PadDropCommitState&, std::atomic<bool>& c) { c = true; }, false, 0,
          &PadDropCommitState::canceled, "" },
        { "stale generation", [] (FakePort& p, PadDropCommitState&, std::atomic<bool>&) { p.generation = 8; }, false, 0,
          &PadDropCommitState::stale, "[cgd2b.assign] skipped reason=stale-generation slot=5" },
        { "bank gone", [] (FakePort& p, PadDropCommitState&, std::atomic<bool>&) { p.bankId = "other"; }, false, 0,
          &PadDropCommitState::stale, "" },
        { "source missing", [] (FakePort& p, PadDropCommitState&, std::atomic<bool>&) { p.missingFiles.insert ("a.wav"); },
          false, 0, &PadDropCommitState::failed, "[cgd2b.assign] skipped reason=source-missing slot=5" },
        { "cart changed", [] (FakePort& p, PadDropCommitState&, std::atomic<bool>&) { p.carts[5] = 42; }, true, 41,
          &PadDropCommitState::stale, "[cgd2b.assign] skipped reason=cart-changed slot=5" },
        { "slot taken", [] (FakePort& p, PadDropCommitState&, std::atomic<bool>&) { p.carts[5] = 42; }, true, 0,
          &PadDropCommitState::noRoom, "[cgd2b.assign] skipped reason=slot-taken slot=5" },
        { "no room", [] (FakePort&, PadDropCommitState& s, std::atomic<bool>&) { s.nextSlot = 24; }, false, 0,
          &PadDropCommitState::noRoom, "" },
        { "assignment refused", [] (FakePort& p, PadDropCommitState&, std::atomic<bool>&) { p.assignFails = true; },
          false, 0, &PadDropCommitState::failed, "" },
    };
    for (const auto& c : cases)
    {
        // Port and cancel flag are reset for each case, or one case's arrangement would trip an
        // earlier check in the next.
        port = FakePort();
        *cancel = false;
        auto state = stateFor (5);
        // Runs after the state is read, so changes to the port look like events between the plan
        // and the commit.
        c.arrange (port, state, *cancel);
        auto stage = stagedFile ("a.wav");
        const auto copy = stage.staged.stagedFile;
        commitPadDropStage (port, stage, state, context (5, c.single, c.expectedCartId));
        EXPECT_EQ (state.*(c.counter), 1) << c.name;
        EXPECT_EQ (state.assigned, 0) << c.name;
        EXPECT_EQ (port.lines.joinIntoString ("|"), c.logLine) << c.name;
        // The refused assignment is left out: it needs the asset id that commitStagedImport
        // returns, so by then the staged copy has been handed to the library.
        if (c.counter != &PadDropCommitState::failed || ! port.assignFails)
        {
            EXPECT_FALSE (copy.exists()) << c.name << ": the stage's copy was left behind";
        }
    }
}

TEST_F (PadDropCommitTest, AStaleDropStaysStaleAndALateFullPadMovesOn)
{
    auto state = stateFor (5);
    port.generation = 9;
    for (int i = 0; i < 3; ++i)
    {
        auto stage = stagedFile ("s" + juce::String (i) + ".wav");
        commitPadDropStage (port, stage, state, context (5));
    }
    // Every file of a stale drop is counted, though the reason is logged once.
    EXPECT_EQ (state.stale, 3);
    EXPECT_EQ (port.lines.size(), 1); // only the first names the reason

    // A new port brings the generation back to 7 and empties the pads.
    port = FakePort();
    auto moving = stateFor (5);
    port.carts[5] = 50; // filled after the plan was read
    for (const auto* name : { "a.wav", "b.wav" })
    {
        auto stage = stagedFile (name);
        commitPadDropStage (port, stage, moving, context (5));
    }
    EXPECT_EQ (moving.noRoom, 1);
    // The first file is given up on pad 5 and not retried on pad 6, which goes to the second file.
    // The id media_new1 shows that the first file was turned away before its import was committed.
    EXPECT_EQ (port.assigned, juce::StringArray ("media_new1@6"));
}

TEST_F (PadDropCommitTest, LibraryAssetEntriesFillFreePadsAndSkipTakenOnes)
{
    LibraryAssetCommitState state;
    state.nextSlot = 0;
    state.occupied = readBankOccupancy (port, 0, 24);
    const LibraryAssetCommitContext ctx { "bank-1", 0, 7, false, 0, cancel };
    port.carts[0] = 10; // took the first free pad after the drop
    auto entry = [] (const char* id, bool ready) {
        return LibraryAssetDropPrepared { id, id, "/m/" + juce::String (id) + ".wav", 2, 0, ready };
    };
    // "a" meets the pad filled since the snapshot and is dropped, "b" is not ready and uses up no
    // pad, and "c" lands on pad 1.
    for (const auto& e : { entry ("a", true), entry ("b", false), entry ("c", true) })
        commitLibraryAssetDropEntry (port, e, state, ctx);
    EXPECT_EQ (state.assigned, 1);
    EXPECT_EQ (state.failed, 1);
    EXPECT_EQ (port.assigned, juce::StringArray ("c@1"));
    // A pad taken meanwhile counts as stale here, while the file commit counts the same event as
    // noRoom.
    EXPECT_EQ (state.stale, 1);
    // The entry that was not ready leaves no line; it shows in the failed counter alone.
    EXPECT_EQ (port.lines, juce::StringArray ("[library.assign.batch] skipped reason=slot-taken slot=0",
                                              "[library.assign.batch] assetId=c variant=original_copy bank=0 slot=1"));

    // A single drop onto a pad whose cart changed meanwhile.
    LibraryAssetCommitState single;
    single.occupied = readBankOccupancy (port, 0, 24);
    // Pad 1 holds cart 101 from the assignment of "c" above, not the expected 77. The pad comes
    // from the context, since this state's nextSlot is not set.
    commitLibraryAssetDropEntry (port, entry ("d", true), single, { "bank-1", 1, 7, true, 77, cancel });
    EXPECT_EQ (single.stale, 1);
    EXPECT_EQ (port.lines[port.lines.size() - 1], "[library.assign.batch] skipped reason=cart-changed slot=1");
}

TEST (AutoTrimFromCueMetaTest, TrimsAndSilences)
{
    ReadyCueMetaTrims row;
    row.autoTrimStartMs = 120;
    row.autoTrimEndMs = 4500;
    row.durationMs = 5000;
    const auto trims = autoTrimFromReadyCueMeta (row);
    EXPECT_TRUE (trims.found);
    EXPECT_EQ (trims.leadingSilenceMs, 120);
    // Trailing silence is the duration less the trim end: 5000 - 4500 = 500 ms.
    EXPECT_EQ (trims.trailingSilenceMs, 500);
    row.autoTrimEndMs = -1;
    // An end of -1 means no trim end, so the result is 0 and not 5000 + 1.
    EXPECT_EQ (autoTrimFromReadyCueMeta (row).trailingSilenceMs, 0);
    EXPECT_FALSE (autoTrimFromReadyCueMeta ({}).found);
}
} // namespace
} // namespace plinova
