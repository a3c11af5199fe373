#include "BackgroundWorkTestSupport.h"
#include "UnopenableSets.h"
#include "app/LaunchFile.h"
#include "app/MainComponent.h"
#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "packages/RawZip.h"
#include "platform/SecondStartHandover.h"
#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
TEST (LaunchFileArguments, CommandLinesSplitAtBlanksWithQuotesGrouping)
{
    EXPECT_EQ (splitCommandLine ("--flag  \"/tmp/My Show.plinova\"\tother").joinIntoString ("|"),
               "--flag|/tmp/My Show.plinova|other");
    EXPECT_EQ (splitCommandLine ("   ").size(), 0);
    EXPECT_EQ (splitCommandLine ("\"\"").joinIntoString ("|"), "");
}

TEST (LaunchFileArguments, FirstExistingFileWithALaunchExtensionWins)
{
    const test::TempFolder temp;
    const auto folderNamedLikeAPackage = temp.path().getChildFile ("Banks.plinovabankpkg");
    ASSERT_TRUE (folderNamedLikeAPackage.createDirectory());
    const auto set = temp.path().getChildFile ("My Show.PLINOVA");
    ASSERT_TRUE (set.replaceWithText ("x"));
    const auto text = temp.path().getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("x"));

    const auto tokens = splitCommandLine ("--x \"" + text.getFullPathName() + "\" \"" + folderNamedLikeAPackage.getFullPathName()
                                          + "\" \"" + set.getFullPathName() + "\"");
    EXPECT_EQ (findLaunchFileArgument (tokens), set);
    EXPECT_EQ (findLaunchFileArgument (splitCommandLine ("--only --switches")), juce::File());
}

// Anything else than a regular file under a launch file's name (a folder,
// a socket, whose mode juce::File takes for a folder's, a FIFO) is refused
// with its reason and the argument escaped, and the next launch file is taken.
TEST (LaunchFileArguments, WhatIsNotARegularFileIsRefusedAndTheNextOneTaken)
{
    const test::TempFolder temp;
    const auto folder = temp.file ("Banks.plinovabankpkg");
    ASSERT_TRUE (folder.createDirectory());
    const auto socket = temp.file ("Socket.plinovapkg");
    ASSERT_EQ (::mknod (socket.getFullPathName().toRawUTF8(), S_IFSOCK | 0600, 0), 0);
    const auto fifo = temp.file ("Late\nShow.plinova");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto set = temp.file ("Show.plinova");
    ASSERT_TRUE (set.replaceWithText ("x"));

    juce::StringArray refusals;
    EXPECT_EQ (findLaunchFileArgument ({ folder.getFullPathName(), socket.getFullPathName(), fifo.getFullPathName(),
                                         temp.file ("Gone.plinova").getFullPathName(), set.getFullPathName() },
                                       &refusals),
               set);
    juce::StringArray expected;
    for (const auto& refused : { folder, socket, fifo })
        expected.add ("Could not open launch file \"" + escapedText (refused.getFullPathName()) + "\": it is not a regular file");
    EXPECT_EQ (refusals, expected);
    EXPECT_TRUE (refusals[2].contains ("Late\\x0AShow.plinova\"")) << refusals[2];
}

// An argument longer than any path here names no file and is passed over at
// once, absolute or relative; a launch file in a folder nested just under
// the bound is still found.
TEST (LaunchFileArguments, ArgumentsLongerThanAnyPathAreSkipped)
{
    const test::TempFolder temp;
    auto folder = temp.path();
    while (folder.getFullPathName().getNumBytesAsUTF8() < 3800)
        folder = folder.getChildFile (juce::String::repeatedString ("d", 200));
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto deep = folder.getChildFile ("Deep.plinova");
    ASSERT_TRUE (deep.replaceWithText ("x"));

    const juce::StringArray tokens { "/" + juce::String::repeatedString ("./", 1 << 19) + "a.plinova",
                                     juce::String::repeatedString ("//", 1 << 19) + "a.plinova",
                                     juce::String::repeatedString ("a/../", 1 << 18) + "a.plinova",
                                     deep.getFullPathName() };
    EXPECT_EQ (findLaunchFileArgument (tokens), deep);
}

// Arguments whose bytes are not UTF-8 text are named cut when long: whether
// one names a launch file comes from all its bytes.
TEST (LaunchFileArguments, ALaunchExtensionIsFoundInTheBytesOfAnArgument)
{
    const std::string overlong = "\xc0\x80";
    const std::string deep = "/" + std::string (300, 'd') + "/Show" + overlong;
    const std::pair<std::string, bool> cases[] = {
        { "/tmp/Show" + overlong + ".plinova", true },
        { deep + ".plinova", true },
        { deep + ".PlinovaBankPkg", true },
        { "Show" + overlong + ".plinovaset", true },
        { deep + ".plinova.txt", false },
        { deep, false },
        { "--x" + overlong + ".plinova", false },
        { ".plinovapk", false },
        { "", false },
    };
    for (const auto& [bytes, named] : cases)
        EXPECT_EQ (argumentNamesLaunchFile (bytes.data(), bytes.size()), named) << bytes;
}

juce::File makePackage (const juce::File& file, const juce::String& manifest, int padTo = 0)
{
    juce::ZipFile::Builder builder;
    auto text = manifest;
    if (padTo > 0)
        text << juce::String::repeatedString (" ", padTo);
    builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 9,
                      "manifest.json", juce::Time::getCurrentTime());
    file.deleteFile();
    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}

juce::File makePackageOfBytes (const juce::File& file, const void* manifest, size_t size)
{
    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream (manifest, size, true), 9, "manifest.json", juce::Time::getCurrentTime());
    file.deleteFile();
    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}

TEST (LaunchFileArguments, PackageKindComesFromABoundedManifest)
{
    const test::TempFolder temp;
    const auto collection = makePackage (temp.path().getChildFile ("a.plinovaset"),
                                         R"({"package_type":"plinova.package.bank_collection"})");
    EXPECT_EQ (readLaunchPackageType (collection), "plinova.package.bank_collection");

    // Spaces compress to almost nothing: the bound is on the uncompressed size.
    const auto oversize = makePackage (temp.path().getChildFile ("b.plinovaset"),
                                       R"({"package_type":"plinova.package.bank_collection"})",
                                       (int) maxLaunchManifestBytes);
    EXPECT_LT (oversize.getSize(), 100000);
    EXPECT_EQ (readLaunchPackageType (oversize), "");

    const auto notAZip = temp.path().getChildFile ("c.plinovapkg");
    ASSERT_TRUE (notAZip.replaceWithText ("not a zip"));
    EXPECT_EQ (readLaunchPackageType (notAZip), "");
    EXPECT_EQ (readLaunchPackageType (makePackage (temp.path().getChildFile ("d.plinovapkg"), "[1,2]")), "");
}

// The type is read as every package is (PackageArchiveReader), and a hostile
// archive gives none (the package is then taken as a Set package, whose
// preview says what is wrong with it): a directory that claims the whole of
// a large sparse file from its first byte is refused before anything of it
// is read, as are entry names made to collide in the zip reader's name table
// and a manifest that is not UTF-8 text.
TEST (LaunchFileArguments, HostilePackagesGiveNoType)
{
    const test::TempFolder temp;
    const juce::String collection = R"({"package_type":"plinova.package.bank_collection"})";

    const auto sparse = temp.path().getChildFile ("sparse.plinovapkg");
    {
        constexpr juce::int64 size = juce::int64 (2) << 30;
        const int fd = ::open (sparse.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE (fd, 0);
        juce::MemoryOutputStream end;
        end.writeInt (0x06054b50);
        end.writeShort (0);
        end.writeShort (0);
        end.writeShort (1);
        end.writeShort (1);
        end.writeInt ((int) (juce::uint32) (size - 22)); // the directory: everything before the end record
        end.writeInt (0);                                 // from the file's first byte
        end.writeShort (0);
        const bool written = ::ftruncate (fd, size - 22) == 0
                             && ::pwrite (fd, end.getData(), end.getDataSize(), size - 22) == (ssize_t) end.getDataSize();
        ::close (fd);
        ASSERT_TRUE (written);
    }
    const test::LogCapture logs;
    const auto refusal = [&logs] (const juce::String& name) {
        return logs.linesStartingWith ("[launch] package type not read from " + name + ": ").joinIntoString ("\n");
    };
    EXPECT_EQ (readLaunchPackageType (sparse), "");
    EXPECT_TRUE (refusal ("sparse.plinovapkg").contains ("directory")) << refusal ("sparse.plinovapkg");

    // 65 names whose hashes in the zip reader's table are one ("Ez" and "FY"
    // add up the same), beside a manifest that names a collection.
    test::RawZip colliding;
    colliding.addStored ("manifest.json", collection);
    for (int i = 0; i < 65; ++i)
    {
        std::string name = "media/assets/";
        for (int bit = 6; bit >= 0; --bit)
            name += ((i >> bit) & 1) != 0 ? "FY" : "Ez";
        colliding.addStoredNamed (name + ".wav", "x");
    }
    const auto collidingFile = temp.path().getChildFile ("colliding.plinovaset");
    const auto collidingBytes = colliding.build();
    ASSERT_TRUE (collidingFile.replaceWithData (collidingBytes.getData(), collidingBytes.getSize()));
    EXPECT_EQ (readLaunchPackageType (collidingFile), "");
    EXPECT_TRUE (refusal ("colliding.plinovaset").contains ("collide")) << refusal ("colliding.plinovaset");

    const char notUtf8[] = "{\"package_type\":\"plinova.package.bank_collection\",\"name\":\"\xff\xfe\"}";
    EXPECT_EQ (readLaunchPackageType (makePackageOfBytes (temp.path().getChildFile ("bytes.plinovaset"), notUtf8,
                                                          sizeof notUtf8 - 1)),
               "");
    EXPECT_TRUE (refusal ("bytes.plinovaset").contains ("not UTF-8 text")) << refusal ("bytes.plinovaset");

    // The same archive, honest, gives the type.
    test::RawZip honest;
    honest.addStored ("manifest.json", collection);
    const auto honestFile = temp.path().getChildFile ("honest.plinovaset");
    const auto honestBytes = honest.build();
    ASSERT_TRUE (honestFile.replaceWithData (honestBytes.getData(), honestBytes.getSize()));
    EXPECT_EQ (readLaunchPackageType (honestFile), "plinova.package.bank_collection");
}

class ChromeWiringFixture : public ::testing::Test
{
protected:
    void start()
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
    }

    void TearDown() override { main.reset(); }

    juce::String mtLogText() const
    {
        return appData.path().getChildFile ("logs").findChildFiles (juce::File::findFiles, false, "mt-diagnostics-*.log")
            .getFirst().loadFileAsString();
    }

    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
};

TEST_F (ChromeWiringFixture, LayoutTogglesWriteTheSettingAndARepeatOnlyLogs)
{
    start();
    ASSERT_EQ (main->cartwall().getPanelCount(), 4);
    main->toolbar().selectPanelCount (2);
    EXPECT_EQ (main->cartwall().getPanelCount(), 2);
    EXPECT_EQ (main->settings().getInt ("cartwall.layout", 0), 2);

    // The toolbar shows 4 again without firing; choosing 2 repeats the layout shown.
    main->settings().setInt ("cartwall.layout", 99);
    main->toolbar().setPanelCountSelection (4);
    main->toolbar().selectPanelCount (2);
    EXPECT_EQ (main->settings().getInt ("cartwall.layout", 0), 99);
    main.reset();

    const auto log = mtLogText();
    EXPECT_TRUE (log.contains ("[mt.span] name=ui.layout_change duration_ms=")) << log;
    EXPECT_TRUE (log.contains (" result=ok panels=2"));
    EXPECT_TRUE (log.contains (" result=noop panels=2\n"));
    EXPECT_TRUE (log.contains ("[ui.refresh_pads]") || log.contains ("name=ui.refresh_pads duration_ms="));
}

TEST_F (ChromeWiringFixture, StoredVolumesAreClampedAndUnreadableOnesStartMuted)
{
    {
        test::SettingsInstance writer;
        ASSERT_TRUE (writer.store->setString ("app.master_volume", "loud"));
        ASSERT_TRUE (writer.store->setString ("app.phone_volume", "0.25"));
        ASSERT_TRUE (writer.store->setString ("preview.volume.linear", "3"));
    }
    start();
    EXPECT_DOUBLE_EQ (main->toolbar().masterKnob.getValue(), 0.0);
    EXPECT_NEAR (main->toolbar().phoneKnob.getValue(), 0.25, 1e-6);
    EXPECT_EQ (main->engine().previewMixer().volume.load(), 2.0f);
    // Restoring does not write the setting back.
    EXPECT_EQ (main->settings().getString ("app.master_volume", {}), "loud");
}

TEST_F (ChromeWiringFixture, LayoutChangeMovesTheActivePanelHighlight)
{
    start();
    main->selectBank (2);
    const auto& panels = main->cartwall().panels();
    ASSERT_TRUE (panels[2]->isActive());

    // One panel shows Bank 1 only: the hidden panel of Bank 3 gives up the highlight.
    main->toolbar().selectPanelCount (1);
    for (const auto& panel : panels)
        EXPECT_FALSE (panel->isActive()) << panel->panelIndex();
    main->toolbar().selectPanelCount (4);
    EXPECT_TRUE (panels[2]->isActive());
}

TEST_F (ChromeWiringFixture, ImportBankOpensThePackageChooserOfEveryKind)
{
    start();
    juce::StringArray titles;
    main->fileChooserAnswer = [&titles] (const juce::String& title)
    {
        titles.add (title);
        return juce::File();
    };
    main->toolbar().onImportBank();
    main->toolbar().onImportSet();
    ASSERT_TRUE (test::runMessageLoopUntil ([&titles] { return titles.size() == 2; }));
    EXPECT_EQ (titles, juce::StringArray ({ "Import Package", "Import Package" }));
}

TEST_F (ChromeWiringFixture, LaunchFilesOfEveryKindAreAnswered)
{
    start();
    const test::TempFolder temp;
    main->handleLaunchFile (temp.path().getChildFile ("gone.plinova"));
    EXPECT_EQ (main->statusMessage(), "Could not open launch file; started empty.");

    const auto text = temp.path().getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("x"));
    main->handleLaunchFile (text);
    EXPECT_EQ (main->statusMessage(), "Unsupported Plinova launch file type.");

    // A package's type is read off the message thread: its answer comes later.
    const auto package = makePackage (temp.path().getChildFile ("Show.plinovapkg"), R"({"package_type":"plinova.package.set"})");
    main->handleLaunchFile (package);
    EXPECT_FALSE (main->isBackgroundWorkSettled());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessage() == "Ready to import package \"Show.plinovapkg\""; }))
        << main->statusMessage();
}

// A Set file made here, named `name` in `folder`, holding its display name.
juce::File makeSetFile (const juce::File& folder, const juce::String& name)
{
    const juce::File file (folder.getFullPathName() + "/" + name);
    SQLiteSetStore store;
    SetModel model;
    model.reset();
    model.setDisplayName ("Handed over");
    EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite) && store.save (model)) << store.lastErrorMessage;
    return file;
}

// What a later start that handed `message` over is told, once it is told;
// `openThen` is the Set open at that moment. Nothing when no answer came.
struct HandOverOutcome
{
    std::optional<juce::String> said;
    juce::String openThen;
};

HandOverOutcome handOver (MainComponent& main, const SecondStartMessage& message)
{
    // Shared with the answer, which may come after this wait has given up.
    auto outcome = std::make_shared<HandOverOutcome>();
    main.handleHandedOverMessage (message, [outcome, &main] (const juce::String& answer) {
        EXPECT_FALSE (outcome->said.has_value()) << "answered twice";
        outcome->said = answer;
        outcome->openThen = main.currentSetFile();
    });
    test::runMessageLoopUntil ([outcome] { return outcome->said.has_value(); });
    return *outcome;
}

// A path a later start handed over is taken whole, whatever it holds: the
// Set whose name holds a line break opens, not the other Set the part before
// it names, nor nothing; so do names with a tab, other control bytes and
// names that mean something elsewhere. A path that is not there, not a
// regular file or not a launch file is named in the status, escaped, with
// the reason, and that is what the start is told; the open Set stays.
TEST_F (ChromeWiringFixture, AHandedOverPathIsOpenedWholeOrRefusedWithTheReason)
{
    start();
    const test::TempFolder temp;
    makeSetFile (temp.path(), "Other.plinova");
    for (const auto* name : { "Other.plinova\nNext.plinova", "Late\nShow.plinova", "\n.plinova", "Late\tShow.plinova",
                              "\x01\x1b[2J\x7f.plinova", "Late\\Show.plinova", "A:.plinova", "~x.plinova", "  Show.plinova" })
    {
        SCOPED_TRACE (escapedText (name));
        const auto set = makeSetFile (temp.path(), name);
        const auto path = set.getFullPathName();
        ASSERT_TRUE (path.endsWith (name));
        const auto outcome = handOver (*main, { juce::StringArray (path), {} });
        EXPECT_EQ (outcome.said, juce::String());
        EXPECT_EQ (outcome.openThen, path) << "answered before the Set was open";
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        EXPECT_EQ (main->currentSetFile(), path);
    }

    const auto open = main->currentSetFile();
    const auto folder = temp.file ("Folder.plinova");
    ASSERT_TRUE (folder.createDirectory());
    const auto socket = temp.file ("Socket.plinova");
    ASSERT_EQ (::mknod (socket.getFullPathName().toRawUTF8(), S_IFSOCK | 0600, 0), 0);
    const auto text = temp.file ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("x"));
    const std::pair<juce::String, const char*> refused[] = {
        { temp.file ("Gone\n.plinova").getFullPathName(), "it is not there" },
        { text.getFullPathName() + "/inside.plinova", "it is not there" },
        { folder.getFullPathName(), "it is not a regular file" },
        { socket.getFullPathName(), "it is not a regular file" },
        { text.getFullPathName(), "it has no launch file extension" },
    };
    for (const auto& [path, reason] : refused)
    {
        SCOPED_TRACE (escapedText (path));
        const auto refusal = "Could not open launch file \"" + escapedText (path) + "\": " + reason;
        const int mark = main->statusMessageCount();
        EXPECT_EQ (handOver (*main, { juce::StringArray (path), {} }).said, refusal);
        EXPECT_TRUE (main->statusMessagesSince (mark).contains (refusal + ".")) << main->statusMessagesSince (mark).joinIntoString (" | ");
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        EXPECT_EQ (main->currentSetFile(), open);
    }

    // Notices are said in the status; they are no refusal of a path.
    const int mark = main->statusMessageCount();
    EXPECT_EQ (handOver (*main, { {}, juce::StringArray ("Could not open launch file \"x\": it is not a regular file") }).said,
               juce::String());
    EXPECT_TRUE (main->statusMessagesSince (mark).contains ("Could not open launch file \"x\": it is not a regular file."))
        << main->statusMessagesSince (mark).joinIntoString (" | ");
}

// A handed-over Set is answered once its load has ended, not when it
// begins: nothing once the Set is open; otherwise what the window said, on
// one line, and the open Set stays. A later hand-over answers the one still
// waiting before it.
TEST_F (ChromeWiringFixture, AHandedOverSetIsAnsweredOnceItsLoadHasEnded)
{
    start();
    juce::StringArray shown;
    main->setLoadDialogs.warning = [&shown] (const juce::String& title, const juce::String& text) { shown.add (title + ": " + text); };
    const test::TempFolder temp;
    const auto open = makeSetFile (temp.path(), "Open.plinova");
    ASSERT_EQ (handOver (*main, { juce::StringArray (open.getFullPathName()), {} }).said, juce::String());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));

    for (const auto& c : test::makeUnopenableSets (makeSetFile (temp.path(), "Damaged.plinova")))
    {
        SCOPED_TRACE (c.what);
        shown.clear();
        const auto outcome = handOver (*main, { juce::StringArray (c.file.getFullPathName()), {} });
        EXPECT_EQ (outcome.said, c.reason);
        ASSERT_EQ (shown.size(), 1) << "answered before the window said why";
        EXPECT_EQ ("Plinova: " + c.reason, shown[0].replace ("\n", " ")) << shown[0];
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        EXPECT_EQ (main->currentSetFile(), open.getFullPathName());
    }

    // Two hand-overs in one turn: the first hears that the second came; the
    // second Set opens.
    const auto first = makeSetFile (temp.path(), "First.plinova");
    const auto second = makeSetFile (temp.path(), "Second.plinova");
    shown.clear();
    const auto earlier = std::make_shared<std::optional<juce::String>>();
    main->handleHandedOverMessage ({ juce::StringArray (first.getFullPathName()), {} },
                                   [earlier] (const juce::String& answer) { *earlier = answer; });
    const auto later = handOver (*main, { juce::StringArray (second.getFullPathName()), {} });
    EXPECT_EQ (*earlier, std::optional<juce::String> ("a later start handed over another file"));
    EXPECT_EQ (later.said, juce::String());
    EXPECT_EQ (later.openThen, second.getFullPathName());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    EXPECT_TRUE (shown.isEmpty()) << shown.joinIntoString ("\n");
}

TEST_F (ChromeWiringFixture, SetsListActionsNeedTheOpenSetAndReorderSkipsEmptyIds)
{
    start();
    const test::TempFolder temp;
    const auto other = temp.path().getChildFile ("Other.plinova");
    auto& sidebar = main->sidebar();

    const std::pair<std::function<void (const juce::File&)>*, const char*> refusals[] = {
        { &sidebar.onDuplicateSet, "Open this Set before duplicating it." },
        { &sidebar.onImportIntoSet, "Open this Set before importing a package into it." },
        { &sidebar.onExportSet, "Open this Set before exporting it." },
    };
    for (const auto& [callback, message] : refusals)
    {
        (*callback) (other);
        EXPECT_EQ (main->statusMessage(), message);
    }

    // Opening the Set that is already open asks nothing and changes nothing.
    const auto open = main->currentSetFile();
    sidebar.onOpenSet (juce::File (open));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (main->currentSetFile(), open);

    auto& db = main->setsRegistry().database();
    ASSERT_TRUE (db.exec ("INSERT OR IGNORE INTO sets (stable_set_id, file_path, display_name, created_at, updated_at) VALUES ('a','/a','A','x','x'),('c','/c','C','x','x');"));
    sidebar.onOrderChanged (juce::StringArray ("a", "", "c"));
    auto order = [&db] (const char* id) {
        auto statement = db.prepare ("SELECT sidebar_order FROM sets WHERE stable_set_id = ?1;");
        statement.bindText (1, id);
        return statement.step() ? statement.columnInt (0) : -1;
    };
    EXPECT_EQ (order ("a"), 0);
    EXPECT_EQ (order ("c"), 2);

    sidebar.onPinChanged ({}, true); // empty id: nothing written, no failure
}

TEST_F (ChromeWiringFixture, MaximiseButtonFollowsTheWindowState)
{
    start();
    // Not inside a resizable window: nothing changes and the button stays "Maximise".
    main->toggleMaximiseWindow();
    EXPECT_FALSE (main->isWindowMaximised());
    EXPECT_EQ (main->titleBar().maximiseButton().getTooltip(), "Maximise");
    main->minimiseWindow(); // no peer: does nothing
}
} // namespace
} // namespace plinova
