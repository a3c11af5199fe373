/*
 * Shows the Sets as a list of rows and turns mouse and keyboard input into callbacks; it never
 * opens, renames or reorders a Set itself. Rows come from the provider through refresh, and the
 * owner is expected to supply new ones after a change. A press on a row body arms dragRow,
 * mouseDrag may turn it into a drag, and mouseUp either reports a new order or opens the Set.
 * Hover, drag and edit state are indices into rows, so they are checked before use. At most one
 * inline rename editor exists at a time.
 */
#include "setlifecycle/SetsListComponent.h"

#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"
#include "ui/VectorIcons.h"

namespace plinova
{
namespace
{
// These ids link buildContextMenu to handleMenuResult. They start at 1 because a PopupMenu reports
// 0 when it is dismissed, which the switch there ignores.
constexpr int menuOpenSet = 1;
constexpr int menuSetSettings = 2;
constexpr int menuDuplicate = 3;
constexpr int menuImport = 4;
constexpr int menuExport = 5;
constexpr int menuNewSet = 6;

constexpr int folderOutlineIcon = 1;
constexpr int folderFilledIcon = 2;
// Also passed as the kind of the "Set Settings..." menu item, so a change here affects the menu as
// well as the rows.
constexpr int gearIcon = 14;

juce::Colour role (ThemeRole r) { return paletteColour (r); }
} // namespace

SetsListComponent::SetsListComponent()
{
    setName ("SetsList");
}

SetsListComponent::~SetsListComponent()
{
    // The editor's callbacks capture this, so it is destroyed here, while the other members still
    // exist.
    stopDragRepeats();
    editor.reset();
}

void SetsListComponent::refresh()
{
    // The rename refers to a row by index, which may mean another Set once the rows are replaced,
    // so unsaved text is dropped.
    if (editor != nullptr)
        cancelInlineRename();
    rows = rowProvider ? rowProvider() : std::vector<Row>();
    hoverRow = -1;
    // Called after the new rows are in place, so the listener sees the current list. Without a
    // provider the list is empty.
    if (onRowsChanged)
        onRowsChanged();
    repaint();
}

void SetsListComponent::setRowProvider (std::function<std::vector<Row>()> provider)
{
    rowProvider = std::move (provider);
    refresh();
}

void SetsListComponent::setCurrentSetFile (const juce::File& file)
{
    currentSetFile = file;
    repaint();
}

void SetsListComponent::setPlayingSetIds (std::set<juce::String> ids)
{
    // An unchanged set of ids costs no repaint, so this can be called often.
    if (ids == playingSetIds)
        return;
    playingSetIds = std::move (ids);
    repaint();
}

// With no current file no row matches, not even one whose own path is empty.
bool SetsListComponent::isCurrentSetFile (const Row& row) const
{
    // Linux paths keep their case: a plain path comparison.
    return currentSetFile != juce::File() && row.file.getFullPathName() == currentSetFile.getFullPathName();
}

int SetsListComponent::rowIndexAt (juce::Point<int> point) const
{
    // The topInset test is needed because integer division rounds toward zero: a point just above
    // the first row would otherwise give index 0.
    if (! getLocalBounds().contains (point) || point.y < topInset)
        return -1;
    const int index = (point.y - topInset) / rowHeight;
    // The space below the last row belongs to no row and gives -1.
    return index < (int) rows.size() ? index : -1;
}

void SetsListComponent::paint (juce::Graphics& g)
{
    g.fillAll (role (ThemeRole::sidebarBackground));
    if (rows.empty())
    {
        g.setColour (role (ThemeRole::textFaint));
        g.setFont (uiFont (16.0f));
        g.drawFittedText ("No sets found.\n\nUse Save As to create one.",
                          getLocalBounds().reduced (16, 24), juce::Justification::topLeft, 4);
        return;
    }

    const int width = getWidth();
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        // The dragged row is left out here and painted last, so that it floats above the others;
        // its old place stays blank.
        if (dragging && i == dragRow)
            continue;
        const bool hovered = ! dragging && hoverRow == i;
        paintRow (g, rows[(size_t) i], { 0, topInset + rowHeight * i, width, rowHeight }, isCurrentSetFile (rows[(size_t) i]),
                  hovered, hovered && hoverOnSettingsButton, editRow == i, ! dragging && pressedRow == i);
    }

    if (dragging && isValidRow (dragRow))
    {
        if (dropSlot >= 0)
        {
            g.setColour (role (ThemeRole::accent));
            g.fillRect (4, dropSlot * rowHeight + 5, width - 8, 2);
        }
        // The grab offset keeps the row at the same spot under the pointer, and the limits keep it
        // inside the component. The inner jmax stops the upper limit from falling below the lower
        // one when the component is shorter than a row.
        const int y = juce::jlimit (topInset, juce::jmax (topInset, getHeight() - rowHeight), dragY - grabOffset);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRect (0, y + 2, width, rowHeight);
        // An opaque base hides the rows underneath, since the row's own highlight is translucent.
        g.setColour (role (ThemeRole::sidebarBackground));
        g.fillRect (0, y, width, rowHeight);
        const auto& row = rows[(size_t) dragRow];
        paintRow (g, row, { 0, y, width, rowHeight }, isCurrentSetFile (row), false, false, false, false);
        g.setColour (role (ThemeRole::accent));
        g.fillRect (0, y, 3, rowHeight);
        g.setColour (role (ThemeRole::accent).withAlpha (0.5f));
        g.drawRect (0, y, width, rowHeight, 1);
    }
}

void SetsListComponent::paintRow (juce::Graphics& g, const Row& row, juce::Rectangle<int> area, bool current, bool hovered,
                                  bool gearHovered, bool editing, bool pressed) const
{
    if (pressed)
        area = area.reduced (1);
    const int x = area.getX();
    const int y = area.getY();
    const int w = area.getWidth();
    const int h = area.getHeight();
    const float centreY = (float) area.getCentreY();

    // The current highlight takes precedence, so a current row shows no hover fill.
    if (current)
    {
        g.setColour (role (ThemeRole::accent).withAlpha (0.16f));
        g.fillRect (area);
        g.setColour (role (ThemeRole::accent));
        g.fillRect (x, y, 3, h);
    }
    else if (hovered)
    {
        // The cast selects the 0 to 255 alpha overload: 0x10 is 16 of 255, about 6 percent opaque.
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x10));
        g.fillRect (area);
    }

    drawVectorIcon (g, row.pinned ? folderFilledIcon : folderOutlineIcon,
                    { (float) x + 14.0f, centreY - 8.0f, 16.0f, 16.0f }, role (ThemeRole::accent));

    // Leaves 40 pixels on the left for the folder icon and 54 on the right for the gear.
    // startInlineRename repeats the 40 and 94 so that the editor covers the name; change them
    // together.
    const int t = juce::jmax (0, w - 94);
    auto nameArea = juce::Rectangle<int> (x + 40, y + 4, t, juce::jmax (0, h - 8));
    // Badges are cut from the right end of the name area, "playing" first, and the name gets what
    // is left. At a width of 300 the area is 206, then 150 after "playing" and 110 after
    // "missing". A row without a stable id cannot be shown as playing.
    if (row.stableSetId.isNotEmpty() && playingSetIds.count (row.stableSetId) != 0)
    {
        const auto badge = nameArea.removeFromRight (juce::jmin (nameArea.getWidth(), 56));
        g.setColour (role (ThemeRole::success));
        g.setFont (uiFont (16.0f));
        g.drawFittedText ("playing", badge, juce::Justification::centredRight, 1, 0.6f);
    }
    if (row.isMissing)
    {
        const auto badge = nameArea.removeFromRight (juce::jmin (nameArea.getWidth(), 40));
        g.setColour (role (ThemeRole::textFaint));
        g.setFont (uiFont (16.0f));
        g.drawFittedText ("missing", badge, juce::Justification::centredRight, 1, 0.6f);
    }
    // While a row is being renamed the editor stands in for its name.
    if (! editing)
    {
        g.setFont (uiFont (16.0f, true));
        g.setColour (row.isMissing ? role (ThemeRole::textFaint)
                                   : current ? role (ThemeRole::textPrimary) : role (ThemeRole::textSecondary));
        g.drawText (row.displayName, nameArea, juce::Justification::centredLeft, true);
    }

    juce::Colour gearColour;
    if (gearHovered)
    {
        g.setColour (role (ThemeRole::textPrimary).withAlpha (current ? 0.14f : 0.10f));
        g.fillRect (x + w - 35, y + (h - 34) / 2, 34, 34);
        gearColour = role (ThemeRole::textPrimary);
    }
    else
    {
        gearColour = current ? role (ThemeRole::textPrimary).withAlpha (0.85f) : role (ThemeRole::textSecondary);
        if (hovered)
            gearColour = gearColour.brighter (0.35f);
    }
    drawVectorIcon (g, gearIcon, { (float) (x + w - 26), centreY - 7.0f, 15.0f, 15.0f }, gearColour);
}

void SetsListComponent::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowIndexAt (e.getPosition());
    const bool onGear = row >= 0 && e.x >= getWidth() - gearWidth && e.x <= getWidth() - 1;
    // Repaints only when the row or the gear state changes, not on every mouse movement.
    if (row != hoverRow || onGear != hoverOnSettingsButton)
    {
        hoverRow = row;
        hoverOnSettingsButton = onGear;
        repaint();
    }
}

void SetsListComponent::mouseExit (const juce::MouseEvent&)
{
    if (hoverRow != -1 || hoverOnSettingsButton)
    {
        hoverRow = -1;
        hoverOnSettingsButton = false;
        repaint();
    }
}

void SetsListComponent::mouseDown (const juce::MouseEvent& e)
{
    // Cleared before any early return, so that after a menu, gear or pin press dragRow stays -1
    // and mouseDrag and mouseUp do nothing for it.
    dragRow = -1;
    dropSlot = -1;
    dragging = false;
    const int row = rowIndexAt (e.getPosition());
    if (row < 0)
        return;
    const auto& r = rows[(size_t) row];
    // Tested before the gear and pin areas, so a popup click opens the menu wherever it lands on
    // the row.
    if (e.mods.isPopupMenu())
    {
        showSetContextMenu (row, e.getScreenPosition());
        return;
    }
    if (inGearArea (e.x))
    {
        if (onSetSettings)
            onSetSettings (r.file);
        return;
    }
    if (inPinArea (r, e.x))
    {
        // Only the wanted state is reported; the icon changes when the rows are supplied again.
        if (onPinChanged)
            onPinChanged (r.stableSetId, ! r.pinned);
        return;
    }
    dragRow = dropSlot = pressedRow = row;
    dragY = e.y;
    // Distance from the row's top edge to the pointer, used by paint to place the floating row.
    grabOffset = e.y - (topInset + rowHeight * row);
    repaint();
    // Recorded on the first press only. That click may itself open the Set and make it current, so
    // the second press must not overwrite the answer mouseDoubleClick needs.
    if (e.getNumberOfClicks() < 2)
        wasCurrentAtPress = isCurrentSetFile (r);
}

void SetsListComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (dragRow < 0)
        return;
    if (! dragging)
    {
        // Below the threshold the gesture stays a click, and mouseUp opens the Set.
        if (e.getDistanceFromDragStart() < dragThreshold)
            return;
        dragging = true;
        pressedRow = -1;
    }
    // The flag also remembers that no Viewport was found, so the parents are searched once per
    // drag; mouseUp clears it for the next one.
    if (! viewportLooked)
    {
        viewportLooked = true;
        cachedViewport = findParentComponentOfClass<juce::Viewport>();
    }
    if (cachedViewport != nullptr)
    {
        // Edge scrolling is judged in the Viewport's coordinates, because this component's own
        // coordinates move with the scrolled content.
        const auto inViewport = cachedViewport->getLocalPoint (this, e.getPosition());
        const int viewHeight = cachedViewport->getHeight();
        bool scrolled = false;
        if (viewHeight > 0 && (inViewport.y < 28 || inViewport.y >= viewHeight - 28))
            scrolled = cachedViewport->autoScroll (inViewport.x, inViewport.y, 28, 24);
        // While scrolling, mouseDrag is repeated every 30 ms even if the pointer rests, so the
        // list keeps moving; 0 stops the repeats once nothing scrolled.
        juce::Component::beginDragAutoRepeat (scrolled ? 30 : 0);
    }
    dragY = e.y;
    // A slot is a gap between rows, so the row count itself is valid and means after the last row.
    dropSlot = juce::jlimit (0, (int) rows.size(), (e.y + 16) / rowHeight);
    repaint();
}

void SetsListComponent::stopDragRepeats()
{
    juce::Component::beginDragAutoRepeat (0);
}

void SetsListComponent::mouseUp (const juce::MouseEvent&)
{
    // The gesture is copied and its state cleared first, so callbacks run with no drag in
    // progress.
    const int row = dragRow;
    const bool wasDragging = dragging;
    const int slot = dropSlot;
    dragRow = dropSlot = pressedRow = -1;
    dragging = false;
    cachedViewport = nullptr;
    viewportLooked = false;
    stopDragRepeats();
    repaint();

    // A release does nothing while a rename is open. The index is checked again because refresh
    // may have shortened the rows since the press.
    if (editor != nullptr || ! isValidRow (row))
        return;
    if (wasDragging)
    {
        // Taking the row out shifts later gaps up by one, so a downward move subtracts 1: row 1
        // dropped in slot 3 lands at index 2. Slots 1 and 2 both leave row 1 where it is, and no
        // callback is made.
        const int target = juce::jlimit (0, (int) rows.size() - 1, row < slot ? slot - 1 : slot);
        if (target != row && onOrderChanged)
            onOrderChanged (orderAfterMove (rows, row, target));
        return;
    }
    if (onOpenSet)
        onOpenSet (rows[(size_t) row].file);
}

// Returns the stable ids in their new order without changing rows. Moving 0 to 2 in A, B, C gives
// B, C, A; an index out of range returns the existing order.
juce::StringArray SetsListComponent::orderAfterMove (const std::vector<Row>& rows, int from, int target)
{
    juce::StringArray ids;
    for (const auto& r : rows)
        ids.add (r.stableSetId);
    if (from < 0 || from >= ids.size() || target < 0 || target >= ids.size())
        return ids;
    ids.move (from, target);
    return ids;
}

void SetsListComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int row = rowIndexAt (e.getPosition());
    if (row < 0 || inGearArea (e.x) || inPinArea (rows[(size_t) row], e.x))
        return;
    // Rename needs a Set that was current before the first click and still is, so double-clicking
    // another row only opens it.
    if (wasCurrentAtPress && isCurrentSetFile (rows[(size_t) row]))
        startInlineRename (row);
}

juce::PopupMenu SetsListComponent::buildContextMenu (int rowIndex) const
{
    juce::PopupMenu menu;
    if (! isValidRow (rowIndex))
        return menu;
    // Opening is offered only for a Set that is not current, while duplicate, import and export
    // need the current one. New Set and the settings are always enabled.
    const bool current = isCurrentSetFile (rows[(size_t) rowIndex]);
    juce::PopupMenu::Item header ("Set");
    header.isSectionHeader = true;
    header.colour = role (ThemeRole::textFaint);
    menu.addItem (std::move (header));
    auto add = [&menu] (int id, const juce::String& text, const char* icon, int kind, bool enabled, float scale) {
        juce::PopupMenu::Item item;
        menu.addItem (makeIconMenuItem (item, id, text, icon, kind, {}, enabled, false, scale));
    };
    add (menuNewSet, "New Set", "new-folder", 31, true, 1.0f);
    add (menuOpenSet, "Open Set", "open-file", 1, ! current, 1.0f);
    add (menuSetSettings, "Set Settings...", "settings-cogwheel-button", gearIcon, true, 1.0f);
    menu.addSeparator();
    add (menuDuplicate, "Duplicate Set...", "package-box", 40, current, 1.16f);
    add (menuImport, "Import Set / Package...", "package-delivery-box-13", 36, current, 1.0f);
    add (menuExport, "Export Set / Package...", "import-export", 39, current, 1.0f);
    return menu;
}

void SetsListComponent::showSetContextMenu (int rowIndex, juce::Point<int> screenPosition)
{
    if (! isValidRow (rowIndex))
        return;
    // The file is copied now because the menu is asynchronous: by the time a choice arrives, the
    // row index may point to another Set.
    const auto file = rows[(size_t) rowIndex].file;
    auto menu = buildContextMenu (rowIndex);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (
                            juce::Rectangle<int> (screenPosition.x - 1, screenPosition.y - 1, 2, 2)),
                        [safe = juce::WeakReference<SetsListComponent> (this), file] (int result) {
                            if (safe != nullptr)
                                safe->handleMenuResult (result, file);
                        });
}

void SetsListComponent::handleMenuResult (int menuId, const juce::File& file)
{
    // Callbacks are optional; an unset one makes its menu item do nothing.
    auto call = [&file] (const std::function<void (const juce::File&)>& callback) {
        if (callback)
            callback (file);
    };
    switch (menuId)
    {
        case menuOpenSet: call (onOpenSet); break;
        case menuSetSettings: call (onSetSettings); break;
        case menuDuplicate: call (onDuplicateSet); break;
        case menuImport: call (onImportIntoSet); break;
        case menuExport: call (onExportSet); break;
        // The one choice that ignores the clicked row's file.
        case menuNewSet:
            if (onNewSet)
                onNewSet();
            break;
        default: break;
    }
}

void SetsListComponent::startInlineRename (int rowIndex)
{
    if (! isValidRow (rowIndex))
        return;
    if (editor != nullptr)
        cancelInlineRename();
    editRow = rowIndex;
    editor = std::make_unique<juce::TextEditor> ("SetRenameEditor");
    form::configureTextEditor (*editor);
    editor->setFont (uiFont (18.0f));
    editor->setText (rows[(size_t) rowIndex].displayName, false);
    editor->setBounds (40, rowHeight * rowIndex + 12, juce::jmax (0, getWidth() - 94), 32);
    // Return and loss of focus both commit, Escape discards. The captured index lets
    // commitInlineRename reject a call meant for an earlier edit.
    editor->onReturnKey = [this, rowIndex] { commitInlineRename (rowIndex); };
    editor->onFocusLost = [this, rowIndex] { commitInlineRename (rowIndex); };
    editor->onEscapeKey = [this] { cancelInlineRename(); };
    addAndMakeVisible (*editor);
    // JUCE expects a component to be showing before it takes the keyboard focus.
    if (isShowing())
        editor->grabKeyboardFocus();
    editor->selectAll();
    repaint();
}

void SetsListComponent::commitInlineRename (int rowIndex)
{
    // Return may be followed by a loss of focus. The first commit has already reset editRow and
    // editor, so a second one stops here and the rename is reported once.
    if (rowIndex != editRow || editor == nullptr)
        return;
    const auto newName = editor->getText().trim();
    // The text and a copy of the row are taken before the editor is closed. The callback may
    // refresh the rows, which would invalidate a reference into them.
    const auto row = isValidRow (rowIndex) ? rows[(size_t) rowIndex] : Row();
    cancelInlineRename();
    // An empty or unchanged name just closes the editor. Spaces around the text are trimmed, so "
    // Friday " for a Set named "Friday" counts as unchanged.
    if (newName.isNotEmpty() && newName != row.displayName && row.file != juce::File() && onRenameSet)
        onRenameSet (row.file, newName);
}

// Closes the editor without reporting a name; commitInlineRename uses it as well, once it has read
// the text. Safe to call when no editor is open.
void SetsListComponent::cancelInlineRename()
{
    editRow = -1;
    if (editor != nullptr)
    {
        // The editor's own callback may be running: let it finish first.
        auto* old = editor.release();
        // The handlers are cleared before the editor is removed, because removal can take away its
        // focus and would otherwise trigger a commit.
        old->onFocusLost = nullptr;
        old->onReturnKey = nullptr;
        old->onEscapeKey = nullptr;
        removeChildComponent (old);
        juce::MessageManager::callAsync ([old] { delete old; });
    }
    repaint();
}
} // namespace plinova
