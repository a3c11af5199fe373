/*
 * Arranges the main controls in a row and turns their clicks, knob moves and menu choices into
 * callbacks, skipping those that are unset. Layout choices from the buttons and from the file menu
 * meet in selectPanelCount, which updates the highlight before it notifies. The file menu is
 * rebuilt at each opening, and its result returns asynchronously to handleFileMenuResult through
 * shared ids. The layout pass also records divider positions and caption areas, which paint then
 * uses, so a change in geometry belongs in resized.
 */
#include "ui/ToolbarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"
#include "ui/VectorIcons.h"

namespace plinova
{
namespace
{
// Only 1, 2 and 4 can come out; 0, 3 or a negative number becomes 4.
int normalisedPanelCount (int n)
{
    return (n == 1 || n == 2) ? n : 4;
}

// Takes the first tooltip window among the desktop's top-level components, or null when there is
// none there, so callers must check.
juce::TooltipWindow* findDesktopTooltipWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)))
            return tip;
    return nullptr;
}

// Links the items made in buildFileMenu to the cases in handleFileMenuResult. Numbering starts at
// 1 because a popup menu reports 0 when it is dismissed. These ids are separate from the title
// bar's: 6 exports a set in both, but 5 imports a set here and a package there.
enum FileMenuId
{
    newSetId = 1,
    openSetId = 2,
    saveId = 3,
    saveAsId = 4,
    importSetId = 5,
    exportSetId = 6,
    singlePanelId = 7,
    twoPanelsId = 8,
    fourPanelsId = 9,
    exportBankId = 10,
    importBankId = 11,
    importStingerId = 12,
    exportCollectionId = 13,
    historyId = 14,
    recentlyDeletedId = 15,
    storageCleanupId = 16,
    repairMediaId = 17,
    settingsId = 18,
    exitId = 19
};
} // namespace

ToolbarComponent::ToolbarComponent()
{
    setName ("Toolbar");

    stopButton.setInsetFraction (0.16f);
    panicButton.setIconColour (paletteColour (ThemeRole::accent));
    fileMenuButton.setInsetFraction (0.0f);
    fileMenuButton.setTooltip ({});

    stopButton.onClick = [this] { if (onStopAll) onStopAll(); };
    panicButton.onClick = [this] { if (onPanic) onPanic(); };
    fileMenuButton.onClick = [this] { showFileMenu(); };
    singlePanelButton.onClick = [this] { selectPanelCount (1); };
    twoPanelsButton.onClick = [this] { selectPanelCount (2); };
    fourPanelsButton.onClick = [this] { selectPanelCount (4); };

    // Uses the silent setter because selectPanelCount (4) would return early: panelCount already
    // starts at 4, and no toggle would be highlighted.
    setPanelCountSelection (4);
    configureKnob (masterKnob, "100%", true);
    configureKnob (phoneKnob, "100%", false);

    for (auto* child : std::initializer_list<juce::Component*> { &fileMenuButton, &singlePanelButton, &twoPanelsButton,
                                                                 &fourPanelsButton, &panicButton, &stopButton,
                                                                 &nowPlaying, &meter, &masterKnob, &phoneKnob })
        addAndMakeVisible (child);

    nowPlaying.onClick = [this] { if (onNowPlayingClicked) onNowPlayingClicked(); };
}

void ToolbarComponent::configureKnob (juce::Slider& knob, const juce::String& tooltip, bool isMaster)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The angles run clockwise from the top, from 216 to 504 degrees, a sweep of 288. Value 0
    // therefore points to the lower left, 0.5 straight up and 1 to the lower right.
    knob.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    knob.setRange (0.0, 1.0, 0.0);
    // Set silently and before the callback is attached, so configuring a knob never reports a
    // volume change.
    knob.setValue (1.0, juce::dontSendNotification);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff20c8e8));
    knob.setTooltip (tooltip);
    knob.setName (isMaster ? "MASTER" : "PHONE");
    // The knob is captured by reference, which requires it to outlive its own callback; both knobs
    // passed in are members of this toolbar.
    knob.onValueChange = [this, &knob, isMaster] { knobValueChanged (knob, isMaster); };
}

void ToolbarComponent::knobValueChanged (juce::Slider& knob, bool isMaster)
{
    const auto value = (float) knob.getValue();
    // A value of 0.456 reads "46%". The rounding affects the text only, and the callback receives
    // the unrounded value.
    const auto text = juce::String (juce::roundToInt (value * 100.0f)) + "%";
    knob.setTooltip (text);
    if (auto* tip = findDesktopTooltipWindow())
    {
        // The tip is placed in screen coordinates, 12 px above the knob's top centre, and shown at
        // once so that the percentage follows the drag instead of waiting for a hover.
        const auto knobScreen = knob.getScreenBounds();
        tip->displayTip ({ knobScreen.getCentreX(), knobScreen.getY() - 12 }, text);
    }
    if (isMaster)
    {
        if (onMasterVolumeChanged)
            onMasterVolumeChanged (value);
    }
    else if (onPhoneVolumeChanged)
    {
        onPhoneVolumeChanged (value);
    }
    repaint();
}

void ToolbarComponent::setRightClickStopEnabled (bool enabled)
{
    // The now-playing display holds the only copy of this flag, and the getter reads it from
    // there.
    nowPlaying.rightClickEnabled = enabled;
}

void ToolbarComponent::setPanelCountSelection (int n)
{
    // Normalising first guarantees that exactly one of the three toggles ends up active.
    panelCount = normalisedPanelCount (n);
    singlePanelButton.setActive (panelCount == 1);
    twoPanelsButton.setActive (panelCount == 2);
    fourPanelsButton.setActive (panelCount == 4);
}

void ToolbarComponent::selectPanelCount (int n)
{
    // Compared after normalising, so a request for 3 while four panels are shown changes nothing.
    const int count = normalisedPanelCount (n);
    if (count == panelCount)
        return;
    // Done before the callback, so a listener that asks for the current selection already gets the
    // new one.
    setPanelCountSelection (count);
    if (onPanelCountChanged)
        onPanelCountChanged (count);
}

void ToolbarComponent::setNowPlaying (const juce::String& title, double elapsed, double remaining, double length)
{
    nowPlaying.title = title;
    nowPlaying.elapsedSeconds = elapsed;
    nowPlaying.remainingSeconds = remaining;
    nowPlaying.lengthSeconds = length;
    // Marks the display as occupied; clearNowPlaying acts only while this is set.
    nowPlaying.playing = true;
    nowPlaying.repaint();
}

void ToolbarComponent::clearNowPlaying()
{
    // Calls made while nothing is playing return here without a repaint.
    if (! nowPlaying.playing)
        return;
    nowPlaying.playing = false;
    nowPlaying.title.clear();
    nowPlaying.elapsedSeconds = nowPlaying.remainingSeconds = nowPlaying.lengthSeconds = 0.0;
    nowPlaying.repaint();
}

juce::PopupMenu ToolbarComponent::buildFileMenu()
{
    juce::PopupMenu menu;
    // Section titles are ordinary items that are disabled, so they can be read but not chosen.
    auto header = [&menu] (const juce::String& name) {
        juce::PopupMenu::Item item (name.toUpperCase());
        item.isEnabled = false;
        item.colour = paletteColour (ThemeRole::textFaint);
        menu.addItem (std::move (item));
    };
    auto add = [&menu] (int id, const char* text, const char* icon, int kind, const char* shortcut, bool ticked, float scale) {
        juce::PopupMenu::Item item;
        makeIconMenuItem (item, id, text, icon, kind, shortcut, true, ticked, scale);
        menu.addItem (std::move (item));
    };

    header ("Sets");
    add (newSetId, "New set", "new-folder", 31, "Ctrl+N", false, 1.55f);
    add (openSetId, "Open set...", "open-file", 1, "Ctrl+O", false, 0.88f);
    add (exportSetId, "Export set...", "package-delivery-box-11", 37, "", false, 1.0f);
    add (importSetId, "Import set...", "package-delivery-box-13", 36, "", false, 1.0f);
    menu.addSeparator();
    add (saveId, "Save", "save", 3, "Ctrl+S", false, 1.0f);
    add (saveAsId, "Save as...", "save-as", 32, "Ctrl+Shift+S", false, 1.14f);
    menu.addSeparator();

    header ("Banks");
    add (exportBankId, "Export bank...", "package-delivery-box-11", 40, "", false, 1.0f);
    add (importBankId, "Import bank...", "package-delivery-box-13", 36, "", false, 1.0f);
    add (importStingerId, "Import RUR Stinger bank...", "package-delivery-box-13", 36, "", false, 1.0f);
    add (exportCollectionId, "Export bank collection...", "import-export", 39, "", false, 1.0f);
    menu.addSeparator();

    header ("Layout");
    // The ticks compare against panelCount at build time, which is why a menu must be built anew
    // rather than kept between openings.
    add (singlePanelId, "Single panel", "square", 11, "", panelCount == 1, 0.82f);
    add (twoPanelsId, "Two panels", "grid-2-vertical", 12, "", panelCount == 2, 0.82f);
    add (fourPanelsId, "Four panels", "grid-4", 13, "", panelCount == 4, 0.82f);
    menu.addSeparator();

    header ("Tools");
    add (historyId, "View set history", "history", 16, "", false, 1.16f);
    add (recentlyDeletedId, "Recently deleted sets", "delete-folder", 24, "", false, 1.0f);
    add (storageCleanupId, "Storage cleanup", "keep-in-box", 38, "", false, 1.0f);
    add (repairMediaId, "Repair missing media", "repair-costs", 17, "", false, 0.84f);
    menu.addSeparator();

    header ("Application");
    add (settingsId, "Settings", "settings-cogwheel-button", 14, "", false, 1.0f);
    add (exitId, "Exit", "close-small", 20, "Alt+F4", false, 0.76f);
    return menu;
}

void ToolbarComponent::showFileMenu()
{
    auto menu = buildFileMenu();
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileMenuButton),
                        [safe = juce::Component::SafePointer<ToolbarComponent> (this)] (int result) {
                            if (safe != nullptr)
                                safe->handleFileMenuResult (result);
                        });
}

void ToolbarComponent::handleFileMenuResult (int id)
{
    auto fire = [] (const std::function<void()>& callback) {
        if (callback)
            callback();
    };
    switch (id)
    {
        case newSetId: fire (onNewSet); break;
        case openSetId: fire (onOpenSet); break;
        case saveId: fire (onSave); break;
        case saveAsId: fire (onSaveAs); break;
        case importSetId: fire (onImportSet); break;
        case exportSetId: fire (onExportSet); break;
        // The layout entries go through the same path as the toggle buttons, so choosing the
        // ticked layout again fires nothing.
        case singlePanelId: selectPanelCount (1); break;
        case twoPanelsId: selectPanelCount (2); break;
        case fourPanelsId: selectPanelCount (4); break;
        case exportBankId: fire (onExportBank); break;
        case importBankId: fire (onImportBank); break;
        case importStingerId: fire (onImportStingerBank); break;
        case exportCollectionId: fire (onExportBankCollection); break;
        case historyId: fire (onViewSetHistory); break;
        case recentlyDeletedId: fire (onRecentlyDeletedSets); break;
        case storageCleanupId: fire (onStorageCleanup); break;
        case repairMediaId: fire (onRepairMissingMedia); break;
        case settingsId: fire (onOpenSettings); break;
        case exitId: fire (onExit); break;
        // Also reached with 0, when the menu is closed without a choice.
        default: break;
    }
}

void ToolbarComponent::resized()
{
    // dividerStep appends to this list, so without clearing it old dividers would pile up at each
    // resize.
    dividerXs.clear();
    const auto content = getLocalBounds().reduced (8, 6);
    const int hp = content.getHeight();
    // At the 60 px height the content is 48 px high, so the buttons are 40 px squares starting at
    // y = 6 + 4 = 10.
    const int s = juce::jmin (hp, 40);
    const int buttonY = content.getY() + (hp - s) / 2;
    const int right = content.getRight();
    int x = content.getX();

    auto place = [&] (juce::Component& c, int left) {
        // The width is cut to what remains before the right edge and becomes 0 beyond it, so a
        // narrow toolbar never gives a button a negative size.
        const int w = juce::jlimit (0, s, right - left);
        c.setBounds (left, buttonY, w, s);
        return left + w;
    };
    // Puts a divider 10 px after the last control and returns the start of the next group 7 px
    // further on. The file button ends at 48, so its divider is at 58 and the next button starts
    // at 65.
    auto dividerStep = [&] (int after) {
        const int divider = juce::jmin (right, after + 10);
        dividerXs.push_back (divider);
        return divider + 7;
    };

    x = place (fileMenuButton, x);
    x = dividerStep (x);
    x = place (singlePanelButton, x);
    x = place (twoPanelsButton, x + 4);
    x = place (fourPanelsButton, x + 4);
    x = dividerStep (x);
    x = place (panicButton, x);
    x = place (stopButton, x + 4);
    const int freeStart = dividerStep (x);

    // The column width k stays between 28 and 46, while the knob may be smaller so that it fits
    // above the 10 px caption. With 48 px of content both are 38; with 30 px the column is 28 and
    // the knob 20, centred in it.
    const int k = juce::jlimit (28, 46, hp - 10);
    const int knobSide = juce::jmax (0, juce::jmin (k, hp - 10));
    int r = right;
    auto placeKnob = [&] (juce::Slider& knob, juce::Rectangle<int>& caption) {
        // Columns are taken from the right edge inwards, so the order of the two calls below puts
        // PHONE outermost and MASTER to its left.
        const int columnX = r - (k + 8);
        caption = { columnX, content.getBottom() - 10, k, 10 };
        const int aboveHeight = hp - 10;
        knob.setBounds (columnX + (k - knobSide) / 2, content.getY() + (aboveHeight - knobSide) / 2, knobSide, knobSide);
        r = columnX;
    };
    placeKnob (phoneKnob, phoneCaptionArea);
    placeKnob (masterKnob, masterCaptionArea);
    r -= 14;

    int freeEnd = r;
    bool meterShown = false;
    if (getWidth() >= meterMinimumToolbarWidth)
    {
        // The meter takes 15 % of the width but must leave 336 px of the free stretch for the
        // now-playing display and the gaps. At a width of 1280, r is 1166 and freeStart 311, so
        // the limit is 519 and the meter gets 192. Below 80 px it is left out.
        const int meterWidth = juce::jmin (juce::roundToInt ((double) getWidth() * 0.15), (r - freeStart) - 336);
        if (meterWidth >= 80)
        {
            meter.setBounds (r - meterWidth, content.getY() + 6, meterWidth, hp - 12);
            const int divider = r - meterWidth - 10;
            dividerXs.push_back (divider);
            freeEnd = divider - 7;
            meterShown = true;
        }
    }
    // Clears the bounds from an earlier, wider layout, so the meter does not stay on top of the
    // now-playing display.
    if (! meterShown)
        meter.setBounds ({});

    // Fills whatever is left, with 4 px of air on each side. In the 1280 px example freeEnd is
    // 957, so it starts at 315 and is 638 wide.
    nowPlaying.setBounds (freeStart + 4, content.getY(), juce::jmax (0, freeEnd - freeStart - 8), hp);
}

void ToolbarComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::barBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
    // Uses the positions from the last resized call. At the 60 px height each line is 35 px tall,
    // starting at y = 12.
    for (const int x : dividerXs)
        g.fillRect (x, 12, 1, juce::jmax (0, getHeight() - 13 - 12));

    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (uiFont (9.33f));
    // The caption areas are empty until the first layout, and nothing is drawn for them until
    // then.
    if (! masterCaptionArea.isEmpty())
        g.drawText ("MASTER", masterCaptionArea, juce::Justification::centred, false);
    if (! phoneCaptionArea.isEmpty())
        g.drawText ("PHONE", phoneCaptionArea, juce::Justification::centred, false);
}
} // namespace plinova
