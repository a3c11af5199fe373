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
    return walks_.find (key);
}

std::shared_ptr<const FfmpegStreamWalk>
AacWalkCache::findOrWalk (const Key& key, const std::function<std::shared_ptr<const FfmpegStreamWalk>()>& walk)
{
    if (! key.isKnown())
        return walk();
    {
        std::unique_lock<std::mutex> lock (mutex_);
        walked_.wait (lock, [&] { return walking_.count (key) == 0; });
        if (auto known = walks_.find (key))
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
        walks_.keep (key, made);
    }
    walked_.notify_all();
    return made;
}

} // namespace plinova
