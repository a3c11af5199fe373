/*
 * Keeps a configurable list of virtual output devices and offers it to a device manager as one
 * device type. Devices are looked up by name in `entries_` and built from a copy of their spec,
 * while `liveDevices_` holds non-owning pointers kept up by `deviceCreated` and `deviceDeleted`.
 * One mutex guards both lists, and it is released before listeners are told of a change, because
 * they may call straight back in. The free functions at the end install the type in a manager,
 * find it again and attach WAV files to its captures.
 */
#include "platform/VirtualAudioIODeviceType.h"

#include "platform/OnDemandJackAudioIODeviceType.h"
#include "platform/VirtualAudioCaptureFile.h"

#include <algorithm>

namespace plinova
{
std::vector<VirtualAudioIODeviceType::Spec> VirtualAudioIODeviceType::defaultDevices()
{
    // Fields not set here keep the defaults of `Spec`: 48000 Hz, blocks of 512 frames and the
    // real-time clock, so one block lasts 512 / 48000 s, about 10.7 ms.
    Spec stereo;
    stereo.name = "Virtual Stereo Output";
    stereo.numOutputChannels = 2;

    Spec multichannel;
    multichannel.name = "Virtual 16-Channel Output";
    multichannel.numOutputChannels = 16;

    return { stereo, multichannel };
}

VirtualAudioIODeviceType::VirtualAudioIODeviceType (std::vector<Spec> devices)
    : juce::AudioIODeviceType (typeName)
{
    setDevices (std::move (devices));
}

VirtualAudioIODeviceType::~VirtualAudioIODeviceType()
{
    const std::lock_guard<std::mutex> lock (mutex_);
    // A device belongs to whoever had it created and may outlive its type, so it is detached
    // rather than deleted; otherwise it would keep a pointer to a destroyed owner.
    for (auto* device : liveDevices_)
        device->detachFromOwner();
    liveDevices_.clear();
}

//==============================================================================
juce::StringArray VirtualAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    if (wantInputNames)
        return names;

    const std::lock_guard<std::mutex> lock (mutex_);
    for (const auto& entry : entries_)
        if (entry.present)
            names.add (entry.spec.name);
    return names;
}

int VirtualAudioIODeviceType::getDefaultDeviceIndex (bool forInput) const
{
    // An index into `getDeviceNames`, which skips absent devices: with the default list and the
    // stereo output unplugged, 0 means the 16-channel output.
    return forInput ? -1 : 0;
}

int VirtualAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (device == nullptr || asInput)
        return -1;
    // Counts present devices only, so a device that was unplugged or dropped from the list gives
    // -1 even while its object still exists.
    return getDeviceNames (false).indexOf (device->getName());
}

juce::AudioIODevice* VirtualAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                             const juce::String& inputDeviceName)
{
    // Output only: a request for an input device has nothing to open.
    if (inputDeviceName.isNotEmpty() && outputDeviceName.isEmpty())
        return nullptr;

    // Spec and capture are copied out under the lock and the device is constructed after its
    // release: `deviceCreated` takes the same non-recursive mutex, and `setDevices` may replace
    // the entry at any time.
    Spec spec;
    std::shared_ptr<VirtualAudioCapture> capture;
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        const auto* entry = findEntry (outputDeviceName);
        if (entry == nullptr || ! entry->present)
            return nullptr;
        spec = entry->spec;
        capture = entry->capture;
    }

    // The caller owns the new device; its capture is shared with the entry and so survives the
    // device.
    return new VirtualAudioIODevice (spec, std::move (capture), this);
}

//==============================================================================
void VirtualAudioIODeviceType::setDevices (std::vector<Spec> devices)
{
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        // The new list is built beside the old one because `findEntry` must still see the old
        // entries when captures are carried over.
        std::vector<Entry> entries;
        for (auto& spec : devices)
        {
            const auto duplicate = std::any_of (entries.begin(), entries.end(), [&] (const Entry& e) {
                return e.spec.name == spec.name;
            });
            jassert (! duplicate);
            // The first of several equal names wins: A, B, A gives the entries A and B. Empty
            // names are dropped, so looking up an empty name finds nothing.
            if (duplicate || spec.name.isEmpty())
                continue;

            // A device listed before keeps its capture, so readers stay attached.
            auto capture = [&]() -> std::shared_ptr<VirtualAudioCapture> {
                if (const auto* old = findEntry (spec.name))
                    return old->capture;
                return std::make_shared<VirtualAudioCapture>();
            }();

            // A relisted device starts out present and without an open error; only its capture
            // carries over. The spec is moved last, since the capture lookup above still needs its
            // name.
            entries.push_back ({ std::move (spec), true, {}, std::move (capture) });
        }
        entries_ = std::move (entries);
    }

    // Called without the lock, as listeners typically ask for the device names again, which locks
    // `mutex_`.
    callDeviceChangeListeners();
}

std::vector<VirtualAudioIODeviceType::Spec> VirtualAudioIODeviceType::getDevices() const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    std::vector<Spec> specs;
    for (const auto& entry : entries_)
        specs.push_back (entry.spec);
    return specs;
}

bool VirtualAudioIODeviceType::setDevicePresent (const juce::String& name, bool present)
{
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        auto* entry = const_cast<Entry*> (findEntry (name));
        if (entry == nullptr)
            return false;
        // No change means success without a notification, so repeated calls don't make the
        // managers rescan.
        if (entry->present == present)
            return true;
        entry->present = present;
    }

    callDeviceChangeListeners();
    return true;
}

bool VirtualAudioIODeviceType::isDevicePresent (const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    const auto* entry = findEntry (name);
    return entry != nullptr && entry->present;
}

void VirtualAudioIODeviceType::setOpenError (const juce::String& name, const juce::String& errorText)
{
    const std::lock_guard<std::mutex> lock (mutex_);
    // An empty text clears the error. Listeners are not told, since the list of names stays the
    // same.
    if (auto* entry = const_cast<Entry*> (findEntry (name)))
        entry->openError = errorText;
}

juce::String VirtualAudioIODeviceType::getOpenError (const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    const auto* entry = findEntry (name);
    return entry != nullptr ? entry->openError : juce::String();
}

std::shared_ptr<VirtualAudioCapture> VirtualAudioIODeviceType::getCapture (const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    const auto* entry = findEntry (name);
    return entry != nullptr ? entry->capture : nullptr;
}

VirtualAudioIODevice* VirtualAudioIODeviceType::findDevice (const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    // Searched from the back, where `deviceCreated` appends, so the newest device of that name is
    // found first. The pointer is not owned and is good only until that device is deleted.
    for (auto it = liveDevices_.rbegin(); it != liveDevices_.rend(); ++it)
        if ((*it)->getName() == name)
            return *it;
    return nullptr;
}

//==============================================================================
void VirtualAudioIODeviceType::deviceCreated (VirtualAudioIODevice* device)
{
    const std::lock_guard<std::mutex> lock (mutex_);
    liveDevices_.push_back (device);
}

void VirtualAudioIODeviceType::deviceDeleted (VirtualAudioIODevice* device)
{
    const std::lock_guard<std::mutex> lock (mutex_);
    liveDevices_.erase (std::remove (liveDevices_.begin(), liveDevices_.end(), device), liveDevices_.end());
}

// The caller must hold `mutex_` and use the result only while holding it, because `setDevices`
// replaces the vector the pointer points into.
const VirtualAudioIODeviceType::Entry* VirtualAudioIODeviceType::findEntry (const juce::String& name) const
{
    for (const auto& entry : entries_)
        if (entry.spec.name == name)
            return &entry;
    return nullptr;
}

//==============================================================================
VirtualAudioIODeviceType& addVirtualAudioDeviceType (juce::AudioDeviceManager& manager,
                                                     std::vector<VirtualAudioIODevice::Spec> devices)
{
    auto type = std::make_unique<VirtualAudioIODeviceType> (std::move (devices));
    // Taken before the move: the manager then owns the object, whose address stays the same, so
    // the reference is valid as long as the manager keeps the type.
    auto& result = *type;
    manager.addAudioDeviceType (std::move (type));
    return result;
}

VirtualAudioIODeviceType* findVirtualAudioDeviceType (juce::AudioDeviceManager& manager)
{
    // A manager without types would build the framework's own when asked for
    // them, JACK among them; it has no virtual type either.
    if (manager.getCurrentDeviceTypeObject() == nullptr)
        return nullptr;
    for (auto* type : manager.getAvailableDeviceTypes())
        if (auto* virtualType = dynamic_cast<VirtualAudioIODeviceType*> (type))
            return virtualType;
    return nullptr;
}

void streamVirtualDevicesToFiles (VirtualAudioIODeviceType& type, const juce::File& folder)
{
    // Works on a copy of the specs, so `getCapture` can lock again. The tap sits on the capture,
    // not on a device, and therefore stays when a device is made again under the same name.
    for (const auto& spec : type.getDevices())
        if (auto capture = type.getCapture (spec.name))
            capture->setFileTap (std::make_shared<VirtualAudioCaptureFile> (
                VirtualAudioCaptureFile::fileForDevice (folder, spec.name), spec.numOutputChannels));
}

VirtualAudioIODeviceType& addProgramAudioDeviceTypes (juce::AudioDeviceManager& manager,
                                                      const juce::AudioDeviceManager* jackChoice)
{
    // A second call ends here, adding no types and leaving the capture files as they are.
    if (auto* existing = findVirtualAudioDeviceType (manager))
        return *existing;
    if (manager.getCurrentDeviceTypeObject() == nullptr)
    {
        // The framework's own types, as it would make them itself, but JACK
        // looks for its clients only while it is the chosen type.
        manager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
        // Checked before wrapping, because the wrapper itself would never be null, even around a
        // missing JACK type.
        if (auto jack = std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()))
            manager.addAudioDeviceType (std::make_unique<OnDemandJackAudioIODeviceType> (
                std::move (jack), jackChoice != nullptr ? *jackChoice : manager));
    }
    // Must come after the block above: adding the virtual type first would give the manager a
    // current type, and the framework's own would be skipped.
    auto& type = addVirtualAudioDeviceType (manager);
    // Listening from outside: every virtual device streams what it plays
    // into a WAV file of its own in this folder.
    const auto folder = juce::SystemStats::getEnvironmentVariable (virtualCaptureFolderVariable, {});
    // An unset variable reads as empty and turns streaming off; a relative path is ignored too, as
    // it would depend on the working directory.
    if (folder.isNotEmpty() && juce::File::isAbsolutePath (folder))
    {
        streamVirtualDevicesToFiles (type, juce::File (folder));
        juce::Logger::writeToLog ("[audio.virtual] capture files in " + folder);
    }
    return type;
}
} // namespace plinova
