#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
class SetModel;
struct Bank;

// The content ("fp2:") and Bank ("bankfp2:") fingerprints: a prefix and the
// SHA-256 (64 lower-case hex digits) of a canonical text built line by line
// from the model, lines joined by a single line feed. SetModel's
// computeContentFingerprint and computeBankFingerprint call these.
namespace setFingerprint
{
    inline constexpr const char* contentPrefix = "fp2:";
    inline constexpr const char* bankPrefix = "bankfp2:";

    // The canonical texts that are hashed.
    juce::String contentText (const SetModel& model);
    juce::String bankText (const SetModel& model, const Bank& bank);

    // The fingerprints.
    juce::String contentFingerprint (const SetModel& model);
    juce::String bankFingerprint (const SetModel& model, const Bank& bank);

    // Value formats of the canonical text.
    // Fixed point with three decimals, rounded half-to-even on the exact value
    // the double holds; a negative value keeps its sign ("-0.000").
    juce::String formatGain (double gainDb);
    // ARGB in lower-case hex without prefix or leading zeros ("ffe23b36", "0").
    juce::String formatColour (uint32_t argb);
    // Back slashes become "/", then A-Z become a-z; nothing else changes.
    juce::String formatFilePath (const juce::String& path);
} // namespace setFingerprint
} // namespace plinova
