#include "engine/DeckStreamPlayer.h"

#include "engine/LongAudioStreamDecodeSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plinova
{
namespace
{
    int32_t resolveChunkFrames (int32_t frames) { return frames <= 0 ? DeckStreamPlayer::defaultChunkFrames : std::min (frames, 1048576); }

    LongAudioStreamInfo emptyInfo (uint64_t generation) { return { generation, 48000.0, 0, 2 }; }
} // namespace

int32_t DeckStreamPlayer::chunkCountFor (double seconds, double rate, int32_t chunkFrames) noexcept
{
    if (! (seconds > 0.0) || ! (rate > 0.0) || chunkFrames <= 0)
        return loadChunkCount;
    const double chunks = std::ceil (seconds * rate / (double) chunkFrames) + 1.0;
    return (int32_t) std::clamp (chunks, (double) loadChunkCount, (double) maxChunkCount);
}

DeckStreamPlayer::RendererGuard::RendererGuard (std::atomic_flag& flag) noexcept : flag_ (flag)
{
    while (flag_.test_and_set (std::memory_order_acquire))
        std::this_thread::yield();
}

DeckStreamPlayer::RendererGuard::~RendererGuard()
{
    flag_.clear (std::memory_order_release);
}

DeckStreamPlayer::DeckStreamPlayer() : openSession (stream::openLongAudioStreamDecodeSession)
{
}

DeckStreamPlayer::~DeckStreamPlayer()
{
    shutdown();
}

void DeckStreamPlayer::prepare (double rate, int blockSize)
{
    blockSize = std::max (0, blockSize);
    deviceRate_.store (rate, std::memory_order_relaxed);
    blockSize_.store (blockSize, std::memory_order_relaxed);
    RendererGuard guard (rendererGuard_);
    renderer_.prepare (rate, blockSize);
}

bool DeckStreamPlayer::detachRender() noexcept
{
    active_.exchange (false, std::memory_order_seq_cst);
    for (int i = 0; i < 65536; ++i)
        if (! inRender_.load (std::memory_order_seq_cst))
            return true;
    const int block = std::max (blockSize_.load (std::memory_order_relaxed), 1);
    const double rate = std::max (deviceRate_.load (std::memory_order_relaxed), 1.0);
    const int sleeps = std::max (20, (int) ((double) block * 8.0 * 1000.0 / rate));
    for (int i = 0; i < sleeps; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (! inRender_.load (std::memory_order_seq_cst))
            return true;
    }
    return false;
}

void DeckStreamPlayer::setEnabled (bool shouldBeEnabled)
{
    enabled_.store (shouldBeEnabled, std::memory_order_relaxed);
    if (! shouldBeEnabled && detachRender())
    {
        endUnderrunRun();
        {
            RendererGuard guard (rendererGuard_);
            renderer_.stop();
        }
        logUnderrunRuns();
    }
}

void DeckStreamPlayer::load (const juce::File& file, uint64_t generation)
{
    if (! isEnabled() || ! detachRender())
        return;
    endUnderrunRun();
    logUnderrunRuns();
    {
        // The renderer lets go of the cache too: the new load's reader
        // reconfigures it, and nothing may read it until the load attaches.
        RendererGuard guard (rendererGuard_);
        renderer_.stop();
        renderer_.attach (emptyInfo (0), nullptr);
    }
    DeckStreamLoadRequest request;
    request.generation = generation;
    request.file = file;
    startLoad (request);
    pendingGeneration_ = generation;
    loadPending_ = true;
}

void DeckStreamPlayer::joinReader()
{
    quit_.store (true, std::memory_order_seq_cst);
    readerWake_.signal();
    if (reader_.joinable())
        reader_.join();
}

void DeckStreamPlayer::startLoad (const DeckStreamLoadRequest& request)
{
    joinReader();
    const int32_t frames = resolveChunkFrames (request.chunkFrames);

    currentGeneration_.store (request.generation, std::memory_order_seq_cst);
    quit_.store (false, std::memory_order_seq_cst);
    requestFlag_.store (false, std::memory_order_relaxed);
    requestGeneration_.store (0, std::memory_order_relaxed);
    requestFrame_.store (0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock (mutex_);
        status_ = {};
        status_.generation = request.generation;
        status_.state = DeckStreamStatus::Loading;
        cache_.configure (emptyInfo (request.generation), frames, loadChunkCount);
        cacheChunks_.store (0, std::memory_order_relaxed);
    }
    reader_ = std::thread ([this, request, frames] { runReader (request, frames); });
}

bool DeckStreamPlayer::isCurrent (uint64_t generation) const noexcept
{
    return ! quit_.load (std::memory_order_seq_cst) && currentGeneration_.load (std::memory_order_seq_cst) == generation;
}

void DeckStreamPlayer::runReader (DeckStreamLoadRequest request, int32_t chunkFrames)
{
    juce::Thread::setCurrentThreadName ("Plinova deck reader");
    readStream (request, chunkFrames);
    logUnderrunRuns();
}

void DeckStreamPlayer::readStream (const DeckStreamLoadRequest& request, int32_t chunkFrames)
{
    const uint64_t generation = request.generation;
    auto session = openSession (request.file, generation);
    if (! isCurrent (generation))
        return;
    if (session == nullptr)
    {
        latchLoadError (generation, "Could not open long-audio stream: " + request.file.getFullPathName(), chunkFrames);
        return;
    }

    int64_t start = requestFlag_.load (std::memory_order_acquire) ? std::max<int64_t> (0, requestFrame_.load (std::memory_order_relaxed)) : 0;
    start = start / chunkFrames * chunkFrames;
    auto chunk = session->decode (start, chunkFrames);
    if (! isCurrent (generation))
        return;
    if (! chunk.ok)
    {
        latchLoadError (generation, chunk.errorText.isNotEmpty() ? chunk.errorText : juce::String ("Could not decode long-audio stream"),
                        chunkFrames);
        return;
    }
    const LongAudioStreamInfo info = chunk.info;
    // The read-ahead in chunks, from seconds at the file's own rate.
    const int32_t chunkCount = request.chunkCount > 0 ? std::min (request.chunkCount, maxChunkCount)
                                                      : chunkCountFor (readAheadSeconds, info.sampleRate, chunkFrames);
    cache_.configure (info, chunkFrames, chunkCount);
    cacheChunks_.store (chunkCount, std::memory_order_relaxed);
    if (chunk.frameCount > 0)
        cache_.store (generation, chunk.startFrame, chunk.samples);
    chunk = {};
    if (refillWindow (generation, *session, start, chunkFrames, std::min (loadChunkCount, chunkCount), Fill::load, 0)
        != FillResult::done)
        return;

    if (isCurrent (generation))
    {
        std::lock_guard<std::mutex> lock (mutex_);
        if (isCurrent (generation))
        {
            status_ = {};
            status_.generation = generation;
            status_.state = DeckStreamStatus::Ready;
            status_.totalFrames = info.totalFrames;
            status_.sampleRate = info.sampleRate;
            status_.channels = info.channels;
        }
    }

    uint64_t seen = requestCounter_.load (std::memory_order_acquire);
    servicedRequests_.store (seen, std::memory_order_release);
    bool toppedUp = false;
    while (isCurrent (generation))
    {
        logUnderrunRuns();
        const uint64_t counter = requestCounter_.load (std::memory_order_acquire);
        if (counter == seen)
        {
            if (! toppedUp)
            {
                // The rest of the read-ahead, before the render asks for it.
                toppedUp = true;
                if (refillWindow (generation, *session, start, chunkFrames, chunkCount, Fill::topUp, seen) == FillResult::failed)
                    return;
                continue;
            }
            // Until the render asks for more, a run of underruns ends, or
            // the load is ended.
            readerWake_.wait();
            continue;
        }
        seen = counter;
        toppedUp = true;
        const int64_t frame = requestFlag_.load (std::memory_order_acquire) ? requestFrame_.load (std::memory_order_relaxed) : 0;
        const auto result = refillWindow (generation, *session, frame, chunkFrames, chunkCount, Fill::request, seen);
        if (result == FillResult::failed)
            return;
        if (result == FillResult::done)
            servicedRequests_.store (seen, std::memory_order_release);
    }
}

DeckStreamPlayer::FillResult DeckStreamPlayer::refillWindow (uint64_t generation, stream::LongAudioStreamDecodeSession& session,
                                                             int64_t startFrame, int32_t chunkFrames, int32_t chunkCount,
                                                             Fill fill, uint64_t request)
{
    const int64_t total = cache_.info().totalFrames;
    if (total <= 0 || chunkFrames <= 0)
        return FillResult::done;
    const int64_t base = std::clamp<int64_t> (startFrame, 0, total - 1) / chunkFrames * chunkFrames;
    const int64_t length = std::min<int64_t> ((int64_t) chunkFrames * chunkCount, 0x7fffffff);
    const DecodedChunkCache::FrameRange window { base, (int32_t) length };
    cache_.pinWindow (&window, 1);

    // A window of several seconds takes a while to decode: a request that
    // came meanwhile for a place outside it (a seek) is served first.
    const auto superseded = [&]
    {
        if (fill == Fill::load || requestCounter_.load (std::memory_order_acquire) == request)
            return false;
        const int64_t wanted = requestFrame_.load (std::memory_order_relaxed);
        return fill == Fill::topUp || wanted < base || wanted >= base + length;
    };
    // While topping up, a chunk that cannot be decoded ends the top-up; the
    // request whose window reaches it reports it.
    const auto fail = [&] (const juce::String& text)
    {
        if (fill == Fill::topUp)
            return FillResult::done;
        latchError (generation, text, chunkFrames, fill == Fill::request);
        return FillResult::failed;
    };

    juce::AudioBuffer<float> probe (cache_.info().channels, 1);
    for (int i = 0; i < chunkCount; ++i)
    {
        if (! isCurrent (generation))
            return FillResult::failed;
        if (superseded())
            return FillResult::superseded;
        const int64_t chunkStart = base + (int64_t) i * chunkFrames;
        if (chunkStart >= total)
            break;
        if (cache_.read (generation, chunkStart, 1, probe, 0).complete)
            continue;
        auto chunk = session.decode (chunkStart, chunkFrames);
        if (! isCurrent (generation))
            return FillResult::failed;
        if (! chunk.ok)
        {
            if (chunkStart + chunkFrames >= total)
            {
                // The chunk that ends the file plays as silence.
                juce::AudioBuffer<float> silence (2, (int) (total - chunkStart));
                silence.clear();
                cache_.store (generation, chunkStart, silence);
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
        if (! cache_.store (generation, chunk.startFrame, chunk.samples))
            return fail ("Could not cache decoded long-audio stream chunk");
    }
    cache_.pinWindow (&window, 1);
    return FillResult::done;
}

void DeckStreamPlayer::latchError (uint64_t generation, const juce::String& text, int32_t chunkFrames, bool refill)
{
    if (refill)
        latchRefillError (generation, text);
    else
        latchLoadError (generation, text, chunkFrames);
}

void DeckStreamPlayer::latchLoadError (uint64_t generation, const juce::String& text, int32_t chunkFrames)
{
    if (! isCurrent (generation))
        return;
    juce::Logger::writeToLog ("[deck.reader] Error latched (load, pre-Ready) gen=" + juce::String (generation) + " error=\"" + text + "\"");
    std::lock_guard<std::mutex> lock (mutex_);
    if (! isCurrent (generation))
        return;
    status_ = {};
    status_.generation = generation;
    status_.state = DeckStreamStatus::Error;
    status_.errorText = text;
    cache_.configure (emptyInfo (generation), resolveChunkFrames (chunkFrames), loadChunkCount);
    cacheChunks_.store (0, std::memory_order_relaxed);
}

void DeckStreamPlayer::latchRefillError (uint64_t generation, const juce::String& text)
{
    if (! isCurrent (generation))
        return;
    juce::Logger::writeToLog ("[deck.reader] Error latched (refill, post-Ready) gen=" + juce::String (generation) + " error=\"" + text + "\"");
    std::lock_guard<std::mutex> lock (mutex_);
    if (! isCurrent (generation))
        return;
    status_.generation = generation;
    status_.state = DeckStreamStatus::Error;
    status_.errorText = text;
}

bool DeckStreamPlayer::pollReady()
{
    if (! loadPending_ || ! isEnabled())
        return false;
    const auto status = statusSnapshot();
    if (status.state != DeckStreamStatus::Ready || status.generation != pendingGeneration_ || ! detachRender())
        return false;
    {
        RendererGuard guard (rendererGuard_);
        renderer_.attach ({ status.generation, status.sampleRate, status.totalFrames, status.channels }, &cache_);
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
        lastPosition_ = renderer_.position();
        running = renderer_.running();
    }
    active_.store (running, std::memory_order_seq_cst);
}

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
    std::lock_guard<std::mutex> lock (mutex_);
    return status_;
}

DeckStreamTiming DeckStreamPlayer::readTiming (bool* playing) const noexcept
{
    if (playing != nullptr)
        *playing = renderedPlaying_.load (std::memory_order_relaxed);
    for (int attempt = 0; attempt < 8; ++attempt)
    {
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
    DeckStreamTiming fallback;
    fallback.positionFrames = renderedPosition_.load (std::memory_order_relaxed);
    return fallback;
}

void DeckStreamPlayer::renderNextBlock (juce::AudioBuffer<float>& work, int left, int right, int frames) noexcept
{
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
    timingSequence_.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    timingPosition_.store (position, std::memory_order_relaxed);
    timingTicks_.store (juce::Time::getHighResolutionTicks(), std::memory_order_relaxed);
    timingAdvance_.store (std::max<int64_t> (0, position - lastPosition_), std::memory_order_relaxed);
    timingMicros_.store (rate > 0.0 ? (int64_t) ((double) frames * 1000000.0 / rate) : 0, std::memory_order_relaxed);
    timingSequence_.store (sequence + 2, std::memory_order_release);
    lastPosition_ = position;

    if (renderer_.running())
    {
        const uint64_t current = currentGeneration_.load (std::memory_order_relaxed);
        if (current != 0 && current == generation)
        {
            requestFrame_.store (std::max<int64_t> (0, position), std::memory_order_relaxed);
            requestGeneration_.store (generation, std::memory_order_relaxed);
            requestFlag_.store (true, std::memory_order_release);
            requestCounter_.fetch_add (1, std::memory_order_release);
            readerWake_.signal();
        }
    }
    inRender_.exchange (false, std::memory_order_seq_cst);
}

void DeckStreamPlayer::shutdown() noexcept
{
    joinReader();
    if (detachRender())
        endUnderrunRun();
    {
        RendererGuard guard (rendererGuard_);
        renderer_.stop();
        renderer_.attach (emptyInfo (0), nullptr);
    }
    logUnderrunRuns();
    std::lock_guard<std::mutex> lock (mutex_);
    cache_.release();
    cacheChunks_.store (0, std::memory_order_relaxed);
    status_.errorText = {};
}

void DeckStreamPlayer::endUnderrunRun() noexcept
{
    if (! runOpen_)
        return;
    runOpen_ = false;
    {
        const auto scope = endedRunsFifo_.write (1);
        if (scope.blockSize1 > 0)
            endedRuns_[(size_t) scope.startIndex1] = { runGeneration_, runFrame_, runFrames_ };
        else
            unloggedRuns_.fetch_add (1, std::memory_order_relaxed);
    }
    underrunRuns_.fetch_add (1, std::memory_order_relaxed);
    readerWake_.signal();
}

void DeckStreamPlayer::logUnderrunRuns()
{
    std::array<UnderrunRun, runLogSize> runs;
    int count = 0;
    uint64_t unlogged = 0;
    {
        std::lock_guard<std::mutex> lock (runLogMutex_);
        const auto scope = endedRunsFifo_.read (endedRunsFifo_.getNumReady());
        for (int i = 0; i < scope.blockSize1; ++i)
            runs[(size_t) count++] = endedRuns_[(size_t) (scope.startIndex1 + i)];
        for (int i = 0; i < scope.blockSize2; ++i)
            runs[(size_t) count++] = endedRuns_[(size_t) (scope.startIndex2 + i)];
        unlogged = unloggedRuns_.exchange (0, std::memory_order_relaxed);
    }
    const double rate = std::max (deviceRate(), 1.0);
    for (int i = 0; i < count; ++i)
    {
        const auto& run = runs[(size_t) i];
        juce::Logger::writeToLog ("[deck] underrun gen=" + juce::String (run.generation) + " frame=" + juce::String (run.frame)
                                  + " frames=" + juce::String (run.frames) + " ms="
                                  + juce::String ((double) run.frames * 1000.0 / rate, 1));
    }
    if (unlogged > 0)
        juce::Logger::writeToLog ("[deck] underrun runs=" + juce::String (unlogged) + " not logged one by one");
}
} // namespace plinova
