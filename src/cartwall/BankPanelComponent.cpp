/*
 * Shows one Bank as a scrollable grid of pads under a header, and turns clicks, menu choices and
 * drops into callbacks for its owner. The model is only read here; moving, assigning or adding is
 * left to the callbacks. A pad's index in pads_ is its slot number, counted row by row, and
 * layout, hit testing and drop highlights all rely on that. bankIndex_ says which Bank is meant
 * and goes out with the pad callbacks. layoutHeader() stores the header and title rectangles that
 * painting and the mouse methods use, so it must run again when the Bank or the size changes.
 */
#include "cartwall/BankPanelComponent.h"

#include "model/SetModel.h"
#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
const juce::StringArray& acceptedExtensions()
{
    static const juce::StringArray extensions { ".wav", ".aiff", ".aif", ".flac", ".mp3", ".ogg", ".m4a", ".aac", ".m4b" };
    return extensions;
}

bool isPadDescription (const juce::String& text)
{
    int bank = 0, slot = 0;
    return parsePadDragDescription (text, bank, slot);
}

juce::StringArray splitIds (const juce::String& text)
{
    juce::StringArray ids;
    // Empty pieces are removed, so "a,,b" counts as two ids and a lone comma as none.
    ids.addTokens (text, ",", {});
    ids.removeEmptyStrings();
    return ids;
}

// The part of a deck row description after "<row>:".
juce::String deckRowAssetId (const juce::String& remainder)
{
    // Only the first colon separates, so "3:ab:c" gives "ab:c". Without a colon the answer is
    // empty, which callers take as a row that cannot be dropped.
    const int colon = remainder.indexOfChar (':');
    return colon < 0 ? juce::String() : remainder.substring (colon + 1);
}
} // namespace

juce::Colour bankPositionColour (int bankIndex)
{
    const int n = (int) defaultBankColourWheel.size();
    // The remainder of a negative number is negative in C++, so n is added and the remainder taken
    // again: -1 becomes n - 1, the last colour, and n wraps to the first.
    return juce::Colour (defaultBankColourWheel[(size_t) (((bankIndex % n) + n) % n)]);
}

std::vector<int> collectFreeCueSlots (int startSlot, int count, int lastSlot, const std::function<bool (int)>& taken)
{
    std::vector<int> slots;
    // The search runs forward only and never wraps, so it may return fewer slots than asked for.
    // With start 2, count 3, last 7 and slot 3 taken, the result is 2, 4, 5. A negative start
    // counts as 0.
    for (int slot = juce::jmax (0, startSlot); slot <= lastSlot && (int) slots.size() < count; ++slot)
        if (! taken (slot))
            slots.push_back (slot);
    return slots;
}

// BankMenuItem -----------------------------------------------------------------

BankPanelComponent::BankMenuItem::BankMenuItem (juce::String itemName, juce::Colour itemColour, bool current)
    : juce::PopupMenu::CustomComponent (true), name (std::move (itemName)), colour (itemColour), isCurrent (current)
{
}

void BankPanelComponent::BankMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 180;
    idealHeight = 28;
}

void BankPanelComponent::BankMenuItem::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const bool highlighted = isItemHighlighted();
    if (highlighted)
        g.fillAll (juce::Colour (0x0DFFFFFFu));
    if (isCurrent)
    {
        g.fillAll (paletteColour (ThemeRole::accent).withAlpha (0.12f));
        g.setColour (paletteColour (ThemeRole::accent));
        g.fillRect (0, 0, 3, getHeight());
    }
    g.setColour (colour);
    g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre ({ 18.0f, (float) getHeight() * 0.5f }));
    g.setColour (paletteColour (highlighted || isCurrent ? ThemeRole::textPrimary : ThemeRole::textSecondary));
    g.setFont (uiFont (16.0f, isCurrent));
    // The text starts right of the dot and the 45 px taken off are that 33 px start plus a 12 px
    // right margin; a 180 px item leaves 135 px for the name.
    g.drawText (name, 33, 0, juce::jmax (bounds.getWidth() - 45, 0), bounds.getHeight(), juce::Justification::centredLeft, true);
}

// BankPanelComponent ---------------------------------------------------------------

BankPanelComponent::BankPanelComponent (SetModel& model, int panelIndex, int bankIndex, int rows, int cols)
    : model_ (model), panelIndex_ (panelIndex), bankIndex_ (bankIndex)
{
    setName ("BankPanel" + juce::String (panelIndex));
    configureButton_.setInsetFraction (0.21f);
    configureButton_.onClick = [this] {
        if (onConfigurePanel)
            onConfigurePanel (panelIndex_);
    };
    // Passing false leaves ownership with this panel: gridContent_ is a member, and the viewport
    // must not delete it.
    viewport_.setViewedComponent (&gridContent_, false);
    viewport_.setScrollBarsShown (true, true, true, true);
    addAndMakeVisible (viewport_);
    addAndMakeVisible (configureButton_);
    // The first grid comes from the arguments, not from the model; setBankIndex() is what reads a
    // Bank's own grid size.
    rebuildPads (rows, cols);
}

BankPanelComponent::~BankPanelComponent()
{
    // Detaches the grid before the members are destroyed, so the viewport holds no pointer to it
    // whichever of the two goes first.
    viewport_.setViewedComponent (nullptr, false);
}

void BankPanelComponent::setBankIndex (int index)
{
    // An index outside the model is pulled to the nearest Bank; with no Banks at all it becomes 0
    // and the lookup below finds nothing.
    const int last = juce::jmax (0, (int) model_.banks.size() - 1);
    bankIndex_ = juce::jlimit (0, last, index);
    if (const auto* bank = model_.findBank (bankIndex_))
        rebuildPads (bank->gridRows, bank->gridCols);
    // rebuildPads() has already done this when the Bank was found. Without a Bank the old grid
    // stays, and this loop still gives its pads the new index.
    for (size_t i = 0; i < pads_.size(); ++i)
        pads_[i]->setSlotPosition (bankIndex_, (int) i);
    // The title's width depends on the Bank's name, so it is measured again inside the header area
    // kept from the last layout.
    layoutHeader (headerArea_.getX(), headerArea_.getY(), headerArea_.getWidth(), headerArea_.getHeight());
    repaint();
}

void BankPanelComponent::rebuildPads (int rows, int cols)
{
    // A grid read from a file may hold any number: keep it to the editable range.
    rows_ = juce::jlimit (1, maxGridRows, rows);
    cols_ = juce::jlimit (1, maxGridCols, cols);
    const size_t wanted = (size_t) (rows_ * cols_);

    // Existing pads are kept and only the difference is removed or added at the end: going from 12
    // to 16 pads creates four. Slot numbers of the surviving pads do not change, though their
    // cells do when the column count changes: slot 5 is in column 1 of a four-column grid and in
    // column 0 of a five-column one.
    while (pads_.size() > wanted)
        pads_.pop_back();
    while (pads_.size() < wanted)
    {
        auto pad = std::make_unique<CartButtonComponent>();
        wirePad (*pad);
        // setRightClickStopEnabled() reaches only the pads that exist when it is called, so a new
        // pad takes the remembered setting here.
        pad->setRightClickStopEnabled (rightClickStopEnabled_);
        gridContent_.addAndMakeVisible (*pad);
        pads_.push_back (std::move (pad));
    }
    for (size_t i = 0; i < pads_.size(); ++i)
        pads_[i]->setSlotPosition (bankIndex_, (int) i);
    // The panel's own size has not changed, so JUCE would not lay out the new grid by itself.
    resized();
    repaint();
}

void BankPanelComponent::setActive (bool active)
{
    active_ = active;
    repaint();
}

void BankPanelComponent::setRightClickStopEnabled (bool enabled)
{
    rightClickStopEnabled_ = enabled;
    for (auto& pad : pads_)
        pad->setRightClickStopEnabled (enabled);
}

void BankPanelComponent::wirePad (CartButtonComponent& pad)
{
    // The Bank index is read when the pad fires, so pads follow setBankIndex.
    pad.onPress_ = [this] (int slot) {
        // Pressing and assigning make this panel the active one first, so the owner knows the
        // panel before it handles the pad. Releasing, editing, stopping and removing leave the
        // active panel alone.
        if (onPanelActivated)
            onPanelActivated (panelIndex_);
        if (onPadPressed)
            onPadPressed (bankIndex_, slot);
    };
    pad.onRelease_ = [this] (int slot) {
        if (onPadReleased)
            onPadReleased (bankIndex_, slot);
    };
    pad.onAssign_ = [this] (int slot) {
        if (onPanelActivated)
            onPanelActivated (panelIndex_);
        if (onAssignPad)
            onAssignPad (bankIndex_, slot);
    };
    pad.onEdit_ = [this] (int slot) {
        if (onEditPad)
            onEditPad (bankIndex_, slot);
    };
    pad.onStop_ = [this] (int slot) {
        if (onStopPad)
            onStopPad (bankIndex_, slot);
    };
    pad.onRemove_ = [this] (int slot) {
        if (onRemovePad)
            onRemovePad (bankIndex_, slot);
    };
}

// Layout and painting ------------------------------------------------------------

void BankPanelComponent::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const int hh = juce::jmin (h, headerHeight);
    // A column of up to 28 px at the right is kept for the configure button, which sits centred in
    // it; the title is laid out in the remaining width so the two do not overlap.
    const int bw = juce::jmin (w, 28);
    configureButton_.setBounds (x + w - bw + (bw - 24) / 2, y + (hh - 24) / 2, 24, 24);
    layoutHeader (x, y, w - bw, hh);

    // The 2 px inset keeps the viewport off the panel's frame: child components paint over their
    // parent and would cover the border drawn in paint().
    viewport_.setBounds (x + 2, y + hh + 2, juce::jmax (w - 4, 0), juce::jmax (h - hh - 4, 0));
    int areaW = viewport_.getWidth();
    int areaH = viewport_.getHeight();
    const int contentW0 = juce::jmax (areaW, cols_ * minCellWidth);
    const int contentH0 = juce::jmax (areaH, rows_ * minCellHeight);
    // This first size lets the viewport decide which scroll bars it needs. A bar takes room from
    // the visible area, so the content is sized a second time below. If a vertical bar leaves 392
    // of 400 px, content kept at 400 would call up a horizontal bar too, although the columns
    // could fit in 392.
    gridContent_.setSize (contentW0, contentH0);
    // A viewport too small to show anything reports no visible size; the full area from the first
    // pass then stands.
    if (viewport_.getMaximumVisibleWidth() > 0 && viewport_.getMaximumVisibleHeight() > 0)
    {
        areaW = viewport_.getMaximumVisibleWidth();
        areaH = viewport_.getMaximumVisibleHeight();
    }
    const int contentW = juce::jmax (areaW, cols_ * minCellWidth);
    const int contentH = juce::jmax (areaH, rows_ * minCellHeight);
    gridContent_.setSize (contentW, contentH);

    const float cw = (float) contentW / (float) cols_;
    const float ch = (float) contentH / (float) rows_;
    for (size_t i = 0; i < pads_.size(); ++i)
    {
        const int col = (int) i % cols_;
        const int row = (int) i / cols_;
        // Each position is rounded from the exact cell size instead of adding up rounded widths,
        // so errors do not build up along a row. Three columns over 100 px start at 0, 33 and 67,
        // each 33 px wide.
        pads_[i]->setBounds (juce::roundToInt ((float) col * cw), juce::roundToInt ((float) row * ch), juce::roundToInt (cw),
                             juce::roundToInt (ch));
    }
}

void BankPanelComponent::layoutHeader (int x, int y, int w, int h)
{
    headerArea_ = { x, y, w, h };
    const auto* bank = model_.findBank (bankIndex_);
    const auto name = bank != nullptr ? bank->name : juce::String();
    const int nameWidth = juce::roundToInt (makeUiFont (12.5f, true).getStringWidthFloat (name));
    const int pillH = juce::jmin (h, 26);
    // The 57 px make room around the name for the colour dot and the chevron. A name measured at
    // 100 px gives a title of 157 px; an empty name or a missing Bank gives the minimum of 80, and
    // the header's width caps both.
    titleArea_ = { x, y + (h - pillH) / 2, juce::jmin (w, juce::jmax (nameWidth + 57, 80)), pillH };
}

void BankPanelComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    g.setColour (paletteColour (ThemeRole::controlBackground));
    g.fillRect (0, 0, getWidth(), juce::jmin (getHeight(), headerHeight));

    if (bankMenuOpen_ || titleHovered_)
    {
        g.setColour (juce::Colour (bankMenuOpen_ ? 0x0FFFFFFFu : 0x0AFFFFFFu));
        g.fillRoundedRectangle (titleArea_.toFloat(), 4.0f);
    }

    if (const auto* bank = model_.findBank (bankIndex_))
    {
        const auto pill = titleArea_.toFloat();
        g.setColour (bankPositionColour (bankIndex_));
        g.fillEllipse (pill.getX() + 8.0f, pill.getCentreY() - 4.5f, 9.0f, 9.0f);

        g.setColour (paletteColour (ThemeRole::textPrimary));
        g.setFont (uiFont (16.666668f, true));
        g.drawText (bank->name, juce::Rectangle<float> (pill.getX() + 27.0f, (float) headerArea_.getY(),
                                                         juce::jmax (0.0f, pill.getWidth() - 45.0f), (float) headerArea_.getHeight()),
                    juce::Justification::centredLeft, true);

        const float cx = pill.getRight() - 14.0f;
        const float cy = pill.getCentreY();
        juce::Path chevron;
        // The y axis points down, so the middle point at the smaller y makes the chevron point up
        // while the menu is open and down while it is closed.
        if (bankMenuOpen_)
        {
            chevron.startNewSubPath (cx - 4.5f, cy + 2.25f);
            chevron.lineTo (cx, cy - 2.25f);
            chevron.lineTo (cx + 4.5f, cy + 2.25f);
        }
        else
        {
            chevron.startNewSubPath (cx - 4.5f, cy - 2.25f);
            chevron.lineTo (cx, cy + 2.25f);
            chevron.lineTo (cx + 4.5f, cy - 2.25f);
        }
        g.setColour (paletteColour (bankMenuOpen_ ? ThemeRole::textPrimary
                                                  : (titleHovered_ ? ThemeRole::textSecondary : ThemeRole::textFaint)));
        g.strokePath (chevron, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (active_)
    {
        g.setColour (paletteColour (ThemeRole::accent));
        g.drawRect (getLocalBounds(), 2);
    }
    else
    {
        g.setColour (paletteColour (ThemeRole::border));
        g.drawRect (getLocalBounds(), 1);
    }
}

// Header mouse ---------------------------------------------------------------------

void BankPanelComponent::mouseMove (const juce::MouseEvent& e)
{
    const bool over = titleArea_.contains (e.getPosition());
    // Repaints only when the pointer crosses the title's edge, not on each move within it.
    if (over != titleHovered_)
    {
        titleHovered_ = over;
        repaint (titleArea_);
    }
}

void BankPanelComponent::mouseExit (const juce::MouseEvent&)
{
    if (titleHovered_)
    {
        titleHovered_ = false;
        repaint (titleArea_);
    }
}

void BankPanelComponent::mouseDown (const juce::MouseEvent& e)
{
    // The right button opens the configuration from anywhere on the panel's own surface. Clicks on
    // child components such as pads go to those components and do not arrive here.
    if (e.mods.isRightButtonDown())
    {
        if (onConfigurePanel)
            onConfigurePanel (panelIndex_);
        return;
    }
    if (! e.mods.isLeftButtonDown())
        return;
    // Opening the Bank menu does not activate the panel; a left click elsewhere in the header
    // does.
    if (titleArea_.contains (e.getPosition()))
        showBankPopup();
    else if (e.y < headerHeight && onPanelActivated)
        onPanelActivated (panelIndex_);
}

void BankPanelComponent::showBankPopup()
{
    if (model_.banks.empty())
        return;
    bankMenuOpen_ = true;
    repaint (titleArea_);

    const auto elsewhere = banksShownElsewhere ? banksShownElsewhere() : std::set<int>();
    juce::PopupMenu menu;
    for (int i = 0; model_.findBank (i) != nullptr; ++i)
    {
        // A Bank already shown by another panel is left out of the menu. The current one stays
        // even if it is reported there, so that the menu can mark it.
        if (i != bankIndex_ && elsewhere.count (i) != 0)
            continue;
        // Item ids are the Bank index plus one because JUCE reports 0 for a menu closed without a
        // choice. addNewBankItemId must therefore lie outside 1 to maxBanks, or choosing the Bank
        // with that id would add a new one.
        menu.addCustomItem (i + 1, std::make_unique<BankMenuItem> (model_.findBank (i)->name, bankPositionColour (i), i == bankIndex_),
                            nullptr, model_.findBank (i)->name);
    }
    if ((int) model_.banks.size() < SetModel::maxBanks)
    {
        menu.addSeparator();
        menu.addItem (addNewBankItemId, "+ Add New");
    }

    const auto target = localAreaToGlobal (titleArea_);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (target).withMinimumWidth (170),
                        [safe = juce::WeakReference<BankPanelComponent> (this)] (int result) {
                            auto* self = safe.get();
                            if (self == nullptr)
                                return;
                            // Reset before the early returns below, so the title also loses its
                            // open look when the menu is dismissed.
                            self->bankMenuOpen_ = false;
                            self->repaint (self->titleArea_);
                            if (result == 0)
                                return;
                            if (result == addNewBankItemId)
                            {
                                // The panel does not switch to the new Bank itself; showing it is
                                // up to the owner.
                                if (self->onAddNewBank)
                                    self->onAddNewBank();
                                return;
                            }
                            if (result - 1 == self->bankIndex_)
                                return;
                            // The panel switches first, so the owner is told the index really
                            // shown, after setBankIndex() has limited it to the Banks present by
                            // then.
                            self->setBankIndex (result - 1);
                            if (self->onBankChosen)
                                self->onBankChosen (self->panelIndex_, self->bankIndex_);
                        });
}

// Drops ---------------------------------------------------------------------------

bool BankPanelComponent::isAcceptedAudioFile (const juce::String& path)
{
    const auto extension = juce::File (path).getFileExtension();
    // Judged by the extension alone, ignoring case: "Jingle.WAV" passes and a name without an
    // extension does not. The file is not opened.
    return extension.isNotEmpty() && acceptedExtensions().contains (extension, true);
}

juce::StringArray BankPanelComponent::filterAudioFiles (const juce::StringArray& files)
{
    juce::StringArray accepted;
    for (const auto& file : files)
        if (isAcceptedAudioFile (file))
            accepted.add (file);
    return accepted;
}

int BankPanelComponent::padIndexAt (juce::Point<int> point)
{
    if (! viewport_.getBounds().contains (point))
        return -1;
    const auto inContent = gridContent_.getLocalPoint (this, point);
    // The viewport's bounds include its scroll bars, its view area does not. This second test
    // keeps a drop on a bar from hitting a pad scrolled out of sight beneath it. Points between
    // pads also end in -1.
    if (! viewport_.getViewArea().contains (inContent))
        return -1;
    for (size_t i = 0; i < pads_.size(); ++i)
        if (pads_[i]->getBounds().contains (inContent))
            return (int) i;
    return -1;
}

std::vector<int> BankPanelComponent::dropTargetSlots (int startSlot, int count) const
{
    if (count < 1 || startSlot < 0 || pads_.empty())
        return {};
    // A single item targets the pad under the pointer even if it is occupied, while several items
    // take only free slots from there on: start 4, count 3 and a cart in slot 5 give 4, 6, 7. This
    // result is used for highlighting only. A drop passes just the start slot on, so the owner's
    // placement has to follow the same rule for the highlight to be true.
    if (count == 1)
        return { startSlot };
    return collectFreeCueSlots (startSlot, count, (int) pads_.size() - 1,
                                [this] (int slot) { return model_.findCart (bankIndex_, slot) != nullptr; });
}

void BankPanelComponent::highlightSlots (const std::vector<int>& slots)
{
    for (size_t i = 0; i < pads_.size(); ++i)
    {
        const bool on = std::find (slots.begin(), slots.end(), (int) i) != slots.end();
        // Drag moves arrive often, so only pads whose highlight changes are touched. An empty list
        // switches all highlights off.
        if (pads_[i]->hasDropHighlight() != on)
            pads_[i]->setDropHighlight (on);
    }
}

bool BankPanelComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! filterAudioFiles (files).isEmpty();
}

void BankPanelComponent::fileDragOver (const juce::StringArray& files, int x, int y)
{
    highlightSlots (dropTargetSlots (padIndexAt ({ x, y }), filterAudioFiles (files).size()));
}

void BankPanelComponent::fileDragEnter (const juce::StringArray& files, int x, int y) { fileDragOver (files, x, y); }
void BankPanelComponent::fileDragMove (const juce::StringArray& files, int x, int y) { fileDragOver (files, x, y); }
void BankPanelComponent::fileDragExit (const juce::StringArray&) { clearHighlights(); }

void BankPanelComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    // JUCE may not send a drag exit after a drop, so the highlights are cleared here, before any
    // early return.
    clearHighlights();
    const int slot = padIndexAt ({ x, y });
    const auto accepted = filterAudioFiles (files);
    if (slot < 0 || accepted.isEmpty())
        return;
    if (onPanelActivated)
        onPanelActivated (panelIndex_);
    // The last argument is the number of files refused for their type: five dropped with three
    // accepted reports 2. The owner gets the start slot and spreads the files itself.
    if (onFilesDroppedOnPad)
        onFilesDroppedOnPad (bankIndex_, slot, accepted, files.size() - accepted.size());
}

bool BankPanelComponent::isInterestedInDragSource (const SourceDetails& details)
{
    const auto text = details.description.toString();
    if (isPadDescription (text) || text.startsWith ("plinova-media:") || text.startsWith ("plinova-media-multi:"))
        return true;
    // A deck row without an asset id is refused here already, so no pad lights up for it.
    if (text.startsWith ("plinova-deck-queue-row:"))
        return deckRowAssetId (text.fromFirstOccurrenceOf ("plinova-deck-queue-row:", false, false)).isNotEmpty();
    return false;
}

void BankPanelComponent::itemDragOver (const SourceDetails& details)
{
    const auto text = details.description.toString();
    const int slot = padIndexAt (details.localPosition.toInt());
    // 20 is the length of the prefix, so the rest is the list of ids, and one slot is highlighted
    // for each id as far as free ones are found. Any other accepted item marks just the pad under
    // the pointer.
    if (text.startsWith ("plinova-media-multi:"))
        highlightSlots (dropTargetSlots (slot, splitIds (text.substring (20)).size()));
    else
        highlightSlots (slot >= 0 ? std::vector<int> { slot } : std::vector<int>());
}

void BankPanelComponent::itemDragEnter (const SourceDetails& details) { itemDragOver (details); }
void BankPanelComponent::itemDragMove (const SourceDetails& details) { itemDragOver (details); }
void BankPanelComponent::itemDragExit (const SourceDetails&) { clearHighlights(); }

void BankPanelComponent::itemDropped (const SourceDetails& details)
{
    clearHighlights();
    const int slot = padIndexAt (details.localPosition.toInt());
    if (slot < 0)
        return;
    const auto text = details.description.toString();
    const auto activate = [this] {
        if (onPanelActivated)
            onPanelActivated (panelIndex_);
    };

    if (text.startsWith ("plinova-media-multi:"))
    {
        const auto ids = splitIds (text.substring (20));
        if (! ids.isEmpty())
        {
            activate();
            if (onAssetsDroppedOnPad)
                onAssetsDroppedOnPad (bankIndex_, slot, ids);
        }
        return;
    }
    if (text.startsWith ("plinova-media:"))
    {
        const auto id = text.substring (14);
        if (id.isNotEmpty())
        {
            activate();
            // A single asset takes the same callback as several, as a list of one; a deck row
            // below uses onAssetDroppedOnPad instead. The numbers in the substring calls are the
            // prefix lengths and must change with the prefixes.
            if (onAssetsDroppedOnPad)
                onAssetsDroppedOnPad (bankIndex_, slot, juce::StringArray (id));
        }
        return;
    }
    if (text.startsWith ("plinova-deck-queue-row:"))
    {
        const auto id = deckRowAssetId (text.substring (23));
        if (id.isNotEmpty())
        {
            activate();
            if (onAssetDroppedOnPad)
                onAssetDroppedOnPad (bankIndex_, slot, id);
        }
        return;
    }
    int fromBank = 0, fromSlot = 0;
    if (parsePadDragDescription (text, fromBank, fromSlot))
    {
        // A pad dropped back on its own place does nothing, not even activate the panel. Pads may
        // come from another Bank, so the source Bank is compared and passed along with the slot.
        if (fromBank == bankIndex_ && fromSlot == slot)
            return;
        activate();
        if (onPadMoved)
            onPadMoved (fromBank, fromSlot, bankIndex_, slot);
    }
}
} // namespace plinova
