/*
 * Builds two pages of a settings dialog, one for how pads are coloured and one for the size of the
 * pad grid, with the small controls they draw themselves. The colour page keeps the current mode
 * and colour; the choice buttons and the picker change them, the preview reads them back while
 * painting, and the action buttons hand them to the caller's callbacks. On the grid page the two
 * steppers hold the size, and a standard preset or a stepper change goes through refreshTotals
 * before the new size is reported. Neither page calls its callbacks during construction.
 */
#include "cartwall/editor/ColourPickerPopover.h"
#include "cartwall/setsettings/PanelSettingsDialog.h"
#include "cartwall/setsettings/SettingsPageParts.h"

#include "settings/AutoColour.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
// One entry of the preset row. Rows are stored before columns while the label reads columns first,
// so "6 x 4 (24)" is 4 rows of 6 columns.
struct GridPreset
{
    const char* label;
    int rows;
    int columns;
};

constexpr GridPreset gridPresets[] = { { "6 x 4 (24)", 4, 6 }, { "4 x 4 (16)", 4, 4 }, { "8 x 4 (32)", 4, 8 }, { "8 x 9 (72)", 9, 8 },
                                       { "Custom...", 0, 0 } };
// Index of the Custom entry, which has to stay last: presetForGrid searches just the entries
// before it, so its 0 x 0 size is never matched. The page's loops over five buttons must change
// together with the table.
constexpr int customPreset = 4;

// Background shared by the auto-colour choices and the grid presets. It draws no text, so callers
// paint their caption after it or the fill would cover it.
void paintChoiceRow (juce::Graphics& g, juce::Button& b, bool selected, bool hovered)
{
    // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it inside the
    // button, where it isn't clipped.
    auto bounds = b.getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (paletteColour (selected ? ThemeRole::selectedChoiceBackground : ThemeRole::choiceBackground)
                     .brighter (hovered ? 0.08f : 0.0f));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (paletteColour (selected ? ThemeRole::accent : ThemeRole::subtleOutline));
    g.drawRoundedRectangle (bounds, 4.0f, 1.0f);
}
} // namespace

// --- General tab ------------------------------------------------------------------------

PanelSettingsDialog::GeneralPage::AutoColourChoiceButton::AutoColourChoiceButton (const juce::String& text, AutoColourMode value)
    : juce::ToggleButton (text), value_ (value)
{
}

void PanelSettingsDialog::GeneralPage::AutoColourChoiceButton::paintButton (juce::Graphics& g, bool isHovered, bool)
{
    const bool on = getToggleState();
    paintChoiceRow (g, *this, on, isHovered);
    // The ring is 12 pixels across and centred vertically: at a height of 30 it runs from y = 9 to
    // y = 21. It ends at x = 22, which leaves 8 pixels before the caption that starts at 30.
    const juce::Rectangle<float> ring (10.0f, (float) getHeight() * 0.5f - 6.0f, 12.0f, 12.0f);
    g.setColour (paletteColour (on ? ThemeRole::accent : ThemeRole::textSecondary));
    g.drawEllipse (ring.reduced (0.5f), 1.0f);
    // The dot has no setColour of its own and relies on the accent colour chosen for the ring just
    // above.
    if (on)
        g.fillEllipse (ring.withSizeKeepingCentre (5.0f, 5.0f));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f));
    g.drawText (getButtonText(), getLocalBounds().withTrimmedLeft (30).withTrimmedRight (6), juce::Justification::centredLeft, true);
}

PanelSettingsDialog::GeneralPage::ShadeSwatchButton::ShadeSwatchButton() : juce::Button ("swatch")
{
    // Lets a parent find this button with findChildWithID, so the string has to match whatever
    // looks it up.
    setComponentID ("bank-shade-seed-swatch");
    setTooltip ("Choose the bank colour used for generated shades.");
}

void PanelSettingsDialog::GeneralPage::ShadeSwatchButton::paintButton (juce::Graphics& g, bool isHovered, bool)
{
    const auto bounds = getLocalBounds();
    g.setColour (juce::Colour (colour));
    g.fillRect (bounds);
    g.setColour (paletteColour (isHovered ? ThemeRole::accent : ThemeRole::outline));
    g.drawRect (bounds, 1);
    // A 9 x 9 badge in the bottom right corner, held one pixel in from both edges so the outline
    // drawn before it stays visible.
    const juce::Rectangle<int> patch (bounds.getRight() - 10, bounds.getBottom() - 10, 9, 9);
    g.setColour (paletteColour (ThemeRole::dialogBackground));
    g.fillRect (patch);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    // The centre is 4 pixels into the patch, so the two 5-pixel bars run from offset 2 to offset 6
    // and form a symmetrical plus sign.
    const auto c = patch.getCentre();
    g.fillRect (c.x - 2, c.y, 5, 1);
    g.fillRect (c.x, c.y - 2, 1, 5);
}

// Works out the colour of one sample cell from the page's current mode and colour, so repainting
// the preview is enough after either changes. The index counts along the rows of a fixed 4 x 6
// sample, whatever size the real grid has: row 2, column 3 gives 15.
juce::uint32 PanelSettingsDialog::GeneralPage::AutoColourPreview::cellColour (int row, int column) const
{
    const int index = row * 6 + column;
    switch (page_.mode())
    {
        case AutoColourMode::paletteCycle: return pickAutoColourForPad (index, 4, 6);
        // The twelve colours repeat every two rows of the sample, so index 15 shows the same
        // colour as index 3.
        case AutoColourMode::rainbow: return padRainbowColours[(size_t) (index % 12)];
        case AutoColourMode::shadesOfBankColour: return bankShadeColour (page_.colour(), index);
        case AutoColourMode::off:
        default: return page_.colour();
    }
}

void PanelSettingsDialog::GeneralPage::AutoColourPreview::paint (juce::Graphics& g)
{
    // The page gives the preview whatever height is left over, which can be nothing.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    g.setColour (paletteColour (ThemeRole::previewBackground));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (paletteColour (ThemeRole::subtleOutline));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 4.0f, 1.0f);
    // 22 is two 8-pixel margins plus three 2-pixel gaps, and 26 is the same margins plus five
    // gaps. The smaller result keeps the cells square: 200 x 100 gives min (19, 29) = 19, a grid
    // of 124 x 82 starting at (38, 9). The floor of 6 keeps cells visible when space is short.
    const int side = std::max (6, std::min ((getHeight() - 22) / 4, (getWidth() - 26) / 6));
    const int gridW = 6 * side + 5 * 2, gridH = 4 * side + 3 * 2;
    const int x0 = (getWidth() - gridW) / 2, y0 = (getHeight() - gridH) / 2;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
        {
            g.setColour (juce::Colour (cellColour (r, c)));
            g.fillRect (x0 + c * (side + 2), y0 + r * (side + 2), side, side);
        }
}

// Takes the starting mode and colour, then wires the controls. Initial toggle states are set
// before onStateChange is assigned, so setting up the buttons can't run the mode handler.
PanelSettingsDialog::GeneralPage::GeneralPage (AutoColourMode mode, juce::uint32 colour, ScaffoldActions actions)
    : mode_ (mode), colour_ (colour), actions_ (std::move (actions))
{
    addStyledLabel (*this, title_, "General", form::configurePageTitle);
    addStyledLabel (*this, section_, "Auto-colour new cues", form::configureSectionTitle);
    // The text holds a UTF-8 dash, which juce::String needs to be told about through
    // CharPointer_UTF8. The space after the last escape also matters: a hex digit there would be
    // read as part of the escape.
    addStyledLabel (*this, description_,
                   juce::CharPointer_UTF8 ("Pads pick their own colour automatically when filled \xe2\x80\x94 the wall reads as "
                                           "a colour map rather than a grid of identical tiles. Palette cycle maps a 48-colour "
                                           "mix by grid position. Rainbow uses the bright 12-colour row. Shades of bank colour "
                                           "generates a tonal ramp from the selected colour. Off uses the bank's default."),
                   form::configureDescription);
    addStyledLabel (*this, scaffoldSection_, "Scaffold / Seed", form::configureSectionTitle);
    // The position in this list is cast to AutoColourMode, so the order must follow the numeric
    // order of the enum.
    const char* names[] = { "Off", "Palette cycle", "Rainbow", "Shades of bank colour" };
    for (int i = 0; i < 4; ++i)
    {
        auto button = std::make_unique<AutoColourChoiceButton> (names[i], (AutoColourMode) i);
        button->setClickingTogglesState (true);
        // Sharing one non-zero group id makes JUCE switch off the other choices when one is
        // switched on. The id must differ from other radio groups under the same parent.
        button->setRadioGroupId (0x6a11);
        button->setToggleState ((int) mode_ == i, juce::dontSendNotification);
        auto* raw = button.get();
        // JUCE also calls onStateChange for hover and press changes, and for the button being
        // switched off. Testing both the toggle state and the stored mode leaves just the real
        // change of mode. The raw pointer stays valid because choices_ keeps the button.
        button->onStateChange = [this, raw] {
            if (raw->getToggleState() && mode_ != raw->value())
            {
                mode_ = raw->value();
                preview_.repaint();
            }
        };
        addAndMakeVisible (*button);
        choices_[(size_t) i] = std::move (button);
    }
    swatch_.colour = colour_;
    swatch_.onClick = [this] { showShadeColourPicker(); };
    addAndMakeVisible (swatch_);
    // The mode and colour are read when the button is clicked, not when the handler is made, so
    // the action gets the latest selection. The test guards against calling an empty
    // std::function, which would throw.
    recolour_.onClick = [this] { if (actions_.recolourAll) actions_.recolourAll (mode_, colour_); };
    fill_.onClick = [this] { if (actions_.fillEmpty) actions_.fillEmpty (mode_, colour_); };
    clear_.onClick = [this] { if (actions_.clearAll) actions_.clearAll(); };
    for (auto* b : { &recolour_, &fill_, &clear_ })
        addAndMakeVisible (b);
    addAndMakeVisible (preview_);
}

// Keeps the swatch's own copy of the colour in step with the page's, then repaints what depends on
// it. No action runs here; pads are touched through the buttons below.
void PanelSettingsDialog::GeneralPage::setColour (juce::uint32 colour)
{
    colour_ = colour;
    swatch_.colour = colour;
    swatch_.repaint();
    preview_.repaint();
    repaint();
}

void PanelSettingsDialog::GeneralPage::showShadeColourPicker()
{
    // The picker may report a colour after the page has been deleted. The SafePointer turns null
    // in that case, where a plain this would dangle.
    showColourPicker (swatch_, colour_, [safe = juce::Component::SafePointer<GeneralPage> (this)] (juce::Colour picked) {
        if (safe != nullptr)
            safe->setColour (picked.getARGB());
    }, nullptr);
}

// Stacks the sections from the top and lets the choices wrap, so the lower part starts at a height
// that depends on the page width.
void PanelSettingsDialog::GeneralPage::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (24));
    area.removeFromTop (8);
    section_.setBounds (area.removeFromTop (18));
    area.removeFromTop (4);
    description_.setBounds (area.removeFromTop (72));
    area.removeFromTop (8);
    const auto font = makeUiFont (12.0f, true);
    int x = area.getX(), y = area.getY();
    // Places a control at the running position, or starts a new row 36 pixels lower (30 of control
    // and 6 of gap) when it would cross the right edge. The first test keeps a control that is
    // wider than the page on its current row instead of leaving an empty one above it.
    auto place = [&] (juce::Component& c, int w) {
        if (x > area.getX() && x + w > area.getRight())
        {
            x = area.getX();
            y += 36;
        }
        c.setBounds (x, y, w, 30);
        x += w + 6;
    };
    for (auto& choice : choices_)
        place (*choice, textPixelWidth (font, choice->getButtonText()) + 44);
    place (swatch_, 30);
    // Continues 12 pixels below the last row used. The first row is at y = 150, so the scaffold
    // title lands at 192 with one row and at 228 after one wrap.
    area.setTop (y + 30 + 12);
    scaffoldSection_.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    auto row = area.removeFromTop (30);
    // When the page is narrow the buttons give way from the right: this one keeps its width
    // longest and clear_ shrinks to zero first.
    recolour_.setBounds (row.removeFromLeft (std::min (150, row.getWidth())));
    row.removeFromLeft (8);
    fill_.setBounds (row.removeFromLeft (std::min (140, std::max (0, row.getWidth()))));
    row.removeFromLeft (8);
    clear_.setBounds (row.removeFromLeft (std::min (150, std::max (0, row.getWidth()))));
    area.removeFromTop (8);
    preview_.setBounds (area);
}

// --- Grid tab ----------------------------------------------------------------------------

PanelSettingsDialog::GridPage::NumberStepper::NumberStepper()
{
    label_.setJustificationType (juce::Justification::centred);
    label_.setFont (uiFont (16.0f));
    label_.setColour (juce::Label::outlineColourId, paletteColour (ThemeRole::outline));
    label_.setText ("1", juce::dontSendNotification);
    minus_.onClick = [this] { setValue (value_ - 1, true); };
    plus_.onClick = [this] { setValue (value_ + 1, true); };
    addAndMakeVisible (minus_);
    addAndMakeVisible (label_);
    addAndMakeVisible (plus_);
}

// Sets the range and value without calling onChange, so it can be used during set-up. A maximum
// below the minimum is raised to it, because jlimit needs an ordered range; configure (1, 16, 20)
// ends at 16.
void PanelSettingsDialog::GridPage::NumberStepper::configure (int min, int max, int value)
{
    minimum_ = min;
    maximum_ = std::max (min, max);
    value_ = juce::jlimit (minimum_, maximum_, value_);
    value_ = juce::jlimit (minimum_, maximum_, value);
    label_.setText (juce::String (value_), juce::dontSendNotification);
    setVisible (true);
}

// Clamps first and compares afterwards, so a click that can't move the value stays silent: plus at
// 16 asks for 17, gets 16 and doesn't call onChange. With notify false the value and label still
// change, which is how presets set both steppers without a report for each.
void PanelSettingsDialog::GridPage::NumberStepper::setValue (int v, bool notify)
{
    v = juce::jlimit (minimum_, maximum_, v);
    const bool changed = v != value_;
    value_ = v;
    label_.setText (juce::String (value_), juce::dontSendNotification);
    if (changed && notify && onChange)
        onChange();
}

// JUCE calls this after the enabled state changes, so the page can switch the stepper as a whole
// and the parts follow.
void PanelSettingsDialog::GridPage::NumberStepper::enablementChanged()
{
    const bool on = isEnabled();
    minus_.setEnabled (on);
    plus_.setEnabled (on);
    label_.setEnabled (on);
    repaint();
}

void PanelSettingsDialog::GridPage::NumberStepper::resized()
{
    auto area = getLocalBounds();
    // Buttons take 30 pixels, or a third of a narrow stepper. At 134 wide the label gets the
    // middle 74, less 4 on either side; at 60 wide the three parts get 20 each.
    const int w = std::min (30, area.getWidth() / 3);
    minus_.setBounds (area.removeFromLeft (w));
    plus_.setBounds (area.removeFromRight (w));
    label_.setBounds (area.reduced (4, 0));
}

// Shows the toggle state that the page sets from selectedPreset_, with a stronger caption for the
// current preset.
void PanelSettingsDialog::GridPage::GridPresetButton::paintButton (juce::Graphics& g, bool isHovered, bool)
{
    paintChoiceRow (g, *this, getToggleState(), isHovered);
    g.setColour (paletteColour (getToggleState() ? ThemeRole::textPrimary : ThemeRole::textSecondary));
    g.setFont (uiFont (16.0f, getToggleState()));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

// Draws the grid at scale. Both rows and columns must be at least 1, since the cell sizes divide
// by them; refreshTotals makes sure of that.
void PanelSettingsDialog::GridPage::LayoutPreviewComponent::paint (juce::Graphics& g)
{
    g.setColour (paletteColour (ThemeRole::previewBackground));
    g.fillRect (getLocalBounds());
    g.setColour (paletteColour (ThemeRole::subtleOutline));
    g.drawRect (getLocalBounds(), 1);
    // Takes off 7 pixels of margin on both sides and the 2-pixel gaps between cells. At 200 wide
    // with 6 columns that is (200 - 14 - 12 + 2) / 6 = 29, and the 2 pixels lost to rounding stay
    // free at the right.
    const int cellW = std::max (2, (getWidth() - 14 - 2 * columns + 2) / columns);
    const int cellH = std::max (2, (getHeight() - 14 - 2 * rows + 2) / rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            auto colour = paletteColour (ThemeRole::emptyPadBackground);
            // Slots count along the rows, so the same cue moves when the column count changes:
            // slot 7 is row 1, column 1 with 6 columns, but row 0, column 7 with 8.
            const int slot = r * columns + c;
            // If two cells name the same slot the later one wins. Cells beyond the grid match no
            // slot and are simply not drawn.
            for (const auto& cell : cells)
                if (cell.slot == slot)
                    colour = juce::Colour (cell.colour);
            g.setColour (colour);
            g.fillRect (7 + c * (cellW + 2), 7 + r * (cellH + 2), cellW, cellH);
        }
}

// Finds the preset with exactly this size, or Custom if there is none: 4 rows by 6 columns gives
// 0, and 5 by 5 gives 4.
int PanelSettingsDialog::GridPage::presetForGrid (int rows, int columns) noexcept
{
    for (int i = 0; i < customPreset; ++i)
        if (gridPresets[i].rows == rows && gridPresets[i].columns == columns)
            return i;
    return customPreset;
}

PanelSettingsDialog::GridPage::GridPage (int rows, int columns, std::vector<GridPreviewCell> cells,
                                         std::function<void (int, int)> changeCallback)
    : cells_ (std::move (cells)), onChange_ (std::move (changeCallback))
{
    addStyledLabel (*this, title_, "Grid", form::configurePageTitle);
    addStyledLabel (*this, presetsSection_, "Presets", form::configureSectionTitle);
    addStyledLabel (*this, presetsDescription_,
                   "Most operators pick a standard size. Custom unlocks the rows / columns controls below.",
                   form::configureDescription);
    addStyledLabel (*this, sizeSection_, "Grid Size", form::configureSectionTitle);
    addStyledLabel (*this, rowsCaption_, "Rows", form::configureFieldCaption);
    addStyledLabel (*this, columnsCaption_, "Columns", form::configureFieldCaption);
    addStyledLabel (*this, total_, {}, form::configureFieldLabel);
    total_.setJustificationType (juce::Justification::centred);
    total_.setColour (juce::Label::outlineColourId, paletteColour (ThemeRole::outline));
    addStyledLabel (*this, sizeDescription_,
                   "Live-preview behind the dialog - the cartwall reflows as you change values. Larger grids switch to a "
                   "tighter pad font automatically.",
                   form::configureDescription);
    addStyledLabel (*this, previewSection_, "Preview", form::configureSectionTitle);
    addStyledLabel (*this, assigned_, {}, form::configureDescription);
    addAndMakeVisible (preview_);

    // The steppers need their range and value before refreshTotals reads them at the end of the
    // constructor. Sizes outside 1 to 16 are clamped here.
    rowsStepper_.configure (1, 16, rows);
    columnsStepper_.configure (1, 16, columns);
    rowsStepper_.onChange = [this] { stepperChanged(); };
    columnsStepper_.onChange = [this] { stepperChanged(); };
    addAndMakeVisible (rowsStepper_);
    addAndMakeVisible (columnsStepper_);

    for (int i = 0; i < 5; ++i)
    {
        auto button = std::make_unique<GridPresetButton> (gridPresets[i].label);
        button->onClick = [this, i] { choosePreset (i); };
        addAndMakeVisible (*button);
        presets_[(size_t) i] = std::move (button);
    }
    selectedPreset_ = presetForGrid (rows, columns);
    for (int i = 0; i < 5; ++i)
        presets_[(size_t) i]->setToggleState (i == selectedPreset_, juce::dontSendNotification);
    rowsStepper_.setEnabled (selectedPreset_ == customPreset);
    columnsStepper_.setEnabled (selectedPreset_ == customPreset);
    refreshTotals();
}

// Selects a preset and unlocks the steppers for Custom alone. Custom keeps the size already shown
// and reports nothing, so going there from 8 x 9 leaves 9 rows and 8 columns ready to edit.
void PanelSettingsDialog::GridPage::choosePreset (int index)
{
    if (index < 0 || index > customPreset)
        return;
    selectedPreset_ = index;
    for (int i = 0; i < 5; ++i)
        presets_[(size_t) i]->setToggleState (i == index, juce::dontSendNotification);
    rowsStepper_.setEnabled (index == customPreset);
    columnsStepper_.setEnabled (index == customPreset);
    if (index == customPreset)
        return;
    // While suppress_ is set, stepperChanged does nothing, so a callback that moves a stepper
    // can't start a second report. The earlier value is restored, not plain false, so a nested
    // call doesn't lift the outer one's guard.
    const bool wasSuppressed = suppress_;
    suppress_ = true;
    rowsStepper_.setValue (gridPresets[index].rows, false);
    columnsStepper_.setValue (gridPresets[index].columns, false);
    refreshTotals();
    // Reports once, after both values are in place. Going from 4 x 6 to 9 x 8 one value at a time
    // would otherwise expose a 9 x 6 grid in between.
    if (onChange_)
        onChange_ (rowsStepper_.value(), columnsStepper_.value());
    suppress_ = wasSuppressed;
}

// Runs for changes made with the plus and minus buttons. The preset isn't looked up again, so
// stepping to 4 x 4 leaves Custom selected and the steppers enabled.
void PanelSettingsDialog::GridPage::stepperChanged()
{
    if (suppress_)
        return;
    refreshTotals();
    if (onChange_)
        onChange_ (rowsStepper_.value(), columnsStepper_.value());
}

// Brings the total, the preview and the assigned count in line with the steppers; call it after
// any change to them.
void PanelSettingsDialog::GridPage::refreshTotals()
{
    const int r = rowsStepper_.value(), c = columnsStepper_.value();
    total_.setText ("Total: " + juce::String (r * c) + " pads", juce::dontSendNotification);
    preview_.rows = std::max (r, 1);
    preview_.columns = std::max (c, 1);
    // The full list is passed on and never trimmed, so cues hidden by a smaller grid come back
    // when it grows.
    preview_.cells = cells_;
    preview_.repaint();
    const int m = r * c;
    // Counts cells whose slot lies inside the grid. At 4 x 6 the slots -1, 0, 5 and 30 give 2 of
    // 24; at 9 x 8 slot 30 counts too, giving 3 of 72.
    const auto n = std::count_if (cells_.begin(), cells_.end(), [m] (const GridPreviewCell& cell) { return cell.slot >= 0 && cell.slot < m; });
    assigned_.setText ("Filled cells show assigned cues at scale - " + juce::String ((int) n) + " of " + juce::String (m) + " assigned.",
                       juce::dontSendNotification);
}

void PanelSettingsDialog::GridPage::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (24));
    area.removeFromTop (8);
    presetsSection_.setBounds (area.removeFromTop (18));
    area.removeFromTop (4);
    presetsDescription_.setBounds (area.removeFromTop (22));
    area.removeFromTop (6);
    auto row = area.removeFromTop (30);
    // Measures with the font variant used for a selected preset, so widths don't depend on which
    // one is selected.
    const auto font = uiFont (16.0f, true);
    for (auto& preset : presets_)
    {
        const int w = std::min (row.getWidth(), textPixelWidth (font, preset->getButtonText()) + 42);
        preset->setBounds (row.removeFromLeft (w));
        row.removeFromLeft (std::min (6, row.getWidth()));
    }
    area.removeFromTop (14);
    // The left column holds the size controls, at most 313 wide, which fits two 134-pixel steppers
    // and their 16-pixel gap. The preview column gets the rest and is the first to shrink.
    auto left = area.removeFromLeft (std::min (313, area.getWidth()));
    area.removeFromLeft (std::min (16, area.getWidth()));
    auto right = area;

    sizeSection_.setBounds (left.removeFromTop (18));
    left.removeFromTop (6);
    auto captions = left.removeFromTop (18);
    rowsCaption_.setBounds (captions.removeFromLeft (134));
    captions.removeFromLeft (16);
    columnsCaption_.setBounds (captions.removeFromLeft (134));
    left.removeFromTop (4);
    auto steppers = left.removeFromTop (30);
    rowsStepper_.setBounds (steppers.removeFromLeft (134));
    steppers.removeFromLeft (16);
    columnsStepper_.setBounds (steppers.removeFromLeft (std::min (134, std::max (0, steppers.getWidth()))));
    left.removeFromTop (8);
    total_.setBounds (left.removeFromTop (28).withWidth (std::min (116, left.getWidth())));
    left.removeFromTop (6);
    sizeDescription_.setBounds (left);

    previewSection_.setBounds (right.removeFromTop (18));
    right.removeFromTop (6);
    preview_.setBounds (right.removeFromTop (std::min (126, right.getHeight())));
    right.removeFromTop (6);
    assigned_.setBounds (right);
}
} // namespace plinova
