/*
 * Checks the size, placement and colour rules of the shared widgets and layout helpers, mostly by
 * setting bounds and comparing exact rectangles. The layout helpers take the area by reference and
 * cut off what they used, so the rest of the area is checked together with the children's bounds.
 * Cases that depend on posted messages or timers run the message loop until the expected state
 * shows up.
 */
#include "UiTestSupport.h"

#include "ui/AutoHeightLabel.h"
#include "ui/FooterButton.h"
#include "ui/FormLayout.h"
#include "ui/HorizontalTabBar.h"
#include "ui/LambdaTimer.h"
#include "ui/PillToggleButton.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

#include "common/TestSupport.h"

#include <cmath>

namespace plinova
{
namespace
{
using SharedWidgets = test::UiFixture;

const char* const longText = "Export the whole collection now";

TEST_F (SharedWidgets, FooterButtonWidthHasAFloorOf96)
{
    FooterButton ok ("OK");
    EXPECT_EQ (footerButtonWidth (ok), 96);

    FooterButton wide (longText);
    // The text is measured in the bold 11.5 pt font, rounded up, plus 28 px of padding. The check
    // against 150 makes sure the text really passes the 96 px floor.
    const int expected = (int) std::ceil (makeUiFont (11.5f, true).getStringWidthFloat (longText)) + 28;
    EXPECT_GT (expected, 150);
    EXPECT_EQ (footerButtonWidth (wide), expected);
}

TEST_F (SharedWidgets, FooterLayoutClipsFromTheLeftWhenNarrow)
{
    FooterButton before ("Before"), first (longText), second ("OK");
    juce::Rectangle<int> area (10, 20, 200, 100);
    // The row is filled from the right. The last button takes 96 px and a gap of 8, which leaves
    // 200 - 96 - 8 = 96 for the middle one, less than its text wants, and nothing for the first.
    // The row sits at y 20 + 100 - 32 = 88.
    const auto rest = layoutFooterButtons (area, { &before, &first, &second });

    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (10 + 104, 88, 96, 32));
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (10, 88, 96, 32));
    EXPECT_EQ (before.getWidth(), 0);
    EXPECT_EQ (rest, juce::Rectangle<int> (10, 20, 200, 100 - 32 - 14));
    EXPECT_EQ (area, rest);
}

TEST_F (SharedWidgets, FooterLayoutPutsCancelButtonsRightmost)
{
    FooterButton apply ("Apply", FooterButton::primary);
    FooterButton cancel ("Cancel", FooterButton::cancel);
    FooterButton save ("Save", FooterButton::secondary);
    juce::TextButton plain ("Help");
    juce::Rectangle<int> area (0, 0, 700, 60);
    // The cancel button goes to the right edge wherever it is in the list; the others keep their
    // order. The null entry is skipped without leaving a gap, giving x positions 604, 500, 396 and
    // 292 from right to left.
    layoutFooterButtons (area, { &apply, nullptr, &cancel, &save, &plain });

    const int w = 96;
    EXPECT_EQ (cancel.getBounds(), juce::Rectangle<int> (700 - w, 28, w, 32));
    EXPECT_EQ (plain.getX(), 700 - w - 8 - w);
    EXPECT_EQ (save.getX(), plain.getX() - 8 - w);
    EXPECT_EQ (apply.getX(), save.getX() - 8 - w);
    EXPECT_EQ (area.getHeight(), 60 - 32 - 14);
}

TEST_F (SharedWidgets, FooterLayoutInALowArea)
{
    FooterButton ok ("OK");
    juce::Rectangle<int> area (0, 0, 300, 20);
    layoutFooterButtons (area, { &ok });
    EXPECT_EQ (ok.getBounds(), juce::Rectangle<int> (204, 0, 96, 20));
    EXPECT_EQ (area.getHeight(), 0);

    juce::Rectangle<int> mid (0, 0, 300, 40); // 32 row + 8 left of the 14 px gap
    layoutFooterButtons (mid, { &ok });
    EXPECT_EQ (ok.getY(), 8);
    EXPECT_EQ (mid.getHeight(), 0);
}

TEST_F (SharedWidgets, FooterButtonKindColours)
{
    const struct
    {
        const ThemePalette& theme;
        int kind;
        juce::uint32 fill, border, text;
    } cases[] = {
        { defaultDarkTheme(), 0, 0xffe23b3b, 0xfff05050, 0xffffffff },
        { defaultDarkTheme(), 3, 0xffe23b3b, 0xfff05050, 0xffffffff },
        { defaultDarkTheme(), 1, 0xfff1f2f3, 0xffd4d4d8, 0xff111114 },
        { defaultDarkTheme(), 2, 0xff2a2a31, 0xff3a3a43, 0xffffffff },
        { lightTheme(), 2, 0xfff1f1f3, 0xffd4d4d8, 0xff111114 },
        { windows11Theme(), 0, 0xff0067c0, 0xfff05050, 0xffffffff },
        { defaultDarkTheme(), 7, 0xff1b1b1f, 0xff343940, 0xffffffff },
    };
    for (const auto& c : cases)
    {
        // coloursForKind depends on the active palette, so the theme is applied before each call.
        // The table has kind 3 equal to kind 0, and a primary border that stays the same when the
        // accent is blue.
        applyThemePalette (c.theme);
        const auto colours = FooterButton::coloursForKind (c.kind);
        EXPECT_EQ (colours.fill.getARGB(), c.fill) << c.theme.id << " kind " << c.kind;
        EXPECT_EQ (colours.border.getARGB(), c.border) << c.theme.id << " kind " << c.kind;
        EXPECT_EQ (colours.text.getARGB(), c.text) << c.theme.id << " kind " << c.kind;
    }
}

TEST_F (SharedWidgets, EqualWidthTabsShareTheRemainderFromTheLeft)
{
    HorizontalTabBar bar;
    bar.setTabs ({ "One", "Two", "Three" });
    bar.setEqualWidths (true);
    bar.setSize (100, 30);

    const auto& tabs = bar.getTabBounds();
    ASSERT_EQ (tabs.size(), 3u);
    // 100 / 3 is 33 with 1 left over, which the first tab gets. The widths 34, 33 and 33 add up to
    // 100, leaving no gap at the right edge.
    EXPECT_EQ (tabs[0], juce::Rectangle<int> (0, 0, 34, 30));
    EXPECT_EQ (tabs[1], juce::Rectangle<int> (34, 0, 33, 30));
    EXPECT_EQ (tabs[2], juce::Rectangle<int> (67, 0, 33, 30));
}

TEST_F (SharedWidgets, NaturalTabWidthsFollowTheirNames)
{
    HorizontalTabBar bar;
    bar.setSize (120, 30); // narrower than the strip: tabs may run past the edge
    bar.setTabs ({ "General", "Audio", "A much longer page name" });

    const auto& tabs = bar.getTabBounds();
    ASSERT_EQ (tabs.size(), 3u);
    const auto font = uiFont (16.0f, true);
    int x = 0;
    for (int i = 0; i < 3; ++i)
    {
        const int w = (int) std::ceil (font.getStringWidthFloat (bar.getTabNames()[i])) + 32;
        EXPECT_EQ (tabs[(size_t) i], juce::Rectangle<int> (x, 0, w, 30)) << i;
        x += w;
    }
    EXPECT_GT (x, bar.getWidth());
}

TEST_F (SharedWidgets, TabSelectionByMouseAndByNewNames)
{
    HorizontalTabBar bar;
    bar.setEqualWidths (true);
    bar.setSize (300, 30);
    bar.setTabs ({ "A", "B", "C" });

    std::vector<int> picked;
    bar.onTabSelected = [&picked] (int index) { picked.push_back (index); };

    // Builds a mouse event at x and passes it straight to mouseDown, so no message loop is needed.
    // With three equal tabs on 300 px, x 250 is tab 2 and x 10 is tab 0.
    auto clickAt = [&bar] (int x) {
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, 10.0f },
                                      {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &bar, &bar, juce::Time::getCurrentTime(),
                                      { (float) x, 10.0f }, juce::Time::getCurrentTime(), 1, false);
        bar.mouseDown (event);
    };

    clickAt (250);
    clickAt (250); // already selected: nothing
    clickAt (10);
    EXPECT_EQ (picked, (std::vector<int> { 2, 0 }));

    bar.setTabs ({ "A", "B", "C" });
    clickAt (250);
    EXPECT_EQ (bar.getSelectedIndex(), 2);
    // Index 2 no longer exists, so the selection falls back to 0. It is 0 for an empty bar too, so
    // the index alone does not say that a tab exists.
    bar.setTabs ({ "Only" });
    EXPECT_EQ (bar.getSelectedIndex(), 0);
    bar.setTabs ({});
    EXPECT_EQ (bar.getSelectedIndex(), 0);
    EXPECT_EQ (picked.size(), 3u); // setTabs never reports

    bar.setEqualWidths (false);
    bar.setTabs ({ "A" });
    const int before = (int) picked.size();
    clickAt (299); // beyond the only tab
    EXPECT_EQ ((int) picked.size(), before);
}

TEST_F (SharedWidgets, PillToggleFlipsOnClick)
{
    PillToggleButton pill;
    EXPECT_FALSE (pill.getToggleState());
    // triggerClick only posts the click, so the state changes once the message loop runs.
    pill.triggerClick();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return pill.getToggleState(); }));
}

TEST_F (SharedWidgets, AutoHeightLabelFollowsItsText)
{
    struct Parent : juce::Component
    {
        int layouts = 0;
        void resized() override { ++layouts; }
    } parent;

    form::AutoHeightLabel label;
    label.setFont (uiFont (16.0f));
    parent.addAndMakeVisible (label);
    EXPECT_EQ (label.getHeightForWidth (200), 16);

    // Setting the text makes the label have its parent lay out again, counted here as exactly one
    // resized call.
    const int before = parent.layouts;
    label.setText ("A description that runs long enough to wrap onto several lines at a narrow width.",
                   juce::dontSendNotification);
    EXPECT_EQ (parent.layouts, before + 1);

    const int wide = label.getHeightForWidth (2000);
    const int narrow = label.getHeightForWidth (120);
    EXPECT_GT (narrow, wide);
    EXPECT_GE (wide, 16);
    EXPECT_EQ (label.getHeightForWidth (0), label.getHeightForWidth (-50)); // wrap width never below 8
}

TEST_F (SharedWidgets, MeasureTextHeight)
{
    const auto font = uiFont (16.0f);
    EXPECT_EQ (measureTextHeight ({}, font, 200), 0);
    EXPECT_EQ (measureTextHeight ("Some words here", font, 0), measureTextHeight ("Some words here", font, 1));

    const int one = measureTextHeight ("Short", font, 400);
    const int many = measureTextHeight ("Several words that will wrap at this width", font, 60);
    EXPECT_GT (one, 0);
    EXPECT_GT (many, 2 * one);
}

TEST_F (SharedWidgets, LabelledFieldConsumesTheArea)
{
    juce::Label caption;
    juce::TextEditor field;
    juce::Rectangle<int> area (5, 10, 300, 100);
    // The caption takes 18 px from y 10, then comes a gap of 4, the field with 30 px from y 32,
    // and 14 px below it. The rest starts at 76 and has 110 - 76 = 34 px.
    const auto bounds = layoutLabelledField (area, caption, field, 30);

    EXPECT_EQ (caption.getBounds(), juce::Rectangle<int> (5, 10, 300, 18));
    EXPECT_EQ (bounds, juce::Rectangle<int> (5, 32, 300, 30));
    EXPECT_EQ (field.getBounds(), bounds);
    EXPECT_EQ (area, juce::Rectangle<int> (5, 76, 300, 34));
    EXPECT_EQ ((int) caption.getProperties()[componentProperties::textRole], 2);

    juce::Rectangle<int> low (0, 0, 100, 20);
    // After the caption only 2 px are left; the gap uses them up and the field gets height 0
    // instead of a negative one.
    layoutLabelledField (low, caption, field, 30);
    EXPECT_EQ (caption.getHeight(), 18);
    EXPECT_EQ (field.getBounds(), juce::Rectangle<int> (0, 20, 100, 0));
    EXPECT_TRUE (low.isEmpty());
}

TEST_F (SharedWidgets, LambdaTimerCallsItsFunctionOnEachTick)
{
    int ticks = 0;
    {
        LambdaTimer timer ([&ticks] { ++ticks; });
        timer.startTimer (1);
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ticks >= 3; }));
    }
    const int after = ticks;
    // Delivers whatever was queued before the timer went, so a late tick would be counted here.
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (ticks, after); // destroyed: no more calls
}
} // namespace
} // namespace plinova
