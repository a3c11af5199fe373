#include "platform/SystemErrorText.h"

#include "platform/Utf8Text.h"

#include <cstring>

namespace plinova
{
juce::String systemErrorText (int error)
{
    char buffer[256] = {};
    // GNU strerror_r: the text may be the library's own, not the buffer.
    const char* text = strerror_r (error, buffer, sizeof (buffer));
    const auto result = text != nullptr ? textFromUtf8 (text, std::strlen (text)) : std::nullopt;
    return result.has_value() && result->trim().isNotEmpty() ? result->trim() : "error " + juce::String (error);
}
} // namespace plinova
