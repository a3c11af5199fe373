// Endpoint notifications through a fake source: event lines and severities,
// watcher start and failure, and linking profiles to endpoints by name.

#include "AudioDeviceTestRig.h"

#include "engine/AudioDeviceProfileStore.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    RenderEndpointInfo endpoint (const juce::String& id, const juce::String& name)
    {
        RenderEndpointInfo e;
        e.id = id;
        e.friendlyName = name;
        e.state = endpointActive;
        return e;
    }

    // Searches from the newest event back and returns null if the type was never logged. The
    // result points into keep, so it is valid only while keep lives and is not refilled: a second
    // call with the same vector invalidates the pointer from the first.
    const AudioDiagnosticsEvent* lastEventOf (const AudioDeviceRig& rig, const juce::String& type, std::vector<AudioDiagnosticsEvent>& keep)
    {
        keep = rig.session->diagnosticsLog().snapshot();
        for (auto it = keep.rbegin(); it != keep.rend(); ++it)
            if (it->eventType == type)
                return &*it;
        return nullptr;
    }
} // namespace

TEST (EndpointNotifications, EventsAreLoggedWithTheirRelationToTheOpenDevice)
{
    AudioDeviceRig rig ({ virtualDevice ("Speakers", 16) });
    // Has to come before the start, because the start's reconcile looks the open device up in this
    // list by name.
    rig.endpoints->setEndpoints ({ endpoint ("/devices/card1/pcmC1D0p", "Speakers") });
    ASSERT_TRUE (rig.start ("Speakers"));
    EXPECT_TRUE (rig.endpoints->isRunning());
    EXPECT_TRUE (rig.hasEvent ("audio.endpoint.watcher_started"));

    // The start found the profile without an endpoint id and linked it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.hasEvent ("audio.endpoint.reconcile_success"); }));
    EXPECT_EQ (rig.log.count ("audio.endpoint.reconcile_success target=current endpoint=/devices/card1/pcmC1D0p confidence=high"), 1);
    EXPECT_TRUE (rig.hasEvent ("audio.endpoint.profile_endpoint_saved"));
    EXPECT_EQ (rig.session->profileStore()->profiles()[0].endpointId, "/devices/card1/pcmC1D0p");

    // Delivered from another thread, handled on the message thread.
    std::thread ([&] { rig.endpoints->emit (makeEndpointStateEvent ("/devices/card1/pcmC1D0p", endpointUnplugged)); }).join();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.hasEvent ("audio.endpoint.device_state_changed"); }));
    // matchesCurrent=1 depends on the link made above: the event carries only an endpoint id, and
    // that id now stands in the current profile.
    EXPECT_EQ (rig.log.count ("audio.endpoint.device_state_changed endpoint=/devices/card1/pcmC1D0p state=unplugged matchesCurrent=1"), 1);
    std::vector<AudioDiagnosticsEvent> keep;
    auto* e = lastEventOf (rig, "audio.endpoint.device_state_changed", keep);
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->severity, severityWarning);
    EXPECT_EQ (e->category, categoryEndpoint);
    EXPECT_EQ (e->technical, "/devices/card1/pcmC1D0p state=unplugged");

    WindowsAudioEndpointEvent added;
    added.kind = WindowsAudioEndpointEvent::deviceAdded;
    added.endpointId = "/devices/card2/pcmC2D0p";
    rig.endpoints->emit (added);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.hasEvent ("audio.endpoint.device_added"); }));
    EXPECT_EQ (rig.log.count ("audio.endpoint.device_added endpoint=/devices/card2/pcmC2D0p "), 1);
    // This call refills keep, so the pointer has to be fetched again and the warning event read
    // above is gone.
    e = lastEventOf (rig, "audio.endpoint.device_added", keep);
    EXPECT_EQ (e->severity, severityInfo);

    // Nothing was re-opened.
    EXPECT_EQ (rig.openName(), "Speakers");

    // A second start registers nothing new; after the stop, late events are dropped.
    EXPECT_TRUE (rig.coordinator().startPlatformEndpointWatcher());
    EXPECT_EQ (rig.endpoints->startCount(), 1);
    // Emitted with no message loop run before the shutdown, so the event is still waiting when the
    // watcher stops. The pump after the shutdown gives it the chance to arrive, and the count
    // staying at 1, from the first emit, shows that it was dropped.
    rig.endpoints->emit (added);
    rig.session->shutdown();
    EXPECT_TRUE (rig.hasEvent ("audio.endpoint.watcher_stopped"));
    EXPECT_EQ (rig.log.count ("audio.endpoint.watcher_stopped"), 1);
    rig.pump();
    EXPECT_EQ (rig.log.count ("audio.endpoint.device_added endpoint=/devices/card2/pcmC2D0p "), 1);
}

TEST (EndpointNotifications, WatcherFailureIsRecorded)
{
    AudioDeviceRig rig ({ virtualDevice ("Dev", 16) });
    rig.endpoints->setStartError ("udev monitor unavailable");
    // The start still succeeds: a watcher that cannot run costs the notifications, not the audio
    // device.
    ASSERT_TRUE (rig.start ("Dev"));
    EXPECT_EQ (rig.log.count ("audio.endpoint.watcher_failed udev monitor unavailable"), 1);
    std::vector<AudioDiagnosticsEvent> keep;
    auto* e = lastEventOf (rig, "audio.endpoint.watcher_failed", keep);
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->severity, severityError);
    EXPECT_EQ (e->technical, "udev monitor unavailable");
    EXPECT_EQ (e->userMessage, "Could not start the audio endpoint watcher.");
}

TEST (EndpointNotifications, ReconcileConfidenceByName)
{
    struct Case
    {
        const char* name;
        std::vector<RenderEndpointInfo> endpoints;
        const char* confidence;
        const char* endpointId;
        const char* event;
        const char* detail;
    };
    // Each row gives the endpoints on offer for the device "Studio Out" and what the reconcile
    // must store and log. The rows cover an exact name, then a name equal after normalising. Two
    // candidates at either stage give "ambiguous" and an empty id, so no endpoint is picked at
    // random; the detail text tells which stage found the tie. Without a match both confidence and
    // id stay empty.
    const Case cases[] = {
        { "exact", { endpoint ("e1", "Studio Out"), endpoint ("e2", "Other") }, "high", "e1", "audio.endpoint.reconcile_success", "target=current endpoint=e1" },
        { "ambiguous", { endpoint ("e1", "Studio Out"), endpoint ("e2", "Studio Out") }, "ambiguous", "", "audio.endpoint.reconcile_ambiguous",
          "multiple endpoints share friendly name 'Studio Out' (current)" },
        { "normalised", { endpoint ("e3", "  studio   OUT ") }, "high", "e3", "audio.endpoint.reconcile_success", "target=current endpoint=e3" },
        { "two normalised", { endpoint ("e3", "studio out"), endpoint ("e4", "STUDIO OUT") }, "ambiguous", "", "audio.endpoint.reconcile_ambiguous",
          "multiple endpoints normalise to 'studio out'" },
        { "none", { endpoint ("e5", "Elsewhere") }, "", "", "audio.endpoint.reconcile_failed", "no endpoint matched 'Studio Out'" },
        { "no endpoints", {}, "", "", "audio.endpoint.reconcile_failed", "no endpoints returned" },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        // A new rig for each row keeps a link or a logged event of one case from satisfying the
        // next, and makes profiles()[0] the profile of this start.
        AudioDeviceRig rig ({ virtualDevice ("Studio Out", 16) });
        rig.endpoints->setEndpoints (tc.endpoints);
        ASSERT_TRUE (rig.start ("Studio Out"));
        // The profile is read only after the event has been logged, since the reconcile may finish
        // after start has returned.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.hasEvent (tc.event); }));
        const auto& profile = rig.session->profileStore()->profiles()[0];
        EXPECT_EQ (profile.endpointReconcileConfidence, juce::String (tc.confidence));
        EXPECT_EQ (profile.endpointId, juce::String (tc.endpointId));
        std::vector<AudioDiagnosticsEvent> keep;
        auto* e = lastEventOf (rig, tc.event, keep);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->technical, juce::String (tc.detail));
        // For a tie the profile keeps the same text as the log, so the reason can still be read
        // from the stored profile.
        if (juce::String (tc.confidence) == "ambiguous")
        {
            EXPECT_EQ (profile.endpointReconcileReason, juce::String (tc.detail));
        }
    }
    // Tabs, line breaks and runs of spaces each become one space, the ends are trimmed and letters
    // go to lower case. This is why "  studio   OUT " matches "Studio Out" in the table above.
    EXPECT_EQ (normaliseEndpointName ("\tA\r\nB    C "), "a b c");
}
} // namespace plinova::test
