#include "engine/DeckStreamPlayer.h"

#include "engine/LongAudioStreamDecodeSession.h"

#include <algorithm>
#include <chrono>

namespace plinova
{
namespace
{
    int32_t resolveChunkFrames (int32_t frames) { return frames <= 0 ? DeckStreamPlayer::defaultChunkFrames : std::min (frames, 1048576); }
    int32_t resolveChunkCount (int32_t count) { return count <= 0 ? DeckStreamPlayer::defaultChunkCount : std::min (count, 256); }

    LongAudioStreamInfo emptyInfo (uint64_t generation) { return { generation, 48000.0, 0, 2 }; }
} // namespace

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
        RendererGuard guard (rendererGuard_);
        renderer_.stop();
    }
}

void DeckStreamPlayer::load (const juce::File& file, uint64_t generation)
{
    if (! isEnabled() || ! detachRender())
        return;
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
    const int32_t count = resolveChunkCount (request.chunkCount);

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
        cache_.configure (emptyInfo (request.generation), frames, count);
    }
    reader_ = std::thread ([this, request, frames, count] { runReader (request, frames, count); });
}

bool DeckStreamPlayer::isCurrent (uint64_t generation) const noexcept
{
    return ! quit_.load (std::memory_order_seq_cst) && currentGeneration_.load (std::memory_order_seq_cst) == generation;
}

void DeckStreamPlayer::runReader (DeckStreamLoadRequest request, int32_t chunkFrames, int32_t chunkCount)
{
    juce::Thread::setCurrentThreadName ("Plinova deck reader");
    const uint64_t generation = request.generation;
    auto session = openSession (request.file, generation);
    if (! isCurrent (generation))
        return;
    if (session == nullptr)
    {
        latchLoadError (generation, "Could not open long-audio stream: " + request.file.getFullPathName(), chunkFrames, chunkCount);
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
                        chunkFrames, chunkCount);
        return;
    }
    const LongAudioStreamInfo info = chunk.info;
    cache_.configure (info, chunkFrames, chunkCount);
    if (chunk.frameCount > 0)
        cache_.store (generation, chunk.startFrame, chunk.samples);
    chunk = {};
    if (! refillWindow (generation, *session, start, chunkFrames, chunkCount, false))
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
    while (isCurrent (generation))
    {
        const uint64_t counter = requestCounter_.load (std::memory_order_acquire);
        if (counter == seen)
        {
            // Until the render asks for more, or the load is ended.
            readerWake_.wait();
            continue;
        }
        seen = counter;
        const int64_t frame = requestFlag_.load (std::memory_order_acquire) ? requestFrame_.load (std::memory_order_relaxed) : 0;
        if (! refillWindow (generation, *session, frame, chunkFrames, chunkCount, true))
            return;
        servicedRequests_.store (seen, std::memory_order_release);
    }
}

bool DeckStreamPlayer::refillWindow (uint64_t generation, stream::LongAudioStreamDecodeSession& session, int64_t startFrame,
                                     int32_t chunkFrames, int32_t chunkCount, bool refill)
{
    const int64_t total = cache_.info().totalFrames;
    if (total <= 0 || chunkFrames <= 0)
        return true;
    const int64_t base = std::clamp<int64_t> (startFrame, 0, total - 1) / chunkFrames * chunkFrames;
    const DecodedChunkCache::FrameRange window { base, (int32_t) std::min<int64_t> ((int64_t) chunkFrames * chunkCount, 0x7fffffff) };
    cache_.pinWindow (&window, 1);

    juce::AudioBuffer<float> probe (cache_.info().channels, 1);
    for (int i = 0; i < chunkCount; ++i)
    {
        if (! isCurrent (generation))
            return false;
        const int64_t chunkStart = base + (int64_t) i * chunkFrames;
        if (chunkStart >= total)
            break;
        if (cache_.read (generation, chunkStart, 1, probe, 0).complete)
            continue;
        auto chunk = session.decode (chunkStart, chunkFrames);
        if (! isCurrent (generation))
            return false;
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
            const auto text = (chunk.errorText.isNotEmpty() ? chunk.errorText : juce::String ("Could not decode long-audio stream"))
                              + " [frame " + juce::String (chunkStart) + "/" + juce::String (total) + "]";
            latchError (generation, text, chunkFrames, chunkCount, refill);
            return false;
        }
        if (chunk.frameCount <= 0)
        {
            // Nothing decoded before the end of the file: the stream cannot
            // go on from here, and asking again would give nothing again.
            latchError (generation,
                        "Long-audio stream decoded nothing [frame " + juce::String (chunkStart) + "/" + juce::String (total) + "]",
                        chunkFrames, chunkCount, refill);
            return false;
        }
        if (! cache_.store (generation, chunk.startFrame, chunk.samples))
        {
            latchError (generation, "Could not cache decoded long-audio stream chunk", chunkFrames, chunkCount, refill);
            return false;
        }
    }
    cache_.pinWindow (&window, 1);
    return true;
}

void DeckStreamPlayer::latchError (uint64_t generation, const juce::String& text, int32_t chunkFrames, int32_t chunkCount, bool refill)
{
    if (refill)
        latchRefillError (generation, text);
    else
        latchLoadError (generation, text, chunkFrames, chunkCount);
}

void DeckStreamPlayer::latchLoadError (uint64_t generation, const juce::String& text, int32_t chunkFrames, int32_t chunkCount)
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
    cache_.configure (emptyInfo (generation), resolveChunkFrames (chunkFrames), resolveChunkCount (chunkCount));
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
    RendererGuard guard (rendererGuard_);
    renderer_.stop();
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
    detachRender();
    {
        RendererGuard guard (rendererGuard_);
        renderer_.stop();
        renderer_.attach (emptyInfo (0), nullptr);
    }
    std::lock_guard<std::mutex> lock (mutex_);
    cache_.release();
    status_.errorText = {};
}
} // namespace plinova
