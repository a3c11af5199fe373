#pragma once

#include "analysis/AutoTrimSilence.h"
#include "analysis/WaveformPeaks.h"

#include <cstdint>

namespace plinova
{
// The result of the one analysis pass over an imported file. Callers use
// nothing else of a result that is not ok.
struct ImportAudioAnalysis
{
    bool ok = false;             // peaks and loudness were both produced
    WaveformPeaksResult peaks;
    bool loudnessOk = false;
    float lufs = -200.0f;        // -200 unset; -120 is the measured floor
    float truePeakDb = 0.0f;     // dBTP, floor -120
    bool autoTrimOk = false;     // the silence detector ran and was finished
    AutoTrimSilenceResult autoTrim;
    int64_t framesAnalysed = 0;
    // Why a result is not ok, in a few words for the log ("decode error at
    // frame 1234 of 5678"); empty for an ok result.
    juce::String failure;
};
} // namespace plinova
