// What the X server holds of the program's windows through the framework's
// Linux windowing, as mended at build time: a window's title in UTF-8 as a
// window manager reads it, and a window put behind another.

#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plinova
{
namespace
{
using WindowTitleOnTheServer = test::X11UiFixture;
using WindowStackingOnTheServer = test::X11UiFixture;

unsigned long xWindowOf (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? (unsigned long) peer->getNativeHandle() : 0;
}

// A window of the program with the system's title bar, as the dialogs have.
struct TitledWindow final : juce::DocumentWindow
{
    explicit TitledWindow (const juce::String& title, juce::Rectangle<int> bounds = { 200, 200, 400, 300 })
        : juce::DocumentWindow (title, juce::Colours::darkgrey, juce::DocumentWindow::closeButton, false)
    {
        setUsingNativeTitleBar (true);
        setBounds (bounds);
        addToDesktop();
    }
};

// The index of a window's top-level on the server, counted from the bottom;
// -1 when the server does not list it.
int stackIndexOf (test::X11ServerView& view, juce::Component& window)
{
    const auto order = view.stackingOrder();
    const auto at = std::find (order.begin(), order.end(), view.topLevelOf (xWindowOf (window)));
    return at == order.end() ? -1 : (int) (at - order.begin());
}
} // namespace

// The whole title reaches the window manager as _NET_WM_NAME (and the icon's
// name as _NET_WM_ICON_NAME), UTF-8 as it is, also the characters Latin-1
// lacks; WM_NAME is still set. A renamed window's names follow.
TEST_F (WindowTitleOnTheServer, TheWindowManagerReadsTheWholeTitleInUtf8)
{
    const juce::String titles[] = {
        "Plinova",
        juce::String (juce::CharPointer_UTF8 ("Bank Settings \xe2\x80\x94 Bank 1")),
        juce::String (juce::CharPointer_UTF8 ("Cue Settings \xe2\x80\x94 K\xc3\xbc\x63he \xd0\x9a\xd0\xb8\xd0\xba \xe2\x99\xab \xf0\x9f\xa5\x81")),
    };
    for (const auto& title : titles)
    {
        SCOPED_TRACE (title);
        TitledWindow window (title);
        const auto handle = xWindowOf (window);
        ASSERT_NE (handle, 0u);
        // What the server holds once it has taken the program's requests.
        ASSERT_TRUE (view.settlesTo ([] { return true; }, test::stateWaitMs));
        for (const char* name : { "_NET_WM_NAME", "_NET_WM_ICON_NAME" })
        {
            const auto property = view.property (handle, name);
            ASSERT_TRUE (property.has_value()) << name;
            EXPECT_EQ (property->type, "UTF8_STRING") << name;
            EXPECT_EQ (property->bytes, title.toStdString()) << name;
        }
        EXPECT_TRUE (view.property (handle, "WM_NAME").has_value());

        const auto renamed = title + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 2"));
        window.setName (renamed);
        ASSERT_TRUE (view.settlesTo ([] { return true; }, test::stateWaitMs));
        const auto property = view.property (handle, "_NET_WM_NAME");
        ASSERT_TRUE (property.has_value());
        EXPECT_EQ (property->bytes, renamed.toStdString());
    }
}

// A window put behind another ends below it on the server, whichever of the
// two was shown last; one that is below it already stays where it is (a
// window manager would lower it below every window for the request).
TEST_F (WindowStackingOnTheServer, AWindowPutBehindAnotherEndsBelowItAndOneBelowStaysWhereItIs)
{
    TitledWindow lower ("Lower", { 100, 100, 400, 300 });
    TitledWindow middle ("Middle", { 200, 150, 400, 300 });
    TitledWindow upper ("Upper", { 300, 200, 400, 300 });
    // Shown in this order: each comes on top of the ones before.
    for (auto* window : { &lower, &middle, &upper })
        window->setVisible (true);
    ASSERT_TRUE (view.settlesTo ([&] { return stackIndexOf (view, lower) >= 0; }, test::stateWaitMs));
    ASSERT_LT (stackIndexOf (view, lower), stackIndexOf (view, middle));
    ASSERT_LT (stackIndexOf (view, middle), stackIndexOf (view, upper));

    // The window on top, put behind the lowest.
    upper.toBehind (&lower);
    EXPECT_TRUE (view.settlesTo ([&] { return stackIndexOf (view, upper) < stackIndexOf (view, lower); }, test::stateWaitMs))
        << "the window stayed above the one it was put behind";

    // Now bottom to top: the former top one, the lowest, the middle one. The
    // bottom one, below the middle one already with another between them,
    // put behind it: nothing moves.
    const auto before = view.stackingOrder();
    upper.toBehind (&middle);
    ASSERT_TRUE (view.settlesTo ([] { return true; }, test::stateWaitMs));
    EXPECT_EQ (view.stackingOrder(), before);
    EXPECT_LT (stackIndexOf (view, upper), stackIndexOf (view, lower));
}
} // namespace plinova
