#include "engine/AacWalkCache.h"

namespace plinova
{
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
    return findLocked (key);
}

std::shared_ptr<const FfmpegStreamWalk>
AacWalkCache::findOrWalk (const Key& key, const std::function<std::shared_ptr<const FfmpegStreamWalk>()>& walk)
{
    if (! key.isKnown())
        return walk();
    {
        std::unique_lock<std::mutex> lock (mutex_);
        walked_.wait (lock, [&] { return walking_.count (key) == 0; });
        if (auto known = findLocked (key))
            return known;
        walking_.insert (key);
    }

    std::shared_ptr<const FfmpegStreamWalk> made;
    try
    {
        made = walk();
    }
    catch (...)
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        walking_.erase (key);
        walked_.notify_all();
        throw;
    }

    {
        const std::lock_guard<std::mutex> lock (mutex_);
        walking_.erase (key);
        keepLocked (key, made);
    }
    walked_.notify_all();
    return made;
}

std::shared_ptr<const FfmpegStreamWalk> AacWalkCache::findLocked (const Key& key)
{
    const auto it = entries_.find (key);
    if (it == entries_.end())
        return nullptr;
    usedOrder_.splice (usedOrder_.begin(), usedOrder_, it->second.used);
    return it->second.walk;
}

void AacWalkCache::keepLocked (const Key& key, std::shared_ptr<const FfmpegStreamWalk> walk)
{
    if (walk == nullptr || walk->places.size() > maxPlaces)
        return;
    if (const auto it = entries_.find (key); it != entries_.end())
    {
        places_ -= it->second.walk->places.size();
        usedOrder_.erase (it->second.used);
        entries_.erase (it);
    }
    while (! entries_.empty() && (entries_.size() >= maxEntries || places_ + walk->places.size() > maxPlaces))
        dropLeastUsed();
    places_ += walk->places.size();
    usedOrder_.push_front (key);
    entries_[key] = { std::move (walk), usedOrder_.begin() };
}

void AacWalkCache::dropLeastUsed()
{
    const auto it = entries_.find (usedOrder_.back());
    places_ -= it->second.walk->places.size();
    entries_.erase (it);
    usedOrder_.pop_back();
}
} // namespace plinova
