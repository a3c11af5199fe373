// The file chooser and the windows shown through showWindowPlaced or the
// program's modal dialog launcher reach the X server at their own size and
// place, and keep asking for that place until a window manager takes them in.
// A window manager takes a window in when it is mapped, at whatever size and
// place the window has then and the size hints ask for, and a click or a key
// while the window appears makes the window manager's and the program's
// requests interleave: so the window has no other size or place from its
// first request on, and its size hints name that place however late the
// window manager comes (on a busy machine, after the framework has heard of
// the window's first configuration and its showing).
// Read from a connection of the test's own that watches the root window's
// children, as a window manager does.

#include "ui/FileChooserDialog.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/WindowFirstShow.h"

#include "common/RootWindowWatch.h"
#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using ChooserFirstShow = test::UiFixture;
using WindowFirstShow = test::UiFixture;

// What a window was configured to before it was shown, after its creation
// (at the framework's 1 x 1), is its own bounds only; and its size hints
// still ask a window manager for them.
void expectPlaced (test::RootWindowWatch& watch, juce::Component& window, const std::vector<juce::Rectangle<int>>& before,
                   juce::Rectangle<int> own)
{
    ASSERT_FALSE (before.empty());
    for (size_t i = 1; i < before.size(); ++i)
        EXPECT_EQ (before[i].toString(), own.toString()) << "request " << i << " of the window before it was shown";
    const auto asked = watch.placeAskedFor ((unsigned long) window.getPeer()->getNativeHandle());
    EXPECT_TRUE (asked.has_value()) << "the size hints name no place: a window manager would place the window itself";
    if (asked.has_value())
        EXPECT_EQ (asked->toString(), own.toString());
}

// A content that notes its paints.
struct PaintedContent final : juce::Component
{
    PaintedContent (int width, int height) { setSize (width, height); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        ++paints;
    }
    int paints = 0;
};
} // namespace

// Save and open choosers alike (the chooser's window is resizable): from the
// window's first request to its showing, the server has it only at its
// content's size, centred on the screen (the framework's 128 x 128 in the
// top-left corner never reaches it), and its size hints keep asking for that.
TEST_F (ChooserFirstShow, TheWindowIsMadeAtItsOwnSizeAndPlace)
{
    test::TempFolder temp;
    for (const int flags : { juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                             juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories })
    {
        SCOPED_TRACE (flags);
        test::RootWindowWatch watch;
        ASSERT_TRUE (watch.isOpen());

        FileChooserDialog chooser ("Save Plinova set", temp.path(), "*.plinova");
        chooser.launchAsync (flags, [] (const FileChooserDialog&) {});
        auto* window = chooser.getWindow();
        ASSERT_NE (window, nullptr);
        const auto before = test::waitUntilShownAndHeard (watch, *window);
        ASSERT_TRUE (before.has_value()) << "the chooser's window was never shown";

        // Its own size and place: the content's size, centred on the screen.
        auto* content = dynamic_cast<juce::DialogWindow&> (*window).getContentComponent();
        ASSERT_NE (content, nullptr);
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        const juce::Rectangle<int> own (screen.getCentreX() - content->getWidth() / 2,
                                        screen.getCentreY() - content->getHeight() / 2, content->getWidth(),
                                        content->getHeight());
        EXPECT_EQ (window->getBounds().toString(), own.toString());
        expectPlaced (watch, *window, *before, own);

        chooser.getWindow()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        test::runPendingMessages();
    }
}

// A window made off the desktop (the Set Settings window, the cue editor)
// and shown centred on the screen or around the main window, fixed or
// resizable (as the file chooser is): the server has it only at its own size
// and place from its first request on, its size hints keep asking for them,
// and it was painted as it was shown (the framework sends a window's place to
// the server again when it first paints it, as it knows it then).
TEST_F (WindowFirstShow, AWindowShownPlacedIsMadeAtItsOwnSizeAndPlace)
{
    juce::Component owner;
    owner.setBounds (200, 150, 900, 700);
    owner.addToDesktop (0);
    owner.setVisible (true);
    for (const bool resizable : { false, true })
        for (auto* around : { (juce::Component*) nullptr, &owner })
        {
            SCOPED_TRACE (juce::String (around == nullptr ? "centred on the screen" : "around the main window")
                          + (resizable ? ", resizable" : ""));
            test::RootWindowWatch watch;
            ASSERT_TRUE (watch.isOpen());

            juce::DocumentWindow window ("Set Settings", juce::Colours::darkgrey, juce::DocumentWindow::closeButton, false);
            window.setUsingNativeTitleBar (true);
            auto content = std::make_unique<PaintedContent> (640, 480);
            auto* painted = content.get();
            window.setContentOwned (content.release(), true);
            window.setResizable (resizable, false);
            showWindowPlaced (window, around);
            EXPECT_GT (painted->paints, 0) << "the window was not painted as it was shown";

            const auto before = test::waitUntilShownAndHeard (watch, window);
            ASSERT_TRUE (before.has_value()) << "the window was never shown";
            EXPECT_EQ (window.getWidth(), 640);
            EXPECT_EQ (window.getHeight(), 480);
            const auto centre = around != nullptr ? around->getScreenBounds().getCentre()
                                                  : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
            const auto own = window.getBounds();
            EXPECT_LE (std::abs (own.getCentreX() - centre.x), 1);
            EXPECT_LE (std::abs (own.getCentreY() - centre.y), 1);
            expectPlaced (watch, window, *before, own);
        }
}

// The modal dialogs of the program's launcher (the settings window, the
// maintenance views, the lock question without a title bar) are made off the
// desktop and shown placed as well.
TEST_F (WindowFirstShow, AModalDialogIsMadeAtItsOwnSizeAndPlace)
{
    juce::Component owner;
    owner.setBounds (300, 200, 900, 700);
    owner.addToDesktop (0);
    owner.setVisible (true);
    struct Case
    {
        const char* name;
        bool resizable;
        bool withTitleBar;
    };
    for (const auto& c : { Case { "fixed", false, true }, Case { "resizable", true, true }, Case { "no title bar", false, false } })
    {
        SCOPED_TRACE (c.name);
        test::RootWindowWatch watch;
        ASSERT_TRUE (watch.isOpen());

        juce::Component::SafePointer<juce::DialogWindow> window (
            launchModalDialogWindow (&owner, "Maintenance", std::make_unique<PaintedContent> (600, 400), c.resizable, c.withTitleBar));
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isCurrentlyModal());
        const auto before = test::waitUntilShownAndHeard (watch, *window);
        ASSERT_TRUE (before.has_value()) << "the dialog was never shown";
        const auto own = window->getBounds();
        if (! c.withTitleBar)
        {
            EXPECT_EQ (window->getContentComponent()->getWidth(), 600);
            EXPECT_EQ (window->getContentComponent()->getHeight(), 400);
        }
        EXPECT_LE (std::abs (own.getCentreX() - owner.getScreenBounds().getCentreX()), 1);
        EXPECT_LE (std::abs (own.getCentreY() - owner.getScreenBounds().getCentreY()), 1);
        expectPlaced (watch, *window, *before, own);

        window->exitModalState (0);
        ASSERT_TRUE (test::runMessageLoopUntil ([&window] { return window == nullptr; }));
    }
}
} // namespace plinova
