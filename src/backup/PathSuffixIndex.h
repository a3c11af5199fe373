#pragma once

#include "platform/SeededStringHash.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace plinova
{
// Relative paths ("2024/06/media_x/original.wav") and what each stands for,
// looked up by the longest one that a longer path ends with, starting after
// one of its "/" (so "a/b.wav" never matches "xa/b.wav"). A lookup takes
// time in the length of the path alone: every suffix is hashed in one pass
// from the end (SeededStringHash's polynomial with a base chosen per index,
// so a crafted path cannot make its suffixes collide on purpose), no
// further than the longest key, and only a suffix whose hash is known is
// compared in full.
class PathSuffixIndex
{
public:
    PathSuffixIndex();

    // `key` and the paths looked up are compared byte for byte (UTF-8).
    void add (const juce::String& key, const juce::String& value);
    bool isEmpty() const noexcept { return values_.empty(); }

    // The value of the longest key `path` ends with after a "/"; empty when none.
    juce::String longestSuffixOf (const juce::String& path) const;

private:
    std::uint64_t hashOf (std::string_view text) const noexcept;

    std::uint64_t base_;
    size_t longestKeyBytes_ = 0;
    std::unordered_map<std::string, juce::String, SeededStringHash> values_;
    std::unordered_set<std::uint64_t> hashes_;
};
} // namespace plinova
