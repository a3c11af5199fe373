// Every question, dialog and chooser opens above the window it was opened
// from, with the keyboard: from the Bank settings, the Set settings, the
// application settings and the cue editor, as the X server stacks the
// windows under a window manager (openbox) that takes them in, focuses them
// and raises them on a click. The window it was opened from, brought to the
// front (a click on it), keeps it above; closed unanswered, it gives that
// window back its place on top and the keyboard.

#include "BackgroundWorkTestSupport.h"
#include "ConfirmDialogTestSupport.h"
#include "WindowManagerTestSupport.h"
#include "app/MainComponent.h"
#include "app/PlinovaWindow.h"
#include "backup/BackupExportView.h"
#include "backup/LibraryOptimisationView.h"
#include "cartwall/setsettings/PanelSettingsDialog.h"
#include "cartwall/setsettings/SetSettingsView.h"
#include "common/AudioFixtures.h"
#include "common/ScopedHome.h"
#include "common/SettingsTestSupport.h"
#include "common/X11ServerView.h"
#include "platform/X11EventQueueWake.h"
#include "settings/SettingsView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace plinova
{
namespace
{
const juce::String emDash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));

unsigned long xWindowOf (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? (unsigned long) peer->getNativeHandle() : 0;
}

// The visible window of the program with that title, other than `besides`.
juce::TopLevelWindow* windowNamed (const juce::String& title, const juce::Component* besides = nullptr)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<juce::TopLevelWindow*> (desktop.getComponent (i));
            window != nullptr && window != besides && window->isVisible() && window->getName() == title)
            return window;
    return nullptr;
}

// The first showing button with that text in a window's content.
juce::Button* buttonNamed (juce::Component& root, const juce::String& text)
{
    if (auto* button = dynamic_cast<juce::Button*> (&root); button != nullptr && button->isShowing() && button->getButtonText() == text)
        return button;
    for (auto* child : root.getChildren())
        if (auto* found = buttonNamed (*child, text))
            return found;
    return nullptr;
}

// A press on the button with that text in the window, as a step to run.
std::function<void()> clicking (juce::Component& window, const juce::String& text)
{
    return [&window, text] {
        auto* button = buttonNamed (window, text);
        ASSERT_NE (button, nullptr) << text;
        button->triggerClick();
    };
}

// The windows a dialog is opened from.
enum class From
{
    bankSettings,
    setSettings,
    applicationSettings,
    cueEditor
};

const char* nameOf (From from)
{
    switch (from)
    {
        case From::bankSettings: return "Bank Settings";
        case From::setSettings: return "Set Settings";
        case From::applicationSettings: return "Application Settings";
        case From::cueEditor: return "the cue editor";
    }
    return "";
}

class DialogsOverTheirWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (view.isOpen());
        windowManager = std::make_unique<test::ScopedWindowManager>();
        ASSERT_TRUE (windowManager->isRunning()) << "no window manager (scripts/ensure-packages.sh installs openbox)\n"
                                                 << windowManager->log();
        // As in the program: the round trips of the waits read events into
        // Xlib's queue, where only this watch makes JUCE's reader see them.
        xEventQueueWake = std::make_unique<X11EventQueueWake>();
        ASSERT_TRUE (xEventQueueWake->isActive());
        window = std::make_unique<PlinovaWindow> (juce::File());
        main = dynamic_cast<MainComponent*> (window->getContentComponent());
        ASSERT_NE (main, nullptr);
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        const auto kick = appData.path().getChildFile ("kick.wav");
        ASSERT_TRUE (test::writeWav (kick, test::makeSine (2, 48000, 48000.0, 440.0, 0.5f), 48000.0, 16));
        auto* cart = main->setModel().getOrCreateCart (0, 0);
        cart->name = "Kick";
        cart->filePath = kick.getFullPathName();
        main->markDirty();
        bool saved = false;
        main->saveSetThen ([&saved] (bool ok) { saved = ok; });
        ASSERT_TRUE (saved);
        ASSERT_TRUE (onTopWithTheKeyboard (*window)) << "the main window did not come up";
    }

    void TearDown() override
    {
        if (main != nullptr)
        {
            main->closeCueEditor();
            main->closeSetSettingsWindowNow();
        }
        test::dismissModalComponents();
        window.reset();
        xEventQueueWake.reset();
        windowManager.reset();
    }

    // The program's visible windows, from the top of the server's stack down.
    std::vector<juce::Component*> windowsFromTheTop()
    {
        const auto order = view.stackingOrder();
        std::vector<juce::Component*> windows;
        auto& desktop = juce::Desktop::getInstance();
        for (auto at = order.rbegin(); at != order.rend(); ++at)
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* w = desktop.getComponent (i); w->isVisible() && view.topLevelOf (xWindowOf (*w)) == *at)
                    windows.push_back (w);
        return windows;
    }

    bool hasTheKeyboard (juce::Component& shown)
    {
        return view.topLevelOf (view.inputFocus()) == view.topLevelOf (xWindowOf (shown));
    }

    // Whether the window is the program's top one, right above `below` when
    // that is given, and has the input focus.
    bool isOnTopWithTheKeyboard (juce::Component& shown, juce::Component* below)
    {
        const auto windows = windowsFromTheTop();
        return ! windows.empty() && windows[0] == &shown && (below == nullptr || (windows.size() > 1 && windows[1] == below))
               && hasTheKeyboard (shown);
    }

    // The program's window that has the X server's input focus, by name.
    juce::String keyboardWindowName()
    {
        const auto focused = view.topLevelOf (view.inputFocus());
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = desktop.getComponent (i); w->isVisible() && view.topLevelOf (xWindowOf (*w)) == focused)
                return "\"" + w->getName() + "\"";
        return "no window of the program";
    }

    // The program's windows from the top down and where the keyboard is, for
    // a failure's message.
    juce::String describe (juce::Component& shown)
    {
        juce::StringArray names;
        for (auto* w : windowsFromTheTop())
            names.add ("\"" + w->getName() + "\"");
        return "from the top " + names.joinIntoString (", ") + "; the keyboard is in " + keyboardWindowName()
               + (hasTheKeyboard (shown) ? "" : ", not in \"" + shown.getName() + "\"");
    }

    // Waits until the window is the program's top one (right above `below`
    // when that is given) with the keyboard; else says which of these did
    // not come, and where the windows and the keyboard were.
    ::testing::AssertionResult onTopWithTheKeyboard (juce::Component& shown, juce::Component* below = nullptr)
    {
        juce::Component::SafePointer<juce::Component> safe (&shown);
        if (view.settlesTo ([&] { return safe != nullptr && isOnTopWithTheKeyboard (*safe, below); }, test::stateWaitMs))
            return ::testing::AssertionSuccess();
        if (safe == nullptr)
            return ::testing::AssertionFailure() << "the window went";
        const auto windows = windowsFromTheTop();
        juce::StringArray missing;
        if (windows.empty() || windows[0] != safe.getComponent())
            missing.add ("it is not the top window");
        else if (below != nullptr && (windows.size() < 2 || windows[1] != below))
            missing.add ("it is not right above \"" + below->getName() + "\"");
        if (! hasTheKeyboard (*safe))
            missing.add ("it has not the keyboard");
        return ::testing::AssertionFailure() << "\"" << safe->getName() << "\" after " << test::stateWaitMs / 1000 << " s: "
                                             << missing.joinIntoString ("; ") << " (" << describe (*safe) << ")";
    }

    // Opens the window and waits until it is on top with the keyboard; its
    // title reaches the window manager whole.
    juce::ResizableWindow* open (From from)
    {
        juce::ResizableWindow* opened = nullptr;
        const auto shows = [&opened] (juce::Component* w) {
            opened = dynamic_cast<juce::ResizableWindow*> (w);
            return opened != nullptr && opened->isShowing();
        };
        switch (from)
        {
            case From::bankSettings:
                main->showBankSettingsForPosition (0);
                test::runMessageLoopUntil ([&] { return shows (windowNamed ("Bank Settings " + emDash + " Bank 1")); });
                break;
            case From::setSettings:
                main->openSetSettingsDialog (juce::File (main->currentSetFile()));
                test::runMessageLoopUntil ([&] { return shows (main->setSettingsWindow()); });
                break;
            case From::applicationSettings:
                main->showSettingsMenu();
                test::runMessageLoopUntil ([&] { return shows (windowNamed ("Application Settings")); });
                break;
            case From::cueEditor:
                main->editSlot (0, 0);
                test::runMessageLoopUntil ([&] { return shows (main->cueEditorWindow()); });
                break;
        }
        if (opened == nullptr)
        {
            ADD_FAILURE() << nameOf (from) << " did not open";
            return nullptr;
        }
        if (const auto onTop = onTopWithTheKeyboard (*opened); ! onTop)
        {
            ADD_FAILURE() << onTop.message();
            return nullptr;
        }
        const auto title = view.property (xWindowOf (*opened), "_NET_WM_NAME");
        EXPECT_TRUE (title.has_value() && title->bytes == opened->getName().toStdString()) << opened->getName();
        return opened;
    }

    // Closes the window `opened` from `from`, and waits until it has gone:
    // a modal one goes on a later turn of the loop, and hands the keyboard on
    // only then; the next window opens once the one before has left.
    void close (From from, juce::Component* opened)
    {
        juce::Component::SafePointer<juce::Component> gone (opened);
        if (from == From::cueEditor)
            main->closeCueEditor();
        else if (from == From::setSettings)
            main->closeSetSettingsWindowNow();
        ASSERT_TRUE (test::dismissModalComponents());
        ASSERT_TRUE (test::runMessageLoopUntil ([&gone] { return gone == nullptr; })) << "the window did not go";
    }

    // A key pressed while the window has the keyboard: the focused
    // component in it has it first, then the components that hold that one.
    static void press (juce::ResizableWindow& in, const juce::KeyPress& key)
    {
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused == nullptr || ! in.isParentOf (focused))
            in.getContentComponent()->grabKeyboardFocus();
        in.getPeer()->handleKeyPress (key);
    }

    // The dialog with that title, opened over `over` by `act`: it comes up
    // centred on that window, the program's top window right above it, with
    // the keyboard; that window brought to the front (as a click on it does)
    // keeps it so. Null when it does not come up.
    juce::TopLevelWindow* expectOver (juce::Component& over, const juce::String& title, const std::function<void()>& act)
    {
        act();
        juce::TopLevelWindow* dialog = nullptr;
        if (! test::runMessageLoopUntil ([&] { return (dialog = windowNamed (title, &over)) != nullptr; }))
        {
            ADD_FAILURE() << "\"" << title << "\" did not open";
            return nullptr;
        }
        juce::Component::SafePointer<juce::TopLevelWindow> safe (dialog);
        EXPECT_TRUE (onTopWithTheKeyboard (*dialog, &over)) << "\"" << title << "\" over the window it was opened from";
        if (safe == nullptr)
            return nullptr;
        // Centred on it across; down, the window manager's title bars move
        // both windows.
        EXPECT_LE (std::abs (dialog->getBounds().getCentreX() - over.getBounds().getCentreX()), 1);
        EXPECT_TRUE (over.getBounds().contains (dialog->getBounds().getCentre()));

        over.toFront (true);
        EXPECT_TRUE (safe != nullptr ? onTopWithTheKeyboard (*dialog, &over) : ::testing::AssertionFailure() << "it went")
            << "\"" << title << "\" once the window it was opened from came to the front";
        return safe.getComponent();
    }

    // Escape in the dialog (as the window takes it): it closes unanswered
    // and `over` is on top with the keyboard again.
    void expectEscapeGivesBack (juce::Component& dialog, juce::Component& over)
    {
        juce::Component::SafePointer<juce::Component> safe (&dialog);
        dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_TRUE (test::runMessageLoopUntil ([&safe] { return safe == nullptr || ! safe->isVisible(); }));
        EXPECT_TRUE (onTopWithTheKeyboard (over)) << "the window the dialog was opened from did not come back on top";
    }

    test::ScopedAppDataFolder appData;
    test::X11ServerView view;
    std::unique_ptr<test::ScopedWindowManager> windowManager;
    std::unique_ptr<X11EventQueueWake> xEventQueueWake;
    std::unique_ptr<PlinovaWindow> window;
    MainComponent* main = nullptr;
};

// Shows a tab of a window's content.
template <typename View>
std::function<void (juce::Component&)> tab (int index)
{
    return [index] (juce::Component& content) {
        if (auto* shown = dynamic_cast<View*> (&content))
            shown->selectTab (index);
    };
}

// A tab of the application settings, and a tab of its page.
std::function<void (juce::Component&)> settingsTab (const juce::String& label, int pageTab)
{
    return [label, pageTab] (juce::Component& content) {
        auto* shown = dynamic_cast<SettingsView*> (&content);
        if (shown == nullptr)
            return;
        shown->selectTab (shown->indexOf (label));
        auto* page = shown->page (shown->indexOf (label));
        if (auto* backup = dynamic_cast<BackupExportView*> (page))
            backup->selectTab (pageTab);
        else if (auto* library = dynamic_cast<LibraryOptimisationView*> (page))
            library->selectTab (pageTab);
    };
}

struct DialogCase
{
    From from;
    std::function<void (juce::Component&)> showTab; // none: the keys below
    const char* button;                              // pressed on that tab, else the keys
    juce::KeyPress keys;
    const char* title;
};

// Ctrl+Shift+S, as the keyboard gives it: no text character with Ctrl down.
const juce::KeyPress saveAs ('s', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
} // namespace

TEST_F (DialogsOverTheirWindow, EachQuestionDialogAndChooserOpensAboveTheWindowItWasOpenedFrom)
{
    const int bankGeneral = 0, bankImportExport = 5, setGeneral = 0, newBackup = 0, existingBackups = 1, database = 2;
    const std::vector<DialogCase> cases {
        { From::bankSettings, tab<PanelSettingsDialog> (bankImportExport), "Import Bank Package...", {}, "Import Package" },
        { From::bankSettings, tab<PanelSettingsDialog> (bankImportExport), "Export Bank Package...", {}, "Export Bank Package" },
        { From::bankSettings, tab<PanelSettingsDialog> (bankImportExport), "Export Bank Collection...", {},
          "Export Bank Collection Package" },
        { From::bankSettings, tab<PanelSettingsDialog> (bankGeneral), "Clear all pads", {}, "Clear all pads?" },
        { From::bankSettings, {}, nullptr, saveAs, "Save Set As" },
        { From::setSettings, tab<SetSettingsView> (setGeneral), "Duplicate Set...", {}, "Save Set As" },
        { From::setSettings, tab<SetSettingsView> (setGeneral), "Import Set / Package...", {}, "Import Package" },
        { From::setSettings, tab<SetSettingsView> (setGeneral), "Export Set / Package...", {}, "Export Set Package" },
        { From::applicationSettings, settingsTab ("Backup", existingBackups), "Import backup...", {}, "Import Backup Package" },
        { From::applicationSettings, settingsTab ("Backup", newBackup), "Browse...", {}, "Choose Backup Destination" },
        { From::applicationSettings, settingsTab ("Library", database), "Reset Library...", {}, "Reset Library?" },
        { From::applicationSettings, settingsTab ("Tools", 0), "View Set History", {}, "Set History" },
        { From::applicationSettings, {}, nullptr, saveAs, "Save Set As" },
        { From::cueEditor, {}, nullptr, saveAs, "Save Set As" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (nameOf (c.from)) + ": " + c.title);
        auto* opener = open (c.from);
        ASSERT_NE (opener, nullptr);
        auto* dialog = expectOver (*opener, c.title, [&] {
            if (c.button == nullptr)
            {
                press (*opener, c.keys);
                return;
            }
            c.showTab (*opener->getContentComponent());
            clicking (*opener, c.button)();
        });
        if (dialog != nullptr)
            expectEscapeGivesBack (*dialog, *opener);
        close (c.from, opener);
    }
}

// A dialog opened from a dialog opened from a window: the Save-As dialog of
// the Set settings' Duplicate Set..., and its Browse... chooser; the Bank
// settings' export question, then its chooser and the chooser's question
// whether to overwrite a file. Each opens above the one it was opened from.
TEST_F (DialogsOverTheirWindow, ADialogOpenedFromADialogOpensAboveIt)
{
    {
        SCOPED_TRACE ("Set Settings: Duplicate Set..., Browse...");
        auto* settings = open (From::setSettings);
        ASSERT_NE (settings, nullptr);
        auto* saveAsDialog = expectOver (*settings, "Save Set As", clicking (*settings, "Duplicate Set..."));
        ASSERT_NE (saveAsDialog, nullptr);
        auto* chooser = expectOver (*saveAsDialog, "Save Plinova set as", clicking (*saveAsDialog, "Browse..."));
        ASSERT_NE (chooser, nullptr);
        expectEscapeGivesBack (*chooser, *saveAsDialog);
        expectEscapeGivesBack (*saveAsDialog, *settings);
        close (From::setSettings, settings);
    }
    {
        SCOPED_TRACE ("Bank Settings: Export Bank Package..., Metadata Only, a file that is there");
        auto* bankSettings = open (From::bankSettings);
        ASSERT_NE (bankSettings, nullptr);
        tab<PanelSettingsDialog> (5) (*bankSettings->getContentComponent());
        auto* question = expectOver (*bankSettings, "Export Bank Package", clicking (*bankSettings, "Export Bank Package..."));
        ASSERT_NE (question, nullptr);
        // The question goes before its answer opens the chooser (of the
        // same title).
        juce::Component::SafePointer<juce::Component> asked (question);
        auto* chooser = dynamic_cast<juce::ResizableWindow*> (expectOver (*bankSettings, "Export Bank Package", [&] {
            ASSERT_TRUE (test::pressConfirmDialogButton ("Metadata Only"));
            ASSERT_TRUE (test::runMessageLoopUntil ([&asked] { return asked == nullptr; }));
        }));
        ASSERT_NE (chooser, nullptr);
        auto* browser = dynamic_cast<juce::FileBrowserComponent*> (chooser->getContentComponent()->getChildComponent (0));
        ASSERT_NE (browser, nullptr);
        const auto existing = browser->getRoot().getChildFile ("Existing.plinovabankpkg");
        ASSERT_TRUE (existing.replaceWithText ("there"));
        juce::TextEditor* fileBox = nullptr;
        for (auto* child : browser->getChildren())
            if ((fileBox = dynamic_cast<juce::TextEditor*> (child)) != nullptr)
                break;
        ASSERT_NE (fileBox, nullptr);
        fileBox->setText (existing.getFileName(), true);
        auto* overwrite = expectOver (*chooser, "File already exists", clicking (*chooser, "Save"));
        ASSERT_NE (overwrite, nullptr);
        expectEscapeGivesBack (*overwrite, *chooser);
        expectEscapeGivesBack (*chooser, *bankSettings);
        close (From::bankSettings, bankSettings);
    }
}
} // namespace plinova

namespace plinova
{
namespace
{
template <typename Wanted>
Wanted* firstChildOfType (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* wanted = dynamic_cast<Wanted*> (child))
            return wanted;
        if (auto* found = firstChildOfType<Wanted> (*child))
            return found;
    }
    return nullptr;
}
} // namespace

// A chooser opened from the main window has the keys in its name field, as
// the window manager gives it the input focus: real keys typed as it opens
// land there, and a stray Return imports nothing (not the folder it shows).
TEST_F (DialogsOverTheirWindow, AChooserHasTheKeysInItsNameField)
{
    test::TempFolder home;
    test::ScopedHome scopedHome (home.path());
    auto* chooser = expectOver (*window, "Add folder to the Media Library", [&] { main->addFolderToMediaLibrary(); });
    ASSERT_NE (chooser, nullptr);
    juce::Component::SafePointer<juce::Component> safe (chooser);
    auto* browser = firstChildOfType<juce::FileBrowserComponent> (*chooser);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), home.path());
    auto* box = firstChildOfType<juce::TextEditor> (*browser);
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (view.settlesTo ([&] { return safe != nullptr && box->hasKeyboardFocus (false); }, test::stateWaitMs))
        << "the keyboard is not in the name field";

    // The Return is taken in (its answer comes on a later turn of the loop)
    // before anything else is typed.
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "key", "Return" }));
    ASSERT_TRUE (view.settlesTo ([] { return true; }, test::stateWaitMs));
    ASSERT_TRUE (test::runPendingMessages());
    ASSERT_TRUE (safe != nullptr && safe->isVisible()) << "a stray Return answered the chooser";
    EXPECT_FALSE (main->statusMessage().startsWith ("Media Library")) << main->statusMessage();

    ASSERT_TRUE (test::runXdotool ({ "xdotool", "type", "Gigs" }));
    ASSERT_TRUE (view.settlesTo ([&] { return safe != nullptr && box->getText() == "Gigs"; }, test::stateWaitMs))
        << (safe != nullptr ? box->getText() : juce::String ("the chooser closed"));
    if (safe != nullptr)
        expectEscapeGivesBack (*chooser, *window);
}
} // namespace plinova
