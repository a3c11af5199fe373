#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace plinova
{
// 64-bit FNV-1a over the bytes of a UTF-8 key.
struct Fnv1aStringHash
{
    size_t operator() (const std::string& text) const noexcept
    {
        uint64_t hash = 14695981039346656037ull;
        for (const unsigned char c : text)
        {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        return (size_t) hash;
    }
};

// Canonical source path keys (UTF-8) of what the library holds.
using SourceKeySet = std::unordered_set<std::string, Fnv1aStringHash>;
} // namespace plinova
