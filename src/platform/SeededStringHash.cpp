/*
 * Hashes text with one random base drawn per process, so hashes agree within a run but must not be
 * stored.
 */
#include "platform/SeededStringHash.h"

#include <random>

namespace plinova
{
std::uint64_t SeededStringHash::randomBase()
{
    std::random_device source;
    const auto high = (std::uint64_t) source();
    const auto low = (std::uint64_t) source();
    // The remainder is at most modulus - 515, so the base always exceeds 256, the largest digit.
    return 257 + (((high << 32) ^ low) % (modulus - 514));
}

std::uint64_t SeededStringHash::processBase()
{
    static const std::uint64_t base = randomBase();
    return base;
}

size_t SeededStringHash::operator() (std::string_view bytes) const noexcept
{
    return (size_t) polynomial (bytes, processBase());
}

size_t SeededStringHash::operator() (const juce::String& text) const noexcept
{
    return (*this) (std::string_view (text.toRawUTF8()));
}
} // namespace plinova
