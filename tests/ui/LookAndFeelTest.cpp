/*
 * Checks the look and feel, the form label styles and the hover fade by calling them directly and
 * comparing numbers, colours and single pixels. The LookAndFeel cases work with the fixture's
 * lookAndFeel and the active palette; the colour table switches to the ocean theme first.
 * HoverFading adds a HoverFader that reads its time from a field of the fixture, so a test steps a
 * fade by adding to that field. Only the last case waits for a real timer.
 */
#include "UiTestSupport.h"

#include "ui/FormStyling.h"
#include "ui/HoverFader.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

#include "common/TestSupport.h"

namespace plinova
{
namespace
{
using LookAndFeel = test::UiFixture;

TEST_F (LookAndFeel, UiFontIsTheEmbeddedFaceAtPointsTimesFourThirds)
{
    // Points become pixels at 4/3: 12 gives 16 and 11.5 gives 15.333. The typefaces are compared
    // by pointer, so a second copy of the same face would fail as well.
    const auto font = makeUiFont (12.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 16.0f);
    EXPECT_EQ (font.getTypefaceName(), uiTypefaceName());
    EXPECT_EQ (font.getTypefacePtr().get(), uiTypeface (false).get());

    const auto bold = makeUiFont (11.5f, true);
    EXPECT_FLOAT_EQ (bold.getHeight(), 15.333334f);
    EXPECT_EQ (bold.getTypefacePtr().get(), uiTypeface (true).get());
    EXPECT_NE (uiTypeface (true).get(), uiTypeface (false).get());

    // Fonts that name the Windows face, or the default face, resolve to it.
    EXPECT_EQ (lookAndFeel->getTypefaceForFont (juce::Font ("Segoe UI", 14.0f, juce::Font::bold)).get(),
               uiTypeface (true).get());
    EXPECT_EQ (lookAndFeel->getTypefaceForFont (juce::Font (14.0f)).get(), uiTypeface (false).get());
    EXPECT_EQ (juce::Font ("Segoe UI", 14.0f, juce::Font::plain).getTypefacePtr().get(), uiTypeface (false).get());
}

TEST_F (LookAndFeel, RefreshColoursPushesPaletteRoles)
{
    useTheme (oceanTheme());
    // The expected values are written out instead of being read from the palette, so a colour id
    // tied to the wrong role fails. The combo box outline is expected to be fully transparent.
    const struct
    {
        int colourId;
        juce::uint32 expected;
    } cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff0d1620 },
        { juce::Label::textColourId, 0xffcfe3f0 },
        { juce::TextButton::buttonColourId, 0xff16283a },
        { juce::TextButton::buttonOnColourId, 0xffff5e7a },
        { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::ComboBox::outlineColourId, 0x00000000 },
        { juce::ComboBox::arrowColourId, 0xff8ba3b8 },
        { juce::TextEditor::highlightColourId, juce::Colour (0xffff5e7a).withAlpha (0.3f).getARGB() },
        { juce::ScrollBar::thumbColourId, 0xff3a5670 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff3a9bcc },
        { juce::ToggleButton::tickDisabledColourId, 0xff274056 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lookAndFeel->findColour (c.colourId).getARGB(), c.expected) << std::hex << c.colourId;
}

TEST_F (LookAndFeel, ComboBoxFormControlTextPlacement)
{
    // A form combo box has its text 8 px in and at 12 pt (16 px), another one 4 px in and at 12.5
    // pt (16.67 px). Both leave 20 px free on the right, so the text is 200 - 8 - 20 = 172 or 176
    // px wide.
    const struct
    {
        bool form;
        int inset;
        float height;
    } cases[] = { { true, 8, 16.0f }, { false, 4, 16.666668f } };

    for (const auto& c : cases)
    {
        juce::ComboBox box;
        if (c.form)
            form::configureComboBox (box);
        box.setSize (200, 30);
        juce::Label label;
        lookAndFeel->positionComboBoxText (box, label);
        EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (c.inset, 0, 200 - c.inset - 20, 30));
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), c.height);
        EXPECT_FLOAT_EQ (lookAndFeel->getComboBoxFont (box).getHeight(), c.height);
    }
}

TEST_F (LookAndFeel, LabelFontKeepsNamedFacesAndScalesDefaultOnes)
{
    juce::Label plain;
    // A label font that names no face is scaled: 20 px becomes 16.2 and stays bold. One made by
    // uiFont names its face and is left alone, so it stays at 16 instead of shrinking to 12.96.
    plain.setFont (juce::Font (20.0f, juce::Font::bold));
    const auto scaled = lookAndFeel->getLabelFont (plain);
    EXPECT_FLOAT_EQ (scaled.getHeight(), 20.0f * 0.81f);
    EXPECT_TRUE (scaled.isBold());
    EXPECT_EQ (scaled.getTypefaceName(), uiTypefaceName());

    juce::Label named;
    named.setFont (uiFont (16.0f));
    EXPECT_FLOAT_EQ (lookAndFeel->getLabelFont (named).getHeight(), 16.0f);
}

TEST_F (LookAndFeel, FormFunctionsStyleLabels)
{
    // The role is the number each function stores in the label's properties. The expected colour
    // is derived from it through textRoleColour, so the stored role and the visible colour cannot
    // drift apart unnoticed.
    const struct
    {
        void (*configure) (juce::Label&);
        float height;
        bool bold;
        int role;
        juce::Justification justification;
    } cases[] = {
        { form::configurePageTitle, 20.0f, true, 1, juce::Justification::bottomLeft },
        { form::configureSectionTitle, 16.0f, true, 2, juce::Justification::bottomLeft },
        { form::configureFieldCaption, 16.0f, false, 2, juce::Justification::bottomLeft },
        { form::configureFieldLabel, 16.0f, false, 3, juce::Justification::centredLeft },
        { form::configureHint, 16.0f, false, 4, juce::Justification::centredLeft },
        { form::configureDescription, 16.0f, false, 5, juce::Justification::topLeft },
    };
    for (const auto& c : cases)
    {
        juce::Label label;
        c.configure (label);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), c.height);
        EXPECT_EQ (label.getFont().isBold(), c.bold);
        EXPECT_EQ ((int) label.getProperties()[componentProperties::textRole], c.role);
        EXPECT_EQ (label.findColour (juce::Label::textColourId), textRoleColour (c.role));
        EXPECT_EQ (label.getJustificationType(), c.justification);
    }

    juce::Label value;
    form::configureValueLabel (value, "42 ms");
    EXPECT_EQ (value.getText(), "42 ms");
    EXPECT_EQ (value.getBorderSize(), juce::BorderSize<int> (0));
    EXPECT_EQ (value.findColour (juce::Label::textColourId), paletteColour (ThemeRole::textSecondary));
    EXPECT_TRUE (value.getProperties()[componentProperties::textRole].isVoid());
}

TEST_F (LookAndFeel, IncDecSliderLayout)
{
    juce::Slider slider (juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 60, 20);
    slider.setSize (200, 30);
    const auto layout = lookAndFeel->getSliderLayout (slider);
    // The 20 px text box is centred in the 30 px height, at (30 - 20) / 2 = 5. The buttons start 2
    // px after it, at 62, and keep a width of 66 instead of filling the remaining 138.
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (0, 5, 60, 20));
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (62, 5, 66, 21));
}

TEST_F (LookAndFeel, TextButtonFillAndFrame)
{
    juce::TextButton button ("Go");
    button.setSize (100, 30);

    auto image = test::snapshot (button);
    EXPECT_EQ (image.getPixelAt (0, 0), paletteColour (ThemeRole::subtleOutline)); // frame when off
    EXPECT_EQ (image.getPixelAt (4, 4), paletteColour (ThemeRole::buttonBackground));

    button.setToggleState (true, juce::dontSendNotification);
    image = test::snapshot (button);
    EXPECT_EQ (image.getPixelAt (0, 0), paletteColour (ThemeRole::accent)); // no frame when on
    // Antialiasing blends the edges of the glyphs, so the scan looks for just one pure white pixel
    // and stops there. Opaque white has the same native value in any channel order.
    bool whiteText = false;
    for (int y = 0; y < 30 && ! whiteText; ++y)
        for (int x = 0; x < 100 && ! whiteText; ++x)
            whiteText = image.getPixelAt (x, y).getPixelARGB().getNativeARGB() == 0xffffffff;
    EXPECT_TRUE (whiteText);

    button.setEnabled (false);
    image = test::snapshot (button);
    // Half opacity gives 127.5 of 255, which may round either way. The snapshot has to keep its
    // alpha channel for this to be seen.
    EXPECT_NEAR (image.getPixelAt (4, 4).getAlpha(), 128, 1);
}

// A warning box keeps its icon inside: the corner is the box's own colour,
// the disc sits in the icon column beside the title, clear of the text.
TEST_F (LookAndFeel, AlertBoxIconStaysInsideTheBox)
{
    juce::AlertWindow box ("Save As Failed",
                           "Could not create Friday night at the Grand Theatre second half.plinova: The folder "
                           "/home/operator/Shows/Friday does not exist and cannot be created",
                           juce::MessageBoxIconType::WarningIcon);
    box.addButton ("OK", 1);
    applyThemeRecursively (box);
    const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);

    // Nothing of the icon touches the box's top or left edge.
    const auto background = box.findColour (juce::AlertWindow::backgroundColourId);
    // ASSERT ends the test at the first bad pixel, so a misplaced icon gives one message instead
    // of up to 76 from this loop. Comparing hex strings keeps that message readable.
    for (int x = 4; x < 80; ++x)
        ASSERT_EQ (test::hex (image.getPixelAt (x, 4)), test::hex (background)) << "top edge at x " << x;
    for (int y = 4; y < box.getHeight() - 4; ++y)
        ASSERT_EQ (test::hex (image.getPixelAt (4, y)), test::hex (background)) << "left edge at y " << y;
    // The disc: accent under the mark's edge, at its left side.
    const auto disc = image.getPixelAt (1 + 16 + 6, 30 + 24);
    const auto expected = background.overlaidWith (paletteColour (ThemeRole::accent).withAlpha (0.9f));
    EXPECT_NEAR (disc.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (disc.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (disc.getBlue(), expected.getBlue(), 2);

    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("ui-gallery");
    ASSERT_TRUE (test::makeSharedFolder (folder));
    juce::FileOutputStream out (folder.getChildFile ("alert-box.png"));
    // An existing file is opened at its end. truncate cuts at the current position, so going back
    // to 0 has to come first to drop the old picture.
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// Hover fades with a clock the test drives.
class HoverFading : public test::UiFixture
{
protected:
    double now = 1000.0;
    HoverFader fader { [this] { return now; } };
    juce::TextButton button { "b" };
};

TEST_F (HoverFading, FirstPaintShowsTheFullStateAtOnce)
{
    // A button not seen before has no earlier state to fade from, so the amount is 0 or 1 at once
    // and no fade starts.
    EXPECT_FLOAT_EQ (fader.getHoverAmount (button, true), 1.0f);
    EXPECT_FALSE (fader.isFading());

    juce::TextButton other;
    EXPECT_FLOAT_EQ (fader.getHoverAmount (other, false), 0.0f);
    EXPECT_FALSE (fader.isFading());
}

TEST_F (HoverFading, LeavingFadesOutAndReenteringStartsFromHalfWay)
{
    fader.getHoverAmount (button, true);

    EXPECT_FLOAT_EQ (fader.getHoverAmount (button, false), 1.0f); // leaving: the fade starts
    EXPECT_TRUE (fader.isFading());
    now += 75.0;
    EXPECT_FLOAT_EQ (fader.getHoverAmount (button, false), 0.5f);

    EXPECT_FLOAT_EQ (fader.getHoverAmount (button, true), 0.5f); // re-entering after 75 ms
    now += 75.0;
    // A fade lasts 150 ms whatever distance it covers. From 0.5 to 1, after 75 ms, it is at 0.5 +
    // 0.5 / 2 = 0.75; a fade of constant speed would already have reached 1.
    EXPECT_FLOAT_EQ (fader.getHoverAmount (button, true), 0.75f);
    EXPECT_TRUE (fader.isFading());

    // 75 + 100 = 175 ms is past the end, so the amount stops at 1 and the finished fade is no
    // longer tracked.
    now += 100.0;
    EXPECT_FLOAT_EQ (fader.getHoverAmount (button, true), 1.0f);
    EXPECT_FALSE (fader.isFading()); // no fade runs: the timer is off
    EXPECT_EQ (fader.numTracked(), 0);
}

TEST_F (HoverFading, TimerStopsForFinishedOrDeletedButtons)
{
    fader.getHoverAmount (button, false);
    fader.getHoverAmount (button, true);
    auto gone = std::make_unique<juce::TextButton>();
    fader.getHoverAmount (*gone, true);
    fader.getHoverAmount (*gone, false);
    EXPECT_EQ (fader.numTracked(), 2);

    gone.reset();
    // Called by hand, since no message loop runs here to fire the timer.
    fader.timerCallback();
    EXPECT_EQ (fader.numTracked(), 1); // the deleted one is dropped
    EXPECT_TRUE (fader.isFading());

    // A button that is never painted again cannot keep the timer on.
    now += 200.0;
    fader.timerCallback();
    EXPECT_EQ (fader.numTracked(), 0);
    EXPECT_FALSE (fader.isFading());
}

TEST_F (HoverFading, RealTimerStopsOnItsOwn)
{
    HoverFader realClock;
    juce::TextButton b;
    realClock.getHoverAmount (b, false);
    realClock.getHoverAmount (b, true);
    // Nothing asks for the hover amount of b after this, so only the timer itself can end the
    // fade.
    EXPECT_TRUE (realClock.isFading());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! realClock.isFading(); }));
}
} // namespace
} // namespace plinova
