#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plinova
{
// The hash of unordered maps and sets keyed by text from outside (entry
// names, paths and ids that packages, backups, databases and folders bring):
// the polynomial of the text's bytes in a base drawn at random once per
// process, modulo the prime 2^61 - 1. The standard library hashes strings
// with a fixed seed (and JUCE's String::hash with none), so keys built
// offline to share one hash there make every insertion walk all the earlier
// ones; here two different texts of at most n bytes share a hash with a
// chance of at most n in 2^61, whatever they are.
struct SeededStringHash
{
    size_t operator() (std::string_view bytes) const noexcept;
    size_t operator() (const std::string& bytes) const noexcept { return (*this) (std::string_view (bytes)); }
    // The hash of the text's UTF-8 bytes.
    size_t operator() (const juce::String& text) const noexcept;

    static constexpr std::uint64_t modulus = (std::uint64_t (1) << 61) - 1;

    // A base in [257, modulus - 257) from the system's random source; each
    // call draws a new one.
    static std::uint64_t randomBase();
    // The base of every SeededStringHash in this process.
    static std::uint64_t processBase();

    static std::uint64_t mulMod (std::uint64_t a, std::uint64_t b) noexcept
    {
        const auto product = (unsigned __int128) a * b;
        auto folded = (std::uint64_t) (product & modulus) + (std::uint64_t) (product >> 61);
        if (folded >= modulus)
            folded -= modulus;
        return folded;
    }

    static std::uint64_t addMod (std::uint64_t a, std::uint64_t b) noexcept
    {
        const auto sum = a + b;
        return sum >= modulus ? sum - modulus : sum;
    }

    // A byte counts from 1, so a leading zero byte still changes the hash.
    static std::uint64_t digitOf (char c) noexcept { return (std::uint64_t) (unsigned char) c + 1; }

    // The bytes as the digits of a number in `base`, the first the highest.
    static std::uint64_t polynomial (std::string_view bytes, std::uint64_t base) noexcept
    {
        std::uint64_t hash = 0;
        for (const auto c : bytes)
            hash = addMod (mulMod (hash, base), digitOf (c));
        return hash;
    }
};
} // namespace plinova
