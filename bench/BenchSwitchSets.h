/*
 * Writes the files for a switch benchmark: WAV tones, and whole Sets built in memory and saved
 * through SQLiteSetStore. The caller's assign decides which media each pad gets. Failure shows
 * only in the result, false from writeSwitchSine and an empty File from writeSwitchSet, so callers
 * need to check it.
 */
#pragma once

// The two large Sets the Set-switch benchmarks switch between, and the sine
// files their pads play.

#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>

namespace plinova::bench
{
constexpr int switchSetBanks = 40;
constexpr int switchSetPadsPerBank = 24;

// `seconds` of a quiet sine at 48 kHz, 16 bit.
inline bool writeSwitchSine (const juce::File& file, int seconds, int channels, double hz)
{
    // JUCE opens an existing file for writing at its end, so an old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), 48000.0, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream from here on; until then out frees it if no writer could be made.
    out.release();
    // One second is computed and written `seconds` times. The joins are smooth when hz is a whole
    // number: at 440 Hz each block holds exactly 440 cycles.
    juce::AudioBuffer<float> block (channels, 48000);
    for (int i = 0; i < 48000; ++i)
        for (int ch = 0; ch < channels; ++ch)
            block.setSample (ch, i, 0.02f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0));
    for (int s = 0; s < seconds; ++s)
        if (! writer->writeFromAudioSampleBuffer (block, 0, 48000))
            return false;
    return true;
}

// A Set of 40 Banks x 24 pads named `name`; `assign` gives each pad its file
// (and asset) by Bank and slot.
inline juce::File writeSwitchSet (const juce::File& file, const juce::String& name,
                                  const std::function<void (Cart&, int bank, int slot)>& assign)
{
    SetModel model;
    model.reset();
    model.setDisplayName (name);
    std::vector<Bank> banks;
    std::vector<Cart> carts;
    int cartId = 1;
    for (int b = 0; b < switchSetBanks; ++b)
    {
        Bank bank = model.banks.front();
        bank.id = b + 1;
        bank.index = b;
        bank.name = "Bank " + juce::String (b + 1);
        // Every Bank is copied from the same template, so its identity is cleared rather than
        // repeated in all 40.
        bank.stableBankId = {};
        bank.bankFingerprint = {};
        banks.push_back (bank);
        for (int slot = 0; slot < switchSetPadsPerBank; ++slot)
        {
            Cart cart;
            cart.id = cartId++;
            cart.bankId = bank.id;
            cart.slot = slot;
            cart.name = name + " " + juce::String (b) + "/" + juce::String (slot);
            // Runs after the ids, slot and name are set, so assign can read or replace them.
            assign (cart, b, slot);
            carts.push_back (cart);
        }
    }
    model.replaceContent (std::move (banks), std::move (carts));
    SQLiteSetStore store;
    if (! store.open (file, SQLiteSetStore::ReadWrite) || ! store.save (model))
        return {};
    store.close();
    return file;
}
} // namespace plinova::bench
