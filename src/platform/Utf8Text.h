#pragma once

#include "platform/Utf8Check.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace plinova
{
// The text of `size` bytes that came from outside (a file, an archive, a
// database, the network), or nothing when they are not well-formed UTF-8
// (isValidUtf8). The one way outside bytes become a juce::String in the
// program's own code: text that is not UTF-8 is refused here, where JUCE's
// conversions (mended at build time, cmake/PlinovaDependencies.cmake) would
// turn each bad byte into U+FFFD and go on.
std::optional<juce::String> textFromUtf8 (const char* data, size_t size);

// Bytes shown to a person, whatever they hold: each well-formed character
// as it is, a backslash doubled, and every other byte (one that is not
// UTF-8, a control character) as "\xNN". Bytes past `maxBytes` are left out
// and "..." stands for them, so a name of any length makes a short text.
juce::String escapedBytesText (const char* data, size_t size, size_t maxBytes = 256);
} // namespace plinova
