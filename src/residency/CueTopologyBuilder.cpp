/*
 * Registers carts as planner cues and remembers under each cart id what it became, so that later
 * calls can replace or forget it. upsert() turns trim times into frames and fills the entry;
 * push() translates cart lists into cue ids through those entries and then posts a command. Carts
 * must therefore be upserted before a push, since ids without an entry are silently left out. Pad
 * badge reports are only tallied here and do not reach the planner.
 */
#include "residency/CueTopologyBuilder.h"

#include "residency/CueMetaKeys.h"
#include "residency/PlannerCommand.h"
#include "residency/ShadowPlannerHost.h"

#include <cmath>

namespace plinova
{
bool CueTopologyBuilder::loadAssetMeta (const juce::String& assetId)
{
    auto* meta = host_.meta();
    if (assetId.isEmpty() || meta == nullptr)
        return false;
    const auto key = CueMetaKeys::mediaKeyForAsset (assetId);
    if (! meta->ensure (key))
        return false;
    // Locked only for the insert, so a slow ensure() does not hold up isMetaLoaded() on another
    // thread.
    std::lock_guard lock (metaMutex_);
    loadedMetaKeys_.insert (key);
    return true;
}

bool CueTopologyBuilder::isMetaLoaded (const juce::String& mediaKey) const
{
    std::lock_guard lock (metaMutex_);
    return loadedMetaKeys_.count (mediaKey) != 0;
}

bool CueTopologyBuilder::upsert (const CueTopologyInput& input, bool loop)
{
    if (mode_ == Mode::runtimeAttached || input.cartId < 0 || input.slot < 0 || input.mediaAssetId.isEmpty()
        || input.setIdentity.isEmpty() || input.stableBankId.isEmpty())
        return false;

    const auto mediaKey = CueMetaKeys::mediaKeyForAsset (input.mediaAssetId);
    const double rate = input.sampleRate > 0.0 ? input.sampleRate : 48000.0;
    int64_t endMs = input.trimEndMs;
    if (endMs < 0)
    {
        // The result is not needed: the lookup below decides whether the length is known. If it is
        // not, the upsert fails and an earlier entry of this cart stays as it was.
        loadAssetMeta (input.mediaAssetId);
        CueMeta meta;
        if (host_.meta() == nullptr || host_.meta()->lookup (mediaKey, meta) == 0 || ! (meta.srcRate > 0.0))
            return false;
        // 441000 frames at 44100 Hz give 10000 ms.
        endMs = (int64_t) std::llround ((double) meta.srcFrames * 1000.0 / meta.srcRate);
    }
    const int64_t startMs = std::max<int64_t> (0, input.trimStartMs);
    if (startMs >= endMs)
        return false;

    // Frames are counted at the input's rate, not the file's. At 48000 Hz a trim from 1500 to
    // 10000 ms starts at frame 72000 and is 408000 frames long.
    const int64_t startFrame = (int64_t) std::llround ((double) startMs / 1000.0 * rate);
    const int64_t lengthFrames = (int64_t) std::llround ((double) (endMs - startMs) / 1000.0 * rate);
    const auto cueKeyHash = CueMetaKeys::cueKeyHash (CueMetaKeys::cueKey (input.setIdentity, input.stableBankId, input.slot));

    auto& planner = *host_.plannerHost();
    // Another pad or another region: a new cue (the old one's audio no
    // longer fits).
    if (const auto old = entries_.find (input.cartId);
        old != entries_.end()
        && (old->second.cueKeyHash != cueKeyHash || old->second.startFrame != startFrame || old->second.lengthFrames != lengthFrames))
        planner.forgetCue (old->second.cueKeyHash, old->second.cueId);
    const auto answered = planner.registerCue (cueKeyHash, mediaKey, startFrame, lengthFrames, rate, loop);
    // The id can change even when the region did not. This has to come before the entry is
    // overwritten, because the old id is read from it.
    if (const auto old = entries_.find (input.cartId); old != entries_.end() && old->second.cueId != answered.cueId)
        planner.topology().drop (old->second.cueId);
    entries_[input.cartId] = { answered.slotIndex, answered.cueId, mediaKey, cueKeyHash, startFrame, lengthFrames };
    ++counters_.registrations;
    return true;
}

bool CueTopologyBuilder::remove (int32_t cartId)
{
    if (mode_ == Mode::runtimeAttached)
        return false;
    const auto it = entries_.find (cartId);
    if (it == entries_.end())
        return false;
    // The entry supplies both arguments, so it is erased only afterwards.
    host_.plannerHost()->forgetCue (it->second.cueKeyHash, it->second.cueId);
    entries_.erase (it);
    lastBadge_.erase (cartId);
    ++counters_.removals;
    return true;
}

void CueTopologyBuilder::unregisterAll()
{
    // Unlike remove(), this works in every mode and leaves the removals counter alone.
    for (const auto& [cartId, entry] : entries_)
        host_.plannerHost()->forgetCue (entry.cueKeyHash, entry.cueId);
    entries_.clear();
    lastBadge_.clear();
}

bool CueTopologyBuilder::push (const std::vector<int32_t>& active, const std::vector<int32_t>& visible,
                               const std::vector<int32_t>& other, bool urgent)
{
    if (mode_ == Mode::runtimeAttached)
        return false;
    auto toCues = [this] (const std::vector<int32_t>& carts) {
        std::vector<uint64_t> cues;
        for (const auto cartId : carts)
            if (const auto it = entries_.find (cartId); it != entries_.end())
                cues.push_back (it->second.cueId);
        return cues;
    };
    auto& planner = *host_.plannerHost();
    // The lists are in place before the command is posted, so its handling cannot meet the former
    // ones. The third list is always passed empty.
    planner.topology().setLists (toCues (active), toCues (visible), {}, toCues (other));
    PlannerCommand command;
    command.kind = urgent ? PlannerCommand::topologyReplacedAlt : PlannerCommand::topologyReplaced;
    planner.planner().postCommand (command);
    ++counters_.pushes;
    counters_.lastPushKind = urgent ? 1 : 0;
    return true;
}

bool CueTopologyBuilder::lookup (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const
{
    const auto it = entries_.find (cartId);
    if (it == entries_.end())
        return false;
    slotIndex = it->second.slotIndex;
    cueId = it->second.cueId;
    return true;
}

std::vector<int32_t> CueTopologyBuilder::registeredCarts() const
{
    std::vector<int32_t> carts;
    carts.reserve (entries_.size());
    for (const auto& [cartId, entry] : entries_)
        carts.push_back (cartId);
    return carts;
}

int CueTopologyBuilder::reportPadResidency (int32_t cartId, int padValue)
{
    ++counters_.reports;
    // 0 and 1 both become 1, 2 and 3 stay, and anything else, such as 4 or -1, becomes 0.
    const int normalised = (padValue == 0 || padValue == 1) ? 1 : (padValue == 2 || padValue == 3 ? padValue : 0);
    if (entries_.count (cartId) == 0)
    {
        // A cart without an entry still gets its normalised value back, but no badge is kept for
        // it.
        ++counters_.unboundReports;
        return normalised;
    }
    // In the other modes a report leaves lastReportedBadge() as it was.
    if (mode_ == Mode::registrationWithBadgeAccounting)
        lastBadge_[cartId] = normalised;
    return normalised;
}

void CueTopologyBuilder::resetReporter() noexcept
{
    // The counts of registrations, removals and pushes carry on.
    counters_.reports = 0;
    counters_.unboundReports = 0;
    lastBadge_.clear();
}

int CueTopologyBuilder::lastReportedBadge (int32_t cartId) const
{
    const auto it = lastBadge_.find (cartId);
    // Kept badges lie between 0 and 3, so -1 cannot be mistaken for one.
    return it != lastBadge_.end() ? it->second : -1;
}
} // namespace plinova
