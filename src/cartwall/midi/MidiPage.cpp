/*
 * Builds the MIDI settings page: one row per bindable action with learn and clear, and one tile
 * per MIDI input that switches it on or off. Rows and tiles hold no bindings themselves; they read
 * and change them through the access callbacks, then redraw. A change in one row goes through
 * onChanged to updateHint, which sets the hint and refreshes every row. Rows are created once in a
 * fixed order and the layout finds each tab's group by counting from the start, so order and
 * counts must agree. Device tiles are rebuilt whenever the device manager reports a change.
 */
#include "cartwall/midi/MidiPage.h"

#include "cartwall/midi/MidiBindingText.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
const juce::String restingHint ("Click Learn on a row, then use its control: a button for transport / deck / bank actions, "
                                "or a knob or fader for the volume and tempo rows.");

bool isBankSelect (CcAction a) noexcept
{
    return (int) a >= 4 && (int) a <= 11;
}
} // namespace

void drawMidiKeyboardBadge (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const float side = std::min (area.getWidth(), area.getHeight());
    // Everything is scaled from the shorter side, so the badge stays square in any area. With a
    // side of 46 the keyboard body is 27.6 wide and each of its four keys 6.9.
    const auto square = area.withSizeKeepingCentre (side, side);
    g.setColour (colour.withAlpha (0.14f));
    g.fillRoundedRectangle (square, 4.0f);
    g.setColour (colour.withAlpha (0.96f));
    g.drawRoundedRectangle (square, 4.0f, 1.2f);

    const auto body = square.reduced (side * 0.2f, side * 0.26f);
    g.setColour (colour.withAlpha (0.88f));
    g.fillRect (body);
    const float keyWidth = body.getWidth() / 4.0f;
    g.setColour (juce::Colours::black.withAlpha (0.96f));
    for (int i = 1; i < 4; ++i)
        g.fillRect (body.getX() + keyWidth * i - 0.5f, body.getY(), 1.0f, body.getHeight());
    g.setColour (juce::Colours::black.withAlpha (0.98f));
    // Each black key is centred on a boundary between two white keys: it starts a quarter key to
    // the left and is half a key wide, covering the upper 58 % of the body.
    for (int i = 1; i < 4; ++i)
        g.fillRect (body.getX() + keyWidth * i - keyWidth * 0.25f, body.getY(), keyWidth * 0.5f, body.getHeight() * 0.58f);
}

MidiPage::BindingRow::BindingRow (CcAction action, CcBindingsAccess& access, bool bankSelect)
    : action_ (action), access_ (access), tile_ (bankSelect ? 60 : 76)
{
    juce::String name (ccActionName (action));
    if (bankSelect)
        name = name.replace ("Select bank", "Bank");
    nameLabel_.setText (name, juce::dontSendNotification);
    form::configureSectionTitle (nameLabel_);
    nameLabel_.setMinimumHorizontalScale (1.0f);
    tile_.onLearn = [this] { toggleLearn(); };
    tile_.onClear = [this]
    {
        // A pending learn is cancelled before the binding is cleared, so it can't bind the action
        // again afterwards.
        if (learning_ && access_.cancelLearn)
            access_.cancelLearn();
        if (access_.clearBinding)
            access_.clearBinding (action_);
        // Must be reset before refresh(), which would otherwise go on showing the listening state
        // instead of the cleared binding.
        learning_ = false;
        refresh();
        if (onChanged)
            onChanged();
    };
    addAndMakeVisible (nameLabel_);
    addAndMakeVisible (tile_);
    // onChanged is still empty here, so the first display is drawn directly; the page sets the
    // callback after construction.
    refresh();
}

void MidiPage::BindingRow::toggleLearn()
{
    // The same button starts and cancels: a second click while listening ends the learn and leaves
    // the binding as it was.
    if (learning_)
    {
        if (access_.cancelLearn)
            access_.cancelLearn();
        learning_ = false;
        refresh();
        if (onChanged)
            onChanged();
        return;
    }
    // The listening state is set and shown before beginLearn is called. If the result arrived
    // during that call, setting the flag afterwards would leave the row listening for good.
    learning_ = true;
    refresh();
    if (onChanged)
        onChanged();
    // The row may be destroyed before a control is moved, so the callback holds a SafePointer and
    // does nothing once the row is gone. The learned binding passed in is ignored, because
    // refresh() reads the current one through getBinding.
    if (access_.beginLearn)
        access_.beginLearn (action_, [safe = juce::Component::SafePointer<BindingRow> (this)] (CcBinding)
        {
            if (auto* row = safe.getComponent())
            {
                row->learning_ = false;
                row->refresh();
                if (row->onChanged)
                    row->onChanged();
            }
        });
}

void MidiPage::BindingRow::refresh()
{
    // Without a getBinding callback the row shows as not set. Listening takes precedence over any
    // stored binding, and a controller is shown only when the binding has no note.
    const auto binding = access_.getBinding ? access_.getBinding (action_) : CcBinding { action_, 0, -1, -1 };
    if (learning_)
        tile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\xa6"), "listening", true);
    else if (binding.controller < 0 && binding.note < 0)
        tile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\x94"), "not set", true);
    else if (binding.note < 0)
        tile_.setDisplay ("CC" + juce::String (binding.controller), midiChannelText (binding.channel), false);
    else
    {
        // Conflicts are asked for only with note bindings; a warning takes the place of the
        // channel text.
        const auto conflict = access_.describeConflict ? access_.describeConflict (action_) : juce::String();
        tile_.setDisplay ("Note " + juce::String (binding.note),
                          conflict.isNotEmpty() ? juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\xa0 conflict"))
                                                : midiChannelText (binding.channel),
                          false);
    }
    tile_.setLearnCaption (learning_ ? "Cancel" : "Learn");
}

void MidiPage::BindingRow::resized()
{
    auto area = getLocalBounds();
    nameLabel_.setBounds (area.removeFromTop (18));
    area.removeFromTop (4);
    // Must match the tile size chosen in the constructor. With the 18 px name and 4 px gap, a 76
    // px tile needs a row of 98 and a 60 px tile one of 82, the heights layoutTab gives them.
    const int size = isBankSelect (action_) ? 60 : 76;
    tile_.setBounds (area.getX(), area.getY(), std::min (area.getWidth(), size * 2 + 8), std::min (size, area.getHeight()));
}

MidiPage::DeviceTile::DeviceTile (const juce::String& name, bool active, bool placeholder)
    : deviceName_ (name), placeholder_ (placeholder), active_ (active)
{
}

void MidiPage::DeviceTile::mouseDown (const juce::MouseEvent&)
{
    // Placeholders only fill up the grid and have no device to switch.
    if (placeholder_)
        return;
    active_ = ! active_;
    // The tile is used again after this call, so the handler must not destroy it before returning.
    if (onToggle)
        onToggle (active_);
    repaint();
}

void MidiPage::DeviceTile::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const bool lit = active_ && ! placeholder_;
    g.setColour (paletteColour (lit ? ThemeRole::selectedChoiceBackground : ThemeRole::tileBackground));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (paletteColour (active_ ? ThemeRole::success : ThemeRole::outline));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, active_ ? 1.5f : 1.0f);

    auto text = getLocalBounds().reduced (9, 8);
    const auto status = text.removeFromBottom (15);
    auto nameArea = text;
    if (active_)
    {
        // The badge sits at the right, sized from the tile and limited to 38-46 px. For a tile of
        // 200 x 92, a is 54 and the smaller of 60.5 and 54 is cut to 46, giving left = 11 + 178 -
        // 46 = 143 and top = 10 + 27 - 23 = 14.
        const float a = (float) std::max (0, getHeight() - 38);
        const float s = juce::jlimit (38.0f, 46.0f, std::min (0.34f * (float) (getWidth() - 22), a));
        const float left = 11.0f + (float) (getWidth() - 22) - s;
        drawMidiKeyboardBadge (g, { left, 10.0f + a / 2.0f - s / 2.0f, s, s }, paletteColour (ThemeRole::success));
        // Keeps the name clear of the badge: in the same example the text ends at 191 - 56 = 135,
        // 8 px before it.
        nameArea.removeFromRight ((int) s + 10);
    }
    g.setColour (paletteColour (placeholder_ ? ThemeRole::textFaint : (active_ ? ThemeRole::success : ThemeRole::textPrimary)));
    g.setFont (uiFont (16.0f, ! placeholder_));
    g.drawFittedText (deviceName_, nameArea, juce::Justification::topLeft, 3);
    if (! placeholder_)
    {
        g.setColour (paletteColour (active_ ? ThemeRole::success : ThemeRole::textSecondary));
        g.setFont (uiFont (16.0f));
        g.drawText (active_ ? "ACTIVE" : "OFF", status, juce::Justification::bottomLeft, false);
    }
}

MidiPage::MidiPage (juce::AudioDeviceManager& deviceManager, CcBindingsAccess access)
    : deviceManager_ (deviceManager), access_ (std::move (access))
{
    titleLabel_.setText ("MIDI", juce::dontSendNotification);
    form::configurePageTitle (titleLabel_);
    inputsLabel_.setText ("Active MIDI Inputs", juce::dontSendNotification);
    form::configureSectionTitle (inputsLabel_);
    form::configureDescription (hintLabel_);
    hintLabel_.setText (restingHint, juce::dontSendNotification);
    tabs_.setEqualWidths (true);
    // false leaves ownership with the page, since tileContent_ is a member and must not be deleted
    // by the viewport.
    tileViewport_.setViewedComponent (&tileContent_, false);
    tileViewport_.setScrollBarsShown (true, false);
    tabs_.onTabSelected = [this] (int index)
    {
        selectedTab_ = index;
        resized();
    };
    for (juce::Component* c : std::initializer_list<juce::Component*> { &titleLabel_, &inputsLabel_, &hintLabel_, &tabs_, &tileViewport_ })
        addAndMakeVisible (c);
    deviceManager_.addChangeListener (this);
    // Rows come first because rebuildDeviceTiles() ends in resized(), which lays out the rows as
    // well as the tiles.
    rebuildBindingRows();
    rebuildDeviceTiles();
}

MidiPage::~MidiPage()
{
    // Ends a learn that may still be waiting when the page closes, so the next control moved isn't
    // taken for a row that no longer exists.
    if (access_.cancelLearn)
        access_.cancelLearn();
    // The device manager is only referenced and can outlive the page; it must not call back into a
    // destroyed listener.
    deviceManager_.removeChangeListener (this);
}

void MidiPage::selectTab (int index)
{
    tabs_.setSelectedIndex (index);
    // Read back from the tab control, so the layout follows the tab it really selected rather than
    // the index asked for.
    selectedTab_ = tabs_.getSelectedIndex();
    resized();
}

void MidiPage::rebuildBindingRows()
{
    bindingRows_.clear();
    // The order matters: transport takes indices 0-3, bank steps 4-5, bank selection 6-13 and the
    // deck 14-18. layoutTab finds a group by adding up the counts before it, so the actions of a
    // group must stay together and in this sequence.
    std::vector<int> actions { 1, 12, 2, 3, 13, 14, 4, 5, 6, 7, 8, 9, 10, 11 };
    if (access_.deckAvailable)
        actions.insert (actions.end(), { 15, 16, 17, 18, 19 });
    transportRowCount_ = bankStepRowCount_ = bankSelectRowCount_ = deckRowCount_ = 0;
    for (int a : actions)
    {
        if (a == 1 || a == 12 || a == 2 || a == 3)
            ++transportRowCount_;
        else if (a == 13 || a == 14)
            ++bankStepRowCount_;
        else if (a >= 4 && a <= 11)
            ++bankSelectRowCount_;
        else
            ++deckRowCount_;
        auto row = std::make_unique<BindingRow> ((CcAction) a, access_, a >= 4 && a <= 11);
        auto* raw = row.get();
        // The raw pointer stays valid because the callback is stored in the very row it points to.
        row->onChanged = [this, raw] { updateHint (*raw); };
        // Added hidden; layoutTab shows just the rows of the selected tab.
        addChildComponent (*row);
        bindingRows_.push_back (std::move (row));
    }
    juce::StringArray names { "Inputs", "Transport", "Banks" };
    if (deckRowCount_ > 0)
        names.add ("DJ Deck");
    // Set after the rows and counts are complete, because a tab selection triggers a layout that
    // reads both. The deck tab comes last, so the other indices are the same with or without it.
    tabs_.setTabs (names);
    selectedTab_ = tabs_.getSelectedIndex();
}

void MidiPage::updateHint (BindingRow& caller)
{
    if (caller.isLearning())
    {
        const juce::String name (ccActionName (caller.action()));
        hintLabel_.setText (isContinuousCcAction (caller.action())
                                ? "Move a knob or fader to bind " + name + " (this row reads a CC; a button won't bind it)."
                                : "Press a button or move a control to bind " + name + ".",
                            juce::dontSendNotification);
    }
    else
        hintLabel_.setText (restingHint, juce::dontSendNotification);
    // All rows are refreshed, not only the caller, since a new or cleared note can change the
    // conflict shown on another row.
    for (auto& row : bindingRows_)
        row->refresh();
}

void MidiPage::addDeviceTile (const juce::String& name, bool active, bool placeholder)
{
    auto tile = std::make_unique<DeviceTile> (name, active, placeholder);
    // The name is copied into the callback because the caller's device list is gone by the time
    // the tile is clicked.
    tile->onToggle = [this, name] (bool enabled)
    {
        if (access_.setInputEnabled)
            access_.setInputEnabled (name, enabled);
    };
    tileContent_.addAndMakeVisible (*tile);
    deviceTiles_.push_back (std::move (tile));
}

void MidiPage::padDeviceTiles()
{
    // Fills up the first line of the four-column grid; with four or more devices nothing is added.
    while (deviceTiles_.size() < 4)
        addDeviceTile ("No Device", false, true);
}

void MidiPage::rebuildDeviceTiles()
{
    // tileContent_ only refers to the tiles while deviceTiles_ owns them, so they are detached
    // before being freed.
    for (auto& tile : deviceTiles_)
        tileContent_.removeChildComponent (tile.get());
    deviceTiles_.clear();
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        addDeviceTile (device.name, deviceManager_.isMidiInputDeviceEnabled (device.identifier), false);
    padDeviceTiles();
    resized();
}

void MidiPage::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildDeviceTiles();
}

void MidiPage::resized()
{
    auto content = getLocalBounds().reduced (16);
    titleLabel_.setBounds (content.removeFromTop (24));
    content.removeFromTop (8);
    tabs_.setBounds (content.removeFromTop (38));
    content.removeFromTop (12);
    layoutTab (content);
}

void MidiPage::layoutTab (juce::Rectangle<int> area)
{
    // Everything that depends on the tab is hidden first, so each branch below only has to show
    // its own parts.
    inputsLabel_.setVisible (false);
    hintLabel_.setVisible (false);
    tileViewport_.setVisible (false);
    for (auto& row : bindingRows_)
        row->setVisible (false);

    if (selectedTab_ == 0)
    {
        inputsLabel_.setVisible (true);
        inputsLabel_.setBounds (area.removeFromTop (20));
        area.removeFromTop (10);
        tileViewport_.setVisible (true);
        tileViewport_.setBounds (area);
        // Four columns with three 14 px gaps: a width of 642 gives 150 px tiles at x = 0, 164, 328
        // and 492.
        const int c = std::max (0, (area.getWidth() - 42) / 4);
        // Rounds up to whole lines: 5 tiles give (5 + 3) / 4 = 2. Their height is 2 * 106 - 14 =
        // 198, as the last line needs no gap below it. The viewport must already have its bounds,
        // because its height is the minimum.
        const int rows = ((int) deviceTiles_.size() + 3) / 4;
        const int height = std::max (rows * 106 - 14, tileViewport_.getHeight());
        const int width = height > tileViewport_.getHeight() ? tileViewport_.getWidth() - tileViewport_.getScrollBarThickness()
                                                             : tileViewport_.getWidth();
        tileContent_.setSize (width, height);
        for (size_t i = 0; i < deviceTiles_.size(); ++i)
            deviceTiles_[i]->setBounds ((int) (i % 4) * (c + 14), (int) (i / 4) * 106, c, 92);
        return;
    }

    hintLabel_.setVisible (true);
    hintLabel_.setBounds (area.removeFromTop (20));
    area.removeFromTop (12);
    const int c = (area.getWidth() - 22) / 2;
    // Places count rows from index first in two columns, filling left to right. The 112 px step is
    // a 98 px row plus a 14 px gap; with a width of 622, c is 300 and the right column starts at
    // 322.
    auto placeGroup = [&] (int first, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto& row = bindingRows_[(size_t) (first + i)];
            row->setVisible (true);
            row->setBounds (area.getX() + (i % 2 == 0 ? 0 : c + 22), area.getY() + (i / 2) * 112, c, 98);
        }
    };
    if (selectedTab_ == 1)
        placeGroup (0, transportRowCount_);
    else if (selectedTab_ == 2)
    {
        placeGroup (transportRowCount_, bankStepRowCount_);
        const int b = (area.getWidth() - 66) / 4;
        // Starts below the step rows: two of them take one line, so the offset is 112 + 4 = 116.
        const int top = area.getY() + ((bankStepRowCount_ + 1) / 2) * 112 + 4;
        for (int i = 0; i < bankSelectRowCount_; ++i)
        {
            auto& row = bindingRows_[(size_t) (transportRowCount_ + bankStepRowCount_ + i)];
            row->setVisible (true);
            // Four narrower columns hold the eight Banks in two lines, 96 px apart: an 82 px row
            // plus 14.
            row->setBounds (area.getX() + (b + 22) * (i % 4), top + (i / 4) * 96, b, 82);
        }
    }
    else if (selectedTab_ == 3)
        placeGroup (transportRowCount_ + bankStepRowCount_ + bankSelectRowCount_, deckRowCount_);
}
} // namespace plinova
