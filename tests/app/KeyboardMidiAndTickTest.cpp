// The wall played without the mouse: hotkeys, positional keys, Bank keys,
// Space and Escape, MIDI notes and controllers, and the 30 Hz tick's status
// bar, toast and memory governor, in the whole program on a manually clocked
// virtual output device.

#include "CartwallTestFixture.h"
#include "ConfirmDialogTestSupport.h"
#include "cartwall/BankPanelComponent.h"
#include "platform/X11EventQueueWake.h"

#include <dlfcn.h>

namespace plinova
{
namespace
{
// Another X client that grabs the keyboard, as a window switcher or a
// screenshot tool does: the keys pressed and let go meanwhile go to it,
// while the program's window keeps the input focus.
class OtherClientKeyboardGrab
{
public:
    OtherClientKeyboardGrab()
    {
        library_ = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using RootWindow = unsigned long (*) (void*);
        using GrabKeyboard = int (*) (void*, unsigned long, int, int, int, unsigned long);
        auto open = reinterpret_cast<OpenDisplay> (dlsym (library_, "XOpenDisplay"));
        auto root = reinterpret_cast<RootWindow> (dlsym (library_, "XDefaultRootWindow"));
        auto grab = reinterpret_cast<GrabKeyboard> (dlsym (library_, "XGrabKeyboard"));
        ungrab_ = reinterpret_cast<Ungrab> (dlsym (library_, "XUngrabKeyboard"));
        sync_ = reinterpret_cast<Sync> (dlsym (library_, "XSync"));
        close_ = reinterpret_cast<Close> (dlsym (library_, "XCloseDisplay"));
        if (open == nullptr || root == nullptr || grab == nullptr || ungrab_ == nullptr || sync_ == nullptr || close_ == nullptr)
            return;
        display_ = open (nullptr);
        if (display_ == nullptr)
            return;
        constexpr int grabModeAsync = 1, grabSuccess = 0;
        grabbed = grab (display_, root (display_), 0, grabModeAsync, grabModeAsync, 0) == grabSuccess;
        sync_ (display_, 0);
    }

    ~OtherClientKeyboardGrab()
    {
        if (display_ != nullptr)
        {
            ungrab_ (display_, 0);
            sync_ (display_, 0);
            close_ (display_);
        }
        if (library_ != nullptr)
            dlclose (library_);
    }

    OtherClientKeyboardGrab (const OtherClientKeyboardGrab&) = delete;
    OtherClientKeyboardGrab& operator= (const OtherClientKeyboardGrab&) = delete;

    bool grabbed = false;

private:
    using Ungrab = int (*) (void*, unsigned long);
    using Sync = int (*) (void*, int);
    using Close = int (*) (void*);
    void* library_ = nullptr;
    void* display_ = nullptr;
    Ungrab ungrab_ = nullptr;
    Sync sync_ = nullptr;
    Close close_ = nullptr;
};

class KeyboardMidiAndTick : public CartwallPlayback
{
protected:
    Cart& addCart (int bank, int slot, const juce::String& name, int playMode = CartPlayMode::restart)
    {
        auto& cart = CartwallPlayback::addCart (bank, slot, name);
        setPlayMode (cart, playMode);
        return cart;
    }

    // A looped piano pad on a key: only a release ends it.
    Cart& addHeldPad (int slot, const char* key)
    {
        auto& cart = addCart (0, slot, "Held", CartPlayMode::piano);
        cart.hotkey = key;
        cart.playback.behaviorState = SettingState::override;
        cart.playback.behaviorOverride = CartBehavior::looped;
        return cart;
    }

    int voicesOf (const Cart& cart)
    {
        std::vector<VoiceSnapshot> voices;
        main->engine().core().collectActiveVoices (voices);
        return (int) std::count_if (voices.begin(), voices.end(), [&] (const VoiceSnapshot& v) { return v.cartId == cart.id; });
    }

    float peak (int channel, int start, int frames)
    {
        const auto captured = type->getCapture (deviceName)->read();
        frames = juce::jmin (frames, captured.getNumSamples() - start);
        return frames > 0 ? captured.getMagnitude (channel, start, frames) : 0.0f;
    }

    void press (const juce::KeyPress& key) { main->keyPressed (key); }
    // No key is down under the test: every held key counts as let go.
    void releaseKeys() { main->keyStateChanged (false); }

    // The main window on the X display with the keyboard focus, as the
    // operator has it; false when the display gives no focus.
    bool showFocused()
    {
        // As in the program: an X event read into Xlib's queue by another
        // call wakes JUCE's reader.
        if (xEventQueueWake == nullptr)
            xEventQueueWake = std::make_unique<X11EventQueueWake>();
        main->setSize (1280, 800);
        main->addToDesktop (0);
        main->setVisible (true);
        main->toFront (true);
        if (! test::runMessageLoopUntil ([this] { return main->isShowing(); }))
            return false;
        main->grabKeyboardFocus();
        return test::runMessageLoopUntil ([this] { return wallHasTheKeyboard(); });
    }

    // The wall has the framework's focus and its window the X server's input
    // focus: a key another client sends now reaches the wall. (The
    // framework's focus alone comes at once, before the X server has taken
    // the window's request for the focus.)
    bool wallHasTheKeyboard() const
    {
        return main->hasKeyboardFocus (true) && main->getPeer() != nullptr && main->getPeer()->isFocused();
    }

    // Where the keyboard is, for a failure's message.
    juce::String keyboardText() const
    {
        const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        const auto* window = focused != nullptr ? focused->getTopLevelComponent() : nullptr;
        return "the framework's focus in " + (window == nullptr ? juce::String ("no window") : window == main.get() ? juce::String ("the wall") : "\"" + window->getName() + "\"")
               + ", the X server's input focus " + (main->getPeer() != nullptr && main->getPeer()->isFocused() ? "on" : "not on") + " the wall's window";
    }

    std::unique_ptr<X11EventQueueWake> xEventQueueWake;

    // What one real key held under the X server did to its cart.
    struct HeldKey
    {
        int maxVoices = 0; // the most voices the cart had at once
        int plays = 0; // how often it started
        bool keptFocus = true; // no other program's window took the keyboard focus meanwhile
    };

    // False when the keyboard focus left this program; focus on a window of
    // this program is the program's own doing and counts.
    static bool focusStaysHere() { return juce::Component::getCurrentlyFocusedComponent() != nullptr; }

    // Holds a real key down under the X server for two seconds (auto-repeat
    // sends repeated presses), rendering while it is down and until the cart
    // has started and stopped again after its release. The wall has the
    // keyboard on the X server before the key goes down (showFocused).
    HeldKey holdKeyUnderX (const char* key, const Cart& cart)
    {
        HeldKey held;
        const int playsBefore = playCount (cart);
        held.keptFocus = focusStaysHere();
        const auto watch = [&] {
            test::runMessageLoopUntil ([] { return false; }, 20);
            render (2);
            held.maxVoices = juce::jmax (held.maxVoices, voicesOf (cart));
            held.keptFocus = held.keptFocus && focusStaysHere();
        };
        juce::ChildProcess xdotool;
        if (! xdotool.start (juce::StringArray { "xdotool", "keydown", key, "sleep", "2", "keyup", key }))
        {
            ADD_FAILURE() << "xdotool did not start";
            return held;
        }
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) test::stateWaitMs;
        while (xdotool.isRunning() && juce::Time::getMillisecondCounter() < until)
            watch();
        // The press and the release reach the window some time after xdotool
        // sent them (on a busy machine both may still be on their way).
        const auto stopBy = juce::Time::getMillisecondCounter() + (juce::uint32) test::stateWaitMs;
        while ((playCount (cart) == playsBefore || playing (cart)) && juce::Time::getMillisecondCounter() < stopBy)
            watch();
        render (60);
        held.plays = playCount (cart) - playsBefore;
        return held;
    }

    int playCount (const Cart& cart)
    {
        const auto& records = main->padResidency().cueUsage().records();
        const auto it = records.find (cart.id);
        return it != records.end() ? it->second.playCount : 0;
    }

    void saveSnapshot (const juce::String& name)
    {
        const auto image = main->createComponentSnapshot (main->getLocalBounds());
        const auto file = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("keyboard-midi").getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
};
} // namespace

TEST_F (KeyboardMidiAndTick, HeldHotkeyPressesOnceAndItsReleaseStopsAPianoPad)
{
    auto& piano = addCart (0, 2, "Piano", CartPlayMode::piano);
    piano.hotkey = "q";
    auto& ctrlOnly = addCart (0, 3, "Plain");
    ctrlOnly.hotkey = "w";

    press (juce::KeyPress ('q'));
    render (4);
    ASSERT_TRUE (playing (piano));
    for (int repeat = 0; repeat < 20; ++repeat) // the keyboard's auto-repeat
        press (juce::KeyPress ('q'));
    render (4);
    EXPECT_EQ (voicesOf (piano), 1);
    EXPECT_EQ (main->padResidency().cueUsage().records().at (piano.id).playCount, 1);

    releaseKeys();
    render (60);
    EXPECT_FALSE (playing (piano));

    // Ctrl with a hotkey that has no Ctrl does not press it.
    EXPECT_FALSE (main->keyPressed (juce::KeyPress ('w', juce::ModifierKeys::ctrlModifier, 0)));
    render (2);
    EXPECT_FALSE (playing (ctrlOnly));
}

TEST_F (KeyboardMidiAndTick, PositionalKeysBankKeysAndTheHeldPadOfAnEarlierBank)
{
    main->settings().setString ("hotkey.mode", "positional");
    main->loadHotkeyMode();
    auto& first = addCart (0, 0, "First", CartPlayMode::piano);
    auto& slot5 = addCart (0, 5, "Slot5");
    addCart (1, 0, "Other");

    press (juce::KeyPress ('q'));
    render (4);
    EXPECT_TRUE (playing (first));
    press (juce::KeyPress ('y'));
    render (4);
    EXPECT_TRUE (playing (slot5));

    // F2 selects the second Bank while q is held; the release still reaches Bank 1's pad.
    EXPECT_TRUE (main->keyPressed (juce::KeyPress (juce::KeyPress::F2Key)));
    EXPECT_EQ (main->activeBankPosition(), 1);
    EXPECT_EQ (main->bankTabs().selectedIndex(), 1);
    releaseKeys();
    render (60);
    EXPECT_FALSE (playing (first));

    // Page keys step within the Banks; Ctrl keeps the positional layout out.
    press (juce::KeyPress (juce::KeyPress::pageUpKey));
    EXPECT_EQ (main->activeBankPosition(), 0);
    press (juce::KeyPress (juce::KeyPress::pageUpKey));
    EXPECT_EQ (main->activeBankPosition(), 0);
    press (juce::KeyPress (juce::KeyPress::pageDownKey));
    EXPECT_EQ (main->activeBankPosition(), 1);
    EXPECT_FALSE (main->keyPressed (juce::KeyPress ('e', juce::ModifierKeys::altModifier, 0)));
    EXPECT_TRUE (main->keyPressed (juce::KeyPress (juce::KeyPress::F13Key)) == false);
}

TEST_F (KeyboardMidiAndTick, SpaceStopsWithFadesAndEscapeSilencesWithinOneBlock)
{
    auto& a = addCart (0, 0, "A");
    a.fadeOutMs = 250;
    a.hotkey = "a";
    press (juce::KeyPress ('a'));
    releaseKeys();
    render (20);
    ASSERT_TRUE (playing (a));

    // Ctrl+Space stops like Space: rule 1 ignores modifiers.
    EXPECT_TRUE (main->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0)));
    const int afterStop = framesSoFar();
    render (10);
    EXPECT_GT (peak (0, afterStop + 4 * blockFrames, 4 * blockFrames), 0.005f); // still fading
    render (100);
    EXPECT_FALSE (playing (a));

    press (juce::KeyPress ('a'));
    releaseKeys();
    render (20);
    ASSERT_TRUE (playing (a));
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    const int afterPanic = framesSoFar();
    render (4);
    EXPECT_LT (peak (0, afterPanic + blockFrames, 3 * blockFrames), 1.0e-6f);
}

TEST_F (KeyboardMidiAndTick, BankSelectionMovesTheHighlightOrPanelZero)
{
    while (model().banks.size() < 12)
        model().addBank();
    main->refreshBankPanelsAfterModelChange();
    struct Case
    {
        int index;
        int active;
        int panel0;
    };
    const Case cases[] = {
        { -3, 0, 0 },
        { 2, 2, 0 },   // shown by panel 2: only the highlight moves
        { 7, 7, 7 },   // not shown: panel 0 takes it
        { 99, 11, 11 },
    };
    for (const auto& c : cases)
    {
        main->selectBank (c.index);
        EXPECT_EQ (main->activeBankPosition(), c.active) << c.index;
        EXPECT_EQ (main->cartwall().panels()[0]->bankIndex(), c.panel0) << c.index;
    }

    // Two Banks on four panels: panels show 0, 1, 1, 1; both panels of the
    // active Bank light up.
    std::vector<Bank> two { makeDefaultBank (0, 1), makeDefaultBank (1, 2) };
    model().replaceContent (std::move (two), {});
    main->refreshBankPanelsAfterModelChange();
    main->selectBank (1);
    std::vector<int> shown, lit;
    for (const auto& panel : main->cartwall().panels())
    {
        shown.push_back (panel->bankIndex());
        lit.push_back (panel->isActive() ? 1 : 0);
    }
    EXPECT_EQ (shown, (std::vector<int> { 0, 1, 1, 1 }));
    EXPECT_EQ (lit, (std::vector<int> { 0, 1, 1, 1 }));
}

TEST_F (KeyboardMidiAndTick, ElevenBanksGiveATwoRowTabStrip)
{
    main->setSize (1280, 800);
    EXPECT_EQ (main->bankTabs().getHeight(), 34);
    while (model().banks.size() < 11)
        model().addBank();
    model().sendChangeMessage();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->bankTabs().getHeight() == 68; }));
    saveSnapshot ("eleven-banks");
    model().removeBank (10);
    model().sendChangeMessage();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->bankTabs().getHeight() == 34; }));

    // The fixed metrics around the wall.
    EXPECT_EQ (main->titleBar().getHeight(), 30);
    EXPECT_EQ (main->statusBar().getHeight(), 26);
    EXPECT_EQ (main->toolbar().getHeight(), 60);
    EXPECT_EQ (main->cartwall().getY(), main->bankTabs().getBottom() + 6);
    EXPECT_EQ (main->cartwall().getWidth(), main->bankTabs().getWidth() - 12);
    EXPECT_EQ (main->toast().getBounds(), juce::Rectangle<int> (1280 - 290, 800 - 68, 280, 32));
}

// A Set file may hold any grid size. A key walks only the slots the panels
// show (walking every slot of a crafted 100000 x 100000 grid would take
// minutes), so a pad beyond the shown grid takes no key. How soon a key is
// answered is bench/bench_midi_and_tick.cpp's figure.
TEST_F (KeyboardMidiAndTick, ACraftedHugeGridAnswersKeysOnItsShownSlotsOnly)
{
    auto& cart = addCart (0, 0, "Huge");
    cart.hotkey = "x";
    auto& beyond = addCart (0, BankPanelComponent::maxGridRows * BankPanelComponent::maxGridCols, "Beyond");
    beyond.hotkey = "y";
    model().banks[0].gridRows = 100000;
    model().banks[0].gridCols = 100000;
    EXPECT_FALSE (main->keyPressed (juce::KeyPress ('z'))); // no pad has z: every shown slot is walked
    EXPECT_FALSE (main->keyPressed (juce::KeyPress ('y')));
    EXPECT_TRUE (main->keyPressed (juce::KeyPress ('x')));
}

TEST_F (KeyboardMidiAndTick, MidiNotesAndControllersFirePadsBanksAndActions)
{
    auto& note60 = addCart (0, 0, "Note60", CartPlayMode::piano);
    note60.midiNote = 60;
    main->settings().setString ("midi.bindings", "1,0,7,-1;3,0,20,-1;");
    main->loadMidiBindings();

    main->handleMidiNoteOn (60, 1);
    render (4);
    EXPECT_TRUE (playing (note60));
    main->handleMidiNoteOff (60, 1); // what a note-on of velocity 0 becomes
    render (60);
    EXPECT_FALSE (playing (note60));
    main->handleMidiNoteOff (60, 1); // never held: nothing

    // CC7 moves the master gain and stores it.
    main->handleMidiControlChange (1, 7, 0.5f);
    render (2); // the gain reaches the engine through its command queue
    EXPECT_FLOAT_EQ (main->engine().core().masterGain.load(), 0.5f);
    EXPECT_EQ (main->settings().getString ("app.master_volume"), "0.500000");

    // A button fires above 0.5: 64/127 does, 63/127 does not.
    main->handleMidiNoteOn (60, 1);
    render (4);
    main->handleMidiControlChange (1, 20, 63.0f / 127.0f);
    render (2);
    EXPECT_TRUE (playing (note60));
    main->handleMidiControlChange (1, 20, 64.0f / 127.0f);
    render (2);
    EXPECT_FALSE (playing (note60));

    // During a learn a controller completes it and runs no action.
    CcBinding learned;
    main->beginMidiLearn (CcAction::Panic, [&learned] (CcBinding b) { learned = b; });
    main->handleMidiControlChange (4, 7, 0.1f);
    EXPECT_EQ (learned.controller, 7);
    EXPECT_EQ (learned.channel, 4);
    render (2);
    EXPECT_FLOAT_EQ (main->engine().core().masterGain.load(), 0.5f);

    // A Bank's note selects it, ahead of a pad's.
    model().addBank();
    model().banks[1].midiNote = 60;
    main->handleMidiNoteOn (60, 1);
    EXPECT_EQ (main->activeBankPosition(), 1);
}

TEST_F (KeyboardMidiAndTick, StatusMessageShowsInTheBarAndItsToastIsGoneAt2800Ms)
{
    main->setSize (1280, 800);
    // The fade runs on the toast's own clock, driven here: what the toast
    // shows at each moment does not hang on how soon the loop gets a turn.
    auto clock = std::make_shared<juce::uint32> (1000);
    main->toast().clock = [clock] { return *clock; };
    main->showStatusMessage ("Hello");
    EXPECT_TRUE (main->toast().isVisible());
    bool clicks = true, childClicks = true;
    main->toast().getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks); // a toast never blocks the view beneath it
    EXPECT_FALSE (childClicks);
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->statusBar().getStatusText() == "Hello"; }));

    // Its own timer takes each moment's opacity; it goes at 2800 ms, no sooner.
    struct Moment
    {
        juce::uint32 t;
        float alpha;
        bool visible;
    };
    for (const auto& m : { Moment { 60, 0.5f, true }, Moment { 1000, 1.0f, true }, Moment { 2560, 0.5f, true },
                           Moment { 2799, 1.0f / 480.0f, true } })
    {
        *clock = 1000 + m.t;
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return std::abs (main->toast().alpha - m.alpha) < 1.0e-4f; })) << m.t;
        EXPECT_EQ (main->toast().isVisible(), m.visible) << m.t;
        if (m.t == 1000)
            saveSnapshot ("status-hello");
    }
    *clock = 1000 + ToastComponent::goneMs;
    EXPECT_TRUE (test::runMessageLoopUntil ([this] { return ! main->toast().isVisible(); }));
    EXPECT_EQ (main->statusBar().getStatusText(), "Hello");

    struct Case
    {
        juce::uint32 t;
        float alpha;
    };
    for (const auto& c : { Case { 0, 0.0f }, Case { 60, 0.5f }, Case { 120, 1.0f }, Case { 2319, 1.0f }, Case { 2560, 0.5f },
                           Case { 2800, 0.0f } })
        EXPECT_NEAR (ToastComponent::alphaAt (c.t), c.alpha, 1.0e-4f) << c.t;
}

TEST (MemoryGovernorBands, RisesAtOnceAndFallsOneBandPerHoldTime)
{
    struct Case
    {
        float level;
        uint32_t atMs;
        int band;
    };
    // 0.5 to 0.85: CALM -> WARN on one step and WARN -> HIGH on the next;
    // back to 0.3 one band per step, each 3000 ms after the last change.
    const Case cases[] = {
        { 0.5f, 1000, MemoryGovernor::calm },  { 0.85f, 2000, MemoryGovernor::warn }, { 0.85f, 3000, MemoryGovernor::high },
        { 0.3f, 4000, MemoryGovernor::high },  { 0.3f, 5999, MemoryGovernor::high },  { 0.3f, 6000, MemoryGovernor::warn },
        { 0.3f, 7000, MemoryGovernor::warn },  { 0.3f, 9000, MemoryGovernor::calm },  { 0.99f, 9100, MemoryGovernor::warn },
    };
    MemoryGovernor governor;
    for (const auto& c : cases)
    {
        governor.step (c.level, c.atMs);
        EXPECT_EQ (governor.band(), c.band) << c.level << " at " << c.atMs;
    }
    EXPECT_EQ (MemoryGovernor::nextBand (MemoryGovernor::high, 0.98f), MemoryGovernor::crit);
    EXPECT_EQ (MemoryGovernor::nextBand (MemoryGovernor::crit, 0.9f), MemoryGovernor::crit);
    EXPECT_EQ (MemoryGovernor::nextBand (MemoryGovernor::warn, 0.45f), MemoryGovernor::warn);

    constexpr uint64_t mib = 1024 * 1024;
    for (const auto& [avail, pressure] : { std::pair<uint64_t, float> { 4097 * mib, 0.0f }, { 4096 * mib, 0.3f }, { 2048 * mib, 0.6f },
                                           { 1024 * mib, 0.85f }, { 512 * mib, 1.0f } })
        EXPECT_FLOAT_EQ (MemoryGovernor::systemPressure (avail), pressure) << avail;
}

TEST_F (KeyboardMidiAndTick, GovernorLogsItsBandFromTheSystemsMemory)
{
    main->hostProfiler().setMemoryProbe ([] { return HostProfiler::MemoryFigures { 16ull << 30, 600ull << 20, false }; });
    main->runMemoryGovernor();
    main->runMemoryGovernor();
    const auto lines = logs->linesStartingWith ("[governor] band");
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].startsWith ("[governor] band CALM->WARN level=0.85 sysPress=0.85 budgetPct=")) << lines[0];
    EXPECT_TRUE (lines[0].contains (" availMB=600 ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" osLow=0")) << lines[0];
    EXPECT_TRUE (lines[1].startsWith ("[governor] band WARN->HIGH")) << lines[1];
}

TEST_F (KeyboardMidiAndTick, CoverageAuditCountsTheVisiblePads)
{
    auto& raw = addCart (0, 0, "Raw");
    auto& a = addCart (0, 1, "A");
    auto& b = addCart (0, 2, "B");
    juce::ignoreUnused (raw);
    a.mediaAssetId = "asset-a";
    b.mediaAssetId = "asset-b";
    main->settings().setBool ("planner.startHeadAudit", true);
    main->auditStartHeadCoverage();
    main->auditStartHeadCoverage(); // within 1000 ms: nothing
    const auto lines = logs->linesStartingWith ("[L5a coverage]");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("[L5a coverage] startCovered(tier)=0 instant=0 masked=0 exposed=0 noV10=2 / valid=0 "
                                      "bound=0 visibleAssigned=3 (rawSkipped=1) | grantAcq="))
        << lines[0];

    main->settings().setBool ("planner.startHeadAudit", false);
    main->statusBar().diagnosticText = "x";
    main->auditStartHeadCoverage();
    EXPECT_TRUE (main->statusBar().diagnosticText.isEmpty());
}
} // namespace plinova

namespace plinova
{
// A controller "TestCtl" from a device list of the test's own (this machine
// has no MIDI sequencer): bound at the router's next sync, its notes and
// controllers played through the router's own message path.
TEST_F (KeyboardMidiAndTick, AControllerIsBoundAtTheNextSyncAndPlaysTheWall)
{
    auto& router = main->midiRouter();
    bool listed = false;
    std::set<juce::String> callbacks;
    router.ports.list = [&listed] {
        juce::Array<juce::MidiDeviceInfo> devices;
        if (listed)
            devices.add ({ "TestCtl", "seq-test-ctl" });
        return devices;
    };
    router.ports.enable = [] (const juce::String&) { return true; };
    router.ports.disable = [] (const juce::String&) {};
    router.ports.addCallback = [&callbacks] (const juce::String& id, juce::MidiInputCallback*) { callbacks.insert (id); };
    router.ports.removeCallback = [&callbacks] (const juce::String& id, juce::MidiInputCallback*) { callbacks.erase (id); };

    listed = true; // plugged in
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return router.boundInputCount() == 1; }));
    EXPECT_EQ (logs->linesStartingWith ("[midi] sync:"),
               juce::StringArray ("[midi] sync: bound [TestCtl], unbound 0 (1 active input(s))"));
    EXPECT_EQ (callbacks, (std::set<juce::String> { "seq-test-ctl" }));

    auto& pad = addCart (0, 0, "Note60", CartPlayMode::piano);
    pad.midiNote = 60;
    main->settings().setString ("midi.bindings", "1,0,7,-1;");
    main->loadMidiBindings();

    auto send = [&] (const juce::MidiMessage& m) {
        router.handleIncomingMidiMessage (nullptr, m);
        bool done = false;
        juce::MessageManager::callAsync ([&done] { done = true; });
        test::runMessageLoopUntil ([&done] { return done; });
    };
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    render (4);
    EXPECT_TRUE (playing (pad));
    EXPECT_NE (main->statusBar().lastMidiActivityMs, 0u);
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0)); // velocity 0 releases the piano pad
    render (60);
    EXPECT_FALSE (playing (pad));

    send (juce::MidiMessage::controllerEvent (1, 7, 32));
    render (2);
    EXPECT_NEAR (main->engine().core().masterGain.load(), 32.0f / 127.0f, 1.0e-4f);
    EXPECT_NEAR (main->settings().getString ("app.master_volume").getFloatValue(), 32.0f / 127.0f, 1.0e-4f);

    // The status bar's MIDI segment counts the bound input.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->statusBar().snapshot().midiInputCount == 1; }));

    // Switched off by name: unbound at once.
    main->setDisabledMidiInputs ("TestCtl", false);
    EXPECT_EQ (logs->linesStartingWith ("[midi] sync:").strings.getLast(),
               "[midi] sync: bound [], unbound 1 (0 active input(s))");
    EXPECT_TRUE (callbacks.empty());
    EXPECT_EQ (main->settings().getString ("midi.disabled_inputs"), "TestCtl");
    router.stop();
}

// A real key held under the X server: auto-repeat sends repeated presses,
// the pad starts once and stops once when the key goes up.
TEST_F (KeyboardMidiAndTick, APianoKeyHeldTwoSecondsUnderXStartsOnceAndStopsOnce)
{
    // A key no other test holds: a key left down here would be down for the
    // keyboard checks of the tests after it.
    auto& piano = addCart (0, 0, "Held", CartPlayMode::piano);
    piano.hotkey = "k";
    ASSERT_TRUE (showFocused()) << "the X display gives the window no keyboard focus";
    ASSERT_NE (main->sampleCache().getOrLoadFull (piano.id, juce::File (piano.filePath)), nullptr); // plays at once
    const auto held = holdKeyUnderX ("k", piano);
    ASSERT_GT (held.plays, 0) << "the key did not play the pad; " << keyboardText();
    ASSERT_TRUE (held.keptFocus) << "another window took the keyboard focus";
    // Never two voices at once. A busy display may hand the window the press
    // and the release in one turn, before a block shows the voice at all.
    EXPECT_LE (held.maxVoices, 1);
    EXPECT_EQ (held.plays, 1);
    EXPECT_FALSE (playing (piano));
    main->removeFromDesktop();
}

// While the keyboard only moves inside the main window (a button, a tab
// takes it), a held pad key stays held and its own release stops the pad;
// losing the Set trigger keys is all. A held MIDI note never depends on the
// keyboard: its note-off stops its pad.
TEST_F (KeyboardMidiAndTick, HeldKeysStayHeldWhileTheKeyboardMovesInsideTheWall)
{
    auto& byKey = addHeldPad (0, "q");
    auto& byNote = addCart (0, 1, "By note", CartPlayMode::piano);
    byNote.midiNote = 60;
    ASSERT_TRUE (showFocused()) << "the X display gives the window no keyboard focus";
    juce::TextButton inside ("Inside");
    main->addAndMakeVisible (inside);

    press (juce::KeyPress ('q'));
    main->handleMidiNoteOn (60, 1);
    render (4);
    ASSERT_TRUE (playing (byKey));
    ASSERT_TRUE (playing (byNote));

    inside.grabKeyboardFocus();
    ASSERT_TRUE (inside.hasKeyboardFocus (false));
    render (60);
    EXPECT_TRUE (playing (byKey));
    releaseKeys();
    main->handleMidiNoteOff (60, 1);
    render (60);
    EXPECT_FALSE (playing (byKey));
    EXPECT_FALSE (playing (byNote));
    main->removeChildComponent (&inside);
    main->removeFromDesktop();
}

// A window of the program that takes the keyboard (here the question
// dialog) releases the piano pad a key holds: the key's release goes to that
// window, never to the wall. When the dialog closes, however it closes, the
// wall and its window have the keyboard again, and a fresh press and release
// of the key plays and stops the pad.
TEST_F (KeyboardMidiAndTick, ADialogTakingTheKeyboardReleasesAHeldPadAndClosingItGivesTheKeysBack)
{
    auto& piano = addHeldPad (0, "q");
    ASSERT_TRUE (showFocused()) << "the X display gives the window no keyboard focus";

    struct Case
    {
        const char* how;
        std::function<void (juce::Component&)> close;
    };
    const Case cases[] = {
        { "a button", [] (juce::Component&) { test::pressConfirmDialogButton ("Cancel"); } },
        { "Escape", [] (juce::Component& window) { window.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "its close box", [] (juce::Component& window) { window.userTriedToCloseWindow(); } },
    };
    for (const auto& c : cases)
    {
        press (juce::KeyPress ('q'));
        render (4);
        ASSERT_TRUE (playing (piano)) << c.how;

        CustomConfirmDialog::show (main.get(), CustomConfirmDialog::warning, "Question", "Go on?",
                                   { CustomConfirmDialog::Button ("OK"), CustomConfirmDialog::Button ("Cancel") }, [] (int) {});
        auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (window, nullptr) << c.how;
        ASSERT_TRUE (test::runMessageLoopUntil ([window] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }))
            << c.how << ": the X display gives the dialog no keyboard focus";
        EXPECT_FALSE (main->hasKeyboardFocus (true)) << c.how;
        render (60);
        EXPECT_FALSE (playing (piano)) << c.how << ": the pad went on after the dialog took the keyboard";

        c.close (*window);
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; })) << c.how;
        const bool back = test::runMessageLoopUntil ([this] { return main->hasKeyboardFocus (true) && main->getPeer()->isFocused(); });
        EXPECT_TRUE (back) << c.how << ": the keyboard did not come back to the wall";

        press (juce::KeyPress ('q'));
        render (4);
        EXPECT_TRUE (playing (piano)) << c.how;
        releaseKeys();
        render (60);
        EXPECT_FALSE (playing (piano)) << c.how;
    }
    main->removeFromDesktop();
}

// A menu in front takes the keys without taking the focus: a key let go
// meanwhile reaches the menu, so the pad its key holds is released while the
// menu is open.
TEST_F (KeyboardMidiAndTick, AMenuInFrontReleasesAHeldPad)
{
    auto& piano = addHeldPad (0, "q");
    ASSERT_TRUE (showFocused()) << "the X display gives the window no keyboard focus";
    press (juce::KeyPress ('q'));
    render (4);
    ASSERT_TRUE (playing (piano));

    juce::PopupMenu menu;
    menu.addItem (1, "Item");
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (main.get()));
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->isCurrentlyBlockedByAnotherModalComponent(); }));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        render (1);
        return ! playing (piano);
    }));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));

    // Its key, pressed and let go again, plays and stops it.
    press (juce::KeyPress ('q'));
    render (4);
    EXPECT_TRUE (playing (piano));
    releaseKeys();
    render (60);
    EXPECT_FALSE (playing (piano));
    main->removeFromDesktop();
}

// With the cue pad editor open, every way of pressing a pad moves the editor
// to that pad while the wall keeps the keyboard, so the release reaches the
// piano pad it pressed.
TEST_F (KeyboardMidiAndTick, AnOpenEditorFollowsThePressedPadWithoutTakingTheKeyboard)
{
    main->settings().setString ("hotkey.mode", "positional");
    main->loadHotkeyMode();
    addCart (0, 20, "Edited");
    auto& byMouse = addCart (0, 1, "By mouse", CartPlayMode::piano);
    auto& byPosition = addCart (0, 2, "By position", CartPlayMode::piano); // "e" in the layout
    auto& byHotkey = addCart (0, 12, "By hotkey", CartPlayMode::piano);
    byHotkey.hotkey = "F6";
    ASSERT_TRUE (showFocused()) << "the X display gives the window no keyboard focus";
    main->editSlot (0, 20);
    ASSERT_NE (main->cueEditor(), nullptr);
    main->grabKeyboardFocus(); // the operator goes back to the wall
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->hasKeyboardFocus (true); }));

    // Pressing the pad the editor shows, to hear it, keeps its unsaved edits.
    main->cueEditor()->workingCartForTest().name = "Renamed, not saved";
    auto& editedPad = *main->findPadButton (0, 20);
    editedPad.onPress_ (20);
    editedPad.onRelease_ (20);
    EXPECT_EQ (main->cueEditor()->workingCart().name, "Renamed, not saved");

    auto& mousePad = *main->findPadButton (0, 1);
    struct Case
    {
        const char* how;
        Cart* cart;
        std::function<void()> press, release;
    };
    const Case cases[] = {
        { "mouse", &byMouse, [&mousePad] { mousePad.onPress_ (1); }, [&mousePad] { mousePad.onRelease_ (1); } },
        { "positional key", &byPosition, [this] { press (juce::KeyPress ('e')); }, [this] { releaseKeys(); } },
        { "cart hotkey", &byHotkey, [this] { press (juce::KeyPress (juce::KeyPress::F6Key)); }, [this] { releaseKeys(); } },
    };
    for (const auto& c : cases)
    {
        c.press();
        ASSERT_NE (main->cueEditor(), nullptr) << c.how;
        EXPECT_EQ (main->cueEditor()->workingCartForTest().id, c.cart->id) << c.how;
        EXPECT_TRUE (main->hasKeyboardFocus (true)) << c.how;
        render (4);
        EXPECT_TRUE (playing (*c.cart)) << c.how;
        c.release();
        render (60);
        EXPECT_FALSE (playing (*c.cart)) << c.how;
    }
    main->closeCueEditor();
    main->removeFromDesktop();
}

// The same under the X server: a real key held and let go with the editor
// open stops its piano pad.
TEST_F (KeyboardMidiAndTick, APianoKeyHeldUnderXWithTheEditorOpenStopsOnItsRelease)
{
    addCart (0, 5, "Edited");
    auto& piano = addCart (0, 0, "Held", CartPlayMode::piano);
    piano.hotkey = "u"; // a key no other test holds
    ASSERT_TRUE (showFocused()) << "the X display gives the window no keyboard focus";
    main->editSlot (0, 5);
    ASSERT_NE (main->cueEditor(), nullptr);
    main->grabKeyboardFocus();
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return wallHasTheKeyboard(); }));

    // Decoded beforehand, so the press plays at once.
    ASSERT_NE (main->sampleCache().getOrLoadFull (piano.id, juce::File (piano.filePath)), nullptr);
    const auto held = holdKeyUnderX ("u", piano);
    ASSERT_GT (held.plays, 0) << "the key did not play the pad; " << keyboardText();
    ASSERT_TRUE (held.keptFocus) << "another window took the keyboard focus";
    EXPECT_LE (held.maxVoices, 1);
    EXPECT_FALSE (playing (piano));
    EXPECT_EQ (main->cueEditor()->workingCartForTest().id, piano.id);
    main->closeCueEditor();
    main->removeFromDesktop();
}

// A key let go while another program grabs the keyboard reaches that
// program, not the window, which keeps the focus all along: the tick finds
// the key up on the X server and releases the piano pad it held.
TEST_F (KeyboardMidiAndTick, APianoKeyLetGoDuringAnotherClientsKeyboardGrabIsReleasedByTheTick)
{
    auto& piano = addHeldPad (0, "g"); // a key no other test holds
    ASSERT_TRUE (showFocused()) << "the X display gives the window no keyboard focus";
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "keydown", "g" })) << "xdotool";
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        render (1);
        return playing (piano);
    })) << "the key did not reach the window";
    main->runTick(); // the tick has seen the key held on the server

    {
        OtherClientKeyboardGrab grab;
        ASSERT_TRUE (grab.grabbed);
        ASSERT_TRUE (test::runXdotool ({ "xdotool", "keyup", "g" }));
        EXPECT_TRUE (test::runMessageLoopUntil ([&] {
            render (1);
            return ! playing (piano);
        })) << "the pad went on after its key was let go";
        EXPECT_TRUE (main->hasKeyboardFocus (true));
        EXPECT_TRUE (main->getPeer()->isFocused());
    }
    EXPECT_EQ (logs->linesStartingWith ("[keys] held pad keys released, the X server has them up").size(), 1);
    EXPECT_TRUE (logs->linesStartingWith ("[keys] held pad keys released, the keyboard left").isEmpty());

    // Once the other program lets the keyboard go, the key plays its pad again.
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "keydown", "g" }));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        render (1);
        return playing (piano);
    }));
    ASSERT_TRUE (test::runXdotool ({ "xdotool", "keyup", "g" }));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        render (1);
        return ! playing (piano);
    }));
    main->removeFromDesktop();
}

// Positional mode shows every pad's layout key (or its own hotkey); a layout
// key that another pad of the Bank holds as its hotkey shows nowhere.
TEST_F (KeyboardMidiAndTick, PadsShowTheirLayoutKeyInPositionalMode)
{
    addCart (0, 0, "Plain");
    addCart (0, 1, "Own key").hotkey = "F5";
    addCart (0, 3, "Numpad").hotkey = juce::KeyPress (juce::KeyPress::numberPad5).getTextDescription();
    addCart (0, 10, "Claims t").hotkey = "t"; // slot 4's layout key

    struct Case
    {
        int slot;
        const char* off;
        const char* positional;
    };
    const Case cases[] = {
        { 0, "", "Q" }, { 1, "F5", "F5" }, { 2, "", "E" }, { 3, "5", "5" }, { 4, "", "" }, { 10, "T", "T" },
    };
    for (const char* mode : { "off", "positional" })
    {
        main->settings().setString ("hotkey.mode", mode);
        main->loadHotkeyMode();
        for (const auto& c : cases)
            EXPECT_EQ (pad (0, c.slot).hotkeyLabel(), juce::String (juce::String (mode) == "off" ? c.off : c.positional))
                << mode << " slot " << c.slot;
    }
    saveSnapshot ("positional-layout-keys");
}
} // namespace plinova
