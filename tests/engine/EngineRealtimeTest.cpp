// A busy session through the virtual device: 64 voices and every command
// type, with the audio thread's allocations and lock calls counted inside the
// engine's callback. Also the session that the thread sanitizer build checks.

#include "EngineTestSupport.h"
#include "WatchedEngine.h"

#include "common/TestSupport.h"
#include "engine/AudioEngine.h"
#include "engine/AuxRing.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "engine/ProcessingPresets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>

namespace plinova::test::rt
{
// False at the start of each thread, so a thread counts nothing until it arms itself, and heap
// calls made meanwhile by other threads stay out of the totals.
thread_local bool armed = false;
std::atomic<long> allocations { 0 };
std::atomic<long> locks { 0 };

inline void noteAllocation() noexcept
{
    if (armed)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

inline void noteLock() noexcept
{
    if (armed)
        locks.fetch_add (1, std::memory_order_relaxed);
}
} // namespace plinova::test::rt

#if PLINOVA_RT_COUNTERS
// Every heap call of the process goes through these (operator new and the
// framework's heap blocks use malloc); they only count while armed.
extern "C"
{
    // glibc's own entry points. The replacements forward to these because calling malloc from
    // inside the replaced malloc would recurse without end.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        plinova::test::rt::noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        plinova::test::rt::noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size)
    {
        plinova::test::rt::noteAllocation();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        plinova::test::rt::noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        plinova::test::rt::noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        plinova::test::rt::noteAllocation();
        // posix_memalign reports failure through its return value: on a null result ENOMEM goes
        // back and the caller's pointer is left as it was.
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    void free (void* p)
    {
        // Freeing null does no heap work and is not counted. A real free is, so the allocations
        // counter holds frees as well as allocations.
        if (p != nullptr)
            plinova::test::rt::noteAllocation();
        __libc_free (p);
    }

    // Lock calls are counted and passed on to the C library.
    using MutexFn = int (*) (pthread_mutex_t*);
    // Looked up on first use with RTLD_NEXT, which finds the next definition after this one, the C
    // library's; a plain call by name would land in the replacement again.
    static MutexFn realMutexLock = nullptr;
    static MutexFn realMutexTrylock = nullptr;

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        plinova::test::rt::noteLock();
        if (realMutexLock == nullptr)
            realMutexLock = (MutexFn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
        return realMutexLock (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // Counted before the outcome is known, so a try that fails to get the mutex counts too.
        plinova::test::rt::noteLock();
        if (realMutexTrylock == nullptr)
            realMutexTrylock = (MutexFn) dlsym (RTLD_NEXT, "pthread_mutex_trylock");
        return realMutexTrylock (m);
    }
}
#endif

namespace plinova::test
{
namespace
{
    // Waits for count more callbacks from the moment of the call. Callers that have just posted
    // commands use 2: a callback may already be under way, and two further counts mean that at
    // least one has run from start to end since.
    bool waitForCallbacks (WatchedEngine& engine, uint64_t count)
    {
        const auto target = engine.callbacks.load() + count;
        return pollUntil ([&] { return engine.callbacks.load (std::memory_order_acquire) >= target; });
    }
} // namespace

#if PLINOVA_RT_COUNTERS
// Shows that the replacements are linked in and counting; without it the zeros expected of the
// busy session could just mean that nothing was counted.
TEST (EngineRealtime, CountersSeeAllocationsAndLocksWhenArmed)
{
    rt::allocations = 0;
    rt::locks = 0;
    rt::armed = true;
    // Volatile, so that the compiler can't drop the new and delete pair as unused; the two
    // together already make the two heap calls expected below.
    static void* volatile sink = nullptr;
    sink = ::operator new (64);
    ::operator delete (sink);
    juce::String text = juce::String (juce::Random::getSystemRandom().nextInt()) + " a text longer than a short-string buffer";
    EXPECT_FALSE (text.isEmpty());
    juce::CriticalSection section;
    section.enter();
    section.exit();
    rt::armed = false;
    EXPECT_GE (rt::allocations.load(), 2);
    EXPECT_GE (rt::locks.load(), 1);
}
#endif

TEST (EngineRealtime, BusySessionNeverAllocatesOrLocksOnTheAudioThread)
{
    WatchedEngine engine;
    VirtualAudioIODevice::Spec spec;
    spec.name = "Realtime Test Output";
    spec.numOutputChannels = 12;
    spec.sampleRate = 48000.0;
    spec.blockSize = 128;
    spec.clockMode = VirtualAudioIODevice::ClockMode::realTime;
    addVirtualAudioDeviceType (engine.deviceManager(), { spec });

    bool ready = false;
    // Set before initialise, so that a device that comes up during that call is noticed too.
    engine.onDeviceReady = [&] { ready = true; };
    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", VirtualAudioIODeviceType::typeName);
    state.setAttribute ("audioOutputDeviceName", spec.name);
    state.setAttribute ("audioDeviceRate", 48000.0);
    state.setAttribute ("audioDeviceBufferSize", 128);
    engine.initialise (&state);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ready; }));

    std::vector<std::unique_ptr<SampleBuffer>> buffers;
    for (int i = 0; i < 8; ++i)
        buffers.push_back (makeBuffer (48000, 2, 48000.0, [i] (int c, int f) { return 0.05f * (float) std::sin (0.01 * (f + 7 * i + c)); }));
    // 2400 frames are 50 ms at 48 kHz, so a voice started on this head soon needs the full buffer
    // handed over.
    auto head = makeConstant (2400, 0.05f);
    head->isHead = true;
    auto full = makeConstant (48000, 0.05f);
    auto preview = makeConstant (48000, 0.05f);

    // Nothing in the test reads this ring, so its 4096 frames may fill up; the check at the end
    // accepts either waiting frames or overflow.
    AuxRing ring;
    ring.setCapacity (4096);
    engine.setAuxRing (2, &ring);

    // Reset after the device start and the buffer creation, so that setup stays out of the counts.
    rt::allocations = 0;
    rt::locks = 0;
    const auto startCallbacks = engine.callbacks.load();

    for (int round = 0; round < 24; ++round)
    {
        for (int v = 0; v < 64; ++v)
        {
            // Ids don't repeat between rounds, since v stays below 100: round 3, voice 5 is cart
            // 305. The different moduli mix the options; v % 9 == 0 gives the head to eight of the
            // 64 voices.
            const int cart = round * 100 + v;
            SampleBuffer* b = (v % 9 == 0) ? head.get() : buffers[(size_t) (v % 8)].get();
            engine.triggerCart (cart, b, -6.0f, 5.0f, 20.0f, v % 3 == 0, v % 4, 0.0f, v % 5 == 0 ? 500.0f : -1.0f, v % 6,
                                v % 3, v % 7 == 0, v % 2 == 0 ? 3 : -1, (uint64_t) cart, true);
        }
        engine.setVoiceGain (round * 100 + 1, -3.0f);
        engine.setCartLooping (round * 100 + 2, true);
        engine.setCartRouting (round * 100 + 3, 2, true);
        engine.setMasterGain (0.9f);
        engine.setPhoneGain (0.8f);
        engine.stopCart (round * 100 + 4);
        ASSERT_TRUE (waitForCallbacks (engine, 2));

        // Empties the request queue. Even voices get the full buffer and odd ones a refusal, so
        // both answers reach the audio thread.
        for (HandoffRequest r; engine.core().popHandoffRequest (r);)
        {
            if (r.voiceIndex % 2 == 0)
                engine.postHandoff (r.voiceIndex, r.voiceToken, full.get(), 256);
            else
                engine.cancelHandoff (r.voiceIndex, r.voiceToken);
        }
        for (EngineCore::TriggerReport r; engine.core().popTriggerReport (r);)
        {
        }
        std::vector<VoiceSnapshot> active;
        active.reserve (64);
        engine.core().collectActiveVoices (active);
        for (size_t i = 0; i < active.size(); i += 5)
            engine.stopCartVoice (active[i].voiceIndex, active[i].voiceToken);
        engine.bumpSetEpoch();
        // Takes indices 1, 5, 9 and so on. Of these 5, 25 and 45 were also told to stop just
        // above, so a reattach can meet a voice that is on its way out.
        for (size_t i = 1; i < active.size(); i += 4)
            engine.reattachVoiceEpoch (active[i].voiceIndex, active[i].voiceToken);
        engine.releaseGrantVoices();
        engine.plannerHostFence();
        (void) engine.core().isCartPlaying (round * 100);
        (void) engine.core().latestVoiceSnapshot();

        engine.previewMixer().load (preview.get());
        engine.previewMixer().play();
        engine.previewMixer().seek (1000 + round);
        engine.previewMixer().setVolume (0.5f);
        engine.startTestTone (round % 2 == 0 ? 0 : 100, 0.1f);
        engine.setOutputChannelMode (round % 3 == 0 ? 1 : 0);
        engine.setDeckBus (round % 2);
        setField (engine.routing().channelCount[3], round % 2 == 0 ? 2 : 1);
        applyProcessingPreset (engine, processingPresetParameters (round % 6));
        ASSERT_TRUE (waitForCallbacks (engine, 2));

        engine.previewMixer().pause();
        engine.stopTestTone();
        // Remainder 3 stops no carts, so that round's voices can run on into the next round's 64
        // triggers.
        if (round % 4 == 0)
            engine.stopAll();
        else if (round % 4 == 1)
            engine.stopAllCarts();
        else if (round % 4 == 2)
            engine.panic();
        ASSERT_TRUE (waitForCallbacks (engine, 1));
        engine.previewMixer().stop();
    }
    ASSERT_TRUE (waitForCallbacks (engine, 4));

    const auto watched = engine.callbacks.load() - startCallbacks;
    // A round waits for 2 + 2 + 1 callbacks, so 24 rounds give at least 120.
    EXPECT_GE (watched, 24u * 5u);
#if PLINOVA_RT_COUNTERS
    EXPECT_EQ (rt::allocations.load(), 0) << "heap calls on the audio thread";
    EXPECT_EQ (rt::locks.load(), 0) << "lock calls on the audio thread";
#endif
    EXPECT_GT (engine.core().fenceCount.load(), 0u);
    EXPECT_EQ (engine.droppedCommands.load(), 0u);
    EXPECT_GT (ring.overflowFrames.load() + ring.fifo.getNumReady(), 0);

    // The ring and the buffers are declared after the engine and so destroyed before it. They are
    // detached first, and two callbacks give the audio thread time to drop them.
    engine.setAuxRing (2, nullptr);
    engine.previewMixer().load (nullptr);
    ASSERT_TRUE (waitForCallbacks (engine, 2));
    engine.shutdown();
    // After shutdown no voice may still be counted on a buffer, whether it ended by a stop, a
    // handoff or the shutdown itself.
    for (const auto& b : buffers)
        EXPECT_EQ (b->activeVoices.load(), 0);
    EXPECT_EQ (head->activeVoices.load(), 0);
    EXPECT_EQ (full->activeVoices.load(), 0);
    EXPECT_EQ (preview->activeVoices.load(), 0);
}
} // namespace plinova::test
