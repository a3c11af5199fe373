#include "engine/AuxOutputRouting.h"

#include "engine/AudioEngine.h"
#include "engine/BusRouting.h"
#include "engine/DeviceLogText.h"
#include "model/AppSettingsStore.h"

namespace plinova
{
namespace
{
    using deviceLogText::quote;
    juce::String quoted (const juce::String& s) { return quote + s + quote; }
} // namespace

AuxOutputRouting::AuxOutputRouting (AudioEngine& engine, AppSettingsStore* settings, AudioOutputHost::DeviceTypesInstaller installer)
    : engine_ (engine), settings_ (settings)
{
    for (auto& h : hosts_)
        h = std::make_unique<AudioOutputHost> (installer);
}

AuxOutputRouting::~AuxOutputRouting()
{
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

bool AuxOutputRouting::waitForAuxProducerQuiesce()
{
    if (engine_.deviceManager().getCurrentAudioDevice() == nullptr || engine_.blockSize.load() <= 0)
        return true;
    const auto start = engine_.callbackCount.load();
    const auto began = juce::Time::getMillisecondCounter();
    while (engine_.callbackCount.load() < start + 2)
    {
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
    engine_.setAuxRing (bus, nullptr);
    if (! waitForAuxProducerQuiesce())
        return false;
    hosts_[(size_t) bus]->close();
    return true;
}

bool AuxOutputRouting::anyOpen() const
{
    for (const auto& h : hosts_)
        if (h->isOpen())
            return true;
    return false;
}

bool AuxOutputRouting::routeBusToAuxDevice (int bus, const juce::String& deviceName)
{
    if (bus < 1 || bus > 5)
        return false;

    if (deviceName.isNotEmpty())
        for (int other = 0; other < 6; ++other)
            if (other != bus && hosts_[(size_t) other]->isOpen() && hosts_[(size_t) other]->getDeviceName() == deviceName)
            {
                juce::Logger::writeToLog ("[routing.live] aux device already in use by another bus device=" + quoted (deviceName)
                                          + " bus=" + juce::String (bus));
                return false;
            }

    auto& host = *hosts_[(size_t) bus];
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

    routing.auxRoutedMask = routing.auxRoutedMask.load() | bit;
    if (host.openDevice (deviceName, bus, engine_.deviceRate.load(), engine_.blockSize.load()))
    {
        engine_.setAuxRing (bus, &host.ring());
        juce::Logger::writeToLog ("[routing.live] bus " + juce::String (bus) + " -> aux ok device=" + quoted (deviceName));
        return true;
    }

    if (persistedAuxDeviceName (bus).isEmpty())
        routing.auxRoutedMask = routing.auxRoutedMask.load() & ~bit;
    juce::Logger::writeToLog ("[routing.live] aux open failed device=" + quoted (deviceName) + " bus=" + juce::String (bus));
    return false;
}

void AuxOutputRouting::onPrimaryDeviceStarted()
{
    if (anyOpen())
    {
        juce::Logger::writeToLog ("[audio.aux] close requested (primary rate/block change)");
        for (int bus = 0; bus < 6; ++bus)
            engine_.setAuxRing (bus, nullptr);
        waitForAuxProducerQuiesce();
        auto& routing = engine_.routing();
        for (int bus = 0; bus < 6; ++bus)
        {
            if (! hosts_[(size_t) bus]->isOpen())
                continue;
            hosts_[(size_t) bus]->close();
            if (persistedAuxDeviceName (bus).isEmpty())
                routing.auxRoutedMask = routing.auxRoutedMask.load() & ~(1u << (unsigned) bus);
            // Re-opened by the heartbeat at once, at the new primary rate.
            watch_[(size_t) bus].attempted = false;
            watch_[(size_t) bus].wasOpen = false;
        }
    }

    if (std::exchange (firstPrimaryStartSeen_, true))
        return;

    for (int bus = 1; bus <= 5; ++bus)
    {
        const auto name = persistedAuxDeviceName (bus);
        auto& w = watch_[(size_t) bus];
        w.savedName = name;
        if (name.isEmpty())
            continue;
        w.attempted = true;
        w.lastAttemptMs = juce::Time::getMillisecondCounter();
        if (! routeBusToAuxDevice (bus, name))
        {
            w.failed = true;
            juce::Logger::writeToLog ("[routing.live] saved " + nameForOutputBus (bus) + " device unavailable; bus silent until device returns device="
                                      + quoted (name));
        }
    }
}

void AuxOutputRouting::checkAuxOutputDevices()
{
    const bool primaryOpen = engine_.deviceManager().getCurrentAudioDevice() != nullptr;
    const auto now = juce::Time::getMillisecondCounter();

    for (int bus = 1; bus <= 5; ++bus)
    {
        auto& host = *hosts_[(size_t) bus];
        auto& w = watch_[(size_t) bus];
        const auto saved = persistedAuxDeviceName (bus);
        if (saved != w.savedName)
        {
            w.savedName = saved;
            w.attempted = false;
        }

        if (host.isOpen())
        {
            const auto count = host.callbackCount();
            if (w.wasOpen && (count == w.lastCallbackCount || host.hasStopped()))
            {
                if (! w.stallLogged)
                {
                    juce::Logger::writeToLog ("[routing.live] " + nameForOutputBus (bus) + " aux heartbeat stalled, closing aux device="
                                              + quoted (host.getDeviceName()));
                    w.stallLogged = true;
                }
                detachAndClose (bus);
                w.wasOpen = false;
                w.lastCallbackCount = -1;
                w.attempted = false;
                continue;
            }
            w.wasOpen = true;
            w.lastCallbackCount = count;
            continue;
        }

        w.wasOpen = false;
        w.lastCallbackCount = -1;
        if (saved.isEmpty() || ! primaryOpen)
            continue;
        if (w.attempted && now - w.lastAttemptMs < (juce::uint32) retryIntervalMs)
            continue;

        w.attempted = true;
        w.lastAttemptMs = now;
        if (routeBusToAuxDevice (bus, saved))
        {
            if (w.failed)
                juce::Logger::writeToLog ("[routing.live] saved " + nameForOutputBus (bus) + " device recovered device=" + quoted (saved));
            w.failed = false;
            w.stallLogged = false;
            w.wasOpen = true;
            w.lastCallbackCount = host.callbackCount();
        }
        else
        {
            if (! w.failed)
                juce::Logger::writeToLog ("[routing.live] saved " + nameForOutputBus (bus) + " device unavailable device=" + quoted (saved));
            w.failed = true;
        }
    }
}
} // namespace plinova
