#pragma once

#include "engine/DeckStreamPlayer.h"
#include "engine/BusRouting.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineCore.h"
#include "engine/PreviewMixer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace plinova
{
struct AuxRing;
struct SampleBuffer;
class TailStream;

// The program's real-time cart player: the audio callback of the primary
// output device, owner of the device manager, the render core, the preview
// mixer and the two deck players, and the only way the rest of the program
// changes playback (commands posted on the message thread into a lock-free
// queue and applied by the audio thread at the start of the next block).
class AudioEngine : public juce::AudioIODeviceCallback
{
public:
    AudioEngine();
    ~AudioEngine() override;

    AudioEngine (const AudioEngine&) = delete;
    AudioEngine& operator= (const AudioEngine&) = delete;

    // ---- device callbacks of the engine (each delivered on the message thread)
    std::function<void (double sampleRate)> onDeviceStarted;
    std::function<void()> onDeviceReady;
    std::function<void()> onDeviceStopped;
    std::function<void (juce::String error)> onDeviceOpenFailed;
    std::function<void (juce::String error)> onDeviceError;

    // ---- lifecycle (message thread) --------------------------------------
    void initialise (const juce::XmlElement* savedState);
    void shutdown();
    // The program's end, after shutdown: the deck players' readers are asked
    // to stop and waited for, at most `timeoutMs` in all. False when one
    // still runs then (stuck in the read of a file on a share that no longer
    // answers); it is left to end on its own.
    bool stopDeckReadersWithin (int timeoutMs);

    // ---- command posters (message thread only) ----------------------------
    // `buffer` may be null when the cue is bound to the planner. The engine
    // takes a count on the buffer's activeVoices for the queued command.
    // False when nothing was queued: neither a buffer nor a planner slot, or
    // the queue was full. `tail`, with a head buffer, is the stream of the
    // rest of the cue: the caller hands over one count on its holders, which
    // the command keeps (and gives back when nothing was queued).
    bool triggerCart (int32_t cartId, SampleBuffer* buffer, float gainDb, float fadeInMs, float fadeOutMs, bool looping,
                      int32_t exclusiveGroup, float trimStartMs, float trimEndMs, int32_t outputBus, int32_t role,
                      bool cueToHeadphones, int32_t plannerSlot = -1, uint64_t plannerKey = 0,
                      bool allowPartialGrantForLoop = false, TailStream* tail = nullptr, uint64_t pressOrder = 0);
    // The place of a press among the operator's presses: each call a later
    // one. A press kept until its start is read takes its place when it is
    // pressed and starts with it (triggerCart's `pressOrder`; 0 takes the
    // next place then), so that what it stops when it starts is only what it
    // would have stopped when pressed.
    uint64_t takePressOrder() noexcept { return ++lastPressOrder_; }
    // `pressedBefore` above 0: only the cart's voices pressed before that
    // place stop.
    bool stopCart (int32_t cartId, uint64_t pressedBefore = 0);
    bool stopAll();
    bool panic();
    bool stopAllCarts();
    bool releaseGrantVoices();
    // Counted in plannerHostFencesPosted when queued; the audio thread counts
    // each one it applies in core().fenceCount.
    bool plannerHostFence();
    bool bumpSetEpoch();
    bool setMasterGain (float linear);
    bool setPhoneGain (float linear);
    bool setVoiceGain (int32_t cartId, float gainDb);
    bool setCartLooping (int32_t cartId, bool looping);
    bool setCartRouting (int32_t cartId, int32_t outputBus, bool cueToHeadphones);
    void stopCartVoice (int32_t voiceIndex, uint32_t voiceToken);
    void cancelHandoff (int32_t voiceIndex, uint32_t voiceToken);
    void reattachVoiceEpoch (int32_t voiceIndex, uint32_t voiceToken);
    // Takes a count on `fullBuffer` for the queued command.
    void postHandoff (int32_t voiceIndex, uint32_t voiceToken, SampleBuffer* fullBuffer, int32_t crossfadeFrames);
    // Queues the command; false (and the "[audio.cmdq] dropped command" line)
    // when the queue is full. A refused command's buffer count is given back.
    bool postCommand (const EngineCommand& command, const char* contextName);
    // Posts with the command's own type name as the context.
    bool postCommand (const EngineCommand& command) { return postCommand (command, engineCommandTypeName (command.type)); }

    // ---- queries (message thread) -----------------------------------------
    uint64_t plannerHostFencesPosted() const noexcept { return fencesPosted_; }
    // Triggers queued with a planner slot: those that may take a grant.
    uint64_t plannerTriggersPosted() const noexcept { return plannerTriggersPosted_; }
    // No device calls the engine back: none was started, or the last one
    // was stopped (the framework says so after its last callback returned).
    bool isCallbackStopped() const noexcept { return callbackStopped_.load (std::memory_order_acquire); }
    // A device start, stop or error is on its way to the message thread (its
    // callback above not yet run).
    bool isDeviceNoticePending() const noexcept { return deviceNoticesPosted_.load() != deviceNoticesDelivered_.load(); }
    double getOutputLatencyMs() const;
    juce::String getDeviceName() const;
    int getOutputPairCount() const;

    EngineCore& core() noexcept { return core_; }
    const EngineCore& core() const noexcept { return core_; }
    PreviewMixer& previewMixer() noexcept { return previewMixer_; }
    DeckStreamPlayer& deckPlayer (int index) noexcept { return deckPlayers_[(size_t) juce::jlimit (0, 1, index)]; }
    juce::AudioDeviceManager& deviceManager() noexcept { return deviceManager_; }
    // The live routing: edited in place by the message thread, read by the
    // render at every block.
    BusRouting& routing() noexcept { return routing_; }

    // Direct stores (no command).
    void setOutputChannelMode (int mode) noexcept { core_.setOutputChannelMode (mode); }
    void setDeckBus (int bus) noexcept { core_.setDeckBus (bus); }
    void startTestTone (int output, float level) noexcept { core_.startTestTone (output, level); }
    void stopTestTone() noexcept { core_.stopTestTone(); }
    bool isTestToneOn() const noexcept { return core_.isTestToneOn(); }
    // Publishes (or clears with null) the ring of the auxiliary output of a bus.
    void setAuxRing (int bus, AuxRing* ring) noexcept;

    std::atomic<double> deviceRate { 48000.0 };
    std::atomic<int32_t> blockSize { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<uint64_t> callbackCount { 0 };
    std::atomic<uint64_t> droppedCommands { 0 };
    std::array<std::atomic<AuxRing*>, 6> auxRings {};

    // ---- juce::AudioIODeviceCallback (device thread) ----------------------
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    // Feeds the published auxiliary rings from the work buffer (audio thread).
    static void writeAuxFifos (const juce::AudioBuffer<float>& work, std::array<std::atomic<AuxRing*>, 6>& rings,
                               int ringCount, int numSamples) noexcept;

private:
    void closeDevice();
    void releaseQueuedCommands();

    juce::AudioDeviceManager deviceManager_;
    BusRouting routing_;
    PreviewMixer previewMixer_;
    EngineCore core_;
    std::array<DeckStreamPlayer, 2> deckPlayers_;
    EngineCommandQueue queue_;
    bool callbackAdded_ = false;
    std::atomic<bool> callbackStopped_ { true };
    std::atomic<uint64_t> deviceNoticesPosted_ { 0 };
    std::atomic<uint64_t> deviceNoticesDelivered_ { 0 };
    uint64_t fencesPosted_ = 0;          // message thread
    uint64_t plannerTriggersPosted_ = 0; // message thread
    uint64_t lastPressOrder_ = 0;        // message thread
    juce::WeakReference<AudioEngine> weakThis_;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioEngine)
};
} // namespace plinova
