#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace plinova::test
{
// Texts that share one std::hash<std::string> value, as anyone can make them
// offline: libstdc++ hashes a string with a fixed seed (_Hash_bytes, a
// MurmurHash2 of 8-byte blocks on 64-bit systems). Each block goes into the
// state as h = (h ^ f (block)) * m with f invertible, so for any two first
// blocks a second block can be solved for that brings both to the same
// state; a pair of 16-byte pieces for each of n places gives 2^n texts of one
// hash. The pieces are drawn from letters, digits, '-' and '_', so every text
// is a plain ASCII name: `prefix`, the n pieces, then `suffix`.
class StdHashCollisions
{
public:
    static constexpr std::uint64_t multiplier = 0xc6a4a7935bd1e995ull;
    static constexpr std::uint64_t seed = 0xc70f6907ull;

    // 2^pieces texts; the prefix is padded with '_' to whole blocks.
    static std::vector<std::string> make (std::string prefix, int pieces, const std::string& suffix)
    {
        while (prefix.size() % 8 != 0)
            prefix += '_';
        const auto length = prefix.size() + (size_t) pieces * 16 + suffix.size();
        std::uint64_t state = seed ^ ((std::uint64_t) length * multiplier);
        for (size_t at = 0; at < prefix.size(); at += 8)
            state = (state ^ mix (load (prefix.data() + at))) * multiplier;

        std::mt19937_64 random (0x5eed);
        std::vector<std::string> texts { prefix };
        for (int piece = 0; piece < pieces; ++piece)
        {
            const auto first = randomBlock (random);
            auto other = randomBlock (random);
            while (other == first)
                other = randomBlock (random);
            const auto a = (state ^ mix (load (first.data()))) * multiplier;
            const auto b = (state ^ mix (load (other.data()))) * multiplier;
            // The second block of each piece: a's, drawn, and b's, solved so
            // that both pieces leave the same state.
            for (;;)
            {
                const auto second = randomBlock (random);
                const auto solved = unmix (mix (load (second.data())) ^ a ^ b);
                std::string otherSecond (8, ' ');
                std::memcpy (otherSecond.data(), &solved, 8);
                if (! isNameBlock (otherSecond))
                    continue;
                std::vector<std::string> longer;
                longer.reserve (texts.size() * 2);
                for (const auto& text : texts)
                {
                    longer.push_back (text + first + second);
                    longer.push_back (text + other + otherSecond);
                }
                texts.swap (longer);
                state = (a ^ mix (load (second.data()))) * multiplier;
                break;
            }
        }
        for (auto& text : texts)
            text += suffix;
        return texts;
    }

private:
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

    static std::uint64_t load (const char* p)
    {
        std::uint64_t value = 0;
        std::memcpy (&value, p, 8);
        return value;
    }

    static std::uint64_t shiftMix (std::uint64_t v) { return v ^ (v >> 47); }

    static std::uint64_t inverseMultiplier()
    {
        std::uint64_t inverse = multiplier; // Newton's iteration on the odd multiplier
        for (int i = 0; i < 6; ++i)
            inverse *= 2 - multiplier * inverse;
        return inverse;
    }

    static std::uint64_t mix (std::uint64_t block) { return shiftMix (block * multiplier) * multiplier; }
    static std::uint64_t unmix (std::uint64_t mixed)
    {
        static const auto inverse = inverseMultiplier();
        return shiftMix (mixed * inverse) * inverse;
    }

    static std::string randomBlock (std::mt19937_64& random)
    {
        std::string block (8, ' ');
        for (auto& c : block)
            c = alphabet[random() % 64];
        return block;
    }

    static bool isNameBlock (const std::string& block)
    {
        for (const auto c : block)
            if (std::memchr (alphabet, c, 64) == nullptr)
                return false;
        return true;
    }
};
} // namespace plinova::test
