#include "engine/AacWalkCache.h"

#include "engine/FlacWalkCache.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plinova
{
namespace
{
// How often one waiting for a walk asks whether it should stop waiting.
constexpr auto kAacWaitSlice = std::chrono::milliseconds (50);

// A real stream's length that a walk counts whole whatever its packets, and
// the bytes a packet of real audio takes at least.
constexpr double kAacWalkBaseSeconds = 7200.0;
constexpr int64_t kAacSamplesPerPacket = 1024;
constexpr int64_t kAacLeastBytesPerPacket = 64;

// The two hours' part set by a test; 0 while the program's own is in force.
std::atomic<int64_t> aacBaseWorkSet { 0 };

// A walk is final when no later walk of the file could go further.
bool isFinal (const std::shared_ptr<const FfmpegStreamWalk>& walk)
{
    return walk != nullptr && walk->end != FfmpegStreamWalk::End::stopped;
}
} // namespace

AacWalkCache& AacWalkCache::instance()
{
    static AacWalkCache cache;
    return cache;
}

std::shared_ptr<const FfmpegStreamWalk> AacWalkCache::find (const Key& key)
{
    if (! key.isKnown())
        return nullptr;
    const std::lock_guard<std::mutex> lock (mutex_);
    return walks_.find (key);
}

std::shared_ptr<const FfmpegStreamWalk> AacWalkCache::findOrWalk (const Key& key, const Walker& walk)
{
    if (! key.isKnown())
        return walk (nullptr);
    // The message thread waits for no walk: a live control waits for nothing.
    const bool mayWait = ! juce::MessageManager::existsAndIsCurrentThread();
    std::shared_ptr<const FfmpegStreamWalk> from;
    {
        std::unique_lock<std::mutex> lock (mutex_);
        for (;;)
        {
            auto known = walks_.find (key);
            if (isFinal (known))
                return known;
            if (walking_.count (key) == 0)
            {
                walking_.insert (key);
                from = std::move (known);
                break;
            }
            if (! mayWait)
                return known;
            ++waiting_;
            walked_.wait_for (lock, kAacWaitSlice);
            lock.unlock();
            const bool stopNow = walkerAskedToStop();
            lock.lock();
            --waiting_;
            if (stopNow)
                return walks_.find (key);
        }
    }

    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock (hookMutex_);
        hook = walkStartHook_;
    }

    std::shared_ptr<const FfmpegStreamWalk> made;
    try
    {
        if (hook)
            hook();
        made = walk (from);
    }
    catch (...)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex_);
            walking_.erase (key);
        }
        walked_.notify_all();
        throw;
    }

    {
        const std::lock_guard<std::mutex> lock (mutex_);
        walking_.erase (key);
        if (made != nullptr)
            walks_.keep (key, made);
    }
    walked_.notify_all();
    return made;
}

bool AacWalkCache::walkerAskedToStop()
{
    // The same ask a FLAC walk heeds.
    return FlacWalkCache::walkerAskedToStop();
}

void AacWalkCache::setWalkStartHook (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex_);
    walkStartHook_ = std::move (hook);
}

int64_t aacWalkWork (int64_t fileBytes, double sampleRate) noexcept
{
    const auto set = aacBaseWorkSet.load (std::memory_order_relaxed);
    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? std::min (sampleRate, 768000.0) : 96000.0;
    const int64_t base = set > 0 ? set : (int64_t) std::ceil (kAacWalkBaseSeconds * rate / (double) kAacSamplesPerPacket);
    return base + std::max<int64_t> (fileBytes, 0) / kAacLeastBytesPerPacket;
}

void setAacWalkBaseWork (int64_t packets) noexcept
{
    aacBaseWorkSet.store (std::max<int64_t> (packets, 0), std::memory_order_relaxed);
}
} // namespace plinova
