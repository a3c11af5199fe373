#pragma once

#include "analysis/ImportAudioAnalysis.h"
#include "platform/CancelToken.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace plinova
{
// Bin counts of the three resolutions (fewer when the file has fewer frames).
constexpr int32_t kOverviewBins = 1000;
constexpr int32_t kSeekerBins = 400;
constexpr int32_t kDetailBinsPerSecond = 50;
constexpr int32_t kDetailMaxBins = 32768;

// One pass over the first `frames` frames of the reader: the overview,
// seeker and detail bins of the mono mix, the silence trims, the BS.1770
// integrated loudness (-200 when unmeasured) and the true peak in dB. Success
// is the loudness measurement's success. The token is asked between blocks;
// a cancelled pass reports no success.
ImportAudioAnalysis analyseImportedAudio (juce::AudioFormatReader& reader, int64_t frames, const CancelToken& token);
} // namespace plinova
