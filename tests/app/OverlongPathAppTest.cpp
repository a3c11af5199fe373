// Paths longer than any path this system opens, stored in a Set: the whole
// program opens the Set, counts and lists such pads as missing with the
// reason, and a press plays nothing and says why. A long path that is real
// (nested folders just under the bound) still plays. Each test finishing is
// the proof that no such path is tidied up by juce::File, which takes time in
// the square of a path's length.

#include "CartwallTestFixture.h"
#include "ConfirmDialogTestSupport.h"

#include "backup/MissingMediaRepairComponent.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "platform/PathLength.h"

#include <sqlite3.h>

#include <string>

namespace plinova
{
namespace
{
// A path of `bytes` made of `unit` repeated after a leading slash, then
// `tail`.
std::string repeatedPath (const std::string& unit, size_t bytes, const std::string& tail)
{
    std::string path ("/");
    while (path.size() + unit.size() <= bytes)
        path += unit;
    return path + tail;
}

class OverlongPathApp : public CartwallPlayback
{
protected:
    // A real audio file below nested folders, its path `bytes` long.
    juce::File nestedAudioFile (size_t bytes)
    {
        auto folder = files.path();
        const juce::String name ("cue.wav");
        const auto segment = juce::String::repeatedString ("n", 200);
        while ((size_t) folder.getFullPathName().getNumBytesAsUTF8() + 1 + segment.length() + 1 + name.length() <= bytes)
            folder = folder.getChildFile (segment);
        const auto fill = (int) bytes - (int) folder.getFullPathName().getNumBytesAsUTF8() - 2 - name.length();
        if (fill > 0)
            folder = folder.getChildFile (juce::String::repeatedString ("f", fill));
        EXPECT_TRUE (folder.createDirectory().wasOk());
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (test::writeWav (file, test::makeSine (2, 48000, 48000.0, 440.0, 0.05f), 48000.0));
        return file;
    }

    // A Set whose Bank 1 holds a pad per path, in order, the paths stored
    // byte for byte as given.
    juce::File makeSet (const std::vector<std::string>& paths)
    {
        SetModel set;
        set.reset();
        set.setDisplayName ("Long Paths");
        std::vector<Bank> banks = set.banks;
        std::vector<Cart> carts;
        for (size_t i = 0; i < paths.size(); ++i)
        {
            Cart cart;
            cart.id = (int) i + 1;
            cart.bankId = banks.front().id;
            cart.slot = (int) i;
            cart.name = "Cue " + juce::String ((int) i);
            cart.filePath = "/placeholder.wav";
            carts.push_back (cart);
        }
        set.replaceContent (std::move (banks), std::move (carts));
        const auto file = files.file ("Long Paths.plinova");
        {
            SQLiteSetStore store;
            EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
            EXPECT_TRUE (store.save (set)) << store.lastErrorMessage;
            store.close();
        }
        SQLiteDatabase db;
        EXPECT_TRUE (db.open (file));
        sqlite3_stmt* update = nullptr;
        EXPECT_EQ (sqlite3_prepare_v2 (db.handle(), "UPDATE carts SET file_path = ?1 WHERE id = ?2;", -1, &update, nullptr),
                   SQLITE_OK);
        for (size_t i = 0; i < paths.size(); ++i)
        {
            sqlite3_reset (update);
            sqlite3_bind_text (update, 1, paths[i].data(), (int) paths[i].size(), SQLITE_TRANSIENT);
            sqlite3_bind_int (update, 2, (int) i + 1);
            EXPECT_EQ (sqlite3_step (update), SQLITE_DONE);
        }
        sqlite3_finalize (update);
        db.close();
        return file;
    }

    bool open (const juce::File& file)
    {
        main->loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
        return test::runMessageLoopUntil ([&] { return main->isOpenSetFile (file) && ! main->isSetLoadBusy(); });
    }
};

const size_t mib = 1 << 20;

TEST_F (OverlongPathApp, ASetWithPathsLongerThanAnyHereOpensAndTheirPadsAreMissingWithTheReason)
{
    const auto real = nestedAudioFile (4000);
    ASSERT_TRUE (real.existsAsFile());
    ASSERT_GT (real.getFullPathName().getNumBytesAsUTF8(), 3900u);
    // Each shape of path juce::File tidies up slowly: runs of slashes, "./"
    // and "a/../" pieces; and paths of characters of two and three bytes,
    // whose bytes are counted, not their characters (3000 of them are fewer
    // characters than a path may have, but more bytes).
    const std::vector<std::string> paths {
        real.getFullPathName().toStdString(),
        repeatedPath ("/", mib, "a.wav"),
        repeatedPath ("./", mib, "a.wav"),
        repeatedPath ("a/../", mib, "a.wav"),
        repeatedPath ("\xc3\xa9", 3000 * 2, ".wav"),
        repeatedPath ("\xe2\x82\xac/", 3000 * 4, "a.wav"),
    };
    const int overlong = (int) paths.size() - 1;
    const auto file = makeSet (paths);
    ASSERT_TRUE (open (file));
    ASSERT_EQ (model().carts.size(), paths.size());
    EXPECT_EQ (logs->linesStartingWith ("[set-load] cue pad id=2 bank_id=").size(), 1u) << logs->lines().joinIntoString ("\n");
    EXPECT_TRUE (logs->lines().joinIntoString ("\n").contains (
        "is missing: its file path of " + juce::String ((int) paths[1].size()) + " bytes is longer than the "
        + juce::String (maxPathBytes) + " bytes a path may have on this system."));

    // Counted and listed as missing, each with the reason.
    main->refreshMissingMediaIndicator();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->missingMediaCount() == overlong; })) << main->missingMediaCount();
    main->showMissingMediaRepairView();
    auto* view = test::openedDialogView<MissingMediaRepairComponent>();
    ASSERT_NE (view, nullptr);
    ASSERT_EQ (view->rows().size(), (size_t) overlong);
    for (const auto& row : view->rows())
    {
        EXPECT_TRUE (row.reason.startsWith ("Its path of ")) << row.cueName;
        EXPECT_TRUE (row.fileName.isEmpty()) << row.cueName;
    }
    if (auto* window = view->findParentComponentOfClass<juce::DialogWindow>())
        window->createComponentSnapshot (window->getLocalBounds());
    test::dismissModalComponents();

    // A press plays the real cue; the others play nothing and say why.
    for (int slot = 0; slot < (int) paths.size(); ++slot)
    {
        click (0, slot);
        render (4);
    }
    EXPECT_TRUE (playing (*model().findCart (0, 0)));
    for (int slot = 1; slot < (int) paths.size(); ++slot)
        EXPECT_FALSE (playing (*model().findCart (0, slot))) << slot;
    EXPECT_EQ (logs->linesStartingWith ("[trigger] no audio cartId=2 reason=path-too-long: its file path of ").size(), 1u);
    EXPECT_TRUE (main->statusMessagesSince (0).contains ("\"Cue 5\" cannot play: its file path of "
                                                         + juce::String ((int) paths[5].size()) + " bytes is longer than the "
                                                         + juce::String (maxPathBytes) + " bytes a path may have on this system."))
        << main->statusMessagesSince (0).joinIntoString (" | ");

    // Saved again, every path is kept byte for byte.
    main->setModel().findCart (0, 0)->name = "Real";
    main->markDirty();
    bool saved = false, done = false;
    main->saveSetThen ([&] (bool ok) { saved = ok; done = true; });
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return done; }));
    ASSERT_TRUE (saved) << main->statusMessage();
    SQLiteDatabase db;
    ASSERT_TRUE (db.open (file));
    sqlite3_stmt* row = nullptr;
    ASSERT_EQ (sqlite3_prepare_v2 (db.handle(), "SELECT file_path FROM carts ORDER BY id;", -1, &row, nullptr), SQLITE_OK);
    for (size_t i = 0; i < paths.size(); ++i)
    {
        ASSERT_EQ (sqlite3_step (row), SQLITE_ROW);
        const auto* bytes = reinterpret_cast<const char*> (sqlite3_column_text (row, 0));
        EXPECT_EQ (std::string (bytes, (size_t) sqlite3_column_bytes (row, 0)), paths[i]) << i;
    }
    sqlite3_finalize (row);
    db.close();
}
} // namespace
} // namespace plinova
