#include "platform/Utf8Text.h"

#include <limits>

namespace plinova
{
std::optional<juce::String> textFromUtf8 (const char* data, size_t size)
{
    if (size == 0)
        return juce::String();
    if (data == nullptr || size > (size_t) std::numeric_limits<int>::max() || ! isValidUtf8 (data, size))
        return std::nullopt;
    return juce::String::fromUTF8 (data, (int) size);
}
} // namespace plinova
