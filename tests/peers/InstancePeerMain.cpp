// A second (third, ...) Plinova instance for the instance-coordination tests,
// without the GUI: it registers an identity, opens its session, and runs the
// coordinator's heartbeat and the linked-playback inbox drain as the main
// component's timer would. It shares the caller's app-data folder.
//
//   plinova_instance_peer run <app-data> <action> <group> <heartbeat ms> <clock offset ms>
//       prints "ready <number> <instance id>", then heartbeats and drains its inbox
//       every 100 ms, printing "stopped" for every stop it carries out. Ends, after
//       shutting the layer down, when the file "quit-<number>" appears in
//       the app-data folder; prints "closed".
//   plinova_instance_peer acquire <app-data> <set file> <start at ms>
//       registers, waits until the wall clock reaches <start at ms>, acquires the
//       Set's lock and prints "status <n>" (0 Acquired, 2 HeldByOther, ...), then
//       holds it until "quit-acquire" appears.

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceCommandBus.h"
#include "setlifecycle/InstanceCoordinator.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceLayer.h"
#include "setlifecycle/LinkedPlayback.h"
#include "setlifecycle/RuntimeSessionStore.h"
#include "setlifecycle/SetLockService.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
void say (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stdout);
    std::fputs ("\n", stdout);
    std::fflush (stdout);
}

struct Layer : plinova::InstanceLayer
{
    explicit Layer (const juce::File& appData) { start (appData); }
};

int run (const juce::File& appData, const juce::String& actionText, const juce::String& group, int heartbeatMs)
{
    Layer layer (appData);

    const auto action = plinova::parseCoordinationAction (actionText);
    layer.session.setCoordination (action, group, plinova::InstanceProtectionLevel::Normal);
    layer.session.setOpenSet (appData.getChildFile ("peer.plinova"), "peer-set", plinova::InstanceMode::Normal);

    // The session writer runs on its own thread: announce readiness only once the
    // file other instances read shows this coordination, or a caller could scan
    // its peers in between and find none in the group.
    layer.session.writeNow();
    const auto readyBy = juce::Time::getMillisecondCounterHiRes() + 60000.0; // the caller's own wait
    while (plinova::RuntimeSessionStore::readSessionFile (layer.session.sessionFile()).coordinationGroup != group
           && juce::Time::getMillisecondCounterHiRes() < readyBy)
        juce::Thread::sleep (10);

    say ("ready " + juce::String (layer.identity.instanceNumber()) + " " + layer.identity.instanceId());

    plinova::LinkedPlaybackContext context { layer.bus, layer.coordinator, layer.log, layer.identity };
    context.commandsFolder = layer.folders.commands;
    context.action = action;
    context.group = group;

    plinova::AcceptedSequenceByGroup accepted;
    const auto quitFile = appData.getChildFile ("quit-" + juce::String (layer.identity.instanceNumber()));
    auto nextHeartbeat = juce::Time::getMillisecondCounterHiRes() + heartbeatMs;

    while (! quitFile.exists())
    {
        plinova::drainLinkedPlaybackInbox (context, true, accepted, [] { say ("stopped"); });

        if (juce::Time::getMillisecondCounterHiRes() >= nextHeartbeat)
        {
            layer.coordinator.heartbeat();
            nextHeartbeat += heartbeatMs;
        }
        juce::Thread::sleep (100);
    }

    layer.shutdown();
    say ("closed");
    return 0;
}

int acquire (const juce::File& appData, const juce::File& setFile, juce::int64 startAt)
{
    Layer layer (appData);
    say ("ready");

    while (juce::Time::currentTimeMillis() < startAt)
        ; // all contenders leave this spin within a few microseconds of each other

    const auto result = layer.locks.acquire (setFile, "race", plinova::SetLockService::LockMode::ReadWrite);
    say ("status " + juce::String ((int) result.status));

    const auto quitFile = appData.getChildFile ("quit-acquire");
    while (! quitFile.exists())
        juce::Thread::sleep (20);

    layer.coordinator.shutdown();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode (argv[1]);
    const juce::File appData (juce::String::fromUTF8 (argv[2]));

    if (mode == "run" && argc >= 7)
    {
        plinova::instancefiles::setClockOffsetForTesting (juce::String (argv[6]).getLargeIntValue());
        return run (appData, argv[3], juce::String::fromUTF8 (argv[4]), juce::String (argv[5]).getIntValue());
    }

    if (mode == "acquire" && argc >= 5)
        return acquire (appData, juce::File (juce::String::fromUTF8 (argv[3])), juce::String (argv[4]).getLargeIntValue());

    return 2;
}
