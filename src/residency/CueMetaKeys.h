#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The key texts that tie planner cues to the media library's cue_meta rows.
struct CueMetaKeys
{
    // "asset:" followed by the asset id: a library asset's media_key.
    static juce::String mediaKeyForAsset (const juce::String& assetId);

    // The durable key of a loose file: "file:" + its full path in comparison
    // form (forward slashes, case kept), "|size:" bytes, "|mtime:" ms since
    // 1970. Empty when the file does not exist.
    static juce::String mediaKeyForFile (const juce::File& file);

    // Identity of one pad's cue within a Set: set id|bank id|slot.
    static juce::String cueKey (const juce::String& setId, const juce::String& bankId, int slot);

    // h = h * 101 + c over the text's code points, from 0, wrapping.
    static uint64_t cueKeyHash (const juce::String& key) noexcept;

    // 64-bit FNV-1a over the text's UTF-8 bytes.
    static uint64_t textHash (const juce::String& key) noexcept;
};
} // namespace plinova
