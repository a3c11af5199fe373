#pragma once

#include "model/SetLoader.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova
{
class AppSettingsStore;
class IMediaAssetLookup;
class SetModel;

// Field-by-field comparison of a Set read by the background loader with the
// one the synchronous open produced. It only logs; nothing is changed.

struct SetLoadComparison
{
    bool match = true;
    int32_t mismatches = 0;
    juce::String firstField;

    void record (const juce::String& label);
};

struct SetLoadRowComparison
{
    bool match = true;
    int32_t mismatches = 0;
    int32_t firstCartId = -1;
    juce::String firstField;

    void record (int32_t cartId, const juce::String& label);
};

SetLoadComparison compareLoadedSets (const SetSnapshot& loaded, const SetModel& open);
SetLoadComparison compareCueUsage (const std::vector<CueUsageRow>& loaded, const std::vector<CueUsageRow>& captured);
SetLoadRowComparison comparePlaybackInputs (const std::vector<PlaybackInput>& loaded, const std::vector<PlaybackInput>& derived);
SetLoadRowComparison compareCandidateLists (const std::vector<PreloadCandidate>& loaded, const std::vector<PreloadCandidate>& derived);

// The setting that switches shadow validation on (default off).
inline constexpr const char* setLoadAsyncShadowKey = "setLoad.asyncShadow";

// What the synchronous open keeps for the comparison, the request it makes
// and the draining of finished results on the housekeeping timer.
class SetLoadShadowValidator
{
public:
    using ApplyHandler = std::function<void (LoadedSet&&)>;

    // After a synchronous open: when the setting is on, keeps the cue usage
    // rows the open read and asks the loader for a Shadow load of the same
    // file. Answers whether a request was made.
    bool requestAfterSynchronousOpen (const AppSettingsStore& settings, SetLoader& loader, const juce::File& file,
                                      const SetModel& model, const IMediaAssetLookup& library,
                                      std::unordered_set<int32_t> visibleBankIds,
                                      std::vector<CueUsageRow> cueUsageRead);

    // Takes every finished result: Apply results go to the handler, Shadow
    // results of the current generation are compared and logged.
    void drain (SetLoader& loader, const SetModel& model, const IMediaAssetLookup& library,
                const ApplyHandler& applyHandler);

    int32_t recordedGeneration() const noexcept { return recordedGeneration_; }

private:
    void compareAndLog (const LoadedSet& result, const SetModel& model, const IMediaAssetLookup& library);

    int32_t recordedGeneration_ = 0;
    std::vector<CueUsageRow> capturedRows_;
};
} // namespace plinova
