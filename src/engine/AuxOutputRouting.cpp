/*
 * Moves buses between the primary device and auxiliary hosts by keeping three things in step: the
 * engine's ring pointer, the bus's bit in the routed mask and the host itself. Taking a host down
 * has a fixed order: clear the pointer, let the engine move on by two callbacks, then close. If
 * that wait runs out during a re-route or a primary restart, the host stays open but detached, and
 * a later heartbeat finishes the job. The heartbeat also retries saved routes, using the per-bus
 * watch records to space the attempts and to log an outage once.
 */
#include "engine/AuxOutputRouting.h"

#include "engine/AudioEngine.h"
#include "engine/BusRouting.h"
#include "engine/DeviceLogText.h"
#include "model/AppSettingsStore.h"
#include "platform/VirtualAudioIODeviceType.h"

namespace plinova
{
namespace
{
    using deviceLogText::quote;
    juce::String quoted (const juce::String& s) { return quote + s + quote; }
} // namespace

// The default installer captures the engine by reference and the hosts are given that installer,
// so the engine must outlive this object.
AuxOutputRouting::AuxOutputRouting (AudioEngine& engine, AppSettingsStore* settings, AudioOutputHost::DeviceTypesInstaller installer)
    : engine_ (engine), settings_ (settings), installer_ (std::move (installer))
{
    // The program's types by default; JACK is looked into for an auxiliary
    // device only while the primary device's type is JACK.
    if (! installer_)
        installer_ = [&engine] (juce::AudioDeviceManager& manager) { addProgramAudioDeviceTypes (manager, &engine.deviceManager()); };
    for (auto& h : hosts_)
        h = std::make_unique<AudioOutputHost> (installer_);
}

AuxOutputRouting::~AuxOutputRouting()
{
    // Stopped first so that no heartbeat can re-open a saved route once the hosts are being
    // closed.
    stopTimer();
    closeAll();
}

void AuxOutputRouting::closeAll()
{
    for (int bus = 0; bus < 6; ++bus)
    {
        engine_.setAuxRing (bus, nullptr);
        if (hosts_[(size_t) bus]->isOpen())
        {
            waitForAuxProducerQuiesce();
            hosts_[(size_t) bus]->close();
        }
    }
}

// Bus 0 has no key, so a device can be neither saved nor restored for it; callers take the empty
// key as "cannot be saved".
juce::String AuxOutputRouting::auxDeviceSettingsKey (int bus)
{
    switch (bus)
    {
        case 1: return "headphones.aux.device";
        case 2: return "matrix1.aux.device";
        case 3: return "matrix2.aux.device";
        case 4: return "matrix3.aux.device";
        case 5: return "matrix4.aux.device";
        default: return {};
    }
}

juce::String AuxOutputRouting::persistedAuxDeviceName (int bus) const
{
    const auto key = auxDeviceSettingsKey (bus);
    if (key.isEmpty() || settings_ == nullptr)
        return {};
    return settings_->getString (key);
}

bool AuxOutputRouting::persistAuxDeviceName (int bus, const juce::String& deviceName)
{
    const auto key = auxDeviceSettingsKey (bus);
    if (key.isEmpty() || settings_ == nullptr)
        return false;
    return settings_->setString (key, deviceName);
}

// Blocks the calling thread in 1 ms sleeps. Two steps of the count are needed because the first
// may come from a callback that picked up the ring pointer before it was cleared; the second shows
// that this callback is over. From a count of 100 it waits for 102.
bool AuxOutputRouting::waitForAuxProducerQuiesce()
{
    // Without a running primary device the count would not move, and the loop could only end in
    // the timeout.
    if (engine_.deviceManager().getCurrentAudioDevice() == nullptr || engine_.blockSize.load() <= 0)
        return true;
    const auto start = engine_.callbackCount.load();
    const auto began = juce::Time::getMillisecondCounter();
    while (engine_.callbackCount.load() < start + 2)
    {
        // Long blocks can exceed this limit: 4096 frames at 48000 Hz last about 85 ms, so the
        // second step comes too late and the caller gets false. The unsigned subtraction stays
        // right when the millisecond counter wraps.
        if (juce::Time::getMillisecondCounter() - began > 60)
        {
            juce::Logger::writeToLog ("[audio.aux] close deferred reason=" + quoted ("producer_quiesce_timeout"));
            return false;
        }
        juce::Thread::sleep (1);
    }
    return true;
}

bool AuxOutputRouting::detachAndClose (int bus)
{
    detachRing (bus);
    // On a timeout the callback count noted by detachRing stays in the watch record, which lets
    // the heartbeat tell later when closing is possible.
    if (! waitForAuxProducerQuiesce())
        return false;
    closeHost (bus);
    return true;
}

void AuxOutputRouting::detachRing (int bus)
{
    // The pointer is cleared before the count is read. The other way round, callbacks that still
    // saw the ring could count towards the two that producerLeftRing asks for.
    engine_.setAuxRing (bus, nullptr);
    watch_[(size_t) bus].detachedAtCallback = engine_.callbackCount.load();
}

bool AuxOutputRouting::isRingAttached (int bus) const
{
    return engine_.auxRings[(size_t) bus].load (std::memory_order_acquire) == &hosts_[(size_t) bus]->ring();
}

// The check without waiting that matches waitForAuxProducerQuiesce. A bus with no noted count is
// treated as still being written while the primary runs.
bool AuxOutputRouting::producerLeftRing (int bus) const
{
    if (engine_.deviceManager().getCurrentAudioDevice() == nullptr || engine_.blockSize.load() <= 0)
        return true;
    const auto& detachedAt = watch_[(size_t) bus].detachedAtCallback;
    return detachedAt.has_value() && engine_.callbackCount.load() >= *detachedAt + 2;
}

// Call only once the engine has let go of the ring. The noted count is dropped because it belongs
// to the detachment that ends here.
void AuxOutputRouting::closeHost (int bus)
{
    hosts_[(size_t) bus]->close();
    watch_[(size_t) bus].detachedAtCallback.reset();
}

bool AuxOutputRouting::anyOpen() const
{
    for (const auto& h : hosts_)
        if (h->isOpen())
            return true;
    return false;
}

bool AuxOutputRouting::isAuxDeviceUsedByOtherBus (int bus, const juce::String& deviceName) const
{
    if (deviceName.isEmpty())
        return false;
    // A detached host that is still open counts as a user too, since it still holds the device.
    for (int other = 0; other < 6; ++other)
        if (other != bus && hosts_[(size_t) other]->isOpen() && hosts_[(size_t) other]->getDeviceName() == deviceName)
            return true;
    return false;
}

bool AuxOutputRouting::routeBusToAuxDevice (int bus, const juce::String& deviceName)
{
    if (bus < 1 || bus > 5)
        return false;

    if (isAuxDeviceUsedByOtherBus (bus, deviceName))
    {
        juce::Logger::writeToLog ("[routing.live] aux device already in use by another bus device=" + quoted (deviceName)
                                  + " bus=" + juce::String (bus));
        return false;
    }

    auto& host = *hosts_[(size_t) bus];
    // Even a re-route to the same device closes the host first. If the engine does not move on in
    // time, the call fails with the mask untouched and the host left detached for the heartbeat.
    if (host.isOpen() && ! detachAndClose (bus))
        return false;

    auto& routing = engine_.routing();
    const auto bit = 1u << (unsigned) bus;
    if (deviceName.isEmpty())
    {
        routing.auxRoutedMask = routing.auxRoutedMask.load() & ~bit;
        juce::Logger::writeToLog ("[routing.live] bus " + juce::String (bus) + " -> primary");
        return true;
    }

    // The bit is set before the open attempt; bus 3, for example, sets 1 << 3 = 8. Until a ring is
    // attached, the bus is marked as routed away but feeds no device.
    routing.auxRoutedMask = routing.auxRoutedMask.load() | bit;
    if (host.openDevice (deviceName, bus, engine_.deviceRate.load(), engine_.blockSize.load()))
    {
        // The ring is handed to the engine last, after openDevice has succeeded, because it may
        // only be sized while the audio thread cannot see it. An old detach count is cleared first
        // so that it cannot vouch for this new attachment.
        watch_[(size_t) bus].detachedAtCallback.reset();
        engine_.setAuxRing (bus, &host.ring());
        juce::Logger::writeToLog ("[routing.live] bus " + juce::String (bus) + " -> aux ok device=" + quoted (deviceName));
        return true;
    }

    // A bus with a saved device keeps its bit and stays silent until the heartbeat gets the device
    // open; one without a saved device returns to the primary.
    if (persistedAuxDeviceName (bus).isEmpty())
        routing.auxRoutedMask = routing.auxRoutedMask.load() & ~bit;
    juce::Logger::writeToLog ("[routing.live] aux open failed device=" + quoted (deviceName) + " bus=" + juce::String (bus));
    return false;
}

void AuxOutputRouting::onPrimaryDeviceStarted()
{
    closeAuxOutputsForPrimaryRestart();
    if (std::exchange (firstPrimaryStartSeen_, true))
        return;
    // The message may be delivered after this object is gone; the weak reference then yields null
    // and nothing is restored.
    juce::WeakReference<AuxOutputRouting> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* self = weak.get())
            self->restoreAuxOutputsAfterFirstStart();
    });
}

void AuxOutputRouting::closeAuxOutputsForPrimaryRestart()
{
    if (! anyOpen())
        return;
    // All rings are detached before the single wait below, so one pause covers every host instead
    // of up to 60 ms for each.
    for (int bus = 0; bus < 6; ++bus)
        if (hosts_[(size_t) bus]->isOpen())
            detachRing (bus);
    juce::Logger::writeToLog ("[audio.aux] close requested (primary rate/block change)");
    // A ring the audio thread may still write is never freed: the hosts stay
    // open (detached) and the heartbeat closes them once the engine has let go.
    if (! waitForAuxProducerQuiesce())
        return;

    auto& routing = engine_.routing();
    for (int bus = 0; bus < 6; ++bus)
    {
        if (! hosts_[(size_t) bus]->isOpen())
            continue;
        closeHost (bus);
        if (persistedAuxDeviceName (bus).isEmpty())
            routing.auxRoutedMask = routing.auxRoutedMask.load() & ~(1u << (unsigned) bus);
        // The heartbeat re-opens the saved device at once, at the new rate.
        watch_[(size_t) bus].retryAtMs = 0;
    }
}

void AuxOutputRouting::restoreAuxOutputsAfterFirstStart()
{
    for (int bus = 1; bus <= 5; ++bus)
    {
        const auto name = persistedAuxDeviceName (bus);
        if (name.isEmpty())
            continue;
        if (! routeBusToAuxDevice (bus, name))
            juce::Logger::writeToLog ("[routing.live] saved " + nameForOutputBus (bus) + " device unavailable; bus silent until device returns device="
                                      + quoted (name));
    }
}

void AuxOutputRouting::checkAuxOutputDevices()
{
    const bool primaryOpen = engine_.deviceManager().getCurrentAudioDevice() != nullptr;
    const auto now = nowMs();

    for (int bus = 1; bus <= 5; ++bus)
    {
        auto& host = *hosts_[(size_t) bus];
        auto& w = watch_[(size_t) bus];

        const auto count = host.callbackCount();
        // Compares with the count noted on the last beat: 900 then and 900 now means two seconds
        // without a callback. A host opened between beats has wasOpen false and is not judged
        // until the next one.
        const bool stalled = w.wasOpen && host.isOpen() && (count == w.lastCallbackCount || host.hasStopped());

        const auto name = persistedAuxDeviceName (bus);
        if (name != w.configuredName)
        {
            w.configuredName = name;
            w.retryAtMs = 0; // a changed choice is tried at once
        }

        // An open host the engine no longer feeds (a primary restart or a
        // re-route whose quiet wait timed out, as with blocks longer than the
        // wait): closed once the engine has let go of its ring; a saved device
        // is re-opened below at once, at the primary's current rate, and a bus
        // without one goes back to the primary device.
        if (host.isOpen() && ! isRingAttached (bus))
        {
            // Counting starts afresh here, so while the primary runs the host is closed on a later
            // beat, not this one.
            if (! w.detachedAtCallback.has_value())
                w.detachedAtCallback = engine_.callbackCount.load(); // the engine cleared it at a device start
            if (producerLeftRing (bus))
            {
                closeHost (bus);
                w.retryAtMs = 0;
                if (name.isEmpty())
                    engine_.routing().auxRoutedMask = engine_.routing().auxRoutedMask.load() & ~(1u << (unsigned) bus);
            }
        }
        // The wait applies only while a saved device is missing and the primary runs. Clearing it
        // otherwise means that a returning primary or a host that closes later gets its first
        // attempt without delay.
        if (name.isEmpty() || host.isOpen() || ! primaryOpen)
            w.retryAtMs = 0;

        if (name.isNotEmpty() && ! host.isOpen())
        {
            if (primaryOpen && now >= w.retryAtMs)
            {
                if (routeBusToAuxDevice (bus, name))
                {
                    if (w.unavailable)
                        juce::Logger::writeToLog ("[routing.live] saved " + nameForOutputBus (bus) + " device recovered device=" + quoted (name));
                    w.unavailable = false;
                    w.retryAtMs = 0;
                }
                else
                {
                    // A failure at 10000 ms blocks further attempts until 40000 ms, about 15 beats
                    // later, so a missing device is not probed on every beat.
                    w.retryAtMs = now + retryIntervalMs;
                    if (! w.unavailable)
                        juce::Logger::writeToLog ("[routing.live] saved " + nameForOutputBus (bus) + " device unavailable device=" + quoted (name));
                    w.unavailable = true;
                }
            }
        }
        else if (host.isOpen() && stalled)
        {
            detachRing (bus);
            // After a successful close, a saved device is re-opened on the next beat, as the retry
            // time was reset above. After a timeout, the next beat finds the host detached and
            // closes it through the earlier branch.
            if (waitForAuxProducerQuiesce())
            {
                closeHost (bus);
                if (! w.unavailable)
                {
                    juce::Logger::writeToLog ("[routing.live] " + nameForOutputBus (bus) + " aux heartbeat stalled, closing aux device="
                                              + quoted (name));
                    // Also makes the later re-open log a recovery, and keeps failed retries until
                    // then out of the log.
                    w.unavailable = true;
                }
            }
        }

        // This is the count read at the start of the beat, before the host may have been closed or
        // re-opened, while wasOpen records the state after it.
        w.lastCallbackCount = count;
        w.wasOpen = host.isOpen();
    }
}
} // namespace plinova
