#pragma once

#include "residency/CueTopology.h"
#include "residency/CueTopologyBuilder.h"
#include "residency/ReadinessBadge.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace plinova
{
class PlannerRuntime;
class ShadowPlannerHost;

// Between the pads and the planner: answers readiness and cue lookups
// through the attached runtime, and counts the pads' residency reports. One
// feed per planner host.
//
// It also carries a registration path of its own (through its
// CueTopologyBuilder) for a feed without a runtime. Attaching a runtime and
// resetting the topology turns that path off: from then on every cue passes
// through the runtime.
class PlannerFeed
{
public:
    // None when the host is null. The builder exists only over a host that
    // is ok.
    static std::unique_ptr<PlannerFeed> create (ShadowPlannerHost* host);

    void attachRuntime (PlannerRuntime* runtime) noexcept { runtime_ = runtime; }
    // Unknown without a runtime.
    ReadinessBadge readinessOf (int32_t cartId) const;
    // False without a runtime or while its host is not attached.
    bool lookupCue (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const;
    // The builder forgets what it registered, the records go, the builder
    // stands aside for the runtime and its report counters start again.
    void resetTopology();
    // Counts the pad's shown value and answers it normalised (0 and 1 give
    // 1, 2 and 3 stay, anything else 0); nothing is counted without a builder.
    int reportPadResidency (int32_t cartId, int padValue);

    // ---- registration path (a feed without a runtime) ----------------------------
    // Registers every input, forgets the carts no longer among them, and
    // pushes the focus carts as the active tier and the rest as other.
    void syncTopology (const std::vector<CueTopologyInput>& inputs, const std::vector<int32_t>& focusCartIds);
    // The given carts become the active tier, every other record the other tier.
    void setVisibleCarts (const std::vector<int32_t>& cartIds);
    bool upsertCue (const CueTopologyInput& input);
    void removeCue (int32_t cartId);
    // The asset's metadata is read again and its carts registered again.
    void refreshMediaMeta (const juce::String& assetId);

    CueTopologyBuilder* builder() noexcept { return builder_.get(); }
    int32_t refreshCount() const noexcept { return refreshCount_; }
    int32_t reportCount() const noexcept { return builder_ != nullptr ? builder_->counters().reports : 0; }
    int32_t unboundReportCount() const noexcept { return builder_ != nullptr ? builder_->counters().unboundReports : 0; }

private:
    PlannerFeed() = default;

    void pushRecords (const std::vector<int32_t>& active, bool urgent);

    std::unique_ptr<CueTopologyBuilder> builder_;
    std::unordered_map<int32_t, CueTopologyInput> records_;
    int32_t refreshCount_ = 0;
    PlannerRuntime* runtime_ = nullptr;
};
} // namespace plinova
