/*
 * Keeps the set of bound MIDI inputs in step with the inputs the machine lists, and carries their
 * messages to the message thread. A sync lists the inputs, drops those whose name is disabled,
 * compares the rest with the bound set, then unbinds before it binds. It runs at start, on each
 * timer tick and when the disabled names change while started. Incoming messages are reduced to
 * plain numbers and posted together with a weak reference, so a message that arrives after the
 * router is gone is dropped.
 */
#include "cartwall/midi/MidiRouter.h"

namespace plinova
{
// Two set differences: with wanted {a, b} and bound {b, c}, a is to be bound, c is to be unbound
// and b is left alone. Equal sets give an empty plan, so a sync without changes touches no port.
MidiRouter::SyncPlan MidiRouter::planInputSync (const std::set<juce::String>& wanted, const std::set<juce::String>& bound)
{
    SyncPlan plan;
    for (const auto& id : wanted)
        if (bound.count (id) == 0)
            plan.toBind.push_back (id);
    for (const auto& id : bound)
        if (wanted.count (id) == 0)
            plan.toUnbind.push_back (id);
    return plan;
}

MidiRouter::MidiRouter (juce::AudioDeviceManager& deviceManager) : deviceManager_ (deviceManager)
{
    ports.list = [] { return juce::MidiInput::getAvailableDevices(); };
    // Enabling returns nothing in the device manager, so the state is read back to learn whether
    // the input really opened.
    ports.enable = [this] (const juce::String& id)
    {
        deviceManager_.setMidiInputDeviceEnabled (id, true);
        return deviceManager_.isMidiInputDeviceEnabled (id);
    };
    ports.disable = [this] (const juce::String& id) { deviceManager_.setMidiInputDeviceEnabled (id, false); };
    ports.addCallback = [this] (const juce::String& id, juce::MidiInputCallback* callback)
    { deviceManager_.addMidiInputDeviceCallback (id, callback); };
    ports.removeCallback = [this] (const juce::String& id, juce::MidiInputCallback* callback)
    { deviceManager_.removeMidiInputDeviceCallback (id, callback); };
}

MidiRouter::~MidiRouter()
{
    stop();
    // Empties the weak references held by messages still in the queue; their lambdas then find
    // null and return.
    masterReference.clear();
}

void MidiRouter::start()
{
    if (started_)
        return;
    started_ = true;
    // Syncs at once, since the first timer tick comes only after a full period.
    syncInputs();
    startTimer (syncPeriodMs);
}

void MidiRouter::stop()
{
    if (! started_)
        return;
    // Inputs stay enabled in the device manager; only the callbacks are removed. Clearing
    // boundInputs_ makes the next start bind them all again, while failedInputs_ is kept, so an
    // input that still fails is not logged a second time.
    stopTimer();
    for (const auto& id : boundInputs_)
        ports.removeCallback (id, this);
    boundInputs_.clear();
    started_ = false;
}

// Before start the names are only stored, and the sync in start() applies them.
void MidiRouter::setDisabledInputs (std::set<juce::String> names)
{
    disabledInputs_ = std::move (names);
    if (started_)
        syncInputs();
}

void MidiRouter::timerCallback()
{
    syncInputs();
}

void MidiRouter::syncInputs()
{
    const auto available = ports.list();
    std::set<juce::String> wanted;
    for (const auto& info : available)
        if (disabledInputs_.count (info.name) == 0)
            wanted.insert (info.identifier);

    const auto plan = planInputSync (wanted, boundInputs_);
    // Walks the plan, a separate copy, so erasing from boundInputs_ does not disturb the loop. An
    // input that was pulled out is no longer listed and ends up here too.
    for (const auto& id : plan.toUnbind)
    {
        ports.removeCallback (id, this);
        ports.disable (id);
        boundInputs_.erase (id);
    }

    auto nameOf = [&available] (const juce::String& id)
    {
        for (const auto& info : available)
            if (info.identifier == id)
                return info.name;
        return juce::String();
    };

    // An input counts as bound only once it is open; one that fails is
    // logged once and tried again at every sync.
    juce::StringArray boundNames;
    for (const auto& id : plan.toBind)
    {
        if (! ports.enable (id))
        {
            if (failedInputs_.insert (id).second)
                juce::Logger::writeToLog ("[midi] sync: input [" + nameOf (id) + "] could not be opened; retrying every "
                                          + juce::String (syncPeriodMs) + " ms");
            continue;
        }
        // A later failure of this input counts as new and is logged again.
        failedInputs_.erase (id);
        ports.addCallback (id, this);
        boundInputs_.insert (id);
        boundNames.add (nameOf (id));
    }
    // Forget failures of inputs that are gone or switched off.
    for (auto it = failedInputs_.begin(); it != failedInputs_.end();)
        it = wanted.count (*it) == 0 ? failedInputs_.erase (it) : std::next (it);

    // Silent when nothing was bound or unbound, or the log would gain a line at every tick.
    if (! boundNames.isEmpty() || ! plan.toUnbind.empty())
        juce::Logger::writeToLog ("[midi] sync: bound [" + boundNames.joinIntoString (", ") + "], unbound "
                                  + juce::String ((int) plan.toUnbind.size()) + " (" + juce::String ((int) boundInputs_.size())
                                  + " active input(s))");
}

void MidiRouter::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // Runs on the MIDI input thread, so the lambdas below capture this reference and copied
    // numbers, not `this` or the message.
    juce::WeakReference<MidiRouter> anchor (this);
    const int channel = message.getChannel();
    if (message.isNoteOn()) // a note-on with velocity 0 is a note-off to the framework
    {
        const int note = message.getNoteNumber();
        const float velocity = message.getFloatVelocity();
        juce::MessageManager::callAsync ([anchor, note, channel, velocity] {
            auto* router = anchor.get();
            if (router == nullptr)
                return;
            if (router->onActivity)
                router->onActivity();
            if (router->onNoteOn)
                router->onNoteOn (note, channel, velocity);
        });
    }
    else if (message.isNoteOff())
    {
        // A note-off does not raise onActivity, unlike a note-on or a controller message.
        const int note = message.getNoteNumber();
        juce::MessageManager::callAsync ([anchor, note, channel] {
            auto* router = anchor.get();
            if (router != nullptr && router->onNoteOff)
                router->onNoteOff (note, channel);
        });
    }
    else if (message.isController())
    {
        const int controller = message.getControllerNumber();
        // Scales 0..127 to 0..1, so 127 gives 1.0 and 64 gives about 0.504.
        const float value = (float) message.getControllerValue() / 127.0f;
        juce::MessageManager::callAsync ([anchor, channel, controller, value] {
            auto* router = anchor.get();
            if (router == nullptr)
                return;
            if (router->onActivity)
                router->onActivity();
            if (router->onControlChange)
                router->onControlChange (channel, controller, value);
        });
    }
}
} // namespace plinova
