/*
 * Copies rows read through the connection into a map, from which the rate and metadata queries are
 * answered. One mutex guards the map, and the connection is read with it free, so a slow read
 * holds up no lookup. A key must go through load or ensure first, or the queries find nothing.
 */
#include "residency/ShadowPlannerMetaBackend.h"

#include "residency/CueMetaConnection.h"
#include "residency/CueMetaKeys.h"

namespace plinova
{
size_t ShadowPlannerMetaBackend::KeyHash::operator() (const juce::String& key) const noexcept
{
    return static_cast<size_t> (CueMetaKeys::textHash (key));
}

bool ShadowPlannerMetaBackend::load (const juce::String& mediaKey)
{
    // Counted before the checks, so attempts that fail count too.
    loads_.fetch_add (1);
    if (connection_ == nullptr)
        return false;

    const auto row = connection_->readReadyRow (mediaKey);
    // An entry cached earlier for the key stays as it was.
    if (! row.found)
        return false;

    std::lock_guard lock (mutex_);
    cache_[mediaKey] = Cached { row.srcFrames, row.srcRate, row.channels, row.lufs, row.seekSafe };
    return true;
}

bool ShadowPlannerMetaBackend::ensure (const juce::String& mediaKey)
{
    if (connection_ == nullptr)
        return false;
    {
        std::lock_guard lock (mutex_);
        if (cache_.count (mediaKey) != 0)
            return true;
    }
    // The lock is gone by here: load takes the same mutex, which is not recursive.
    return load (mediaKey);
}

bool ShadowPlannerMetaBackend::sourceRate (const juce::String& mediaKey, double& rate) const
{
    std::lock_guard lock (mutex_);
    const auto found = cache_.find (mediaKey);
    // Written as a negation so that a NaN rate is refused too; `rate` is then left untouched.
    if (found == cache_.end() || ! (found->second.srcRate > 0.0))
        return false;
    rate = found->second.srcRate;
    return true;
}

uint8_t ShadowPlannerMetaBackend::lookup (const juce::String& mediaKey, CueMeta& out)
{
    std::lock_guard lock (mutex_);
    const auto found = cache_.find (mediaKey);
    if (found == cache_.end())
        return 0;

    out.mediaKey = mediaKey;
    out.srcFrames = found->second.srcFrames;
    out.srcRate = found->second.srcRate;
    out.channels = found->second.channels;
    out.lufs = found->second.lufs;
    out.seekSafe = found->second.seekSafe;
    out.found = true;
    return 1;
}
} // namespace plinova
