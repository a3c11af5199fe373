#include "platform/SystemErrorText.h"

#include <cstring>

namespace plinova
{
juce::String systemErrorText (int error)
{
    char buffer[256] = {};
    // GNU strerror_r: the text may be the library's own, not the buffer.
    const char* text = strerror_r (error, buffer, sizeof (buffer));
    const juce::String result = text != nullptr ? juce::String (juce::CharPointer_UTF8 (text)).trim() : juce::String();
    return result.isNotEmpty() ? result : "error " + juce::String (error);
}
} // namespace plinova
