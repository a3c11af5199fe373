// A Set whose full path is longer than SQLite's file layer takes (its 512
// bytes, less the 8 of "-journal") is opened through its folder: it opens,
// saves and reads back like any other, its log beside it, and a second
// connection sees what the first wrote. A path the system itself cannot open
// is refused with the reason.

#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace plinova
{
namespace
{
// A file named `name` below nested folders, its full path `bytes` long.
juce::File fileWithPathOf (const juce::File& root, size_t bytes, const juce::String& name)
{
    auto folder = root;
    const auto segment = juce::String::repeatedString ("d", 200);
    const auto length = [] (const juce::File& f) { return (size_t) f.getFullPathName().getNumBytesAsUTF8(); };
    while (length (folder) + 1 + (size_t) segment.length() + 1 + (size_t) name.length() < bytes)
        folder = folder.getChildFile (segment);
    const auto fill = (int) bytes - (int) length (folder) - 2 - name.length();
    if (fill > 0)
        folder = folder.getChildFile (juce::String::repeatedString ("f", fill));
    EXPECT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile (name);
    EXPECT_EQ (length (file), bytes);
    return file;
}

juce::String savedName (const juce::File& file, int mode)
{
    SQLiteSetStore store;
    SetModel model;
    if (! store.open (file, mode) || ! store.loadInto (model))
        return "<" + store.lastErrorMessage + ">";
    return model.displayName;
}
} // namespace

TEST (SetFileLongPath, ASetOpensSavesAndReadsBackWhateverTheLengthOfItsPath)
{
    const auto longest = (size_t) SQLiteDatabase::longestPathBytes();
    ASSERT_EQ (longest, 504u);
    for (const size_t bytes : { (size_t) 418, longest, longest + 1, (size_t) 619, (size_t) 4000 })
    {
        SCOPED_TRACE (bytes);
        test::TempFolder temp;
        const auto file = fileWithPathOf (temp.path(), bytes, "Show.plinova");

        {
            SQLiteSetStore store;
            ASSERT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
            SetModel model;
            model.reset();
            model.setDisplayName ("Evening");
            ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
            // The log is beside the Set, where every connection looks for it.
            EXPECT_TRUE (file.getSiblingFile ("Show.plinova-wal").existsAsFile());

            // A second connection, while the first holds the file, reads what it wrote.
            EXPECT_EQ (savedName (file, SQLiteSetStore::ReadOnly), "Evening");
            model.setDisplayName ("Late");
            ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
            EXPECT_EQ (savedName (file, SQLiteSetStore::ReadOnly), "Late");
        }
        // Closed, the log is folded into the file; an existing Set opens again
        // for writing (looked at first through a probe that writes nothing).
        EXPECT_FALSE (file.getSiblingFile ("Show.plinova-wal").exists());
        EXPECT_EQ (savedName (file, SQLiteSetStore::ReadWrite), "Late");
        juce::String id, fingerprint, name;
        EXPECT_TRUE (SQLiteSetStore::readFileIdentity (file, id, fingerprint, name));
        EXPECT_EQ (name, "Late");
    }
}

// Reached through a link, a Set opens where the link leads: a short link to
// a Set at a long path, a long one to a Set at a short path.
TEST (SetFileLongPath, ALinkOpensTheSetItLeadsTo)
{
    test::TempFolder temp;
    const auto deep = fileWithPathOf (temp.path().getChildFile ("deep"), 619, "Deep.plinova");
    const auto shallow = temp.file ("Shallow.plinova");
    for (const auto& [file, name] : { std::pair (deep, "Deep"), std::pair (shallow, "Shallow") })
    {
        SQLiteSetStore store;
        SetModel model;
        model.reset();
        model.setDisplayName (name);
        ASSERT_TRUE (store.open (file, SQLiteSetStore::ReadWrite) && store.save (model)) << store.lastErrorMessage;
    }
    const auto toDeep = temp.file ("ToDeep.plinova");
    ASSERT_EQ (::symlink (deep.getFullPathName().toRawUTF8(), toDeep.getFullPathName().toRawUTF8()), 0);
    const auto toShallow = fileWithPathOf (temp.path().getChildFile ("links"), 619, "ToShallow.plinova");
    ASSERT_EQ (::symlink (shallow.getFullPathName().toRawUTF8(), toShallow.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (savedName (toDeep, SQLiteSetStore::ReadWrite), "Deep");
    EXPECT_EQ (savedName (toShallow, SQLiteSetStore::ReadWrite), "Shallow");
    EXPECT_FALSE (toShallow.getSiblingFile ("ToShallow.plinova-wal").exists());
}

// What the system cannot open is refused with SQLite's reason, and with the
// length of the path when it is longer than SQLite opens: "unable to open
// database file" alone told nothing. Here a name longer than a folder entry
// may be (255 bytes), which the system refuses.
TEST (SetFileLongPath, AnOpenThatFailsSaysWhy)
{
    test::TempFolder temp;
    const auto name = juce::String::repeatedString ("n", 300) + ".plinova";
    const auto shallow = temp.path().getChildFile (name);
    const auto deep = fileWithPathOf (temp.path().getChildFile ("deep"), 619, name);
    const juce::String refused ("Could not open " + name + " (unable to open database file");
    for (const auto& [file, expected] :
         { std::pair (shallow, refused + ")"),
           std::pair (deep, refused + " (tried through its folder: its path is 619 bytes long, more than the 504 bytes SQLite opens))") })
    {
        SQLiteSetStore store;
        EXPECT_FALSE (store.open (file, SQLiteSetStore::ReadWrite));
        EXPECT_EQ (store.lastErrorMessage, expected);
    }

    SQLiteDatabase db;
    EXPECT_FALSE (db.openReadOnly (temp.file ("Missing.plinova")));
    EXPECT_EQ (db.lastErrorMessage(), "it is not there");
}
} // namespace plinova
