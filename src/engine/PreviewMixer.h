#pragma once

#include "engine/Voice.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace plinova
{
struct SampleBuffer;

// Plays the preview (listen) player's buffer inside the engine: one voice,
// driven by request flags from the message thread and mixed into the Master
// pair once per block. Publishes position, length, playing state and natural
// end for the preview service.
//
// The service keeps a loaded buffer alive until loadGeneration shows that a
// later load has completed (even and changed) and the buffer's activeVoices
// is zero.
class PreviewMixer
{
public:
    PreviewMixer();

    // ---- message thread ----------------------------------------------------
    std::function<void()> onCompletion; // installed by the service; never called here

    void load (SampleBuffer* buffer) noexcept;
    void play() noexcept { playRequested.store (true, std::memory_order_release); }
    void pause() noexcept { pauseRequested.store (true, std::memory_order_release); }
    void stop() noexcept { stopRequested.store (true, std::memory_order_release); }
    void seek (int64_t frame) noexcept;
    void setVolume (float linear) noexcept { volume.store (linear, std::memory_order_relaxed); }
    bool takeEndedNaturally() noexcept { return endedNaturally.exchange (false, std::memory_order_acq_rel); }

    // ---- audio thread ------------------------------------------------------
    void prepare (double newRate) noexcept;
    void render (juce::AudioBuffer<float>& work, int left, int right, int frames) noexcept;

    // ---- state -------------------------------------------------------------
    Voice voice;
    double rate = 48000.0;
    SampleBuffer* currentBuffer = nullptr;
    std::atomic<SampleBuffer*> pendingBuffer { nullptr };
    std::atomic<bool> loadRequested { false };
    std::atomic<int32_t> loadGeneration { 0 };
    std::atomic<bool> playRequested { false };
    std::atomic<bool> pauseRequested { false };
    std::atomic<bool> stopRequested { false };
    std::atomic<int64_t> seekFrame { -1 };
    std::atomic<int32_t> seekGeneration { 0 };
    std::atomic<int32_t> seekGenerationDone { 0 };
    std::atomic<float> volume { 1.0f };
    int64_t resumeFrame = 0;
    bool hasResumeFrame = false;
    bool stoppedByRequest = false;
    std::atomic<bool> playing { false };
    std::atomic<int64_t> positionFrames { 0 };
    std::atomic<int64_t> lengthFrames { 0 };
    bool wasSounding = false;
    std::atomic<bool> endedNaturally { false };

private:
    void applyPendingRequests() noexcept;
    void startAt (int64_t frame) noexcept;
};
} // namespace plinova
