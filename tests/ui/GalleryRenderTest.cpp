/*
 * Draws the shared widgets and the vector icons on one surface for each built-in theme, saves the
 * picture as a PNG and checks single pixels against that theme's palette. Gallery places its
 * children in the constructor and applies the theme to them last, so the palette has to be
 * switched before a Gallery is made. The test maps points inside the widgets to the picture and
 * hands them to expectPixel. Its sample offsets rely on the sizes set in the constructor, so
 * change the two together.
 */
#include "UiTestSupport.h"

#include "ui/CustomConfirmDialog.h"
#include "ui/FooterButton.h"
#include "ui/FormStyling.h"
#include "ui/HorizontalTabBar.h"
#include "ui/IconButton.h"
#include "ui/PillToggleButton.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"
#include "ui/VectorIcons.h"

namespace plinova
{
namespace
{
// Every shared widget and icon on one surface, built in the current theme.
class Gallery : public juce::Component
{
public:
    // Pitch of the icon grid in pixels. The constructor gives the icons four rows of 14, enough
    // for kinds 0 to 55; kind 56 would start a fifth row outside the bounds and be clipped.
    static constexpr int cell = 44;
    static constexpr int columns = 14;

    struct Icons : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            for (int kind = 0; kind < numVectorIconKinds; ++kind)
            {
                const auto box = juce::Rectangle<int> ((kind % columns) * cell, (kind / columns) * cell, cell - 4, cell - 4);
                g.setColour (paletteColour (ThemeRole::barBackground));
                g.fillRect (box);
                drawVectorIcon (g, kind, box.toFloat().reduced (6.0f), paletteColour (ThemeRole::textPrimary));
            }
        }
    };

    Gallery()
        : dialog (CustomConfirmDialog::warning, "Unsaved changes",
                  "Save changes to \"Morning Show\" before closing?\n\nYour changes are lost if you don't save them.",
                  { "Discard", "Cancel", "Save" }, {})
    {
        addAndMakeVisible (icons);
        icons.setBounds (10, 10, columns * cell, 4 * cell);

        const char* texts[] = { "Save", "Cancel", "Discard", "Apply", "Other" };
        const int kinds[] = { 0, 1, 2, 3, 9 };
        // Kind 9 is there to show a kind outside the run 0 to 3. The row ends at 490 + 110 = 600,
        // left of the icon buttons at 620.
        for (int i = 0; i < 5; ++i)
        {
            auto& b = footer.emplace_back (std::make_unique<FooterButton> (texts[i], kinds[i]));
            addAndMakeVisible (*b);
            b->setBounds (10 + i * 120, 200, 110, 32);
        }

        activeIcon.setActive (true);
        addAndMakeVisible (activeIcon);
        addAndMakeVisible (plainIcon);
        activeIcon.setBounds (620, 200, 32, 32);
        plainIcon.setBounds (660, 200, 32, 32);

        pillOn.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (pillOn);
        addAndMakeVisible (pillOff);
        pillOn.setBounds (10, 250, 60, 28);
        pillOff.setBounds (80, 250, 60, 28);

        tabs.setTabs ({ "General", "Audio", "MIDI" });
        tabs.setBounds (160, 246, 400, 36);
        tabs.setSelectedIndex (1);
        addAndMakeVisible (tabs);

        combo.addItem ("Broadcast Dark", 1);
        combo.addItem ("Ocean", 2);
        combo.setSelectedId (1, juce::dontSendNotification);
        form::configureComboBox (combo);
        combo.setBounds (10, 300, 200, 30);
        addAndMakeVisible (combo);

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        knob.setRange (0.0, 1.0);
        knob.setValue (0.6, juce::dontSendNotification);
        knob.setBounds (10, 350, 80, 80);
        addAndMakeVisible (knob);

        fader.setSliderStyle (juce::Slider::LinearHorizontal);
        fader.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        fader.setRange (0.0, 1.0);
        fader.setValue (0.3, juce::dontSendNotification);
        fader.setBounds (110, 370, 200, 24);
        addAndMakeVisible (fader);

        tick.setToggleState (true, juce::dontSendNotification);
        tick.setBounds (10, 450, 150, 24);
        addAndMakeVisible (tick);

        onButton.setToggleState (true, juce::dontSendNotification);
        onButton.setBounds (170, 448, 90, 28);
        addAndMakeVisible (onButton);
        offButton.setBounds (270, 448, 90, 28);
        addAndMakeVisible (offButton);

        dialog.setTopLeftPosition (330, 300);
        addAndMakeVisible (dialog);

        // The dialog brings its own height, so the surface grows with it. The floor of 200 keeps
        // room for the left column, whose lowest button ends at 448 + 28 = 476: even with a low
        // dialog the height is 300 + 200 + 20 = 520.
        setSize (960, 300 + juce::jmax (dialog.getHeight(), 200) + 20);
        applyThemeRecursively (*this);
    }

    void paint (juce::Graphics& g) override { g.fillAll (paletteColour (ThemeRole::windowBackground)); }

    Icons icons;
    std::vector<std::unique_ptr<FooterButton>> footer;
    IconButton activeIcon { 14, "Settings" }, plainIcon { 5, "Stop cue pads (Space)" };
    PillToggleButton pillOn, pillOff;
    HorizontalTabBar tabs;
    juce::ComboBox combo;
    juce::Slider knob, fader;
    juce::ToggleButton tick { "Loop playback" };
    juce::TextButton onButton { "On" }, offButton { "Off" };
    CustomConfirmDialog dialog;
};

using GalleryRender = test::UiFixture;

// Compares all four channels, each within tolerance inclusive, so 0 asks for an exact match. It
// uses EXPECT, so one wrong pixel does not hide the later ones, and it names the active theme
// because the same checks run for each theme.
void expectPixel (const juce::Image& image, juce::Point<int> at, juce::Colour expected, const char* what, int tolerance = 0)
{
    const auto got = image.getPixelAt (at.x, at.y);
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    EXPECT_TRUE (close (got.getAlpha(), expected.getAlpha()) && close (got.getRed(), expected.getRed())
                 && close (got.getGreen(), expected.getGreen()) && close (got.getBlue(), expected.getBlue()))
        << what << " at " << at.x << "," << at.y << ": got " << test::hex (got) << " expected " << test::hex (expected)
        << " (" << activePalette.activeThemeId << ")";
}

TEST_F (GalleryRender, EveryThemeRendersWithPaletteFills)
{
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("ui-gallery");
    ASSERT_TRUE (test::makeSharedFolder (folder));

    for (const auto* theme : builtInThemes())
    {
        useTheme (*theme);
        Gallery gallery;
        const auto image = test::snapshot (gallery);

        // Keeps what follows the last dot, so an id "a.b.night" gives night.png. Two ids with the
        // same ending would share one file.
        const auto file = folder.getChildFile (theme->id.fromLastOccurrenceOf (".", false, false) + ".png");
        // A FileOutputStream on an existing file starts at its end, so an old picture has to go
        // first or the new one would be appended to it.
        file.deleteFile();
        {
            // The inner scope closes the stream, which flushes its buffer, before the size is read
            // below.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
        EXPECT_GT (file.getSize(), 1000);

        // Turns a point in a widget's own coordinates into one in the gallery. The first footer
        // button sits at (10, 200), so (3, 3) becomes (13, 203). The result is used as a pixel
        // position, which needs a snapshot at scale 1.
        auto at = [&gallery] (juce::Component& c, int dx, int dy) {
            return gallery.getLocalPoint (&c, juce::Point<int> (dx, dy));
        };
        const auto& p = *theme;

        expectPixel (image, { 3, 3 }, p.colour (ThemeRole::windowBackground), "window background");
        expectPixel (image, at (gallery.icons, 1, 1), p.colour (ThemeRole::barBackground), "icon cell");

        // The point (3, 3) is inside the border and away from the text, while (0, 0) is the border
        // itself. Literal colours mark the parts that stay the same in each theme.
        expectPixel (image, at (*gallery.footer[0], 3, 3), p.colour (ThemeRole::accent), "primary footer fill");
        expectPixel (image, at (*gallery.footer[0], 0, 0), juce::Colour (0xfff05050), "primary footer border");
        expectPixel (image, at (*gallery.footer[1], 3, 3), juce::Colour (0xfff1f2f3), "cancel footer fill");
        expectPixel (image, at (*gallery.footer[2], 3, 3), p.colour (ThemeRole::footerButtonBackground), "secondary footer fill");
        expectPixel (image, at (*gallery.footer[2], 0, 0), p.colour (ThemeRole::footerButtonBorder), "secondary footer border");
        expectPixel (image, at (*gallery.footer[3], 3, 3), p.colour (ThemeRole::accent), "kind 3 footer fill");
        expectPixel (image, at (*gallery.footer[4], 3, 3), p.colour (ThemeRole::buttonBackground), "other footer fill");

        expectPixel (image, at (gallery.activeIcon, 3, 3), p.colour (ThemeRole::accent), "active icon button");
        expectPixel (image, at (gallery.plainIcon, 3, 3), p.colour (ThemeRole::windowBackground), "idle icon button");

        // The pill is 60 px wide and its two states mirror each other: the knob is sampled at 46
        // when on and at 60 - 46 = 14 when off, the track at 20 and 40.
        expectPixel (image, at (gallery.pillOn, 20, 14), p.colour (ThemeRole::accent), "pill on track");
        expectPixel (image, at (gallery.pillOn, 46, 14), p.colour (ThemeRole::dialogBackground), "pill on knob");
        expectPixel (image, at (gallery.pillOff, 40, 14), juce::Colour (0xff4b5560), "pill off track");
        expectPixel (image, at (gallery.pillOff, 14, 14), juce::Colour (0xffb5bec8), "pill off knob");

        const auto& tabBounds = gallery.tabs.getTabBounds();
        ASSERT_EQ (tabBounds.size(), 3u);
        expectPixel (image, at (gallery.tabs, 395, 35), p.colour (ThemeRole::border), "tab strip line");
        expectPixel (image, at (gallery.tabs, tabBounds[1].getCentreX(), 35), p.colour (ThemeRole::accent), "selected tab bar");

        expectPixel (image, at (gallery.combo, 2, 2), p.colour (ThemeRole::controlBackground), "combo box");
        expectPixel (image, at (gallery.knob, 40, 40), p.colour (ThemeRole::knobBody), "knob body");
        expectPixel (image, at (gallery.onButton, 3, 3), p.colour (ThemeRole::accent), "text button on");
        expectPixel (image, at (gallery.offButton, 3, 3), p.colour (ThemeRole::buttonBackground), "text button off");

        expectPixel (image, at (gallery.dialog, 3, 3), p.colour (ThemeRole::dialogBackground), "dialog background");
        // The sample 18 px left of the centre is on the disc but clear of the mark in its middle.
        // The disc is the accent at 90 percent over the dialog background, so a channel of 200
        // over 20 gives about 182; the tolerance of 2 absorbs rounding in the blend.
        const auto icon = gallery.dialog.getIconArea();
        expectPixel (image, at (gallery.dialog, icon.getCentreX() - 18, icon.getCentreY()),
                     p.colour (ThemeRole::dialogBackground).overlaidWith (p.colour (ThemeRole::accent).withAlpha (0.9f)),
                     "warning disc", 2);
        // The indexes follow the button list given to the dialog: 1 is Cancel, 2 is Save.
        expectPixel (image, at (*gallery.dialog.getButton (2), 3, 3), p.colour (ThemeRole::accent), "dialog primary button");
        expectPixel (image, at (*gallery.dialog.getButton (1), 3, 3), juce::Colour (0xfff1f2f3), "dialog cancel button");
    }
}
} // namespace
} // namespace plinova
