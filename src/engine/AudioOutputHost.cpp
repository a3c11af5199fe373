/*
 * Plays one auxiliary bus on a second output device whose clock runs apart from the engine's. The
 * engine writes frames into ring_, and this device's callback reads them through the drift reader,
 * which resamples and nudges its speed to hold the ring near a target fill. Opening selects
 * exactly one named device, prepares ring and reader, and only then attaches the callback. Closing
 * clears the prepared flag first, so a callback still running outputs silence until it is
 * detached.
 */
#include "engine/AudioOutputHost.h"

#include "engine/DeviceLogText.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <cmath>

namespace plinova
{
namespace
{
    using deviceLogText::plainRate;
    using deviceLogText::quote;

    void installTypes (juce::AudioDeviceManager& manager, const AudioOutputHost::DeviceTypesInstaller& installer)
    {
        // A supplied installer replaces the program's own device types entirely; they are not
        // added to one another.
        if (installer)
            installer (manager);
        else
            addProgramAudioDeviceTypes (manager);
    }
} // namespace

// ---------------------------------------------------------------------------
// Drift reader

void AudioOutputHost::DriftReader::prepare (AuxRing& targetRing, double E, int B, double D, int F)
{
    if (E <= 0.0)
        E = 48000.0;
    if (D <= 0.0)
        D = E;
    F = F > 0 ? juce::jlimit (1, 8192, F) : 1;
    B = std::max (1, B);

    // The target fill is the larger of 30 ms and one device block in engine frames plus one engine
    // block. For E 48000, B 480, D 44100, F 512: a is 1440, b is 558 + 480 = 1038, so m is 1440.
    // The capacity is the largest of 2880, 1920 and 4800, thus 4800.
    const int a = std::max (1, (int) std::ceil (0.03 * E));
    const int b = (int) std::ceil ((double) F * E / D) + std::max (B, 64);
    const int m = std::max (a, b);
    const int capacity = std::max ({ 2 * m, 4 * B, (int) std::ceil (0.1 * E) });

    targetRing.setCapacity (capacity);
    targetRing.fifo.reset();
    targetRing.overflowFrames.store (0);
    targetRing.underflowFrames.store (0);

    ring = &targetRing;
    targetFill = std::min (std::max (capacity - 1, 1), m);
    // Engine frames used up per device frame: 48000 / 44100 is about 1.088, so reading runs
    // slightly faster than the output.
    baseRatio = E / D;
    ratio = baseRatio;
    chunkFrames = F;
    // Room for the input of one full chunk at a slightly raised ratio, plus the 16 spare frames
    // that pull asks for. It is allocated here so that the device callback need not allocate.
    scratchCapacity = (int) std::ceil (1.002 * baseRatio * F) + 16;
    scratchLeft.assign ((size_t) scratchCapacity, 0.0f);
    scratchRight.assign ((size_t) scratchCapacity, 0.0f);
    scratchFill = 0;
    interpolatorLeft.reset();
    interpolatorRight.reset();
    lastRatio = baseRatio;
    lastFill = 0;
    readShortfallFrames.store (0);
}

void AudioOutputHost::DriftReader::render (float* left, float* right, int n) noexcept
{
    // Leaves the outputs untouched when not prepared; the device callback has already cleared
    // them.
    if (ring == nullptr || chunkFrames <= 0)
        return;
    // The scratch is sized for chunkFrames, so a larger request is split: 1200 frames with chunks
    // of 512 become 512, 512 and 176.
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (chunkFrames, n - done);
        pull (left + done, right + done, chunk);
        done += chunk;
    }
}

void AudioOutputHost::DriftReader::pull (float* left, float* right, int n) noexcept
{
    const int fill = ring->fifo.getNumReady();
    // A ring fuller than the target gives a positive error and faster reading, an emptier one
    // slower reading. At 1584 frames against a target of 1440 the error is 0.1 times fillGain,
    // before the limit.
    double error = targetFill > 0 ? ((double) (fill - targetFill) / (double) targetFill) * fillGain : 0.0;
    error = juce::jlimit (-maxDeviation, maxDeviation, error);
    // Moves only a part of the way to the new ratio on each call, so the pitch glides instead of
    // jumping with every change of the fill.
    ratio += ((1.0 + error) * baseRatio - ratio) * smoothing;

    // Tops the scratch up to what this chunk needs, counting frames left from the last call. For
    // 512 frames at 1.0884 the need is 558 + 16 = 574; with 16 left over, 558 are read.
    const int wanted = std::max (0, std::min (scratchCapacity, (int) std::ceil (n * ratio) + 16) - scratchFill);
    if (wanted > 0)
    {
        const int available = std::min (wanted, fill);
        const auto scope = ring->fifo.read (available);
        float* dl = scratchLeft.data() + scratchFill;
        float* dr = scratchRight.data() + scratchFill;
        if (scope.blockSize1 > 0)
        {
            std::copy_n (ring->left.data() + scope.startIndex1, scope.blockSize1, dl);
            std::copy_n (ring->right.data() + scope.startIndex1, scope.blockSize1, dr);
        }
        if (scope.blockSize2 > 0)
        {
            std::copy_n (ring->left.data() + scope.startIndex2, scope.blockSize2, dl + scope.blockSize1);
            std::copy_n (ring->right.data() + scope.startIndex2, scope.blockSize2, dr + scope.blockSize1);
        }
        const int missing = wanted - available;
        // The ring ran short: silence fills the gap, so the interpolators still get the frames
        // they expect, and the shortage is counted on both the ring and the reader.
        if (missing > 0)
        {
            std::fill_n (dl + available, missing, 0.0f);
            std::fill_n (dr + available, missing, 0.0f);
            ring->underflowFrames.fetch_add (missing, std::memory_order_relaxed);
            readShortfallFrames.fetch_add (missing, std::memory_order_relaxed);
        }
    }

    const int inputFrames = scratchFill + wanted;
    // Returns the number of input frames used up. Both channels run with the same ratio and input
    // count, which keeps them in step.
    const int usedLeft = interpolatorLeft.process (ratio, scratchLeft.data(), left, n, inputFrames, 0);
    const int usedRight = interpolatorRight.process (ratio, scratchRight.data(), right, n, inputFrames, 0);
    const int used = std::min (usedLeft, usedRight);

    scratchFill = juce::jlimit (0, scratchCapacity, scratchFill + wanted - used);
    if (scratchFill > 0 && used > 0)
    {
        // Unused input moves to the front for the next call. The regions may overlap, but copying
        // forward to a lower address reads each frame before it is overwritten.
        std::copy_n (scratchLeft.data() + used, scratchFill, scratchLeft.data());
        std::copy_n (scratchRight.data() + used, scratchFill, scratchRight.data());
    }
    lastRatio = ratio;
    lastFill = fill;
}

// ---------------------------------------------------------------------------
// Host

AudioOutputHost::AudioOutputHost (DeviceTypesInstaller installer) : installer_ (std::move (installer)) {}

// The callback holds a pointer to this object, so it has to be detached before the members go.
AudioOutputHost::~AudioOutputHost()
{
    close();
}

void AudioOutputHost::installDeviceTypes()
{
    // Installed once per manager; a second pass would add the same types again.
    if (! typesInstalled_)
    {
        installTypes (manager_, installer_);
        typesInstalled_ = true;
    }
}

bool AudioOutputHost::openDevice (const juce::String& name, int bus, double engineRate, int engineBlock)
{
    juce::Logger::writeToLog ("[audio.aux] open requested bus=" + juce::String (bus) + " device=" + quote + name + quote);
    // Reopening goes through close, so the old callback is detached before the ring and scratch
    // are resized below.
    if (open_.load())
        close();

    if (name.isEmpty())
    {
        juce::Logger::writeToLog ("[audio.aux] open failed reason=" + quote + "empty device name" + quote);
        manager_.closeAudioDevice();
        return false;
    }

    // Open exactly the named device: the manager is pointed at the type that
    // lists the name and never falls back to a default device, so no other
    // device (possibly the primary one) is taken.
    installDeviceTypes();
    juce::String typeName;
    for (auto* type : manager_.getAvailableDeviceTypes())
    {
        // The type's device names are only valid after a scan. The first type that lists the name
        // wins.
        type->scanForDevices();
        if (type->getDeviceNames (false).contains (name))
        {
            typeName = type->getTypeName();
            break;
        }
    }

    juce::String error;
    if (typeName.isEmpty())
    {
        error = "No such device: " + name;
    }
    else
    {
        juce::XmlElement state ("DEVICESETUP");
        state.setAttribute ("deviceType", typeName);
        state.setAttribute ("audioOutputDeviceName", name);
        state.setAttribute ("audioInputDeviceName", juce::String());
        // No inputs and at most two outputs. The final false forbids the fallback to a default
        // device.
        error = manager_.initialise (0, 2, &state, false);
    }

    auto* device = manager_.getCurrentAudioDevice();
    // Both are checked because the manager can return no error and still have no current device.
    if (error.isNotEmpty() || device == nullptr)
    {
        juce::Logger::writeToLog ("[audio.aux] open failed reason=" + quote + (error.isNotEmpty() ? error : juce::String ("no device")) + quote);
        manager_.closeAudioDevice();
        return false;
    }

    deviceRate_ = device->getCurrentSampleRate();
    deviceBlock_ = device->getCurrentBufferSizeSamples();
    deviceName_ = device->getName();

    // Uses the rate and block the device actually opened with, which may differ from what was
    // asked for.
    reader_.prepare (ring_, engineRate, engineBlock, deviceRate_, deviceBlock_);
    ringCapacity_ = ring_.capacity;
    ringTargetFill_ = reader_.targetFill;
    monoLeft_.assign ((size_t) maxMonoFrames, 0.0f);
    monoRight_.assign ((size_t) maxMonoFrames, 0.0f);
    prepared_.store (true);

    juce::Logger::writeToLog ("[audio.aux] opened device=" + quote + deviceName_ + quote + " type=" + quote + device->getTypeName() + quote
                              + " primary=" + plainRate (engineRate) + "/" + juce::String (engineBlock) + " aux="
                              + plainRate (deviceRate_) + "/" + juce::String (deviceBlock_) + " cap=" + juce::String (ringCapacity_)
                              + " fill=" + juce::String (ringTargetFill_));

    stopped_.store (false);
    // Attached last: the manager calls audioDeviceAboutToStart from here, and that compares
    // against deviceName_, while the callback needs the reader and mono buffers ready.
    manager_.addAudioCallback (this);
    open_.store (true);
    callbackAttached_ = true;
    return true;
}

void AudioOutputHost::close()
{
    if (open_.load() || callbackAttached_ || prepared_.load())
    {
        // Cleared before the callback is removed, so a callback arriving in between gives silence
        // rather than reading the ring.
        prepared_.store (false);
        juce::Logger::writeToLog ("[audio.aux] close requested");
        if (callbackAttached_)
            manager_.removeAudioCallback (this);
        manager_.closeAudioDevice();
        open_.store (false);
        callbackAttached_ = false;
        deviceName_.clear();
        juce::Logger::writeToLog ("[audio.aux] closed");
        return;
    }
    prepared_.store (false);
}

void AudioOutputHost::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // If the manager ever starts another device, the names differ and the callback stays silent on
    // it.
    onOwnDevice_.store (device != nullptr && device->getName() == deviceName_);
}

void AudioOutputHost::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int channels, int frames,
                                                        const juce::AudioIODeviceCallbackContext&)
{
    callbackCount_.fetch_add (1, std::memory_order_acq_rel);
    // Cleared first, so each early return below, and any channel past the first two, outputs
    // silence.
    for (int c = 0; c < channels; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], frames);

    if (! prepared_.load (std::memory_order_acquire) || ! onOwnDevice_.load (std::memory_order_acquire) || channels == 0
        || frames == 0 || outputs[0] == nullptr)
        return;

    if (channels >= 2 && outputs[1] != nullptr)
    {
        reader_.render (outputs[0], outputs[1], frames);
        return;
    }

    // A device with one usable channel gets the average of both sides: 0.8 and 0.4 give 0.6, and
    // two full-scale sides stay within full scale. Frames beyond maxMonoFrames keep the silence
    // written above.
    const int n = std::min (frames, maxMonoFrames);
    reader_.render (monoLeft_.data(), monoRight_.data(), n);
    for (int i = 0; i < n; ++i)
        outputs[0][i] = (monoLeft_[(size_t) i] + monoRight_[(size_t) i]) * 0.5f;
}

juce::StringArray listAuxOutputDeviceNames (const AudioOutputHost::DeviceTypesInstaller& installer)
{
    // A temporary manager that only scans and opens no device, so the one in use is not disturbed.
    juce::AudioDeviceManager manager;
    installTypes (manager, installer);
    juce::StringArray names;
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        for (const auto& name : type->getDeviceNames (false))
            if (name.isNotEmpty() && ! names.contains (name))
                names.add (name);
    }
    return names;
}
} // namespace plinova
