// Fingerprints of a full Set: 40 Banks of 24 pads, every pad assigned.

#include "model/SetModel.h"

#include <benchmark/benchmark.h>

namespace
{
void fillFullSet (plinova::SetModel& model)
{
    // Relies on addBank returning a negative number once no further Bank fits; that is what ends
    // the loop.
    while (model.addBank() >= 0) {}

    // Goes over a copy of the Banks, so the loop holds no iterator into the model while
    // getOrCreateCart changes it.
    for (const auto& bank : std::vector<plinova::Bank> (model.banks))
    {
        for (int slot = 0; slot < bank.gridRows * bank.gridCols; ++slot)
        {
            auto* cart = model.getOrCreateCart (bank.index, slot);
            const auto tag = juce::String (bank.index) + "-" + juce::String (slot);
            cart->name = "Cue " + tag + " Station ID";
            cart->filePath = "/home/operator/Music/Plinova Library/Jingles/Cue " + tag + ".WAV";
            // A new random id for each cart, so the fingerprints differ from one filled model to
            // the next; only their times can be compared.
            cart->mediaAssetId = juce::Uuid().toDashedString();
            cart->gainDb = -3.25f + 0.01f * static_cast<float> (slot);
            cart->fadeOutMs = 500;
            cart->trimEndMs = 30000 + slot;
            // Slots 0 to 11 give F1 to F12 and slot 12 starts again at F1, so keys repeat within a
            // Bank.
            cart->hotkey = "F" + juce::String (slot % 12 + 1);
            cart->midiNote = slot;
            cart->midiChannel = 1;
            cart->notes = "Played at the top of the hour";
        }
    }
}

void BM_ContentFingerprintFullSet (benchmark::State& state)
{
    plinova::SetModel model;
    fillFullSet (model);
    // The model is filled once and not changed between iterations, so each one fingerprints the
    // same content.
    for (auto _ : state)
        benchmark::DoNotOptimize (model.computeContentFingerprint());
    state.counters["carts"] = static_cast<double> (model.carts.size());
}
BENCHMARK (BM_ContentFingerprintFullSet)->Unit (benchmark::kMillisecond);

// What a save computes: the content fingerprint and every Bank's fingerprint.
void BM_SaveFingerprintsFullSet (benchmark::State& state)
{
    plinova::SetModel model;
    fillFullSet (model);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (model.computeContentFingerprint());
        // With 40 Banks, one iteration computes 41 fingerprints: the content's and one for each
        // Bank.
        for (const auto& bank : model.banks)
            benchmark::DoNotOptimize (model.computeBankFingerprint (bank));
    }
    state.counters["banks"] = static_cast<double> (model.banks.size());
}
BENCHMARK (BM_SaveFingerprintsFullSet)->Unit (benchmark::kMillisecond);
} // namespace

