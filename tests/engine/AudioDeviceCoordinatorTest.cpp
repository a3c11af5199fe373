// The device coordinator through virtual devices: states, status texts, bus
// fit, preferred devices, the diagnostics log and the friendly event texts.

#include "AudioDeviceTestRig.h"

#include "engine/AudioDeviceProfileStore.h"
#include "engine/BusRouting.h"

#include <gtest/gtest.h>

namespace plinova::test
{
// Opens a virtual device of each size and compares everything published for that start: the status
// fields, the status bar text, the routing's mute mask, the technical line, the stored profile and
// the log. Two channels give SafeStereo, a larger device that cannot hold all buses gives Warning,
// and one that holds them all gives Running.
TEST (AudioDeviceCoordinator, PublishesStateAndStatusTextPerChannelCount)
{
    struct Case
    {
        int channels;
        bool matrixInside8; // Matrix 1..4 moved onto channels 4-7
        AudioDeviceState state;
        // One bit per muted bus, with bit 0 for the master. 0x3e sets bits 1 to 5, which are
        // Headphones and Matrix 1 to 4. With 6 channels Headphones and Matrix 1 fit, which leaves
        // 0x38; with 8 channels Matrix 2 fits too, which leaves 0x30.
        uint32_t mask;
        juce::String text;
        juce::String message;
    };
    const juce::String someDontFit ("Some output buses don't fit the device's channel count and are muted: ");
    const Case cases[] = {
        { 1, false, AudioDeviceState::Failed, 0x3e, "Audio: NO OUTPUT | No output channels available on Dev. | Open Audio Settings",
          "No output channels available on Dev." },
        { 2, false, AudioDeviceState::SafeStereo, 0x3e, "Audio: SAFE STEREO | Dev | Master only | Headphones/Matrix muted",
          "Audio device exposes only stereo output. Headphones and Matrix buses are muted until a multi-channel device is selected." },
        { 6, false, AudioDeviceState::Warning, 0x38, "Audio: WARN | Virtual | Dev | 48k | 256 | 6 outs",
          someDontFit + "Matrix 2, Matrix 3, Matrix 4." },
        { 8, false, AudioDeviceState::Warning, 0x30, "Audio: WARN | Virtual | Dev | 48k | 256 | 8 outs", someDontFit + "Matrix 3, Matrix 4." },
        { 8, true, AudioDeviceState::Running, 0x0, "Audio: OK | Virtual | Dev | 48k | 256 | 8 outs", "OK" },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.channels);
        AudioDeviceRig rig ({ virtualDevice ("Dev", tc.channels) });
        // Matrix 1 and 3 go to channel 4 and Matrix 2 and 4 to channel 6, two channels wide, so
        // the buses share pairs and end at channel 7. This happens before the start because the
        // fit is worked out when the device opens.
        if (tc.matrixInside8)
            for (int bus = BusRouting::matrix1; bus <= BusRouting::matrix4; ++bus)
                rig.engine.routing().setBus (bus, 4 + 2 * ((bus - BusRouting::matrix1) % 2), 2, true);
        // The start has to succeed even for the one-channel device. Its Failed state is the
        // coordinator's verdict on a device that did open, not an open error.
        ASSERT_TRUE (rig.start ("Dev"));

        const auto s = rig.coordinator().status();
        EXPECT_EQ (s.state, tc.state);
        EXPECT_EQ (s.outputChannels, tc.channels);
        EXPECT_EQ (s.userMessage, tc.message);
        EXPECT_EQ (formatAudioStatusText (s), tc.text);
        EXPECT_EQ (rig.session->statusText(), tc.text);
        EXPECT_EQ (rig.engine.routing().fitMuteMask.load(), tc.mask);
        // The limit is two channels or fewer, so these flags are also set for the one-channel
        // device, although its state is Failed and not SafeStereo.
        EXPECT_EQ (s.safeStereoActive, tc.channels <= 2);
        EXPECT_EQ (s.headphonesMuted, tc.channels <= 2);
        // The mask is printed as lowercase hex without padding, so 6 channels end in "mask=0x38"
        // and a full fit ends in "mask=0x0".
        EXPECT_EQ (s.technical, "device=Dev sr=48000 bs=256 outs=" + juce::String (tc.channels) + " mask=0x"
                                    + juce::String::toHexString ((int) tc.mask));

        // A healthy start is remembered as a known-good profile; a failed one is not.
        const bool healthy = tc.state != AudioDeviceState::Failed;
        EXPECT_EQ (s.knownGoodAvailable, healthy);
        EXPECT_EQ (s.lastSuccessfulOpen, healthy ? juce::String ("Dev @ 48k / 256 samples") : juce::String());
        EXPECT_EQ (rig.session->profileStore()->profiles().size(), healthy ? 1u : 0u);
        // A start carries event code 1, and the technical text is repeated in the log line. The
        // count of exactly one also catches a start that publishes its status twice.
        EXPECT_EQ (rig.log.count ("AudioDeviceCoordinator: state=" + juce::String ((int) tc.state) + " event=1 " + s.technical), 1);
    }
}

// Follows one coordinator through a stop, a failed open and a runtime error. The last two are
// injected by calling the engine's callbacks directly, so no real failure has to be provoked.
TEST (AudioDeviceCoordinator, StopAndOpenFailureStatuses)
{
    AudioDeviceRig rig ({ virtualDevice ("Dev", 2), virtualDevice ("Busy", 2) });
    ASSERT_TRUE (rig.start ("Dev"));

    rig.engine.shutdown();
    // The Suspended status may arrive through the message loop, so the loop has to run before the
    // status is read. The open failure further down is visible as soon as its call returns.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.coordinator().status().state == AudioDeviceState::Suspended; }));
    auto s = rig.coordinator().status();
    EXPECT_EQ (s.eventCode, 2);
    // A stop resets the format fields, so a closed device does not go on showing its old rate and
    // channel count.
    EXPECT_EQ (s.sampleRate, 0.0);
    EXPECT_EQ (s.outputChannels, 0);
    EXPECT_EQ (formatAudioStatusText (s), "Audio: SUSPENDED | Audio device closed.");

    rig.engine.onDeviceOpenFailed ("device busy");
    s = rig.coordinator().status();
    EXPECT_EQ (s.state, AudioDeviceState::Failed);
    EXPECT_EQ (s.eventCode, 10);
    // The backend's own words stay in the technical field, while the user message and the status
    // bar get a fixed, readable sentence.
    EXPECT_EQ (s.technical, "device busy");
    EXPECT_EQ (formatAudioStatusText (s), "Audio: NO OUTPUT | No output: audio device could not be opened. | Open Audio Settings");

    rig.engine.onDeviceError ("xrun storm");
    EXPECT_EQ (rig.log.count ("audio.engine.device_error xrun storm"), 1);
    const auto events = rig.session->diagnosticsLog().snapshot();
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.back().eventType, "audio.engine.device_error");
    EXPECT_EQ (events.back().category, categoryError);
    EXPECT_EQ (events.back().severity, severityError);
    // The friendly text is made from the event type: the "audio." prefix goes, and dots and
    // underscores become spaces. The detail "xrun storm" is not part of it here.
    EXPECT_EQ (events.back().userMessage, "engine device error");
}

// The stored preferred device is absent at startup, so the session opens another one. The status
// has to describe both facts, the missing device and the stereo limit of its replacement.
TEST (AudioDeviceCoordinator, PreferredDeviceMissingNamesTheDeviceSwitchedTo)
{
    AudioDeviceRig rig ({ virtualDevice ("Speakers", 2), virtualDevice ("Studio", 16) });
    AudioDeviceProfile preferred;
    preferred.profileId = "p1";
    preferred.backendName = VirtualAudioIODeviceType::typeName;
    preferred.deviceName = "Studio";
    preferred.deviceIdentifier = "Studio";
    preferred.preferredForStartup = true;
    // The profile is written straight to the settings, as a one-element JSON array on one line,
    // and before the start, because the session has to find it while it is choosing and judging
    // the device.
    rig.settings.store->setString (AudioDeviceProfileStore::settingsKey,
                                   juce::JSON::toString (juce::Array<juce::var> { AudioDeviceProfileStore::toJson (preferred) }, true));
    rig.type->setDevicePresent ("Studio", false);
    ASSERT_TRUE (rig.start ("Speakers"));

    const auto s = rig.coordinator().status();
    EXPECT_EQ (s.state, AudioDeviceState::SafeStereo);
    EXPECT_TRUE (s.preferredDeviceMissing);
    EXPECT_TRUE (s.usingFallbackDevice);
    EXPECT_EQ (s.fallbackDeviceName, "Speakers");
    // The two reasons are joined, with the missing device first. The stereo explanation is the
    // same sentence that a plain two-channel start gives.
    EXPECT_EQ (s.userMessage, "Preferred device \"Studio\" is not connected. Plinova switched to Speakers. Audio device exposes only "
                              "stereo output. Headphones and Matrix buses are muted until a multi-channel device is selected.");
    EXPECT_TRUE (formatAudioStatusText (s).endsWith (" | Master only | Headphones/Matrix muted | preferred \"Studio\" missing"));
    EXPECT_TRUE (s.technical.endsWith (" preferred_missing=Studio"));
    EXPECT_TRUE (rig.session->isPreferredDeviceMissing());
    EXPECT_EQ (rig.session->preferredDeviceName(), "Studio");
}

// Uses a bare coordinator without an engine or session, so the counts come from the two
// publishState calls alone. Publishing the same state twice reaches the listener and the text log
// twice but adds one diagnostics event.
TEST (AudioDeviceCoordinator, StateChangesAreRecordedOnceButEveryPublicationIsLoggedAndHeard)
{
    AudioDeviceCoordinator coordinator;
    AudioDiagnosticsLog log;
    coordinator.setDiagnosticsLog (&log);
    LogCapture capture;
    int heard = 0;
    // The listener reads the status back from inside the callback. That would deadlock if a
    // non-recursive lock were still held, and it also shows that the new state is stored before
    // listeners are called.
    coordinator.addStatusListener ([&] (const AudioDeviceStatus& s)
    {
        ++heard;
        EXPECT_EQ (coordinator.status().state, s.state); // listeners run outside the lock
    });

    coordinator.publishState (AudioDeviceState::Recovering, "Reconnecting audio device...");
    coordinator.publishState (AudioDeviceState::Recovering, "Reconnecting audio device...");
    EXPECT_EQ (heard, 2);
    EXPECT_EQ (coordinator.stateChangeCount(), 1);
    // Recovering has the number 4, and event=0 appears because publishState is given no event
    // code.
    EXPECT_EQ (capture.count ("AudioDeviceCoordinator: state=4 event=0 Reconnecting audio device..."), 2);
    const auto events = log.snapshot();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].eventType, "audio.device.state_changed");
    // A fresh coordinator is in the Unknown state, so the first publication already counts as a
    // change.
    EXPECT_EQ (events[0].technical, "Unknown -> Recovering Reconnecting audio device...");
    EXPECT_EQ (events[0].severity, severityInfo);
    EXPECT_EQ (events[0].recoveryState, "Recovering");
    EXPECT_EQ (formatAudioStatusText (coordinator.status()), "Audio: RECOVERING | Reconnecting audio device...");

    // Neighbouring rows must differ in state, and the first must differ from Recovering. A
    // repeated state records no event, and back() would then return the event of the row before.
    const std::pair<AudioDeviceState, int> severities[] = {
        { AudioDeviceState::Warning, severityWarning }, { AudioDeviceState::SafeStereo, severityWarning },
        { AudioDeviceState::DeviceLost, severityCritical }, { AudioDeviceState::Suspended, severityCritical },
        { AudioDeviceState::Failed, severityCritical }, { AudioDeviceState::Running, severityInfo },
    };
    for (const auto& [state, severity] : severities)
    {
        coordinator.publishState (state, "x");
        EXPECT_EQ (log.snapshot().back().severity, severity) << stateName (state);
    }
}

TEST (AudioDeviceCoordinator, DiagnosticsLogKeepsTheLatestThousand)
{
    AudioDiagnosticsLog log;
    // Appends 0 to 1000, one more than the log holds, so only event 0 is pushed out and "1"
    // becomes the oldest.
    for (int i = 0; i < 1001; ++i)
    {
        AudioDiagnosticsEvent e;
        e.technical = juce::String (i);
        log.append (e);
    }
    const auto events = log.snapshot();
    ASSERT_EQ (events.size(), 1000u);
    EXPECT_EQ (events.front().technical, "1");
    EXPECT_EQ (events.back().technical, "1000");
    EXPECT_EQ (log.appendCount(), 1001);
    log.clear();
    EXPECT_TRUE (log.snapshot().empty());
    // Clearing raises the counter too, from 1001 to 1002. It therefore marks changes to the log
    // and not its size, and a reader that compares counters also notices a clear.
    EXPECT_EQ (log.appendCount(), 1002);

    // Nothing is recorded without a log.
    AudioDeviceCoordinator coordinator;
    coordinator.recordEvent (categoryDevice, severityInfo, "audio.x", "y");
    EXPECT_EQ (coordinator.diagnosticsLog(), nullptr);
}

TEST (AudioDeviceCoordinator, StatusTextsAndNames)
{
    AudioDeviceStatus s;
    EXPECT_EQ (formatAudioStatusText (s), "Audio: --");
    s.state = AudioDeviceState::Running;
    s.deviceName = "Speakers";
    s.sampleRate = 44100.0;
    s.outputChannels = 2;
    // The rate is shown in whole kilohertz, so 44100 becomes "44k". The empty backend name and the
    // zero block size are left out together with their separators.
    EXPECT_EQ (formatAudioStatusText (s), "Audio: OK | Speakers | 44k | 2 outs");
    s.state = AudioDeviceState::DeviceLost;
    EXPECT_EQ (formatAudioStatusText (s), "Audio: NO OUTPUT | Speakers disconnected | recovering...");
    s.deviceName.clear();
    EXPECT_EQ (formatAudioStatusText (s), "Audio: NO OUTPUT | Device missing | recovering...");
    s.state = AudioDeviceState::Failed;
    EXPECT_EQ (formatAudioStatusText (s), "Audio: NO OUTPUT | Audio backend failed | Open Audio Settings");
    // A value outside the enum must fall through to the neutral text and name and not index past a
    // table.
    s.state = (AudioDeviceState) 42;
    EXPECT_EQ (formatAudioStatusText (s), "Audio: --");
    EXPECT_EQ (stateName ((AudioDeviceState) 42), "Unknown");

    EXPECT_EQ (audioDiagnosticsCategoryName (categorySafeStereo), "Safe Stereo");
    // Numbers out of range have different fallbacks: a category becomes "Unknown", a severity
    // becomes "Info".
    EXPECT_EQ (audioDiagnosticsCategoryName (9), "Unknown");
    EXPECT_EQ (audioDiagnosticsSeverityName (severityCritical), "Critical");
    EXPECT_EQ (audioDiagnosticsSeverityName (7), "Info");

    // Some event types have a fixed sentence that drops the detail. The others get text derived
    // from the type, followed by " - " and the detail when there is one.
    EXPECT_EQ (friendlyAudioEventMessage ("audio.recovery.failed", "ignored"), "Audio recovery exhausted retry attempts.");
    EXPECT_EQ (friendlyAudioEventMessage ("audio.device.state_changed", ""), "device state changed");
    EXPECT_EQ (friendlyAudioEventMessage ("audio.recovery.heartbeat_stall_detected", "x"), "recovery heartbeat stall detected - x");
}

// The status bar's audio part in every state, with every field the text
// takes and without the ones it may leave out: it always begins "Audio: ".
TEST (AudioDeviceCoordinator, StatusBarTextInEveryState)
{
    AudioDeviceStatus full;
    full.backendName = "ALSA";
    full.deviceName = "Card";
    full.sampleRate = 48000.0;
    full.blockSize = 256;
    full.outputChannels = 8;
    full.userMessage = "Reason.";
    AudioDeviceStatus bare;
    AudioDeviceStatus preferredMissing = full;
    preferredMissing.preferredDeviceMissing = true;
    preferredMissing.preferredDeviceName = "Studio";
    const juce::String missing (" | preferred \"Studio\" missing");

    struct Case
    {
        AudioDeviceState state;
        // A reference to one of the statuses above, which must outlive the table. The loop copies
        // it before setting the state, so rows that share a status do not affect each other.
        const AudioDeviceStatus& status;
        juce::String text;
    };
    // The missing-device suffix is expected for Running, Warning and SafeStereo, where a device is
    // playing. Running without any data still prints "0 outs", because the channel count is not
    // optional there.
    const Case cases[] = {
        { AudioDeviceState::Unknown, full, "Audio: --" },
        { AudioDeviceState::Running, full, "Audio: OK | ALSA | Card | 48k | 256 | 8 outs" },
        { AudioDeviceState::Running, bare, "Audio: OK | 0 outs" },
        { AudioDeviceState::Running, preferredMissing, "Audio: OK | ALSA | Card | 48k | 256 | 8 outs" + missing },
        { AudioDeviceState::Warning, full, "Audio: WARN | ALSA | Card | 48k | 256 | 8 outs" },
        { AudioDeviceState::Warning, preferredMissing, "Audio: WARN | ALSA | Card | 48k | 256 | 8 outs" + missing },
        { AudioDeviceState::DeviceLost, full, "Audio: NO OUTPUT | Card disconnected | recovering..." },
        { AudioDeviceState::DeviceLost, bare, "Audio: NO OUTPUT | Device missing | recovering..." },
        { AudioDeviceState::Recovering, full, "Audio: RECOVERING | Reason." },
        { AudioDeviceState::Recovering, bare, "Audio: RECOVERING | " },
        { AudioDeviceState::SafeStereo, full, "Audio: SAFE STEREO | Card | Master only | Headphones/Matrix muted" },
        { AudioDeviceState::SafeStereo, preferredMissing, "Audio: SAFE STEREO | Card | Master only | Headphones/Matrix muted" + missing },
        { AudioDeviceState::Suspended, full, "Audio: SUSPENDED | Reason." },
        { AudioDeviceState::Suspended, bare, "Audio: SUSPENDED | " },
        { AudioDeviceState::Failed, full, "Audio: NO OUTPUT | Reason. | Open Audio Settings" },
        { AudioDeviceState::Failed, bare, "Audio: NO OUTPUT | Audio backend failed | Open Audio Settings" },
        { (AudioDeviceState) 42, full, "Audio: --" },
    };
    for (const auto& tc : cases)
    {
        auto s = tc.status;
        s.state = tc.state;
        SCOPED_TRACE (stateName (tc.state) + " " + s.deviceName);
        EXPECT_EQ (formatAudioStatusText (s), tc.text);
    }

    // Recovering and Suspended name the device when there is no message.
    auto named = full;
    named.userMessage.clear();
    named.state = AudioDeviceState::Recovering;
    EXPECT_EQ (formatAudioStatusText (named), "Audio: RECOVERING | Card");
    named.state = AudioDeviceState::Suspended;
    EXPECT_EQ (formatAudioStatusText (named), "Audio: SUSPENDED | Card");
}

// B is opened although A is the default, so the default and current flags have to land on
// different rows.
TEST (AudioDeviceCoordinator, EnumeratesOutputDevicesWithTheCurrentOne)
{
    AudioDeviceRig rig ({ virtualDevice ("A", 2), virtualDevice ("B", 8) });
    ASSERT_TRUE (rig.start ("B"));
    const auto rows = rig.session->rescanDevices();
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].deviceName, "A");
    EXPECT_TRUE (rows[0].isDefault);
    EXPECT_FALSE (rows[0].isCurrent);
    EXPECT_FALSE (rows[0].knownGood);
    // A was not opened, so its rates are still unknown. B has rates because it is the open device,
    // and it is known-good because its start stored a profile.
    EXPECT_TRUE (rows[0].sampleRates.isEmpty());
    EXPECT_EQ (rows[1].deviceName, "B");
    EXPECT_TRUE (rows[1].isCurrent);
    EXPECT_TRUE (rows[1].knownGood);
    EXPECT_EQ (rows[1].outputChannels, 8);
    EXPECT_TRUE (rows[1].sampleRates.contains (48000.0));
    EXPECT_EQ (rig.log.count ("AudioDeviceCoordinator: enumerated 2 output device(s)"), 1);
    EXPECT_EQ (rig.session->currentDeviceLabel(), "Virtual | B");
}
} // namespace plinova::test
