#include "ui/FileChooserDialog.h"

#include "platform/ChildFileWithin.h"

#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using FileChooserDialogTest = test::UiFixture;

juce::File named (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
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
