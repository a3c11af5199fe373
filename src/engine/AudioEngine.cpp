/*
 * Turns playback requests into queued commands, runs the primary output device and carries device
 * events back to the message thread. A request becomes an EngineCommand, which postCommand pushes
 * into a queue that the render core drains on the device thread; references on buffers travel
 * inside the command and come back if the push fails. The device callback renders first and then
 * copies the core's work buffer into the published auxiliary rings. Device starts, stops and
 * errors are posted as messages holding a weak reference, with two counters telling whether one is
 * still on its way. Teardown must detach the device before voices and queued commands are
 * released.
 */
#include "engine/AudioEngine.h"

#include "engine/TailStream.h"

#include "platform/VirtualAudioIODeviceType.h"

#include "engine/AuxRing.h"
#include "engine/SampleBuffer.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
namespace
{
    // Twenty decibels are a factor of ten in amplitude: 0 dB gives 1.0, -20 dB gives 0.1 and -6 dB
    // about 0.501.
    float dbToLinear (float db) noexcept
    {
        return std::pow (10.0f, db / 20.0f);
    }

    int32_t msToFrames (double ms, double rate) noexcept
    {
        return (int32_t) (ms * rate / 1000.0); // truncated toward zero
    }
} // namespace

AudioEngine::AudioEngine()
{
    // No callback is registered yet, so no other thread can see these stores and relaxed order is
    // enough.
    for (auto& ring : auxRings)
        ring.store (nullptr, std::memory_order_relaxed);
    core_.setPreviewMixer (&previewMixer_);
    core_.setDeckPlayers (&deckPlayers_[0], &deckPlayers_[1]);
    // Made once here, so the device callbacks only copy an existing weak reference into their
    // messages and never have to create the first one on their own thread.
    weakThis_ = this;
}

AudioEngine::~AudioEngine()
{
    // Messages already posted with a weak reference find the engine gone.
    masterReference.clear();
    // May be the second call, after an explicit shutdown; callbackAdded_ keeps the callback from
    // being removed twice.
    shutdown();
    for (auto& player : deckPlayers_)
        player.shutdown();
}

// ---------------------------------------------------------------------------
// Lifecycle

void AudioEngine::initialise (const juce::XmlElement* savedState)
{
    // ALSA and JACK (looked into only once chosen), then our virtual output,
    // so the program runs without a sound card.
    addProgramAudioDeviceTypes (deviceManager_);
    // No inputs and up to 16 outputs are asked for; the true lets the manager fall back to a
    // default device when the saved one cannot be opened.
    const auto error = deviceManager_.initialise (0, 16, savedState, true);
    // Added even when opening failed, so a device chosen later starts the engine. If a device is
    // already open, the manager calls audioDeviceAboutToStart from within this call.
    deviceManager_.addAudioCallback (this);
    callbackAdded_ = true;
    if (error.isNotEmpty())
    {
        deviceNoticesPosted_.fetch_add (1);
        // Posted rather than called directly, so the handler runs from the message loop and not
        // inside initialise. The error text is copied into the message.
        juce::MessageManager::callAsync ([weak = weakThis_, error]
        {
            auto* engine = weak.get();
            if (engine == nullptr)
                return;
            if (engine->onDeviceOpenFailed)
                engine->onDeviceOpenFailed (error);
            engine->deviceNoticesDelivered_.fetch_add (1);
        });
    }
}

// The order matters: the device goes first, because stopping voices and popping the queue here
// would otherwise compete with the render on the device thread. The stopping flag stays set until
// a device starts again.
void AudioEngine::shutdown()
{
    stopping.store (true, std::memory_order_release);
    closeDevice();
    // No device runs now: give back every buffer the voices and the queued
    // commands still hold, while their owners are still alive.
    core_.stopAllVoicesNow();
    previewMixer_.voice.stopNow();
    releaseQueuedCommands();
}

bool AudioEngine::stopDeckReadersWithin (int timeoutMs)
{
    // One deadline is shared by both players. With 500 ms in all, if the first player takes 300 ms
    // to end, the second is given about 200 ms; a deadline already passed becomes a wait of 0.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (auto& player : deckPlayers_)
        player.shutdownWithin (0); // both asked at once
    bool ended = true;
    // The call stands before "&& ended" on purpose: the other way round, a first player that
    // failed to end would short-circuit the wait for the second.
    for (auto& player : deckPlayers_)
        ended = player.shutdownWithin ((int) juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes())) && ended;
    return ended;
}

void AudioEngine::closeDevice()
{
    if (callbackAdded_)
    {
        // Once this returns the manager no longer calls into the engine, which is what lets
        // shutdown touch the voices and the queue from its own thread.
        deviceManager_.removeAudioCallback (this);
        callbackAdded_ = false;
    }
    deviceManager_.closeAudioDevice();
}

void AudioEngine::releaseQueuedCommands()
{
    // Only when no device runs: the consumer side is ours now.
    for (EngineCommand command; queue_.pop (command);)
        command.releaseBufferReference();
}

// ---------------------------------------------------------------------------
// Posters

bool AudioEngine::postCommand (const EngineCommand& command, const char* contextName)
{
    if (command.type == (int32_t) EngineCommandType::triggerCart && command.plannerSlot >= 0)
        ++plannerTriggersPosted_;
    if (queue_.push (command))
        return true;

    // fetch_add returns the former value, so the 1 makes the logged total include this command.
    const auto lost = droppedCommands.fetch_add (1, std::memory_order_acq_rel) + 1;
    juce::Logger::writeToLog ("[audio.cmdq] dropped command context=" + juce::String (contextName != nullptr ? contextName : "<null>")
                              + " type=" + juce::String (command.type) + " lostTotal=" + juce::String ((juce::uint64) lost));
    // The caller's command is const, so the references are given back through a copy that names
    // the same buffer. Posters therefore must not release anything themselves after a false.
    auto refused = command;
    refused.releaseBufferReference();
    return false;
}

// Converts operator units (dB, ms) into the linear gains and frame counts the command carries. The
// command is built completely before it is pushed, since the device thread may take it at once.
bool AudioEngine::triggerCart (int32_t cartId, SampleBuffer* buffer, float gainDb, float fadeInMs, float fadeOutMs,
                               bool looping, int32_t exclusiveGroup, float trimStartMs, float trimEndMs, int32_t outputBus,
                               int32_t role, bool cueToHeadphones, int32_t plannerSlot, uint64_t plannerKey,
                               bool allowPartialGrantForLoop, TailStream* tail, uint64_t pressOrder)
{
    // With neither a buffer nor a planner slot there is nothing to play. The caller has already
    // handed over its count on the tail, so it is given back here, as no command will carry it.
    if (buffer == nullptr && plannerSlot < 0)
    {
        TailStream::release (tail);
        return false;
    }

    const double rate = deviceRate.load (std::memory_order_acquire);
    // Trims are positions in the sample and count frames at the buffer's own rate, while fades run
    // at the device rate. With a 44100 Hz buffer on a 48000 Hz device, a trim of 1000 ms is 44100
    // frames but a fade of 1000 ms is 48000. Without a buffer, or with one that has no rate, the
    // device rate serves for both.
    const double trimRate = (buffer != nullptr && buffer->sampleRate > 0.0) ? buffer->sampleRate : rate;

    EngineCommand c;
    c.type = (int32_t) EngineCommandType::triggerCart;
    c.cartId = cartId;
    c.buffer = buffer;
    c.gain = dbToLinear (gainDb);
    c.fadeInFrames = msToFrames (fadeInMs, rate);
    c.fadeOutFrames = msToFrames (fadeOutMs, rate);
    c.looping = looping;
    c.exclusiveGroup = exclusiveGroup;
    // A start at or below zero means the beginning of the sample.
    c.trimStartFrames = trimStartMs <= 0.0f ? 0 : msToFrames (trimStartMs, trimRate);
    // A negative end is passed on as -1, distinct from an end of 0 ms, which stays frame 0.
    c.trimEndFrames = trimEndMs < 0.0f ? -1 : msToFrames (trimEndMs, trimRate);
    c.outputBus = std::max (0, outputBus);
    c.role = juce::jlimit (0, 2, role);
    c.cueToHeadphones = cueToHeadphones;
    c.plannerSlot = plannerSlot;
    c.plannerKey = plannerKey;
    c.allowPartialGrantForLoop = allowPartialGrantForLoop;
    c.tail = tail;
    // Zero means the press has no place yet, so it takes the next one now; takePressOrder counts
    // before returning, so a real place is never 0.
    c.pressOrder = pressOrder != 0 ? pressOrder : takePressOrder();

    // The queued command holds the buffer until a voice takes it over.
    if (buffer != nullptr)
        buffer->activeVoices.fetch_add (1, std::memory_order_acq_rel);
    return postCommand (c);
}

namespace
{
    // The fields a poster does not set keep the defaults of EngineCommand.
    EngineCommand commandOf (EngineCommandType type)
    {
        EngineCommand c;
        c.type = (int32_t) type;
        return c;
    }

    EngineCommand voiceCommandOf (EngineCommandType type, int32_t voiceIndex, uint32_t voiceToken)
    {
        auto c = commandOf (type);
        c.voiceIndex = voiceIndex;
        c.voiceToken = voiceToken;
        return c;
    }
} // namespace

bool AudioEngine::stopCart (int32_t cartId, uint64_t pressedBefore)
{
    auto c = commandOf (EngineCommandType::stopCart);
    c.cartId = cartId;
    c.pressOrder = pressedBefore;
    return postCommand (c);
}

bool AudioEngine::stopAll() { return postCommand (commandOf (EngineCommandType::stopAll)); }
bool AudioEngine::panic() { return postCommand (commandOf (EngineCommandType::panic)); }
bool AudioEngine::stopAllCarts() { return postCommand (commandOf (EngineCommandType::stopAllCarts)); }
bool AudioEngine::releaseGrantVoices() { return postCommand (commandOf (EngineCommandType::releaseGrantVoices)); }
bool AudioEngine::plannerHostFence()
{
    // Counted only once queued. A refused fence is never applied by the audio thread, so counting
    // it would leave the posted number ahead of core().fenceCount for good.
    if (! postCommand (commandOf (EngineCommandType::plannerHostFence)))
        return false;
    ++fencesPosted_;
    return true;
}
bool AudioEngine::bumpSetEpoch() { return postCommand (commandOf (EngineCommandType::bumpSetEpoch)); }

bool AudioEngine::setMasterGain (float linear)
{
    auto c = commandOf (EngineCommandType::setMasterGain);
    c.masterGain = linear;
    return postCommand (c);
}

bool AudioEngine::setPhoneGain (float linear)
{
    auto c = commandOf (EngineCommandType::setPhoneGain);
    c.phoneGain = linear;
    return postCommand (c);
}

bool AudioEngine::setVoiceGain (int32_t cartId, float gainDb)
{
    auto c = commandOf (EngineCommandType::setVoiceGain);
    c.cartId = cartId;
    c.gain = dbToLinear (gainDb);
    return postCommand (c);
}

bool AudioEngine::setCartLooping (int32_t cartId, bool looping)
{
    auto c = commandOf (EngineCommandType::setCartLooping);
    c.cartId = cartId;
    c.looping = looping;
    return postCommand (c);
}

bool AudioEngine::setCartRouting (int32_t cartId, int32_t outputBus, bool cueToHeadphones)
{
    auto c = commandOf (EngineCommandType::setCartRouting);
    c.cartId = cartId;
    // A negative bus falls back to bus 0, as in triggerCart.
    c.outputBus = std::max (0, outputBus);
    c.cueToHeadphones = cueToHeadphones;
    return postCommand (c);
}

void AudioEngine::stopCartVoice (int32_t voiceIndex, uint32_t voiceToken)
{
    // A negative index names no voice, so nothing is queued; the same holds for cancelHandoff and
    // reattachVoiceEpoch.
    if (voiceIndex >= 0)
        postCommand (voiceCommandOf (EngineCommandType::stopCartVoice, voiceIndex, voiceToken));
}

void AudioEngine::cancelHandoff (int32_t voiceIndex, uint32_t voiceToken)
{
    if (voiceIndex >= 0)
        postCommand (voiceCommandOf (EngineCommandType::cancelHandoff, voiceIndex, voiceToken));
}

void AudioEngine::reattachVoiceEpoch (int32_t voiceIndex, uint32_t voiceToken)
{
    if (voiceIndex >= 0)
        postCommand (voiceCommandOf (EngineCommandType::reattachVoiceEpoch, voiceIndex, voiceToken));
}

void AudioEngine::postHandoff (int32_t voiceIndex, uint32_t voiceToken, SampleBuffer* fullBuffer, int32_t crossfadeFrames)
{
    if (voiceIndex < 0 || fullBuffer == nullptr)
        return;
    auto c = voiceCommandOf (EngineCommandType::postHandoff, voiceIndex, voiceToken);
    c.buffer = fullBuffer;
    c.crossfadeFrames = crossfadeFrames;
    // The count is taken before the push, as in triggerCart, and postCommand returns it when the
    // queue is full. The early return above comes before it, so no count is taken for a call that
    // posts nothing.
    fullBuffer->activeVoices.fetch_add (1, std::memory_order_acq_rel);
    postCommand (c);
}

void AudioEngine::setAuxRing (int bus, AuxRing* ring) noexcept
{
    // The release store pairs with the acquire load in writeAuxFifos, so the audio thread sees a
    // fully set up ring. After clearing with null, a block already running may still use the
    // former pointer: the ring has to outlive that block.
    if (bus >= 0 && bus < (int) auxRings.size())
        auxRings[(size_t) bus].store (ring, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Queries

double AudioEngine::getOutputLatencyMs() const
{
    const double rate = deviceRate.load (std::memory_order_acquire);
    const int block = blockSize.load (std::memory_order_acquire);
    // The block size is 0 while no device runs, so the latency is then reported as 0 instead of
    // dividing by a meaningless rate.
    if (rate <= 0.0 || block <= 0)
        return 0.0;
    int deviceLatency = 0;
    if (auto* device = deviceManager_.getCurrentAudioDevice())
        deviceLatency = device->getOutputLatencyInSamples();
    // One block plus the device's own latency: 480 + 480 frames at 48000 Hz give 20 ms.
    return (double) (block + deviceLatency) / rate * 1000.0;
}

juce::String AudioEngine::getDeviceName() const
{
    if (auto* device = deviceManager_.getCurrentAudioDevice())
        return device->getName();
    return "No device";
}

int AudioEngine::getOutputPairCount() const
{
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (device == nullptr)
        return 1;
    // Counts whole pairs of active channels: five channels give 2, and a mono device still gives
    // 1.
    return std::max (1, device->getActiveOutputChannels().countNumberOfSetBits() / 2);
}

// ---------------------------------------------------------------------------
// Device thread

void AudioEngine::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputChannelData,
                                                    int numOutputChannels, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&)
{
    callbackCount.fetch_add (1, std::memory_order_acq_rel);
    juce::ScopedNoDenormals noDenormals;

    // Refers to the device's channels; up to 31 channel pointers live inside
    // the buffer object itself, so nothing is allocated.
    juce::AudioBuffer<float> device (outputChannelData, std::max (0, numOutputChannels), std::max (0, numSamples));
    // Must come before writeAuxFifos, which reads the work buffer this render has just filled.
    core_.render (device, queue_, routing_);
    writeAuxFifos (core_.workBuffer(), auxRings, (int) auxRings.size(), numSamples);
}

// Bus i occupies channels 2i and 2i + 1 of the work buffer, so bus 2 reads channels 4 and 5. The
// audio thread never waits for a reader: what does not fit is dropped and counted.
void AudioEngine::writeAuxFifos (const juce::AudioBuffer<float>& work, std::array<std::atomic<AuxRing*>, 6>& rings,
                                 int ringCount, int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    for (int i = 0; i < std::min (ringCount, (int) rings.size()); ++i)
    {
        auto* ring = rings[(size_t) i].load (std::memory_order_acquire);
        // Skips a bus with no ring or an unsized one, and one whose channel pair or frame count
        // the work buffer does not cover, so nothing is read past its end.
        if (ring == nullptr || 2 * i + 1 >= work.getNumChannels() || work.getNumSamples() < numSamples || ring->capacity <= 0)
            continue;
        const float* left = work.getReadPointer (2 * i);
        const float* right = work.getReadPointer (2 * i + 1);
        // With room for 100 frames and a block of 256, the first 100 are written and the other 156
        // are added to overflowFrames.
        const int toWrite = std::min (ring->fifo.getFreeSpace(), numSamples);
        if (toWrite > 0)
        {
            // The free space may wrap round the end of the ring, hence two blocks. The scope
            // publishes the frames to the reader when it is destroyed, so both copies have to stay
            // inside it.
            const auto scope = ring->fifo.write (toWrite);
            if (scope.blockSize1 > 0)
            {
                std::copy (left, left + scope.blockSize1, ring->left.data() + scope.startIndex1);
                std::copy (right, right + scope.blockSize1, ring->right.data() + scope.startIndex1);
            }
            if (scope.blockSize2 > 0)
            {
                std::copy (left + scope.blockSize1, left + scope.blockSize1 + scope.blockSize2, ring->left.data() + scope.startIndex2);
                std::copy (right + scope.blockSize1, right + scope.blockSize1 + scope.blockSize2, ring->right.data() + scope.startIndex2);
            }
        }
        if (toWrite < numSamples)
            ring->overflowFrames.fetch_add (numSamples - toWrite, std::memory_order_relaxed);
    }
}

void AudioEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    callbackStopped_.store (false, std::memory_order_seq_cst);
    stopping.store (false, std::memory_order_release);
    // Rings published earlier are dropped at a device start, so they must be set again with
    // setAuxRing before an auxiliary output is fed.
    for (auto& ring : auxRings)
        ring.store (nullptr, std::memory_order_release);

    const double rate = device != nullptr ? device->getCurrentSampleRate() : 48000.0;
    const int block = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    deviceRate.store (rate, std::memory_order_release);
    blockSize.store (block, std::memory_order_release);

    // The manager calls this before the first render on the device, so the core, preview mixer and
    // deck players get their rate before they are used.
    core_.prepare (rate, block);
    previewMixer_.prepare (rate);
    for (auto& player : deckPlayers_)
        player.prepare (rate, block);

    // Raised before the message is posted; otherwise the message could run first and
    // isDeviceNoticePending would compare the counts wrongly.
    deviceNoticesPosted_.fetch_add (1);
    juce::MessageManager::callAsync ([weak = weakThis_, rate]
    {
        auto* engine = weak.get();
        if (engine == nullptr)
            return;
        if (engine->onDeviceStarted)
            engine->onDeviceStarted (rate);
        if (engine->onDeviceReady)
            engine->onDeviceReady();
        // Counted after the handlers return, so the notice stays pending while they run.
        // onDeviceStarted comes before onDeviceReady.
        engine->deviceNoticesDelivered_.fetch_add (1);
    });
}

void AudioEngine::audioDeviceStopped()
{
    // A block size of 0 makes getOutputLatencyMs return 0 until the next start; deviceRate keeps
    // its last value for triggers posted meanwhile.
    blockSize.store (0, std::memory_order_release);
    callbackStopped_.store (true, std::memory_order_release);
    deviceNoticesPosted_.fetch_add (1);
    juce::MessageManager::callAsync ([weak = weakThis_]
    {
        auto* engine = weak.get();
        if (engine == nullptr)
            return;
        if (engine->onDeviceStopped)
            engine->onDeviceStopped();
        engine->deviceNoticesDelivered_.fetch_add (1);
    });
}

void AudioEngine::audioDeviceError (const juce::String& errorMessage)
{
    deviceNoticesPosted_.fetch_add (1);
    // The text is captured by value because the reference need not outlive this callback.
    juce::MessageManager::callAsync ([weak = weakThis_, errorMessage]
    {
        auto* engine = weak.get();
        if (engine == nullptr)
            return;
        if (engine->onDeviceError)
            engine->onDeviceError (errorMessage);
        engine->deviceNoticesDelivered_.fetch_add (1);
    });
}
} // namespace plinova
