/*
 * Turns a preset number into a full parameter record, then that record into what the engine core's
 * master chain takes. The table holds only the values that differ by preset; the remaining fields
 * keep the record's defaults. Look-up and publishing are separate steps, so a caller can change
 * the record in between.
 */
#include "engine/ProcessingPresets.h"

#include "engine/AudioEngine.h"
#include "engine/EngineCore.h"

#include <array>
#include <cmath>

namespace plinova
{
namespace
{
    struct PresetRow
    {
        float inputGainDb;
        bool compEnabled;
        float compThresholdDb, compRatio, compKneeDb, compAttackMs, compReleaseMs, compMakeupDb;
        bool agcEnabled;
        float agcTargetDb, agcAttackMs, agcReleaseMs;
    };

    // The row index is the preset number, and values fill PresetRow by position, so rows and
    // columns must keep their order.
    constexpr std::array<PresetRow, 6> presetRows { {
        { 0.0f, false, -18.0f, 1.0f, 0.0f, 10.0f, 200.0f, 0.0f, false, -18.0f, 10000.0f, 200000.0f }, // Off
        { 0.0f, true, -12.0f, 2.0f, 2.0f, 5.0f, 1000.0f, 2.52f, true, -18.0f, 10000.0f, 200000.0f },  // Clean
        { 3.0f, true, -12.0f, 2.0f, 2.0f, 5.0f, 1000.0f, 4.2f, true, -15.0f, 10000.0f, 200000.0f },   // DJ
        { 3.0f, true, -15.0f, 2.6f, 3.0f, 5.0f, 1000.0f, 6.6461535f, true, -15.0f, 10000.0f, 200000.0f }, // Party
        { 6.0f, true, -9.0f, 9.0f, 3.0f, 1.0f, 100.0f, 3.6f, true, -12.0f, 5000.0f, 35000.0f },       // Radio
        { 6.0f, true, -6.0f, 6.0f, 18.0f, 1.0f, 300.0f, 3.75f, true, -12.0f, 10000.0f, 120000.0f },   // Office
    } };
} // namespace

ProcessingParameters processingPresetParameters (int32_t preset) noexcept
{
    ProcessingParameters p;
    // Checked before the cast to size_t, where -1 would become a huge index.
    if (preset < 0 || preset >= (int32_t) presetRows.size())
        return p;

    const auto& row = presetRows[(size_t) preset];
    p.inputGainDb = row.inputGainDb;
    // Set for every row although normalisation is switched off below; only the out-of-range record
    // leaves it on.
    p.normTargetLufs = preset == 0 ? 0.0f : -12.0f;
    p.normEnabled = false;
    p.compEnabled = row.compEnabled;
    p.compThresholdDb = row.compThresholdDb;
    p.compRatio = row.compRatio;
    p.compKneeDb = row.compKneeDb;
    p.compAttackMs = row.compAttackMs;
    p.compReleaseMs = row.compReleaseMs;
    p.compMakeupDb = row.compMakeupDb;
    p.agcEnabled = row.agcEnabled;
    p.agcTargetDb = row.agcTargetDb;
    p.agcAttackMs = row.agcAttackMs;
    p.agcReleaseMs = row.agcReleaseMs;
    return p;
}

void applyProcessingPreset (EngineCore& core, const ProcessingParameters& p) noexcept
{
    // The norm fields are not copied, so they have no effect on what is published here.
    EngineCore::ChainParameters c;
    // Decibels to linear gain: 6 dB gives about 1.995, 0 dB gives 1, and -100 dB or less gives
    // exact silence.
    c.inputGain = p.inputGainDb <= -100.0f ? 0.0f : std::pow (10.0f, p.inputGainDb / 20.0f);
    c.compEnabled = p.compEnabled;
    c.compThresholdDb = p.compThresholdDb;
    c.compRatio = p.compRatio;
    c.compKneeDb = p.compKneeDb;
    c.compAttackMs = p.compAttackMs;
    c.compReleaseMs = p.compReleaseMs;
    c.compMakeupDb = p.compMakeupDb;
    c.agcEnabled = p.agcEnabled;
    c.agcTargetDb = p.agcTargetDb;
    c.agcMaxBoostDb = p.agcMaxBoostDb;
    c.agcMaxCutDb = p.agcMaxCutDb;
    c.agcAttackMs = p.agcAttackMs;
    c.agcReleaseMs = p.agcReleaseMs;
    c.agcStepDb = p.agcStepDb;
    c.agcGateDb = p.agcGateDb;
    core.publishChainParameters (c);
}

void applyProcessingPreset (AudioEngine& engine, const ProcessingParameters& p) noexcept
{
    applyProcessingPreset (engine.core(), p);
}
} // namespace plinova
