#include "platform/OnDemandJackAudioIODeviceType.h"

#include <atomic>

namespace plinova
{
namespace
{
    std::atomic<int> jackClientsOpened { 0 };
}

OnDemandJackAudioIODeviceType::OnDemandJackAudioIODeviceType (std::unique_ptr<juce::AudioIODeviceType> jackType,
                                                              const juce::AudioDeviceManager& chosenIn)
    : juce::AudioIODeviceType (jackType->getTypeName()), jackType_ (std::move (jackType)), chosenIn_ (chosenIn)
{
    // A JACK device tells its type when its ports' connections change; the
    // device managers listen to this type.
    jackType_->addListener (this);
}

OnDemandJackAudioIODeviceType::~OnDemandJackAudioIODeviceType()
{
    jackType_->removeListener (this);
}

int OnDemandJackAudioIODeviceType::clientsOpened() noexcept
{
    return jackClientsOpened.load();
}

void OnDemandJackAudioIODeviceType::scan() const
{
    juce::Logger::writeToLog ("[audio.jack] scanning for JACK clients");
    jackClientsOpened.fetch_add (1);
    jackType_->scanForDevices();
    scanned_ = true;
}

bool OnDemandJackAudioIODeviceType::scanIfNeeded() const
{
    if (! scanned_ && isWanted())
        scan();
    return scanned_;
}

void OnDemandJackAudioIODeviceType::scanForDevices()
{
    if (isWanted())
        scan();
    else
        scanned_ = false;
}

juce::StringArray OnDemandJackAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    return scanIfNeeded() ? jackType_->getDeviceNames (wantInputNames) : juce::StringArray();
}

int OnDemandJackAudioIODeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return scanIfNeeded() ? jackType_->getDefaultDeviceIndex (forInput) : -1;
}

int OnDemandJackAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return scanned_ ? jackType_->getIndexOfDevice (device, asInput) : -1;
}

juce::AudioIODevice* OnDemandJackAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                                  const juce::String& inputDeviceName)
{
    if (! scanIfNeeded())
        return nullptr;
    auto* device = jackType_->createDevice (outputDeviceName, inputDeviceName);
    if (device != nullptr)
        jackClientsOpened.fetch_add (1);
    return device;
}
} // namespace plinova
