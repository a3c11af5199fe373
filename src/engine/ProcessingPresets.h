#pragma once

#include <cstdint>

namespace plinova
{
class AudioEngine;
class EngineCore;

// The master processing presets: 0 Off, 1 Clean, 2 DJ, 3 Party, 4 Radio, 5 Office.
enum class ProcessingPreset : int32_t
{
    off = 0,
    clean = 1,
    dj = 2,
    party = 3,
    radio = 4,
    office = 5,
};

// The chain parameters of one preset. The defaults are the record answered
// for a number outside 0..5 (loudness normalisation on).
struct ProcessingParameters
{
    float inputGainDb = 0.0f;
    float normTargetLufs = -12.0f;
    float normMaxBoostDb = 9.0f;
    float normMaxCutDb = -18.0f;
    bool normEnabled = true;
    bool compEnabled = false;
    float compThresholdDb = -18.0f;
    float compRatio = 1.0f;
    float compKneeDb = 0.0f;
    float compAttackMs = 10.0f;
    float compReleaseMs = 200.0f;
    float compMakeupDb = 0.0f;
    bool agcEnabled = false;
    float agcTargetDb = -18.0f;
    float agcMaxBoostDb = 15.0f;
    float agcMaxCutDb = -15.0f;
    float agcAttackMs = 10000.0f;
    float agcReleaseMs = 200000.0f;
    float agcStepDb = 2.0f;
    float agcGateDb = -42.0f;
};

ProcessingParameters processingPresetParameters (int32_t preset) noexcept;
inline ProcessingParameters processingPresetParameters (ProcessingPreset preset) noexcept
{
    return processingPresetParameters ((int32_t) preset);
}

// Message thread: publishes the parameters to the engine's master chain as one
// record (no command): the chain's input (output-trim) gain, the compressor and
// the leveler. The audio thread takes the record up at its next block.
void applyProcessingPreset (EngineCore& core, const ProcessingParameters& parameters) noexcept;
void applyProcessingPreset (AudioEngine& engine, const ProcessingParameters& parameters) noexcept;
} // namespace plinova
