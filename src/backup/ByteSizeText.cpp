/*
 * Turns byte counts into display text by comparing the raw count with powers of 1024, in two
 * formats that differ in their decimals.
 */
#include "backup/ByteSizeText.h"

#include <sstream>

namespace plinova
{
juce::String formatByteSize (juce::int64 bytes)
{
    constexpr juce::int64 kb = 1024, mb = kb * 1024, gb = mb * 1024;
    if (bytes < kb)
        return juce::String (bytes) + " B";
    // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, still gives
    // "1024.0 KB".
    if (bytes < mb)
        return juce::String ((double) bytes / (double) kb, 1) + " KB";
    if (bytes < gb)
        return juce::String ((double) bytes / (double) mb, 1) + " MB";
    return juce::String ((double) bytes / (double) gb, 1) + " GB";
}

juce::String formatStorageBytes (juce::int64 bytes)
{
    constexpr juce::int64 kb = 1024, mb = kb * 1024, gb = mb * 1024;
    // Zero and negative counts end here, so the later tests see positive counts.
    if (bytes <= 0)
        return "0 B";
    if (bytes >= gb)
        return juce::String ((double) bytes / (double) gb, 2) + " GB";
    if (bytes >= mb)
        return juce::String ((double) bytes / (double) mb, 1) + " MB";
    if (bytes < kb)
        return juce::String (bytes) + " B";
    std::ostringstream text; // the streams' general form: six significant digits, no trailing zeros
    text << (double) bytes / (double) kb;
    return juce::String (text.str()) + " KB";
}
} // namespace plinova
