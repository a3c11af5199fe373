/*
 * Draws the window's top strip, places its buttons and passes clicks on as callbacks. The
 * callbacks are looked up at the moment of the click, so they may be assigned after construction,
 * and an unset one does nothing. A single item table drives both the popup menus and their minimum
 * width, and its ids are also the positions in the callback list of menuItemSelected. Background
 * and border colours are read on each paint, while the label and the buttons hold copies that
 * refreshColours must renew.
 */
#include "ui/TitleBarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/SvgDrawable.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
// The title bar's icon: a rounded dark square with a red ring open to the
// right and a play triangle (256 x 256 view box).
constexpr const char* titleIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">)"
    R"(<rect x="8" y="8" width="240" height="240" rx="48" fill="#1c1f26"/>)"
    R"(<path d="M196 86 A80 80 0 1 0 196 170" fill="none" stroke="#e5484d" stroke-width="26" stroke-linecap="round"/>)"
    R"(<path d="M108 84 L176 128 L108 172 Z" fill="#f2f2f2"/></svg>)";

struct TitleMenuItem
{
    int menu;
    int id; // 0: separator
    const char* text;
};

// The ids run from 1 to 12 without gaps and must stay in step with the array in menuItemSelected.
// A separator has id 0 but still needs its menu number, because getMenuForIndex filters on that
// first.
constexpr TitleMenuItem titleMenuItems[] = {
    { 0, 1, "New Set" },          { 0, 2, "Open Set" },           { 0, 0, "" },
    { 0, 3, "Save" },             { 0, 4, "Save As" },            { 1, 5, "Import Package" },
    { 1, 0, "" },                 { 1, 6, "Export Set Package" }, { 1, 7, "Export Bank Package" },
    { 1, 8, "Export Bank Collection" }, { 2, 9, "View Set History" }, { 2, 10, "Recently Deleted Sets" },
    { 2, 0, "" },                 { 2, 11, "Storage Cleanup" },   { 2, 12, "Repair Missing Media" },
};
} // namespace

TitleBarComponent::TitleBarComponent()
{
    setName ("TitleBar");

    // Measured over all menus at once, so that short menus come out as wide as the one with the
    // longest text.
    menuLookAndFeel_.minimumItemWidth = computeMenuItemWidth();
    menuBar_.setModel (this);
    menuBar_.setLookAndFeel (&menuLookAndFeel_);
    // Added without being made visible; resized also gives it empty bounds.
    addChildComponent (menuBar_);

    titleLabel_.setText ("Plinova", juce::dontSendNotification);
    titleLabel_.setFont (uiFont (16.0f));
    titleLabel_.setJustificationType (juce::Justification::centredLeft);
    // Lets clicks on the title text fall through to the bar, so a double click there reaches
    // mouseDoubleClick.
    titleLabel_.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleLabel_);

    for (auto* button : { &settingsButton_, &minimiseButton_, &maximiseButton_, &closeButton_ })
    {
        button->setInsetFraction (0.28f);
        button->setActive (false);
        addAndMakeVisible (*button);
    }
    settingsButton_.onClick = [this] { if (onSettingsClicked) onSettingsClicked(); };
    minimiseButton_.onClick = [this] { if (onMinimiseClicked) onMinimiseClicked(); };
    maximiseButton_.onClick = [this] { if (onMaximiseClicked) onMaximiseClicked(); };
    closeButton_.onClick = [this] { if (onCloseClicked) onCloseClicked(); };

    icon_ = drawableFromSvg (titleIconSvg);
    refreshColours();
}

TitleBarComponent::~TitleBarComponent()
{
    // The menu bar refers to this object as its model and to a member as its look, so both links
    // are cut while the two still exist.
    menuBar_.setModel (nullptr);
    menuBar_.setLookAndFeel (nullptr);
}

void TitleBarComponent::setTitleText (const juce::String& text)
{
    titleLabel_.setText (text, juce::dontSendNotification);
}

void TitleBarComponent::refreshColours()
{
    const auto colour = paletteColour (ThemeRole::titleBarText);
    titleLabel_.setColour (juce::Label::textColourId, colour);
    for (auto* button : { &settingsButton_, &minimiseButton_, &maximiseButton_, &closeButton_ })
    {
        button->setIconColour (colour);
        button->repaint();
    }
    repaint();
}

int TitleBarComponent::computeMenuItemWidth()
{
    // A widest text of 101.3 px gives 102 + 20 = 122. This must follow the same formula as
    // TitleMenuLookAndFeel, which uses the result as its lower limit.
    const auto font = menuLookAndFeel_.getPopupMenuFont();
    int widest = 0;
    for (const auto& item : titleMenuItems)
        if (item.id != 0)
            widest = juce::jmax (widest, (int) std::ceil (font.getStringWidthFloat (item.text)) + 20);
    return juce::jmax (0, widest);
}

WindowControlKind TitleBarComponent::findControlAtPoint (juce::Point<float> point) const
{
    if (! getLocalBounds().toFloat().contains (point))
        return WindowControlKind::client;
    // The buttons are excluded from the caption so that they receive their own clicks. A hidden
    // button does not count, and its area becomes caption again.
    for (const auto* button : { &settingsButton_, &minimiseButton_, &maximiseButton_, &closeButton_ })
        if (button->isVisible() && button->getBounds().toFloat().contains (point))
            return WindowControlKind::client;
    return WindowControlKind::caption;
}

void TitleBarComponent::setMaximisedState (bool maximised)
{
    // Repeated reports of the same state cost nothing. The starting value false matches the icon
    // and name the button is declared with.
    if (maximised == isMaximised)
        return;
    isMaximised = maximised;
    const juce::String text = maximised ? "Restore Down" : "Maximise";
    maximiseButton_.setIconKind (maximised ? 23 : 22);
    maximiseButton_.setName (text);
    maximiseButton_.setTooltip (text);
    maximiseButton_.repaint();
}

void TitleBarComponent::resized()
{
    auto area = getLocalBounds();
    const int h = area.getHeight();
    // Taken from the right edge inwards, so the close button is outermost. In a bar 400 px wide
    // the left edges are 362, 324, 286 and 248, which leaves the label 248 - 34 = 214 px. When
    // space runs out, the settings button shrinks first.
    for (auto* button : { &closeButton_, &maximiseButton_, &minimiseButton_, &settingsButton_ })
        button->setBounds (area.removeFromRight (juce::jmin (buttonWidth, area.getWidth())));

    const int labelWidth = juce::jmax (0, area.getRight() - iconColumnWidth);
    titleLabel_.setBounds (iconColumnWidth, 1, labelWidth, juce::jmax (0, h - 3));
    menuBar_.setBounds ({});
}

void TitleBarComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::titleBarBackground));
    if (icon_ != nullptr)
        icon_->drawWithin (g, { 8.0f, 5.0f, 20.0f, 20.0f }, juce::RectanglePlacement::centred, 1.0f);
    // Drawn last, over the background, on the bottom pixel row. The label ends two rows above the
    // bar's lower edge and so never covers it.
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void TitleBarComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onMaximiseClicked)
        onMaximiseClicked();
}

juce::PopupMenu TitleBarComponent::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    // Applies the title menus' width rule to this popup. An index that matches no table entry
    // yields an empty menu.
    menu.setLookAndFeel (&menuLookAndFeel_);
    for (const auto& item : titleMenuItems)
    {
        if (item.menu != topLevelMenuIndex)
            continue;
        if (item.id == 0)
            menu.addSeparator();
        else
            menu.addItem (item.id, item.text, true, false);
    }
    return menu;
}

void TitleBarComponent::menuItemSelected (int menuItemID, int)
{
    const std::function<void()>* callbacks[] = { nullptr,          &onNewSet,           &onOpenSet,
                                                 &onSave,          &onSaveAs,           &onImportPackage,
                                                 &onExportSetPackage, &onExportBankPackage, &onExportBankCollection,
                                                 &onViewSetHistory, &onRecentlyDeletedSets, &onStorageCleanup,
                                                 &onRepairMissingMedia };
    // The range test has to come first: slot 0 is a null pointer, and ids beyond 12 would read
    // past the array. The last test then checks that the callback itself is set.
    if (menuItemID >= 1 && menuItemID <= 12 && *callbacks[menuItemID])
        (*callbacks[menuItemID])();
}
} // namespace plinova
