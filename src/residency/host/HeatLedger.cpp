/*
 * Works out a cue's heat when asked, from a stored value and its time stamp, and writes nothing
 * back, so a shared lock is enough.
 */
#include "residency/host/HeatLedger.h"

#include "residency/host/CueTopologyProvider.h"

#include <cmath>
#include <mutex>

namespace plinova::host
{
size_t HeatLedger::IdHash::operator() (uint64_t id) const noexcept { return (size_t) fnv1aOfId (id); }

float HeatLedger::heatOf (uint64_t cueId)
{
    const auto now = clock_.nowMs();
    std::shared_lock lock (lock_);
    const auto it = entries_.find (cueId);
    if (it == entries_.end())
        return 0.0f;
    const auto& e = it->second;
    // A heat of 8 stamped fourteen days ago reads 2. A clock not past the stamp gives the stored
    // heat, so it never grows.
    const double heat = now > e.stampMs ? e.heat * std::exp (-decayPerMs * (double) (now - e.stampMs)) : e.heat;
    return (float) heat;
}
} // namespace plinova::host
