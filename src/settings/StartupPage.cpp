/*
 * Builds the startup page: a switch for multiple instances and, only while it is on, a card of
 * controls for linked playback. The constructor fills the controls from access_ without sending
 * notifications, and later edits go straight out through the callbacks in access_. The switch
 * decides three things that must agree: which controls are visible, whether resized gives card_ an
 * area, and whether paint draws the card. Its click handler therefore refreshes all three.
 */
#include "settings/StartupPage.h"

#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"

namespace plinova
{
// Combo box item ids start at 1 because JUCE uses 0 for no selection, while the stored values
// start at 0. Action 2 is item 3 and item 3 maps back to 2. Values outside the known range fall
// back to the first choice: action 7 shows item 1, and item 0 gives action 0. Each pair must stay
// the inverse of the other and match the addItem ids in the constructor.
int StartupPage::actionForItem (int itemId) noexcept { return itemId == 2 ? 1 : itemId == 3 ? 2 : itemId == 4 ? 3 : 0; }
int StartupPage::itemForAction (int action) noexcept { return action == 1 ? 2 : action == 2 ? 3 : action == 3 ? 4 : 1; }
int StartupPage::protectionForItem (int itemId) noexcept { return itemId == 2 ? 1 : itemId == 3 ? 2 : 0; }
int StartupPage::itemForProtection (int level) noexcept { return level == 1 ? 2 : level == 2 ? 3 : 1; }

StartupPage::StartupPage (const juce::String& title, bool allowMultipleInstances,
                          std::function<void (bool)> onAllowChanged, CoordinationAccess access)
    : onAllowMultipleInstancesChanged (std::move (onAllowChanged)), access_ (std::move (access))
{
    const auto setText = [] (juce::Label& label, const juce::String& text) { label.setText (text, juce::dontSendNotification); };

    setText (title_, title);
    form::configurePageTitle (title_);
    setText (description_, "Startup behaviour, instancing, and how this copy of Plinova coordinates playback with other running copies.");
    form::configureDescription (description_);

    allowToggle_.setClickingTogglesState (true);
    allowToggle_.setToggleState (allowMultipleInstances, juce::dontSendNotification);
    allowToggle_.setTooltip ("When OFF (default), launching Plinova while it's already running brings the existing window to front "
                             "and opens the file in it. When ON, a second Plinova process starts; the Set-lock layer prevents two "
                             "instances from editing the same Set at the same time.");
    // The button has already flipped when onClick runs, so getToggleState gives the new value. The
    // page's own size does not change here, so resized is called by hand to give the card its area
    // or take it away, and repaint draws or clears its background.
    allowToggle_.onClick = [this]
    {
        if (onAllowMultipleInstancesChanged)
            onAllowMultipleInstancesChanged (allowToggle_.getToggleState());
        refreshCoordinationVisibility();
        resized();
        repaint();
    };
    setText (allowLabel_, "Allow multiple Plinova instances");
    form::configureFieldLabel (allowLabel_);
    form::configureDescription (stateText_);

    setText (cardTitle_, "Linked playback coordination");
    form::configurePageTitle (cardTitle_);
    setText (badge_, "Per-Instance");
    form::configureSectionTitle (badge_);
    // Set after the shared section styling so that the badge's own colour and centring have the
    // last word.
    badge_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::warning));
    badge_.setJustificationType (juce::Justification::centred);
    setText (cardDescription_, "Instances in the same coordination group can share status or stop each other's cues. "
                               "Use this for main, backup, monitor, or SFX rigs.");
    form::configureDescription (cardDescription_);

    setText (profileTitle_, "Instance profile");
    form::configureSectionTitle (profileTitle_);
    form::configureComboBox (profileCombo_);
    // Items are numbered from 1 in list order and profileIds_ maps each number back to its profile
    // id. selectedId 0 means no match yet, so the first matching profile wins.
    int itemId = 1;
    int selectedId = 0;
    for (const auto& [id, name] : access_.profiles)
    {
        profileCombo_.addItem (name, itemId);
        profileIds_[itemId] = id;
        if (selectedId == 0 && id == access_.activeProfileId)
            selectedId = itemId;
        ++itemId;
    }
    // If no listed profile is the active one, the first is displayed, but nothing is activated
    // because the selection is made silently. An empty list leaves the box without a selection.
    if (selectedId == 0 && ! access_.profiles.empty())
        selectedId = 1;
    if (selectedId != 0)
        profileCombo_.setSelectedId (selectedId, juce::dontSendNotification);
    profileCombo_.onChange = [this]
    {
        // With nothing selected the id is 0, which is not a key in the map, so no profile is
        // activated.
        const auto found = profileIds_.find (profileCombo_.getSelectedId());
        if (found != profileIds_.end() && access_.activateProfile)
            access_.activateProfile (found->second);
    };
    setText (lastSetLine_, "Profile last Set: " + (access_.lastSetPath.isEmpty() ? juce::String ("(none yet)") : access_.lastSetPath));
    form::configureHint (lastSetLine_);

    setText (groupTitle_, "Coordination group");
    form::configureSectionTitle (groupTitle_);
    applyThemeToTextEditor (groupEditor_);
    form::configureTextEditor (groupEditor_);
    groupEditor_.setMultiLine (false);
    groupEditor_.setTextToShowWhenEmpty ("(e.g. Main Show, Backup, SFX)", paletteColour (ThemeRole::textFaint));
    // The stored group is loaded before the handlers are attached and without a change message, so
    // opening the page does not send it back.
    groupEditor_.setText (access_.coordinationGroup, juce::dontSendNotification);
    // Each edit is sent at once, so partly typed names go out too; Return sends the current text
    // again.
    groupEditor_.onTextChange = [this] { sendGroup(); };
    groupEditor_.onReturnKey = [this] { sendGroup(); };

    setText (actionTitle_, "Coordination action");
    form::configureSectionTitle (actionTitle_);
    form::configureComboBox (actionCombo_);
    actionCombo_.addItem ("Independent", 1);
    actionCombo_.addItem ("Status Only", 2);
    actionCombo_.addItem ("Stop Others", 3);
    actionCombo_.addItem ("Pause Others (later phase)", 4);
    // This item cannot be picked by the user, but it has to exist because itemForAction maps a
    // stored action of 3 to it.
    actionCombo_.setItemEnabled (4, false);
    actionCombo_.setSelectedId (itemForAction (access_.coordinationAction), juce::dontSendNotification);
    actionCombo_.onChange = [this]
    {
        if (access_.setCoordinationAction)
            access_.setCoordinationAction (actionForItem (actionCombo_.getSelectedId()));
    };

    setText (protectionTitle_, "Protection");
    form::configureSectionTitle (protectionTitle_);
    form::configureComboBox (protectionCombo_);
    protectionCombo_.addItem ("Normal", 1);
    protectionCombo_.addItem ("Protected", 2);
    protectionCombo_.addItem ("Emergency", 3);
    protectionCombo_.setSelectedId (itemForProtection (access_.protectionLevel), juce::dontSendNotification);
    protectionCombo_.onChange = [this]
    {
        if (access_.setProtectionLevel)
            access_.setProtectionLevel (protectionForItem (protectionCombo_.getSelectedId()));
    };

    setText (closingDescription_,
             "Independent (default): this instance does not send or obey linked playback commands. Stop Others: starting a cue "
             "here stops any cue playing in other instances that share the same coordination group. Protected instances ignore "
             "linked stop commands. Set takes effect immediately for new triggers.");
    form::configureDescription (closingDescription_);

    for (auto* c : std::initializer_list<juce::Component*> { &title_, &description_, &allowToggle_, &allowLabel_, &stateText_ })
        addAndMakeVisible (c);
    // Added hidden; refreshCoordinationVisibility then shows them if the switch starts on.
    for (auto* c : coordinationControls())
        addChildComponent (c);

    refreshCoordinationVisibility();
}

// The single list used both for adding the card's controls and for toggling them. A control left
// out would be neither added to the page nor hidden with the card.
std::vector<juce::Component*> StartupPage::coordinationControls()
{
    return { &cardTitle_,   &badge_,       &cardDescription_, &profileTitle_,    &profileCombo_,   &lastSetLine_,       &groupTitle_,
             &groupEditor_, &actionTitle_, &actionCombo_,     &protectionTitle_, &protectionCombo_, &closingDescription_ };
}

void StartupPage::sendGroup()
{
    // Only the value sent is trimmed, the editor keeps what was typed: " Backup " goes out as
    // "Backup". A blank field sends an empty string.
    if (access_.setCoordinationGroup)
        access_.setCoordinationGroup (groupEditor_.getText().trim());
}

void StartupPage::refreshCoordinationVisibility()
{
    const bool on = allowToggle_.getToggleState();
    stateText_.setText (on ? "On: a second launch starts another process with its own runtime identity and Set lock."
                           : "Off (recommended): file-association double-clicks reuse the running Plinova.",
                        juce::dontSendNotification);
    for (auto* c : coordinationControls())
        c->setVisible (on);
}

void StartupPage::resized()
{
    auto area = getLocalBounds();
    area.removeFromLeft (18);
    area.removeFromRight (18);
    area.removeFromTop (16);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    // Cuts a row and the gap below it from the top of area, each limited to the height left, so on
    // a short page the later rows shrink to zero height instead of running past the bottom.
    auto take = [&area] (int height, int gap)
    {
        auto r = area.removeFromTop (juce::jmin (height, area.getHeight()));
        area.removeFromTop (juce::jmin (gap, area.getHeight()));
        return r;
    };
    title_.setBounds (take (24, 4));
    description_.setBounds (take (24, 8));
    area.removeFromTop (juce::jmin (16, area.getHeight()));

    auto row = take (32, 2);
    // The switch is 34 wide and centred 17 pixels in, so it starts at the row's left edge and the
    // label follows after a gap of 10.
    allowToggle_.setBounds (juce::Rectangle<int> (34, 18).withCentre ({ row.getX() + 17, row.getCentreY() }));
    allowLabel_.setBounds (row.getX() + 44, row.getCentreY() - 10, juce::jmax (0, row.getWidth() - 44), 20);
    stateText_.setBounds (take (26, 10));

    // The card takes everything below the state text, from y 162 when there is room. With the
    // switch off it is empty and the layout stops; the hidden controls keep their old bounds until
    // the switch is turned on.
    card_ = allowToggle_.getToggleState() ? area : juce::Rectangle<int>();
    if (card_.isEmpty())
        return;

    auto inner = card_.reduced (18);
    inner.setSize (juce::jmax (0, inner.getWidth()), juce::jmax (0, inner.getHeight()));
    auto next = [&inner] (int height, int gap)
    {
        auto r = inner.removeFromTop (juce::jmin (height, inner.getHeight()));
        inner.removeFromTop (juce::jmin (gap, inner.getHeight()));
        return r;
    };
    auto titleRow = next (22, 4);
    cardTitle_.setBounds (titleRow.withWidth (juce::jmin (230, titleRow.getWidth())));
    // The badge follows the title by 8 pixels and is at most 96 wide, narrowing to 0 when the row
    // has no room. paint uses badgeBox_, so it has to be updated along with these bounds.
    badge_.setBounds (cardTitle_.getRight() + 8, titleRow.getY(), juce::jmax (0, juce::jmin (96, titleRow.getRight() - cardTitle_.getRight() - 8)),
                      titleRow.getHeight());
    badgeBox_ = badge_.getBounds().reduced (1);
    cardDescription_.setBounds (next (40, 8));
    profileTitle_.setBounds (next (18, 4));
    profileCombo_.setBounds (next (30, 0));
    lastSetLine_.setBounds (next (16, 8));
    groupTitle_.setBounds (next (18, 4));
    groupEditor_.setBounds (next (28, 8));

    // The left column's width comes from the page, not the card, and is limited to the card's
    // inner width. On a page 730 wide it is 307; after the gap of 12 the right column gets the
    // remaining 339 of 658.
    const int leftWidth = juce::jlimit (0, inner.getWidth(), (getWidth() - 116) / 2);
    // The 52 pixels hold an 18 pixel title, a gap of 4 and a 30 pixel combo box in each column.
    auto columns = next (52, 8);
    auto left = columns.removeFromLeft (leftWidth);
    columns.removeFromLeft (juce::jmin (12, columns.getWidth()));
    actionTitle_.setBounds (left.removeFromTop (18));
    left.removeFromTop (4);
    actionCombo_.setBounds (left.removeFromTop (30));
    protectionTitle_.setBounds (columns.removeFromTop (18));
    columns.removeFromTop (4);
    protectionCombo_.setBounds (columns.removeFromTop (30));
    closingDescription_.setBounds (next (84, 0));
}

void StartupPage::paint (juce::Graphics& g)
{
    // Same condition as in resized, so a badgeBox_ left over from an earlier layout is not drawn
    // while the card is gone.
    if (! allowToggle_.getToggleState() || card_.isEmpty())
        return;
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRoundedRectangle (card_.toFloat(), 6.0f);
    const auto amber = paletteColour (ThemeRole::warning);
    // A faint amber fill goes down first and the full-strength outline on top; the badge's label
    // is a child, so its text is painted over both.
    g.setColour (amber.withAlpha (0.1f));
    g.fillRect (badgeBox_);
    g.setColour (amber);
    g.drawRect (badgeBox_, 1);
}
} // namespace plinova
