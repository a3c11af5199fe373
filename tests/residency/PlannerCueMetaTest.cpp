/*
 * Follows cue metadata from a hand-made SQLite file, through a connection that reads one row per
 * key, into a backend that keeps loaded rows in memory. Only a row with status 1 and layout
 * version 2 is found; a row failing either test gives the same answer as no row. The backend fills
 * its cache in ensure and answers lookup and sourceRate from that cache, so ensure has to come
 * first. The media keys, hashes and dependency messages are pinned to exact values.
 */
#include "common/TestSupport.h"
#include "model/SQLiteDatabase.h"
#include "residency/CueMetaConnection.h"
#include "residency/CueMetaKeys.h"
#include "residency/PlannerDependencyCheck.h"
#include "residency/ShadowPlannerMetaBackend.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// A hand-made media library database holding only the cue_meta table.
juce::File makeCueMetaFixture (const TempFolder& folder)
{
    const auto file = folder.file ("media.db");
    SQLiteDatabase db;
    // EXPECT rather than ASSERT, since the gtest ASSERT macros return without a value and so do
    // not compile in a function that returns a file.
    EXPECT_TRUE (db.open (file));
    // Each row to be refused fails one test only: pending (0) and failed (2) by status, old (1)
    // and newer (3) by meta_version. The row b2 is a second ready one, which the cache test leaves
    // unloaded.
    EXPECT_TRUE (db.exec (
        "CREATE TABLE cue_meta (media_key TEXT PRIMARY KEY, media_asset_id TEXT, status INTEGER, "
        "meta_version INTEGER, src_frames INTEGER, src_rate REAL, channels INTEGER, lufs REAL, "
        "auto_trim_start INTEGER, auto_trim_end INTEGER, seek_safe INTEGER);"
        "INSERT INTO cue_meta VALUES ('asset:a1', 'a1', 1, 2, 441000, 44100.0, 2, -14.5, 120, 440000, 1);"
        "INSERT INTO cue_meta VALUES ('asset:pending', 'pending', 0, 2, 1, 48000.0, 2, 0, 0, 0, 0);"
        "INSERT INTO cue_meta VALUES ('asset:failed', 'failed', 2, 2, 1, 48000.0, 2, 0, 0, 0, 0);"
        "INSERT INTO cue_meta VALUES ('asset:old', 'old', 1, 1, 1, 48000.0, 2, 0, 0, 0, 0);"
        "INSERT INTO cue_meta VALUES ('asset:newer', 'newer', 1, 3, 1, 48000.0, 2, 0, 0, 0, 0);"
        "INSERT INTO cue_meta VALUES ('asset:b2', 'b2', 1, 2, 96000, 48000.0, 1, -20.0, 0, 0, 0);"));
    db.close();
    return file;
}

TEST (PlannerCueMetaTest, OnlyReadyRowsOfTheCurrentLayoutAreFound)
{
    TempFolder folder;
    CueMetaConnection connection;
    ASSERT_TRUE (connection.open (makeCueMetaFixture (folder)));

    const auto a1 = connection.readReadyRow (CueMetaKeys::mediaKeyForAsset ("a1"));
    ASSERT_TRUE (a1.found);
    EXPECT_EQ (a1.mediaKey, "asset:a1");
    EXPECT_EQ (a1.mediaAssetId, "a1");
    EXPECT_EQ (a1.srcFrames, 441000);
    EXPECT_EQ (a1.srcRate, 44100.0);
    EXPECT_EQ (a1.channels, 2);
    EXPECT_EQ (a1.lufs, -14.5);
    EXPECT_EQ (a1.autoTrimStart, 120);
    EXPECT_EQ (a1.autoTrimEnd, 440000);
    EXPECT_TRUE (a1.seekSafe);
    EXPECT_EQ (a1.metaVersion, 2);

    EXPECT_TRUE (connection.readReadyRow ("asset:b2").found);
    // The last two keys have no row at all; they miss in the same way as the rows that are present
    // but not ready.
    for (const char* key : { "asset:pending", "asset:failed", "asset:old", "asset:newer", "asset:none", "" })
        EXPECT_FALSE (connection.readReadyRow (key).found) << key;
}

TEST (PlannerCueMetaTest, MissingDatabaseOrTableFindsNothing)
{
    TempFolder folder;
    CueMetaConnection missing;
    EXPECT_FALSE (missing.open (folder.file ("absent.db")));
    EXPECT_FALSE (missing.readReadyRow ("asset:a1").found);
    EXPECT_FALSE (folder.file ("absent.db").exists()) << "opening never creates the file";

    const auto empty = folder.file ("empty.db");
    {
        // The inner scope destroys this handle before the connection opens the same file. A
        // database without cue_meta still opens, and the miss shows only at the read.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (empty));
        ASSERT_TRUE (db.exec ("CREATE TABLE other (x INTEGER);"));
    }
    CueMetaConnection noTable;
    ASSERT_TRUE (noTable.open (empty));
    EXPECT_FALSE (noTable.readReadyRow ("asset:a1").found);
}

TEST (PlannerCueMetaTest, BackendCachesWhatItLoads)
{
    TempFolder folder;
    CueMetaConnection connection;
    ASSERT_TRUE (connection.open (makeCueMetaFixture (folder)));
    ShadowPlannerMetaBackend backend (&connection);

    CueMeta meta;
    EXPECT_EQ (backend.lookup ("asset:a1", meta), 0) << "lookups answer from the cache only";
    EXPECT_TRUE (backend.ensure ("asset:a1"));
    EXPECT_TRUE (backend.ensure ("asset:a1"));
    EXPECT_EQ (backend.loadCount(), 1) << "ensure does not reload a cached key";
    EXPECT_FALSE (backend.ensure ("asset:pending"));

    ASSERT_EQ (backend.lookup ("asset:a1", meta), 1);
    EXPECT_EQ (meta.srcFrames, 441000);
    EXPECT_EQ (meta.channels, 2);
    double rate = 0;
    EXPECT_TRUE (backend.sourceRate ("asset:a1", rate));
    EXPECT_EQ (rate, 44100.0);
    EXPECT_FALSE (backend.sourceRate ("asset:b2", rate)) << "not loaded yet";

    // A backend can be built without a connection; ensure then returns false even for a key the
    // fixture holds.
    ShadowPlannerMetaBackend unbound (nullptr);
    EXPECT_FALSE (unbound.ensure ("asset:a1"));
}

TEST (PlannerCueMetaTest, KeyTexts)
{
    EXPECT_EQ (CueMetaKeys::mediaKeyForAsset ("a1"), "asset:a1");
    EXPECT_EQ (CueMetaKeys::cueKey ("set-1", "bank-2", 14), "set-1|bank-2|14");
    EXPECT_EQ (CueMetaKeys::cueKeyHash (""), 0u);
    // The running value is multiplied by 101 before the next character is added, so "ab" gives 97
    // * 101 + 98 = 9895. The order of the characters therefore matters.
    EXPECT_EQ (CueMetaKeys::cueKeyHash ("ab"), uint64_t ('a') * 101 + 'b');
    EXPECT_EQ (CueMetaKeys::textHash (""), 0xcbf29ce484222325ull);

    TempFolder folder;
    const auto file = folder.file ("Intro.WAV");
    // Ten bytes on disk give the size:10 expected in the key. The file has to exist first, as a
    // file that is gone gets an empty key.
    ASSERT_TRUE (file.replaceWithData ("0123456789", 10));
    const auto key = CueMetaKeys::mediaKeyForFile (file);
    EXPECT_TRUE (key.startsWith ("file:" + file.getFullPathName() + "|size:10|mtime:")) << key;
    EXPECT_TRUE (key.contains ("Intro.WAV")) << "case is kept";
    EXPECT_TRUE (key.endsWith (juce::String (file.getLastModificationTime().toMilliseconds())));
    EXPECT_EQ (CueMetaKeys::mediaKeyForFile (folder.file ("gone.wav")), "");
}

TEST (PlannerCueMetaTest, DependencyCheckNamesWhatIsMissing)
{
    // The text has a character outside ASCII, written as its UTF-8 bytes, so it goes through
    // CharPointer_UTF8; a juce::String made from a plain char pointer expects ASCII.
    const auto prefix = juce::String (juce::CharPointer_UTF8 (
        "PreloadPlanner disabled \xe2\x80\x94 missing required dependency(ies): "));
    const auto all = PlannerDependencyCheck::run (true, true, true, true, true);
    EXPECT_TRUE (all.ok);
    EXPECT_TRUE (all.reason.isEmpty());

    EXPECT_EQ (PlannerDependencyCheck::run (true, true, true, true, false).reason, prefix + "clock (IClock)");
    // The flags run in the order readers, meta, poster, uiListener, clock. The names of the false
    // ones are joined in that order with a comma, so swapping two parameters would change these
    // messages.
    const auto two = PlannerDependencyCheck::run (false, false, true, true, true);
    EXPECT_FALSE (two.ok);
    EXPECT_EQ (two.reason, prefix + "readers (IAudioFileReaderFactory), meta (IMetaBackend)");
    EXPECT_EQ (PlannerDependencyCheck::run (true, true, false, false, true).reason,
               prefix + "poster (IMessagePoster), uiListener (IPlannerListener)");
}
} // namespace
} // namespace plinova::test
