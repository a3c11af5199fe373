/*
 * Pins down the decisions made around loading a Set: what to do with the result of a background
 * read, what to try after a failed load, and which file to open at start-up. These are mostly
 * written as tables with one row per case, and each row's label or inputs are printed when it
 * fails. Naming rules, the timing log lines and the cue usage time format follow. The naming and
 * start-up tests use real files in a temporary folder, the others plain values.
 */
#include "setlifecycle/SetLoadDecisions.h"
#include "setlifecycle/SetNaming.h"
#include "setlifecycle/SetSwitchTimings.h"

#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Async decision ----------------------------------------------------------------

struct DecisionCase
{
    const char* name;
    AsyncSetLoadFacts facts;
    AsyncSetLoadDecision expected;
};

// Fills the struct by position so that a table row fits on one line. The first two arguments are
// the read's own generation and the loader's: 5 and 5 is current, 4 and 5 is out of date.
AsyncSetLoadFacts facts (int32_t g, int32_t current, bool shutting, bool cancelled, bool failed, bool pending)
{
    AsyncSetLoadFacts f;
    f.generation = g;
    f.loaderGeneration = current;
    f.shuttingDown = shutting;
    f.cancelled = cancelled;
    f.readFailed = failed;
    f.fileIsPending = pending;
    return f;
}

TEST (AsyncSetLoadDecisionTable, EachCaseGivesItsDecision)
{
    // The rows also fix the order of the checks. An older generation is dropped even if the read
    // failed (3 against 5), while a current failed read falls back even when the file is not the
    // pending one. Being the pending file decides only for a read that succeeded.
    const DecisionCase cases[] = {
        { "current read of the pending file", facts (5, 5, false, false, false, true), AsyncSetLoadDecision::Apply },
        { "older generation", facts (4, 5, false, false, false, true), AsyncSetLoadDecision::Drop },
        { "shutting down", facts (5, 5, true, false, false, true), AsyncSetLoadDecision::Drop },
        { "cancelled read", facts (5, 5, false, true, false, true), AsyncSetLoadDecision::Drop },
        { "failed read falls back", facts (5, 5, false, false, true, true), AsyncSetLoadDecision::SyncFallback },
        { "failed read of another file still falls back", facts (5, 5, false, false, true, false),
          AsyncSetLoadDecision::SyncFallback },
        { "failed but older is dropped", facts (3, 5, false, false, true, true), AsyncSetLoadDecision::Drop },
        { "another file", facts (5, 5, false, false, false, false), AsyncSetLoadDecision::Drop },
    };
    for (const auto& c : cases)
        EXPECT_EQ (decideAsyncSetLoadOutcome (c.facts), c.expected) << c.name;
}

// Recovery chain ------------------------------------------------------------------

TEST (SetLoadRecoveryTable, PreviousThenUntitledThenStop)
{
    struct Case
    {
        SetLoadRecovery recovery;
        bool previousUsable;
        SetLoadRecoveryStep expected;
    };
    // Covers the four recovery states with both values of previousUsable, which matters only from
    // Normal. Each state leads to a later step and the last two stop, so repeated failures cannot
    // loop.
    const Case cases[] = {
        { SetLoadRecovery::Normal, true, SetLoadRecoveryStep::ReopenPrevious },
        { SetLoadRecovery::Normal, false, SetLoadRecoveryStep::OpenUntitled },
        { SetLoadRecovery::ReopenPrevious, true, SetLoadRecoveryStep::OpenUntitled },
        { SetLoadRecovery::ReopenPrevious, false, SetLoadRecoveryStep::OpenUntitled },
        { SetLoadRecovery::UntitledFallback, true, SetLoadRecoveryStep::Stop },
        { SetLoadRecovery::UntitledFallback, false, SetLoadRecoveryStep::Stop },
        { SetLoadRecovery::ReadOnlyAfterLockFailure, true, SetLoadRecoveryStep::Stop },
        { SetLoadRecovery::ReadOnlyAfterLockFailure, false, SetLoadRecoveryStep::Stop },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chooseSetLoadRecovery (c.recovery, c.previousUsable), c.expected)
            << (int) c.recovery << " previousUsable=" << c.previousUsable;
}

// Start-up candidates --------------------------------------------------------------

class StartupCandidatesTest : public ::testing::Test
{
protected:
    // The content is a single letter and not a Set, so the choice has to work without opening the
    // file. A larger ageSeconds makes the file look older.
    juce::File make (const juce::String& name, int ageSeconds = 0)
    {
        auto f = folder.file (name);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("x");
        f.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (ageSeconds));
        return f;
    }

    // The callback looks at the deleted member when it is called, so a test must fill that member
    // before calling choose.
    StartupCandidateChoice choose (const StartupCandidates& c)
    {
        return chooseStartupCandidate (c, [this] (const juce::File& f) { return deleted.contains (f); });
    }

    test::TempFolder folder;
    juce::Array<juce::File> deleted;
};

TEST_F (StartupCandidatesTest, FirstUsableSourceWinsInOrder)
{
    const auto restored = make ("restored.plinova");
    const auto profile = make ("profile.plinova");
    const auto recent = make ("recent.plinova");
    const auto older = make ("older.plinova");
    // Ten seconds old against a thousand: a clear gap, so file time resolution cannot blur which
    // one is newer.
    const auto docNew = make ("docs/new.plinova", 10);
    const auto docOld = make ("docs/old.plinova", 1000);
    // Only a path: the file is never created, so it stands for a source whose file has gone.
    const auto missing = folder.file ("gone.plinova");

    struct Case
    {
        const char* name;
        juce::File restored, profile;
        juce::Array<juce::File> registry, documents;
        juce::Array<juce::File> deleted;
        juce::File expected;
        bool restoredUsed;
    };
    // The two lists are handled differently. The registry is taken in the order given, skipping
    // missing or deleted entries. The documents are listed older first, so taking the first entry
    // would fail the "newer file" row.
    const Case cases[] = {
        { "restored wins over the profile", restored, profile, { recent }, { docNew }, {}, restored, true },
        { "deleted restored falls to profile", restored, profile, {}, {}, { restored }, profile, false },
        { "missing profile falls to registry", {}, missing, { missing, recent, older }, { docNew }, {}, recent, false },
        { "deleted profile falls to registry", {}, profile, { older }, {}, { profile }, older, false },
        { "registry skips deleted rows", {}, {}, { recent, older }, {}, { recent }, older, false },
        { "documents: the newer file", {}, {}, {}, { docOld, docNew }, {}, docNew, false },
        { "documents: deleted dropped", {}, {}, {}, { docOld, docNew }, { docNew }, docOld, false },
        { "nothing", {}, missing, { missing }, {}, {}, {}, false },
    };
    for (const auto& c : cases)
    {
        StartupCandidates in;
        in.restored = c.restored;
        in.profileLastSet = c.profile;
        in.registryByLastOpened = c.registry;
        in.documentsFiles = c.documents;
        deleted = c.deleted;
        const auto out = choose (in);
        EXPECT_EQ (out.file, c.expected) << c.name;
        // True only when the restored file itself was chosen; a restored file that was deleted
        // gives false, although one was supplied.
        EXPECT_EQ (out.restoredUsed, c.restoredUsed) << c.name;
    }
}

// Naming ------------------------------------------------------------------------------

TEST (SetNaming, UniqueUntitledNameTakesTheFirstFreeNumber)
{
    struct Case
    {
        juce::StringArray taken;
        const char* expected;
    };
    // Numbering starts at 2, as the plain name counts as the first. With "Untitled", "Untitled 2"
    // and "Untitled 4" taken, the gap at 3 is used and not 5.
    const Case cases[] = {
        { {}, "Untitled" },
        { { "untitled", "Show" }, "Untitled" }, // case-sensitive
        { { "Untitled" }, "Untitled 2" },
        { { "Untitled", "Untitled 2", "Untitled 4" }, "Untitled 3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeUniqueUntitledName (c.taken), c.expected) << c.taken.joinIntoString (",");
}

TEST (SetNaming, DisplayNameOfOpenOtherAndUnreadableFiles)
{
    test::TempFolder folder;
    const auto named = folder.file ("a.plinova");
    {
        // The inner scope ends the store's life before the same file is read for its name.
        SetModel model;
        model.reset();
        model.setDisplayName ("Morning Show");
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (named, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (store.save (model));
    }
    const auto broken = folder.file ("Broken One.plinova");
    broken.replaceWithText ("not a database");

    // The second argument is the open file and the third its live name. An open file takes the
    // live name, or its file stem when that is empty, even though "Morning Show" is stored in it.
    // Another file is read for its stored name, and an unreadable one falls back to its stem.
    EXPECT_EQ (displayNameForSetFile ({}, named, "x"), "");
    EXPECT_EQ (displayNameForSetFile (named, named, "Live Name"), "Live Name");
    EXPECT_EQ (displayNameForSetFile (named, named, ""), "a");
    EXPECT_EQ (displayNameForSetFile (named, {}, "ignored"), "Morning Show");
    EXPECT_EQ (displayNameForSetFile (broken, {}, ""), "Broken One");
}

// Timings and the cue-usage time -------------------------------------------------------

TEST (SetSwitchTimings, LinesCarryEveryFieldAndUnattributedIsNeverNegative)
{
    SetSwitchTimings t;
    // The argument is the underrun count at the start of the pass. It is 7 here and 7 again at the
    // end, hence underrunDelta=0 below.
    t.beginPass (7);
    EXPECT_EQ (t.generation, 1u);
    t.dbOpenMs = 3.0;
    t.prepareMs = 1.0;
    t.modelLoadMs = 2.0;
    t.reloadUiMs = 4.0;
    t.hop2Ms = 5.0; // less than its phases: rounding of separate counters
    t.mtTurnMaxMs = 5.0;
    t.underrunsAtEnd = 7;
    // Prepare, model load and UI reload add up to 7 ms, more than the 5 ms of hop2, so the
    // difference of -2 is raised to 0.
    EXPECT_EQ (t.unattributedMs(), 0.0);
    const auto total = t.totalLine();
    // The total of 10.00 matches 3 + 1 + 2 + 4, the four phases set above.
    EXPECT_TRUE (total.startsWith ("[set-switch] gen=1 phase=total ms=10.00 dbOpen=3.00 prepare=1.00 modelLoad=2.00")) << total;
    EXPECT_TRUE (total.contains (" profile=0.00 v9Backfill=0.00 registry=0.00 cueUsage=0.00 schedulePreload=0.00 pads=0 binds=0 hop2Ms=5.00 unattributedMs=0.00 mtTurnMaxMs=5.00 underrunDelta=0"))
        << total;
    t.hop2Ms = 9.5;
    // 9.5 - 7 = 2.5. The 3 ms of dbOpen are not subtracted, so opening the database lies outside
    // hop2.
    EXPECT_DOUBLE_EQ (t.unattributedMs(), 2.5);
    EXPECT_TRUE (t.subphaseLine().startsWith ("[set-switch] gen=1 subphase plannerFeed=0.00 (reapPre=0.00 parkRebuild=0.00"));
    EXPECT_TRUE (t.subphaseLine().endsWith (" sidebar=0.00 missingMedia=0.00)"));

    // A new pass clears the phase times but carries the generation on from 1 to 2.
    t.beginPass (9);
    EXPECT_EQ (t.generation, 2u);
    EXPECT_EQ (t.dbOpenMs, 0.0);
    EXPECT_EQ (t.underrunsAtBegin, 9u);

    DeferredTailTimings d;
    d.registryMs = 1.234;
    // Times are printed with two decimals, so 1.234 becomes 1.23. The generation is passed in by
    // the caller.
    EXPECT_EQ (d.line (2), "[set-switch] deferred gen=2 profileMs=0.00 registryMs=1.23 sidebarRefreshMs=0.00 schedulePreloadMs=0.00");
}

TEST (CueUsageTime, BasicFormWithOffsetReadsBack)
{
    // Zero stands for no recorded time and gives empty text.
    EXPECT_EQ (formatCueUsageTime (0), "");
    // juce::Time counts months from 0, so 5 is June and appears as 06 in the text. The last
    // argument asks for local time, so the offset depends on the machine running the test.
    const int64_t ms = juce::Time (2026, 5, 12, 10, 11, 12, 345, true).toMilliseconds();
    const auto text = formatCueUsageTime (ms);
    EXPECT_TRUE (text.startsWith ("20260612T101112.345")) << text;
    // Date and time take up the first 19 characters, so a minus sign may appear only directly
    // after them, as the sign of the offset.
    EXPECT_FALSE (text.containsAnyOf (":-") && ! text.substring (19).startsWith ("-")) << text;
    const auto tail = text.substring (19);
    // The offset is either "Z" or a sign with four digits, such as "+0200", which makes five
    // characters.
    EXPECT_TRUE (tail == "Z" || (tail.length() == 5 && (tail[0] == '+' || tail[0] == '-'))) << text;
    // Reading the text back must give the same instant to the millisecond, which would fail if the
    // offset were wrong.
    EXPECT_EQ (juce::Time::fromISO8601 (text).toMilliseconds(), ms);
}
} // namespace
