/*
 * Opens virtual output devices through a juce::AudioDeviceManager and checks their format,
 * capture, pacing, stalls, injected faults and unplugging. The fixture registers the specs a test
 * gives it, opens one by name and attaches a callback that writes a known pattern and logs what
 * the device reports. Manual devices move on when the test calls renderBlocks, so results can be
 * checked right after it; devices with the other clocks run on their own thread, so those tests
 * turn the message loop until the callback's counters or events show progress. useDevices has to
 * come before open, since the manager can open just the devices it has been given.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace plinova
{
namespace
{
using ClockMode = VirtualAudioIODevice::ClockMode;
using Spec = VirtualAudioIODevice::Spec;

// The value a test callback writes to output `channel` at running frame `frame`.
float patternSample (int channel, std::int64_t frame)
{
    // Channel 1 at frame 1234 gives 0.02 + 234 * 0.00001 = 0.02234. The ramp peaks at 0.00999,
    // under the 0.01 step between channels, so a sample tells its channel and its place within
    // 1000 frames. The smallest value is 0.01, so silence cannot pass for pattern.
    return (float) (channel + 1) * 0.01f + (float) (frame % 1000) * 1.0e-5f;
}

// Writes a known pattern and records what the device told it.
class RecordingCallback final : public juce::AudioIODeviceCallback
{
public:
    // Runs on the device's thread for the threaded clocks. It takes no lock; the test reads its
    // results through atomics.
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        // The number of blocks finished before this one, so the first block is 0 and the stamps at
        // 0 and 20 lie 20 block periods apart.
        const auto block = blocks.load();
        if (block == 0)
            firstBlockMs = juce::Time::getMillisecondCounterHiRes();
        if (block == 20)
            block20Ms = juce::Time::getMillisecondCounterHiRes();

        // Here ch counts the active outputs, not the device's channels: with outputs 0 and 2
        // active, ch 1 is device channel 2.
        for (int ch = 0; ch < numOutputs; ++ch)
            for (int i = 0; i < numSamples; ++i)
                outputs[ch][i] = patternSample (ch, frames + i);

        // Carries on over restarts, so the pattern does not begin again unless a test sets frames
        // back to 0.
        frames += numSamples;
        lastNumOutputs = numOutputs;
        lastNumSamples = numSamples;
        sawHostTime = context.hostTimeNs != nullptr;
        // Counted last, so a test that sees the new count also finds the fields and time stamps
        // stored above. A count over 20 means block20Ms is set.
        blocks.fetch_add (1);
    }

    // The event text carries the rate without decimals and the block size, as in "start 48000
    // 128", so one string comparison checks order and format together.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        startedRate = device->getCurrentSampleRate();
        startedBlockSize = device->getCurrentBufferSizeSamples();
        record ("start " + juce::String (device->getCurrentSampleRate(), 0) + " "
                + juce::String (device->getCurrentBufferSizeSamples()));
    }

    void audioDeviceStopped() override { record ("stopped"); }
    void audioDeviceError (const juce::String& message) override { record ("error " + message); }

    // Returns a copy made under the lock, so a test can compare it while the device thread goes on
    // logging.
    juce::StringArray events() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events_;
    }

    void clearEvents()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events_.clear();
    }

    // Atomic because the device thread writes these while the test thread polls them.
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<int> lastNumOutputs { 0 }, lastNumSamples { 0 }, startedBlockSize { 0 };
    std::atomic<double> startedRate { 0.0 }, firstBlockMs { 0.0 }, block20Ms { 0.0 };
    std::atomic<bool> sawHostTime { false };
    // Not atomic: a test may set it only while the callback is detached and no block can be
    // running.
    std::int64_t frames = 0;

private:
    void record (const juce::String& event)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events_.add (event);
    }

    // Guards events_, and is mutable so that the const events() can lock it.
    mutable std::mutex mutex;
    juce::StringArray events_;
};

// Tests that do not look at recorded sound leave captureFrames at 0.
Spec makeSpec (const juce::String& name, int channels, ClockMode mode, int captureFrames = 0,
               VirtualAudioCapture::Mode captureMode = VirtualAudioCapture::Mode::firstFrames)
{
    Spec spec;
    spec.name = name;
    spec.numOutputChannels = channels;
    spec.clockMode = mode;
    spec.captureFrames = captureFrames;
    spec.captureMode = captureMode;
    return spec;
}

// A device manager that knows only the virtual type, with the given devices.
class VirtualDeviceFixture : public ::testing::Test
{
protected:
    // Keeps the address of the registered type, through which tests reach captures, device
    // presence and open errors.
    void useDevices (std::vector<Spec> specs) { type = &addVirtualAudioDeviceType (manager, std::move (specs)); }

    // Opens the named device through the manager the way the engine does
    // (no inputs, up to 16 outputs) and attaches the recording callback.
    juce::String open (const juce::String& name, double rate, int blockSize)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = name;
        setup.sampleRate = rate;
        setup.bufferSize = blockSize;
        // The false turns off the fallback to a default device, so a failed open comes back as an
        // error text and does not quietly open something else.
        const auto error = manager.initialise (0, 16, nullptr, false, {}, &setup);
        // Attaching to a device that is already open calls audioDeviceAboutToStart at once, which
        // logs the first "start" event. After a failed open the callback stays detached.
        if (error.isEmpty())
            manager.addAudioCallback (&callback);
        return error;
    }

    // Null when no device is open. The pointer ends with the device, so fetch it again after a
    // close or a reopen.
    VirtualAudioIODevice* device() { return dynamic_cast<VirtualAudioIODevice*> (manager.getCurrentAudioDevice()); }

    // Members are destroyed in reverse order, callback before manager, so the callback has to be
    // detached here; otherwise a running device could still call into a destroyed object.
    void TearDown() override
    {
        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice();
    }

    juce::AudioDeviceManager manager;
    VirtualAudioIODeviceType* type = nullptr;
    RecordingCallback callback;
};
} // namespace

TEST (VirtualAudioDeviceTypes, ProgramManagerOffersSystemTypesAndVirtual)
{
    juce::AudioDeviceManager manager;
    auto& first = addProgramAudioDeviceTypes (manager);
    // The second call has to find the type added by the first: same address here, and one
    // "Virtual" in the list below.
    auto& again = addProgramAudioDeviceTypes (manager);
    EXPECT_EQ (&first, &again);

    juce::StringArray names;
    for (auto* t : manager.getAvailableDeviceTypes())
        names.add (t->getTypeName());

    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");
    // The virtual type comes after the system's own types.
    EXPECT_EQ (names.indexOf ("Virtual"), names.size() - 1) << names.joinIntoString (", ");
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("Virtual")), 1);
    EXPECT_EQ (first.getDeviceNames(), juce::StringArray ({ "Virtual Stereo Output", "Virtual 16-Channel Output" }));
    // Passing true asks for input devices, of which the virtual type offers none.
    EXPECT_TRUE (first.getDeviceNames (true).isEmpty());
}

TEST_F (VirtualDeviceFixture, OpensThroughTheDeviceManagerWithTheConfiguredFormat)
{
    struct Case { const char* name; int channels; double rate; int block; int expectedOutputs; };
    const Case cases[] = {
        { "Stereo", 2, 44100.0, 256, 2 },
        { "Six", 6, 96000.0, 64, 6 },
        { "Sixteen", 16, 48000.0, 480, 16 },
        { "Twenty", 20, 48000.0, 441, 16 }, // the engine asks for 16 outputs
    };

    std::vector<Spec> specs;
    // All cases are registered up front, since the loop below opens one after another on the same
    // manager.
    for (const auto& c : cases)
        specs.push_back (makeSpec (c.name, c.channels, ClockMode::manual));
    useDevices (specs);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Does nothing in the first round; later it takes down the previous case's device, so the
        // block count can be reset and starts from 0 for each case.
        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice();
        callback.blocks = 0;

        ASSERT_EQ (open (c.name, c.rate, c.block), juce::String());
        auto* dev = device();
        ASSERT_NE (dev, nullptr);
        EXPECT_EQ (dev->getTypeName(), juce::String ("Virtual"));
        EXPECT_EQ (dev->getName(), juce::String (c.name));
        EXPECT_EQ (manager.getCurrentAudioDeviceType(), juce::String ("Virtual"));
        // The names list the channels the device has, the active set those that were opened: for
        // "Twenty" 20 and 16.
        EXPECT_EQ (dev->getOutputChannelNames().size(), c.channels);
        EXPECT_EQ (dev->getActiveOutputChannels().countNumberOfSetBits(), c.expectedOutputs);
        EXPECT_EQ (callback.startedRate.load(), c.rate);
        EXPECT_EQ (callback.startedBlockSize.load(), c.block);
        EXPECT_EQ (manager.getAudioDeviceSetup().sampleRate, c.rate);
        EXPECT_EQ (manager.getAudioDeviceSetup().bufferSize, c.block);

        EXPECT_EQ (dev->renderBlocks (3), 3);
        EXPECT_EQ (callback.blocks.load(), 3u);
        EXPECT_EQ (dev->getCallbackCount(), 3u);
        EXPECT_EQ (callback.lastNumOutputs.load(), c.expectedOutputs);
        EXPECT_EQ (callback.lastNumSamples.load(), c.block);
        EXPECT_TRUE (callback.sawHostTime.load());
    }
}

TEST_F (VirtualDeviceFixture, SwitchesDevicesThroughSetAudioDeviceSetup)
{
    useDevices ({ makeSpec ("A", 2, ClockMode::manual), makeSpec ("B", 8, ClockMode::manual) });
    ASSERT_EQ (open ("A", 48000.0, 128), juce::String());

    // Starts from the running setup, so the block size of 128 carries over to B, as the second
    // "start" event shows.
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "B";
    setup.sampleRate = 44100.0;
    // Without this the channel set copied from A, two outputs, would be used for B as well; with
    // it the manager chooses again and all 8 open.
    setup.useDefaultOutputChannels = true;
    // The true marks this setup as an explicit choice, and such a choice is what createStateXml
    // saves.
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());

    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (device()->getName(), juce::String ("B"));
    EXPECT_EQ (device()->getActiveOutputChannels().countNumberOfSetBits(), 8);
    // The callback was attached once, in open; the manager carries it over to the new device, with
    // a stop between the two starts.
    EXPECT_EQ (callback.events(), juce::StringArray ({ "start 48000 128", "stopped", "start 44100 128" }));

    // The saved state names the type, so a later start finds the device again.
    auto xml = manager.createStateXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("deviceType"), juce::String ("Virtual"));
    EXPECT_EQ (xml->getStringAttribute ("audioOutputDeviceName"), juce::String ("B"));
}

TEST_F (VirtualDeviceFixture, CaptureHoldsExactlyWhatTheCallbackWrote)
{
    using Mode = VirtualAudioCapture::Mode;
    struct Case { const char* name; Mode mode; int capacity; std::int64_t firstKeptFrame; };
    // Of 448 frames, "first" keeps 0 to 319, "ring" the last 200, so it begins at 448 - 200 = 248,
    // and "roomy" has space for all of them.
    const Case cases[] = {
        { "first", Mode::firstFrames, 320, 0 },     // 7 blocks of 64 = 448 frames offered
        { "ring", Mode::latestFrames, 200, 248 },   // a capacity that is not a whole number of blocks
        { "roomy", Mode::firstFrames, 1000, 0 },
    };

    std::vector<Spec> specs;
    for (const auto& c : cases)
        specs.push_back (makeSpec (c.name, 3, ClockMode::manual, c.capacity, c.mode));
    useDevices (specs);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice();
        // Makes the pattern's frame number equal the capture's. It must follow the detach above,
        // as frames is a plain integer.
        callback.frames = 0;

        // Outputs 0 and 2 only: the callback sees two channels, the capture
        // keeps device channel numbering with channel 1 silent.
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = c.name;
        setup.sampleRate = 48000.0;
        setup.bufferSize = 64;
        // With the default channels left on, the manager would replace the two bits set below with
        // its own choice.
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.setBit (0);
        setup.outputChannels.setBit (2);
        ASSERT_EQ (manager.initialise (0, 16, nullptr, false, {}, &setup), juce::String());
        manager.addAudioCallback (&callback);

        ASSERT_EQ (device()->renderBlocks (7), 7);
        EXPECT_EQ (callback.lastNumOutputs.load(), 2);

        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice(); // the device is deleted; its capture lives on in the type

        const auto capture = type->getCapture (c.name);
        ASSERT_NE (capture, nullptr);
        // Counts the frames offered, not those held: 448 for each capacity.
        EXPECT_EQ (capture->getTotalFramesWritten(), 448);

        const auto held = capture->read();
        // 320, 200 and 448 frames for the three cases.
        const auto expectedFrames = (int) std::min<std::int64_t> (448, c.capacity);
        ASSERT_EQ (held.getNumChannels(), 3);
        ASSERT_EQ (held.getNumSamples(), expectedFrames);

        for (int i = 0; i < expectedFrames; ++i)
        {
            // The capture reads back oldest first: in "ring", index 0 is frame 248 and index 199
            // is frame 447.
            const auto frame = c.firstKeptFrame + i;
            // Compares exactly, as both sides come from the same function and a capture must not
            // alter samples. ASSERT stops at the first wrong frame, where EXPECT would report
            // hundreds.
            ASSERT_EQ (held.getSample (0, i), patternSample (0, frame)) << "frame " << frame;
            ASSERT_EQ (held.getSample (1, i), 0.0f) << "frame " << frame;
            ASSERT_EQ (held.getSample (2, i), patternSample (1, frame)) << "frame " << frame;
        }
    }
}

TEST_F (VirtualDeviceFixture, RealTimeClockPacesBlocksAndFreeRunningDoesNot)
{
    useDevices ({ makeSpec ("Paced", 2, ClockMode::realTime), makeSpec ("Fast", 2, ClockMode::freeRunning) });

    // 480 frames at 48 kHz: one block every 10 ms, so 20 block periods take
    // 200 ms; the clock may run late under load but never early.
    ASSERT_EQ (open ("Paced", 48000.0, 480), juce::String());
    // More than 20, not 20: the block that sets block20Ms is the twenty-first, counted once it has
    // finished.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() > 20; }));
    const auto pacedMs = callback.block20Ms.load() - callback.firstBlockMs.load();
    // The 5 ms below the nominal 200 allow for a first block that was stamped late, which shortens
    // the measured span.
    EXPECT_GE (pacedMs, 195.0);
    EXPECT_TRUE (device()->isPlaying());

    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
    // Lets the next device stamp its own blocks 0 and 20; otherwise the old count would end the
    // wait at once.
    callback.blocks = 0;

    // Free running: blocks come as fast as they are taken, never at the
    // pace of their length. Blocks of 8192 frames at 22.05 kHz last 0.37 s
    // each: 20 of them are 7.4 s of audio, which a paced clock could not
    // give sooner; these take 20 turns of the device's thread, a small part
    // of that on any machine however busy.
    ASSERT_EQ (open ("Fast", 22050.0, 8192), juce::String());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() > 20; }));
    const auto freeMs = callback.block20Ms.load() - callback.firstBlockMs.load();
    // The limit is half of 7430 ms, about 3715 ms.
    EXPECT_LT (freeMs, 20 * 8192 * 1000.0 / 22050.0 / 2) << "20 blocks took half their own length or more";
}

TEST_F (VirtualDeviceFixture, ManualStallHoldsBlocksWhileTheDeviceClaimsToRun)
{
    useDevices ({ makeSpec ("Manual", 2, ClockMode::manual) });
    ASSERT_EQ (open ("Manual", 48000.0, 64), juce::String());
    auto* dev = device();

    // A length of 0 stalls the device until endStall is called.
    ASSERT_TRUE (dev->injectStall (0));
    EXPECT_TRUE (dev->isStalled());
    // renderBlocks returns the number of blocks it really ran, which is none during a stall, while
    // the device still reports itself open and playing.
    EXPECT_EQ (dev->renderBlocks (5), 0);
    EXPECT_TRUE (dev->isPlaying());
    EXPECT_TRUE (dev->isOpen());

    dev->endStall();
    EXPECT_EQ (dev->renderBlocks (5), 5);

    // A timed stall ends by itself.
    ASSERT_TRUE (dev->injectStall (30));
    EXPECT_EQ (dev->renderBlocks (1), 0);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! dev->isStalled(); }));
    EXPECT_EQ (dev->renderBlocks (1), 1);

    // Stalls stay invisible to the callback: neither a stop nor an error is logged.
    EXPECT_EQ (callback.events(), juce::StringArray ({ "start 48000 64" }));
}

TEST_F (VirtualDeviceFixture, ThreadedStallStopsCallbacksUntilItEnds)
{
    useDevices ({ makeSpec ("Paced", 2, ClockMode::realTime) });
    ASSERT_EQ (open ("Paced", 48000.0, 96), juce::String()); // 2 ms blocks
    auto* dev = device();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() >= 3; }));

    ASSERT_TRUE (dev->injectStall (0));
    const auto atStall = callback.blocks.load();
    // No callback may arrive while stalled (one already under way may finish).
    test::runMessageLoopUntil ([] { return false; }, 100);
    // A running device would have given about 50 blocks of 2 ms in those 100 ms, so a margin of
    // one still shows the stall.
    EXPECT_LE (callback.blocks.load(), atStall + 1);
    EXPECT_TRUE (dev->isPlaying());

    // Read again, because the block that was under way may have raised the count since atStall.
    const auto beforeEnd = callback.blocks.load();
    dev->endStall();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() >= beforeEnd + 3; }));
    EXPECT_EQ (callback.events(), juce::StringArray ({ "start 48000 96" }));
}

TEST_F (VirtualDeviceFixture, StopFaultDeliversErrorThenStoppedOnTheDeviceThread)
{
    // An empty errorText stands for a device that goes away without a word: no "error" event is
    // expected.
    struct Case { const char* name; const char* errorText; juce::StringArray expected; };
    const Case cases[] = {
        { "with error", "Device unplugged", { "start 48000 128", "error Device unplugged", "stopped" } },
        { "silent", "", { "start 48000 128", "stopped" } },
    };
    useDevices ({ makeSpec ("Fast", 4, ClockMode::freeRunning) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Detach and close before clearing the log, since taking down the device left running by
        // the previous round can itself log "stopped".
        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice();
        callback.clearEvents();
        callback.blocks = 0;

        ASSERT_EQ (open ("Fast", 48000.0, 128), juce::String());
        auto* dev = device();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() >= 2; }));

        ASSERT_TRUE (dev->injectStop (c.errorText));
        // "stopped" comes last in both cases, so once it is there the log can be compared whole.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.events().contains ("stopped"); }));
        EXPECT_EQ (callback.events(), c.expected);
        // Checked as soon as "stopped" is seen, so the device must have given up its playing and
        // open state before it tells the callback.
        EXPECT_FALSE (dev->isPlaying());
        EXPECT_FALSE (dev->isOpen());
        EXPECT_FALSE (dev->injectError ("too late"));

        // The device thread has ended: nothing more reaches the callback.
        const auto afterStop = callback.blocks.load();
        // At least, not equal: the device starts inside initialise, before open attaches the
        // callback, so it may have run blocks that the callback did not see.
        EXPECT_GE (dev->getCallbackCount(), afterStop);

        // Closing the dead device does not report a second stop.
        manager.closeAudioDevice();
        EXPECT_EQ (callback.events(), c.expected);
        EXPECT_EQ (callback.blocks.load(), afterStop);

        // The same device re-opens, as after a replug.
        manager.restartLastAudioDevice();
        // Closing deleted the old device, so dev must not be used from here on. The callback is
        // still attached to the manager and gets a new "start".
        ASSERT_NE (device(), nullptr);
        EXPECT_TRUE (device()->isPlaying());
        // The count was not reset, so progress is measured from afterStop.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() >= afterStop + 2; }));
        EXPECT_EQ (callback.events().size(), c.expected.size() + 1);
        // Indexes start at 0, so expected.size() is the place of the first new event: 3 with an
        // error, 2 without.
        EXPECT_EQ (callback.events()[c.expected.size()], juce::String ("start 48000 128"));
    }
}

TEST_F (VirtualDeviceFixture, ErrorFaultKeepsTheDeviceRunning)
{
    useDevices ({ makeSpec ("Manual", 2, ClockMode::manual) });
    ASSERT_EQ (open ("Manual", 48000.0, 64), juce::String());
    auto* dev = device();

    ASSERT_TRUE (dev->injectError ("Driver reported an overload"));
    // On a manual device a fault waits until the next renderBlocks call delivers it.
    EXPECT_EQ (dev->getNumPendingFaults(), 1);
    // Delivering the error costs no block: both requested blocks still run.
    EXPECT_EQ (dev->renderBlocks (2), 2);
    EXPECT_EQ (dev->getNumPendingFaults(), 0);
    EXPECT_TRUE (dev->isPlaying());
    EXPECT_EQ (callback.events(), juce::StringArray ({ "start 48000 64", "error Driver reported an overload" }));
}

TEST_F (VirtualDeviceFixture, RateChangeRestartsTheDeviceAtTheNewRate)
{
    useDevices ({ makeSpec ("Manual", 2, ClockMode::manual), makeSpec ("Paced", 2, ClockMode::realTime) });
    ASSERT_EQ (open ("Manual", 48000.0, 256), juce::String());
    auto* dev = device();
    EXPECT_EQ (dev->renderBlocks (1), 1);

    ASSERT_TRUE (dev->injectRateChange (44100.0));
    EXPECT_EQ (dev->renderBlocks (0), 0); // delivers the fault only
    EXPECT_EQ (callback.events(), juce::StringArray ({ "start 48000 256", "stopped", "start 44100 256" }));
    // The same device object lives through a rate change, so dev stays usable, unlike after a
    // close.
    EXPECT_EQ (dev->getCurrentSampleRate(), 44100.0);
    // The manager's setup has to follow a change that it did not ask for itself.
    EXPECT_EQ (manager.getAudioDeviceSetup().sampleRate, 44100.0);
    EXPECT_TRUE (dev->getAvailableSampleRates().contains (44100.0));
    EXPECT_EQ (dev->renderBlocks (2), 2);

    // Threaded: the restart comes from the device thread, between blocks.
    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
    // Cleared after the close, so the "stopped" from taking down the manual device does not count
    // among the three events expected next.
    callback.clearEvents();
    ASSERT_EQ (open ("Paced", 44100.0, 64), juce::String());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() >= 2; }));
    ASSERT_TRUE (device()->injectRateChange (96000.0));
    // The third event is the new start, so the complete restart is in the log when the wait ends.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.events().size() >= 3; }));
    EXPECT_EQ (callback.events(), juce::StringArray ({ "start 44100 64", "stopped", "start 96000 64" }));
    const auto afterRestart = callback.blocks.load();
    // A restart is not enough: blocks must also keep coming at the new rate.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return callback.blocks.load() >= afterRestart + 2; }));
}

TEST_F (VirtualDeviceFixture, UnpluggedDeviceIsClosedByTheManagerAndReopensWhenBack)
{
    useDevices ({ makeSpec ("USB", 4, ClockMode::manual) });
    ASSERT_EQ (open ("USB", 48000.0, 128), juce::String());
    // Copied while the device is open, to ask for exactly the same setup after the unplugging.
    const auto setup = manager.getAudioDeviceSetup();

    ASSERT_TRUE (type->setDevicePresent ("USB", false));
    EXPECT_FALSE (type->getDeviceNames().contains ("USB"));
    // Checked with no turn of the message loop in between: the manager must have closed the device
    // by the time setDevicePresent returns.
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (callback.events(), juce::StringArray ({ "start 48000 128", "stopped" }));
    EXPECT_EQ (type->findDevice ("USB"), nullptr);

    auto retry = setup;
    // A device that is not present cannot be opened, and the manager answers with an error text.
    EXPECT_TRUE (manager.setAudioDeviceSetup (retry, true).isNotEmpty());

    ASSERT_TRUE (type->setDevicePresent ("USB", true));
    // Present but refusing to open is a separate failure; the given text must reach the caller
    // unchanged.
    type->setOpenError ("USB", "Device busy");
    EXPECT_EQ (manager.setAudioDeviceSetup (retry, true), juce::String ("Device busy"));

    // An empty text takes the open error away again.
    type->setOpenError ("USB", {});
    EXPECT_EQ (manager.setAudioDeviceSetup (retry, true), juce::String());
    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (type->findDevice ("USB"), device());
    // The two failed attempts leave no trace in the log; the callback, attached since the first
    // open, sees one new start.
    EXPECT_EQ (callback.events().joinIntoString ("|"), "start 48000 128|stopped|start 48000 128");
}
} // namespace plinova
