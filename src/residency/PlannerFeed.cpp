/*
 * Passes pad queries on to the attached runtime and keeps a separate registration path over the
 * builder. Each input the builder accepts is also kept in records_, and later pushes, removals of
 * stale carts and metadata refreshes all work from those records. Once resetTopology() has set the
 * builder's mode to runtimeAttached, syncTopology(), setVisibleCarts() and refreshMediaMeta() do
 * nothing; upsertCue() and removeCue() do not look at the mode.
 */
#include "residency/PlannerFeed.h"

#include "residency/PlannerRuntime.h"
#include "residency/ShadowPlannerHost.h"

#include <algorithm>

namespace plinova
{
std::unique_ptr<PlannerFeed> PlannerFeed::create (ShadowPlannerHost* host)
{
    if (host == nullptr)
        return {};
    std::unique_ptr<PlannerFeed> feed (new PlannerFeed());
    // A host that is not ok still gets a feed, only without a builder, so the public methods test
    // builder_ before they use it.
    if (host->isOk())
        feed->builder_ = std::make_unique<CueTopologyBuilder> (*host);
    return feed;
}

ReadinessBadge PlannerFeed::readinessOf (int32_t cartId) const
{
    return runtime_ == nullptr ? ReadinessBadge::Unknown : runtime_->readinessOf (cartId);
}

bool PlannerFeed::lookupCue (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const
{
    return runtime_ != nullptr && runtime_->isHostAttached() && runtime_->lookupCue (cartId, slotIndex, cueId);
}

void PlannerFeed::resetTopology()
{
    records_.clear();
    if (builder_ == nullptr)
        return;
    builder_->unregisterAll();
    builder_->setMode (CueTopologyBuilder::Mode::runtimeAttached);
    builder_->resetReporter();
}

int PlannerFeed::reportPadResidency (int32_t cartId, int padValue)
{
    // Pads get the same normalised answer without a builder: 1 gives 1, 3 gives 3, 7 gives 0.
    if (builder_ == nullptr)
        return (padValue == 0 || padValue == 1) ? 1 : (padValue == 2 || padValue == 3 ? padValue : 0);
    return builder_->reportPadResidency (cartId, padValue);
}

// ---- registration path -----------------------------------------------------------

bool PlannerFeed::upsertCue (const CueTopologyInput& input)
{
    if (builder_ == nullptr || ! builder_->upsert (input, false))
        return false;
    // Recorded only after the builder took the input; a refused one leaves the cart's earlier
    // record as it was.
    records_[input.cartId] = input;
    return true;
}

void PlannerFeed::removeCue (int32_t cartId)
{
    if (builder_ != nullptr && builder_->remove (cartId))
        records_.erase (cartId);
}

// Uses builder_ unchecked: callers must have tested it.
void PlannerFeed::pushRecords (const std::vector<int32_t>& active, bool urgent)
{
    std::vector<int32_t> other;
    for (const auto& [cartId, input] : records_)
        if (std::find (active.begin(), active.end(), cartId) == active.end())
            other.push_back (cartId);
    // The map has no fixed order; sorting gives the same records the same list at each push.
    std::sort (other.begin(), other.end());
    builder_->push (active, {}, other, urgent);
}

void PlannerFeed::syncTopology (const std::vector<CueTopologyInput>& inputs, const std::vector<int32_t>& focusCartIds)
{
    if (builder_ == nullptr || builder_->mode() == CueTopologyBuilder::Mode::runtimeAttached)
        return;
    // Collected first, because removeCue() erases from records_ and would invalidate the loop's
    // iterator.
    std::vector<int32_t> stale;
    for (const auto& [cartId, input] : records_)
        if (std::none_of (inputs.begin(), inputs.end(), [id = cartId] (const CueTopologyInput& i) { return i.cartId == id; }))
            stale.push_back (cartId);
    for (const auto cartId : stale)
        removeCue (cartId);
    for (const auto& input : inputs)
        upsertCue (input);
    pushRecords (focusCartIds, true);
}

void PlannerFeed::setVisibleCarts (const std::vector<int32_t>& cartIds)
{
    if (builder_ == nullptr || builder_->mode() == CueTopologyBuilder::Mode::runtimeAttached)
        return;
    pushRecords (cartIds, false);
}

void PlannerFeed::refreshMediaMeta (const juce::String& assetId)
{
    if (builder_ == nullptr || assetId.isEmpty() || builder_->mode() == CueTopologyBuilder::Mode::runtimeAttached)
        return;
    builder_->loadAssetMeta (assetId);
    // Copies, so that upsertCue() does not write to records_ while it is walked or assign a record
    // from itself.
    std::vector<CueTopologyInput> again;
    for (const auto& [cartId, input] : records_)
        if (input.mediaAssetId == assetId)
            again.push_back (input);
    for (const auto& input : again)
        if (upsertCue (input))
            ++refreshCount_;
}
} // namespace plinova
