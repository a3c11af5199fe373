#include "ui/FileChooserDialog.h"

#include "platform/ChildFileWithin.h"

#include "common/ScopedHome.h"
#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace plinova
{
namespace
{
using FileChooserDialogTest = test::UiFixture;

juce::File named (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
}

juce::ListBox& rowsOf (juce::FileBrowserComponent& browser)
{
    return dynamic_cast<juce::ListBox&> (*browser.getDisplayComponent());
}

// The row the folder shown lists under `name`, once the listing is read and
// the list shows it; -1 when there is none.
int listedRow (juce::FileBrowserComponent& browser, const juce::String& name)
{
    auto& contents = browser.getDisplayComponent()->directoryContentsList;
    if (! test::runMessageLoopUntil ([&contents] { return ! contents.isStillLoading(); }))
        return -1;
    juce::DirectoryContentsList::FileInfo info;
    for (int row = 0; row < contents.getNumFiles(); ++row)
        if (contents.getFileInfo (row, info) && info.filename == name)
        {
            // The list takes the listing in on a later turn of the loop.
            auto& rows = rowsOf (browser);
            const auto shown = [&rows, row] {
                return rows.getRowContainingPosition (1, rows.getRowPosition (row, true).getCentreY()) == row;
            };
            return test::runMessageLoopUntil (shown) ? row : -1;
        }
    return -1;
}

juce::String pathBoxText (juce::FileBrowserComponent& browser)
{
    for (auto* child : browser.getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            return box->getText();
    return {};
}

// A double click of the left button on a row, through the window's peer.
void doubleClickRow (juce::FileBrowserComponent& browser, int row)
{
    auto& rows = rowsOf (browser);
    rows.scrollToEnsureRowIsOnscreen (row);
    auto* peer = rows.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->globalToLocal (rows.localPointToGlobal (rows.getRowPosition (row, true).getCentre().toFloat()));
    const auto t = juce::Time::currentTimeMillis();
    for (int click = 0; click < 2; ++click)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                t + 2 * click);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, t + 2 * click + 1);
    }
}

// The chooser's button with this text (its OK is "Save", "Open" or
// "Choose"), or null.
juce::Button* chooserButton (const FileChooserDialog& chooser, const juce::String& text)
{
    std::function<juce::Button* (juce::Component&)> find = [&] (juce::Component& parent) -> juce::Button* {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;
            if (auto* found = find (*child))
                return found;
        }
        return nullptr;
    };
    return chooser.getWindow() != nullptr ? find (*chooser.getWindow()) : nullptr;
}

// Text typed on the keyboard, key by key, into the window's peer, as the X
// server hands it to the window that has the keyboard.
void typeThroughPeer (juce::Component& window, const std::string& text)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    for (const char c : text)
    {
        peer->handleKeyPress (juce::KeyPress ((int) c, {}, (juce::juce_wchar) c));
        peer->handleKeyUpOrDown (false);
    }
}

// A click of the left button in the middle of a component, through its
// window's peer.
void clickThroughPeer (juce::Component& target)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->globalToLocal (target.localPointToGlobal (target.getLocalBounds().getCentre().toFloat()));
    const auto t = juce::Time::currentTimeMillis();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, t + 1);
}

// A row as the look-and-feel paints it.
juce::Image paintedRow (const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, 400, 24, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

// The chooser's window as <test binary dir>/ui-gallery/<name>.png.
void writeChooserShot (const juce::String& name, const FileChooserDialog& chooser)
{
    const auto shots = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("ui-gallery");
    ASSERT_TRUE (test::makeSharedFolder (shots));
    const auto file = shots.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (test::snapshot (*chooser.getWindow()), out));
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

// What the file box says is a file in the folder the chooser shows, whatever
// the name begins with: juce::File::getChildFile would read "~Gig" as the
// home folder's "Gig" and put a Save As at "/~Gig.plinova".
TEST (ChooserFileForText, ANameLandsInTheFolderShown)
{
    const juce::File shown ("/shows/2026");
    struct Case { const char* text; const char* file; };
    const Case cases[] = {
        { "Gig", "/shows/2026/Gig" },
        { "~Gig", "/shows/2026/~Gig" },
        { "~Gig.plinova", "/shows/2026/~Gig.plinova" },
        { "~", "/shows/2026/~" },
        { "a~b", "/shows/2026/a~b" },
        { "A:x", "/shows/2026/A:x" },
        { "Jingles\\Intro.plinova", "/shows/2026/Jingles\\Intro.plinova" },
        { " Gig ", "/shows/2026/ Gig " },
        // A path typed into the box: below the folder, or from the root.
        { "old/~Gig", "/shows/2026/old/~Gig" },
        { "~/Gig", "/shows/2026/~/Gig" },
        { "../Gig", "/shows/Gig" },
        { "/tmp/Gig", "/tmp/Gig" },
        // Nothing to choose.
        { "", "" },
        { ".", "" },
        { "..", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chooserFileForText (shown, c.text).getFullPathName(), juce::String (c.file)) << c.text;
    EXPECT_EQ (chooserFileForText (juce::File(), "Gig"), juce::File());
}

TEST (ChooserStart, OpensInTheNearestFolderThatExists)
{
    test::TempFolder temp;
    const auto folder = temp.path();
    const auto existing = folder.getChildFile ("Show.plinova");
    ASSERT_TRUE (existing.replaceWithText ("x"));
    const auto missingFolder = folder.getChildFile ("gone").getChildFile ("deeper");

    struct Case { juce::File start; bool save; juce::File shown; const char* box; };
    const Case cases[] = {
        { folder, false, folder, "" },
        { folder, true, folder, "" },
        { existing, false, folder, "Show.plinova" },
        { named (folder, "~Gig.plinova"), true, folder, "~Gig.plinova" },
        { named (missingFolder, "Gig.plinova"), true, folder, "Gig.plinova" },
        // A folder that is not there, asked for to open from: its nearest
        // folder, and no name that is not there either.
        { missingFolder, false, folder, "" },
        { named (folder, "Missing.plinova"), false, folder, "" },
    };
    for (const auto& c : cases)
    {
        const auto start = chooserStartFor (c.start, c.save);
        EXPECT_EQ (start.folder, c.shown) << c.start.getFullPathName();
        EXPECT_EQ (start.fileName, juce::String (c.box)) << c.start.getFullPathName();
    }
}

// The chooser a person sees: asked to save "~Gig.plinova" in a folder, it
// shows that folder with the name in its box, and its OK answers the file in
// that folder. Names that exist only below other readings of the text too.
TEST_F (FileChooserDialogTest, SaveAnswersTheNameInTheFolderShown)
{
    test::TempFolder temp;
    const auto folder = temp.path();
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

    for (const juce::String name : { "~Gig.plinova", "A:Side.plinova", "Jingles\\Gig.plinova", "~" })
    {
        FileChooserDialog chooser ("Save Plinova set", named (folder, name), "*.plinova");
        std::optional<juce::File> answer;
        chooser.launchAsync (flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        ASSERT_NE (chooser.getWindow(), nullptr);
        ASSERT_TRUE (test::runMessageLoopUntil ([&chooser] { return chooser.getWindow()->isShowing(); }));
        EXPECT_EQ (chooser.getBrowser()->getRoot(), folder) << name;
        ASSERT_NE (chooser.getFileBox(), nullptr);
        EXPECT_EQ (chooser.getFileBox()->getText(), name);

        if (name == "~Gig.plinova")
        {
            const auto shots = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("ui-gallery");
            ASSERT_TRUE (test::makeSharedFolder (shots));
            const auto file = shots.getChildFile ("file-chooser-save-tilde.png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (test::snapshot (*chooser.getWindow()), out));
        }

        chooser.pressOk();
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); })) << name;
        EXPECT_EQ (answer->getFullPathName(), folder.getFullPathName() + "/" + name);
        EXPECT_FALSE (chooser.getWindow()->isVisible());
    }
}

// Typing the name in place of the one offered, then Return, answers it too
// (a typed path shows its folder first);
// an existing file asks before it is overwritten, and Cancel answers nothing.
TEST_F (FileChooserDialogTest, TheFileBoxIsReadAsTypedAndCancelAnswersNothing)
{
    test::TempFolder temp;
    const auto folder = temp.path();
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;

    {
        FileChooserDialog chooser ("Export Set Package", named (folder, "Show.plinovapkg"), "*.plinovapkg");
        std::optional<juce::File> answer;
        chooser.launchAsync (flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        chooser.getFileBox()->setText ("~Late.plinovapkg", true);
        chooser.getFileBox()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, named (folder, "~Late.plinovapkg"));
    }
    {
        // A typed path: the first Return shows the file in its folder, the
        // second takes it.
        const auto inner = folder.getChildFile ("inner");
        ASSERT_TRUE (inner.createDirectory());
        FileChooserDialog chooser ("Export Set Package", named (folder, "Show.plinovapkg"), "*.plinovapkg");
        std::optional<juce::File> answer;
        chooser.launchAsync (flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        chooser.getFileBox()->setText (inner.getFullPathName() + "/~Show.plinovapkg", true);
        chooser.getFileBox()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        test::runPendingMessages();
        EXPECT_FALSE (answer.has_value());
        EXPECT_EQ (chooser.getBrowser()->getRoot(), inner);
        EXPECT_EQ (chooser.getFileBox()->getText(), "~Show.plinovapkg");
        chooser.getFileBox()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, named (inner, "~Show.plinovapkg"));
    }
    {
        FileChooserDialog chooser ("Export Set Package", named (folder, "Show.plinovapkg"), "*.plinovapkg");
        std::optional<juce::File> answer;
        chooser.launchAsync (flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        chooser.getWindow()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, juce::File());
    }
}

// What is typed into the file box decides whether OK takes it, for the
// mouse as for Return: a name typed into the empty box of a Save chooser
// lights Save up and a click on it answers that file; in an Open chooser a
// file that is there does the same, a name that is not leaves Open grey.
// The keys and the click go in through the window's peer.
TEST_F (FileChooserDialogTest, ANameTypedIntoTheEmptyFileBoxCanBeTakenWithTheMouse)
{
    test::TempFolder temp;
    const auto folder = temp.path();
    ASSERT_TRUE (named (folder, "There.plinova").replaceWithText ("x"));
    const int files = juce::FileBrowserComponent::canSelectFiles;
    const struct
    {
        const char* what;
        int flags;
        const char* typed;
        const char* ok;
        bool takes;
    } cases[] = {
        { "a new name to save", juce::FileBrowserComponent::saveMode | files, "~Gig.plinova", "Save", true },
        { "a file that is there, to open", juce::FileBrowserComponent::openMode | files, "There.plinova", "Open", true },
        { "a name that is not there, to open", juce::FileBrowserComponent::openMode | files, "Missing.plinova", "Open", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FileChooserDialog chooser ("Choose", folder, "*.plinova");
        std::optional<juce::File> answer;
        chooser.launchAsync (c.flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        ASSERT_TRUE (test::runMessageLoopUntil ([&chooser] { return chooser.getWindow()->isShowing(); }));
        auto* ok = chooserButton (chooser, c.ok);
        ASSERT_NE (ok, nullptr);
        auto& box = *chooser.getFileBox();
        EXPECT_EQ (box.getText(), "");
        EXPECT_FALSE (ok->isEnabled()) << "OK with nothing named";

        box.grabKeyboardFocus();
        ASSERT_TRUE (test::runMessageLoopUntil ([&box] { return box.hasKeyboardFocus (false); }));
        typeThroughPeer (*chooser.getWindow(), c.typed);
        EXPECT_EQ (box.getText(), c.typed);
        // The box reports its change on a later turn of the loop.
        ASSERT_TRUE (test::runPendingMessages());
        if (! c.takes)
        {
            EXPECT_FALSE (ok->isEnabled());
            chooser.getWindow()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
            EXPECT_EQ (*answer, juce::File());
            continue;
        }
        ASSERT_TRUE (test::runMessageLoopUntil ([ok] { return ok->isEnabled(); })) << "OK stayed grey";
        clickThroughPeer (*ok);
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, named (folder, c.typed));
    }
}

// An open chooser asked to start in a folder that is gone starts in the
// nearest folder above it, and answers a file picked there.
TEST_F (FileChooserDialogTest, OpenStartsInTheNearestExistingFolder)
{
    test::TempFolder temp;
    const auto folder = temp.path();
    const auto show = named (folder, "~Show.plinova");
    ASSERT_TRUE (show.replaceWithText ("x"));

    FileChooserDialog chooser ("Open Plinova set", folder.getChildFile ("gone").getChildFile ("deeper"), "*.plinova");
    std::optional<juce::File> answer;
    chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
    EXPECT_EQ (chooser.getBrowser()->getRoot(), folder);
    EXPECT_EQ (chooser.getFileBox()->getText(), "");

    // A name that is not there is not an answer.
    chooser.getFileBox()->setText ("~Missing.plinova", true);
    chooser.pressOk();
    test::runPendingMessages();
    EXPECT_FALSE (answer.has_value());

    chooser.getFileBox()->setText ("~Show.plinova", true);
    chooser.pressOk();
    ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
    EXPECT_EQ (*answer, show);
}

// A folder chooser (a watched folder, a backup's destination): an empty box
// answers the folder shown, a folder's name answers that folder in it.
TEST_F (FileChooserDialogTest, AFolderChooserAnswersTheFolderShownOrTheOneNamed)
{
    test::TempFolder temp;
    const auto folder = temp.path();
    const auto sub = named (folder, "~Sub");
    ASSERT_TRUE (sub.createDirectory());
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    for (const juce::String text : { "", "~Sub" })
    {
        FileChooserDialog chooser ("Add watched folder", folder);
        std::optional<juce::File> answer;
        chooser.launchAsync (flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        EXPECT_EQ (chooser.getBrowser()->getRoot(), folder);
        chooser.getFileBox()->setText (text, true);
        chooser.pressOk();
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); })) << text;
        EXPECT_EQ (*answer, text.isEmpty() ? folder : sub);
    }
}
} // namespace plinova

namespace plinova
{
// Return that reaches the chooser's window rather than its file box (the
// list, or the window itself, holds the keys) answers as the box's Return
// does: a folder chooser takes no folder the operator has not gone to. Escape
// in the file box closes the chooser unanswered, as the window's does.
TEST_F (FileChooserDialogTest, ReturnAndEscapeOutsideTheButtonsAnswerAsTheFileBoxDoes)
{
    test::TempFolder temp;
    const auto folder = temp.path();
    const auto sub = named (folder, "Sub");
    ASSERT_TRUE (sub.createDirectory());
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    {
        FileChooserDialog chooser ("Add folder to the Media Library", folder);
        std::optional<juce::File> answer;
        chooser.launchAsync (flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        // As the window gets a key with nothing in it holding the keys: its
        // listeners first (a button's shortcut), then the window.
        juce::Component::unfocusAllComponents();
        chooser.getWindow()->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        test::runPendingMessages();
        EXPECT_FALSE (answer.has_value()) << "a stray Return chose " << answer->getFullPathName();

        chooser.getBrowser()->setRoot (sub);
        juce::Component::unfocusAllComponents();
        chooser.getWindow()->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, sub);
    }
    {
        FileChooserDialog chooser ("Add folder to the Media Library", folder);
        std::optional<juce::File> answer;
        chooser.launchAsync (flags, [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        chooser.getFileBox()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, juce::File());
    }
}

// A folder named "~" or "~x" (the framework's getChildFile reads the first as
// the home folder, the second as the home of a user x) is listed under its
// own name, opens as itself by a double click or by Return, and a Set saved
// in it lands there. $HOME is a folder of the test's own that stays as it was.
TEST_F (FileChooserDialogTest, AFolderNamedWithATildeIsListedOpenedAndSavedIntoAsItself)
{
    test::TempFolder temp;
    const auto home = temp.path().getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    ASSERT_TRUE (home.getChildFile ("In the home folder.plinova").replaceWithText ("home"));
    test::ScopedHome scopedHome (home);
    ASSERT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), home);

    const auto shows = temp.path().getChildFile ("shows");
    ASSERT_TRUE (shows.createDirectory());
    const struct
    {
        const char* name;
        bool byReturn;
    } cases[] = { { "~", false }, { "~x", true } };
    for (const auto& c : cases)
    {
        const auto folder = named (shows, c.name);
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (named (folder, juce::String ("Inside ") + c.name + ".plinova").replaceWithText ("inside"));
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = named (shows, c.name);
        FileChooserDialog chooser ("Save Plinova set", shows, "*.plinova");
        std::optional<juce::File> answer;
        chooser.launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                             [&answer] (const FileChooserDialog& done) { answer = done.getResult(); });
        ASSERT_TRUE (test::runMessageLoopUntil ([&chooser] { return chooser.getWindow()->isShowing(); }));
        auto& browser = *chooser.getBrowser();
        const int row = listedRow (browser, c.name);
        ASSERT_GE (row, 0);
        if (juce::String (c.name) == "~")
            writeChooserShot ("file-chooser-tilde-listed", chooser);

        // Listed under its own name: the row is painted as a row of that
        // name, whatever the framework calls it.
        auto& display = *browser.getDisplayComponent();
        const auto framework = display.directoryContentsList.getFile (row);
        const auto asListed = paintedRow ([&] (juce::Graphics& g) {
            lookAndFeel->drawFileBrowserRow (g, 400, 24, framework, framework.getFileName(), nullptr, {}, {}, true, false,
                                             row, display);
        });
        const auto ownName = paintedRow ([&] (juce::Graphics& g) {
            lookAndFeel->juce::LookAndFeel_V4::drawFileBrowserRow (g, 400, 24, framework, c.name, nullptr, {}, {}, true,
                                                                   false, row, display);
        });
        EXPECT_TRUE (samePixels (asListed, ownName)) << "listed as " << framework.getFileName();

        // Opened: the folder itself, with its own content.
        if (c.byReturn)
        {
            rowsOf (browser).selectRow (row);
            rowsOf (browser).keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }
        else
        {
            doubleClickRow (browser, row);
        }
        EXPECT_EQ (browser.getRoot(), folder);
        EXPECT_EQ (pathBoxText (browser), folder.getFullPathName());
        EXPECT_GE (listedRow (browser, juce::String ("Inside ") + c.name + ".plinova"), 0);
        EXPECT_LT (listedRow (browser, "In the home folder.plinova"), 0);
        if (juce::String (c.name) == "~")
            writeChooserShot ("file-chooser-tilde-opened", chooser);

        // Saved there.
        chooser.getFileBox()->setText ("Show.plinova", true);
        chooser.pressOk();
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, named (folder, "Show.plinova"));
        ASSERT_TRUE (answer->replaceWithText ("set"));
        EXPECT_TRUE (named (folder, "Show.plinova").existsAsFile());
    }
    EXPECT_EQ (home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// The rows chosen are the files listed: a folder chooser answers the folder
// "~" selected in its list, an open chooser of several files the files "~"
// and "~x.plinova" selected in its list.
TEST_F (FileChooserDialogTest, TheRowsChosenAreTheFilesListed)
{
    test::TempFolder temp;
    const auto home = temp.path().getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    test::ScopedHome scopedHome (home);
    const auto shows = temp.path().getChildFile ("shows");
    ASSERT_TRUE (named (shows, "~").createDirectory());
    const auto files = temp.path().getChildFile ("files");
    ASSERT_TRUE (files.createDirectory());
    for (const juce::String name : { "~", "~x.plinova" })
        ASSERT_TRUE (named (files, name).replaceWithText ("set"));

    const struct
    {
        const char* what;
        juce::File folder;
        int flags;
        juce::StringArray rows;
    } cases[] = {
        { "a folder", shows, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories, { "~" } },
        { "files", files,
          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
              | juce::FileBrowserComponent::canSelectMultipleItems,
          { "~", "~x.plinova" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FileChooserDialog chooser ("Choose", c.folder);
        std::optional<juce::Array<juce::File>> answer;
        chooser.launchAsync (c.flags, [&answer] (const FileChooserDialog& done) { answer = done.getResults(); });
        ASSERT_TRUE (test::runMessageLoopUntil ([&chooser] { return chooser.getWindow()->isShowing(); }));
        auto& browser = *chooser.getBrowser();
        juce::Array<juce::File> expected;
        for (const auto& name : c.rows)
        {
            const int row = listedRow (browser, name);
            ASSERT_GE (row, 0) << name;
            rowsOf (browser).selectRow (row, false, c.rows.size() == 1 || name == c.rows[0]);
            expected.add (named (c.folder, name));
        }
        EXPECT_EQ (chooser.getFileBox()->getText(), c.rows.joinIntoString (", "));
        chooser.pressOk();
        ASSERT_TRUE (test::runMessageLoopUntil ([&answer] { return answer.has_value(); }));
        EXPECT_EQ (*answer, expected);
    }
}
} // namespace plinova

namespace plinova
{
namespace
{
// A folder chooser over a folder with "Sub" in it, and its window with the
// input focus (the window manager gives it; here the window takes it as from
// one). Keys go in through the X server.
class FileChooserKeys : public test::X11UiFixture
{
protected:
    void SetUp() override
    {
        test::X11UiFixture::SetUp();
        ASSERT_TRUE (sub.createDirectory());
        chooser = std::make_unique<FileChooserDialog> ("Add folder to the Media Library", folder);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this] (const FileChooserDialog& done) { answer = done.getResult(); });
        window = chooser->getWindow();
        ASSERT_NE (window, nullptr);
        box = chooser->getFileBox();
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (view.settlesTo (
            [this] {
                if (! window->getPeer()->isFocused())
                    window->getPeer()->grabFocus();
                return window->getPeer()->isFocused();
            },
            test::stateWaitMs));
    }

    // The chooser goes before the look-and-feel it is drawn with.
    void TearDown() override
    {
        chooser.reset();
        test::X11UiFixture::TearDown();
    }

    juce::File root() const { return chooser->getBrowser()->getRoot(); }

    test::TempFolder temp;
    const juce::File folder = temp.path();
    const juce::File sub = named (folder, "Sub");
    std::unique_ptr<FileChooserDialog> chooser;
    std::optional<juce::File> answer;
    juce::Component* window = nullptr;
    juce::TextEditor* box = nullptr;
};
} // namespace

// Keys typed as a chooser opens go into its file box, once the window has
// the input focus. A stray Return as a folder chooser opens takes nothing; a
// folder's name typed and Return opens it; Return then answers the folder
// gone to.
TEST_F (FileChooserKeys, KeysTypedAsItOpensGoIntoTheFileBox)
{
    ASSERT_TRUE (view.settlesTo ([&] { return box->hasKeyboardFocus (false); }, test::stateWaitMs))
        << "the keyboard is not in the file box";

    // The focus goes and comes back (as another window took it a moment):
    // the keys are in the file box again.
    view.setInputFocus (0);
    ASSERT_TRUE (view.settlesTo ([&] { return ! window->getPeer()->isFocused(); }, test::stateWaitMs));
    window->getPeer()->grabFocus();
    ASSERT_TRUE (view.settlesTo ([&] { return window->getPeer()->isFocused() && box->hasKeyboardFocus (false); },
                                 test::stateWaitMs));

    // Each key is taken in (its Return's answer comes on a later turn of the
    // loop) before the next is sent.
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "key", "Return" }));
    ASSERT_TRUE (view.settlesTo ([] { return true; }, test::stateWaitMs));
    EXPECT_FALSE (answer.has_value()) << "a stray Return chose " << answer->getFullPathName();
    EXPECT_EQ (root(), folder);

    ASSERT_TRUE (test::runXdotool ({ "xdotool", "type", "Sub" }));
    ASSERT_TRUE (view.settlesTo ([&] { return box->getText() == "Sub"; }, test::stateWaitMs)) << box->getText();
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "key", "Return" }));
    ASSERT_TRUE (view.settlesTo ([&] { return root() == sub; }, test::stateWaitMs));
    EXPECT_FALSE (answer.has_value());
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "key", "Return" }));
    ASSERT_TRUE (view.settlesTo ([&] { return answer.has_value(); }, test::stateWaitMs));
    EXPECT_EQ (*answer, sub);
}

// The same keys typed at once, without a pause: each Return is answered in
// its turn, the first opens "Sub" and the second answers it.
TEST_F (FileChooserKeys, ANameAndTwoReturnsTypedAtOnceOpenTheFolderAndAnswerIt)
{
    ASSERT_TRUE (view.settlesTo ([&] { return box->hasKeyboardFocus (false); }, test::stateWaitMs))
        << "the keyboard is not in the file box";
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "key", "--delay", "0", "shift+s", "u", "b", "Return", "Return" }));
    ASSERT_TRUE (view.settlesTo ([&] { return answer.has_value(); }, test::stateWaitMs))
        << "shows " << root().getFullPathName() << ", box \"" << box->getText() << "\"";
    EXPECT_EQ (*answer, sub);
}
} // namespace plinova
