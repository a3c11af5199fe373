/*
 * Holds the built-in colour themes and looks them up by id. Dark and light are complete tables,
 * while the others give 20 base colours from which deriveThemeColours works out the rest. Each
 * theme is built on first use as a function-local static and lives until the program ends, so the
 * references and pointers handed out stay valid. A colour's position in a table is its role index,
 * so reordering entries changes what gets painted with them.
 */
#include "ui/ThemePalette.h"

namespace plinova
{
namespace
{
using Colours58 = std::array<std::uint32_t, ThemePalette::numRoles>;

// Positions 24 to 29 are the reserved entries that derivation also sets to zero. Too few values
// would still compile and leave the tail zero, which is fully transparent, so keep the count in
// step with numRoles.
constexpr Colours58 darkColours {
    0xff111113, 0xff1b1b1f, 0xff2a2a31, 0xff1f1f23, 0xff27272d, 0xff18181b, 0xff222227, 0xff2c2c33,
    0xff343940, 0xff3a3a42, 0xff141417, 0xffeaeaed, 0xff8b8b95, 0xff575760, 0xffe23b3b, 0xff3a7bcc,
    0xff36c07a, 0xffd4a64a, 0xff1b1b1f, 0xffcccccc, 0xff12161a, 0xffeaeaed, 0xff8b8b95, 0xff575760,
    0, 0, 0, 0, 0, 0,
    0xff0b0d0f, 0xff252a30, 0xd1000000, 0xff2b2b2b, 0xff25282d, 0xff14161a, 0xff2c3036, 0xff202329,
    0xff17191d, 0xff24262b, 0xff2a3540, 0xff1a1d22, 0xff000000, 0xff2e2e2e, 0xff050505, 0xff2a2a30,
    0xff51515b, 0xff111217, 0xff15161a, 0xff25262c, 0xff18191e, 0xff202028, 0xfff8f8fa, 0xff8b8b95,
    0xff2a2a31, 0xff3a3a43, 0xff1b1b1f, 0xff8b8b95
};

// Same positions as the dark table. Both are used as written, so changing one of the first 20
// values here does not change the later entries that derived themes would compute from it.
constexpr Colours58 lightColours {
    0xffeef0f2, 0xffe3e5e8, 0xffcdd0d4, 0xffffffff, 0xffeceef1, 0xffe8eaed, 0xffe2e4e8, 0xffd6d8de,
    0xffc8cbd0, 0xffb4b7be, 0xfff1f2f5, 0xff15171a, 0xff565a61, 0xff8a8e96, 0xffe23b3b, 0xff3a7bcc,
    0xff36c07a, 0xffd4a64a, 0xfff1f2f5, 0xff1f2125, 0xff12161a, 0xffeaeaed, 0xff8b8b95, 0xff575760,
    0, 0, 0, 0, 0, 0,
    0xffbfc2c8, 0xffbfc2c8, 0xffb0b4ba, 0xffcbced3, 0xfff2f3f5, 0xffe2e4e8, 0xffc6c9ce, 0xffe4e6ea,
    0xfff4f5f7, 0xffeaecef, 0xffd6e3f4, 0xffd2d5da, 0xffadb1b8, 0xfff4f5f7, 0xffd2d5da, 0xffccced3,
    0xffabaeb5, 0xffeef0f3, 0xfff1f2f5, 0xffe7e9ed, 0xfff1f2f5, 0xffc8cbd0, 0xff1a1c20, 0xffc8d2dc,
    0xfff1f1f3, 0xffd4d4d8, 0xffe3e5e8, 0xff565a61
};

using Base20 = std::array<std::uint32_t, ThemePalette::numBaseRoles>;

// Only positions 0 to 19; the derived themes get everything from 20 up by calculation.
constexpr Base20 oceanBase {
    0xff0d1620, 0xff0f1c28, 0xff1d3144, 0xff122130, 0xff16283a, 0xff0e1a26, 0xff16283a, 0xff1d3346,
    0xff274056, 0xff3a5670, 0xff0b141d, 0xffcfe3f0, 0xff8ba3b8, 0xff6f8ba0, 0xffff5e7a, 0xff3a9bcc,
    0xff36c07a, 0xffd4a64a, 0xff16283a, 0xffcfe3f0
};

constexpr Base20 windows11Base {
    0xfff3f3f3, 0xfffafafa, 0xffe5e5e5, 0xfffbfbfb, 0xfff0f0f0, 0xffececec, 0xffeaeaea, 0xffe0e0e0,
    0xffe2e2e2, 0xffc8c8c8, 0xffffffff, 0xff15171a, 0xff565a61, 0xff8a8e96, 0xff0067c0, 0xff0067c0,
    0xff107c10, 0xffd4a64a, 0xfffbfbfb, 0xff1b1b1b
};

constexpr Base20 windowsXpBase {
    0xffece9d8, 0xffe6e0cd, 0xffc2bba6, 0xffffffff, 0xffd6e5f5, 0xffe8e4d0, 0xffe4e1d0, 0xffd4d0bb,
    0xffb0ac98, 0xffb8b3a0, 0xffffffff, 0xff15171a, 0xff565a61, 0xff8a8e96, 0xff2e6fd0, 0xff316ac5,
    0xff4ca632, 0xffd4a64a, 0xffece9d8, 0xff1a1a14
};

ThemePalette makeLiteral (const char* id, const char* name, const Colours58& colours)
{
    ThemePalette theme;
    theme.id = id;
    theme.displayName = name;
    theme.colours = colours;
    return theme;
}

// Fills the first 20 entries and then derives the others from them. Entries not yet set at that
// point do no harm, since derivation reads base entries only.
ThemePalette makeDerived (const char* id, const char* name, const Base20& base)
{
    ThemePalette theme;
    theme.id = id;
    theme.displayName = name;
    for (size_t i = 0; i < base.size(); ++i)
        theme.colours[i] = base[i];
    return deriveThemeColours (theme);
}
} // namespace

const std::array<std::uint32_t, ThemePalette::numRoles>& darkThemeColours()
{
    return darkColours;
}

// Keeps entries 0 to 19 and overwrites every entry from 20 on, so custom values there are lost
// unless set afterwards. Reads come from the input and writes go to the copy, so the order of the
// steps does not affect the result.
ThemePalette deriveThemeColours (const ThemePalette& theme)
{
    ThemePalette out = theme;
    auto c = [&theme] (int role) { return juce::Colour (theme.colours[(size_t) role]); };
    auto set = [&out] (int role, juce::Colour colour) { out.colours[(size_t) role] = colour.getARGB(); };
    auto copy = [&] (int role, int from) { set (role, c (from)); };

    // Constants that ignore the base: 20 to 23 have the same values in the dark and light tables,
    // and 53 has the light table's value.
    set (20, juce::Colour (0xff12161au));
    set (21, juce::Colour (0xffeaeaedu));
    set (22, juce::Colour (0xff8b8b95u));
    set (23, juce::Colour (0xff575760u));
    set (53, juce::Colour (0xffc8d2dcu));
    for (int reserved = 24; reserved <= 29; ++reserved)
        out.colours[(size_t) reserved] = 0;

    // The second number is the source: in Ocean, copy (31, 8) gives entry 31 the colour 0xff274056
    // of entry 8.
    copy (31, 8);  copy (33, 5);  copy (34, 18); copy (36, 8);  copy (37, 4);
    copy (38, 3);  copy (39, 5);  copy (43, 3);  copy (45, 7);  copy (46, 8);
    copy (47, 4);  copy (48, 10); copy (50, 10); copy (51, 8);  copy (52, 11);
    copy (54, 18); copy (55, 8);  copy (56, 1);  copy (57, 12);

    // darker divides each channel by one plus the amount: in Windows 11 entry 0 has channels of
    // 243, so entry 30 gets about 217.
    set (30, c (0).darker (0.12f));
    set (32, c (8).darker (0.4f));
    set (35, c (18).darker (0.08f));
    set (41, c (10).darker (0.06f));
    set (42, c (8).darker (0.25f));
    set (44, c (10).darker (0.08f));

    // Tints entry 3 with entry 15 at 28 and 18 per cent. In Windows 11 the red channel of entry 40
    // goes from 251 to about 181, because entry 15 has no red. The result stays opaque as long as
    // entry 3 is.
    set (40, c (3).overlaidWith (c (15).withAlpha (0.28f)));
    set (49, c (3).overlaidWith (c (15).withAlpha (0.18f)));
    return out;
}

const ThemePalette& defaultDarkTheme()
{
    static const ThemePalette theme = makeLiteral (themeIds::dark, "Broadcast Dark", darkColours);
    return theme;
}

const ThemePalette& lightTheme()
{
    static const ThemePalette theme = makeLiteral (themeIds::light, "Broadcast Light", lightColours);
    return theme;
}

const ThemePalette& oceanTheme()
{
    static const ThemePalette theme = makeDerived (themeIds::ocean, "Ocean", oceanBase);
    return theme;
}

const ThemePalette& windows11Theme()
{
    // The title bar colours are set after derivation, so they replace the final entries without
    // feeding into the colours calculated from the base.
    static const ThemePalette theme = [] {
        auto t = makeDerived (themeIds::windows11, "Windows 11", windows11Base);
        t.setColour (ThemeRole::titleBarBackground, 0xffe6e6e6);
        t.setColour (ThemeRole::titleBarText, 0xff1b1b1b);
        return t;
    }();
    return theme;
}

const ThemePalette& windowsXpTheme()
{
    static const ThemePalette theme = [] {
        auto t = makeDerived (themeIds::windowsXp, "Windows XP", windowsXpBase);
        t.setColour (ThemeRole::titleBarBackground, 0xff245edb);
        t.setColour (ThemeRole::titleBarText, 0xfff4f7ff);
        return t;
    }();
    return theme;
}

// Going through the accessor functions builds each theme before its address is taken, whichever is
// asked for first. A new theme has to be listed here for findThemeById to find it.
const std::vector<const ThemePalette*>& builtInThemes()
{
    static const std::vector<const ThemePalette*> themes {
        &defaultDarkTheme(), &lightTheme(), &windowsXpTheme(), &windows11Theme(), &oceanTheme()
    };
    return themes;
}

// Never fails: an empty or unknown id falls through to the dark theme.
const ThemePalette& findThemeById (const juce::String& id)
{
    for (const auto* theme : builtInThemes())
        if (theme->id == id) // exact, case-sensitive
            return *theme;
    return defaultDarkTheme();
}
} // namespace plinova
