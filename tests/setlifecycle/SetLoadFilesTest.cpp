/*
 * Checks how an untitled Set file is created and how a Set is copied for temporary use, working on
 * real SQLite files in throwaway folders. writeSet puts a named Set on disk, the functions under
 * test work on its path, and identityOf reads the stored id, fingerprint and name back for
 * comparison. A copy takes two calls: pickTemporaryCopyFile chooses a free name, then
 * makeTemporarySetCopy fills that file and clears its identity. The failure tests look at the
 * reported reason and at what is left in the folder.
 */
#include "setlifecycle/SetTemporaryCopy.h"
#include "setlifecycle/UntitledSetFile.h"

#include "common/TestSupport.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "platform/ChildFileWithin.h"

#include <gtest/gtest.h>


using namespace plinova;

namespace
{
// Hands the same path back, so a call can stand where a file is expected. The checks are EXPECT_
// because a fatal ASSERT_ only compiles in a function returning void; after a failed save the test
// therefore goes on.
juce::File writeSet (const juce::File& file, const juce::String& name)
{
    SetModel model;
    model.reset();
    model.setDisplayName (name);
    SQLiteSetStore store;
    EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    EXPECT_TRUE (store.save (model)) << store.lastErrorMessage;
    store.close();
    return file;
}

struct Identity
{
    juce::String id, fingerprint, name;
};

// The result carries no sign of a failed read, so a test that compares against the original first
// asserts that its id is filled.
Identity identityOf (const juce::File& file)
{
    Identity i;
    SQLiteSetStore::readFileIdentity (file, i.id, i.fingerprint, i.name);
    return i;
}

// Committed untitled Set ------------------------------------------------------------

TEST (UntitledSetFile, CommittedFileHoldsFourBanksANameAndAStableId)
{
    test::TempFolder folder;
    juce::String error;
    const auto first = createUntitledSetFile (folder.path(), error);
    ASSERT_NE (first, juce::File()) << error;
    EXPECT_TRUE (error.isEmpty());
    // Each question mark stands for exactly one character, so the pattern also fixes the length of
    // the name; false makes the match case-sensitive. The next check drops the four characters of
    // "set_" and allows only lower-case hex digits after them.
    EXPECT_TRUE (first.getFileName().matchesWildcard ("set_????????????????????????????????.plinova", false)) << first.getFileName();
    EXPECT_TRUE (first.getFileNameWithoutExtension().substring (4).containsOnly ("0123456789abcdef"));

    SQLiteSetStore store;
    SetModel model;
    ASSERT_TRUE (store.open (first, SQLiteSetStore::ReadOnly));
    ASSERT_TRUE (store.loadInto (model));
    store.close();
    EXPECT_EQ (model.banks.size(), 4u);
    EXPECT_EQ (model.displayName, "Untitled");
    EXPECT_FALSE (model.stableSetId.isEmpty());

    // A second one beside it takes the next free name; nothing temporary stays.
    const auto second = createUntitledSetFile (folder.path(), error);
    ASSERT_NE (second, juce::File()) << error;
    // The number belongs to the name stored inside the file. The file name holds only hex digits,
    // so the display name has to be read back.
    EXPECT_EQ (identityOf (second).name, "Untitled 2");
    EXPECT_TRUE (folder.path().findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
}

// A plain file in place of the folder makes the creation fail for root as well, which a missing
// write permission would not. The one child counted at the end is that plain file.
TEST (UntitledSetFile, AFolderThatCannotHoldFilesGivesTheErrorAndNoFile)
{
    test::TempFolder folder;
    const auto notAFolder = folder.file ("plain");
    notAFolder.replaceWithText ("a file where the Sets folder should be");
    juce::String error;
    const auto file = createUntitledSetFile (notAFolder, error);
    EXPECT_EQ (file, juce::File());
    EXPECT_TRUE (error.startsWith ("Could not create the Set file: ")) << error;
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Temporary copies --------------------------------------------------------------------

TEST (TemporaryCopyName, CopyThenNumberedUpToNinetyNine)
{
    test::TempFolder folder;
    const auto show = folder.file ("Show.plinova");
    EXPECT_EQ (pickTemporaryCopyFile (show), folder.file ("Show copy.plinova"));
    folder.file ("Show copy.plinova").replaceWithText ("x");
    EXPECT_EQ (pickTemporaryCopyFile (show), folder.file ("Show copy (2).plinova"));
    folder.file ("Show copy (2).plinova").replaceWithText ("x");
    folder.file ("Show copy (4).plinova").replaceWithText ("x");
    // The unnumbered copy, (2) and (4) are taken, and the lowest free number wins: 3, not 5.
    EXPECT_EQ (pickTemporaryCopyFile (show), folder.file ("Show copy (3).plinova"));
    // Fills (3) to (99), writing over (4) once more. With the unnumbered copy and (2) that makes
    // 99 taken names, and the answer is an empty File instead of a name with (100).
    for (int n = 3; n <= 99; ++n)
        folder.file ("Show copy (" + juce::String (n) + ").plinova").replaceWithText ("x");
    EXPECT_EQ (pickTemporaryCopyFile (show), juce::File());
}

// The loop at the end accepts the copy and names beginning with "Show.plinova", such as SQLite's
// journal files of the open original. A journal of the copy would begin with "Show copy.plinova"
// and fail, so the call must leave none behind.
TEST (TemporaryCopy, CopyHasTheContentButNoIdentityAndTheOriginalIsUntouched)
{
    test::TempFolder folder;
    const auto original = writeSet (folder.file ("Show.plinova"), "Show");
    // The original stays open on a connection of its own, as in the holding instance.
    SQLiteSetStore holder;
    ASSERT_TRUE (holder.open (original, SQLiteSetStore::ReadWrite));
    const auto before = identityOf (original);
    ASSERT_FALSE (before.id.isEmpty());

    const auto target = pickTemporaryCopyFile (original);
    juce::String detail;
    ASSERT_EQ (makeTemporarySetCopy (original, target, detail), TemporaryCopyFailure::None) << detail;

    const auto copy = identityOf (target);
    EXPECT_TRUE (copy.id.isEmpty());
    EXPECT_TRUE (copy.fingerprint.isEmpty());
    // The name counts as content, not identity: it stays "Show" although the file is called "Show
    // copy".
    EXPECT_EQ (copy.name, "Show");
    const auto after = identityOf (original);
    EXPECT_EQ (after.id, before.id);
    EXPECT_EQ (after.fingerprint, before.fingerprint);
    // Only the copy and the original (with its live siblings) are in the folder.
    for (const auto& f : folder.path().findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_TRUE (f.getFileName().startsWith ("Show.plinova") || f == target) << f.getFileName();
}

// A Set whose name juce::File would misread ("~" as a home folder) or that
// an archive path may not hold (a back slash, a drive) is copied beside it,
// under its name.
TEST (TemporaryCopy, ASetWithAnyLegalNameIsCopiedBesideIt)
{
    for (const juce::String stem : { "~Gig", "A:Side", "Jingles\\Gig" })
    {
        test::TempFolder folder;
        const auto original = writeSet (childFileNamed (folder.path(), stem + ".plinova"), stem);
        ASSERT_TRUE (original.existsAsFile()) << stem;
        const auto target = pickTemporaryCopyFile (original);
        // Compared as text, because building the expected File from the stem would put the name
        // through the path parsing that this test is about.
        EXPECT_EQ (target.getFullPathName(), folder.path().getFullPathName() + "/" + stem + " copy.plinova");

        juce::String detail;
        ASSERT_EQ (makeTemporarySetCopy (original, target, detail), TemporaryCopyFailure::None) << detail;
        EXPECT_TRUE (target.existsAsFile()) << stem;
        EXPECT_EQ (identityOf (target).name, stem);
        EXPECT_TRUE (identityOf (target).id.isEmpty());
    }
}

TEST (TemporaryCopy, AnOriginalThatCannotBeReadGivesACopyFailure)
{
    test::TempFolder folder;
    const auto broken = folder.file ("Broken.plinova");
    broken.replaceWithText ("this is not a database at all, only text");
    const auto target = pickTemporaryCopyFile (broken);
    juce::String detail;
    // Choosing a name works for this file; the copying step is what fails, so the reason is Copy
    // and not ClearIdentity.
    EXPECT_EQ (makeTemporarySetCopy (broken, target, detail), TemporaryCopyFailure::Copy);
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
}

// The identity clearing can fail (here the file holds a constraint of its
// own, so the copy is not even opened for it): the copy must not stay with
// the original's stable id, or it would take the original's place in the
// Sets list.
TEST (TemporaryCopy, ACopyWhoseIdentityCannotBeClearedIsRemoved)
{
    test::TempFolder folder;
    const auto original = writeSet (folder.file ("Show.plinova"), "Show");
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (original));
        // The same table with one more constraint: its stable id may not be cleared.
        ASSERT_TRUE (db.exec ("PRAGMA foreign_keys = OFF;"
                              "CREATE TABLE sets_fixed AS SELECT * FROM sets;"
                              "DROP TABLE sets;"
                              "CREATE TABLE sets (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '',"
                              " created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '',"
                              " stable_set_id TEXT NOT NULL DEFAULT '', content_fingerprint TEXT NOT NULL DEFAULT '',"
                              " source_package_id TEXT NULL, last_fingerprinted_at TEXT NULL, deleted_at TEXT NULL,"
                              " CONSTRAINT identity_is_fixed CHECK (stable_set_id <> ''));"
                              "INSERT INTO sets SELECT * FROM sets_fixed;"
                              "DROP TABLE sets_fixed;")) << db.lastErrorMessage();
        db.close();
    }
    const auto target = pickTemporaryCopyFile (original);
    juce::String detail;
    EXPECT_EQ (makeTemporarySetCopy (original, target, detail), TemporaryCopyFailure::ClearIdentity);
    // The failure value names only the step; the cause, here the violated constraint, is found in
    // detail.
    EXPECT_TRUE (detail.contains ("identity_is_fixed")) << detail;
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (identityOf (original).id.isEmpty());
}
} // namespace
