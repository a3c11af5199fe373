/*
 * Keeps cue records apart from the tier lists that name them, and joins the two when a snapshot is
 * asked for. An id without a record is passed over, so lists and records may arrive in either
 * order. One mutex covers both, and a snapshot holds it across all four tiers, so they show the
 * same state.
 */
#include "residency/host/CueTopologyProvider.h"

#include <algorithm>
#include <cmath>

namespace plinova::host
{
uint64_t fnv1aOfId (uint64_t id) noexcept
{
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i)
    {
        // Id 0x0102 mixes in 0x02, then 0x01, then six zero bytes, which still multiply.
        h ^= (id >> (8 * i)) & 0xffu;
        h *= 1099511628211ull;
    }
    return h;
}

size_t CueTopologyProvider::IdHash::operator() (uint64_t id) const noexcept { return (size_t) fnv1aOfId (id); }

// The caller holds the mutex. Entries come out in the order of `keys`.
void CueTopologyProvider::fill (const std::vector<uint64_t>& keys, std::vector<TopologyEntry>& out) const
{
    out.clear();
    for (const auto id : keys)
    {
        const auto it = records_.find (id);
        if (it == records_.end())
            continue;
        const auto& r = it->second;
        // A 44100 Hz record under a 48000 Hz planner has 44100 frames become 48000. Without a
        // usable rate the frames are taken as they stand.
        const double ratio = r.rate > 0.0 ? rate_ / r.rate : 1.0;
        TopologyEntry e;
        e.cueId = r.cueId;
        e.mediaRef = r.mediaRef;
        e.loop = r.loop;
        e.startFrame = std::max<int64_t> (0, (int64_t) std::llround ((double) r.startFrame * ratio));
        e.lengthFrames = (int64_t) std::llround ((double) r.lengthFrames * ratio);
        // A short cue can round away: one frame at 96000 Hz is 0.46 frames at 44100 Hz, so 0.
        if (e.lengthFrames > 0)
            out.push_back (e);
    }
}

TopologySnapshot& CueTopologyProvider::snapshot (TopologySnapshot& out)
{
    std::lock_guard lock (mutex_);
    fill (active_, out.active);
    fill (visible_, out.visible);
    fill (spare_, out.spare);
    fill (other_, out.other);
    return out;
}

void CueTopologyProvider::upsert (const Record& record)
{
    std::lock_guard lock (mutex_);
    records_[record.cueId] = record;
}

void CueTopologyProvider::drop (uint64_t cueId)
{
    std::lock_guard lock (mutex_);
    records_.erase (cueId);
    for (auto* list : { &active_, &visible_, &spare_, &other_ })
        list->erase (std::remove (list->begin(), list->end(), cueId), list->end());
}

void CueTopologyProvider::setLists (std::vector<uint64_t> active, std::vector<uint64_t> visible,
                                    std::vector<uint64_t> spare, std::vector<uint64_t> other)
{
    std::lock_guard lock (mutex_);
    active_ = std::move (active);
    visible_ = std::move (visible);
    spare_ = std::move (spare);
    other_ = std::move (other);
}

size_t CueTopologyProvider::recordCount() const
{
    std::lock_guard lock (mutex_);
    return records_.size();
}
} // namespace plinova::host
