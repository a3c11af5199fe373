/*
 * Checks the built-in colour themes from their stored tables up to the controls on screen. The
 * first tests read the theme records directly: order, lookup by id, literal colours, and the
 * colours that deriveThemeColours works out from a theme's base roles. The later ones go through
 * applyThemePalette, which loads a theme into the shared activePalette, where paletteColour and
 * textRoleColour read it back. The last two recolour real components, through switchThemeAtRunTime
 * and applyThemeRecursively. As activePalette outlives a test, the plain tests that change it put
 * the dark theme back themselves, while the ThemeSwitching tests leave that to their fixture.
 */
#include "UiTestSupport.h"

#include "ui/ThemeApplication.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
TEST (ThemePalette, BuiltInThemesInAppearanceOrder)
{
    const auto& themes = builtInThemes();
    // Stops the test on a wrong count, because the loop below runs to themes.size() and indexes
    // expected with it: a sixth theme would read past the five rows.
    ASSERT_EQ (themes.size(), 5u);
    // Row i is compared with theme i, so the order of the rows is checked along with the names. A
    // new built-in theme needs its row at the same position.
    const std::pair<const char*, const char*> expected[] = {
        { "plinova.theme.dark", "Broadcast Dark" },
        { "plinova.theme.light", "Broadcast Light" },
        { "plinova.theme.winxp", "Windows XP" },
        { "plinova.theme.win11", "Windows 11" },
        { "plinova.theme.ocean", "Ocean" },
    };
    for (size_t i = 0; i < themes.size(); ++i)
    {
        EXPECT_EQ (themes[i]->id, expected[i].first);
        EXPECT_EQ (themes[i]->displayName, expected[i].second);
    }
    // Records live for the whole run: the same objects every time.
    EXPECT_EQ (&builtInThemes()[4]->colours, &oceanTheme().colours);
}

TEST (ThemePalette, LookupIsExactWithDarkFallback)
{
    // The lookup neither folds case nor trims. "Plinova.Theme.Light" shows the first: a lookup
    // that ignored case would find the light theme, but dark is expected. The ocean id with a
    // leading space shows the second. An empty id also ends at dark, so callers get a usable theme
    // for each id here.
    const struct
    {
        const char* id;
        const char* found;
    } cases[] = {
        { "plinova.theme.dark", "plinova.theme.dark" },
        { "plinova.theme.light", "plinova.theme.light" },
        { "plinova.theme.winxp", "plinova.theme.winxp" },
        { "plinova.theme.win11", "plinova.theme.win11" },
        { "plinova.theme.ocean", "plinova.theme.ocean" },
        { "Plinova.Theme.Light", "plinova.theme.dark" }, // letter case differs: no match
        { "PLINOVA.THEME.DARK", "plinova.theme.dark" },
        { " plinova.theme.ocean", "plinova.theme.dark" },
        { "plinova.theme.solarized", "plinova.theme.dark" },
        { "", "plinova.theme.dark" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findThemeById (c.id).id, c.found) << "id '" << c.id << "'";
}

// Roles the three derived themes compute (darkened and tinted), worked out
// by hand with 8-bit channel arithmetic.
TEST (ThemePalette, DerivedColoursComputedRoles)
{
    // The comparison covers the full 32-bit ARGB value, so a tint or a darkening that rounds one
    // channel differently by a single step fails its row.
    const struct
    {
        // A reference, so each row reads the theme's own record and not a copy of it.
        const ThemePalette& theme;
        ThemeRole role;
        juce::uint32 expected;
    } cases[] = {
        { oceanTheme(), ThemeRole::wellBackground, 0xff0b131c },
        { oceanTheme(), ThemeRole::wellShadow, 0xff1b2d3d },
        { oceanTheme(), ThemeRole::transportButtonBottom, 0xff142535 },
        { oceanTheme(), ThemeRole::listRowSelected, 0xff1d435b },
        { oceanTheme(), ThemeRole::deckTrack, 0xff0a121b },
        { oceanTheme(), ThemeRole::meterShadow, 0xff1f3344 },
        { oceanTheme(), ThemeRole::meterWell, 0xff0a121a },
        { oceanTheme(), ThemeRole::selectedChoiceBackground, 0xff19374c },
        { windows11Theme(), ThemeRole::wellBackground, 0xffd8d8d8 },
        { windows11Theme(), ThemeRole::wellShadow, 0xffa1a1a1 },
        { windows11Theme(), ThemeRole::transportButtonBottom, 0xffe8e8e8 },
        { windows11Theme(), ThemeRole::listRowSelected, 0xffb4d1ea },
        { windows11Theme(), ThemeRole::deckTrack, 0xfff0f0f0 },
        { windows11Theme(), ThemeRole::meterShadow, 0xffb4b4b4 },
        { windows11Theme(), ThemeRole::meterWell, 0xffececec },
        { windows11Theme(), ThemeRole::selectedChoiceBackground, 0xffccdff0 },
        { windowsXpTheme(), ThemeRole::wellBackground, 0xffd2d0c0 },
        { windowsXpTheme(), ThemeRole::wellShadow, 0xff7d7a6c },
        { windowsXpTheme(), ThemeRole::transportButtonBottom, 0xffdad7c8 },
        { windowsXpTheme(), ThemeRole::listRowSelected, 0xffc5d5ee },
        { windowsXpTheme(), ThemeRole::deckTrack, 0xfff0f0f0 },
        { windowsXpTheme(), ThemeRole::meterShadow, 0xff8c8979 },
        { windowsXpTheme(), ThemeRole::meterWell, 0xffececec },
        { windowsXpTheme(), ThemeRole::selectedChoiceBackground, 0xffd9e3f4 },
        // Title bar roles: Windows 11 and XP replace them, Ocean keeps the copies.
        { windows11Theme(), ThemeRole::titleBarBackground, 0xffe6e6e6 },
        { windows11Theme(), ThemeRole::titleBarText, 0xff1b1b1b },
        { windowsXpTheme(), ThemeRole::titleBarBackground, 0xff245edb },
        { windowsXpTheme(), ThemeRole::titleBarText, 0xfff4f7ff },
        { oceanTheme(), ThemeRole::titleBarBackground, 0xff0f1c28 },
        { oceanTheme(), ThemeRole::titleBarText, 0xff8ba3b8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.theme.colour (c.role).getARGB(), c.expected)
            << c.theme.id << " role " << (int) c.role << " got " << test::hex (c.theme.colour (c.role));
}

TEST (ThemePalette, DerivedColoursCopiesAndFixedRoles)
{
    // Each pair is a role and the role it copies, as indexes into colours: { 31, 8 } means
    // colours[31] must equal colours[8]. A theme that gives one of these roles a colour of its own
    // after the derivation breaks its row here.
    const std::pair<int, int> copies[] = {
        { 31, 8 }, { 33, 5 }, { 34, 18 }, { 36, 8 }, { 37, 4 }, { 38, 3 }, { 39, 5 }, { 43, 3 }, { 45, 7 }, { 46, 8 },
        { 47, 4 }, { 48, 10 }, { 50, 10 }, { 51, 8 }, { 52, 11 }, { 54, 18 }, { 55, 8 },
    };
    // Role index and the one value it has in each of the three derived themes, however much their
    // base colours differ.
    const std::pair<int, juce::uint32> fixed[] = {
        { 20, 0xff12161a }, { 21, 0xffeaeaed }, { 22, 0xff8b8b95 }, { 23, 0xff575760 }, { 53, 0xffc8d2dc },
    };

    for (const auto* theme : { &oceanTheme(), &windows11Theme(), &windowsXpTheme() })
    {
        for (auto [role, from] : copies)
            EXPECT_EQ (theme->colours[(size_t) role], theme->colours[(size_t) from]) << theme->id << " role " << role;
        for (auto [role, value] : fixed)
            EXPECT_EQ (theme->colours[(size_t) role], value) << theme->id << " role " << role;
    }

    // Fixed roles do not depend on the base colours.
    ThemePalette odd;
    // Gives each base role a different value, 0xff123456 plus its index, so that a copy taken from
    // the wrong base role shows up as a wrong colour.
    for (int i = 0; i < ThemePalette::numBaseRoles; ++i)
        odd.colours[(size_t) i] = 0xff123456u + (juce::uint32) i;
    // The result is kept apart from odd, which is still needed unchanged for the comparisons
    // below.
    const auto derived = deriveThemeColours (odd);
    for (auto [role, value] : fixed)
        EXPECT_EQ (derived.colours[(size_t) role], value);
    // Deriving must hand the base roles through untouched; it fills in only what follows from
    // them.
    for (int i = 0; i < ThemePalette::numBaseRoles; ++i)
        EXPECT_EQ (derived.colours[(size_t) i], odd.colours[(size_t) i]);
    // Roles 56 and 57 are not in the copies table above, so their copying is checked on the
    // derivation's own result: 56 takes base role 1, here 0xff123457, and 57 takes base role 12,
    // here 0xff123462.
    EXPECT_EQ (derived.colours[56], odd.colours[1]);
    EXPECT_EQ (derived.colours[57], odd.colours[12]);
}

TEST (ThemePalette, LiteralThemesHoldTheirTables)
{
    // The dark theme's wellShadow is translucent black, with alpha 0xd1. The alpha byte is part of
    // the comparison, so a table read as opaque RGB would fail.
    const struct
    {
        const ThemePalette& theme;
        ThemeRole role;
        juce::uint32 expected;
    } cases[] = {
        { defaultDarkTheme(), ThemeRole::windowBackground, 0xff111113 },
        { defaultDarkTheme(), ThemeRole::accent, 0xffe23b3b },
        { defaultDarkTheme(), ThemeRole::wellShadow, 0xd1000000 },
        { defaultDarkTheme(), ThemeRole::listRowSelected, 0xff2a3540 },
        { defaultDarkTheme(), ThemeRole::titleBarText, 0xff8b8b95 },
        { lightTheme(), ThemeRole::dialogBackground, 0xffffffff },
        { lightTheme(), ThemeRole::textPrimary, 0xff15171a },
        { lightTheme(), ThemeRole::textHint, 0xffc8d2dc },
        { lightTheme(), ThemeRole::footerButtonBackground, 0xfff1f1f3 },
        { lightTheme(), ThemeRole::titleBarBackground, 0xffe3e5e8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.theme.colour (c.role).getARGB(), c.expected) << c.theme.id << " role " << (int) c.role;
}

TEST (ThemePalette, LivePaletteStartsDarkAndFollowsApply)
{
    // Sets the state explicitly, since an earlier test in the same process may have left another
    // theme in the shared palette.
    applyThemePalette (defaultDarkTheme());
    EXPECT_EQ (activePalette.activeThemeId, "plinova.theme.dark");

    applyThemePalette (oceanTheme());
    EXPECT_EQ (activePalette.activeThemeId, "plinova.theme.ocean");
    for (int role = 0; role < ThemePalette::numRoles; ++role)
        EXPECT_EQ (paletteColour ((ThemeRole) role).getARGB(), oceanTheme().colours[(size_t) role]) << role;
    // The live palette keeps its colours in two arrays. The component array starts at role 18, so
    // role 56 is found at index 38, and it holds the value listed for Ocean's title bar background
    // above.
    EXPECT_EQ (activePalette.coreColours[14].getARGB(), 0xffff5e7au);
    EXPECT_EQ (activePalette.componentColours[(size_t) (56 - 18)].getARGB(), 0xff0f1c28u);

    // A plain TEST has no fixture to tidy up, so dark is restored here for whatever runs next.
    applyThemePalette (defaultDarkTheme());
}

TEST (ThemePalette, TextRolesMapToPaletteRoles)
{
    applyThemePalette (lightTheme());
    // Numbers 0 to 3 share the primary text colour, and 4 to 9 each have a role of their own. The
    // values on either side of that range, 10 and -1, fall back to primary.
    const std::pair<int, ThemeRole> cases[] = {
        { 0, ThemeRole::textPrimary }, { 1, ThemeRole::textPrimary }, { 2, ThemeRole::textPrimary },
        { 3, ThemeRole::textPrimary }, { 4, ThemeRole::textSecondary }, { 5, ThemeRole::textFaint },
        { 6, ThemeRole::textHint }, { 7, ThemeRole::fixedTextPrimary }, { 8, ThemeRole::fixedTextSecondary },
        { 9, ThemeRole::fixedTextFaint }, { 10, ThemeRole::textPrimary }, { -1, ThemeRole::textPrimary },
    };
    // Both sides read the live palette, so this checks the mapping from number to role and not the
    // colour values.
    for (auto [textRole, role] : cases)
        EXPECT_EQ (textRoleColour (textRole), paletteColour (role)) << "text role " << textRole;
    applyThemePalette (defaultDarkTheme());
}

using ThemeSwitching = test::UiFixture;

TEST_F (ThemeSwitching, RunTimeSwitchRecoloursOpenWindows)
{
    // Declared before its children, which are therefore destroyed first and detach themselves from
    // a parent that still exists. Adding them does not pass on ownership.
    juce::Component window;
    juce::Label withRole, withoutRole;
    juce::ComboBox box;
    juce::TextEditor editor;
    window.addAndMakeVisible (withRole);
    window.addAndMakeVisible (withoutRole);
    window.addAndMakeVisible (box);
    window.addAndMakeVisible (editor);
    window.setBounds (0, 0, 200, 200);

    // Text role 4 maps to textSecondary. The other label has no such property, so its orange must
    // survive the switch.
    withRole.getProperties().set (componentProperties::textRole, 4);
    withoutRole.setColour (juce::Label::textColourId, juce::Colours::orange);
    editor.setText ("old text");
    // The switch below is given only an id and no component, so the window has to be open on the
    // desktop for its controls to be reached.
    window.addToDesktop (0);

    const auto& applied = switchThemeAtRunTime ("plinova.theme.light");
    EXPECT_EQ (applied.id, "plinova.theme.light");
    EXPECT_EQ (activePalette.activeThemeId, "plinova.theme.light");

    EXPECT_EQ (withRole.findColour (juce::Label::textColourId), lightTheme().colour (ThemeRole::textSecondary));
    EXPECT_EQ (withoutRole.findColour (juce::Label::textColourId), juce::Colours::orange);
    EXPECT_EQ (box.findColour (juce::ComboBox::backgroundColourId), lightTheme().colour (ThemeRole::controlBackground));
    // Fully transparent: the combo box shows no outline, whatever the theme's outline colour is.
    EXPECT_EQ (box.findColour (juce::ComboBox::outlineColourId), juce::Colour (0x00000000u));
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), lightTheme().colour (ThemeRole::textPrimary));
    EXPECT_EQ (editor.findColour (juce::TextEditor::highlightColourId),
               lightTheme().colour (ThemeRole::accent).withAlpha (0.3f));
    // The height is a fraction held in a float, so the comparison allows for rounding in the last
    // places.
    EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 17.333334f);

    // The installed look-and-feel follows too.
    EXPECT_EQ (lookAndFeel->findColour (juce::ResizableWindow::backgroundColourId),
               lightTheme().colour (ThemeRole::windowBackground));
    EXPECT_EQ (lookAndFeel->findColour (juce::DocumentWindow::textColourId),
               lightTheme().colour (ThemeRole::titleBarText));

    // An unknown id falls back to the dark theme.
    EXPECT_EQ (switchThemeAtRunTime ("Plinova.Theme.Light").id, "plinova.theme.dark");
    // The label was already recoloured once. Its role property is still set, so a second switch
    // moves it on to the dark theme's secondary colour.
    EXPECT_EQ (withRole.findColour (juce::Label::textColourId), defaultDarkTheme().colour (ThemeRole::textSecondary));

    window.removeFromDesktop();
}

TEST_F (ThemeSwitching, ControlsTakeTheirRoles)
{
    // Changes the palette and the look-and-feel but visits no component, so the recolouring
    // checked below comes from the explicit applyThemeRecursively call.
    useTheme (windowsXpTheme());
    juce::Component root;
    juce::Slider slider;
    juce::ToggleButton toggle;
    juce::ListBox list;
    // A plain component between root and the label makes the label a grandchild: its colour is
    // right only if the walk goes below the first level.
    juce::Component nested;
    juce::Label deep;
    root.addAndMakeVisible (slider);
    root.addAndMakeVisible (toggle);
    root.addAndMakeVisible (list);
    root.addAndMakeVisible (nested);
    nested.addAndMakeVisible (deep);
    // Text role 9 maps to fixedTextFaint, which the last row of the table expects.
    deep.getProperties().set (componentProperties::textRole, 9);

    applyThemeRecursively (root);

    const auto& p = windowsXpTheme();
    const struct
    {
        juce::Component& component;
        int colourId;
        juce::Colour expected;
    } cases[] = {
        { slider, juce::Slider::backgroundColourId, p.colour (ThemeRole::inputBackground) },
        { slider, juce::Slider::trackColourId, p.colour (ThemeRole::accent) },
        { slider, juce::Slider::thumbColourId, p.colour (ThemeRole::textPrimary) },
        { slider, juce::Slider::textBoxOutlineColourId, p.colour (ThemeRole::outline) },
        { slider, juce::Slider::textBoxHighlightColourId, p.colour (ThemeRole::accent).withAlpha (0.3f) },
        { toggle, juce::ToggleButton::textColourId, p.colour (ThemeRole::textPrimary) },
        { toggle, juce::ToggleButton::tickColourId, p.colour (ThemeRole::accent) },
        { toggle, juce::ToggleButton::tickDisabledColourId, p.colour (ThemeRole::outline) },
        { list, juce::ListBox::backgroundColourId, p.colour (ThemeRole::inputBackground) },
        { list, juce::ListBox::outlineColourId, p.colour (ThemeRole::outline) },
        { deep, juce::Label::textColourId, p.colour (ThemeRole::fixedTextFaint) },
    };
    for (const auto& c : cases)
    {
        // findColour falls back to the look-and-feel when a component has no colour of its own,
        // and could match that way. This check proves the colour was set on the component itself.
        EXPECT_TRUE (c.component.isColourSpecified (c.colourId)) << std::hex << c.colourId;
        EXPECT_EQ (c.component.findColour (c.colourId), c.expected) << std::hex << c.colourId;
    }
}
} // namespace
} // namespace plinova
