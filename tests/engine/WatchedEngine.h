#pragma once

// The engine with the real-time counters armed around its own device callback
// only (the framework's device manager takes a lock of its own around it).
// The counters and the heap and lock hooks that feed them live in
// EngineRealtimeTest.cpp, once for the whole test program.

#include "common/TestSupport.h"
#include "engine/AudioEngine.h"

#include <atomic>
#include <cstdint>

// GCC names the sanitizers by macros, clang by __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLINOVA_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(PLINOVA_SANITIZED_BUILD)
#define PLINOVA_RT_COUNTERS 0 // the sanitizers own malloc and the lock calls
#else
#define PLINOVA_RT_COUNTERS 1
#endif

namespace plinova::test
{
namespace rt
{
    // Armed only on a thread inside the code under watch.
    extern thread_local bool armed;
    extern std::atomic<long> allocations;
    extern std::atomic<long> locks;
} // namespace rt

class WatchedEngine final : public AudioEngine
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        rt::armed = true;
        AudioEngine::audioDeviceIOCallbackWithContext (in, numIn, out, numOut, numSamples, context);
        rt::armed = false;
        callbacks.fetch_add (1, std::memory_order_release);
    }

    // Runs the message loop until `count` more callbacks have been watched.
    bool waitBlocks (uint64_t count)
    {
        const auto target = callbacks.load() + count;
        return runMessageLoopUntil ([&] { return callbacks.load (std::memory_order_acquire) >= target; });
    }

    std::atomic<uint64_t> callbacks { 0 };
};
} // namespace plinova::test
