/*
 * Shares walks between threads through one process-wide store behind a mutex, which files of
 * unknown identity never enter.
 */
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
    // The caller's shared pointer keeps the walk alive even if its entry is dropped later.
    return walks_.find (file);
}

void Mp3WalkCache::keep (const OpenedFileIdentity& file, std::shared_ptr<const Mp3Walk> walk)
{
    if (! file.isKnown())
        return;
    const std::lock_guard<std::mutex> lock (mutex_);
    walks_.keep (file, std::move (walk));
}
} // namespace plinova
