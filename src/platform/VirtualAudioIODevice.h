#pragma once

#include "platform/VirtualAudioCapture.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace plinova
{
class VirtualAudioIODeviceType;

// An output-only audio device with no hardware behind it, for machines without a
// sound card and for tests. It follows the framework's device protocol like
// the ALSA device does: `start` calls audioDeviceAboutToStart on the caller's
// thread, blocks are delivered from the device's own thread (or from
// `renderBlocks` in manual mode), and `stop` ends the callbacks and then calls
// audioDeviceStopped.
//
// Faults for recovery tests are queued by any thread and delivered by the
// device's clock at the next block boundary (the device thread, or the next
// `renderBlocks` call in manual mode):
// - stall: callbacks stop coming for a while; the device still says it plays;
// - stop: the device dies as if unplugged: audioDeviceError (when a text is
//   given), then audioDeviceStopped; no more callbacks, isOpen and isPlaying
//   turn false, and `open` revives it (unless its type reports it absent);
// - error: audioDeviceError with the text; the device keeps running;
// - rate change: the device restarts at another rate: audioDeviceStopped, then
//   audioDeviceAboutToStart with getCurrentSampleRate() already at the new rate.
class VirtualAudioIODevice final : public juce::AudioIODevice
{
public:
    static constexpr int maxOutputChannels = 32;
    static constexpr int maxBlockSize = 8192;

    enum class ClockMode
    {
        realTime,    // one block per block period, on the device thread
        freeRunning, // blocks as fast as the callback takes them, on the device thread
        manual       // no thread: `renderBlocks` delivers blocks on the caller's thread
    };

    struct Spec
    {
        juce::String name { "Virtual Output" };
        int numOutputChannels = 2;    // 1..maxOutputChannels
        double sampleRate = 48000.0;  // used when the opener asks for no particular rate
        int blockSize = 512;          // the default buffer size
        ClockMode clockMode = ClockMode::realTime;
        int captureFrames = 0;        // frames per channel the capture keeps; 0 keeps none
        VirtualAudioCapture::Mode captureMode = VirtualAudioCapture::Mode::firstFrames;
    };

    // `capture` may be null (a private one is made). `owner` may be null; when
    // set, `open` refuses while the owner reports the device absent.
    VirtualAudioIODevice (const Spec& spec,
                          std::shared_ptr<VirtualAudioCapture> capture,
                          VirtualAudioIODeviceType* owner);
    ~VirtualAudioIODevice() override;

    //==============================================================================
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return spec_.blockSize; }

    juce::String open (const juce::BigInteger& inputChannels,
                       const juce::BigInteger& outputChannels,
                       double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return open_.load(); }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return playing_.load(); }
    juce::String getLastError() override { return lastError_; }

    int getCurrentBufferSizeSamples() override { return blockSize_.load(); }
    double getCurrentSampleRate() override { return sampleRate_.load(); }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs_; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    int getXRunCount() const noexcept override { return xruns_.load(); }

    //==============================================================================
    const Spec& getSpec() const noexcept { return spec_; }
    ClockMode getClockMode() const noexcept { return spec_.clockMode; }

    // Manual mode: delivers up to `numBlocks` blocks on the calling thread and
    // answers how many were delivered (fewer when the device is stopped, stalls
    // or dies on the way). Pending faults are delivered first, so
    // `renderBlocks (0)` delivers faults only. Not to be called concurrently
    // with `start`/`stop`. Answers 0 in the other clock modes.
    int renderBlocks (int numBlocks);

    // Blocks delivered to the callback since the last `open`.
    std::uint64_t getCallbackCount() const noexcept { return callbackCount_.load(); }

    // The capture of what the callback wrote (shared with the device type, so
    // it outlives the device).
    std::shared_ptr<VirtualAudioCapture> getCapture() const { return capture_; }

    //==============================================================================
    // Faults. Each answers false when it cannot be queued (device not playing,
    // or too many faults waiting).
    bool injectStall (int milliseconds);  // 0 or less: until `endStall`
    void endStall();
    bool isStalled() const noexcept;
    bool injectStop (const juce::String& errorText = {});
    bool injectError (const juce::String& errorText);
    bool injectRateChange (double newSampleRate);

    // Number of faults queued and not yet delivered.
    int getNumPendingFaults() const noexcept { return pendingFaults_.load(); }

private:
    enum class FaultKind
    {
        stop,
        error,
        rateChange
    };

    struct Fault
    {
        FaultKind kind = FaultKind::error;
        juce::String text;
        double rate = 0.0;
    };

    static constexpr int maxPendingFaults = 16;

    bool queueFault (Fault fault);
    // Delivers the queued faults on the clock's thread; answers true when the device died.
    bool deliverPendingFaults();
    void renderOneBlock() noexcept;
    void threadLoop();
    // Sleeps until the deadline; answers false when woken early (exit, a
    // fault, the end of a stall).
    bool waitUntil (std::chrono::steady_clock::time_point deadline);
    void wakeThread();
    void joinThread();

    Spec spec_;
    std::shared_ptr<VirtualAudioCapture> capture_;
    VirtualAudioIODeviceType* owner_ = nullptr;

    juce::AudioBuffer<float> outputBuffer_;
    std::array<float*, maxOutputChannels> outputPointers_ {};
    std::array<const float*, 1> inputPointers_ {};
    int numActiveOutputs_ = 0;
    juce::BigInteger activeOutputs_;
    juce::String lastError_;

    std::atomic<bool> open_ { false };
    std::atomic<bool> playing_ { false };
    std::atomic<double> sampleRate_ { 0.0 };
    std::atomic<int> blockSize_ { 0 };
    std::atomic<std::uint64_t> callbackCount_ { 0 };
    std::atomic<int> xruns_ { 0 };

    // Owned by the thread that runs the clock while playing; set and cleared
    // by start/stop while no clock runs.
    juce::AudioIODeviceCallback* callback_ = nullptr;
    bool stoppedDelivered_ = false;

    std::thread thread_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> threadShouldExit_ { false };
    bool wakeRequested_ = false; // guarded by wakeMutex_

    // Stall: a deadline in steady-clock nanoseconds, or forever.
    std::atomic<std::int64_t> stallUntilNs_ { 0 };
    std::atomic<bool> stallForever_ { false };

    std::mutex faultMutex_;
    std::array<Fault, maxPendingFaults> faults_ {};
    int numFaults_ = 0;
    std::atomic<int> pendingFaults_ { 0 };

    friend class VirtualAudioIODeviceType;
    void detachFromOwner() noexcept { owner_ = nullptr; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAudioIODevice)
};
} // namespace plinova
