#pragma once

#include <cstdint>
#include <vector>

namespace plinova
{
// What the older preload path aims to hold of a cart.
enum class ResidencyTier : int32_t
{
    Metadata = 0, // nothing decoded
    Head = 1,     // a hot-start head only
    Full = 2      // the whole cue decoded
};

// One cart of the ranking's input.
struct ResidencyCandidate
{
    int32_t cartId = -1;
    int32_t bankId = -1;
    uint64_t fullBytes = 0; // estimated bytes of the full buffer
    uint64_t headBytes = 0; // bytes of a head; 0 when not head-eligible
    bool headEligible = false;
    bool visible = false;
    bool currentSet = false;
    bool playing = false;
    bool urgentInflight = false;
    bool fullInflight = false;
    float usageScore = 0.0f;
};

struct ResidencyPlanInput
{
    uint64_t budgetBytes = 0; // 0: no budget known
    bool overBudget = false;  // the sample cache already uses more than 95 % of the budget
    float fillRatio = 0.95f;
    std::vector<ResidencyCandidate> candidates;
};

struct ResidencyPlanItem
{
    int32_t cartId = -1;
    int32_t bankId = -1;
    int32_t tier = (int32_t) ResidencyTier::Full;
    float score = 0.0f;
};

// One entry per candidate, highest ranked first.
struct ResidencyPlan
{
    std::vector<ResidencyPlanItem> entries;
};

// Ranks the carts by why and how much they matter and admits full buffers in
// that order while they fit the budget after every head has its room. Carts
// that must be whole (playing, urgently wanted, already decoding, or not
// head-eligible) are always Full and still use up the allowance. Never
// produces Metadata. Pure function.
ResidencyPlan rankCueResidency (const ResidencyPlanInput& input);
} // namespace plinova
