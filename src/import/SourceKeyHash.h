#pragma once

#include "platform/SeededStringHash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace plinova
{
// 64-bit FNV-1a over the bytes of a UTF-8 key. Its constants are known, so
// keys built to share its hash are easy to make: containers of paths that
// come from outside use SeededStringHash.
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
using SourceKeySet = std::unordered_set<std::string, SeededStringHash>;
} // namespace plinova
