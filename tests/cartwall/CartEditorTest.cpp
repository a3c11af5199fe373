/*
 * Drives the cue pad editor and its pages through their controls and callbacks, mostly without
 * showing a window, and checks the edited cart, the status texts and the calls made. Tests of a
 * single page build it over a local Cart that the page writes into at once, so the cart has to
 * outlive the page. Tests of the whole dialog go through makeEditor, where edits stay in a working
 * cart until Save hands them out. Waveform data comes from a generated tone or from a fake
 * provider that counts its calls. The last test draws the pages in two themes and keeps the
 * pictures as PNG files.
 */
#include "cartwall/editor/AppearanceCuePage.h"
#include "cartwall/editor/AudioCuePage.h"
#include "cartwall/editor/CartEditorComponent.h"
#include "cartwall/editor/CuePadsCuePage.h"
#include "cartwall/editor/TriggersCuePage.h"
#include "library/MediaLibrary.h"
#include "engine/SampleBuffer.h"
#include "ui/ThemeApplication.h"

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Peaks that appear after a number of polls (never when negative).
class FakeWaveformProvider : public WaveformProvider
{
public:
    explicit FakeWaveformProvider (MediaLibrary& library) : WaveformProvider (library) {}
    // With 4 here, the fifth call is the first that can return peaks. With -1, none does.
    int readyAfterCalls = -1;
    int calls = 0;

    WaveformPeakSet get (const juce::String&, WaveformResolution resolution) override
    {
        ++calls;
        WaveformPeakSet set;
        // Calls for other resolutions raise the counter as well but never get peaks, so the number
        // of calls is not the same as the number of polls.
        if (readyAfterCalls >= 0 && calls > readyAfterCalls && resolution == WaveformResolution::detail)
        {
            set.valid = true;
            set.durationMs = 2000;
            for (int i = 0; i < 300; ++i)
            {
                // Levels run from 0.2 to 0.8, so a drawn waveform is never flat and never reaches
                // full scale.
                const float level = 0.2f + 0.6f * (float) std::abs (std::sin (i * 0.07));
                set.bins.push_back ({ -level, level, level * 0.7f, level * 0.8f, level * 0.4f, level * 0.3f, level * 0.1f });
            }
            set.binCount = (int) set.bins.size();
        }
        return set;
    }
};

// Only the id, name and colour are set; everything else keeps the defaults of Cart. The id 7 lets
// the retarget test tell this cart from its successor.
Cart kickCart()
{
    Cart cart;
    cart.id = 7;
    cart.name = "Kick";
    cart.colour = cuePadPresetColours[4];
    return cart;
}

// Two seconds at 48 kHz: silence, a tone from 1.0 s to 1.5 s at -20 dBFS, silence.
std::unique_ptr<SampleBuffer> toneBuffer()
{
    // At 48000 samples a second, 96000 samples are two seconds, and samples 48000 to 71999 are the
    // half second from 1.0 s. An amplitude of 0.1 is -20 dBFS, as 20 * log10(0.1) = -20.
    auto buffer = std::make_unique<SampleBuffer>();
    buffer->sampleRate = 48000.0;
    buffer->audio.setSize (2, 96000);
    // Resizing a JUCE buffer does not clear it, so without this line the silent parts could hold
    // leftover values and upset the silence analysis.
    buffer->audio.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 48000; i < 72000; ++i)
            buffer->audio.setSample (ch, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
    buffer->lengthSeconds = 2.0;
    // The peaks must agree with the samples: 200 bins over two seconds are 10 ms each, so bins 100
    // to 149 cover the tone.
    for (int i = 0; i < 200; ++i)
    {
        buffer->peakMin.push_back (i >= 100 && i < 150 ? -0.1f : 0.0f);
        buffer->peakMax.push_back (i >= 100 && i < 150 ? 0.1f : 0.0f);
    }
    return buffer;
}

class CartEditorFixture : public test::UiFixture
{
protected:
    void SetUp() override
    {
        test::UiFixture::SetUp();
        test::usePrivateAppDataFolder();
    }

    // Makes an editor with default bank and Set settings. A provider also brings the asset id
    // "asset-1"; without one the id is empty and there are no peaks to ask for. The buffer and the
    // provider are passed as plain pointers, so the caller keeps them alive as long as the editor.
    std::unique_ptr<CartEditorComponent> makeEditor (const Cart& cart, const SampleBuffer* buffer = nullptr,
                                                     WaveformProvider* provider = nullptr, NoteBindAccess access = {},
                                                     int inheritedBus = 0, int knownDurationMs = 2000)
    {
        auto editor = std::make_unique<CartEditorComponent> (cart, buffer, BankCartSettings {}, SetCartDefaults {}, inheritedBus, false,
                                                             "Virtual Output", "Virtual Output 3/4", nullptr, nullptr, 1.4f, provider,
                                                             provider != nullptr ? "asset-1" : "", knownDurationMs, nullptr,
                                                             std::move (access));
        applyThemeRecursively (*editor);
        return editor;
    }
};
} // namespace

TEST_F (CartEditorFixture, PresetSwatchesAndTheCustomSwatch)
{
    struct Case
    {
        juce::uint32 colour;
        int selectedPreset; // -1 none
        bool customSelected;
        juce::uint32 customShows;
    };
    // The custom swatch shows the cart's colour only while it is selected, and the same dark grey
    // otherwise. The last colour matches no preset.
    const Case cases[] = {
        { cuePadPresetColours[4], 4, false, 0xff323640 },
        { cuePadPresetColours[30], 30, false, 0xff323640 },
        { cuePadPresetColours[31], 31, true, cuePadPresetColours[31] }, // preset 31 selects both
        { 0xff123456, -1, true, 0xff123456 },
    };
    for (const auto& c : cases)
    {
        Cart cart = kickCart();
        cart.colour = c.colour;
        AppearanceCuePage page (cart, 2.0, 1.0f, nullptr, nullptr, {});
        // For the custom colour the expected preset is -1, which no index equals, so the loop
        // demands that all 32 swatches are unselected.
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ (page.presetSwatch (i).selected, i == c.selectedPreset) << std::hex << c.colour << " preset " << i;
        EXPECT_EQ (page.customSwatchButton().selected, c.customSelected) << std::hex << c.colour;
        EXPECT_EQ (page.customSwatchButton().colour.getARGB(), c.customShows) << std::hex << c.colour;
    }
}

TEST_F (CartEditorFixture, FontSizeDefaultsTo20AndStoresWholePoints)
{
    Cart cart = kickCart();
    // A stored size of 0 means that none was chosen, and the page then shows 20.
    cart.nameFontSize = 0;
    AppearanceCuePage page (cart, 2.0, 1.0f, nullptr, nullptr, {});
    EXPECT_EQ (page.fontSize().getValue(), 20.0);
    // The synchronous notification runs the change handler before setValue returns, so the cart
    // can be checked on the next line.
    page.fontSize().setValue (33.4, juce::sendNotificationSync);
    EXPECT_EQ (cart.nameFontSize, 33);
    page.presetSwatch (2).onClick();
    EXPECT_EQ (cart.colour, cuePadPresetColours[2]);
    EXPECT_EQ (effectiveCueFontSize (99), 48);
}

TEST_F (CartEditorFixture, EffectivePlaybackText)
{
    BankCartSettings inherit;
    BankCartSettings bankLooped;
    bankLooped.behaviorState = SettingState::override;
    bankLooped.behaviorOverride = CartBehavior::looped;
    BankCartSettings cartPiano;
    cartPiano.playModeState = SettingState::override;
    cartPiano.playModeOverride = CartPlayMode::piano;
    const SetCartDefaults defaults;
    struct Case
    {
        BankCartSettings cart, bank;
        const char* text;
    };
    // Each of the three settings is resolved by itself, and the text names the closest level that
    // supplied one. In the last case Piano comes from the cue pad, Looped from the bank and One at
    // a Time from the Set, and the cue pad is named.
    const Case cases[] = {
        { inherit, inherit, "Effective Cue Pad Playback: Play Restart + Normal + One at a Time  (from Set Default)" },
        { inherit, bankLooped, "Effective Cue Pad Playback: Play Restart + Looped + One at a Time  (from Bank Override)" },
        { cartPiano, bankLooped, "Effective Cue Pad Playback: Piano + Looped + One at a Time  (from Cue Pad Override)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeEffectivePlayback (c.cart, c.bank, defaults), c.text);

    // Opening the page pins all three: an all-inheriting cart reads from the cart.
    Cart cart = kickCart();
    CuePadsCuePage page (cart, inherit, defaults, {});
    EXPECT_EQ (page.effectiveText(), "Effective Cue Pad Playback: Play Restart + Normal + One at a Time  (from Cue Pad Override)");
    EXPECT_EQ (cart.playback.playModeState, SettingState::override);
    EXPECT_EQ (cart.playback.concurrencyOverride, CartConcurrency::single);
    EXPECT_TRUE (page.card (0).isSelected());
    EXPECT_TRUE (page.card (6).isSelected());

    Cart looped = kickCart();
    // Pinning keeps the value that was in effect, so the bank's Looped is selected here and not
    // the Normal of the Set default.
    CuePadsCuePage loopedPage (looped, bankLooped, defaults, {});
    EXPECT_TRUE (loopedPage.card (4).isSelected());
}

TEST_F (CartEditorFixture, RoutingEqualToTheInheritedOneReturnsToInherit)
{
    Cart cart = kickCart();
    int routingChanges = 0;
    // The inherited route is Master without the headphones. The counter shows that each click is
    // reported, including the one that returns to inheriting.
    AudioCuePage page (cart, OutputBus::master, false, "Out", "Phones", {}, [&] { ++routingChanges; });
    EXPECT_EQ (page.routingStatusText(), "Inherited from Bank");
    EXPECT_EQ (page.filePathText(), "(none)");
    page.selector().phoneCard().onClick(); // Master -> cue to headphones
    page.selector().masterCard().onClick(); // -> Phone
    EXPECT_EQ (cart.routingMode, SettingState::override);
    EXPECT_EQ (cart.outputBus, OutputBus::phone);
    EXPECT_FALSE (cart.cueToHeadphones);
    EXPECT_EQ (page.routingStatusText(), "Cue override");
    page.selector().phoneCard().onClick(); // Phone -> Master
    // The third click leads back to Master alone, which equals the inherited route, so the
    // override is dropped instead of being stored with the same value.
    EXPECT_EQ (cart.routingMode, SettingState::inherit);
    EXPECT_EQ (routingChanges, 3);

    // A stored override equal to the inherited route opens as inheriting.
    Cart stored = kickCart();
    stored.routingMode = SettingState::override;
    stored.outputBus = OutputBus::phone;
    // The change is made while the page is being built, before any control is touched.
    AudioCuePage phonePage (stored, OutputBus::phone, true, "Out", "Phones", {}, {});
    EXPECT_EQ (stored.routingMode, SettingState::inherit);

    // The value lies below the lower end of the gain range, so -60 is stored.
    page.gain().setValue (-60.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (cart.gainDb, -60.0f);
}

TEST_F (CartEditorFixture, TrimEndAtTheDurationStoresMinusOneAndAutoTrimReportsItsResult)
{
    Cart cart = kickCart();
    const auto buffer = toneBuffer();
    PlaybackCuePage page (cart, buffer.get(), 2.0, {}, {}, {}, {});
    EXPECT_EQ (page.durationText(), "Duration: 2.00 s");
    // The end is set first because it limits the start: 1800 is asked for below, and 1500 is
    // stored.
    page.trimEnd().setValue (1500, juce::sendNotificationSync);
    EXPECT_EQ (cart.trimEndMs, 1500);
    page.trimStart().setValue (1800, juce::sendNotificationSync);
    EXPECT_EQ (cart.trimStartMs, 1500); // limited by the trim end
    page.trimEnd().setValue (2000, juce::sendNotificationSync);
    // An end equal to the 2000 ms duration is stored as -1, which stands for no end trim.
    EXPECT_EQ (cart.trimEndMs, -1);

    cart.trimStartMs = 0;
    // The cart was changed directly and not through the page, so the page has to read its trim
    // state again before the next step.
    page.refreshAutoTrimState();
    page.autoTrimSilence();
    // The tone runs from 1000 to 1500 ms, and the trim leaves 8 ms before it and 40 ms after it.
    // The end trim in the status is what is cut off: 2000 - 1540 = 460 ms.
    EXPECT_EQ (cart.trimStartMs, 992);
    EXPECT_EQ (cart.trimEndMs, 1540);
    EXPECT_EQ (page.autoTrimStatus(), "On - start: 992 ms  End trim: 460 ms");

    page.autoTrimButtonRef().onClick(); // a trim is active: removes it
    EXPECT_EQ (cart.trimStartMs, 0);
    EXPECT_EQ (cart.trimEndMs, -1);
    EXPECT_EQ (page.autoTrimStatus(), "Off - start: 0 ms");

    // Three results that trim nothing get three different texts. A duration without sound found
    // means silence, a duration of 0 means the analysis failed, and sound found with no trims set
    // means there was nothing to cut.
    AutoTrimSilenceResult silent;
    silent.durationMs = 2000;
    page.applyAutoTrimResult (silent);
    EXPECT_EQ (page.autoTrimStatus(), "No non-silent audio found.");
    page.applyAutoTrimResult (AutoTrimSilenceResult {}); // refused: duration 0
    EXPECT_EQ (page.autoTrimStatus(), "Auto Trim could not analyse this file.");
    AutoTrimSilenceResult nothingToCut;
    nothingToCut.found = true;
    nothingToCut.durationMs = 2000;
    page.applyAutoTrimResult (nothingToCut);
    EXPECT_EQ (page.autoTrimStatus(), "No silence trimmed.");
    EXPECT_EQ (cart.trimStartMs, 0);
}

TEST_F (CartEditorFixture, FileAutoTrimDropsStaleResults)
{
    test::TempFolder temp;
    const auto file = temp.file ("kick.wav");
    ASSERT_TRUE (test::writeWav (file, toneBuffer()->audio, 48000.0, 16));
    Cart cart = kickCart();
    cart.filePath = file.getFullPathName();
    std::vector<std::function<void (AutoTrimSilenceResult)>> pending;
    // Without a buffer the page hands the analysis to this callback. The answers are kept here, so
    // the test decides when and in which order they arrive.
    PlaybackCuePage page (cart, nullptr, 2.0, {}, {}, {}, [&] (const Cart&, auto done) { pending.push_back (done); });
    page.autoTrimSilence();
    EXPECT_EQ (page.autoTrimStatus(), "Analysing...");
    page.autoTrimSilence();
    ASSERT_EQ (pending.size(), 2u);

    AutoTrimSilenceResult result;
    result.found = true;
    result.trimStartMs = 992;
    result.trimEndMs = 1540;
    result.durationMs = 2000;
    result.trailingSilenceMs = 460;
    pending[0] (result); // stale: a newer request was made
    EXPECT_EQ (cart.trimStartMs, 0);
    // This is the newest request, so its result is taken. A second answer to the same request is
    // accepted too, which the failure check below relies on.
    pending[1] (result);
    EXPECT_EQ (cart.trimStartMs, 992);

    // A seven-minute stereo cue is refused by the analysis: the new text.
    pending[1] (AutoTrimSilenceResult {});
    EXPECT_EQ (page.autoTrimStatus(), "Auto Trim could not analyse this file.");
}

TEST_F (CartEditorFixture, SaveCancelClearAndLiveRouting)
{
    Cart cart = kickCart();
    auto editor = makeEditor (cart);
    EXPECT_EQ (editor->getWidth(), 680);
    EXPECT_EQ (editor->getHeight(), 496);
    std::vector<Cart> saved, cleared, applied;
    int closes = 0;
    editor->onSave = [&] (const Cart& c) { saved.push_back (c); };
    editor->onClearPad = [&] (const Cart& c) { cleared.push_back (c); };
    // Returning true tells the editor that the route was taken over, which is what
    // wasRoutingAppliedLive reports.
    editor->onApplyRoutingLive = [&] (const Cart& c) { applied.push_back (c); return true; };
    editor->onClose = [&] { ++closes; };

    editor->audioPage()->selector().phoneCard().onClick();
    editor->audioPage()->selector().masterCard().onClick(); // Phone
    ASSERT_EQ (applied.size(), 2u);
    EXPECT_EQ (applied.back().outputBus, OutputBus::phone);
    EXPECT_TRUE (editor->wasRoutingAppliedLive());

    // The route went live with each click, before any Save, so Cancel has to send the loaded one
    // once more. It makes the third call.
    editor->cancelButtonRef().onClick();
    ASSERT_EQ (applied.size(), 3u); // the loaded routing is put back
    EXPECT_EQ (applied.back().outputBus, OutputBus::master);
    EXPECT_EQ (applied.back().routingMode, SettingState::inherit);
    EXPECT_EQ (closes, 1);
    EXPECT_TRUE (saved.empty());

    // Clear Pad twice, then Save: the edits are saved.
    editor->workingCartForTest().name = "Snare";
    editor->clearPadButtonRef().onClick();
    EXPECT_EQ (editor->clearPadButtonRef().getButtonText(), "Undo Clear Pad");
    editor->clearPadButtonRef().onClick();
    EXPECT_EQ (editor->clearPadButtonRef().getButtonText(), "Clear Pad");
    editor->saveButtonRef().onClick();
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].name, "Snare");
    EXPECT_EQ (closes, 2);

    // With a clear staged, Save calls onClearPad in place of onSave, so the count of saved carts
    // stays at 1.
    editor->setClearPadStaged (true);
    editor->saveButtonRef().onClick();
    EXPECT_EQ (cleared.size(), 1u);
    EXPECT_EQ (saved.size(), 1u);
}

TEST_F (CartEditorFixture, RetargetKeepsThePageAndDropsEdits)
{
    Cart cart = kickCart();
    auto editor = makeEditor (cart);
    std::vector<Cart> applied;
    editor->onApplyRoutingLive = [&] (const Cart& c) { applied.push_back (c); return true; };
    editor->selectPage (2);
    editor->audioPage()->selector().phoneCard().onClick();
    editor->setClearPadStaged (true);
    editor->workingCartForTest().name = "Edited";

    Cart other = kickCart();
    other.id = 8;
    other.name = "Snare";
    // The live route belongs to the old cart, so it must be undone with that cart's data before
    // the new one takes over. That is why the second call still carries id 7.
    editor->retargetToCart (other, nullptr, {}, {}, 0, false, "Out", "Phones", 1.0f, nullptr, {}, 0);
    EXPECT_EQ (editor->getSelectedPage(), 2);
    EXPECT_FALSE (editor->isClearPadStaged());
    EXPECT_EQ (editor->workingCart().name, "Snare");
    ASSERT_EQ (applied.size(), 2u);
    EXPECT_EQ (applied.back().id, 7); // the previous cart's routing undone
    EXPECT_FALSE (applied.back().cueToHeadphones);
}

TEST_F (CartEditorFixture, ReadOnlyShowsOnlyCancelAndAppliesNoRouting)
{
    Cart cart = kickCart();
    auto editor = makeEditor (cart);
    int applied = 0;
    editor->onApplyRoutingLive = [&] (const Cart&) { ++applied; return true; };
    editor->setWritable (false, "This Set is open read-only in this instance.");
    EXPECT_FALSE (editor->saveButtonRef().isVisible());
    EXPECT_FALSE (editor->clearPadButtonRef().isVisible());
    EXPECT_TRUE (editor->cancelButtonRef().isVisible());
    // Calling onClick directly gets past any disabled control, so this shows that the editor
    // itself holds the routing back when it is read-only.
    editor->audioPage()->selector().phoneCard().onClick();
    EXPECT_EQ (applied, 0);
}

TEST_F (CartEditorFixture, WaveformPollPicksUpPeaksOrGivesUpAfter48Polls)
{
    MediaLibrary library;
    FakeWaveformProvider provider (library);
    Cart cart = kickCart();
    auto editor = makeEditor (cart, nullptr, &provider);
    EXPECT_EQ (editor->trimPage()->waveform().getMessage(), "Generating waveform...");
    EXPECT_TRUE (editor->isPollingWaveform());
    // The provider never delivers, and the polls are made by hand with no message loop running, so
    // the count is exact: still polling after 47, given up at 48.
    for (int i = 0; i < 47; ++i)
        editor->pollWaveform();
    EXPECT_TRUE (editor->isPollingWaveform());
    editor->pollWaveform();
    EXPECT_FALSE (editor->isPollingWaveform());
    EXPECT_EQ (editor->trimPage()->waveform().getMessage(), "Waveform unavailable.");

    FakeWaveformProvider later (library);
    // Peaks come with the fifth call. Creating the editor and polling twice is enough to reach it,
    // because a single round can ask more than once.
    later.readyAfterCalls = 4;
    auto second = makeEditor (cart, nullptr, &later);
    second->pollWaveform();
    second->pollWaveform();
    EXPECT_FALSE (second->isPollingWaveform());
    EXPECT_TRUE (second->trimPage()->waveform().getMessage().isEmpty());

    // No peaks to ask for (a file that is not in the library): with the
    // length the pad shows the trims are there all the same.
    auto unlisted = makeEditor (cart);
    EXPECT_EQ (unlisted->trimPage()->waveform().getMessage(), "Waveform unavailable.");
    EXPECT_EQ (unlisted->trimPage()->durationText(), "Duration: 2.00 s");
    EXPECT_TRUE (unlisted->trimPage()->trimStart().isEnabled());

    // Differs from the editor above only in its known duration of 0. With no length there is
    // nothing to trim, so the controls are disabled.
    auto none = makeEditor (cart, nullptr, nullptr, {}, 0, 0);
    EXPECT_EQ (none->trimPage()->waveform().getMessage(), "No audio loaded.");
    EXPECT_EQ (none->trimPage()->durationText(), "No audio loaded.");
    EXPECT_FALSE (none->trimPage()->trimStart().isEnabled());
}

TEST_F (CartEditorFixture, KeyLearnRefusesReservedChordsAndNoteCaptureShowsTheNote)
{
    Cart cart = kickCart();
    std::function<void (int, int)> capture;
    int cancels = 0;
    NoteBindAccess access;
    access.beginCapture = [&] (std::function<void (int, int)> cb) { capture = std::move (cb); };
    access.cancelCapture = [&] { ++cancels; };
    // Reserved keys are compared by JUCE's text description of the key, the same kind of text that
    // ends up in the cart's hotkey.
    access.isReservedKey = [] (const juce::String& d) { return d == juce::KeyPress (juce::KeyPress::spaceKey).getTextDescription(); };
    int changes = 0;
    TriggersCuePage page (cart, [&] { ++changes; }, access);

    page.hotkeyTile().onLearn();
    EXPECT_TRUE (page.isKeyLearning());
    // The refused key still counts as handled, so it is not passed on to other components, and the
    // learn goes on waiting for another key.
    EXPECT_TRUE (page.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (page.hotkeyTile().mainCaption(), juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\xa0")));
    EXPECT_EQ (page.hotkeyTile().subCaption(), "reserved key");
    EXPECT_TRUE (page.isKeyLearning());
    EXPECT_TRUE (page.keyPressed (juce::KeyPress (juce::KeyPress::F5Key)));
    EXPECT_EQ (cart.hotkey, "F5");
    EXPECT_FALSE (page.isKeyLearning());
    // The refused Space did not count as a change; only the stored F5 did.
    EXPECT_EQ (changes, 1);

    // Escape and focus loss cancel, keeping the hotkey.
    page.hotkeyTile().onLearn();
    page.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (page.isKeyLearning());
    page.hotkeyTile().onLearn();
    // Called directly, as no real focus moves in this test.
    page.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FALSE (page.isKeyLearning());
    EXPECT_EQ (cart.hotkey, "F5");

    // Number pad 5 shows 5 over "NUM PAD".
    page.hotkeyTile().onLearn();
    page.keyPressed (juce::KeyPress (juce::KeyPress::numberPad5));
    EXPECT_EQ (page.hotkeyTile().mainCaption(), "5");
    EXPECT_EQ (page.hotkeyTile().subCaption(), "NUM PAD");

    // Note learn: note 60 on channel 3.
    page.noteTile().onLearn();
    EXPECT_TRUE (page.isMidiLearning());
    // Calling an empty std::function throws, so the test stops here if the page never asked for a
    // capture.
    ASSERT_TRUE (capture);
    capture (60, 3);
    EXPECT_EQ (cart.midiNote, 60);
    EXPECT_EQ (cart.midiChannel, 3);
    EXPECT_EQ (page.noteTile().mainCaption(), "C3");
    EXPECT_EQ (page.noteTile().subCaption(), "ch 3");
    // Item ids are one above the channel, because a JUCE combo box uses id 0 for no selection.
    // Channel 3 is therefore id 4, and in the group box below id 9 stores group 8.
    EXPECT_EQ (page.channelBox().getSelectedId(), 4);

    page.noteTile().onClear();
    EXPECT_EQ (page.noteTile().subCaption(), "not set");
    EXPECT_EQ (page.channelBox().getText(), "Any (omni)");
    page.groupBox().setSelectedId (9, juce::sendNotificationSync);
    EXPECT_EQ (cart.exclGroup, 8);

    // A key learn started while a note learn runs cancels the capture.
    page.noteTile().onLearn();
    page.hotkeyTile().onLearn();
    EXPECT_FALSE (page.isMidiLearning());
    // One cancel in the whole test: the capture that ended with a note and the key learns that
    // were broken off did not call it.
    EXPECT_EQ (cancels, 1);
}

TEST_F (CartEditorFixture, PagesRenderInTwoThemes)
{
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("cue-editor");
    ASSERT_TRUE (test::makeSharedFolder (folder));
    MediaLibrary library;
    FakeWaveformProvider provider (library);
    // The first request for detail peaks already succeeds, so the pictures show a waveform without
    // polling.
    provider.readyAfterCalls = 0;
    const auto buffer = toneBuffer();

    for (const auto* theme : { &defaultDarkTheme(), &lightTheme() })
    {
        // The theme has to be set before the editor is made, because makeEditor applies the
        // colours once, at creation.
        useTheme (*theme);
        Cart cart = kickCart();
        cart.filePath = "/nonexistent/kick.wav";
        cart.trimStartMs = 950;
        cart.trimEndMs = 1600;
        cart.fadeInMs = 60;
        cart.fadeOutMs = 250;
        cart.midiNote = 60;
        cart.midiChannel = 3;
        cart.hotkey = "F5";
        // The first round draws from the audio buffer and the second from the provider's bins. The
        // second draws only page 3 and marks its picture with "-bins".
        for (int source = 0; source < 2; ++source)
        {
            auto editor = makeEditor (cart, source == 0 ? buffer.get() : nullptr, source == 0 ? nullptr : &provider);
            editor->trimPage()->waveform().setPlayhead (1.2);
            const auto themeName = theme->id.fromLastOccurrenceOf (".", false, false);
            for (int pageIndex = 0; pageIndex < 5; ++pageIndex)
            {
                if (source == 1 && pageIndex != 3)
                    continue;
                editor->selectPage (pageIndex);
                const auto image = test::snapshot (*editor);
                const auto file = folder.getChildFile (themeName + "-page" + juce::String (pageIndex) + (source == 1 ? "-bins" : "") + ".png");
                // A JUCE file stream opens an existing file at its end, so an old picture must go
                // first or the new one would be appended to it. The read-only picture below gets
                // the same effect by truncating.
                file.deleteFile();
                juce::FileOutputStream out (file);
                ASSERT_TRUE (out.openedOk());
                ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
                // The tab column is the sidebar colour, the page the dialog's.
                EXPECT_EQ (image.getPixelAt (70, 400), paletteColour (ThemeRole::sidebarBackground)) << themeName << pageIndex;
            }
            // Done after the page pictures, which must show the writable editor. Both rounds write
            // the same file name, so the picture that stays is from the second round, with page 3
            // selected.
            editor->setWritable (false, "This Set is open read-only in this instance.");
            const auto image = test::snapshot (*editor);
            juce::FileOutputStream out (folder.getChildFile (themeName + "-readonly.png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
}
