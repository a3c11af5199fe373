// The Audio tab's pages with plain access records: the Device page's output
// configurations, the Routing page's rows, the route cards and the Processing
// page's texts; and screenshots of each page.

#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "engine/BusRouting.h"
#include "platform/OnDemandJackAudioIODeviceType.h"
#include "settings/AudioPage.h"
#include "settings/AudioSettingsPage.h"
#include "settings/OutputRoutingPage.h"
#include "settings/OutputRoutingSelector.h"
#include "settings/PlinovaAudioDeviceSelector.h"
#include "settings/ProcessingPresetText.h"
#include "settings/ProcessingPresetsView.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    // The profile access over plain values.
    struct FakeProfile
    {
        // The tests here use two values: 0 goes with the first two cards, which the headphones
        // flag tells apart, and 1 together with the flag on goes with the third.
        int mode = 0;
        bool phones = true;
        int channels = 2;
        int modeWrites = 0, busWrites = 0;

        // The callbacks capture this object and read its fields at call time, so a test can change
        // a field and have the page see it. The profile must stay at its address and outlive the
        // page that holds the access.
        AudioProfileAccess access()
        {
            AudioProfileAccess a;
            a.getOutputChannelMode = [this] { return mode; };
            a.setOutputChannelMode = [this] (int m)
            {
                // Counts changes, not calls: writing the mode that is already set leaves the
                // counter alone. An expected count of 0 therefore means that the mode never moved,
                // not that the setter was never called.
                if (m != mode)
                    ++modeWrites;
                mode = m;
            };
            a.activeOutputChannelCount = [this] { return channels; };
            a.isHeadphonesBusEnabled = [this] { return phones; };
            a.setHeadphonesBusEnabled = [this] (bool on)
            {
                ++busWrites;
                phones = on;
            };
            a.currentDeviceLabel = [] { return juce::String ("Virtual | Main"); };
            a.preferredDeviceName = [] { return juce::String(); };
            return a;
        }
    };

    // Reads the three cards together, so one comparison also catches a second card left selected
    // by mistake.
    std::vector<bool> selectedCards (AudioPage& page)
    {
        return { page.card (0).isSelected(), page.card (1).isSelected(), page.card (2).isSelected() };
    }

    void saveSnapshot (juce::Component& c, const juce::String& name)
    {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plinova-screens");
        dir.createDirectory();
        juce::FileOutputStream out (dir.getChildFile (name + ".png"));
        if (out.openedOk())
        {
            // A JUCE file stream on an existing file starts at its end. Without going back to 0
            // and truncating, a second run would append its picture to the old one and the file
            // would still show the old one.
            out.setPosition (0);
            out.truncate();
            // On the settings window's background (palette role 3).
            juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
            {
                // The inner block ends the Graphics object before the image is encoded, so the
                // drawing is finished by the time it is written.
                juce::Graphics g (image);
                g.fillAll (paletteColour (ThemeRole::dialogBackground));
                g.drawImageAt (c.createComponentSnapshot (c.getLocalBounds()), 0, 0);
            }
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }

    // Null both when nothing is modal and when the modal component is not a DialogWindow, so
    // callers wait for it or check it before they dereference it.
    juce::DialogWindow* modalWindow() { return dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()); }
} // namespace

// Drives the cards through their onClick handlers, which run at once without a message loop, and
// checks both directions: a click writes the profile, and a refresh selects the card that fits the
// profile.
TEST (AudioPage, CardsFollowModeAndHeadphonesAndDualMonoNeedsTwoChannels)
{
    // The manager and the profile are declared before the page and so are destroyed after it,
    // which keeps the page's reference and callbacks valid to the end.
    juce::AudioDeviceManager manager;
    addProgramAudioDeviceTypes (manager);
    FakeProfile profile;
    profile.phones = false;
    AudioPage page (manager, profile.access());
    page.setSize (900, 700);
    EXPECT_EQ (selectedCards (page), (std::vector<bool> { true, false, false }));

    page.card (1).onClick();
    EXPECT_EQ (profile.mode, 0);
    EXPECT_TRUE (profile.phones);
    EXPECT_EQ (profile.modeWrites, 0); // Speaker Only -> Speaker + Headphones only toggles the bus
    EXPECT_EQ (selectedCards (page), (std::vector<bool> { false, true, false }));

    // The headphones flag is still on from the click before, so together with mode 1 the third
    // card has everything it needs to show as selected.
    page.card (2).onClick();
    EXPECT_EQ (profile.mode, 1);
    EXPECT_EQ (selectedCards (page), (std::vector<bool> { false, false, true }));

    // This changes the profile behind the page's back. The selection follows after the explicit
    // refresh below.
    profile.phones = false; // DualMono with the Headphones bus off: no card
    page.refreshOutputConfiguration();
    EXPECT_EQ (selectedCards (page), (std::vector<bool> { false, false, false }));

    // Starts from mode 1 with the bus off: the click has to bring the mode back to 0 and leave the
    // bus off.
    page.card (0).onClick();
    EXPECT_EQ (profile.mode, 0);
    EXPECT_FALSE (profile.phones);

    // One output channel: the card is disabled and the dialog explains.
    profile.channels = 1;
    page.refreshOutputConfiguration();
    EXPECT_FALSE (page.card (2).isEnabled());
    // The host gives the page a real window on the desktop. It does not own the page; declared
    // later, it is destroyed first and merely lets go of its child.
    juce::Component host;
    host.setSize (900, 700);
    host.addAndMakeVisible (page);
    host.addToDesktop (0);
    // Called directly, since the card is disabled now. The dialog is awaited in the message loop,
    // and the assertion stops the test before a null window is dereferenced.
    page.applyOutputConfiguration (OutputConfiguration::dualMonoJack);
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return modalWindow() != nullptr; }));
    auto* dialog = dynamic_cast<CustomConfirmDialog*> (modalWindow()->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "Dual Mono requires 2 output channels");
    // Compares the start of the message, which also pins the singular "channel" for a count of 1.
    EXPECT_TRUE (dialog->getMessage().startsWith ("The current audio device exposes 1 output channel. Dual Mono sends")) << dialog->getMessage();
    // The refused choice must leave the mode where the click on the first card put it.
    EXPECT_EQ (profile.mode, 0);
    // The safe pointer turns null once the window is deleted. Running the loop until then clears
    // the dialog away before the host and the page go, and before another test looks for a modal
    // window.
    juce::Component::SafePointer<juce::Component> safe (modalWindow());
    modalWindow()->exitModalState (0);
    test::runMessageLoopUntil ([safe] { return safe == nullptr; });
}

// Checks the texts for the preferred and the current device, then how the selector's boxes name
// the choice of no device.
TEST (AudioPage, DeviceLabelsAndTheDisabledDeviceEntry)
{
    juce::AudioDeviceManager manager;
    addProgramAudioDeviceTypes (manager);
    // The error text that initialise returns is dropped: the labels checked below come from the
    // access record, whatever the manager managed to open.
    manager.initialise (0, 2, nullptr, false, "No Such Device", nullptr);
    FakeProfile profile;
    // A copy of the access with two answers replaced. The second one reads the local flag by
    // reference, so flipping the flag later changes the answer without building a new page.
    auto access = profile.access();
    bool missing = true;
    access.preferredDeviceName = [] { return juce::String ("Booth"); };
    access.isPreferredDeviceMissing = [&] { return missing; };
    AudioPage page (manager, access);
    page.setSize (900, 700);
    EXPECT_EQ (page.preferredValueLabel().getText(), "Booth   -  MISSING");
    EXPECT_TRUE (page.clearButton().isEnabled());
    EXPECT_TRUE (page.setCurrentButton().isEnabled());
    // The flag alone changes nothing on screen; the label is rebuilt by refreshDeviceLabels, which
    // asks the access again.
    missing = false;
    page.refreshDeviceLabels();
    EXPECT_EQ (page.preferredValueLabel().getText(), "Booth   -  Known-Good");
    EXPECT_EQ (page.currentValueLabel().getText(), "Virtual | Main");
    // The current device's label carries its text but is given no room in the layout.
    EXPECT_TRUE (page.currentValueLabel().getBounds().isEmpty());

    // The "no device" entry of a box reads "Disabled" and shows when nothing is chosen.
    page.selector().relabelDisabledItems();
    bool sawDisabled = false;
    // A std::function held in a named variable lets the lambda call itself. It captures that
    // variable by reference, so it may only run while this scope is alive.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        // JUCE's device selector gives its "no device" entry the id -1, which finds the entry
        // whatever its text or position.
        if (auto* box = dynamic_cast<juce::ComboBox*> (&c); box != nullptr && box->indexOfItemId (-1) >= 0)
        {
            sawDisabled = true;
            EXPECT_EQ (box->getItemText (box->indexOfItemId (-1)), "Disabled");
        }
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (page.selector());
    (void) sawDisabled; // a machine without devices of a type may show no box with the entry
}

// The device page offers the program's device types, JACK among them; showing
// it on the virtual device never asks JACK for its clients.
TEST (AudioPage, OffersJackAmongTheTypesWithoutAskingJack)
{
    // The counter is shared by the whole process and may already be above 0 from other tests, so
    // the test compares before and after instead of expecting 0.
    const auto jackClientsBefore = OnDemandJackAudioIODeviceType::clientsOpened();
    juce::AudioDeviceManager manager;
    addProgramAudioDeviceTypes (manager);
    ASSERT_NE (openManualVirtualDevice (manager, "Main", 2, 480, 0), nullptr);
    FakeProfile profile;
    AudioPage page (manager, profile.access());
    page.setSize (730, 456);

    juce::ComboBox* typeBox = nullptr;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            // The box is recognised by its content: the item with id 1 has to read "ALSA". Device
            // and sample rate boxes have other texts there and are passed over.
            if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->indexOfItemId (1) >= 0
                                                                   && box->getItemText (box->indexOfItemId (1)) == "ALSA")
                typeBox = box;
            walk (*child);
        }
    };
    walk (page.selector());
    ASSERT_NE (typeBox, nullptr);
    juce::StringArray types;
    for (int i = 0; i < typeBox->getNumItems(); ++i)
        types.add (typeBox->getItemText (i));
    // Compares the whole list, so a missing type, an extra one or a changed order fails.
    EXPECT_EQ (types, juce::StringArray ({ "ALSA", "JACK", "Virtual" }));
    EXPECT_EQ (typeBox->getText(), "Virtual");
    EXPECT_EQ (OnDemandJackAudioIODeviceType::clientsOpened(), jackClientsBefore);
}

// Collects the visible controls as rectangles in one coordinate system, then checks that no two
// overlap and that scrolling can bring each of them fully into view.
TEST (AudioPage, SixteenChannelsKeepTheHardwareControlsApartAndWithinReach)
{
    juce::AudioDeviceManager manager;
    addProgramAudioDeviceTypes (manager);
    ASSERT_NE (openManualVirtualDevice (manager, "Main 16", 16, 480, 0), nullptr);
    FakeProfile profile;
    profile.channels = 16;
    AudioPage page (manager, profile.access());
    page.setSize (730, 456); // the Device page's room in the settings window
    auto& selector = page.selector();

    // The selector's shown controls, in its own coordinates.
    struct Control
    {
        // Kept for the failure messages, which would otherwise show bare rectangles.
        juce::String what;
        juce::Rectangle<int> bounds;
    };
    std::vector<Control> controls;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            // A hidden or empty component is skipped together with its children, since none of
            // them can be seen.
            if (! child->isVisible() || child->getBounds().isEmpty())
                continue;
            // A child's bounds are relative to its own parent. Converting them to the selector's
            // coordinates makes controls from different panels comparable.
            const auto bounds = selector.getLocalArea (&parent, child->getBounds());
            // The order of the branches matters: a recorded control is not walked into. A combo
            // box holds a label of its own, which would otherwise be reported as overlapping its
            // box.
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().isNotEmpty())
                controls.push_back ({ "label \"" + label->getText() + "\"", bounds });
            else if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                controls.push_back ({ "box \"" + box->getText() + "\"", bounds });
            else if (auto* button = dynamic_cast<juce::TextButton*> (child))
                controls.push_back ({ "button \"" + button->getButtonText() + "\"", bounds });
            else if (dynamic_cast<juce::ListBox*> (child) != nullptr)
                controls.push_back ({ "channel list", bounds });
            else
                walk (*child); // a panel of the selector; controls keep their insides to themselves
        }
    };
    walk (selector);
    juce::StringArray names;
    for (const auto& c : controls)
        names.add (c.what);
    // These three assertions guard against an empty success: had the walk found nothing, the
    // overlap loop below would pass without comparing anything. TRANS gives the text in the
    // language the selector itself uses.
    ASSERT_TRUE (names.contains ("label \"" + TRANS ("Sample rate:") + "\"")) << names.joinIntoString (", ");
    ASSERT_TRUE (names.contains ("label \"" + TRANS ("Audio buffer size:") + "\"")) << names.joinIntoString (", ");
    ASSERT_TRUE (names.contains ("channel list")) << names.joinIntoString (", ");
    // Starting j at i + 1 compares each pair once and no control with itself. Rectangles that
    // merely touch do not intersect, so 0 to 10 beside 10 to 20 passes.
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE (controls[i].bounds.intersects (controls[j].bounds))
                << controls[i].what << " " << controls[i].bounds.toString() << " over " << controls[j].what << " "
                << controls[j].bounds.toString();

    // What does not fit below "Hardware" scrolls into view inside the page:
    // every control shows whole at the top of the range or at its end.
    auto& viewport = page.hardwareViewport();
    // The selector being the viewed component is what lets its control rectangles be compared
    // directly with scroll positions.
    ASSERT_EQ (viewport.getViewedComponent(), &selector);
    EXPECT_TRUE (page.getLocalBounds().contains (viewport.getBounds()));
    // Scrolls, then returns the visible area in the selector's coordinates. It reads the position
    // back, because the viewport may have limited the one requested.
    const auto shownAt = [&] (int position)
    {
        viewport.setViewPosition (0, position);
        return juce::Rectangle<int> (0, viewport.getViewPositionY(), viewport.getMaximumVisibleWidth(), viewport.getMaximumVisibleHeight());
    };
    const auto top = shownAt (0);
    // The selector's full height lies past the last possible position, so the viewport stops at
    // its end. With a height of 700 and 400 visible, asking for 700 gives 300.
    const auto end = shownAt (selector.getHeight());
    EXPECT_GT (end.getY(), 0); // sixteen channels do not fit: it scrolls
    for (const auto& c : controls)
        EXPECT_TRUE (top.contains (c.bounds) || end.contains (c.bounds)) << c.what << " " << c.bounds.toString();
    // Back to the top, so the picture shows the page as it first opens.
    viewport.setViewPosition (0, 0);
    saveSnapshot (page, "audio-device-16-channels");
}

// Checks the first row's output pairs against the device's channel count and the second row's
// device choice against a route callback that can refuse.
TEST (OutputRoutingPage, PairsTheDeviceHasAndTheDeviceBoxFallsBack)
{
    BusRouting routing;
    int channels = 4, changes = 0;
    juce::String phonesDevice;
    AuxDeviceRouteAccess access;
    // Four awkward entries: the primary device itself, a name with spaces around it, one with a
    // special display text, and an empty one. The first and the last must not appear in the box.
    access.listAuxDevices = [] { return juce::StringArray ({ "Main", "  Booth ", "Primary Sound Driver", "" }); };
    access.primaryDeviceName = [] { return juce::String ("Main"); };
    access.auxDeviceForBus = [&] (int bus) { return bus == 1 ? phonesDevice : juce::String(); };
    // On refusal phonesDevice stays as it was, so when the box asks auxDeviceForBus again it gets
    // the old state.
    access.routeBusToDevice = [&] (int, const juce::String& name)
    {
        if (name == "Primary Sound Driver")
            return false; // refused: the box shows the real state again
        phonesDevice = name;
        return true;
    };
    OutputRoutingPage page (routing, [&] { return channels; }, [&] { ++changes; }, access);
    page.setSize (800, 400);
    ASSERT_NE (page.row (0), nullptr);
    ASSERT_NE (page.row (1), nullptr);
    EXPECT_EQ (page.row (2), nullptr);

    auto& pairs = page.row (0)->pairBox();
    // Four channels make two stereo pairs.
    ASSERT_EQ (pairs.getNumItems(), 2);
    EXPECT_EQ (pairs.getItemText (0), "Out 1/2 - Main");
    EXPECT_EQ (pairs.getItemText (1), "Out 3/4 - Main");
    EXPECT_EQ (pairs.getSelectedId(), 1);
    // The synchronous notification runs the handler before the call returns, so the routing can be
    // checked on the next line. Id 1 stands for start channel 0 and id 2 for start channel 2.
    pairs.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (routing.startChannel[0].load(), 2);
    EXPECT_EQ (changes, 1);
    // A pair starting at channel 4 would need channels 4 and 5, but the device has 0 to 3. The box
    // then shows no selection instead of quietly naming another pair.
    routing.startChannel[0] = 4;
    page.row (0)->refreshOptions();
    EXPECT_EQ (pairs.getSelectedId(), 0);
    EXPECT_EQ (pairs.getTextWhenNothingSelected(), "No available output pair");

    auto& devices = page.row (1)->deviceBox();
    EXPECT_TRUE (page.row (1)->showsDeviceBox());
    EXPECT_EQ (page.row (1)->titleLabel().getText(), "Headphones / Cue");
    EXPECT_EQ (page.row (1)->badgeLabel().getText(), "SEND");
    // The same-device entry plus the two usable names from the list of four.
    ASSERT_EQ (devices.getNumItems(), 3);
    EXPECT_EQ (devices.getItemText (0), "Primary (Same Device, Ch 3/4)");
    EXPECT_EQ (devices.getItemText (1), "Booth");
    EXPECT_EQ (devices.getItemText (2), "Windows Default Output Device");
    // Nothing was routed before, so after the refusal the box returns to id 1, the same-device
    // entry.
    devices.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (devices.getSelectedId(), 1); // refused: back to the primary
    devices.setSelectedId (2, juce::sendNotificationSync);
    // The box shows "Booth" without spaces, but the callback gets the name exactly as it was
    // listed, so it still matches the device list.
    EXPECT_EQ (phonesDevice, "  Booth ");

    // triggerClick posts the click, so the message loop has to run before the flag changes. The
    // wait's result is not checked; the expectation after it catches a timeout.
    page.row (1)->enableToggle().triggerClick();
    test::runMessageLoopUntil ([&] { return ! routing.enabled[1].load(); });
    EXPECT_FALSE (routing.enabled[1].load());
    EXPECT_EQ (page.row (0)->badgeLabel().getText(), "PRIMARY");
}

// Runs every combination in the table from a fresh start state and compares route, cue flag and
// number of notifications.
TEST (OutputRoutingSelector, ClickTableAndDeviceTexts)
{
    OutputRoutingSelector selector ("set");
    EXPECT_EQ (selector.masterCard().getComponentID(), "set-routing-master");
    std::vector<std::pair<int, bool>> notices;
    selector.onRouteAndCueChanged = [&] (int r, bool c) { notices.emplace_back (r, c); };

    struct Case
    {
        int route;
        bool cue;
        bool clickMaster;
        int route2;
        bool cue2;
    };
    // With both cards on (0, true), clicking one leaves the other. Clicking the master card when
    // it alone is on changes nothing, while clicking the phone card when it alone is on (1, false)
    // goes back to the master. Clicking the card that is off turns both on, which is stored as
    // route 0 with the cue.
    const Case cases[] = {
        { 0, false, true, 0, false }, { 0, false, false, 0, true }, { 0, true, true, 1, false },
        { 0, true, false, 0, false }, { 1, false, true, 0, true },  { 1, false, false, 0, false },
    };
    for (const auto& c : cases)
    {
        selector.setSelection (c.route, c.cue, false);
        // Cleared after the start state is set, so the count below belongs to the click alone.
        notices.clear();
        (c.clickMaster ? selector.masterCard() : selector.phoneCard()).onClick();
        EXPECT_EQ (selector.route, c.route2);
        EXPECT_EQ (selector.cueToHeadphones, c.cue2);
        // One notification for a real change and none otherwise: the first case goes from (0,
        // false) to (0, false) and must stay silent.
        EXPECT_EQ (notices.size(), (c.route == c.route2 && c.cue == c.cue2) ? 0u : 1u);
        EXPECT_TRUE (selector.masterCard().isSelected() || selector.phoneCard().isSelected());
    }

    selector.setSelection (1, true, false); // Phone never carries the cue flag
    EXPECT_FALSE (selector.cueToHeadphones);
    // Names are trimmed before they are shown, and one made of spaces counts as missing.
    selector.setDeviceLabels ("  Main ", "   ");
    EXPECT_EQ (selector.masterCard().getDeviceText(), "Main");
    EXPECT_EQ (selector.phoneCard().getDeviceText(), "No device set");
}

TEST (ProcessingPresetsView, TextsChainAndChoices)
{
    // The unit follows the size: 10000 ms / 1000 gives 10.0 s, 200000 ms / 60000 gives 3.33, shown
    // as 3.3 min, and 5 ms stays in whole milliseconds.
    EXPECT_EQ (formatPresetTimeMs (10000.0f), "10.0 s");
    EXPECT_EQ (formatPresetTimeMs (200000.0f), "3.3 min");
    EXPECT_EQ (formatPresetTimeMs (5.0f), "5 ms");
    EXPECT_EQ (formatPresetRatio (2.6f), "2.60:1");
    EXPECT_EQ (formatPresetDb (-12.0f), "-12.0 dB");
    EXPECT_EQ (formatPresetLufs (-12.0f), "-12.0 LUFS");
    // Presets run from 0 to 5, so 6 is the first index out of range; it yields an empty text.
    EXPECT_EQ (processingPresetDescription (6), "");

    // Off: IN, AGC, COMP and MASTER inactive; LIMITER and OUT active.
    const std::vector<bool> off { false, false, false, true, false, true };
    for (int box = 0; box < 6; ++box)
        EXPECT_EQ (ProcessingPresetsView::isChainBoxActive (box, 0), off[(size_t) box]) << box;
    // The box names its gain only when the preset has one: preset 4 adds 6 dB, as its description
    // further down also says.
    EXPECT_EQ (ProcessingPresetsView::chainBoxText (0, 0), "IN");
    EXPECT_EQ (ProcessingPresetsView::chainBoxText (0, 4), "IN 6.0 dB");
    for (int preset = 0; preset < 6; ++preset)
        EXPECT_FALSE (ProcessingPresetsView::isChainBoxActive (4, preset)); // no preset normalises

    // Records each preset reported through the callback. The exact comparison with { 4 } below
    // also shows that the starting preset 1 was not reported.
    std::vector<int> chosen;
    ProcessingPresetsView view (1, [&] (int p) { chosen.push_back (p); });
    view.setSize (800, 600);
    EXPECT_EQ (view.descriptionLabel().getText(), "Balanced, safe default. Sits close to Off. Gentle 2.0:1.");
    // The click arrives through the message loop, so the test waits for the callback before it
    // looks at the view.
    view.presetButton (4).triggerClick();
    test::runMessageLoopUntil ([&] { return ! chosen.empty(); });
    EXPECT_EQ (chosen, std::vector<int> { 4 });
    EXPECT_EQ (view.currentPreset(), 4);
    EXPECT_EQ (view.descriptionLabel().getText(), "Broadcast-style, tightly controlled. +6 dB in, 9.0:1 fast.");
    EXPECT_EQ (view.chainStripBounds().getHeight(), 36);
    EXPECT_GT (view.panelAreaBounds().getHeight(), 100);
}

// Puts the three pages together, checks that selecting one hides the other, and saves a picture of
// each.
TEST (AudioSettingsPage, SubPagesAndScreenshots)
{
    juce::AudioDeviceManager manager;
    addProgramAudioDeviceTypes (manager);
    FakeProfile profile;
    BusRouting routing;
    AuxDeviceRouteAccess aux;
    aux.primaryDeviceName = [] { return juce::String ("Virtual Main"); };
    aux.listAuxDevices = [] { return juce::StringArray ({ "Booth Amp" }); };
    aux.auxDeviceForBus = [] (int) { return juce::String(); };
    aux.routeBusToDevice = [] (int, const juce::String&) { return true; };
    // The page takes ownership of all three. The argument order is device, processing, routing,
    // whereas the pictures below take index 1 as routing and 2 as processing, so the two orders
    // must not be mixed up.
    AudioSettingsPage page (std::make_unique<AudioPage> (manager, profile.access()), std::make_unique<ProcessingPresetsView> (3, nullptr),
                            std::make_unique<OutputRoutingPage> (routing, [] { return 4; }, nullptr, aux));
    page.setSize (980, 760);
    EXPECT_EQ (page.selectedSubPage(), 0);
    EXPECT_TRUE (page.subPage (0)->isVisible());
    EXPECT_FALSE (page.subPage (1)->isVisible());
    saveSnapshot (page, "audio-device");
    page.selectSubPage (1);
    EXPECT_TRUE (page.subPage (1)->isVisible());
    EXPECT_FALSE (page.subPage (0)->isVisible());
    saveSnapshot (page, "audio-routing");
    page.selectSubPage (2);
    saveSnapshot (page, "audio-processing");
    page.selectSubPage (7); // ignored
    EXPECT_EQ (page.selectedSubPage(), 2);
}
} // namespace plinova::test
