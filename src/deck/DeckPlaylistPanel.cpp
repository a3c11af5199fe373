/*
 * Shows a deck's queue as a scrolling list and turns clicks, keys, menu choices and drops into
 * callbacks. The selection, the playing row, the scroll position and the drag state are all row
 * numbers, so they depend on the list last passed to setRows(). While the queue is empty, the
 * fallback rows take its place. Painting and hit testing share the rectangles built from
 * contentArea() and headerArea(). Changes to the list or the panel size clamp firstRow_ first and
 * then update the scroll bar.
 */
#include "deck/DeckPlaylistPanel.h"

#include "deck/DeckDragPayload.h"
#include "deck/DeckPanelMath.h"
#include "deck/SidebarDeckParts.h"
#include "ui/ActivePalette.h"
#include "ui/DurationText.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
// The number is cast straight to ThemeRole, so the values used in this file depend on the order of
// that enum. A role inserted in the middle would shift these colours without a compile error.
juce::Colour listRole (int role)
{
    return paletteColour ((ThemeRole) role);
}

// The match is exact and in capitals, so paintRow() upper-cases the text first. Other text, such
// as the "---" of a row with no subtitle, gets the last colour.
juce::Colour badgeColour (const juce::String& text)
{
    if (text == "MP3") return juce::Colour (0xFF8A2929);
    if (text == "WAV") return juce::Colour (0xFF2E5E8A);
    if (text == "FLAC") return juce::Colour (0xFF8A6A29);
    if (text == "OGG") return juce::Colour (0xFF2E8A5E);
    return juce::Colour (0xFF4A4F57);
}

constexpr int modeBarHeight = 24;
// Reach in pixels on both sides of the list's top and bottom edges within which a dragged row
// scrolls the list.
constexpr int autoScrollZone = 24;
} // namespace

// The list takes the keyboard (for Ctrl+A) only once it is clicked, so the
// window's default focus never lands on it.
SidebarDeckComponent::PlaylistPanel::PlaylistPanel() = default;

SidebarDeckComponent::PlaylistPanel::~PlaylistPanel() = default;

// --- rows and geometry ------------------------------------------------------------------

void SidebarDeckComponent::PlaylistPanel::setRows (std::vector<deck::DeckQueueItem> rows, int playingRow)
{
    // The new rows must be in place before the trimming below, because rowCount() reads them. An
    // empty vector brings the fallback rows into view.
    rows_ = std::move (rows);
    playingRow_ = playingRow;
    const int n = rowCount();
    // The selection is kept by position, not by item: with {1, 4} selected and 3 rows arriving,
    // {1} stays. erase() already returns the next iterator, so the loop advances by itself only
    // when nothing was erased.
    for (auto it = selection_.begin(); it != selection_.end();)
        it = *it >= n ? selection_.erase (it) : std::next (it);
    // A shorter list can leave the old position past the end: first row 12 becomes 2 when 10 rows
    // arrive and 8 fit.
    firstRow_ = juce::jlimit (0, maxFirstRow(), firstRow_);
    updateScrollBar();
    repaint();
}

void SidebarDeckComponent::PlaylistPanel::setFallbackRows (std::vector<deck::DeckSnapshot::PlaylistEntry> rows)
{
    fallbackRows_ = std::move (rows);
    firstRow_ = juce::jlimit (0, maxFirstRow(), firstRow_);
    updateScrollBar();
    repaint();
}

void SidebarDeckComponent::PlaylistPanel::setPlaying (bool playing)
{
    if (playing != playing_)
    {
        playing_ = playing;
        repaint();
    }
}

void SidebarDeckComponent::PlaylistPanel::setModes (const ModeCopies& modes)
{
    modes_ = modes;
    repaint();
}

int SidebarDeckComponent::PlaylistPanel::rowCount() const noexcept
{
    // Chooses the list in view. Code that turns a row number into an item has to make the same
    // choice, as paintRow() does.
    return rows_.empty() ? (int) fallbackRows_.size() : (int) rows_.size();
}

juce::Rectangle<int> SidebarDeckComponent::PlaylistPanel::headerArea() const
{
    const auto c = contentArea();
    // The 31 px cover the button strip and its margins. A 200 px panel gets the full 17 px header,
    // a 40 px panel gets 9 px, and at 31 px or less the header is gone.
    return c.withHeight (std::max (0, std::min (getHeight() - 31, 17)));
}

juce::Rectangle<int> SidebarDeckComponent::PlaylistPanel::listArea() const
{
    const auto c = contentArea();
    const auto header = headerArea();
    // The list takes what the header leaves, for example 200 - 31 - 17 = 152 px.
    // isScrollBarShown() and visibleRowCount() must not call listArea(), or the calls would
    // recurse without end.
    const int height = std::max (0, getHeight() - 31 - header.getHeight());
    const int width = c.getWidth() - (isScrollBarShown() ? 10 : 0);
    return { c.getX(), header.getBottom(), std::max (0, width), height };
}

juce::Rectangle<int> SidebarDeckComponent::PlaylistPanel::modeButtonArea (int index) const
{
    const auto c = contentArea();
    // Three equal buttons with two 4 px gaps: a content width of 200 gives 64 px each, at offsets
    // 0, 68 and 136.
    const int each = (c.getWidth() - 8) / 3;
    return { c.getX() + index * (each + 4), getHeight() - 26, each, modeBarHeight };
}

int SidebarDeckComponent::PlaylistPanel::visibleRowCount() const
{
    const auto c = contentArea();
    const int header = headerArea().getHeight();
    // Counts whole rows: 152 / 18 gives 8. The 8 px left over show part of a ninth row, which
    // paint() draws but rowAt() does not hit.
    return std::max (0, (getHeight() - 31 - header) / rowHeight) * (c.getHeight() >= 32 ? 1 : 0);
}

int SidebarDeckComponent::PlaylistPanel::maxFirstRow() const
{
    return std::max (0, rowCount() - visibleRowCount());
}

bool SidebarDeckComponent::PlaylistPanel::isScrollBarShown() const
{
    // At least one whole row must fit, so a collapsed panel shows no bar however long the queue
    // is.
    const int visible = visibleRowCount();
    return visible >= 1 && visible < rowCount();
}

int SidebarDeckComponent::PlaylistPanel::rowAt (juce::Point<int> p) const
{
    const auto list = listArea();
    if (! list.contains (p))
        return -1;
    // With the list's top at 19, y = 60 gives (60 - 19) / 18 = 2, which is the third row in view.
    // The cut-off last row and the space below the rows answer -1.
    const int offset = (p.y - list.getY()) / rowHeight;
    const int row = offset + firstRow_;
    return offset < visibleRowCount() && row < rowCount() ? row : -1;
}

bool SidebarDeckComponent::PlaylistPanel::scrollToRow (int first)
{
    // Clamping lets callers pass firstRow_ plus or minus any step. The result tells whether the
    // list moved, which is how autoScrollStep() notices that it has reached an end.
    first = juce::jlimit (0, maxFirstRow(), first);
    if (first == firstRow_)
    {
        // A thumb dragged by less than half a row rounds back to the same row, so the thumb has to
        // be put back on it.
        updateScrollBar();
        return false;
    }
    firstRow_ = first;
    updateScrollBar();
    repaint();
    return true;
}

void SidebarDeckComponent::PlaylistPanel::updateScrollBar()
{
    // The bar is first made in resized(), and rows can arrive before that.
    if (scrollBar_ == nullptr)
        return;
    const auto list = listArea();
    const bool shown = isScrollBarShown();
    scrollBar_->setVisible (shown);
    scrollBar_->setBounds (list.getRight(), list.getY(), 10, list.getHeight());
    // The limits go in before the current range, since the bar constrains the range to them.
    // dontSendNotification keeps both calls from coming back through scrollBarMoved().
    scrollBar_->setRangeLimits (0.0, (double) rowCount(), juce::dontSendNotification);
    scrollBar_->setCurrentRange ((double) firstRow_, (double) visibleRowCount(), juce::dontSendNotification);
}

void SidebarDeckComponent::PlaylistPanel::resized()
{
    if (scrollBar_ == nullptr)
    {
        // Added hidden and with auto-hide off, so that updateScrollBar() decides when the bar is
        // visible.
        scrollBar_ = std::make_unique<juce::ScrollBar> (true);
        scrollBar_->addListener (this);
        scrollBar_->setAutoHide (false);
        addChildComponent (*scrollBar_);
    }
    scrollBar_->setColour (juce::ScrollBar::thumbColourId, listRole (9));
    // A taller panel fits more rows and lowers maxFirstRow(), so the old position may now be too
    // far down.
    firstRow_ = juce::jlimit (0, maxFirstRow(), firstRow_);
    updateScrollBar();
}

void SidebarDeckComponent::PlaylistPanel::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    // The bar moves in fractions while the list starts on whole rows: 3.6 becomes row 4.
    scrollToRow ((int) std::lround (newRangeStart));
}

// --- painting ------------------------------------------------------------------------------

void SidebarDeckComponent::PlaylistPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (listRole (18 + 12));
    g.fillRect (bounds);
    g.setColour (listRole (18 + 14));
    g.fillRect (bounds.getX(), bounds.getY(), bounds.getWidth(), 1.0f);
    g.fillRect (bounds.getX(), bounds.getY(), 1.0f, bounds.getHeight());
    g.setColour (listRole (18 + 13).withAlpha (0.85f));
    g.fillRect (bounds.getX(), bounds.getBottom() - 1.0f, bounds.getWidth(), 1.0f);
    g.fillRect (bounds.getRight() - 1.0f, bounds.getY(), 1.0f, bounds.getHeight());
    // A panel lower than 36 px, which is 32 plus the 2 px margins, gets just its background and
    // frame.
    if (contentArea().getHeight() < 32)
        return;

    // Header.
    const auto header = headerArea();
    g.setColour (listRole (18 + 19));
    g.fillRect (header);
    g.setColour (listRole (2));
    g.drawRect (header);
    // mouseDown() works out the same widths to find the clicked column, so change both together. A
    // 200 px header splits into 16 px for the icon, 136 px for the title and 48 px for the
    // duration.
    const int firstWidth = std::min (header.getWidth() - 8, 16);
    const int durationWidth = std::min (header.getWidth() - firstWidth, 48);
    const int titleX = header.getX() + firstWidth;
    const int durationX = header.getRight() - durationWidth;
    g.setFont (makeUiFont (8.0f));
    g.setColour (listRole (13));
    g.drawText ("Title", titleX + 10, header.getY(), durationX - titleX - 10, header.getHeight(), juce::Justification::centredLeft, true);
    g.drawText ("Duration", durationX, header.getY(), durationWidth - 4, header.getHeight(), juce::Justification::centredRight, true);
    g.setColour (listRole (2).withAlpha (0.72f));
    g.fillRect (titleX, header.getY(), 1, header.getHeight());
    g.fillRect (durationX, header.getY(), 1, header.getHeight());
    if (sortColumn_.isNotEmpty())
    {
        const float cx = sortColumn_ == "Title"
                             ? (float) titleX + makeUiFont (8.0f).getStringWidthFloat ("Title") + 18.0f
                             : (float) header.getRight() - 8.0f;
        const float cy = (float) header.getCentreY();
        juce::Path tri;
        // y grows downwards, so the ascending triangle has its base below the centre and points
        // up.
        if (sortAscending_)
            tri.addTriangle (cx - 3.0f, cy + 2.5f, cx + 3.0f, cy + 2.5f, cx, cy - 2.5f);
        else
            tri.addTriangle (cx - 3.0f, cy - 2.5f, cx + 3.0f, cy - 2.5f, cx, cy + 2.5f);
        g.setColour (listRole (14));
        g.fillPath (tri);
    }

    // Rows.
    const auto list = listArea();
    {
        // The loop paints the last row at full height even where part of it fits, and the clip
        // cuts it at the list's edge. The scope ends before the buttons, which lie outside the
        // list.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (list);
        const int n = rowCount();
        for (int row = firstRow_, y = list.getY(); row < n && y < list.getBottom(); ++row, y += rowHeight)
            paintRow (g, row, { list.getX(), y, list.getWidth(), rowHeight });
    }

    // Mode buttons.
    const juce::Colour base (0xFFE53935);
    // LOOP reacts to loopMode 2, while value 1 appears as the tick on "Loop" in the row menu.
    // SHUFFLE gets fixed values, as ModeCopies has no shuffle state.
    GradientTransportButton::paintFace (g, modeButtonArea (0).toFloat(), base, modes_.loopMode == 2, false, false, true, "LOOP", nullptr);
    GradientTransportButton::paintFace (g, modeButtonArea (1).toFloat(), base, false, false, false, true, "SHUFFLE", nullptr);
    GradientTransportButton::paintFace (g, modeButtonArea (2).toFloat(), base, modes_.automixEnabled, false, false, true, "AUTOMIX", nullptr);
}

void SidebarDeckComponent::PlaylistPanel::paintRow (juce::Graphics& g, int row, juce::Rectangle<int> r)
{
    const bool selected = selection_.count (row) > 0;
    // The stripes follow the absolute row number, so they travel with the rows when the list
    // scrolls.
    g.setColour (selected ? listRole (18 + 22) : listRole (row % 2 == 0 ? 18 + 20 : 18 + 21));
    g.fillRect (r);
    // playingRow_ counts queue rows and must not mark a fallback row that has the same number.
    const bool isPlayingRow = row == playingRow_ && ! rows_.empty();
    if (isPlayingRow)
    {
        // The tint is translucent, so a selected playing row still shows its selection colour.
        g.setColour (listRole (14).withAlpha (0.1f));
        g.fillRect (r);
        g.setColour (listRole (14).withAlpha (0.9f));
        g.fillRect (r.getX(), r.getY(), 2, r.getHeight());
    }

    juce::Graphics::ScopedSaveState state (g);
    const bool fallback = rows_.empty();
    const bool available = fallback || rows_[(size_t) row].available;
    // The layer fades badge, title and duration together. It has to be closed again before the
    // saved graphics state is restored at the end of the method.
    if (! available)
        g.beginTransparencyLayer (0.4f);
    const juce::String title = fallback ? fallbackRows_[(size_t) row].title : rows_[(size_t) row].title;
    const juce::String subtitle = fallback ? fallbackRows_[(size_t) row].subtitle : rows_[(size_t) row].subtitle;
    const double duration = fallback ? fallbackRows_[(size_t) row].durationSeconds : rows_[(size_t) row].durationSeconds;

    // The header's column rule applied to the list's width, so a visible scroll bar moves the
    // duration column 10 px to the left.
    const int firstWidth = std::min (r.getWidth() - 8, 16);
    const int durationWidth = std::min (r.getWidth() - firstWidth, 48);
    auto first = juce::Rectangle<int> (r.getX() + 2, r.getY(), firstWidth, r.getHeight());
    if (fallback)
    {
        g.setColour (listRole (11).withAlpha (0.7f));
        g.setFont (makeUiFont (8.0f));
        g.drawText (juce::String::charToString ((juce::juce_wchar) 0x266A), first, juce::Justification::centred, false);
    }
    else if (isPlayingRow && playing_)
    {
        // The triangle needs running playback. When paused, the row shows its badge again but
        // keeps the tint and the strip at its left edge.
        const auto c = first.toFloat().getCentre();
        juce::Path tri;
        tri.addTriangle (c.x - 3.0f, c.y - 4.0f, c.x - 3.0f, c.y + 4.0f, c.x + 4.0f, c.y);
        g.setColour (listRole (14));
        g.fillPath (tri);
    }
    else
    {
        // For queue rows the subtitle is the codec name, as filled in by
        // DeckQueueAdapter::items().
        const auto text = subtitle.isEmpty() ? juce::String ("---") : subtitle.toUpperCase();
        const auto badge = first.withSizeKeepingCentre (16, 11);
        g.setColour (badgeColour (text));
        g.fillRoundedRectangle (badge.toFloat(), 2.0f);
        g.setColour (juce::Colours::white);
        g.setFont (makeUiFont (6.0f, true).withHeight (8.0f));
        g.drawFittedText (text, badge, juce::Justification::centred, 1, 0.6f);
    }
    const int titleX = r.getX() + firstWidth + 6;
    const int durationX = r.getRight() - durationWidth;
    g.setFont (makeUiFont (10.0f));
    g.setColour (listRole (11).withAlpha (0.9f));
    g.drawText (title.isEmpty() ? juce::String ("Untitled") : title, titleX, r.getY(), durationX - titleX - 2, r.getHeight(),
                juce::Justification::centredLeft, true);
    g.setColour (listRole (11).withAlpha (0.82f));
    g.drawText (minutesSecondsText (duration), durationX, r.getY(), durationWidth - 4, r.getHeight(),
                juce::Justification::centredRight, false);
    if (! available)
        g.endTransparencyLayer();
}

// --- mouse and keys -----------------------------------------------------------------------------

void SidebarDeckComponent::PlaylistPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const auto header = headerArea();
    if (header.contains (p))
    {
        // Sorting is offered for queue rows, not for fallback rows. The press is used up in both
        // cases, so it never reaches the code for buttons and rows.
        if (e.mods.isLeftButtonDown() && ! rows_.empty())
        {
            const int firstWidth = std::min (header.getWidth() - 8, 16);
            const int durationWidth = std::min (header.getWidth() - firstWidth, 48);
            juce::String column;
            if (p.x >= header.getRight() - durationWidth)
                column = "Duration";
            else if (p.x >= header.getX() + firstWidth)
                column = "Title";
            if (column.isNotEmpty())
            {
                // A new column starts ascending and a repeated click flips it: Title, Title,
                // Duration gives ascending, descending, ascending. Just the arrow changes here;
                // the rows wait for the owner to sort them.
                sortAscending_ = column != sortColumn_ ? true : ! sortAscending_;
                sortColumn_ = column;
                if (onSortRequested)
                    onSortRequested (column, sortAscending_);
                repaint();
            }
        }
        return;
    }
    // Tested before the left button, because on macOS a ctrl-click counts as both a left press and
    // a menu click.
    if (e.mods.isPopupMenu() && modeButtonArea (2).contains (p))
    {
        showAutomixSettingsMenuAt (e.getScreenPosition());
        return;
    }
    if (e.mods.isLeftButtonDown())
    {
        // The order must match the indexes of modeButtonArea(). A press on a button returns even
        // when its callback is unset.
        const std::function<void()>* modeCallbacks[] = { &onLoopClicked, &onShuffleClicked, &onAutomixClicked };
        for (int i = 0; i < 3; ++i)
            if (modeButtonArea (i).contains (p))
            {
                if (*modeCallbacks[i])
                    (*modeCallbacks[i])();
                return;
            }
    }
    const int row = rowAt (p);
    if (e.mods.isPopupMenu())
    {
        if (row < 0)
        {
            showPlaylistAreaMenuAt (e.getScreenPosition());
            return;
        }
        // A right-click inside the selection keeps it, so Remove and Duplicate can act on several
        // rows. Outside it, the clicked row becomes the whole selection.
        if (selection_.count (row) == 0)
        {
            selection_ = { row };
            anchorRow_ = lastRow_ = row;
        }
        repaint();
        showRowMenuAt (row, e.getScreenPosition());
        return;
    }
    if (! e.mods.isLeftButtonDown() || row < 0)
        return;
    // JUCE gives focus just to components that want it, so the wish has to come before the grab.
    // focusLost() takes it back.
    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    if (e.mods.isCtrlDown() || e.mods.isCommandDown())
    {
        // Toggles one row and makes it the anchor for a later shift-click, even if the click
        // deselected it.
        if (selection_.count (row) > 0)
            selection_.erase (row);
        else
            selection_.insert (row);
        anchorRow_ = lastRow_ = row;
    }
    else if (e.mods.isShiftDown())
    {
        // Replaces the selection with the range from the anchor, which stays put: with anchor 3, a
        // shift-click on 6 selects 3 to 6, and a following one on 1 selects 1 to 3.
        selection_.clear();
        const int from = anchorRow_ >= 0 ? anchorRow_ : row;
        for (int r = std::min (from, row); r <= std::max (from, row); ++r)
            selection_.insert (r);
        if (anchorRow_ < 0)
            anchorRow_ = row;
        lastRow_ = row;
    }
    else
    {
        // Pressing a row that is already selected leaves the selection alone, since the press may
        // begin a drag of several rows. Without a drag, mouseUp() narrows it to this row. Ctrl and
        // shift presses leave dragStartRow_ unset and so start no drag.
        if (selection_.count (row) == 0)
        {
            selection_ = { row };
            anchorRow_ = lastRow_ = row;
        }
        dragStartRow_ = row;
    }
    repaint();
}

juce::String SidebarDeckComponent::PlaylistPanel::dragPayloadFor (int row) const
{
    return makePlaylistDragPayload (rows_, selectedRows(), row);
}

juce::Image SidebarDeckComponent::PlaylistPanel::makeDragImage (int row) const
{
    juce::Image image (juce::Image::ARGB, 180, 18, true);
    juce::Graphics g (image);
    g.setColour (listRole (18 + 21).withAlpha (0.93f));
    g.fillAll();
    g.setColour (listRole (14));
    g.fillRect (0, 0, 2, 18);
    g.setColour (listRole (11));
    g.setFont (makeUiFont (9.0f, true).withHeight (12.0f));
    // The range check covers a row number that has no queue row; the image then has no title.
    const auto title = row >= 0 && row < (int) rows_.size() ? rows_[(size_t) row].title : juce::String();
    g.drawText (title, 6, 0, 168, 18, juce::Justification::centredLeft, true);
    return image;
}

void SidebarDeckComponent::PlaylistPanel::mouseDrag (const juce::MouseEvent& e)
{
    // The pointer may wander up to 4 px and the press still counts as a click.
    if (dragStartRow_ < 0 || e.getDistanceFromDragStart() <= 4)
        return;
    const int row = dragStartRow_;
    // Cleared before the drag starts, so later moves cannot start a second one and mouseUp()
    // leaves the dragged selection as it is.
    dragStartRow_ = -1;
    const auto payload = dragPayloadFor (row);
    if (payload.isEmpty())
        return;
    // The true lets the drag reach other JUCE windows of the application, and e.source ties it to
    // the pointer that began it.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        container->startDragging (payload, this, juce::ScaledImage (makeDragImage (row)), true, nullptr, &e.source);
}

void SidebarDeckComponent::PlaylistPanel::mouseUp (const juce::MouseEvent& e)
{
    stopTimer();
    autoScroll_ = 0;
    // A row number still set here means a plain press with no drag, so the click now selects that
    // row alone.
    if (dragStartRow_ >= 0 && rowAt (e.getPosition()) == dragStartRow_)
    {
        selection_ = { dragStartRow_ };
        anchorRow_ = lastRow_ = dragStartRow_;
        repaint();
    }
    dragStartRow_ = -1;
}

void SidebarDeckComponent::PlaylistPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    // While the fallback rows are shown, this number is an index into them and not into the queue.
    if (row >= 0 && onRowActivated)
        onRowActivated (row);
}

void SidebarDeckComponent::PlaylistPanel::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The stronger axis wins, and the vertical one on a tie, so a sideways wheel scrolls too.
    const float d = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    if (d == 0.0f)
        return;
    // Rounded up so that small trackpad movements still count: 0.1 gives 1 row, 0.5 gives 2 and
    // 1.0 gives 3. A positive delta moves towards the start of the list.
    const int steps = std::max ((int) std::ceil (std::abs (d) * 3.0f), 1);
    scrollToRow (firstRow_ + (d < 0.0f ? steps : -steps));
}

void SidebarDeckComponent::PlaylistPanel::focusLost (FocusChangeType)
{
    setWantsKeyboardFocus (false);
}

bool SidebarDeckComponent::PlaylistPanel::keyPressed (const juce::KeyPress& key)
{
    // On macOS command and ctrl are separate keys and both are accepted; on other systems JUCE
    // treats them as one. Other keys return false and pass on to the parent.
    if (key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)
        || key == juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0))
    {
        selection_.clear();
        for (int r = 0; r < rowCount(); ++r)
            selection_.insert (r);
        repaint();
        return true;
    }
    return false;
}

// --- menus ---------------------------------------------------------------------------------------

void SidebarDeckComponent::PlaylistPanel::handleRowMenu (int row, int itemId)
{
    // The ids must match those in showRowMenuAt(). Pause, Play, Play next and Stop use the clicked
    // row, while Duplicate and Remove use the whole selection.
    switch (itemId)
    {
        case 1: if (onRowPause) onRowPause (row); break;
        case 2: if (onRowActivated) onRowActivated (row); break;
        case 3: if (onPlayNext) onPlayNext (row); break;
        case 7:
            if (onDuplicateRows && ! selection_.empty())
                onDuplicateRows (selectedRows());
            break;
        case 4:
        {
            if (selection_.empty())
                break;
            // The rows are copied and the selection cleared before the callback, because the owner
            // may call setRows() inside it, and the old numbers would then mark other items.
            const auto rows = selectedRows();
            selection_.clear();
            anchorRow_ = lastRow_ = -1;
            if (onRemoveRows)
                onRemoveRows (rows);
            break;
        }
        case 6: if (onRepeatOneToggled) onRepeatOneToggled(); break;
        case 5: if (onRowStop) onRowStop (row); break;
        default: break;
    }
}

void SidebarDeckComponent::PlaylistPanel::handleAreaMenu (int itemId)
{
    if (itemId == 1 && onPlaylistModeToggled)
        onPlaylistModeToggled();
    if (itemId == 2)
    {
        selection_.clear();
        anchorRow_ = lastRow_ = -1;
        if (onClearAll)
            onClearAll();
    }
}

void SidebarDeckComponent::PlaylistPanel::handleAutomixMenu (int itemId)
{
    if ((itemId == 100 || itemId == 101) && onAutomixModeChanged)
        onAutomixModeChanged (itemId == 100 ? deck::SkipSilence : deck::FullTrack);
    // 102, 103 and 104 stand for 8, 4 and 0 seconds, as labelled in showAutomixSettingsMenuAt().
    if (itemId >= 102 && itemId <= 104 && onAutomixSecondsChanged)
        onAutomixSecondsChanged (itemId == 102 ? 8.0 : (itemId == 103 ? 4.0 : 0.0));
}

void SidebarDeckComponent::PlaylistPanel::showRowMenuAt (int row, juce::Point<int> screen)
{
    const bool isPlayingRow = row == playingRow_;
    juce::PopupMenu menu;
    if (isPlayingRow && playing_)
        menu.addItem (1, "Pause");
    menu.addItem (2, "Play");
    menu.addItem (3, "Play next");
    menu.addItem (7, "Duplicate");
    menu.addItem (4, "Remove");
    // Loop and Stop are offered while the playing row is paused too; Pause needs running playback.
    if (isPlayingRow)
    {
        menu.addItem (6, "Loop", true, modes_.loopMode == 1);
        menu.addItem (5, "Stop");
    }
    // The menu returns at once and reports later. The panel may be deleted in the meantime, which
    // turns the SafePointer null, and an id of 0 means the menu was dismissed.
    juce::Component::SafePointer<PlaylistPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ screen.x, screen.y, 1, 1 }), [safe, row] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleRowMenu (row, id);
    });
}

void SidebarDeckComponent::PlaylistPanel::showPlaylistAreaMenuAt (juce::Point<int> screen)
{
    juce::PopupMenu menu;
    menu.addItem (1, "Playlist Mode", true, modes_.playlistMode);
    menu.addItem (2, "Remove all");
    juce::Component::SafePointer<PlaylistPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ screen.x, screen.y, 1, 1 }), [safe] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleAreaMenu (id);
    });
}

void SidebarDeckComponent::PlaylistPanel::showAutomixSettingsMenuAt (juce::Point<int> screen)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Automix Mode");
    menu.addItem (101, "  Full Track", true, modes_.automixMode == deck::FullTrack);
    menu.addItem (100, "  Skip Silence", true, modes_.automixMode == deck::SkipSilence);
    menu.addSectionHeader ("Automix Duration");
    // Exact comparison works because the handler sends these same literals. With any other value
    // no duration is ticked.
    menu.addItem (102, "  8s", true, modes_.automixSeconds == 8.0);
    menu.addItem (103, "  4s", true, modes_.automixSeconds == 4.0);
    menu.addItem (104, "  0s", true, modes_.automixSeconds == 0.0);
    juce::Component::SafePointer<PlaylistPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ screen.x, screen.y, 1, 1 }), [safe] (int id) {
        if (safe != nullptr && id > 0)
            safe->handleAutomixMenu (id);
    });
}

// --- drops ------------------------------------------------------------------------------------------

bool SidebarDeckComponent::PlaylistPanel::isOwnRowDrag (const SourceDetails& details) const
{
    // Both tests are needed: a row number means something only in the list it came from, so the
    // drag must have started in this panel.
    return details.sourceComponent.get() == this && parseQueueRowPayload (details.description.toString(), rows_).has_value();
}

bool SidebarDeckComponent::PlaylistPanel::isInterestedInDragSource (const SourceDetails& details)
{
    const auto text = details.description.toString();
    return text.startsWith (deckpayload::media) || text.startsWith (deckpayload::mediaMulti) || isOwnRowDrag (details)
           || text.startsWith (deckpayload::mediaFolder) || parseDragDescription (text).has_value();
}

void SidebarDeckComponent::PlaylistPanel::updateAutoScroll (const SourceDetails& details)
{
    int8_t direction = 0;
    const auto list = listArea();
    const auto p = details.localPosition;
    // Applies while this panel's own row is dragged, the list has more rows than fit and the
    // pointer is within its width.
    if (isOwnRowDrag (details) && rowCount() > visibleRowCount() && p.x >= list.getX() && p.x < list.getRight())
    {
        // With the list from y = 19 to 171, the upward zone reaches from -5 to 43 and the downward
        // zone from 147 to 195. The top is tested first and wins where a short list makes the
        // zones overlap.
        if (std::abs (p.y - list.getY()) <= autoScrollZone)
            direction = -1;
        else if (std::abs (p.y - list.getBottom()) <= autoScrollZone)
            direction = 1;
    }
    autoScroll_ = direction;
    // A running timer is left alone, as starting it again on each mouse move would reset its
    // countdown and hold up the scrolling.
    if (direction != 0 && ! isTimerRunning())
        startTimerHz (24);
    else if (direction == 0)
        stopTimer();
}

bool SidebarDeckComponent::PlaylistPanel::autoScrollStep()
{
    // Stops the timer by itself at either end of the list, where scrollToRow() reports no
    // movement.
    if (autoScroll_ == 0 || ! scrollToRow (firstRow_ + autoScroll_))
    {
        stopTimer();
        return false;
    }
    return true;
}

void SidebarDeckComponent::PlaylistPanel::itemDragEnter (const SourceDetails& details) { updateAutoScroll (details); }
void SidebarDeckComponent::PlaylistPanel::itemDragMove (const SourceDetails& details) { updateAutoScroll (details); }

void SidebarDeckComponent::PlaylistPanel::itemDragExit (const SourceDetails&)
{
    autoScroll_ = 0;
    stopTimer();
}

void SidebarDeckComponent::PlaylistPanel::itemDropped (const SourceDetails& details)
{
    autoScroll_ = 0;
    stopTimer();
    const auto text = details.description.toString();
    if (text.startsWith (deckpayload::queueRow))
    {
        if (details.sourceComponent.get() != this)
            return;
        const auto dragged = parseQueueRowPayload (text, rows_);
        if (! dragged)
            return;
        int target = rowAt (details.localPosition);
        // A drop that hits no whole row, such as one below the last row, moves the dragged row to
        // the end.
        if (target < 0)
            target = rowCount() - 1;
        if (target != *dragged && target >= 0 && onMoveRow)
            onMoveRow (*dragged, target);
        return;
    }
    if (text.startsWith (deckpayload::mediaFolder))
    {
        if (onFolderDropped)
            onFolderDropped (text.fromFirstOccurrenceOf (deckpayload::mediaFolder, false, false));
        return;
    }
    // Folder and cart payloads are handled before the rest of the text is read as media ids.
    if (const auto cart = parseDragDescription (text))
    {
        if (onCartDropped)
            onCartDropped (cart->bank, cart->slot);
        return;
    }
    // Media dragged out of this panel and dropped back on it adds nothing.
    if (details.sourceComponent.get() == this)
        return;
    const auto ids = mediaPayloadIds (text);
    if (! ids.isEmpty() && onAssetsDropped)
        onAssetsDropped (ids);
}

bool SidebarDeckComponent::PlaylistPanel::isInterestedInFileDrag (const juce::StringArray& files)
{
    // File types are not checked here, so onFilesDropped has to cope with any path.
    return ! files.isEmpty();
}

void SidebarDeckComponent::PlaylistPanel::filesDropped (const juce::StringArray& files, int, int)
{
    if (onFilesDropped)
        onFilesDropped (files);
}
} // namespace plinova
