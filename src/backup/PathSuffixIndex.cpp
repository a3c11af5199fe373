#include "backup/PathSuffixIndex.h"

#include <algorithm>
#include <vector>

namespace plinova
{
PathSuffixIndex::PathSuffixIndex() : base_ (SeededStringHash::randomBase())
{
}

std::uint64_t PathSuffixIndex::hashOf (std::string_view text) const noexcept
{
    return SeededStringHash::polynomial (text, base_);
}

void PathSuffixIndex::add (const juce::String& key, const juce::String& value)
{
    auto bytes = key.toStdString();
    longestKeyBytes_ = std::max (longestKeyBytes_, bytes.size());
    hashes_.insert (hashOf (bytes));
    values_[std::move (bytes)] = value;
}

juce::String PathSuffixIndex::longestSuffixOf (const juce::String& path) const
{
    if (values_.empty())
        return {};
    const auto bytes = path.toStdString();
    const std::string_view text (bytes);
    // From the end: `hash` is that of text[i..] once byte i is added, with
    // `power` the base to the number of bytes after i.
    std::vector<size_t> candidates; // starts of known suffixes, shortest first
    std::uint64_t hash = 0, power = 1;
    // No suffix longer than the longest key can be one.
    const size_t longestStart = std::max<size_t> (1, text.size() > longestKeyBytes_ ? text.size() - longestKeyBytes_ : 0);
    for (size_t i = text.size(); i-- > longestStart;)
    {
        hash = SeededStringHash::addMod (hash, SeededStringHash::mulMod (SeededStringHash::digitOf (text[i]), power));
        power = SeededStringHash::mulMod (power, base_);
        if (text[i - 1] == '/' && hashes_.count (hash) != 0)
            candidates.push_back (i);
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (const auto found = values_.find (std::string (text.substr (*it))); found != values_.end())
            return found->second;
    return {};
}
} // namespace plinova
