/*
 * Runs a background load of a Set file next to the synchronous open and logs how the two differ.
 * requestAfterSynchronousOpen keeps the cue usage rows of the open and queues a Shadow load; drain
 * later takes what the loader finished, hands Apply results to a handler and sends current Shadow
 * results to compareAndLog. That logs one line for the Set content and further lines for cue
 * usage, playback inputs and preload candidates. The compare functions count mismatches in a
 * result struct that also keeps the label of the first. The captured rows belong to one request,
 * the one whose generation is in recordedGeneration_.
 */
#include "model/SetLoadShadow.h"

#include "model/AppSettingsStore.h"
#include "model/IMediaAssetLookup.h"
#include "model/SetModel.h"

#include <map>

namespace plinova
{
// Counts each mismatch but keeps only the first label, so the order of the checks decides which
// field the log names.
void SetLoadComparison::record (const juce::String& label)
{
    ++mismatches;
    match = false;
    if (firstField.isEmpty())
        firstField = label;
}

// A cartId of -1 marks a mismatch of the whole list. It stores its label but leaves firstCartId
// negative, so the first mismatch with a cart replaces it: rows.size and then cartMissingInB for
// cart 7 gives mismatches=2, firstCartId=7 and firstField=cartMissingInB.
void SetLoadRowComparison::record (int32_t cartId, const juce::String& label)
{
    ++mismatches;
    match = false;
    if (firstCartId < 0)
    {
        firstCartId = cartId;
        firstField = label;
    }
}

namespace
{
// Ordered equality: a NaN on either side is a difference.
template <typename T>
bool same (const T& a, const T& b)
{
    // No tolerance applies to floating point values, so 0.5 against 0.5000001 as doubles is a
    // mismatch, while 0.0 and -0.0 count as equal.
    if constexpr (std::is_floating_point_v<T>)
        return ! (a < b) && ! (b < a) && a == b;
    else
        return a == b;
}

// Binds one result to one label prefix: with the prefix "cart[3]." a difference in slot is
// recorded as cart[3].slot. The result is held by reference and must outlive the checker.
struct FieldChecker
{
    SetLoadComparison& result;
    juce::String prefix;

    // Both values must deduce the same T, so a field whose type differs between the two sides
    // fails to compile instead of being converted.
    template <typename T>
    void operator() (const char* label, const T& a, const T& b) const
    {
        if (! same (a, b))
            result.record (prefix + label);
    }
};

void compareBankCartSettings (const FieldChecker& check, const juce::String& group, const BankCartSettings& a, const BankCartSettings& b)
{
    // The nested checker writes to the same result and only extends the prefix, which gives labels
    // such as bank[0].cartDefaults.playModeState.
    FieldChecker sub { check.result, check.prefix + group };
    // State and override value are checked separately, so two sides that both inherit still
    // mismatch when the values they carry differ.
    sub ("playModeState", a.playModeState, b.playModeState);
    sub ("playModeOverride", a.playModeOverride, b.playModeOverride);
    sub ("behaviorState", a.behaviorState, b.behaviorState);
    sub ("behaviorOverride", a.behaviorOverride, b.behaviorOverride);
    sub ("concurrencyState", a.concurrencyState, b.concurrencyState);
    sub ("concurrencyOverride", a.concurrencyOverride, b.concurrencyOverride);
}

// The label shows i, the position in the list. The Bank's own index is compared as a field, so a
// reordered list appears as field differences at each position that changed.
void compareBanks (SetLoadComparison& result, int i, const Bank& a, const Bank& b)
{
    FieldChecker check { result, "bank[" + juce::String (i) + "]." };
    check ("id", a.id, b.id);
    check ("index", a.index, b.index);
    check ("name", a.name, b.name);
    check ("colour", a.colour, b.colour);
    check ("gridRows", a.gridRows, b.gridRows);
    check ("gridCols", a.gridCols, b.gridCols);
    check ("defaultRoutingMode", a.defaultRoutingMode, b.defaultRoutingMode);
    check ("defaultOutputBus", a.defaultOutputBus, b.defaultOutputBus);
    check ("defaultCueToHeadphones", a.defaultCueToHeadphones, b.defaultCueToHeadphones);
    check ("autoColourMode", a.autoColourMode, b.autoColourMode);
    check ("autoColourIdx", a.autoColourIdx, b.autoColourIdx);
    check ("midiNote", a.midiNote, b.midiNote);
    check ("midiChannel", a.midiChannel, b.midiChannel);
    check ("keyboardKey", a.keyboardKey, b.keyboardKey);
    compareBankCartSettings (check, "cartDefaults.", a.cartDefaults, b.cartDefaults);
    check ("stableBankId", a.stableBankId, b.stableBankId);
    check ("bankFingerprint", a.bankFingerprint, b.bankFingerprint);
    check ("sourcePackageId", a.sourcePackageId, b.sourcePackageId);
    check ("lastFingerprintedAt", a.lastFingerprintedAt, b.lastFingerprintedAt);
}

// Carts are paired by position too, so one extra cart at the front shifts every later pair and can
// raise the count a lot. A field added to Cart takes part in the comparison only once it has a
// line here.
void compareCarts (SetLoadComparison& result, int i, const Cart& a, const Cart& b)
{
    FieldChecker check { result, "cart[" + juce::String (i) + "]." };
    check ("id", a.id, b.id);
    check ("bankId", a.bankId, b.bankId);
    check ("slot", a.slot, b.slot);
    check ("name", a.name, b.name);
    check ("filePath", a.filePath, b.filePath);
    check ("mediaAssetId", a.mediaAssetId, b.mediaAssetId);
    check ("gainDb", a.gainDb, b.gainDb);
    check ("fadeInMs", a.fadeInMs, b.fadeInMs);
    check ("fadeOutMs", a.fadeOutMs, b.fadeOutMs);
    check ("exclGroup", a.exclGroup, b.exclGroup);
    check ("colour", a.colour, b.colour);
    check ("nameFontSize", a.nameFontSize, b.nameFontSize);
    check ("hotkey", a.hotkey, b.hotkey);
    check ("midiNote", a.midiNote, b.midiNote);
    check ("midiChannel", a.midiChannel, b.midiChannel);
    check ("notes", a.notes, b.notes);
    check ("followAction", a.followAction, b.followAction);
    check ("trimStartMs", a.trimStartMs, b.trimStartMs);
    check ("trimEndMs", a.trimEndMs, b.trimEndMs);
    check ("outputBus", a.outputBus, b.outputBus);
    check ("role", a.role, b.role);
    check ("routingMode", a.routingMode, b.routingMode);
    check ("cueToHeadphones", a.cueToHeadphones, b.cueToHeadphones);
    check ("normalisationEnabled", a.normalisationEnabled, b.normalisationEnabled);
    compareBankCartSettings (check, "playback.", a.playback, b.playback);
}

juce::String boolText (bool value) { return value ? "true" : "false"; }

juce::String comparisonTail (const SetLoadComparison& c)
{
    auto text = " match=" + boolText (c.match) + " mismatches=" + juce::String (c.mismatches);
    if (! c.match)
        text << " firstField=" << c.firstField;
    return text;
}

juce::String comparisonTail (const SetLoadRowComparison& c)
{
    auto text = " match=" + boolText (c.match) + " mismatches=" + juce::String (c.mismatches);
    // The log shows firstCartId=-1 when the recorded mismatches concern the list as a whole and no
    // cart.
    if (! c.match)
        text << " firstCartId=" << juce::String (c.firstCartId) << " firstField=" << c.firstField;
    return text;
}
} // namespace

SetLoadComparison compareLoadedSets (const SetSnapshot& a, const SetModel& b)
{
    SetLoadComparison result;
    FieldChecker check { result, {} };
    // Set-level fields come before Banks, and Banks before carts, so firstField names the
    // outermost difference.
    check ("stableSetId", a.stableSetId, b.stableSetId);
    check ("contentFingerprint", a.contentFingerprint, b.contentFingerprint);
    check ("sourcePackageId", a.sourcePackageId, b.sourcePackageId);
    check ("lastFingerprintedAt", a.lastFingerprintedAt, b.lastFingerprintedAt);
    check ("displayName", a.displayName, b.displayName);
    check ("cartDefaults.playMode", a.cartDefaults.playMode, b.cartDefaults.playMode);
    check ("cartDefaults.behavior", a.cartDefaults.behavior, b.cartDefaults.behavior);
    check ("cartDefaults.concurrency", a.cartDefaults.concurrency, b.cartDefaults.concurrency);
    check ("routing.outputBus", a.routing.outputBus, b.routing.outputBus);
    check ("routing.cueToHeadphones", a.routing.cueToHeadphones, b.routing.cueToHeadphones);
    check ("keyboard.customLayout", a.keyboard.customLayout, b.keyboard.customLayout);
    check ("keyboard.pinned", a.keyboard.pinned, b.keyboard.pinned);

    // A size difference is one mismatch, and then only the common length is compared: 5 Banks
    // against 3 record banks.size and go on to check positions 0 to 2.
    if (a.banks.size() != b.banks.size())
        result.record ("banks.size");
    for (size_t i = 0; i < std::min (a.banks.size(), b.banks.size()); ++i)
        compareBanks (result, (int) i, a.banks[i], b.banks[i]);

    if (a.carts.size() != b.carts.size())
        result.record ("carts.size");
    // The snapshot holds its carts by value and the model holds them by pointer, hence the
    // dereference on one side.
    for (size_t i = 0; i < std::min (a.carts.size(), b.carts.size()); ++i)
        compareCarts (result, (int) i, a.carts[i], *b.carts[i]);
    return result;
}

SetLoadComparison compareCueUsage (const std::vector<CueUsageRow>& a, const std::vector<CueUsageRow>& b)
{
    SetLoadComparison result;
    // Rows are keyed by Bank and slot, so their order does not matter. When a key occurs twice the
    // later row replaces the earlier one, and only that row is compared.
    auto index = [] (const std::vector<CueUsageRow>& rows)
    {
        std::map<juce::String, CueUsageRow> map;
        for (const auto& row : rows)
            map[row.stableBankId + "|" + juce::String (row.slot)] = row;
        return map;
    };
    const auto ia = index (a);
    const auto ib = index (b);

    if (a.size() != b.size())
        result.record ("rows.size");
    // Differs from the row count when keys repeat: 3 rows with 2 distinct keys against 2 rows with
    // the same 2 keys record rows.size but not rows.keys.
    if (ia.size() != ib.size())
        result.record ("rows.keys");

    for (const auto& [key, row] : ia)
    {
        auto other = ib.find (key);
        if (other == ib.end())
        {
            result.record ("cueUsage[" + key + "].keyMissingInB");
            continue;
        }
        FieldChecker check { result, "cueUsage[" + key + "]." };
        check ("stableBankId", row.stableBankId, other->second.stableBankId);
        check ("slot", row.slot, other->second.slot);
        check ("title", row.title, other->second.title);
        check ("playCount", row.playCount, other->second.playCount);
        check ("score", row.score, other->second.score);
        check ("lastPlayedIso", row.lastPlayedIso, other->second.lastPlayedIso);
    }
    // The loop above walks the keys of one side, so keys found only in b need this second pass.
    for (const auto& [key, row] : ib)
        if (ia.count (key) == 0)
            result.record ("cueUsage[" + key + "].keyMissingInA");
    return result;
}

SetLoadRowComparison comparePlaybackInputs (const std::vector<PlaybackInput>& a, const std::vector<PlaybackInput>& b)
{
    SetLoadRowComparison result;
    // The maps serve for lookup only. The loops walk the vectors, so the first mismatch follows
    // the row order; for a repeated cartId the map keeps the last row.
    std::map<int32_t, PlaybackInput> ia, ib;
    for (const auto& row : a)
        ia[row.cartId] = row;
    for (const auto& row : b)
        ib[row.cartId] = row;

    if (a.size() != b.size())
        result.record (-1, "rows.size");

    for (const auto& row : a)
    {
        auto found = ib.find (row.cartId);
        if (found == ib.end())
        {
            result.record (row.cartId, "cartMissingInB");
            continue;
        }
        const auto& other = found->second;
        // The input fields are compared only when both sides have inputs, otherwise the failure
        // reasons are. If just one side has inputs, hasInputs is recorded, and resolveFailure as
        // well when it differs, so one cart can count twice.
        if (row.hasInputs != other.hasInputs)
            result.record (row.cartId, "hasInputs");
        if (row.hasInputs && other.hasInputs)
        {
            // Compared as text, so a difference in case counts even on platforms where juce::File
            // treats the two paths as equal.
            if (row.file.getFullPathName() != other.file.getFullPathName())
                result.record (row.cartId, "file");
            if (! same (row.sourceRate, other.sourceRate))
                result.record (row.cartId, "sourceRate");
            if (row.trimStartMs != other.trimStartMs)
                result.record (row.cartId, "trimStartMs");
            if (row.trimEndMs != other.trimEndMs)
                result.record (row.cartId, "trimEndMs");
            if (row.resolvedSource != other.resolvedSource)
                result.record (row.cartId, "resolvedSource");
        }
        else if (row.resolveFailure != other.resolveFailure)
        {
            result.record (row.cartId, "resolveFailure");
        }
    }
    for (const auto& row : b)
        if (ia.count (row.cartId) == 0)
            result.record (row.cartId, "cartMissingInA");
    return result;
}

SetLoadRowComparison compareCandidateLists (const std::vector<PreloadCandidate>& a, const std::vector<PreloadCandidate>& b)
{
    // Order is part of the outcome here, unlike in the playback comparison: two swapped candidates
    // for different carts record a cartId mismatch at both positions. Field mismatches are charged
    // to the cart on side a.
    SetLoadRowComparison result;
    if (a.size() != b.size())
        result.record (-1, "candidates.size");
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
    {
        const auto prefix = "candidate[" + juce::String ((int) i) + "].";
        if (a[i].cartId != b[i].cartId)
            result.record (a[i].cartId, prefix + "cartId");
        if (a[i].bankId != b[i].bankId)
            result.record (a[i].cartId, prefix + "bankId");
        if (a[i].visible != b[i].visible)
            result.record (a[i].cartId, prefix + "visible");
    }
    return result;
}

bool SetLoadShadowValidator::requestAfterSynchronousOpen (const AppSettingsStore& settings, SetLoader& loader,
                                                          const juce::File& file, const SetModel& model,
                                                          const IMediaAssetLookup& library,
                                                          std::unordered_set<int32_t> visibleBankIds,
                                                          std::vector<CueUsageRow> cueUsageRead)
{
    // Tested before any work, so with the setting off no asset is resolved and an earlier capture
    // stays as it is.
    if (! settings.getBool (setLoadAsyncShadowKey, false))
        return false;

    // The assets are resolved on the calling thread and the load gets the finished map, so the
    // loader thread needs no access to the library or the model.
    auto assets = std::make_shared<const ResolvedAssetMap> (resolveCartMediaAssets (library, model.carts));
    capturedRows_ = std::move (cueUsageRead);
    // Keeping the generation next to the rows lets compareAndLog tell whether a result belongs to
    // this capture. The non-null map and the current time make the program's load function derive
    // playback inputs and candidates too.
    recordedGeneration_ = loader.request (file, std::move (assets), std::move (visibleBankIds),
                                          juce::Time::currentTimeMillis(), SetLoadKindShadow);
    return true;
}

void SetLoadShadowValidator::drain (SetLoader& loader, const SetModel& model, const IMediaAssetLookup& library,
                                    const ApplyHandler& applyHandler)
{
    for (auto& result : loader.takeCompleted())
    {
        // Apply results are passed on before the generation test, so the handler gets them
        // whatever their generation. Without a handler they are dropped, since takeCompleted has
        // already removed them from the loader.
        if (result.kind == SetLoadKindApply)
        {
            if (applyHandler)
                applyHandler (std::move (result));
            continue;
        }
        // A later request or cancel has raised the generation, and the model may by now hold a
        // different Set from the one this result was read for.
        if (result.generation != loader.currentGeneration())
            continue;
        compareAndLog (result, model, library);
    }
}

void SetLoadShadowValidator::compareAndLog (const LoadedSet& result, const SetModel& model,
                                            const IMediaAssetLookup& library)
{
    const auto gen = juce::String (result.generation);
    // A failed load has no content worth comparing; its fault is logged in place of the
    // comparisons.
    if (! result.ok)
    {
        juce::Logger::writeToLog ("[set-shadow] gen=" + gen + " read-failed fault=" + setLoadFaultName (result.fault));
        return;
    }

    juce::Logger::writeToLog ("[set-shadow] gen=" + gen + comparisonTail (compareLoadedSets (result.content, model)));

    // A Shadow result of any other request has no matching rows here, and comparing it would
    // report differences that say nothing about the load.
    if (result.generation == recordedGeneration_)
        juce::Logger::writeToLog ("[set-shadow] cueUsage gen=" + gen + comparisonTail (compareCueUsage (result.content.cueUsage, capturedRows_)));
    else
        juce::Logger::writeToLog ("[set-shadow] cueUsage gen=" + gen + " skipped (no matching synchronous-load capture)");

    // The list is also empty when the load was not asked for inputs, so an empty one is passed
    // over instead of being reported as a size mismatch.
    if (! result.playbackInputs.empty())
    {
        std::vector<PlaybackInput> derived;
        for (const auto& cart : model.carts)
            if (cart->filePath.isNotEmpty())
                derived.push_back (derivePlaybackInput (library, *cart));
        juce::Logger::writeToLog ("[set-shadow] resolve gen=" + gen + comparisonTail (comparePlaybackInputs (result.playbackInputs, derived)));
    }

    if (! result.candidates.empty())
    {
        // The time and the visible Banks are those of the load, not read afresh, and the weights
        // come from the loaded content. Only the carts come from the model, so a mismatch points
        // to them.
        const auto weights = computeCueUsageWeights (result.content.banks, result.content.carts, result.content.cueUsage, result.nowMs);
        const auto derived = buildPreloadCandidateList (model.carts, makeWeightLookup (weights), result.visibleBankIds);
        juce::Logger::writeToLog ("[set-shadow] preload gen=" + gen + comparisonTail (compareCandidateLists (result.candidates, derived)));
    }
}
} // namespace plinova
