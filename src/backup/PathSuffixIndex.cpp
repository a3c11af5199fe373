#include "backup/PathSuffixIndex.h"

#include <algorithm>
#include <vector>

namespace plinova
{
namespace
{
constexpr std::uint64_t modulus = (std::uint64_t (1) << 61) - 1;

std::uint64_t mulMod (std::uint64_t a, std::uint64_t b) noexcept
{
    const auto product = (unsigned __int128) a * b;
    auto folded = (std::uint64_t) (product & modulus) + (std::uint64_t) (product >> 61);
    if (folded >= modulus)
        folded -= modulus;
    return folded;
}

std::uint64_t addMod (std::uint64_t a, std::uint64_t b) noexcept
{
    const auto sum = a + b;
    return sum >= modulus ? sum - modulus : sum;
}

// A byte counts from 1, so a leading zero byte still changes the hash.
std::uint64_t digitOf (char c) noexcept
{
    return (std::uint64_t) (unsigned char) c + 1;
}
} // namespace

PathSuffixIndex::PathSuffixIndex()
{
    auto& random = juce::Random::getSystemRandom();
    const auto high = (std::uint64_t) (std::uint32_t) random.nextInt();
    const auto low = (std::uint64_t) (std::uint32_t) random.nextInt();
    base_ = 257 + ((high << 32) | low) % (modulus - 514);
}

std::uint64_t PathSuffixIndex::hashOf (std::string_view text) const noexcept
{
    std::uint64_t hash = 0;
    for (const auto c : text)
        hash = addMod (mulMod (hash, base_), digitOf (c));
    return hash;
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
        hash = addMod (hash, mulMod (digitOf (text[i]), power));
        power = mulMod (power, base_);
        if (text[i - 1] == '/' && hashes_.count (hash) != 0)
            candidates.push_back (i);
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (const auto found = values_.find (std::string (text.substr (*it))); found != values_.end())
            return found->second;
    return {};
}
} // namespace plinova
