#pragma once

// The whole program on a manually clocked 12-channel virtual output device
// (six stereo buses, 48 kHz, 256-frame blocks) with short sine cues, for the
// tests that play the cart wall.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
class CartwallPlayback : public ::testing::Test
{
protected:
    static constexpr const char* deviceName = "Cartwall Test Output";
    static constexpr int blockFrames = 256;

    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));

        // A manually clocked 12-channel device (six stereo buses) with a capture.
        type = test::openHandClockedDevice (*main, deviceName, 12, blockFrames, 48000 * 12);
        ASSERT_NE (type, nullptr);
        // What the device's start set going ends before the test acts: a
        // block answers the planner host's park.
        ASSERT_TRUE (test::waitForBackgroundWork (*main, device()));
        ASSERT_EQ (main->sampleCache().getSampleRate(), 48000.0);

        // Short sine cues, 2 s and 1 s, at the device rate.
        const auto sine = test::makeSine (2, 48000 * 2, 48000.0, 440.0, 0.05f);
        ASSERT_TRUE (test::writeWav (files.file ("two.wav"), sine, 48000.0));
        const auto shortSine = test::makeSine (2, 48000, 48000.0, 330.0, 0.05f);
        ASSERT_TRUE (test::writeWav (files.file ("one.wav"), shortSine, 48000.0));

        // Every cart plays alongside the others unless a test says otherwise.
        auto defaults = model().cartDefaults;
        defaults.concurrency = CartConcurrency::multi;
        model().setCartDefaults (defaults);
        logs = std::make_unique<test::LogCapture>();
    }

    void TearDown() override
    {
        logs.reset();
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            juce::Component::SafePointer<juce::Component> dismissed (modal);
            modal->exitModalState (-1);
            test::runMessageLoopUntil ([&dismissed] {
                return dismissed == nullptr || juce::Component::getCurrentlyModalComponent() != dismissed.getComponent();
            });
        }
        main.reset();
    }

    SetModel& model() { return main->setModel(); }

    // The main window on the display with the keyboard, as the operator has it.
    void showFocused()
    {
        main->setSize (1280, 800);
        main->addToDesktop (0);
        main->setVisible (true);
        main->toFront (true);
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->isShowing(); }));
        main->grabKeyboardFocus();
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->hasKeyboardFocus (true); }))
            << "the X display gave the window no keyboard focus";
    }

    // Opens a new untitled Set as the New Set command does; true once it is open.
    bool openNewUntitledSet()
    {
        const auto before = main->currentSetFile();
        main->openCommittedUntitledSet (false);
        return test::runMessageLoopUntil ([&] { return main->currentSetFile() != before && ! main->isSetLoadBusy(); });
    }
    VirtualAudioIODevice& device() { return *type->findDevice (deviceName); }

    Cart& addCart (int bank, int slot, const juce::String& name, const juce::String& file = "two.wav")
    {
        auto* cart = model().getOrCreateCart (bank, slot);
        cart->name = name;
        cart->filePath = files.file (file).getFullPathName();
        cart->colour = 0xFF3498DB;
        cart->fadeOutMs = 100;
        return *cart;
    }

    static void setPlayMode (Cart& cart, int mode)
    {
        cart.playback.playModeState = SettingState::override;
        cart.playback.playModeOverride = mode;
    }

    CartButtonComponent& pad (int bank, int slot)
    {
        main->refreshPadButtons();
        auto* p = main->findPadButton (bank, slot);
        EXPECT_NE (p, nullptr);
        return *p;
    }

    // A click on a pad: press, then release, through the pad's own callbacks.
    void click (int bank, int slot)
    {
        auto& p = pad (bank, slot);
        p.onPress_ (slot);
        p.onRelease_ (slot);
    }

    void render (int blocks)
    {
        device().renderBlocks (blocks);
        main->updateCueLedger();
        main->pruneCueLedger();
        main->updateNowPlaying();
        main->updateSetsWithPlayingCues();
    }

    bool playing (const Cart& cart) { return main->engine().core().isCartPlaying (cart.id); }

    // RMS of a channel of the capture over [start, start + frames).
    float rms (int channel, int start, int frames)
    {
        const auto captured = type->getCapture (deviceName)->read();
        start = juce::jlimit (0, captured.getNumSamples(), start);
        frames = juce::jmin (frames, captured.getNumSamples() - start);
        return frames > 0 ? captured.getRMSLevel (channel, start, frames) : 0.0f;
    }

    int framesSoFar() { return (int) type->getCapture (deviceName)->getTotalFramesWritten(); }

    test::ScopedAppDataFolder appData;
    test::TempFolder files;
    std::unique_ptr<MainComponent> main;
    VirtualAudioIODeviceType* type = nullptr;
    std::unique_ptr<test::LogCapture> logs;
};
} // namespace plinova
