/*
 * Computes what is needed to play and preload a Set's carts: usage weights, a preload order and a
 * playable file with its trims. Usage rows become weights per cart, a lookup over those weights
 * sorts the preload candidates, and media assets are resolved to inputs. The inputs come either in
 * bulk from a map made beforehand by resolveCartMediaAssets or for one cart straight from the
 * library. Templates hold the shared logic, and the public overloads pass them carts stored by
 * value or by pointer.
 */
#include "model/SetLoadDerivations.h"


#include <algorithm>
#include <cmath>

namespace plinova
{
namespace
{
// These two overloads let one template read both kinds of cart list; an owned cart must not be
// null.
const Cart& cartOf (const Cart& cart) { return cart; }
const Cart& cartOf (const std::unique_ptr<Cart>& cart) { return *cart; }

// ln 2 / 172800 s: the weight halves every 48 hours since the last play.
constexpr double usageDecayPerSecond = 4.011268406018202e-6;

template <typename Carts>
CueUsageWeights computeWeights (const std::vector<Bank>& banks, const Carts& carts,
                                const std::vector<CueUsageRow>& rows, int64_t nowMs)
{
    CueUsageWeights weights;
    for (const auto& row : rows)
    {
        // Rows without a positive score or a Bank id give no entry, and makeWeightLookup later
        // reads such carts as 0.
        if (row.score <= 0.0 || row.stableBankId.isEmpty())
            continue;

        auto bank = std::find_if (banks.begin(), banks.end(), [&] (const Bank& b) { return b.stableBankId == row.stableBankId; });
        if (bank == banks.end())
            continue;

        // A row names a Bank and a slot, not a cart id, so it counts for the first cart found
        // there with a file; an empty slot drops the row.
        const Cart* cart = nullptr;
        for (const auto& c : carts)
        {
            const auto& candidate = cartOf (c);
            if (candidate.bankId == bank->id && candidate.slot == row.slot && candidate.filePath.isNotEmpty())
            {
                cart = &candidate;
                break;
            }
        }
        if (cart == nullptr)
            continue;

        // Without a time the last play counts as 1970, so the age is decades and the weight decays
        // to practically 0.
        int64_t lastMs = 0;
        if (row.lastPlayedIso.isNotEmpty())
            lastMs = juce::Time::fromISO8601 (row.lastPlayedIso).toMilliseconds();

        // A last play in the future, as after a clock change, counts as age 0 so that the weight
        // can't grow beyond 200 x score.
        const double age = std::max (0.0, (double) (nowMs - lastMs) / 1000.0);
        // A score of 2 last played 48 hours ago gives 200 x 2 x 0.5 = 200. A later row for the
        // same cart replaces the earlier weight; they are not added.
        weights[cart->id] = (float) (200.0 * row.score * std::exp (-age * usageDecayPerSecond));
    }
    return weights;
}

template <typename Carts>
std::vector<PreloadCandidate> buildCandidates (const Carts& carts, const WeightLookup& weightLookup,
                                               const std::unordered_set<int32_t>& visibleBankIds)
{
    // Two lists keep the groups apart whatever the weights: visible carts weighing 1 and 5 and a
    // hidden one weighing 9 come out as 5, 1, 9.
    std::vector<PreloadCandidate> visible, hidden;
    for (const auto& c : carts)
    {
        const auto& cart = cartOf (c);
        if (cart.filePath.isEmpty())
            continue;
        PreloadCandidate candidate { cart.id, cart.bankId, visibleBankIds.count (cart.bankId) > 0 };
        (candidate.visible ? visible : hidden).push_back (candidate);
    }

    auto byWeight = [&] (const PreloadCandidate& a, const PreloadCandidate& b)
    { return weightLookup (a.cartId) > weightLookup (b.cartId); };
    // The sort must be stable, since carts never played all weigh 0 and should keep their cart
    // order.
    std::stable_sort (visible.begin(), visible.end(), byWeight);
    std::stable_sort (hidden.begin(), hidden.end(), byWeight);

    visible.insert (visible.end(), hidden.begin(), hidden.end());
    return visible;
}

template <typename Carts>
ResolvedAssetMap resolveAssets (const IMediaAssetLookup& library, const Carts& carts)
{
    ResolvedAssetMap map;
    for (const auto& c : carts)
    {
        const auto& cart = cartOf (c);
        // Each asset id is looked up once, however many carts share it. The carts skipped here
        // have no file or no asset id to resolve.
        if (cart.filePath.isEmpty() || cart.mediaAssetId.isEmpty() || map.count (cart.mediaAssetId) > 0)
            continue;

        map.emplace (cart.mediaAssetId, library.lookUpAsset (cart.mediaAssetId));
    }
    return map;
}

// Fills the trims once a file is chosen: the end is the cart's, or the
// asset's duration for "to the end"; an empty range gives no inputs.
void applyTrims (PlaybackInput& input, const juce::String& path, int32_t sampleRate, int32_t durationMs,
                 int32_t trimStartMs, int32_t trimEndMs)
{
    // Returning here leaves hasInputs false while resolveFailure stays as it was, so a caller must
    // check hasInputs and not just the failure code.
    if (sampleRate <= 0)
        return;
    // With a duration of 5000 ms, trims 1000 and -1 give the range 1000 to 5000, while a start of
    // 5000 leaves an empty range and no inputs.
    const auto end = trimEndMs < 0 ? durationMs : trimEndMs;
    if (trimStartMs < end)
    {
        input.hasInputs = true;
        input.file = juce::File (path);
        input.sourceRate = (double) sampleRate;
        input.trimStartMs = trimStartMs;
        input.trimEndMs = end;
    }
}
} // namespace

CueUsageWeights computeCueUsageWeights (const std::vector<Bank>& banks, const std::vector<Cart>& carts,
                                        const std::vector<CueUsageRow>& rows, int64_t nowMs)
{
    return computeWeights (banks, carts, rows, nowMs);
}

CueUsageWeights computeCueUsageWeights (const std::vector<Bank>& banks, const OwnedCarts& carts,
                                        const std::vector<CueUsageRow>& rows, int64_t nowMs)
{
    return computeWeights (banks, carts, rows, nowMs);
}

WeightLookup makeWeightLookup (const CueUsageWeights& weights)
{
    // The lambda refers to the caller's map and doesn't copy it, so the map must outlive the
    // lookup.
    return [&weights] (int32_t cartId)
    {
        auto found = weights.find (cartId);
        return found != weights.end() ? found->second : 0.0f;
    };
}

std::vector<PreloadCandidate> buildPreloadCandidateList (const std::vector<Cart>& carts, const WeightLookup& weightLookup,
                                                         const std::unordered_set<int32_t>& visibleBankIds)
{
    return buildCandidates (carts, weightLookup, visibleBankIds);
}

std::vector<PreloadCandidate> buildPreloadCandidateList (const OwnedCarts& carts, const WeightLookup& weightLookup,
                                                         const std::unordered_set<int32_t>& visibleBankIds)
{
    return buildCandidates (carts, weightLookup, visibleBankIds);
}

ResolvedAssetMap resolveCartMediaAssets (const IMediaAssetLookup& library, const std::vector<Cart>& carts)
{
    return resolveAssets (library, carts);
}

ResolvedAssetMap resolveCartMediaAssets (const IMediaAssetLookup& library, const OwnedCarts& carts)
{
    return resolveAssets (library, carts);
}

PlaybackInput buildPlaybackInput (int32_t cartId, const juce::String& mediaAssetId, bool assetKnown, int32_t sampleRate,
                                  int32_t durationMs, const std::vector<std::pair<int32_t, juce::String>>& variants,
                                  int32_t trimStartMs, int32_t trimEndMs, const FileExistsFn& fileExists)
{
    PlaybackInput input;
    input.cartId = cartId;
    // The checks run from the cart to the asset to its files, and the first that fails sets the
    // code: an empty id reports 1 even if assetKnown is false too.
    if (mediaAssetId.isEmpty())
    {
        input.resolveFailure = 1;
        return input;
    }
    if (! assetKnown)
    {
        input.resolveFailure = 2;
        return input;
    }

    std::vector<PlaybackCandidate> candidates;
    for (const auto& [rank, path] : variants)
        candidates.push_back ({ rank, path });
    const auto chosen = resolveFromCandidates (candidates, fileExists);
    if (! chosen.ok)
    {
        input.resolveFailure = 3;
        return input;
    }

    // Set before the trims are applied, so the chosen source is reported even when the range turns
    // out empty.
    input.resolvedSource = static_cast<int32_t> (chosen.source);
    applyTrims (input, chosen.filePath, sampleRate, durationMs, trimStartMs, trimEndMs);
    return input;
}

std::vector<PlaybackInput> derivePlaybackInputs (const ResolvedAssetMap& assets, const std::vector<Cart>& carts,
                                                 const FileExistsFn& fileExists)
{
    std::vector<PlaybackInput> inputs;
    // Stands in for ids missing from the map. Being static, it outlives the reference taken in the
    // loop, which avoids copying an asset per cart.
    static const ResolvedAsset unknown;
    for (const auto& cart : carts)
    {
        // Carts without a file get no input, so the result can be shorter than the cart list;
        // match entries by cartId, not by position.
        if (cart.filePath.isEmpty())
            continue;
        auto found = assets.find (cart.mediaAssetId);
        const auto& asset = found != assets.end() ? found->second : unknown;
        inputs.push_back (buildPlaybackInput (cart.id, cart.mediaAssetId, asset.known, asset.sampleRate, asset.durationMs,
                                              asset.variants, cart.trimStartMs, cart.trimEndMs, fileExists));
    }
    return inputs;
}

PlaybackInput derivePlaybackInput (const IMediaAssetLookup& library, const Cart& cart)
{
    PlaybackInput input;
    input.cartId = cart.id;
    if (cart.mediaAssetId.isEmpty())
    {
        input.resolveFailure = 1;
        return input;
    }

    const auto resolved = library.resolvePlayback (cart.mediaAssetId);
    input.resolvedSource = static_cast<int32_t> (resolved.source);
    // The library's enum is stored as a plain number, so its values must agree with the codes
    // listed at PlaybackInput.
    input.resolveFailure = static_cast<int32_t> (resolved.failure);
    if (! resolved.ok)
        return input;

    // Resolving gives only the path and source; sample rate and duration come from this second
    // lookup, made only once a file was found.
    const auto asset = library.lookUpAsset (cart.mediaAssetId);
    applyTrims (input, resolved.filePath, asset.sampleRate, asset.durationMs, cart.trimStartMs, cart.trimEndMs);
    return input;
}
} // namespace plinova
