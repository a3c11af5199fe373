#pragma once

#include "engine/DecodedChunkCache.h"
#include "engine/DeckStreamRenderer.h"
#include "engine/WakeSignal.h"
#include "platform/EndSignalledThreads.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace plinova
{
namespace stream
{
    class LongAudioStreamDecodeSession;
}

// The published load state of a deck stream player (one generation).
struct DeckStreamStatus
{
    enum State : int32_t
    {
        Idle = 0,
        Loading = 1,
        Ready = 2,
        Error = 5
    };

    uint64_t generation = 0;
    int32_t state = Idle;
    int64_t totalFrames = 0;
    double sampleRate = 0.0;
    int32_t channels = 0;
    juce::String errorText;
};

// One block's timing as the audio thread published it.
struct DeckStreamTiming
{
    int64_t positionFrames = 0;
    int64_t renderTicks = 0; // high-resolution ticks at publication
    int64_t advanceFrames = 0;
    int64_t blockMicros = 0;
};

// What a load asks of the reader thread; 0 or less means the default geometry
// (chunks of defaultChunkFrames, as many as hold readAheadSeconds of the file).
struct DeckStreamLoadRequest
{
    uint64_t generation = 0;
    juce::File file;
    int32_t chunkFrames = 0;
    int32_t chunkCount = 0;
};

// Plays one long file from disk for the deck. A reader thread decodes the
// file in chunks through a decode session into the player's chunk cache,
// ahead of the position the audio thread posts; the audio thread reads only
// from the cache, resamples and mixes into the deck bus. The message thread
// changes the renderer only after the detach handshake (active / inRender).
// Loads are identified by a generation (never 0 for a real load); anything
// left from a superseded load is ignored.
//
// The cache holds readAheadSeconds of the file from the chunk that holds the
// position on, so a reader kept off the processor that long (a busy machine)
// costs no dropout. A load is Ready once its first loadChunkCount chunks are
// decoded; the reader then fills the rest of the read-ahead. When the audio
// thread still finds its frames missing after the track has sounded (an
// underrun: silence, the position held), it counts the run of blocks, and a
// non-audio thread logs each run once it ends, with the file frame it held at
// and its length in device frames ("[deck] underrun ...").
//
// Each load has a reader of its own, and the reader holds what it works on
// (its file's session, its cache, its status, the requests it serves) with
// the player, never the player itself. A new load or the player's end asks
// the reader before it to stop and waits for nothing: a reader stuck in a
// read (a file on a share that no longer answers) is left behind and ends
// on its own once the read returns, touching nothing but what it holds.
class DeckStreamPlayer
{
public:
    static constexpr int32_t defaultChunkFrames = 4096;
    static constexpr double readAheadSeconds = 5.0;
    // 5 s of a file at the highest rate the program plays (768 kHz) in
    // 4096-frame chunks, with the chunk the position lies in.
    static constexpr int32_t maxChunkCount = 1024;
    // The chunks a load decodes before it is Ready.
    static constexpr int32_t loadChunkCount = 8;

    // Chunks of chunkFrames that hold `seconds` of a file at `rate` beyond
    // the chunk the position lies in (at least loadChunkCount, at most
    // maxChunkCount).
    static int32_t chunkCountFor (double seconds, double rate, int32_t chunkFrames) noexcept;

    DeckStreamPlayer();
    ~DeckStreamPlayer();

    DeckStreamPlayer (const DeckStreamPlayer&) = delete;
    DeckStreamPlayer& operator= (const DeckStreamPlayer&) = delete;

    // Device thread, from the engine's device start.
    void prepare (double rate, int blockSize);

    // Audio thread: adds the player's audio into work channels left/right.
    // Never locks, allocates, waits or logs.
    void renderNextBlock (juce::AudioBuffer<float>& work, int left, int right, int frames) noexcept;

    // How long shutdown() waits for the readers.
    static constexpr int readerStopWaitMs = 2000;

    // Detaches the render, asks every reader to stop and waits for them, at
    // most `timeoutMs` in all. False when one still runs then (stuck in a
    // read): it is left to end on its own. The player takes loads again
    // afterwards.
    bool shutdownWithin (int timeoutMs) noexcept;
    // As shutdownWithin, with readerStopWaitMs.
    void shutdown() noexcept;
    // Readers not ended yet: the current load's and those left stuck by
    // loads before it or by a shutdown.
    int runningReaders() const;

    // ---- message thread ---------------------------------------------------
    void setEnabled (bool shouldBeEnabled);
    bool isEnabled() const noexcept { return enabled_.load (std::memory_order_relaxed); }
    void load (const juce::File& file, uint64_t generation);
    bool pollReady();
    void seek (int64_t frame);
    bool stopPlayback();
    DeckStreamStatus statusSnapshot() const;
    // Consistent read of the last block's timing; playing (when given) gets
    // the playing mirror.
    DeckStreamTiming readTiming (bool* playing = nullptr) const noexcept;
    bool detachRender() noexcept;

    bool isActive() const noexcept { return active_.load (std::memory_order_seq_cst); }
    bool isLoadPending() const noexcept { return loadPending_; }
    uint64_t renderedGeneration() const noexcept { return renderedGeneration_.load (std::memory_order_relaxed); }
    int64_t renderedPosition() const noexcept { return renderedPosition_.load (std::memory_order_relaxed); }
    bool renderedPlaying() const noexcept { return renderedPlaying_.load (std::memory_order_relaxed); }
    bool renderedUnderrun() const noexcept { return renderedUnderrun_.load (std::memory_order_relaxed); }
    // Underrun runs ended so far (each logged once).
    uint64_t underrunRuns() const noexcept { return underrunRuns_.load (std::memory_order_relaxed); }
    // Message thread: chunks the cache holds for the current load (its
    // read-ahead), the render's requests to its reader so far, and the
    // request counter as of the reader's last finished window refill.
    int32_t cacheChunkCount() const noexcept;
    uint64_t requestCounter() const noexcept;
    uint64_t servicedRequests() const noexcept;

    double deviceRate() const noexcept { return deviceRate_.load (std::memory_order_relaxed); }
    int blockSize() const noexcept { return blockSize_.load (std::memory_order_relaxed); }

    // Control values: written by the message thread, picked up by the next block.
    std::atomic<float> volumeGain { 1.0f };
    std::atomic<float> trackGain { 1.0f };
    std::atomic<float> tempoRatio { 1.0f };
    std::atomic<bool> jogMode { false };
    std::atomic<float> jogVelocity { 0.0f };

    // How the reader thread opens its file (the program's decode session
    // unless replaced before the first load).
    using SessionOpener = std::function<std::unique_ptr<stream::LongAudioStreamDecodeSession> (const juce::File&, uint64_t)>;
    SessionOpener openSession;

private:
    // Keeps a device start from preparing the renderer while the message
    // thread changes it after a detach (never taken by the render).
    class RendererGuard
    {
    public:
        explicit RendererGuard (std::atomic_flag& flag) noexcept;
        ~RendererGuard();

    private:
        std::atomic_flag& flag_;
    };

    // What a window refill is for: the first window of a load (errors are
    // load errors), a request of the render (refill errors), or topping up
    // the read-ahead after Ready before the render asks (errors are left to
    // the request that reaches the chunk).
    enum class Fill
    {
        load,
        request,
        topUp
    };
    enum class FillResult
    {
        done,
        superseded, // a newer request asks for another window
        failed      // the reader ends
    };
    // One underrun run as the audio thread ended it.
    struct UnderrunRun
    {
        uint64_t generation = 0;
        int64_t frame = 0;
        int64_t frames = 0;
    };
    static constexpr int runLogSize = 16;
    // The underrun runs ended and not logged yet; shared by the player (its
    // render and the message thread add to it) with its readers (which log
    // them).
    struct RunLog;
    // One load: its reader thread's work and what it shares with the player.
    struct Load;

    void startLoad (const DeckStreamLoadRequest& request);
    // Asks the current load's reader to stop; it is waited for no longer.
    void leaveCurrentLoad();
    // Audio thread, or the message thread after a detach: ends the current
    // underrun run, if any, and hands it to the log.
    void endUnderrunRun() noexcept;
    // Any non-audio thread: logs the runs ended since.
    void logUnderrunRuns();

    const std::shared_ptr<RunLog> runLog_;
    // Message thread: the current load (null before the first and after a
    // shutdown) and every reader not joined yet, the current one last.
    std::shared_ptr<Load> load_;
    EndSignalledThreads<Load> readers_;
    // The load the render reads and posts its requests to: set and cleared
    // by the message thread only while the render is detached.
    Load* renderLoad_ = nullptr;

    std::atomic<bool> enabled_ { false };
    bool loadPending_ = false;
    uint64_t pendingGeneration_ = 0;

    std::atomic<bool> active_ { false };
    std::atomic<bool> inRender_ { false };
    std::atomic_flag rendererGuard_ = ATOMIC_FLAG_INIT;

    DeckStreamRenderer renderer_;

    std::atomic<uint64_t> renderedGeneration_ { 0 };
    std::atomic<int64_t> renderedPosition_ { 0 };
    std::atomic<bool> renderedPlaying_ { false };
    std::atomic<bool> renderedUnderrun_ { false };

    // The underrun run under way (the render's, or the message thread's
    // after a detach).
    bool runOpen_ = false;
    uint64_t runGeneration_ = 0;
    int64_t runFrame_ = 0;
    int64_t runFrames_ = 0;
    std::atomic<uint64_t> underrunRuns_ { 0 };

    std::atomic<uint32_t> timingSequence_ { 0 };
    std::atomic<int64_t> timingPosition_ { 0 };
    std::atomic<int64_t> timingTicks_ { 0 };
    std::atomic<int64_t> timingAdvance_ { 0 };
    std::atomic<int64_t> timingMicros_ { 0 };
    int64_t lastPosition_ = 0;

    std::atomic<double> deviceRate_ { 48000.0 };
    std::atomic<int32_t> blockSize_ { 0 };
};
} // namespace plinova
