/*
 * Lays out and paints the sidebar and passes on the actions of its two children. The constructor
 * gives the Sets list and the library widget lambdas that look up this component's own callbacks
 * at call time, so an owner may assign those later or leave them empty. Collapse state, docking
 * side and active tab are kept here; each setter changes one of them and then refreshes the icon,
 * child visibility, bounds or painting that depends on it. resized() computes the tab rectangles
 * that paint() and mouseDown() read, and sizes the Sets list, which also happens when the list
 * reports changed rows.
 */
#include "setlifecycle/SidebarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
SidebarComponent::SidebarComponent()
{
    setName ("Sidebar");
    // The false leaves ownership here: setsList_ is a member, so the viewport must not delete it.
    viewport_.setViewedComponent (&setsList_, false);
    viewport_.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport_);
    // Added hidden, because the SETS tab is the active one at the start.
    addChildComponent (libraryWidget_);
    collapseButton_.setFlat (true);
    collapseButton_.onClick = [this] {
        if (onToggleCollapsed)
            onToggleCollapsed();
    };
    addAndMakeVisible (collapseButton_);
    updateCollapseIcon();

    // The list cannot grow by itself inside the viewport, so a changed row count has to lead to a
    // new size.
    setsList_.onRowsChanged = [this] { sizeSetsList(); };
    setsList_.onOpenSet = [this] (const juce::File& f) { if (onOpenSet) onOpenSet (f); };
    setsList_.onDuplicateSet = [this] (const juce::File& f) { if (onDuplicateSet) onDuplicateSet (f); };
    setsList_.onImportIntoSet = [this] (const juce::File& f) { if (onImportIntoSet) onImportIntoSet (f); };
    setsList_.onExportSet = [this] (const juce::File& f) { if (onExportSet) onExportSet (f); };
    setsList_.onNewSet = [this] { if (onNewSet) onNewSet(); };
    setsList_.onSetSettings = [this] (const juce::File& f) { if (onSetSettings) onSetSettings (f); };
    setsList_.onRenameSet = [this] (const juce::File& f, const juce::String& name) { if (onRenameSet) onRenameSet (f, name); };
    setsList_.onPinChanged = [this] (const juce::String& id, bool pinned) { if (onPinChanged) onPinChanged (id, pinned); };
    setsList_.onOrderChanged = [this] (const juce::StringArray& ids) { if (onOrderChanged) onOrderChanged (ids); };
    adoptLibraryWidgetCallbacks();
}

// The callbacks found on the widget are moved out before the relays go in; the other way round
// they would be overwritten and lost.
void SidebarComponent::adoptLibraryWidgetCallbacks()
{
    // Callbacks the widget was given directly become this sidebar's own.
    if (libraryWidget_.onBuildUsedInMenu)
        onBuildUsedInMenu = std::move (libraryWidget_.onBuildUsedInMenu);
    if (libraryWidget_.onRemoveAssets)
        onRemoveAssets = std::move (libraryWidget_.onRemoveAssets);
    if (libraryWidget_.onRefreshWatchedFolder)
        onRefreshWatchedFolder = std::move (libraryWidget_.onRefreshWatchedFolder);
    if (libraryWidget_.onLibraryDrop)
        onLibraryDrop = std::move (libraryWidget_.onLibraryDrop);
    if (libraryWidget_.onPreviewAsset)
        onPreviewAsset = std::move (libraryWidget_.onPreviewAsset);
    if (libraryWidget_.onRefreshFolder)
        onRefreshFolder = std::move (libraryWidget_.onRefreshFolder);
    if (libraryWidget_.onRemoveFolder)
        onRemoveFolder = std::move (libraryWidget_.onRemoveFolder);

    // This relay has to return a value, so an empty menu stands in when no builder is set; the
    // other relays then do nothing.
    libraryWidget_.onBuildUsedInMenu = [this] (const juce::String& assetId) {
        return onBuildUsedInMenu ? onBuildUsedInMenu (assetId) : juce::PopupMenu();
    };
    libraryWidget_.onRemoveAssets = [this] (const juce::StringArray& ids) { if (onRemoveAssets) onRemoveAssets (ids); };
    libraryWidget_.onRefreshWatchedFolder = [this] (const juce::String& path) {
        if (onRefreshWatchedFolder)
            onRefreshWatchedFolder (path);
    };
    libraryWidget_.onLibraryDrop = [this] (const juce::StringArray& paths, const juce::String& watched, const juce::String& folderId) {
        if (onLibraryDrop)
            onLibraryDrop (paths, watched, folderId);
    };
    libraryWidget_.onPreviewAsset = [this] (const juce::String& assetId, const juce::String& title) {
        if (onPreviewAsset)
            onPreviewAsset (assetId, title);
    };
    libraryWidget_.onRefreshFolder = [this] (const juce::String& key) { if (onRefreshFolder) onRefreshFolder (key); };
    libraryWidget_.onRemoveFolder = [this] (const juce::String& key) { if (onRemoveFolder) onRemoveFolder (key); };
}

void SidebarComponent::setPadAssetLookup (std::function<juce::String (int bankIndex, int slot)> lookup)
{
    libraryWidget_.setPadAssetLookup (std::move (lookup));
}

void SidebarComponent::setCollapsed (bool collapsed)
{
    if (collapsed == collapsed_)
        return;
    collapsed_ = collapsed;
    updateCollapseIcon();
    updateChildVisibility();
    // Called directly because the component's own size may be unchanged, and then JUCE would not
    // ask for a new layout.
    resized();
    repaint();
}

void SidebarComponent::setSwapped (bool dockedRight)
{
    if (dockedRight == swapped_)
        return;
    swapped_ = dockedRight;
    updateCollapseIcon();
    resized();
    repaint();
}

void SidebarComponent::setActiveTab (int tab)
{
    // Ignoring calls while collapsed lets the chosen tab survive a collapse, and refusing other
    // numbers keeps activeTab_ at 0 or 1.
    if (collapsed_ || (tab != setsTab && tab != libraryTab))
        return;
    activeTab_ = tab;
    updateChildVisibility();
    repaint();
}

// The kind is 25 when the two flags agree and 26 when they differ: expanded on the left gives 25,
// collapsed on the left 26, collapsed on the right 25 again.
void SidebarComponent::updateCollapseIcon()
{
    // Points towards the docked edge while expanded, away from it while collapsed.
    collapseButton_.setIconKind (25 + ((collapsed_ != swapped_) ? 1 : 0));
}

void SidebarComponent::updateChildVisibility()
{
    viewport_.setVisible (! collapsed_ && activeTab_ == setsTab);
    libraryWidget_.setVisible (! collapsed_ && activeTab_ == libraryTab);
}

void SidebarComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int header = juce::jmin (h, headerHeight);
    const int buttonWidth = juce::jmin (w, collapseButtonWidth);
    // The button sits on the inner side, away from the docked edge.
    collapseButton_.setBounds (swapped_ ? 0 : w - buttonWidth, 0, buttonWidth, header);
    if (collapsed_)
    {
        // Empty bounds make sizeSetsList() return early, and empty tab rectangles contain no point
        // to click.
        viewport_.setBounds ({});
        libraryWidget_.setBounds ({});
        tabBounds_ = {};
        return;
    }
    const int x0 = swapped_ ? collapseButtonWidth : 0;
    // At the expanded width of 236 each tab gets (236 - 28 - 16) / 2 = 96 pixels: 8 to 104 and 104
    // to 200, or 28 further right when swapped.
    const int tabWidth = juce::jmax (0, w - collapseButtonWidth - 16) / 2;
    tabBounds_[0] = { x0 + 8, 0, tabWidth, headerHeight };
    tabBounds_[1] = { x0 + 8 + tabWidth, 0, tabWidth, headerHeight };
    // The body starts one pixel below the header to leave room for the line paint() draws at y =
    // 30.
    const juce::Rectangle<int> body (0, 31, w, juce::jmax (h - 31, 60));
    viewport_.setBounds (body);
    libraryWidget_.setBounds (body);
    sizeSetsList();
}

void SidebarComponent::sizeSetsList()
{
    if (viewport_.getWidth() <= 0 || viewport_.getHeight() <= 0)
        return;
    // Ten rows need 10 * 44 + 12 = 452 pixels. In a viewport 400 high the list becomes 452 high
    // and narrower by the scroll bar; three rows need 144, so the list is stretched to 400.
    const int content = (int) setsList_.getRows().size() * SetsListComponent::rowHeight + 12;
    int width = viewport_.getWidth();
    // Without this the scroll bar would take space from the list's right edge, where the gear area
    // lies.
    if (content > viewport_.getHeight())
        width = juce::jmax (0, width - viewport_.getScrollBarThickness());
    setsList_.setSize (width, juce::jmax (viewport_.getHeight(), content));
}

void SidebarComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (paletteColour (ThemeRole::sidebarBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (swapped_ ? 0 : w - 1, 0, 1, getHeight());
    g.fillRect (0, headerHeight, w, 1);
    if (collapsed_)
        return;
    g.setFont (uiFont (16.0f, true));
    const char* labels[] = { "SETS", "LIBRARY" };
    for (int i = 0; i < 2; ++i)
    {
        const auto tab = tabBounds_[(size_t) i];
        g.setColour (paletteColour (i == activeTab_ ? ThemeRole::textPrimary : ThemeRole::textFaint));
        g.drawText (labels[i], tab, juce::Justification::centred, true);
        if (i == activeTab_)
        {
            g.setColour (paletteColour (ThemeRole::accent));
            // The accent bar covers the tab's last two rows of pixels, inset by 8 on both sides.
            g.fillRect (tab.getX() + 8, tab.getBottom() - 2, tab.getWidth() - 16, 2);
        }
    }
}

void SidebarComponent::mouseDown (const juce::MouseEvent& e)
{
    if (collapsed_)
        return;
    for (int i = 0; i < 2; ++i)
        if (tabBounds_[(size_t) i].contains (e.getPosition()))
        {
            // The array index doubles as the Tab value, so both must keep the same order.
            setActiveTab (i);
            return;
        }
}
} // namespace plinova
