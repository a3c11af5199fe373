/*
 * Plays a long audio file while a reader thread decodes it chunk by chunk into a cache. A load
 * starts a reader, which fills a first window and reports Ready; pollReady then attaches the
 * renderer to that load's cache. From there each block rendered while running posts its position
 * to the reader, which decodes what is missing ahead of it. Control methods take the renderer away
 * from the audio thread with detachRender before they change it, and each load owns its cache,
 * status and request fields, so an old reader cannot disturb a new load.
 */
#include "engine/DeckStreamPlayer.h"

#include "engine/LongAudioStreamDecodeSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace plinova
{
namespace
{
    // A size of 0 or less means the default; larger ones are capped at 1048576 frames.
    int32_t resolveChunkFrames (int32_t frames) { return frames <= 0 ? DeckStreamPlayer::defaultChunkFrames : std::min (frames, 1048576); }

    // Zero total frames at 48 kHz in stereo, for a cache or renderer that has no stream yet.
    LongAudioStreamInfo emptyInfo (uint64_t generation) { return { generation, 48000.0, 0, 2 }; }
} // namespace

// The extra chunk makes up for the window starting on a chunk boundary, up to almost a whole chunk
// behind the play position. For 10 s at 48000 Hz and 65536-frame chunks, 7.3 rounds up to 8 and
// gives 9, before the clamp.
int32_t DeckStreamPlayer::chunkCountFor (double seconds, double rate, int32_t chunkFrames) noexcept
{
    // Written as "not above 0" so that NaN is caught as well.
    if (! (seconds > 0.0) || ! (rate > 0.0) || chunkFrames <= 0)
        return loadChunkCount;
    const double chunks = std::ceil (seconds * rate / (double) chunkFrames) + 1.0;
    // Clamped as a double, since casting a value too large for int32_t is undefined.
    return (int32_t) std::clamp (chunks, (double) loadChunkCount, (double) maxChunkCount);
}

// ---------------------------------------------------------------------------
// What the player shares with its readers

struct DeckStreamPlayer::RunLog
{
    std::array<UnderrunRun, runLogSize> endedRuns {};
    // An AbstractFifo keeps one slot free, so at most runLogSize - 1 runs wait here.
    juce::AbstractFifo fifo { runLogSize };
    std::atomic<uint64_t> unlogged { 0 }; // ended while the log was full
    std::mutex mutex;                     // between the threads that log
    std::atomic<double> deviceRate { 48000.0 };

    // Audio thread, or the message thread after a detach.
    void add (const UnderrunRun& run) noexcept
    {
        // The scope publishes the slot when it is destroyed, after the run has been written into
        // it. There must be one writer at a time, and it takes no lock, so the audio thread never
        // waits for a thread that is logging.
        const auto scope = fifo.write (1);
        if (scope.blockSize1 > 0)
            endedRuns[(size_t) scope.startIndex1] = run;
        else
            unlogged.fetch_add (1, std::memory_order_relaxed);
    }

    // Any non-audio thread.
    void logEnded()
    {
        std::array<UnderrunRun, runLogSize> runs;
        int count = 0;
        uint64_t notLogged = 0;
        {
            // Runs are copied out under the lock and written to the log after it, so slow logging
            // does not hold up another thread. The lock is needed because the fifo allows a single
            // reader at a time.
            std::lock_guard<std::mutex> lock (mutex);
            const auto scope = fifo.read (fifo.getNumReady());
            for (int i = 0; i < scope.blockSize1; ++i)
                runs[(size_t) count++] = endedRuns[(size_t) (scope.startIndex1 + i)];
            // The second block is the part that wrapped round to the start of the array.
            for (int i = 0; i < scope.blockSize2; ++i)
                runs[(size_t) count++] = endedRuns[(size_t) (scope.startIndex2 + i)];
            notLogged = unlogged.exchange (0, std::memory_order_relaxed);
        }
        // Run lengths are counted in device frames: 480 frames at 48000 Hz are logged as 10.0 ms.
        // The floor of 1 keeps a zero rate from dividing.
        const double rate = std::max (deviceRate.load (std::memory_order_relaxed), 1.0);
        for (int i = 0; i < count; ++i)
        {
            const auto& run = runs[(size_t) i];
            juce::Logger::writeToLog ("[deck] underrun gen=" + juce::String (run.generation) + " frame=" + juce::String (run.frame)
                                      + " frames=" + juce::String (run.frames) + " ms="
                                      + juce::String ((double) run.frames * 1000.0 / rate, 1));
        }
        if (notLogged > 0)
            juce::Logger::writeToLog ("[deck] underrun runs=" + juce::String (notLogged) + " not logged one by one");
    }
};

// One load. Its reader thread holds it with the player and touches nothing
// else, so a reader the player has left behind (stuck in a read) ends on its
// own whenever its read returns, whether the player is still there or not.
// Once the player has left it (quit), nobody reads what it writes.
struct DeckStreamPlayer::Load
{
    Load (const DeckStreamLoadRequest& requestIn, int32_t chunkFramesIn, SessionOpener opener, std::shared_ptr<RunLog> log)
        : request (requestIn), chunkFrames (chunkFramesIn), openSession (std::move (opener)), runLog (std::move (log))
    {
    }

    // The reader thread.
    void run();
    void readStream();
    FillResult refillWindow (stream::LongAudioStreamDecodeSession& session, int64_t startFrame, int32_t chunkCount, Fill fill,
                             uint64_t requestAt);
    bool isCurrent() const noexcept { return ! quit.load (std::memory_order_seq_cst); }
    void latchLoadError (const juce::String& text);
    void latchRefillError (const juce::String& text);
    void latchError (const juce::String& text, bool refill);

    // These four are fixed at construction, so the reader uses them without a lock.
    const DeckStreamLoadRequest request;
    const int32_t chunkFrames;
    const SessionOpener openSession;
    const std::shared_ptr<RunLog> runLog;

    // Set when the player leaves the load (a newer load, or its end).
    std::atomic<bool> quit { false };
    mutable std::mutex mutex;
    // Written by the reader and copied out by statusSnapshot on the player's side.
    DeckStreamStatus status; // under mutex
    DecodedChunkCache cache;
    // 0 until the first chunk has told the stream's format, and 0 again after a load error.
    std::atomic<int32_t> cacheChunks { 0 };

    // The render's requests, posted once the load is attached.
    std::atomic<int64_t> requestFrame { 0 };
    // False until the first request; until then requestFrame means nothing.
    std::atomic<bool> requestFlag { false };
    // Grows by one with each request. The reader compares it with the last value it took up, so
    // several requests between two looks count as one, at the newest position.
    std::atomic<uint64_t> requestCounter { 0 };
    // The value of requestCounter up to which the reader has filled the window.
    std::atomic<uint64_t> servicedRequests { 0 };
    // The reader sleeps on it between requests; the render, the end of an
    // underrun run and the player leaving the load signal it.
    WakeSignal wake;
};

// Runs still waiting in the log are written on the way out, also after an error. A load that has
// been left writes nothing, as the log then belongs to its successor.
void DeckStreamPlayer::Load::run()
{
    juce::Thread::setCurrentThreadName ("Plinova deck reader");
    readStream();
    if (isCurrent())
        runLog->logEnded();
}

// Opens and decodes the start, reports Ready, then serves requests until the load is left or a
// chunk fails. Opening and decoding can block for long, so each is followed by a check whether the
// player is still there.
void DeckStreamPlayer::Load::readStream()
{
    const uint64_t generation = request.generation;
    auto session = openSession (request.file, generation);
    if (! isCurrent())
        return;
    if (session == nullptr)
    {
        latchLoadError ("Could not open long-audio stream: " + request.file.getFullPathName());
        return;
    }

    int64_t start = requestFlag.load (std::memory_order_acquire) ? std::max<int64_t> (0, requestFrame.load (std::memory_order_relaxed)) : 0;
    // Rounded down to a chunk boundary: with 65536-frame chunks, frame 100000 becomes 65536.
    start = start / chunkFrames * chunkFrames;
    // Decoded before the cache is set up, because rate, length and channel count come with the
    // first chunk.
    auto chunk = session->decode (start, chunkFrames);
    if (! isCurrent())
        return;
    if (! chunk.ok)
    {
        latchLoadError (chunk.errorText.isNotEmpty() ? chunk.errorText : juce::String ("Could not decode long-audio stream"));
        return;
    }
    const LongAudioStreamInfo info = chunk.info;
    // The read-ahead in chunks, from seconds at the file's own rate.
    const int32_t chunkCount = request.chunkCount > 0 ? std::min (request.chunkCount, maxChunkCount)
                                                      : chunkCountFor (readAheadSeconds, info.sampleRate, chunkFrames);
    // No render can be reading this cache yet: pollReady attaches it once the status is Ready,
    // which is set further down.
    cache.configure (info, chunkFrames, chunkCount);
    cacheChunks.store (chunkCount, std::memory_order_relaxed);
    if (chunk.frameCount > 0)
        cache.store (generation, chunk.startFrame, chunk.samples);
    // Releases the samples before more are decoded.
    chunk = {};
    // Ready waits for a short window, not the whole read-ahead, so that playing can begin sooner.
    // On any other result the error is already latched or the load has been left.
    if (refillWindow (*session, start, std::min (loadChunkCount, chunkCount), Fill::load, 0) != FillResult::done)
        return;

    if (isCurrent())
    {
        std::lock_guard<std::mutex> lock (mutex);
        status = {};
        status.generation = generation;
        status.state = DeckStreamStatus::Ready;
        status.totalFrames = info.totalFrames;
        status.sampleRate = info.sampleRate;
        status.channels = info.channels;
    }

    // Requests counted so far are taken as met by the window just loaded.
    uint64_t seen = requestCounter.load (std::memory_order_acquire);
    servicedRequests.store (seen, std::memory_order_release);
    bool toppedUp = false;
    while (isCurrent())
    {
        // Done on each pass, because the end of an underrun run wakes this thread for it; the
        // audio thread itself must not write to the log.
        runLog->logEnded();
        const uint64_t counter = requestCounter.load (std::memory_order_acquire);
        if (counter == seen)
        {
            if (! toppedUp)
            {
                // The rest of the read-ahead, before the render asks for it.
                toppedUp = true;
                // Superseded is no failure: the next pass finds the changed counter and serves
                // that request.
                if (refillWindow (*session, start, chunkCount, Fill::topUp, seen) == FillResult::failed)
                    return;
                continue;
            }
            // Until the render asks for more, a run of underruns ends, or
            // the load is left.
            wake.wait();
            continue;
        }
        seen = counter;
        // A request fills the same number of chunks from a newer place, so a top-up from the old
        // start has no more use.
        toppedUp = true;
        const int64_t frame = requestFlag.load (std::memory_order_acquire) ? requestFrame.load (std::memory_order_relaxed) : 0;
        const auto result = refillWindow (*session, frame, chunkCount, Fill::request, seen);
        if (result == FillResult::failed)
            return;
        // A superseded fill leaves the value alone; the request that displaced it moves it on when
        // its own window is full.
        if (result == FillResult::done)
            servicedRequests.store (seen, std::memory_order_release);
    }
}

// Decodes the chunks missing from the window that begins with the chunk holding startFrame.
// `requestAt` is the counter value this fill answers, against which newer requests are told apart.
// Failed also stands for a load that was left, in which case no error is latched.
DeckStreamPlayer::FillResult DeckStreamPlayer::Load::refillWindow (stream::LongAudioStreamDecodeSession& session, int64_t startFrame,
                                                                   int32_t chunkCount, Fill fill, uint64_t requestAt)
{
    const uint64_t generation = request.generation;
    const int64_t total = cache.info().totalFrames;
    if (total <= 0 || chunkFrames <= 0)
        return FillResult::done;
    // A position at or past the end is served from the last chunk. With 65536-frame chunks, frame
    // 150000 gives base 131072.
    const int64_t base = std::clamp<int64_t> (startFrame, 0, total - 1) / chunkFrames * chunkFrames;
    // A FrameRange holds its length in 32 bits, hence the product in 64 bits and the cap.
    const int64_t length = std::min<int64_t> ((int64_t) chunkFrames * chunkCount, 0x7fffffff);
    const DecodedChunkCache::FrameRange window { base, (int32_t) length };
    cache.pinWindow (&window, 1);

    // A window of several seconds takes a while to decode: a request that
    // came meanwhile for a place outside it (a seek) is served first.
    const auto superseded = [&]
    {
        // The initial load is never given up for a request.
        if (fill == Fill::load || requestCounter.load (std::memory_order_acquire) == requestAt)
            return false;
        const int64_t wanted = requestFrame.load (std::memory_order_relaxed);
        // The render posts a request with each running block, so a request inside the window must
        // not restart the fill. With base 131072 and a length of 262144, frame 200000 lets it go
        // on, and 400000 lies past 393216 and ends it. A top-up gives way to any request.
        return fill == Fill::topUp || wanted < base || wanted >= base + length;
    };
    // While topping up, a chunk that cannot be decoded ends the top-up; the
    // request whose window reaches it reports it.
    const auto fail = [&] (const juce::String& text)
    {
        if (fill == Fill::topUp)
            return FillResult::done;
        latchError (text, fill == Fill::request);
        return FillResult::failed;
    };

    // One frame is enough to ask whether a chunk is cached: its first frame stands for the whole
    // chunk.
    juce::AudioBuffer<float> probe (cache.info().channels, 1);
    for (int i = 0; i < chunkCount; ++i)
    {
        if (! isCurrent())
            return FillResult::failed;
        if (superseded())
            return FillResult::superseded;
        const int64_t chunkStart = base + (int64_t) i * chunkFrames;
        if (chunkStart >= total)
            break;
        if (cache.read (generation, chunkStart, 1, probe, 0).complete)
            continue;
        auto chunk = session.decode (chunkStart, chunkFrames);
        if (! isCurrent())
            return FillResult::failed;
        if (! chunk.ok)
        {
            // With 100000 frames in total and 65536-frame chunks, the last chunk starts at 65536
            // and becomes 34464 silent frames. Stored like any other chunk, it is not decoded
            // again while it stays cached.
            if (chunkStart + chunkFrames >= total)
            {
                // The chunk that ends the file plays as silence.
                juce::AudioBuffer<float> silence (2, (int) (total - chunkStart));
                silence.clear();
                cache.store (generation, chunkStart, silence);
                break;
            }
            return fail ((chunk.errorText.isNotEmpty() ? chunk.errorText : juce::String ("Could not decode long-audio stream"))
                         + " [frame " + juce::String (chunkStart) + "/" + juce::String (total) + "]");
        }
        if (chunk.frameCount <= 0)
        {
            // Nothing decoded before the end of the file: the stream cannot
            // go on from here, and asking again would give nothing again.
            return fail ("Long-audio stream decoded nothing [frame " + juce::String (chunkStart) + "/" + juce::String (total) + "]");
        }
        if (! cache.store (generation, chunk.startFrame, chunk.samples))
            return fail ("Could not cache decoded long-audio stream chunk");
    }
    cache.pinWindow (&window, 1);
    return FillResult::done;
}

void DeckStreamPlayer::Load::latchError (const juce::String& text, bool refill)
{
    if (refill)
        latchRefillError (text);
    else
        latchLoadError (text);
}

// For errors before Ready. No renderer is attached yet, so the status can be replaced as a whole
// and the cache emptied.
void DeckStreamPlayer::Load::latchLoadError (const juce::String& text)
{
    if (! isCurrent())
        return;
    const uint64_t generation = request.generation;
    juce::Logger::writeToLog ("[deck.reader] Error latched (load, pre-Ready) gen=" + juce::String (generation) + " error=\"" + text + "\"");
    std::lock_guard<std::mutex> lock (mutex);
    status = {};
    status.generation = generation;
    status.state = DeckStreamStatus::Error;
    status.errorText = text;
    cache.configure (emptyInfo (generation), chunkFrames, loadChunkCount);
    cacheChunks.store (0, std::memory_order_relaxed);
}

// For errors after Ready. The render may be reading the cache, so it is left alone and what it
// holds can still play; length, rate and channels stay in the status as well. The reader ends
// after this, so nothing more is decoded for the load.
void DeckStreamPlayer::Load::latchRefillError (const juce::String& text)
{
    if (! isCurrent())
        return;
    const uint64_t generation = request.generation;
    juce::Logger::writeToLog ("[deck.reader] Error latched (refill, post-Ready) gen=" + juce::String (generation) + " error=\"" + text + "\"");
    std::lock_guard<std::mutex> lock (mutex);
    status.generation = generation;
    status.state = DeckStreamStatus::Error;
    status.errorText = text;
}

// ---------------------------------------------------------------------------

DeckStreamPlayer::RendererGuard::RendererGuard (std::atomic_flag& flag) noexcept : flag_ (flag)
{
    // Keeps the threads that control the renderer apart from one another. renderNextBlock does not
    // take this flag; against the audio thread, detachRender is what counts.
    while (flag_.test_and_set (std::memory_order_acquire))
        std::this_thread::yield();
}

DeckStreamPlayer::RendererGuard::~RendererGuard()
{
    flag_.clear (std::memory_order_release);
}

// startLoad copies the opener into the load, so replacing it affects later loads and not a running
// one.
DeckStreamPlayer::DeckStreamPlayer() : openSession (stream::openLongAudioStreamDecodeSession), runLog_ (std::make_shared<RunLog>())
{
}

DeckStreamPlayer::~DeckStreamPlayer()
{
    // Readers a shutdown has already waited for are not waited for again.
    shutdownWithin (load_ != nullptr ? readerStopWaitMs : 0);
    // A reader still stuck in a read holds its own load, and ends on its own.
    for (const auto& reader : readers_)
        juce::Logger::writeToLog ("[deck.reader] left running, stuck in a read gen=" + juce::String (reader.worker().request.generation)
                                  + " path=" + reader.worker().request.file.getFileName());
}

// This does not detach the render, so no block may be rendering meanwhile. The run log gets its
// own copy of the rate because readers log without touching the player.
void DeckStreamPlayer::prepare (double rate, int blockSize)
{
    blockSize = std::max (0, blockSize);
    deviceRate_.store (rate, std::memory_order_relaxed);
    runLog_->deviceRate.store (rate, std::memory_order_relaxed);
    blockSize_.store (blockSize, std::memory_order_relaxed);
    RendererGuard guard (rendererGuard_);
    renderer_.prepare (rate, blockSize);
}

bool DeckStreamPlayer::detachRender() noexcept
{
    // Clears active_, then looks at inRender_; the render raises inRender_, then looks at active_.
    // With sequentially consistent order at least one side sees the other, so true means no block
    // is using the renderer and later ones turn back at once. Weaker ordering would let both miss
    // each other.
    active_.exchange (false, std::memory_order_seq_cst);
    for (int i = 0; i < 65536; ++i)
        if (! inRender_.load (std::memory_order_seq_cst))
            return true;
    const int block = std::max (blockSize_.load (std::memory_order_relaxed), 1);
    const double rate = std::max (deviceRate_.load (std::memory_order_relaxed), 1.0);
    // Waits about eight blocks, at least 20 sleeps of 1 ms: 512 frames at 48000 Hz give 85, 64
    // frames would give 10 and are raised to 20. On false a block may still be inside, and active_
    // stays cleared.
    const int sleeps = std::max (20, (int) ((double) block * 8.0 * 1000.0 / rate));
    for (int i = 0; i < sleeps; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (! inRender_.load (std::memory_order_seq_cst))
            return true;
    }
    return false;
}

// Enabling just sets the flag. Disabling stops the renderer, provided the render lets go.
void DeckStreamPlayer::setEnabled (bool shouldBeEnabled)
{
    enabled_.store (shouldBeEnabled, std::memory_order_relaxed);
    if (! shouldBeEnabled && detachRender())
    {
        // The open run's fields are plain members of the audio thread, so they may be touched here
        // after a successful detach alone.
        endUnderrunRun();
        {
            RendererGuard guard (rendererGuard_);
            renderer_.stop();
        }
        logUnderrunRuns();
    }
}

// Does nothing while disabled or when the render does not let go; the load before then stays in
// place. Otherwise pollReady has to be called until it answers true, since the new stream is not
// attached here.
void DeckStreamPlayer::load (const juce::File& file, uint64_t generation)
{
    if (! isEnabled() || ! detachRender())
        return;
    // Must come before renderLoad_ is cleared, because closing a run signals that load's reader.
    endUnderrunRun();
    logUnderrunRuns();
    {
        // The renderer lets go of the load before: nothing may read the new
        // load's cache until it attaches.
        RendererGuard guard (rendererGuard_);
        renderer_.stop();
        renderer_.attach (emptyInfo (0), nullptr);
        renderLoad_ = nullptr;
    }
    DeckStreamLoadRequest request;
    request.generation = generation;
    request.file = file;
    startLoad (request);
    pendingGeneration_ = generation;
    loadPending_ = true;
}

// Quit is set before the signal, so a reader woken by it sees that it should end. Dropping the
// pointer gives up the player's share only; the reader's share keeps the load alive while it runs.
void DeckStreamPlayer::leaveCurrentLoad()
{
    if (load_ == nullptr)
        return;
    load_->quit.store (true, std::memory_order_seq_cst);
    load_->wake.signal();
    load_.reset();
}

int DeckStreamPlayer::runningReaders() const
{
    return readers_.running();
}

void DeckStreamPlayer::startLoad (const DeckStreamLoadRequest& request)
{
    // The reader before is asked to stop and not waited for: one stuck in a
    // read holds nothing of the player, and the new load starts at once.
    leaveCurrentLoad();
    // Collects readers that have already ended, without waiting for the rest.
    readers_.joinEnded (0);

    const int32_t frames = resolveChunkFrames (request.chunkFrames);
    auto load = std::make_shared<Load> (request, frames, openSession, runLog_);
    // Status and cache are filled in before the thread starts, so this needs no lock.
    load->status.generation = request.generation;
    load->status.state = DeckStreamStatus::Loading;
    load->cache.configure (emptyInfo (request.generation), frames, loadChunkCount);
    readers_.start (load, &Load::run);
    load_ = std::move (load);
}

// Answers true once per load, when its stream has been attached. A load that ended in an error
// keeps answering false; statusSnapshot tells why. The render stays detached afterwards, as
// active_ is not set again here.
bool DeckStreamPlayer::pollReady()
{
    if (! loadPending_ || ! isEnabled())
        return false;
    const auto status = statusSnapshot();
    if (status.state != DeckStreamStatus::Ready || status.generation != pendingGeneration_ || ! detachRender())
        return false;
    {
        RendererGuard guard (rendererGuard_);
        // The renderer gets a bare pointer into the load. It stays valid because load_ is not
        // dropped until the renderer has been detached from it.
        renderer_.attach ({ status.generation, status.sampleRate, status.totalFrames, status.channels }, &load_->cache);
        renderLoad_ = load_.get();
    }
    lastPosition_ = 0;
    loadPending_ = false;
    return true;
}

void DeckStreamPlayer::seek (int64_t frame)
{
    if (! isEnabled() || ! detachRender())
        return;
    endUnderrunRun();
    logUnderrunRuns();
    bool running = false;
    {
        RendererGuard guard (rendererGuard_);
        renderer_.seek (frame);
        // Read back from the renderer, so the next block's advance does not include the jump.
        lastPosition_ = renderer_.position();
        running = renderer_.running();
    }
    // Lets the audio thread in again if the renderer was running before; a stopped one stays
    // detached at its new position.
    active_.store (running, std::memory_order_seq_cst);
}

// On false the render did not let go in time, and the renderer has not been stopped.
bool DeckStreamPlayer::stopPlayback()
{
    if (! detachRender())
        return false;
    endUnderrunRun();
    {
        RendererGuard guard (rendererGuard_);
        renderer_.stop();
    }
    logUnderrunRuns();
    return true;
}

DeckStreamStatus DeckStreamPlayer::statusSnapshot() const
{
    if (load_ == nullptr)
        return {};
    std::lock_guard<std::mutex> lock (load_->mutex);
    return load_->status;
}

int32_t DeckStreamPlayer::cacheChunkCount() const noexcept
{
    return load_ != nullptr ? load_->cacheChunks.load (std::memory_order_relaxed) : 0;
}

uint64_t DeckStreamPlayer::requestCounter() const noexcept
{
    return load_ != nullptr ? load_->requestCounter.load (std::memory_order_relaxed) : 0;
}

// Equal to requestCounter when the reader has caught up; a gap means a window is still being
// filled.
uint64_t DeckStreamPlayer::servicedRequests() const noexcept
{
    return load_ != nullptr ? load_->servicedRequests.load (std::memory_order_acquire) : 0;
}

DeckStreamTiming DeckStreamPlayer::readTiming (bool* playing) const noexcept
{
    if (playing != nullptr)
        *playing = renderedPlaying_.load (std::memory_order_relaxed);
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // The sequence is odd while the render is writing and changes with each block. An even
        // value that is the same before and after the loads proves the four fields belong to one
        // block.
        const uint32_t before = timingSequence_.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        DeckStreamTiming timing;
        timing.positionFrames = timingPosition_.load (std::memory_order_relaxed);
        timing.renderTicks = timingTicks_.load (std::memory_order_relaxed);
        timing.advanceFrames = timingAdvance_.load (std::memory_order_relaxed);
        timing.blockMicros = timingMicros_.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        if (timingSequence_.load (std::memory_order_relaxed) == before)
            return timing;
    }
    // After eight clashes just the position is given, and the other fields keep their defaults.
    DeckStreamTiming fallback;
    fallback.positionFrames = renderedPosition_.load (std::memory_order_relaxed);
    return fallback;
}

void DeckStreamPlayer::renderNextBlock (juce::AudioBuffer<float>& work, int left, int right, int frames) noexcept
{
    // Raised before active_ is read, as detachRender relies on. Each way out has to lower it
    // again, or every later detach would run into its timeout.
    inRender_.exchange (true, std::memory_order_seq_cst);
    if (! active_.load (std::memory_order_seq_cst))
    {
        inRender_.exchange (false, std::memory_order_seq_cst);
        return;
    }

    renderer_.setTargetGain (volumeGain.load (std::memory_order_relaxed) * trackGain.load (std::memory_order_relaxed));
    renderer_.setTempo (tempoRatio.load (std::memory_order_relaxed));
    renderer_.setJogMode (jogMode.load (std::memory_order_relaxed));
    renderer_.setJogTargetVelocity (jogVelocity.load (std::memory_order_relaxed));
    renderer_.render (work, left, right, frames);

    const int64_t position = renderer_.position();
    const uint64_t generation = renderer_.generation();
    renderedGeneration_.store (generation, std::memory_order_relaxed);
    renderedPosition_.store (position, std::memory_order_relaxed);
    renderedPlaying_.store (renderer_.running(), std::memory_order_relaxed);
    renderedUnderrun_.store (renderer_.underrun(), std::memory_order_relaxed);

    // A track that was sounding finds its frames missing: the run goes on
    // until a block finds them again.
    if (renderer_.underrun() && renderer_.soundedSinceSeek())
    {
        // The run is recorded at the position reached by its first short block, and blocks add
        // their lengths: three of 512 frames make 1536, or 32 ms at 48000 Hz.
        if (! runOpen_)
        {
            runOpen_ = true;
            runGeneration_ = generation;
            runFrame_ = position;
            runFrames_ = 0;
        }
        runFrames_ += std::max (frames, 0);
    }
    else
    {
        endUnderrunRun();
    }

    const double rate = renderer_.deviceRate();
    const uint32_t sequence = timingSequence_.load (std::memory_order_relaxed);
    // From 6 the sequence goes to 7 while the fields change and to 8 when they are complete. The
    // fence keeps the field stores from being seen ahead of the odd value.
    timingSequence_.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    timingPosition_.store (position, std::memory_order_relaxed);
    timingTicks_.store (juce::Time::getHighResolutionTicks(), std::memory_order_relaxed);
    // Movement backwards counts as no advance.
    timingAdvance_.store (std::max<int64_t> (0, position - lastPosition_), std::memory_order_relaxed);
    // 512 frames at 48000 Hz give 10666 microseconds.
    timingMicros_.store (rate > 0.0 ? (int64_t) ((double) frames * 1000000.0 / rate) : 0, std::memory_order_relaxed);
    timingSequence_.store (sequence + 2, std::memory_order_release);
    lastPosition_ = position;

    // A stopped renderer asks for nothing, and the generation check keeps a position from reaching
    // a load it does not belong to.
    if (renderer_.running() && renderLoad_ != nullptr && renderLoad_->request.generation == generation)
    {
        renderLoad_->requestFrame.store (std::max<int64_t> (0, position), std::memory_order_relaxed);
        renderLoad_->requestFlag.store (true, std::memory_order_release);
        // The frame is stored first and published by this release, and the signal comes last, so a
        // woken reader finds both the new count and a position to match.
        renderLoad_->requestCounter.fetch_add (1, std::memory_order_release);
        renderLoad_->wake.signal();
    }
    inRender_.exchange (false, std::memory_order_seq_cst);
}

// Can be called again after a timeout, with the readers still running being waited for once more.
bool DeckStreamPlayer::shutdownWithin (int timeoutMs) noexcept
{
    const bool detached = detachRender();
    if (detached)
        endUnderrunRun();
    {
        RendererGuard guard (rendererGuard_);
        renderer_.stop();
        renderer_.attach (emptyInfo (0), nullptr);
        if (detached)
            renderLoad_ = nullptr;
    }
    logUnderrunRuns();
    loadPending_ = false;
    // A render that did not let go in time still reads the load: it stays
    // the player's until its end.
    if (detached)
    {
        leaveCurrentLoad();
    }
    else if (load_ != nullptr)
    {
        // The reader is told to end, but the pointer is kept, because the render may still use the
        // cache behind it.
        load_->quit.store (true, std::memory_order_seq_cst);
        load_->wake.signal();
    }
    // Quit has been signalled by now, so the wait, at most timeoutMs, is for readers that know
    // they should end.
    return readers_.joinEnded (timeoutMs);
}

void DeckStreamPlayer::shutdown() noexcept
{
    shutdownWithin (readerStopWaitMs);
}

// Called by the render, or by another thread after a successful detach. Without an open run it
// does nothing, so calling it twice logs one run.
void DeckStreamPlayer::endUnderrunRun() noexcept
{
    if (! runOpen_)
        return;
    runOpen_ = false;
    runLog_->add ({ runGeneration_, runFrame_, runFrames_ });
    underrunRuns_.fetch_add (1, std::memory_order_relaxed);
    // Wakes the reader to write the run to the log, which the audio thread leaves to it.
    if (renderLoad_ != nullptr)
        renderLoad_->wake.signal();
}

// Lets the control side write runs out at once, as the reader that would do it may be about to be
// left.
void DeckStreamPlayer::logUnderrunRuns()
{
    runLog_->logEnded();
}
} // namespace plinova
