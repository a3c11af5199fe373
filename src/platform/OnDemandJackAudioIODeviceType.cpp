/*
 * Wraps a JACK device type and holds back its scan until JACK is the device type chosen in
 * chosenIn_. The list queries and createDevice() go through scanIfNeeded(), which scans at most
 * once until scanForDevices() forgets or renews the result. A scan that finds no output device
 * calls the server probe to choose the text for whyNoOutputDevice_. The scan state is mutable
 * because const queries can set it off.
 */
#include "platform/OnDemandJackAudioIODeviceType.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <atomic>

namespace plinova
{
namespace
{
    // One count for the whole process, shared by probeJackServer() and every instance. A scan that
    // finds no output and then runs the default probe can therefore add 2.
    std::atomic<int> jackClientsOpened { 0 };

    juce::String textFor (JackServerState state)
    {
        switch (state)
        {
            case JackServerState::libraryMissing: return "The JACK library is not installed";
            case JackServerState::notRunning:     return "No JACK server is running";
            case JackServerState::running:        break;
        }
        // Reached for a running server: the text is asked for only after a scan listed no outputs,
        // so a server that answers must lack ports to play to.
        return "The JACK server has no ports to play to";
    }
} // namespace

JackServerState probeJackServer()
{
    // The library is loaded, never linked: a program that is not asked for
    // JACK keeps it out of its process.
    void* library = dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return JackServerState::libraryMissing;

    using OpenClient = jack_client_t* (*) (const char*, jack_options_t, jack_status_t*, ...);
    using CloseClient = int (*) (jack_client_t*);
    auto open = reinterpret_cast<OpenClient> (dlsym (library, "jack_client_open"));
    auto close = reinterpret_cast<CloseClient> (dlsym (library, "jack_client_close"));
    // A library that loads but lacks either function counts as missing too, since no client could
    // be opened and closed with it.
    auto state = JackServerState::libraryMissing;
    if (open != nullptr && close != nullptr)
    {
        jack_status_t status {};
        jackClientsOpened.fetch_add (1);
        // JackNoStartServer makes the open fail when no server runs, where JACK might otherwise
        // start one and the probe would change what it measures.
        if (auto* client = open ("PlinovaProbe", JackNoStartServer, &status))
        {
            close (client);
            state = JackServerState::running;
        }
        else
        {
            state = JackServerState::notRunning;
        }
    }
    // Left loaded, as the framework's JACK type leaves it: the library keeps
    // state of its own for the life of the process.
    return state;
}

// The base class is initialised before the members, so getTypeName() is read before jackType is
// moved from. Taking over that name also matters to isWanted(), which compares it with the
// manager's current type.
OnDemandJackAudioIODeviceType::OnDemandJackAudioIODeviceType (std::unique_ptr<juce::AudioIODeviceType> jackType,
                                                              const juce::AudioDeviceManager& chosenIn,
                                                              std::function<JackServerState()> probeServer)
    : juce::AudioIODeviceType (jackType->getTypeName()),
      jackType_ (std::move (jackType)),
      chosenIn_ (chosenIn),
      probeServer_ (probeServer ? std::move (probeServer) : std::function<JackServerState()> (probeJackServer))
{
    // A JACK device tells its type when its ports' connections change; the
    // device managers listen to this type.
    jackType_->addListener (this);
}

OnDemandJackAudioIODeviceType::~OnDemandJackAudioIODeviceType()
{
    // jackType_ is still alive here, as members are destroyed after this body has run.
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
    // Set even when the scan found nothing, so an empty result is not scanned again by each query.
    scanned_ = true;
    // Nothing to play to: say why, asking whether a server runs at all.
    whyNoOutputDevice_ = jackType_->getDeviceNames (false).isEmpty() ? textFor (probeServer_()) : juce::String();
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
    {
        // With the flag down, the queries give empty answers, and choosing JACK again leads to a
        // fresh scan.
        scanned_ = false;
        whyNoOutputDevice_.clear();
    }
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
    // Tests scanned_ alone, so looking up a device never starts a scan or opens a client.
    return scanned_ ? jackType_->getIndexOfDevice (device, asInput) : -1;
}

juce::AudioIODevice* OnDemandJackAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                                  const juce::String& inputDeviceName)
{
    if (! scanIfNeeded())
        return nullptr;
    auto* device = jackType_->createDevice (outputDeviceName, inputDeviceName);
    // Counted only for a device really made; a null result adds nothing.
    if (device != nullptr)
        jackClientsOpened.fetch_add (1);
    return device;
}
} // namespace plinova
