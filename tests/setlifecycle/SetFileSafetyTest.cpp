/*
 * Tests the code that guards Set files: noticing that the open file has vanished, copying Sets
 * without damaging the source, reporting abandoned drafts without deleting them, listing where
 * media is used, and creating new drafts. Most cases build real SQLite Sets through writeSet in a
 * temporary folder, then damage, lock or backdate them before calling the code. Results are judged
 * by returned values and report lines, and by which files remain on disk.
 */
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "setlifecycle/FileLossWatch.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/OrphanDraftScan.h"
#include "setlifecycle/SetFileCopies.h"
#include "setlifecycle/SetLockService.h"
#include "setlifecycle/SetMediaUsage.h"
#include "InstanceTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// A saved Set with two Banks' worth of carts.
juce::File writeSet (const juce::File& file, const juce::String& name, SetModel& model)
{
    // The caller's model is cleared and filled, and stays available afterwards, so tests can
    // compare a copy with what was saved.
    model.reset();
    model.setDisplayName (name);
    for (int slot = 0; slot < 3; ++slot)
    {
        auto* cart = model.getOrCreateCart (0, slot);
        cart->name = "Pad " + juce::String (slot);
        cart->filePath = "/media/pad" + juce::String (slot) + ".wav";
        cart->mediaAssetId = "media_00000000000" + juce::String (slot);
    }
    SQLiteSetStore store;
    EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite));
    EXPECT_TRUE (store.save (model));
    // Closed before the path is returned, because callers go on to copy, backdate or alter the
    // file.
    store.close();
    return file;
}

TEST (FileLossWatch, ThreeMissesInARowAndOnlyOncePerFile)
{
    test::TempFolder temp;
    const auto file = temp.file ("show.plinova");
    const auto other = temp.file ("other.plinova");
    FileLossWatch watch;

    // The file does not exist yet, so these are misses one and two. Creating it before the third
    // check sets the count back to 0.
    EXPECT_FALSE (watch.check (false, file));
    EXPECT_FALSE (watch.check (false, file));
    file.create(); // reappears before the third check
    EXPECT_FALSE (watch.check (false, file));
    EXPECT_EQ (watch.missCount(), 0);

    file.deleteFile();
    EXPECT_FALSE (watch.check (false, file));
    // With one miss counted, a check during a save clears it. The next three misses therefore give
    // false, false, true; without the reset, the second of them would already have returned true.
    EXPECT_FALSE (watch.check (true, file)); // a save in progress resets the count
    EXPECT_FALSE (watch.check (false, file));
    EXPECT_FALSE (watch.check (false, file));
    EXPECT_TRUE (watch.check (false, file));
    watch.noteRehomed (file);

    // Five misses are more than the three needed, so the mark and not the count is what keeps the
    // result false.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE (watch.check (false, file)) << "a re-homed file is not re-homed again";

    // Once the open Set is another file, the mark goes.
    EXPECT_FALSE (watch.check (false, other));
    // The other file is missing as well, yet checking it is enough to clear the mark for the first
    // one.
    EXPECT_EQ (watch.lastRehomedFile(), juce::File());
}

TEST (SetFileCopies, ModelWrittenToANewFileHasNoIdentity)
{
    test::TempFolder temp;
    SetModel model;
    writeSet (temp.file ("source.plinova"), "Show", model);
    const auto oldId = model.stableSetId;
    // If the source had no identity, the comparison with oldId at the end would prove nothing.
    ASSERT_TRUE (oldId.isNotEmpty());

    const auto written = writeModelToNewSetFile (temp.path(), model);
    ASSERT_TRUE (written.existsAsFile());
    // The pattern asks for exactly 32 characters between "set_" and the extension.
    EXPECT_TRUE (written.getFileName().matchesWildcard ("set_????????????????????????????????.plinova", false));
    EXPECT_FALSE (written.getSiblingFile (written.getFileName() + ".tmp").exists());

    SQLiteSetStore store;
    SetModel loaded;
    ASSERT_TRUE (store.open (written, SQLiteSetStore::ReadWrite));
    ASSERT_TRUE (store.loadInto (loaded));
    // The copy must open as a Set of its own: the identities are blank, while the carts and
    // content fingerprint match the source. The fingerprint therefore cannot depend on the Set's
    // identity.
    EXPECT_TRUE (loaded.stableSetId.isEmpty());
    for (const auto& bank : loaded.banks)
        EXPECT_TRUE (bank.stableBankId.isEmpty());
    EXPECT_EQ (loaded.carts.size(), model.carts.size());
    EXPECT_EQ (loaded.computeContentFingerprint(), model.computeContentFingerprint());
    ASSERT_TRUE (store.save (loaded));
    // Saving the copy must not bring the source's identity back.
    EXPECT_NE (loaded.stableSetId, oldId);

    // The target folder was never created, and the failure is reported as an empty File.
    EXPECT_EQ (writeModelToNewSetFile (temp.file ("missing"), model), juce::File());
}

TEST (SetFileCopies, AdoptedCopyIsVerifiedAndBadInputLeavesNothing)
{
    test::TempFolder temp;
    const auto sets = temp.file ("sets");
    sets.createDirectory();
    SetModel model;
    const auto source = writeSet (temp.file ("outside/show.plinova"), "Outside Show", model);
    const auto sourceBytes = source.getSize();

    const auto copy = copySetFileIntoFolder (source, sets);
    ASSERT_TRUE (copy.file.existsAsFile()) << copy.error;
    EXPECT_EQ (copy.file.getParentDirectory(), sets);
    // Unlike writeModelToNewSetFile, an adopted copy keeps the source's identity, name and
    // fingerprint.
    EXPECT_EQ (copy.stableSetId, model.stableSetId);
    EXPECT_EQ (copy.displayName, "Outside Show");
    EXPECT_EQ (copy.contentFingerprint, model.contentFingerprint);
    EXPECT_EQ (source.getSize(), sourceBytes);

    // The unreadable flag separates two kinds of failure: false when the copy could not be made,
    // true when it was made but did not open as a Set.
    struct Case { const char* what; juce::File source; juce::String error; bool unreadable; };
    const auto garbage = temp.file ("outside/garbage.plinova");
    garbage.replaceWithText ("not a database at all");
    const auto noIdentity = temp.file ("outside/empty.plinova");
    {
        // Builds a valid SQLite database with an unrelated table. The copy itself succeeds, so
        // only the check for a Set can reject it.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (noIdentity));
        ASSERT_TRUE (db.exec ("CREATE TABLE t (x);"));
    }
    // A Set that lost its Banks table: the copy is made, but it does not open.
    SetModel damagedModel;
    const auto damaged = writeSet (temp.file ("outside/Damaged.plinova"), "Damaged", damagedModel);
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (damaged));
        // With foreign keys enforced, SQLite deletes a table's rows before dropping it, which
        // could fail or cascade into tables that refer to it. Switching them off removes the Banks
        // table alone.
        ASSERT_TRUE (db.exec ("PRAGMA foreign_keys = OFF; DROP TABLE banks;"));
    }
    const Case cases[] = {
        { "missing file", temp.file ("outside/none.plinova"), "Could not copy \"none.plinova\" into the Sets folder", false },
        { "not a database", garbage, "Could not copy \"garbage.plinova\" into the Sets folder", false },
        // The reasons name the file chosen, not the copy being checked.
        { "database without a Set", noIdentity, "empty.plinova is not a Set file", true },
        { "Set without its Banks", damaged, "Damaged.plinova is damaged: its Banks table is missing", true },
    };
    for (const auto& c : cases)
    {
        // Each bad source goes into the same folder that already holds the good copy, so anything
        // left behind shows up in the file count after the loop.
        const auto failed = copySetFileIntoFolder (c.source, sets);
        EXPECT_EQ (failed.file, juce::File()) << c.what;
        EXPECT_EQ (failed.error, c.error) << c.what;
        EXPECT_EQ (failed.unreadable, c.unreadable) << c.what;
    }
    EXPECT_EQ (sets.getNumberOfChildFiles (juce::File::findFiles), 1) << "only the good copy, no .tmp left";
}

// Gives each scan test a registered identity, a lock service bound to it and an empty drafts
// folder. The lock service receives a pointer to the identity, so the identity is declared earlier
// and destroyed later.
class OrphanDraftScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        identity.registerInstance (folders.instances, nullptr);
        locks.initialise (folders.locks, &identity);
        drafts.createDirectory();
    }

    juce::File draft (const juce::String& name, double ageDays)
    {
        SetModel model;
        const auto file = writeSet (drafts.getChildFile (name), "Draft " + name, model);
        // The time is set last, because saving the Set would stamp the file with the current time.
        // The display name is "Draft " plus the file name, which is the text the report is
        // expected to quote.
        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (ageDays));
        return file;
    }

    test::InstanceFolders folders;
    InstanceIdentity identity;
    SetLockService locks;
    // Initialised from folders, so it has to be declared after it.
    juce::File drafts = folders.root.getChildFile ("drafts");
};

TEST_F (OrphanDraftScanTest, ReportsOldReadableUnlockedDraftsAndDeletesNothing)
{
    const auto recent = draft ("recent.plinova", 3.5);
    const auto old = draft ("old.plinova", 10.0);
    old.getSiblingFile ("old.plinova-wal").replaceWithText ("x");
    old.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (10.0));
    // This draft and the two after it are 30 days old, well past the 7-day limit, so age cannot be
    // what spares them.
    const auto active = draft ("active.plinova", 30.0);
    const auto locked = draft ("locked.plinova", 30.0);
    // The lock is taken by the test's own instance, and the scan must still name that instance as
    // the live holder.
    ASSERT_EQ (locks.acquire (locked, "x", SetLockService::LockMode::ReadWrite).status, SetLockService::AcquireStatus::Acquired);
    const auto broken = drafts.getChildFile ("broken.plinova");
    broken.replaceWithText ("garbage");
    broken.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (30.0));

    const auto lines = scanOrphanDrafts (drafts, active, locks, juce::Time::getCurrentTime());
    const auto text = lines.joinIntoString ("\n");

    EXPECT_TRUE (text.contains ("[drafts.orphan] skip (too recent, 3.5d < 7d): " + recent.getFullPathName())) << text;
    EXPECT_TRUE (text.contains ("[drafts.orphan] would-cleanup (age 10.0d, name=\"Draft old.plinova\" +wal): "
                                + old.getFullPathName() + juce::String (juce::CharPointer_UTF8 ("  [DRY RUN \xe2\x80\x94 not deleted]"))))
        << text;
    EXPECT_TRUE (text.contains ("[drafts.orphan] skip (active Set): " + active.getFullPathName())) << text;
    EXPECT_TRUE (text.contains ("[drafts.orphan] skip (locked by live instance " + identity.instanceName() + "): "
                                + locked.getFullPathName()))
        << text;
    EXPECT_TRUE (text.contains ("[drafts.orphan] Skipped unreadable draft candidate: uncertain/corrupt; not eligible for cleanup: "
                                + broken.getFullPathName()))
        << text;
    // The counts follow from the five drafts: one candidate (old) and four skipped (recent,
    // active, locked, broken). The -wal file beside the old draft is not counted as a draft.
    EXPECT_TRUE (lines[lines.size() - 1].startsWith ("[drafts.orphan] dry-run complete: scanned=5 candidates=1 skipped=4 (deleted 0"));

    // Files are checked as well as the text, since a dry run may report a cleanup but must leave
    // the candidate and its -wal in place.
    for (const auto& f : { recent, old, active, locked, broken })
        EXPECT_TRUE (f.existsAsFile());
    EXPECT_TRUE (old.getSiblingFile ("old.plinova-wal").existsAsFile());
}

TEST_F (OrphanDraftScanTest, OneRecentDraftAndNoFolder)
{
    draft ("a.plinova", 3.5);
    // The empty File means that no Set is active, so no draft is skipped for that reason.
    const auto lines = scanOrphanDrafts (drafts, {}, locks, juce::Time::getCurrentTime());
    EXPECT_TRUE (lines[lines.size() - 1].startsWith ("[drafts.orphan] dry-run complete: scanned=1 candidates=0 skipped=1"));

    const auto none = scanOrphanDrafts (folders.root.getChildFile ("nothing"), {}, locks, juce::Time::getCurrentTime());
    // A missing folder gives one explanatory line, not an empty list.
    EXPECT_EQ (none, juce::StringArray ("[drafts.orphan] dry-run: no drafts folder; nothing to scan"));
}

TEST (SetMediaUsage, EntriesAndUsedInMenuItems)
{
    SetModel model;
    model.reset();
    model.renameBank (0, "Intro");
    model.renameBank (1, "Outro");
    auto assign = [&] (int bank, int slot, const juce::String& asset, const juce::String& path) {
        auto* cart = model.getOrCreateCart (bank, slot);
        cart->mediaAssetId = asset;
        cart->filePath = path;
    };
    // One asset in two Banks gives two entries, in Bank order. The two carts after it each lack
    // half of what makes a use, so four carts give two entries.
    assign (0, 0, "media_a", "/a.wav");
    assign (1, 2, "media_a", "/a.wav");
    assign (1, 3, "media_b", "");   // no file: not a use
    assign (0, 4, "", "/c.wav");    // no asset: not a use

    const auto entries = buildSetMediaUsageEntries (model);
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].bankName, "Intro");
    EXPECT_EQ (entries[1].bankName, "Outro");
    EXPECT_EQ (entries[1].slot, 2);
    EXPECT_EQ (entries[0].stableBankId, model.findBank (0)->stableBankId);

    AssetUsageSummary summary;
    // The first Set has no name and is the current one, so it shows as "Untitled Set (current)"
    // followed by its Bank names. The second has no Banks listed and shows its name alone.
    summary.sets.push_back ({ {}, juce::StringArray ("Intro", "Outro"), true });
    summary.sets.push_back ({ "Other Show", {}, false });
    summary.inDjPlaylist = true;
    EXPECT_EQ (assetUsedInMenuItems (summary),
               juce::StringArray (juce::String (juce::CharPointer_UTF8 ("Untitled Set (current) \xe2\x80\x94 Intro \xc2\xb7 Outro")),
                                  "Other Show", "DJ Playlist"));
    // An empty summary still gives one item, so the menu is never blank.
    EXPECT_EQ (assetUsedInMenuItems ({}), juce::StringArray ("Not used in any Set"));
}
} // namespace
} // namespace plinova

#include "setlifecycle/DraftCreation.h"

namespace plinova
{
namespace
{
TEST (DraftCreation, NewDraftsAreNamedUntitledThenNumberedAndOpen)
{
    test::TempFolder temp;
    const auto drafts = temp.file ("drafts");
    juce::String error;

    // The drafts folder does not exist yet; creating the first draft has to make it.
    auto first = createDraftSet (drafts, error);
    ASSERT_NE (first.store, nullptr) << error;
    EXPECT_TRUE (first.store->isOpen());
    EXPECT_EQ (first.name, "Untitled");
    // The file name is separate from the display name: its stem is 36 characters long, while the
    // draft is called "Untitled".
    EXPECT_EQ (first.file.getFileNameWithoutExtension().length(), 36);
    EXPECT_TRUE (first.stableSetId.isNotEmpty());
    first.store->close();

    auto second = createDraftSet (drafts, error);
    ASSERT_NE (second.store, nullptr) << error;
    // The first draft already holds "Untitled", although its store is closed, so numbering goes on
    // with 2.
    EXPECT_EQ (second.name, "Untitled 2");
    EXPECT_NE (second.stableSetId, first.stableSetId);
    second.store->close();
    EXPECT_EQ (drafts.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);

    // A plain file in the folder's place makes creation fail, which is reported by a null store
    // together with the error text.
    const auto blocked = temp.file ("file-not-folder");
    blocked.replaceWithText ("x");
    const auto failed = createDraftSet (blocked, error);
    EXPECT_EQ (failed.store, nullptr);
    EXPECT_EQ (error, "Could not create the drafts folder");
}
} // namespace
} // namespace plinova
