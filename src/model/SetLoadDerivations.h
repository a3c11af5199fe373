#pragma once

#include "model/Bank.h"
#include "model/Cart.h"
#include "model/CueUsageRow.h"
#include "model/IMediaAssetLookup.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plinova
{
// What the Set loader derives from a loaded Set off the message thread (and
// the shadow validation derives again from the open Set on it): usage
// weights, preload order and the playable input of each cart. Pure: nothing
// here changes its arguments or shared state.

using CueUsageWeights = std::map<int32_t, float>;
using WeightLookup = std::function<float (int32_t cartId)>;

struct PreloadCandidate
{
    int32_t cartId = -1;
    int32_t bankId = -1;
    bool visible = false;

    bool operator== (const PreloadCandidate&) const = default;
};

using ResolvedAssetMap = std::map<juce::String, ResolvedAsset>;

struct PlaybackInput
{
    int32_t cartId = -1;
    bool hasInputs = false;
    juce::File file;
    double sourceRate = 0.0;
    int32_t trimStartMs = 0;
    int32_t trimEndMs = 0;
    int32_t resolvedSource = 0; // 0 none, 1 optimized_playback, 2 original_copy, 3 source_reference
    int32_t resolveFailure = 0; // 0 none, 1 empty_asset_id, 2 unknown_asset, 3 no_playable_variant
};

using FileExistsFn = std::function<bool (const juce::File&)>;
using OwnedCarts = std::vector<std::unique_ptr<Cart>>;

// Weight = 200 x score x 2^(-age / 48 h) per cart that a usage row reaches.
CueUsageWeights computeCueUsageWeights (const std::vector<Bank>& banks, const std::vector<Cart>& carts,
                                        const std::vector<CueUsageRow>& rows, int64_t nowMs);
CueUsageWeights computeCueUsageWeights (const std::vector<Bank>& banks, const OwnedCarts& carts,
                                        const std::vector<CueUsageRow>& rows, int64_t nowMs);

WeightLookup makeWeightLookup (const CueUsageWeights& weights);

// Visible Banks' carts first, each group by descending weight, ties in cart order.
std::vector<PreloadCandidate> buildPreloadCandidateList (const std::vector<Cart>& carts, const WeightLookup& weightLookup,
                                                         const std::unordered_set<int32_t>& visibleBankIds);
std::vector<PreloadCandidate> buildPreloadCandidateList (const OwnedCarts& carts, const WeightLookup& weightLookup,
                                                         const std::unordered_set<int32_t>& visibleBankIds);

ResolvedAssetMap resolveCartMediaAssets (const IMediaAssetLookup& library, const std::vector<Cart>& carts);
ResolvedAssetMap resolveCartMediaAssets (const IMediaAssetLookup& library, const OwnedCarts& carts);

std::vector<PlaybackInput> derivePlaybackInputs (const ResolvedAssetMap& assets, const std::vector<Cart>& carts,
                                                 const FileExistsFn& fileExists);

PlaybackInput derivePlaybackInput (const IMediaAssetLookup& library, const Cart& cart);

PlaybackInput buildPlaybackInput (int32_t cartId, const juce::String& mediaAssetId, bool assetKnown, int32_t sampleRate,
                                  int32_t durationMs, const std::vector<std::pair<int32_t, juce::String>>& variants,
                                  int32_t trimStartMs, int32_t trimEndMs, const FileExistsFn& fileExists);
} // namespace plinova
