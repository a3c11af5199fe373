/*
 * Lays out, paints and handles the mouse for the Bank tabs. resized() derives the tab rectangles,
 * shortened labels, note texts and "+" area from the model and caches them; painting, hit testing
 * and renaming read that cache, so resized() has to run again when Banks are added, removed,
 * renamed or given another MIDI note. A press selects first and then opens a menu or a question,
 * whose answers arrive later through weak references to the strip. Renaming puts a text field over
 * one tab, and renamingIndex_ decides whether a late commit still counts.
 */
#include "cartwall/BankTabsComponent.h"

#include "cartwall/BankPanelComponent.h"
#include "cartwall/CartButtonComponent.h"
#include "model/SetModel.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"
#include "ui/VectorIcons.h"

namespace plinova
{
namespace
{
constexpr int tabGap = 2;
// Width kept free for the "+" tab: its 26 px plus one tabGap. It must follow the width given to
// addTabArea_ in resized().
constexpr int addTabReserve = 28;

// The delete question: a message and two buttons.
class ConfirmPanel final : public juce::Component
{
public:
    ConfirmPanel (const juce::String& message, std::function<void()> onDelete)
    {
        form::configureDescription (label_);
        label_.setJustificationType (juce::Justification::topLeft);
        label_.setText (message, juce::dontSendNotification);
        addAndMakeVisible (label_);
        addAndMakeVisible (deleteButton_);
        addAndMakeVisible (cancelButton_);
        // The window starts to close before onDelete runs, so the delete does its work with the
        // question already dismissed. Cancel and Delete share close() and differ in nothing else.
        deleteButton_.onClick = [this, onDelete] {
            close();
            if (onDelete)
                onDelete();
        };
        cancelButton_.onClick = [this] { close(); };
        setSize (380, 160);
    }

    void paint (juce::Graphics& g) override { g.fillAll (paletteColour (ThemeRole::dialogBackground)); }

    void resized() override
    {
        // At the 380 x 160 set above, the inner area is 344 x 124. The message takes 80 of that
        // height, the buttons take the bottom 30, and 14 px stay empty between them. The jmin
        // calls keep a smaller window from asking for more height than is left.
        auto inner = getLocalBounds().reduced (18);
        label_.setBounds (inner.removeFromTop (juce::jmin (inner.getHeight(), getHeight() - 80)));
        auto row = inner.removeFromBottom (juce::jmin (30, inner.getHeight()));
        cancelButton_.setBounds (row.removeFromRight (90));
        row.removeFromRight (8);
        deleteButton_.setBounds (row.removeFromRight (90));
    }

    juce::Label label_;
    juce::TextButton deleteButton_ { "Delete" };
    juce::TextButton cancelButton_ { "Cancel" };

private:
    void close()
    {
        // Looks the window up at click time because the panel doesn't know its host. Outside a
        // DialogWindow this does nothing.
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (0);
    }
};

// Limits a name by characters, before fitLabel() limits it by pixels. With a maximum of 20, a
// 21-character name keeps its first 19 plus the ellipsis, and trimEnd() avoids a blank in front of
// the ellipsis.
juce::String shortenedName (const juce::String& name)
{
    if (name.length() > BankTabsComponent::maxNameLength)
        return name.substring (0, BankTabsComponent::maxNameLength - 1).trimEnd() + juce::String::fromUTF8 ("\xe2\x80\xa6");
    return name;
}

// Returns the label whole if it fits, otherwise drops one character at a time until the rest plus
// an ellipsis fits. Widths are rounded up, so a fraction of a pixel counts as too wide. When
// nothing fits, the result is the ellipsis alone.
juce::String fitLabel (const juce::String& label, const juce::Font& font, int room)
{
    room = juce::jmax (room, 1);
    if ((int) std::ceil (font.getStringWidthFloat (label)) <= room)
        return label;
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    auto text = label;
    while (text.isNotEmpty())
    {
        text = text.dropLastCharacters (1);
        if ((int) std::ceil (font.getStringWidthFloat (text + ellipsis)) <= room)
            break;
    }
    return text.trimEnd() + ellipsis;
}
} // namespace

BankTabsComponent::BankTabsComponent (SetModel& model) : model_ (&model)
{
    setName ("BankTabs");
}

BankTabsComponent::~BankTabsComponent() = default;

void BankTabsComponent::setSelectedIndex (int index)
{
    // Selecting from outside repaints but fires no callback; onSelectBank comes from mouseDown(),
    // so the owner can call this without causing a loop.
    if (index == selectedIndex_)
        return;
    selectedIndex_ = index;
    repaint();
}

int BankTabsComponent::preferredHeight() const
{
    // The limit of 10 has to match the row count in resized(), or the second row would lie below
    // the strip's edge.
    return model_->banks.size() > 10 ? 2 * rowHeight : rowHeight;
}

void BankTabsComponent::resized()
{
    // The three vectors are refilled together and stay parallel: an index into them is also the
    // Bank index.
    tabAreas_.clear();
    tabLabels_.clear();
    tabNoteLabels_.clear();
    const int n = (int) model_->banks.size();
    canAdd_ = n < SetModel::maxBanks;

    const int rowCount = n > 10 ? 2 : 1;
    // With two rows the first takes the odd Bank: 13 Banks give rows of 7 and 6.
    const int perRow = rowCount == 1 ? n : (n + 1) / 2;
    int lastRow = 0;
    for (int r = 0; r < rowCount; ++r)
    {
        const int first = r * perRow;
        const int k = juce::jmin (perRow, n - first);
        if (k <= 0)
            break;
        lastRow = r;
        const bool isLastRow = (r == rowCount - 1) || (first + k >= n);
        // There is a 6 px margin on both sides, and the last row also gives up the space of the
        // "+" tab if it is shown.
        int room = getWidth() - 12 - ((isLastRow && canAdd_) ? addTabReserve : 0);
        room = juce::jmax (room, 1);
        // Shares the row evenly and hands the leftover pixels to the first tabs. For a strip 800
        // px wide with 10 tabs and a "+" tab, room is 760, w is (760 - 18) / 10 = 74, and the 2 px
        // left over make the first two tabs 75 wide. If the 24 px minimum applies, the leftover
        // can be negative and no tab is widened.
        const int w = juce::jmax ((room - tabGap * (k - 1)) / k, 24);
        int wider = room - k * w - tabGap * (k - 1);
        int x = 6;
        for (int i = 0; i < k; ++i)
        {
            const int tw = w + (wider > 0 ? 1 : 0);
            --wider;
            tabAreas_.emplace_back (x, r * rowHeight, tw, rowHeight);
            x += tw + tabGap;
        }
    }

    // Labels are measured in the style paint() uses for the selected tab, so a change of selection
    // needs no new layout.
    const auto font = uiFont (16.666668f, true);
    for (int i = 0; i < (int) tabAreas_.size(); ++i)
    {
        const auto* bank = model_->findBank (i);
        const int tw = tabAreas_[(size_t) i].getWidth();
        auto label = shortenedName (bank != nullptr ? bank->name : juce::String());
        int room = tw - 16;
        juce::String note;
        // A note appears on tabs at least 70 px wide. It costs the label 30 px on top of the usual
        // 16, and paint() subtracts the same amounts from the text width.
        if (bank != nullptr && bank->midiNote >= 0 && tw - 46 > 23)
        {
            note = CartButtonComponent::midiNoteName (bank->midiNote);
            room = tw - 46;
        }
        tabLabels_.push_back (fitLabel (label, font, room));
        tabNoteLabels_.push_back (note);
    }

    if (tabAreas_.empty())
        addTabArea_ = { 8, 3, 26, 31 };
    else
        addTabArea_ = { tabAreas_.back().getRight() + tabGap, rowHeight * lastRow + 3, 26, 31 };

    // A resize during a rename moves the open field along with its tab.
    if (renameEditor_ != nullptr && juce::isPositiveAndBelow (renamingIndex_, (int) tabAreas_.size()))
    {
        const auto tab = tabAreas_[(size_t) renamingIndex_];
        renameEditor_->setBounds (tab.getX() + 8, tab.getY() + 4, juce::jmax (tab.getWidth() - 16, 0), juce::jmax (tab.getHeight() - 8, 0));
    }
}

void BankTabsComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::barBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);

    for (int i = 0; i < (int) tabAreas_.size(); ++i)
    {
        // The cached tabs may outnumber the model's Banks until the next resized(), so a tab
        // without a Bank is passed over.
        if (model_->findBank (i) == nullptr)
            continue;
        const auto tab = tabAreas_[(size_t) i];
        const bool selected = i == selectedIndex_;
        auto fill = bankPositionColour (i);
        if (! selected)
        {
            fill = fill.withMultipliedBrightness (0.5f).withMultipliedSaturation (0.9f);
            if (i == hoveredIndex_)
                fill = fill.brighter (0.15f);
        }
        const auto face = tab.withTrimmedTop (3);
        g.setColour (fill);
        g.fillRect (face);
        if (selected)
        {
            g.setColour (juce::Colour (0x22FFFFFFu));
            g.fillRect (face);
        }
        // The rename field lies over this tab, so its label and note are left out.
        if (i == renamingIndex_)
            continue;

        const auto& note = tabNoteLabels_[(size_t) i];
        g.setColour (fill.contrasting (selected ? 0.95f : 0.8f));
        g.setFont (uiFont (16.666668f, selected));
        const int textW = juce::jmax (juce::jmax (tab.getWidth() - 8, 0) - 8 - (note.isNotEmpty() ? 30 : 0), 0);
        g.drawText (tabLabels_[(size_t) i], tab.getX() + 8, tab.getY() + 3, textW, tab.getHeight() - 3, juce::Justification::centred, true);

        if (note.isNotEmpty())
        {
            const auto chipFont = uiFont (12.0f, true);
            // The chip is capped at the 30 px reserved for it; a short note gets its text width
            // plus 8.
            const int w = juce::jmin (juce::roundToInt (chipFont.getStringWidthFloat (note)) + 8, 30);
            const juce::Rectangle<int> chip (tab.getRight() - 4 - w, tab.getY() + 6, w, 14);
            g.setColour (juce::Colour (0x52000000u));
            g.fillRoundedRectangle (chip.toFloat(), 3.0f);
            g.setColour (juce::Colour (0xFF64DCA0u));
            g.setFont (chipFont);
            g.drawText (note, chip, juce::Justification::centred, false);
        }
    }

    if (canAdd_)
    {
        g.setColour (paletteColour (ThemeRole::accent));
        g.fillRect (addTabArea_);
        if (addHovered_)
        {
            g.setColour (juce::Colour (0x10FFFFFFu));
            g.fillRect (addTabArea_);
        }
        drawVectorIcon (g, 0, juce::Rectangle<float> (14.0f, 14.0f).withCentre (addTabArea_.toFloat().getCentre()), juce::Colours::white);
    }
}

int BankTabsComponent::tabAt (juce::Point<int> point) const
{
    // A point in the 2 px gap between two tabs belongs to neither and gives -1.
    for (int i = 0; i < (int) tabAreas_.size(); ++i)
        if (tabAreas_[(size_t) i].contains (point))
            return i;
    return -1;
}

void BankTabsComponent::mouseMove (const juce::MouseEvent& e)
{
    const int hovered = tabAt (e.getPosition());
    const bool add = canAdd_ && addTabArea_.contains (e.getPosition());
    if (hovered != hoveredIndex_ || add != addHovered_)
    {
        hoveredIndex_ = hovered;
        addHovered_ = add;
        repaint();
    }
}

void BankTabsComponent::mouseExit (const juce::MouseEvent&)
{
    if (hoveredIndex_ != -1 || addHovered_)
    {
        hoveredIndex_ = -1;
        addHovered_ = false;
        repaint();
    }
}

void BankTabsComponent::mouseDown (const juce::MouseEvent& e)
{
    const int i = tabAt (e.getPosition());
    if (i >= 0)
    {
        // The tab is selected whichever button was pressed, so the menu and the delete question
        // open on a Bank that is already selected. The right button is tested first and wins over
        // Ctrl+Alt.
        setSelectedIndex (i);
        if (onSelectBank)
            onSelectBank (i);
        if (e.mods.isRightButtonDown())
            showContextMenu (i, e.getScreenPosition());
        else if (e.mods.isCtrlDown() && e.mods.isAltDown())
            confirmDelete (i);
        return;
    }
    // addTabArea_ is computed even when the Set is full, so canAdd_ has to be tested as well as
    // the area.
    if ((e.mods.isLeftButtonDown() || e.mods.isMiddleButtonDown()) && canAdd_ && addTabArea_.contains (e.getPosition()) && onAddBank)
        onAddBank();
}

void BankTabsComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Both presses of the double click have already gone through mouseDown(), so onSelectBank has
    // fired before the rename starts.
    const int i = tabAt (e.getPosition());
    if (i >= 0)
        startInlineRename (i);
}

void BankTabsComponent::startInlineRename (int bankIndex)
{
    const auto* bank = model_->findBank (bankIndex);
    if (bank == nullptr || ! juce::isPositiveAndBelow (bankIndex, (int) tabAreas_.size()))
        return;

    // A new field replaces an open one (which commits nothing).
    renamingIndex_ = -1;
    // renamingIndex_ is -1 by now, so a commitRename() reached while the old field goes away
    // returns at its first test.
    discardRenameEditor();
    renameEditor_ = std::make_unique<juce::TextEditor> ("BankRename");
    auto& editor = *renameEditor_;
    applyThemeToTextEditor (editor);
    editor.setInputRestrictions (maxNameLength);
    editor.setText (bank->name, false);
    const auto tab = tabAreas_[(size_t) bankIndex];
    editor.setBounds (tab.getX() + 8, tab.getY() + 4, juce::jmax (tab.getWidth() - 16, 0), juce::jmax (tab.getHeight() - 8, 0));
    // Return and loss of focus both commit. Whichever comes first resets renamingIndex_, which
    // turns the other into a no-op.
    editor.onReturnKey = [this, bankIndex] { commitRename (bankIndex); };
    editor.onFocusLost = [this, bankIndex] { commitRename (bankIndex); };
    editor.onEscapeKey = [this] { cancelRename(); };
    addAndMakeVisible (editor);
    editor.selectAll();
    editor.grabKeyboardFocus();
    // Set after the field has taken the focus: until then, a focus change during set-up can't
    // commit anything.
    renamingIndex_ = bankIndex;
    repaint();
}

void BankTabsComponent::commitRename (int bankIndex)
{
    if (bankIndex != renamingIndex_ || renameEditor_ == nullptr)
        return;
    // The text is read before the field is discarded. A name that is blank after trimming ends the
    // rename without calling onRenameBank.
    const auto text = renameEditor_->getText().trim().substring (0, maxNameLength);
    renamingIndex_ = -1;
    discardRenameEditor();
    if (text.isNotEmpty() && onRenameBank)
        onRenameBank (bankIndex, text);
    repaint();
}

void BankTabsComponent::cancelRename()
{
    renamingIndex_ = -1;
    discardRenameEditor();
    repaint();
}

void BankTabsComponent::discardRenameEditor()
{
    if (renameEditor_ == nullptr)
        return;
    // The field may be the caller of this (its own callback): it leaves the
    // strip now and is destroyed one message later.
    renameEditor_->onReturnKey = nullptr;
    // The callbacks go before the field is removed, because removing a focused field takes its
    // focus away and would otherwise run commitRename().
    renameEditor_->onFocusLost = nullptr;
    renameEditor_->onEscapeKey = nullptr;
    removeChildComponent (renameEditor_.get());
    // callAsync() needs a copyable function, hence the shared_ptr. The body is empty on purpose:
    // the field is destroyed along with the lambda that holds it.
    juce::MessageManager::callAsync ([editor = std::shared_ptr<juce::TextEditor> (renameEditor_.release())] {});
}

void BankTabsComponent::showContextMenu (int bankIndex, juce::Point<int> screenPosition)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("BANK");
    juce::PopupMenu::Item settings, import, exportBank, exportCollection;
    menu.addItem (makeIconMenuItem (settings, 1, "Bank Settings...", "settings-cogwheel-button", 14));
    menu.addSeparator();
    menu.addItem (makeIconMenuItem (import, 2, "Import bank...", "package-delivery-box-13", 36));
    menu.addItem (makeIconMenuItem (exportBank, 3, "Export bank...", "package-delivery-box-11", 40));
    menu.addItem (makeIconMenuItem (exportCollection, 4, "Export bank collection...", "import-export", 39));

    // A 2 x 2 px target around the pointer makes the menu open there instead of along the edge of
    // the strip.
    const juce::Rectangle<int> target (screenPosition.x - 1, screenPosition.y - 1, 2, 2);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (target),
                        [safe = juce::WeakReference<BankTabsComponent> (this), bankIndex] (int result) {
                            // The menu answers later, when the strip may be gone. The numbers
                            // match the item ids above, and a dismissed menu returns 0, which
                            // picks no callback.
                            auto* self = safe.get();
                            if (self == nullptr)
                                return;
                            const std::function<void (int)>* callback = nullptr;
                            switch (result)
                            {
                                case 1: callback = &self->onBankSettings; break;
                                case 2: callback = &self->onImportIntoBank; break;
                                case 3: callback = &self->onExportBank; break;
                                case 4: callback = &self->onExportBankCollection; break;
                                default: break;
                            }
                            if (callback != nullptr && *callback)
                                (*callback) (bankIndex);
                        });
}

juce::String BankTabsComponent::deleteMessage (int bankIndex) const
{
    const auto* bank = model_->findBank (bankIndex);
    const auto name = bank != nullptr ? bank->name : juce::String();
    // The count still includes the Bank to be deleted: with five or more the sentence just ends,
    // with four or fewer it announces the empty replacement.
    return "Delete \"" + name + "\"? All carts in this bank will be removed"
           + ((int) model_->banks.size() >= 5 ? juce::String (".") : juce::String (" and the slot will be restored as an empty default Bank."));
}

void BankTabsComponent::confirmDelete (int bankIndex)
{
    if (model_->findBank (bankIndex) == nullptr)
        return;

    auto panel = std::make_unique<ConfirmPanel> (deleteMessage (bankIndex),
                                                 [safe = juce::WeakReference<BankTabsComponent> (this), bankIndex] {
                                                     // The question can outlive the strip, so the weak
                                                     // reference is tested when Delete is clicked, not
                                                     // when the window opens.
                                                     if (auto* self = safe.get(); self != nullptr && self->onDeleteBank)
                                                         self->onDeleteBank (bankIndex);
                                                 });
    applyThemeRecursively (*panel);
    launchModalDialogWindow (this, "Delete bank", std::move (panel));
}
} // namespace plinova
