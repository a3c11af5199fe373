/*
 * Fills a SetModel in memory with a full load and gives a benchmark a scratch folder that lasts as
 * long as one object. The two parts are independent: the media paths in the model are only text
 * built here, and no file is made for them. BenchFolder swaps JUCE's process-wide logger, so two
 * of them should not overlap in lifetime.
 */
#pragma once

#include "BenchSupport.h"
#include "model/SetModel.h"

#include <juce_core/juce_core.h>

namespace plinova::bench
{
// A fresh temporary folder for one benchmark, deleted afterwards; the
// program's log lines are dropped meanwhile.
struct BenchFolder
{
    explicit BenchFolder (const juce::String& prefix)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile (prefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        juce::Logger::setCurrentLogger (&logger);
    }
    ~BenchFolder()
    {
        // JUCE keeps a bare pointer to the current logger, so it is cleared before the logger
        // member is destroyed. A logger set earlier is not put back.
        juce::Logger::setCurrentLogger (nullptr);
        folder.deleteRecursively();
    }

    juce::File folder;
    DropLogger logger;
};

constexpr int fullBanks = 40;
constexpr int padsPerBank = 24;

// A full Set: 40 Banks x 24 pads, every pad assigned.
inline void fillFullSet (SetModel& model)
{
    std::vector<Bank> banks;
    std::vector<Cart> carts;
    // Ids run on across Banks, from 1 to 960: b = 2, slot = 5 gets 2 * 24 + 5 + 1 = 54.
    int cartId = 1;
    for (int b = 0; b < fullBanks; ++b)
    {
        Bank bank = makeDefaultBank (b, b + 1);
        bank.midiNote = 36 + b;
        banks.push_back (bank);
        for (int slot = 0; slot < padsPerBank; ++slot)
        {
            Cart cart;
            cart.id = cartId++;
            cart.bankId = bank.id;
            cart.slot = slot;
            cart.name = "Cue " + juce::String (b + 1) + "-" + juce::String (slot + 1);
            cart.filePath = "/home/operator/Music/Show/Bank " + juce::String (b + 1) + "/cue_" + juce::String (slot + 1) + ".wav";
            cart.mediaAssetId = juce::Uuid().toDashedString();
            cart.gainDb = -1.5f;
            // Twelve keys over 24 slots: slots 0 and 12 both get F1, so each key occurs twice in a
            // Bank.
            cart.hotkey = "F" + juce::String (1 + slot % 12);
            cart.notes = "Cue notes for the operator";
            cart.lufsDb = -18.0f;
            cart.analysisValid = true;
            carts.push_back (cart);
        }
    }
    model.replaceContent (std::move (banks), std::move (carts));
    model.displayName = "Benchmark Show";
}
} // namespace plinova::bench
