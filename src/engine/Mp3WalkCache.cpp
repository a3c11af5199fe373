#include "engine/Mp3WalkCache.h"

namespace plinova
{
Mp3WalkCache& Mp3WalkCache::instance()
{
    static Mp3WalkCache cache;
    return cache;
}

std::shared_ptr<const Mp3Walk> Mp3WalkCache::find (const OpenedFileIdentity& file)
{
    if (! file.isKnown())
        return nullptr;
    const std::lock_guard<std::mutex> lock (mutex_);
    const auto it = entries_.find (file);
    if (it == entries_.end())
        return nullptr;
    usedOrder_.splice (usedOrder_.begin(), usedOrder_, it->second.used);
    return it->second.walk;
}

void Mp3WalkCache::keep (const OpenedFileIdentity& file, std::shared_ptr<const Mp3Walk> walk)
{
    if (! file.isKnown() || walk == nullptr || walk->places.size() > maxPlaces)
        return;
    const std::lock_guard<std::mutex> lock (mutex_);
    if (const auto it = entries_.find (file); it != entries_.end())
    {
        places_ -= it->second.walk->places.size();
        usedOrder_.erase (it->second.used);
        entries_.erase (it);
    }
    while (! entries_.empty() && (entries_.size() >= maxEntries || places_ + walk->places.size() > maxPlaces))
        dropLeastUsed();
    places_ += walk->places.size();
    usedOrder_.push_front (file);
    entries_[file] = { std::move (walk), usedOrder_.begin() };
}

void Mp3WalkCache::dropLeastUsed()
{
    const auto it = entries_.find (usedOrder_.back());
    places_ -= it->second.walk->places.size();
    entries_.erase (it);
    usedOrder_.pop_back();
}
} // namespace plinova
