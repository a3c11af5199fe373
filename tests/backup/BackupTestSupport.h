/*
 * Builds small profiles on disk, exports them to bundles, takes bundles apart and writes them
 * again with chosen damage, and turns a profile tree into text that can be compared. A test
 * usually goes from FixtureProfile through exportForTest to a bundle, then through unpackBundle to
 * a CraftedBundle, whose entries it edits before writeTo computes fresh checksums. For restores,
 * profileState gives one map per moment and describeDifference puts the mismatches into words. A
 * failing ASSERT inside a helper returns from that helper only, so the calling test runs on unless
 * it checks for fatal failures itself.
 */
#pragma once

#include "backup/BackupBundlePackage.h"
#include "common/TestSupport.h"
#include "model/SQLiteDatabase.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageTestSupport.h"
#include "platform/CancelToken.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace plinova::test
{
// A Set file with the tables a Set must have and `carts` carts, the first
// `assigned` of them bound to media (alternately by asset id and by path).
inline void makeSetDatabase (const juce::File& file, int carts, int assigned)
{
    file.getParentDirectory().createDirectory();
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (file));
    // Plain CREATE TABLE fails if the table exists, so the file must not already hold these
    // tables.
    ASSERT_TRUE (db.exec ("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                          "CREATE TABLE banks (id INTEGER PRIMARY KEY, name TEXT);"
                          "CREATE TABLE carts (id INTEGER PRIMARY KEY, bank_id INTEGER, media_asset_id TEXT,"
                          " file_path TEXT);"
                          "INSERT INTO meta VALUES ('name', 'fixture'); INSERT INTO banks VALUES (1, 'A');"));
    // With carts = 6 and assigned = 4, carts 0 and 2 get "asset-0" and "asset-2", carts 1 and 3
    // get "/audio/1.wav" and "/audio/3.wav", and carts 4 and 5 get an empty string in both
    // columns. The id is left to SQLite, which numbers the rows from 1, so cart i is row i + 1.
    for (int i = 0; i < carts; ++i)
    {
        auto insert = db.prepare ("INSERT INTO carts (bank_id, media_asset_id, file_path) VALUES (1, ?1, ?2);");
        const bool bound = i < assigned;
        insert.bindText (1, bound && i % 2 == 0 ? "asset-" + juce::String (i) : juce::String());
        insert.bindText (2, bound && i % 2 == 1 ? "/audio/" + juce::String (i) + ".wav" : juce::String());
        // step() is true only when there is a row to read, so an INSERT gives false whether it
        // worked or not; failed() tells the two apart.
        ASSERT_FALSE (insert.step());
        ASSERT_FALSE (insert.failed());
    }
    ASSERT_TRUE (db.close());
}

// Without the assets table the file is still a valid SQLite database with one unrelated table, so
// a test can tell a wrong schema from a broken file. The path in the asset row is only text; no
// audio file is made here.
inline void makeMediaDatabase (const juce::File& file, bool withAssetsTable = true)
{
    file.getParentDirectory().createDirectory();
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (file));
    ASSERT_TRUE (db.exec (withAssetsTable ? "CREATE TABLE media_assets (id TEXT PRIMARY KEY, path TEXT);"
                                            "INSERT INTO media_assets VALUES ('a1', 'uploads/one.wav');"
                                          : "CREATE TABLE other (id INTEGER);"));
    ASSERT_TRUE (db.close());
}

inline void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    // No UTF-16, no byte order mark and "\n" line ends, so the file's bytes are the same on every
    // platform.
    file.replaceWithText (text, false, false, "\n");
}

inline juce::MemoryBlock bytesOf (const juce::String& text)
{
    // The size is counted in UTF-8 bytes, not characters, and leaves out the closing zero, so the
    // block holds exactly the text even when it is not ASCII.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The profile of a user: two Sets named Show, one whose file is gone, a media
// database, three uploads (one in a sub-folder), two cache files (one in a
// sub-folder) and settings with allowed, refused and the two extra keys.
struct FixtureProfile
{
    // Everything is written below root and nothing is removed when the struct goes, so the files
    // outlive it; pass a folder that is cleaned up elsewhere.
    explicit FixtureProfile (const juce::File& root) : root (root)
    {
        makeSetDatabase (root.getChildFile ("shows/a/Show.plinova"), 6, 4);
        makeSetDatabase (root.getChildFile ("shows/b/Show.plinova"), 3, 1);
        inventory.sets.push_back ({ root.getChildFile ("shows/a/Show.plinova"), "set-a", "Show", "fp2:a" });
        // This file is never created. The entry stands between the two real Sets, so code that
        // stops at the first missing file would also lose set-b.
        inventory.sets.push_back ({ root.getChildFile ("shows/gone/Gone.plinova"), "set-gone", "Gone", "fp2:g" });
        inventory.sets.push_back ({ root.getChildFile ("shows/b/Show.plinova"), "set-b", "Show", "fp2:b" });

        inventory.mediaDatabase = root.getChildFile ("library/media.db");
        makeMediaDatabase (inventory.mediaDatabase);

        inventory.mediaUploadsFolder = root.getChildFile ("uploads");
        // Each file's text carries its own name, such as "audio sub/three.wav", so swapped
        // contents show up in a comparison.
        for (const auto* name : { "one.wav", "two.wav", "sub/three.wav" })
            writeText (inventory.mediaUploadsFolder.getChildFile (name), juce::String ("audio ") + name);

        inventory.optimisationCacheFolder = root.getChildFile ("cache");
        for (const auto* name : { "a.opt", "audio/b.pcm" })
            writeText (inventory.optimisationCacheFolder.getChildFile (name), juce::String ("cache ") + name);

        inventory.appSettings.set ("hotkey.mode", "custom");
        inventory.appSettings.set ("bus.2.enabled", "1");
        inventory.appSettings.set ("bus.2.gain", "0.5");
        inventory.appSettings.set ("window.bounds", "0 0 10 10");
        inventory.appSettings.set ("audio.processingPreset", "broadcast");
        inventory.appSettings.set ("midi.bindings", "[]");
    }

    juce::File root;
    BackupBundlePackage::Snapshot inventory;
};

// Writes a zip of the given entries (in that order) with a checksum manifest
// over `listed` (default: the entries' own bytes); lets tests write what the
// exporter never would.
struct CraftedBundle
{
    // A vector rather than a map: it keeps the order of adding and lets the same path appear
    // twice.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
    // Keyed by entry path. The archive still gets the entry's real bytes, so the manifest's hash
    // disagrees with them; a path with no entry has no effect.
    std::map<juce::String, juce::MemoryBlock> checksumBytesOverride; // hash these bytes instead
    // These paths still go into the archive; only their manifest lines are missing.
    juce::StringArray leftOutOfChecksums;

    void add (const juce::String& path, const juce::MemoryBlock& bytes) { entries.emplace_back (path, bytes); }
    void add (const juce::String& path, const juce::String& text) { add (path, bytesOf (text)); }
    void addFile (const juce::String& path, const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        add (path, bytes);
    }
    // Gives the first entry of that name, or nullptr. The pointer leads into the vector, so a
    // later add() may invalidate it.
    juce::MemoryBlock* find (const juce::String& path)
    {
        for (auto& [name, bytes] : entries)
            if (name == path)
                return &bytes;
        return nullptr;
    }

    void writeTo (const juce::File& target) const
    {
        PackageArchiveWriter writer;
        std::vector<packageIntegrity::ChecksumEntry> listed;
        for (const auto& [path, bytes] : entries)
        {
            // The writer gets its own copy of the bytes, so it does not depend on the entries
            // staying unchanged.
            writer.addMemory (path, std::make_shared<const juce::MemoryBlock> (bytes));
            if (leftOutOfChecksums.contains (path))
                continue;
            const auto over = checksumBytesOverride.find (path);
            listed.push_back ({ path, {}, std::make_shared<const juce::MemoryBlock> (
                                              over != checksumBytesOverride.end() ? over->second : bytes) });
        }
        // The manifest is built after the loop because it needs the complete list. It goes in as
        // the last entry and does not list itself.
        writer.addText (packageIntegrity::checksumManifestPath, packageIntegrity::buildChecksumManifest (listed, {}));
        juce::String error;
        target.getParentDirectory().createDirectory();
        ASSERT_TRUE (writer.writeTo (target, nullptr, {}, error)) << error;
    }
};

inline bool exportForTest (const BackupBundlePackage::Snapshot& inventory, const juce::File& destination,
                           juce::String& error, const BackupBundlePackage::ExportOptions& options = {})
{
    // The result is dropped: callers get only the success flag and the error text. A test that
    // needs the result's details has to call exportBundle itself.
    BackupBundlePackage::ExportResult result;
    return BackupBundlePackage::exportBundle (destination, inventory, options, result, error, nullptr, {}, {});
}

// The fixture profile exported into a bundle, and the staging root plans unpack to.
class ExportedProfileTest : public ::testing::Test
{
protected:
    // Must stay the first member: the paths below are initialised from it, and members are set up
    // in the order they are declared.
    TempFolder temp;
    juce::File stagingRoot = temp.file ("staging/backup-import");
    juce::File bundle = temp.file ("out/Nightly.plinovapkg");
    juce::String error;

    void SetUp() override
    {
        FixtureProfile profile (temp.file ("profile"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on the
        // bundle having been exported.
        ASSERT_TRUE (exportForTest (profile.inventory, bundle, error)) << error;
    }
};

// A JSON entry of a crafted bundle with one property changed (a void value removes it).
inline void editJsonEntry (CraftedBundle& bundle, const juce::String& path, const juce::String& key,
                           const juce::var& value)
{
    auto* bytes = bundle.find (path);
    ASSERT_NE (bytes, nullptr) << path;
    auto json = juce::JSON::parse (bytes->toString());
    ASSERT_TRUE (json.isObject());
    if (value.isVoid())
        json.getDynamicObject()->removeProperty (key);
    else
        json.getDynamicObject()->setProperty (key, value);
    *bytes = bytesOf (juce::JSON::toString (json, true));
}

// Every entry of a bundle, in order, with its bytes.
inline CraftedBundle unpackBundle (const juce::File& bundle)
{
    CraftedBundle crafted;
    // A file that cannot be read as a zip shows no entries, so the result is then empty rather
    // than an error.
    juce::ZipFile zip (bundle);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        // writeTo adds a manifest of its own; keeping the old one would put two entries of that
        // name into the rewritten bundle.
        if (name == packageIntegrity::checksumManifestPath)
            continue;
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        juce::MemoryBlock bytes;
        in->readIntoMemoryBlock (bytes);
        crafted.add (name, bytes);
    }
    return crafted;
}

inline juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    // Directory order is up to the file system, so the names are sorted, with case counting.
    // Folders are listed too: the fixture's cache gives "a.opt", "audio", "audio/b.pcm".
    names.sort (false);
    return names;
}

// Every file and folder below `root` that `keep` accepts (by its path
// relative to `root`; everything when empty): SQLite files (".plinova",
// ".db") by every row of every table, other files by their bytes.
inline std::map<juce::String, juce::String> profileState (const juce::File& root,
                                                          const std::function<bool (const juce::String&)>& keep = {})
{
    std::map<juce::String, juce::String> state;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        const auto name = file.getRelativePathFrom (root);
        // Refusing a folder drops only its own entry; the files inside are still visited and asked
        // about one by one.
        if (keep && ! keep (name))
            continue;
        if (file.isDirectory())
        {
            state[name] = "<dir>";
            continue;
        }
        // Two databases with the same rows can differ in their bytes, so these are compared by
        // content. A side file such as "media.db-wal" does not match the extension and is taken as
        // an ordinary file.
        if (! file.hasFileExtension (".plinova;.db"))
        {
            state[name] = file.loadFileAsString();
            continue;
        }
        juce::String rows;
        SQLiteDatabase db;
        if (db.openForProbe (file))
        {
            juce::StringArray tables;
            auto list = db.prepare ("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
            while (list.step())
                tables.add (list.columnText (0));
            for (const auto& table : tables)
            {
                // Builds the select expression from the column names. For banks (id, name) it is
                // quote("id") || '|' || quote("name"), and the fixture's row becomes 1|'A'.
                // quote() keeps NULL apart from an empty string and stops one NULL from turning
                // the whole joined row into NULL.
                auto columns = db.prepare ("SELECT group_concat('quote(\"' || name || '\")', ' || ''|'' || ') "
                                           "FROM pragma_table_info(?1);");
                columns.bindText (1, table);
                if (! columns.step() || columns.columnText (0).isEmpty())
                    continue;
                // The fixed order makes the text repeatable. Where rowid is not a column of its
                // own, as in meta, it affects the order but does not appear in the text.
                auto query = db.prepare ("SELECT " + columns.columnText (0) + " FROM \"" + table + "\" ORDER BY rowid;");
                rows << table << ":";
                while (query.step())
                    rows << query.columnText (0) << "\n";
                rows << "\n";
            }
        }
        // rows stays empty when the file cannot be opened, but also when the database has no
        // tables, so both give this mark.
        state[name] = rows.isNotEmpty() ? rows : juce::String ("<unreadable>");
    }
    return state;
}

// Where a state differs from the old one and from the restored one.
inline juce::String describeDifference (const std::map<juce::String, juce::String>& state,
                                        const std::map<juce::String, juce::String>& before,
                                        const std::map<juce::String, juce::String>& restored)
{
    juce::String text;
    for (const auto* other : { &before, &restored })
    {
        text << (other == &before ? "against the old profile:" : "\nagainst the restored one:");
        // Names from both maps are joined, so a file present on only one side is reported as well.
        std::set<juce::String> names;
        for (const auto& [name, _] : state)
            names.insert (name);
        for (const auto& [name, _] : *other)
            names.insert (name);
        for (const auto& name : names)
        {
            const auto a = state.find (name);
            const auto b = other->find (name);
            // The end checks come first, so neither iterator is read when its name was not found.
            // "Missing" means absent from state, "extra" means absent from the map it is compared
            // with.
            if (a == state.end() || b == other->end() || a->second != b->second)
                text << " " << name << (a == state.end() ? " (missing)" : b == other->end() ? " (extra)" : " (differs)");
        }
    }
    return text;
}
} // namespace plinova::test
