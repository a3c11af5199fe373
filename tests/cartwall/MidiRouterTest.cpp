// The MIDI router with inputs of the test's own: which inputs it binds and
// when, what it logs, and how messages reach the message thread.

#include "cartwall/midi/MidiRouter.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// A device list and device manager of the test's own.
struct FakePorts
{
    // Tests add and remove entries here to plug inputs in and out; the router finds out at its
    // next sync.
    juce::Array<juce::MidiDeviceInfo> devices;
    std::set<juce::String> unopenable;
    // Kept apart from callbacks, so that a test can tell an input that was opened from one that
    // also has the router attached.
    std::set<juce::String> open;
    std::set<juce::String> callbacks;
    // Counts how often the router asked for the device list, which reveals a sync even when it
    // logs nothing.
    int listings = 0;

    // Replaces the router's device functions. It must run before start(), which lists the inputs
    // at once.
    void install (MidiRouter& router)
    {
        router.ports.list = [this] { ++listings; return devices; };
        router.ports.enable = [this] (const juce::String& id) {
            // A refused input leaves open untouched, and the false tells the router not to attach
            // its callback.
            if (unopenable.count (id) != 0)
                return false;
            open.insert (id);
            return true;
        };
        router.ports.disable = [this] (const juce::String& id) { open.erase (id); };
        router.ports.addCallback = [this] (const juce::String& id, juce::MidiInputCallback*) { callbacks.insert (id); };
        router.ports.removeCallback = [this] (const juce::String& id, juce::MidiInputCallback*) { callbacks.erase (id); };
    }
};

struct Received
{
    juce::StringArray events;
    // Note events give the note before the channel, control changes the channel before the
    // controller. Values are written with three decimals so that they compare as text. The lambdas
    // hold this object's address, so it must be there whenever the router reports.
    void wire (MidiRouter& router)
    {
        router.onActivity = [this] { events.add ("activity"); };
        router.onNoteOn = [this] (int note, int ch, float v) { events.add ("on " + juce::String (note) + " " + juce::String (ch) + " " + juce::String (v, 3)); };
        router.onNoteOff = [this] (int note, int ch) { events.add ("off " + juce::String (note) + " " + juce::String (ch)); };
        router.onControlChange = [this] (int ch, int cc, float v) { events.add ("cc " + juce::String (ch) + " " + juce::String (cc) + " " + juce::String (v, 3)); };
    }
};

// One manager, built at first use and shared by the tests. It lives until the program ends, so it
// outlasts the routers that are given it.
juce::AudioDeviceManager& deviceManager()
{
    static juce::AudioDeviceManager manager;
    return manager;
}

// Messages are handled in the order they were posted, so once this flag is set, those queued
// before it have run.
void drainMessages()
{
    bool done = false;
    juce::MessageManager::callAsync ([&done] { done = true; });
    test::runMessageLoopUntil ([&done] { return done; });
}
} // namespace

TEST (MidiRouter, PlanBindsWantedAndUnbindsTheRestInIdentifierOrder)
{
    // The wanted inputs come first, the bound ones second. b is in both and is left alone; a and c
    // are new, y and z are no longer wanted. Both results come out sorted, whatever the order
    // given.
    const auto plan = MidiRouter::planInputSync ({ "c", "a", "b" }, { "b", "z", "y" });
    EXPECT_EQ (plan.toBind, (std::vector<juce::String> { "a", "c" }));
    EXPECT_EQ (plan.toUnbind, (std::vector<juce::String> { "y", "z" }));
    EXPECT_TRUE (MidiRouter::planInputSync ({}, {}).toBind.empty());
}

TEST (MidiRouter, BindsEnabledInputsLogsOnlyChangesAndSwitchesOffByName)
{
    test::LogCapture logs;
    FakePorts ports; // outlives the router, which unbinds through it when it goes
    MidiRouter router (deviceManager());
    ports.install (router);

    router.stop(); // before start: nothing
    router.start(); // no inputs: nothing logged, polling goes on
    router.start(); // a second start syncs nothing more
    // The one listing comes from the first start(). Neither the early stop() nor the second
    // start() asked for the devices.
    EXPECT_EQ (ports.listings, 1);
    EXPECT_TRUE (logs.linesStartingWith ("[midi]").isEmpty());

    ports.devices.add ({ "TestCtl", "id-1" });
    ports.devices.add ({ "Pads", "id-2" });
    // Has the same name as id-2. Binding goes by identifier, so both are bound, while the log
    // shows names and lists Pads twice.
    ports.devices.add ({ "Pads", "id-3" });
    router.syncInputs();
    router.syncInputs(); // nothing changed: no line
    EXPECT_EQ (logs.linesStartingWith ("[midi]"),
               juce::StringArray ("[midi] sync: bound [TestCtl, Pads, Pads], unbound 0 (3 active input(s))"));
    EXPECT_EQ (ports.callbacks, (std::set<juce::String> { "id-1", "id-2", "id-3" }));

    // Two inputs of one name go off together, at once.
    router.setDisabledInputs ({ "Pads" });
    // The disabled list holds names, and setting it syncs without a call to syncInputs(): id-2 and
    // id-3 go, id-1 stays.
    EXPECT_EQ (logs.linesStartingWith ("[midi]").strings.getLast(), "[midi] sync: bound [], unbound 2 (1 active input(s))");
    EXPECT_EQ (ports.open, (std::set<juce::String> { "id-1" }));

    // Pulled out: dropped at the next sync.
    ports.devices.remove (0);
    // With TestCtl unplugged and both Pads still disabled, no active input is left: 3 - 2 - 1 = 0.
    router.syncInputs();
    EXPECT_EQ (logs.linesStartingWith ("[midi]").strings.getLast(), "[midi] sync: bound [], unbound 1 (0 active input(s))");

    // Emptying the disabled list binds both Pads again at once. TestCtl is no longer in the device
    // list, hence 2 and not 3.
    router.setDisabledInputs ({});
    EXPECT_EQ (router.boundInputCount(), 2);
    // Stopping has to detach the callbacks too, or an input could still call into the router.
    router.stop();
    EXPECT_TRUE (ports.callbacks.empty());
    EXPECT_EQ (router.boundInputCount(), 0);
}

TEST (MidiRouter, AnInputThatFailsToOpenIsNotBoundAndIsRetriedUntilItOpens)
{
    test::LogCapture logs;
    FakePorts ports; // outlives the router, which unbinds through it when it goes
    MidiRouter router (deviceManager());
    ports.install (router);
    ports.devices.add ({ "Flaky", "id-f" });
    ports.unopenable.insert ("id-f");

    // Three attempts in all: start() syncs once, and the two calls below try again.
    router.start();
    router.syncInputs();
    router.syncInputs();
    EXPECT_EQ (router.boundInputCount(), 0);
    EXPECT_TRUE (ports.callbacks.empty());
    const auto failures = logs.linesStartingWith ("[midi] sync: input [Flaky] could not be opened");
    EXPECT_EQ (failures.size(), 1); // logged once, not at every retry
    EXPECT_TRUE (logs.linesStartingWith ("[midi] sync: bound").isEmpty());

    ports.unopenable.clear();
    router.syncInputs();
    // The router keeps identifiers, while the log line below shows the name.
    EXPECT_EQ (router.boundInputs(), (std::set<juce::String> { "id-f" }));
    EXPECT_EQ (logs.linesStartingWith ("[midi] sync: bound").strings.getLast(),
               "[midi] sync: bound [Flaky], unbound 0 (1 active input(s))");
}

TEST (MidiRouter, MessagesReachTheCallbacksOnTheMessageThread)
{
    MidiRouter router (deviceManager());
    Received received;
    received.wire (router);

    struct Case
    {
        juce::MidiMessage message;
        juce::StringArray events;
    };
    // Values are scaled by 127: 64 / 127 = 0.504 and 63 / 127 = 0.496. A controller at 0 still
    // counts as activity, unlike a note-off. Pitch wheel and program change report nothing, not
    // even activity.
    const Case cases[] = {
        { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 127), { "activity", "on 60 2 1.000" } },
        { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 0), { "off 60 2" } }, // velocity 0: a note-off, no activity
        { juce::MidiMessage::noteOff (16, 61), { "off 61 16" } },
        { juce::MidiMessage::controllerEvent (1, 7, 127), { "activity", "cc 1 7 1.000" } },
        { juce::MidiMessage::controllerEvent (1, 7, 0), { "activity", "cc 1 7 0.000" } },
        { juce::MidiMessage::controllerEvent (1, 64, 64), { "activity", "cc 1 64 0.504" } },
        { juce::MidiMessage::controllerEvent (1, 64, 63), { "activity", "cc 1 64 0.496" } },
        { juce::MidiMessage::pitchWheel (1, 9000), {} },
        { juce::MidiMessage::programChange (1, 5), {} },
    };
    for (const auto& c : cases)
    {
        received.events.clear();
        // JUCE delivers MIDI on a thread of its own, so the router has to queue the event instead
        // of calling back at once. The queue runs when drainMessages() is called.
        router.handleIncomingMidiMessage (nullptr, c.message);
        EXPECT_TRUE (received.events.isEmpty()); // nothing runs on the calling thread
        drainMessages();
        EXPECT_EQ (received.events, c.events) << c.message.getDescription();
    }
}

TEST (MidiRouter, MessagesQueuedBeforeTheRouterWentAwayDoNothing)
{
    // Declared outside the block, so that it is still there to record an event that arrives after
    // the router is gone.
    Received received;
    {
        MidiRouter router (deviceManager());
        received.wire (router);
        // The note is queued but not yet delivered when the block destroys the router. The queued
        // call has to notice that, or it would use a dead object.
        router.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    }
    drainMessages();
    EXPECT_TRUE (received.events.isEmpty());
}
} // namespace plinova
