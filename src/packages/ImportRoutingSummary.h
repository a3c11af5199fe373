#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// The output routes a package carries (Set defaults, Banks that override the
// Set's routing, cue pads), as the package readers find them; the import
// routing audit compares them with this machine's buses.
struct ImportRoutingSummary
{
    struct BankRoute
    {
        juce::String name;
        bool routingOverride = false;
        int defaultOutputBus = 0;
        bool cueToHeadphones = false;
    };

    struct CueRoute
    {
        juce::String cartName;
        juce::String bankName; // empty when the cart's Bank row is missing
        int outputBus = 0;
        int routingMode = 0;
        bool cueToHeadphones = false;
    };

    bool setDefaultsPresent = false;
    int setDefaultOutputBus = 0;
    bool setDefaultCueToHeadphones = false;
    std::vector<BankRoute> banks; // in Bank id order
    std::vector<CueRoute> cues;   // carts with a file, in Bank id then slot order

    bool hasRoutes() const noexcept { return ! banks.empty() || ! cues.empty(); }
};
} // namespace plinova
