// The cart wall in the whole program: pads pressed through their panels play
// through the engine on a manually clocked virtual output device, and the
// pads show what plays.

#include "CartwallTestFixture.h"
#include "ConfirmDialogTestSupport.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plinova
{
TEST_F (CartwallPlayback, FourPanelsOfTwentyFourPadsAndAClickPlaysOnTheCartsBus)
{
    ASSERT_EQ (main->cartwall().getPanelCount(), 4);
    for (const auto& panel : main->cartwall().panels())
    {
        EXPECT_TRUE (panel->isVisible());
        EXPECT_EQ (panel->pads().size(), 24u);
    }

    auto& cart = addCart (0, 3, "Intro");
    cart.routingMode = SettingState::override;
    cart.outputBus = 2;
    auto& p = pad (0, 3);
    EXPECT_EQ (p.cart(), &cart);
    EXPECT_EQ (p.timeText(), "--:--"); // nothing decoded or probed yet

    const int start = framesSoFar();
    click (0, 3);
    render (40); // about 0.2 s
    ASSERT_TRUE (playing (cart)) << logs->lines().joinIntoString ("\n");

    // On bus 2 (device channels 4 and 5) and nowhere else.
    EXPECT_GT (rms (4, start, 40 * blockFrames), 0.01f);
    EXPECT_GT (rms (5, start, 40 * blockFrames), 0.01f);
    for (int channel : { 0, 1, 2, 3, 6, 7, 8, 9, 10, 11 })
        EXPECT_LT (rms (channel, start, 40 * blockFrames), 1.0e-6f) << channel;

    // The pad plays and counts down from 2 s.
    EXPECT_TRUE (p.isPlaying());
    EXPECT_GT (p.progress(), 0.05f);
    EXPECT_TRUE (p.timeText() == "0:01.8" || p.timeText() == "0:01.9") << p.timeText();
    ASSERT_EQ (main->cueLedger().size(), 1u);
    EXPECT_EQ (main->cueLedger().begin()->second.title, "Intro");

    // The press counted once.
    const auto& usage = main->padResidency().cueUsage().records();
    ASSERT_EQ (usage.count (cart.id), 1u);
    EXPECT_EQ (usage.at (cart.id).playCount, 1);

    // To the end: the pad goes back to idle and shows the cue's length again.
    render (400);
    EXPECT_FALSE (playing (cart));
    EXPECT_FALSE (p.isPlaying());
    EXPECT_TRUE (main->cueLedger().empty());
    EXPECT_EQ (p.timeText(), "0:02.0");
}

TEST_F (CartwallPlayback, PlayModesFollowTheTable)
{
    auto& restart = addCart (0, 0, "Restart");
    auto& piano = addCart (0, 1, "Piano");
    auto& toggle = addCart (0, 2, "Toggle");
    setPlayMode (piano, CartPlayMode::piano);
    setPlayMode (toggle, CartPlayMode::toggle);
    auto voicesOf = [this] (const Cart& cart) {
        std::vector<VoiceSnapshot> voices;
        main->engine().core().collectActiveVoices (voices);
        return (int) std::count_if (voices.begin(), voices.end(), [&] (const VoiceSnapshot& v) { return v.cartId == cart.id; });
    };

    // Restart: a second press replaces the first voice; releases do nothing.
    click (0, 0);
    render (2);
    click (0, 0);
    render (2);
    EXPECT_TRUE (playing (restart));
    EXPECT_EQ (voicesOf (restart), 1);

    // Piano: plays while held, the release fades it out.
    auto& pianoPad = pad (0, 1);
    pianoPad.onPress_ (1);
    render (4);
    EXPECT_TRUE (playing (piano));
    pianoPad.onRelease_ (1);
    render (1);
    EXPECT_FALSE (playing (piano));

    // Toggle: the first click starts, the second stops.
    click (0, 2);
    render (2);
    EXPECT_TRUE (playing (toggle));
    click (0, 2);
    render (2);
    EXPECT_FALSE (playing (toggle));
    EXPECT_TRUE (playing (restart));
}

TEST_F (CartwallPlayback, OneAtATimeAndExclusiveGroupsStopTheRightCarts)
{
    auto& a = addCart (0, 0, "A");
    auto& b = addCart (0, 1, "B");
    auto& c = addCart (0, 2, "C");
    auto& single = addCart (0, 3, "Single");
    single.playback.concurrencyState = SettingState::override;
    single.playback.concurrencyOverride = CartConcurrency::single;
    a.exclGroup = b.exclGroup = 1;

    // Group 1: B fades A out; C (no group) plays on.
    click (0, 0);
    click (0, 2);
    render (2);
    click (0, 1);
    render (2);
    EXPECT_FALSE (playing (a));
    EXPECT_TRUE (playing (b));
    EXPECT_TRUE (playing (c));

    // One at a Time stops every other cart of the Set.
    click (0, 3);
    render (2);
    EXPECT_TRUE (playing (single));
    EXPECT_FALSE (playing (b));
    EXPECT_FALSE (playing (c));

    // A cart started a moment ago is stopped even before the engine played it.
    main->stopAllCuePads();
    render (60);
    click (0, 0);
    click (0, 3);
    render (2);
    EXPECT_FALSE (playing (a));
    EXPECT_TRUE (playing (single));
}

TEST_F (CartwallPlayback, StopAllFadesAndPanicCutsAtOnce)
{
    auto& a = addCart (0, 0, "A");
    a.fadeOutMs = 250;
    click (0, 0);
    render (20);
    main->stopAllCuePads();
    const int afterStop = framesSoFar();
    render (10); // about 53 ms into a 250 ms fade
    EXPECT_FALSE (playing (a));
    EXPECT_GT (rms (0, afterStop + 4 * blockFrames, 4 * blockFrames), 0.005f);
    render (100);
    EXPECT_LT (rms (0, framesSoFar() - 10 * blockFrames, 10 * blockFrames), 1.0e-6f);

    click (0, 0);
    render (20);
    main->panic();
    const int afterPanic = framesSoFar();
    render (10);
    EXPECT_FALSE (playing (a));
    EXPECT_LT (rms (0, afterPanic + 2 * blockFrames, 8 * blockFrames), 1.0e-6f);
}

TEST_F (CartwallPlayback, MissingFilePadShowsItsFaultAndPlaysNothingWhileSixtyThreeVoicesPlayOn)
{
    // 63 voices on bus 0 from three Banks.
    std::vector<Cart*> carts;
    for (int i = 0; i < 63; ++i)
        carts.push_back (&addCart (i / 24, i % 24, "Voice " + juce::String (i)));
    auto& missing = addCart (2, 23, "Missing", "gone.wav");

    for (int i = 0; i < 63; ++i)
        click (i / 24, i % 24);
    render (4);
    const int before = framesSoFar();
    for (auto* cart : carts)
        ASSERT_TRUE (playing (*cart)) << cart->name;

    click (2, 23);
    render (20);

    EXPECT_FALSE (playing (missing));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] no audio cartId=" + juce::String (missing.id) + " reason=missing").size(), 1);
    EXPECT_EQ (pad (2, 23).readinessState(), 4);
    EXPECT_EQ (main->padResidency().cueUsage().records().count (missing.id), 0u);

    // No gap: every block from before the press on holds sound.
    for (int block = 0; block < 20; ++block)
        EXPECT_GT (rms (0, before + block * blockFrames, blockFrames), 0.005f) << block;
}

TEST_F (CartwallPlayback, DroppedTriggerCountsNothingAndTellsTheOperator)
{
    auto& a = addCart (0, 0, "Jingle");
    // Fill the engine's queue without rendering.
    while (main->engine().stopCart (9999))
    {
    }
    click (0, 0);
    EXPECT_EQ (main->padResidency().cueUsage().records().count (a.id), 0u);
    EXPECT_TRUE (main->statusMessage().contains ("\"Jingle\" did not start"));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] dropped cartId=" + juce::String (a.id)).size(), 1);

    // Once the queue drains, a press plays and counts.
    render (8);
    click (0, 0);
    render (2);
    EXPECT_TRUE (playing (a));
    EXPECT_EQ (main->padResidency().cueUsage().records().at (a.id).playCount, 1);
}

TEST_F (CartwallPlayback, MovingAPadAsksTheWriteGuardAndMarksTheSetModified)
{
    addCart (0, 0, "Mover");
    auto& panel = *main->cartwall().panels()[0];

    auto record = main->instanceStatus().getStatus();
    const auto normal = record;
    record.mode = (int) InstanceMode::ReadOnly;
    main->instanceStatus().setStatus (record);
    panel.onPadMoved (0, 0, 0, 5);
    EXPECT_NE (model().findCart (0, 0), nullptr);
    EXPECT_EQ (model().findCart (0, 5), nullptr);
    EXPECT_FALSE (main->isSetModified());
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
    {
        EXPECT_EQ (box->getName(), "Action Disabled");
    }
    EXPECT_TRUE (test::dismissModalComponents());

    main->instanceStatus().setStatus (normal);
    panel.onPadMoved (0, 0, 0, 5);
    EXPECT_EQ (model().findCart (0, 0), nullptr);
    ASSERT_NE (model().findCart (0, 5), nullptr);
    EXPECT_EQ (model().findCart (0, 5)->name, "Mover");
    EXPECT_TRUE (main->isSetModified());
    EXPECT_EQ (pad (0, 5).cart(), model().findCart (0, 5));
    main->setHistoryLog().loadLatest();
    const auto& history = main->setHistoryLog().getEntries();
    ASSERT_FALSE (history.empty());
    EXPECT_TRUE (std::any_of (history.begin(), history.end(), [] (const auto& e) {
        return e.eventType == "cart.moved" && (int) juce::JSON::parse (e.detailsJson)["to_slot"] == 5;
    }));
}

TEST_F (CartwallPlayback, TabRenameAndPadRemovalThroughTheWiring)
{
    auto& tabs = main->bankTabs();

    // Renaming to the same name asks nothing and writes nothing.
    tabs.onRenameBank (1, model().banks[1].name);
    EXPECT_FALSE (main->isSetModified());
    tabs.onRenameBank (1, "Drums");
    EXPECT_EQ (model().banks[1].name, "Drums");
    EXPECT_TRUE (main->isSetModified());
    main->setHistoryLog().loadLatest();
    const auto& history = main->setHistoryLog().getEntries();
    EXPECT_TRUE (std::any_of (history.begin(), history.end(), [] (const auto& e) {
        return e.eventType == "bank.renamed" && e.eventMessage == "Drums" && juce::JSON::parse (e.detailsJson)["old_name"].toString() == "Bank 2";
    }));

    // A pad that is not playing goes at once; a playing one asks first.
    addCart (0, 0, "Quiet");
    auto& loud = addCart (0, 1, "");
    const auto loudId = loud.id;
    auto& panel = *main->cartwall().panels()[0];
    panel.onRemovePad (0, 0);
    EXPECT_EQ (model().findCart (0, 0), nullptr);

    click (0, 1);
    render (4);
    ASSERT_TRUE (playing (loud));
    panel.onRemovePad (0, 1);
    auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Remove Cue Pad");
    auto* dialog = dynamic_cast<CustomConfirmDialog*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    dialog->getButton (1)->triggerClick(); // Cancel
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    render (2);
    EXPECT_TRUE (playing (loud));
    ASSERT_NE (model().findCart (0, 1), nullptr);

    panel.onRemovePad (0, 1);
    dialog = dynamic_cast<CustomConfirmDialog*> (dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent())->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    dialog->getButton (0)->triggerClick(); // Remove
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return model().findCart (0, 1) == nullptr; }));
    render (2);
    EXPECT_FALSE (main->engine().core().isCartPlaying (loudId)); // the cart itself is gone
}

TEST_F (CartwallPlayback, ReadinessPassRepaintsAtMostSixPadsPerTick)
{
    for (int i = 0; i < 24; ++i)
        addCart (0, i, "P" + juce::String (i));
    main->refreshPadButtons();
    for (int i = 0; i < 24; ++i)
        main->padResidency().setPreloadState (model().findCart (0, i)->id, PadResidency::stateFailed);

    auto failedPads = [this] {
        int n = 0;
        for (const auto& p : main->cartwall().panels()[0]->pads())
            n += p->readinessState() == 4 ? 1 : 0;
        return n;
    };
    main->refreshPadReadinessTags();
    EXPECT_EQ (failedPads(), 6);
    main->refreshPadReadinessTags();
    EXPECT_EQ (failedPads(), 12);
    for (int i = 0; i < 3; ++i)
        main->refreshPadReadinessTags();
    EXPECT_EQ (failedPads(), 24);
}
} // namespace plinova

namespace plinova
{
// Draws the main window with a filled cart wall in every theme, to look at.
TEST_F (CartwallPlayback, SnapshotsOfTheCartWallInEveryTheme)
{
    const char* names[] = { "Intro", "Applause long name that wraps", "Sting", "Drum roll", "Theme (loop)", "Piano hit",
                            "Toggle bed", "Missing file", "Exit music", "A", "Thunder", "Bell" };
    for (int i = 0; i < 12; ++i)
    {
        auto& cart = addCart (i / 6, (i * 5) % 24, names[i], i == 7 ? "gone.wav" : "two.wav");
        cart.colour = pickAutoColourForPad ((i * 5) % 24, 4, 6);
        if (i % 3 == 0)
            cart.hotkey = juce::String::charToString ((juce::juce_wchar) ('A' + i));
        if (i % 4 == 1)
            cart.midiNote = 60 + i;
        if (i == 2 || i == 3)
            cart.exclGroup = 2;
        if (i == 4)
        {
            cart.playback.behaviorState = SettingState::override;
            cart.playback.behaviorOverride = CartBehavior::looped;
        }
        if (i == 5)
            setPlayMode (cart, CartPlayMode::piano);
        if (i == 6)
            setPlayMode (cart, CartPlayMode::toggle);
    }
    model().banks[1].midiNote = 36;
    model().renameBank (2, "Effects");
    main->refreshBankPanelsAfterModelChange();
    main->schedulePreloads();
    // The badges come from the older preload path only while no preload
    // planner is attached; every Set open attaches one, and plain-file carts
    // then show no badge. The snapshots are taken either way.
    test::runMessageLoopUntil ([this] {
        main->refreshPadButtons();
        return pad (1, 11).readinessState() == 4 && pad (0, 0).readinessState() == 3;
    }, main->plannerRuntime() != nullptr ? 500 : 10000);
    click (0, 0);
    click (1, 7);
    render (60);

    auto* window = new juce::DocumentWindow ("Plinova", juce::Colours::black, 0);
    window->setUsingNativeTitleBar (false);
    window->setTitleBarHeight (0);
    std::unique_ptr<juce::DocumentWindow> owner (window);
    window->setContentNonOwned (main.get(), true);
    window->setVisible (true);

    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screenshots");
    folder.createDirectory();
    for (const auto* theme : builtInThemes())
    {
        applyThemePalette (*theme);
        main->repaint();
        main->updateNowPlaying();
        const auto image = main->createComponentSnapshot (main->getLocalBounds());
        juce::FileOutputStream out (folder.getChildFile ("cartwall-" + theme->id + ".png"));
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    applyThemePalette (defaultDarkTheme());
    window->clearContentComponent();
}
} // namespace plinova

namespace plinova
{
// Cues of the Set that was open go on playing after a switch, stay in the
// ledger under that Set, and a One at a Time press in the new Set stops them.
TEST_F (CartwallPlayback, CuesOfTheOutgoingSetPlayOnUntilASingleModePress)
{
    auto& old = addCart (0, 0, "Old Set cue");
    const auto oldSetId = model().stableSetId;
    ASSERT_TRUE (oldSetId.isNotEmpty());
    click (0, 0);
    render (4);
    ASSERT_TRUE (playing (old));

    ASSERT_TRUE (openNewUntitledSet());
    render (4);
    ASSERT_EQ (main->cueLedger().size(), 1u);
    EXPECT_EQ (main->cueLedger().begin()->second.owningSetId, oldSetId);
    EXPECT_EQ (main->engine().core().activeVoiceCount.load(), 1);
    EXPECT_EQ (main->setsWithPlayingCues(), std::set<juce::String> { oldSetId });
    EXPECT_EQ (main->sidebar().setsList().getPlayingSetIds(), std::set<juce::String> { oldSetId }); // marked in the list
    EXPECT_FALSE (pad (0, 0).isPlaying());

    auto defaults = model().cartDefaults;
    defaults.concurrency = CartConcurrency::single;
    model().setCartDefaults (defaults);
    auto& fresh = addCart (0, 1, "New Set cue");
    ASSERT_NE (model().stableSetId, oldSetId) << "the two Sets need their own ids";
    click (0, 1);
    render (60);
    EXPECT_TRUE (playing (fresh));
    EXPECT_EQ (main->engine().core().activeVoiceCount.load(), 1);
    ASSERT_EQ (main->cueLedger().size(), 1u);
    EXPECT_EQ (main->cueLedger().begin()->second.title, "New Set cue");
    EXPECT_EQ (main->sidebar().setsList().getPlayingSetIds(), std::set<juce::String> { model().stableSetId });
}

// "Remove Cue Pad" on a playing pad asks first; when the pad's cart has left
// that place by the time the answer comes (another Set opened by a MIDI Set
// trigger, the pad moved), nothing is removed.
TEST_F (CartwallPlayback, ARemoveConfirmedAfterThePadChangedRemovesNothing)
{
    struct Case
    {
        const char* change;
        std::function<void()> run;
        const char* leftAtSlot1;
    };
    const Case cases[] = {
        { "pad moved", [this] { main->cartwall().panels()[0]->onPadMoved (0, 1, 0, 5); }, "Other" },
        { "Set switched", [this] { EXPECT_TRUE (openNewUntitledSet()); addCart (0, 1, "Newcomer"); }, "Newcomer" },
    };
    for (const auto& c : cases)
    {
        addCart (0, 1, "Loud");
        addCart (0, 5, "Other");
        click (0, 1);
        render (4);
        main->cartwall().panels()[0]->onRemovePad (0, 1);
        auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (window, nullptr) << c.change;
        auto* dialog = dynamic_cast<CustomConfirmDialog*> (window->getContentComponent());
        ASSERT_NE (dialog, nullptr) << c.change;

        c.run();
        dialog->getButton (0)->triggerClick(); // Remove
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
        const auto* left = model().findCart (0, 1);
        ASSERT_NE (left, nullptr) << c.change;
        EXPECT_EQ (left->name, c.leftAtSlot1) << c.change;
        main->stopAllCuePads();
        render (60);
    }
}

// Every way of opening another Set forgets the outgoing Set's usage and a
// pending MIDI learn or note capture, which would otherwise complete in the
// next Set.
TEST_F (CartwallPlayback, EverySetSwitchForgetsUsageAndPendingLearns)
{
    struct Path
    {
        const char* name;
        std::function<void()> run;
    };
    const Path paths[] = {
        { "new untitled Set", [this] { EXPECT_TRUE (openNewUntitledSet()); } },
        { "new draft", [this] { main->newSetAsDraft(); } },
    };
    for (const auto& path : paths)
    {
        addCart (0, 0, "Cue");
        click (0, 0);
        ASSERT_FALSE (main->padResidency().cueUsage().records().empty()) << path.name;

        auto learnHold = std::make_shared<int>();
        const std::weak_ptr<int> learn = learnHold;
        main->beginMidiLearn (CcAction::Panic, [hold = std::move (learnHold)] (CcBinding) {});
        path.run();
        EXPECT_TRUE (main->padResidency().cueUsage().records().empty()) << path.name;
        EXPECT_TRUE (learn.expired()) << path.name;
        main->handleMidiControlChange (1, 20, 1.0f);
        EXPECT_EQ (main->ccBindingFor (CcAction::Panic).controller, -1) << path.name;

        auto captureHold = std::make_shared<int>();
        const std::weak_ptr<int> capture = captureHold;
        main->beginTriggerCapture ([hold = std::move (captureHold)] (int, int) {});
        path.run();
        EXPECT_TRUE (capture.expired()) << path.name;
        main->stopAllCuePads();
        render (60);
    }
}

// A cart taken out of the model between a pad refresh and the next tick (a
// Bank replaced, a pad cleared) is never read through the pad's pointer.
TEST_F (CartwallPlayback, TheTickReadsNoCartThatLeftTheModel)
{
    addCart (0, 2, "Gone");
    click (0, 2);
    render (4);
    ASSERT_TRUE (main->findPadButton (0, 2)->isPlaying());
    model().removeCart (0, 2);
    render (4); // a read of the freed cart stops the test here under AddressSanitizer
    EXPECT_FALSE (main->findPadButton (0, 2)->isPlaying());
}

// One panel showing Bank 3, then four panels: every Bank shows once and the
// panel of the active Bank is highlighted.
TEST_F (CartwallPlayback, GrowingTheLayoutShowsEachBankOnce)
{
    ASSERT_GE (model().banks.size(), 4u);
    main->handlePanelCountChanged (1);
    main->selectBank (2);
    ASSERT_EQ (main->cartwall().panels()[0]->bankIndex(), 2);
    main->handlePanelCountChanged (4);

    std::set<int> shown;
    for (const auto& panel : main->cartwall().panels())
    {
        shown.insert (panel->bankIndex());
        EXPECT_EQ (panel->isActive(), panel->bankIndex() == 2) << "panel " << panel->panelIndex();
    }
    EXPECT_EQ (shown, (std::set<int> { 0, 1, 2, 3 }));
    EXPECT_EQ (main->cartwall().panels()[0]->bankIndex(), 2); // the operator's choice stays
}

TEST_F (CartwallPlayback, RemovingMediaFromTheLibraryLeavesItsSoundingPadSounding)
{
    const auto assetId = main->mediaLibrary().importFile (files.file ("two.wav"), {});
    ASSERT_TRUE (assetId.isNotEmpty()) << main->mediaLibrary().lastError();
    // Put on the pad as the library's assignment does it: the pad's whole
    // decode is queued at once, and the cue is registered with the planner.
    ASSERT_TRUE (main->assignLibraryAssetToSlot (0, 0, assetId));
    const auto* cart = model().findCart (0, 0);
    ASSERT_NE (cart, nullptr);
    ASSERT_EQ (cart->mediaAssetId, assetId);
    const auto cartId = cart->id;
    // The cue is held whole, by the sample cache or by the planner (blocks
    // render meanwhile, as a running device's do).
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        render (1);
        return main->sampleCache().findFull (cartId) != nullptr || main->plannerReadinessOf (cartId) == ReadinessBadge::FullReady;
    }));
    click (0, 0);
    render (8);
    ASSERT_TRUE (main->engine().core().isCartPlaying (cartId));

    main->requestRemoveAssetsFromLibrary ({ assetId });
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return test::modalConfirmDialog() != nullptr; }));
    ASSERT_TRUE (test::pressConfirmDialogButton ("Remove"));
    EXPECT_EQ (model().findCart (0, 0), nullptr);

    // The pad is cleared, its sound goes on: the next 40 blocks still carry it.
    const int removedAt = framesSoFar();
    render (40);
    EXPECT_TRUE (main->engine().core().isCartPlaying (cartId));
    EXPECT_GT (rms (0, removedAt, 40 * blockFrames), 0.02f);
}
} // namespace plinova
