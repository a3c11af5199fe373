/*
 * Shows one settings page at a time beside a clickable tab list and holds restored defaults as
 * pending until the window is done. A click in the list reaches selectTab through onSelect, which
 * swaps the visible page and runs that tab's loader on its first showing. An applied restore sets
 * restorePending_; Save, Cancel or destruction then settles it, and finished_ keeps that from
 * happening twice. tabNames_, pages_ and loaded_ share one index and must stay the same length.
 */
#include "settings/SettingsView.h"

#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
// With three items of 34 pixels, y 70 gives row 2, while y 102 gives row 3, which is past the end
// and becomes -1.
int SettingsView::TabList::rowAt (int y) const noexcept
{
    const int row = y / rowHeight; // truncates toward zero: just above the list is row 0
    return row >= 0 && row < items.size() ? row : -1;
}

void SettingsView::TabList::paint (juce::Graphics& g)
{
    g.setFont (uiFont (16.0f, true));
    const int width = getWidth();
    for (int i = 0; i < items.size(); ++i)
    {
        const juce::Rectangle<int> row (0, rowHeight * i, width, rowHeight);
        // Selection is tested first, so the selected row keeps its look while the mouse is over
        // it.
        if (i == selectedIndex)
        {
            g.setColour (paletteColour (ThemeRole::dialogBackground));
            g.fillRect (row);
            g.setColour (paletteColour (ThemeRole::accent));
            g.fillRect (row.withWidth (3));
            g.setColour (paletteColour (ThemeRole::textPrimary));
        }
        else if (i == hoverIndex)
        {
            g.setColour (paletteColour (ThemeRole::controlBackground));
            g.fillRect (row);
            g.setColour (paletteColour (ThemeRole::textPrimary));
        }
        else
        {
            g.setColour (paletteColour (ThemeRole::textSecondary));
        }
        g.drawText (items[i], juce::Rectangle<int> (18, row.getY(), juce::jmax (0, width - 18), rowHeight),
                    juce::Justification::centredLeft, true);
    }
}

void SettingsView::TabList::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.y);
    // Mouse moves within one row change nothing, so a repaint is asked for only when the hovered
    // row differs.
    if (row != hoverIndex)
    {
        hoverIndex = row;
        repaint();
    }
}

void SettingsView::TabList::mouseExit (const juce::MouseEvent&)
{
    if (hoverIndex != -1)
    {
        hoverIndex = -1;
        repaint();
    }
}

void SettingsView::TabList::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowAt (e.y);
    if (row >= 0 && onSelect)
        onSelect (row);
}

SettingsView::SettingsView (std::vector<Tab> tabs, SettingsRestoreAccess restoreAccess, AudioDiagnosticsAccess audioDiagnostics)
    : restoreAccess_ (std::move (restoreAccess)),
      audioDiagnostics_ (std::move (audioDiagnostics))
{
    // Tabs without a page are dropped, so later indices count kept tabs only and can differ from
    // positions in the list passed in. The label and page are used before the move empties tab.
    for (auto& tab : tabs)
    {
        if (tab.page == nullptr)
            continue;
        tabNames_.add (tab.label);
        addChildComponent (*tab.page);
        pages_.push_back (std::move (tab));
        loaded_.push_back (false);
    }

    addAndMakeVisible (tabList_);
    tabList_.onSelect = [this] (int row) { selectTab (row); };
    tabList_.items = tabNames_;
    tabList_.repaint();

    restoreButton_.onClick = [this] { restoreDefaults(); };
    saveButton_.onClick = [this] { close (true); };
    cancelButton_.onClick = [this] { close (false); };
    hintLabel_.setText ("Reset active tab; Save keeps it, Cancel reverts.", juce::dontSendNotification);
    form::configureHint (hintLabel_);
    addAndMakeVisible (restoreButton_);
    addAndMakeVisible (hintLabel_);
    addAndMakeVisible (saveButton_);
    addAndMakeVisible (cancelButton_);

    // A missing "Audio" tab gives -1 and falls back to the first tab. The page area is still empty
    // here, so selectTab cannot place the page; the resized call that setSize triggers does.
    const int audio = tabNames_.indexOf ("Audio");
    selectTab (audio < 1 ? 0 : audio);
    setSize (900, 600);
}

SettingsView::~SettingsView()
{
    // Closed by the close button or Escape: a staged restore is reverted.
    if (! finished_)
    {
        finished_ = true;
        if (restorePending_ && restoreAccess_.finish)
            restoreAccess_.finish (false);
    }
}

juce::Component* SettingsView::page (int index) const noexcept
{
    return index >= 0 && index < (int) pages_.size() ? pages_[(size_t) index].page.get() : nullptr;
}

// Invalid indices and the tab already shown are ignored, so with no pages currentTab_ stays -1.
void SettingsView::selectTab (int index)
{
    if (index < 0 || index >= (int) pages_.size() || index == currentTab_)
        return;

    // resized places only the current page, so a hidden one may hold outdated bounds and is placed
    // before it becomes visible.
    auto& shown = *pages_[(size_t) index].page;
    if (pageBounds_.getWidth() > 0 && pageBounds_.getHeight() > 0)
        shown.setBounds (pageBounds_);
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i].page->setVisible ((int) i == index);

    currentTab_ = index;
    if (tabList_.selectedIndex != index)
    {
        tabList_.selectedIndex = index;
        tabList_.repaint();
    }

    if (! loaded_[(size_t) index])
    {
        // Marked before the loader runs, so coming back to this tab from inside the loader cannot
        // start it again.
        loaded_[(size_t) index] = true;
        if (pages_[(size_t) index].loadOnFirstView)
            pages_[(size_t) index].loadOnFirstView();
    }

    const bool canRestore = restoreAccess_.canRestore && restoreAccess_.canRestore (tabNames_[index]);
    restoreButton_.setEnabled (canRestore);
    hintLabel_.setAlpha (canRestore ? 1.0f : 0.55f);
}

void SettingsView::restoreDefaults()
{
    if (currentTab_ < 0 || currentTab_ >= (int) pages_.size() || ! restoreAccess_.restore)
        return;
    const auto result = restoreAccess_.restore (tabNames_[currentTab_]);
    // The flag is never cleared: a later restore that is not applied still leaves an earlier one
    // to be settled by finish.
    if (result.applied)
        restorePending_ = true;
    hintLabel_.setText (result.message.isNotEmpty() ? result.message
                                                    : juce::String ("Defaults restored. Save keeps them, Cancel reverts."),
                        juce::dontSendNotification);
}

void SettingsView::close (bool keep)
{
    // The pending restore is settled before the dialog is told to exit, and the destructor then
    // finds finished_ set. Outside a DialogWindow only this first part has an effect.
    if (! finished_)
    {
        finished_ = true;
        if (restorePending_ && restoreAccess_.finish)
            restoreAccess_.finish (keep);
    }
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (keep ? 1 : 0);
}

void SettingsView::resized()
{
    auto bounds = getLocalBounds();
    auto footer = bounds.removeFromBottom (juce::jmin (footerHeight, bounds.getHeight()));
    const int usable = juce::jmax (0, footer.getWidth() - 32);
    auto controls = juce::Rectangle<int> (footer.getX() + 16, footer.getY() + 10, usable, footerHeight - 20);

    // In a 900 pixel window usable is 868, so the left group gets 420: 132 for the button, a gap
    // of 12 and 276 for the hint.
    auto left = controls.withWidth (juce::jmin (usable / 2, 420));
    restoreButton_.setBounds (left.removeFromLeft (juce::jmin (132, left.getWidth())));
    left.removeFromLeft (juce::jmin (12, left.getWidth()));
    hintLabel_.setBounds (left);

    auto right = controls;
    // Taken from the right edge inwards, so Save is outermost and Cancel sits 8 pixels to its
    // left.
    saveButton_.setBounds (right.removeFromRight (juce::jmin (96, right.getWidth())));
    right.removeFromRight (juce::jmin (8, right.getWidth()));
    cancelButton_.setBounds (right.removeFromRight (juce::jmin (96, right.getWidth())));

    tabList_.setBounds (bounds.removeFromLeft (juce::jmin (tabColumnWidth, bounds.getWidth())));
    pageBounds_ = bounds;
    if (auto* current = page (currentTab_))
        current->setBounds (pageBounds_);
}

void SettingsView::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    // Must match the split in resized: at a height of 600 the column and its divider end at 548,
    // where the footer line is drawn.
    const int columnHeight = juce::jmax (0, getHeight() - footerHeight);
    g.setColour (paletteColour (ThemeRole::sidebarBackground));
    g.fillRect (0, 0, tabColumnWidth, columnHeight);
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (tabColumnWidth, 0, 1, columnHeight);
    g.fillRect (0, columnHeight, getWidth(), 1);
}
} // namespace plinova
