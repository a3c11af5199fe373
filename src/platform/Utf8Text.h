#pragma once

#include "platform/Utf8Check.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace plinova
{
// The text of `size` bytes that came from outside (a file, an archive, a
// database, the network), or nothing when they are not well-formed UTF-8
// (isValidUtf8). The one way outside bytes become a juce::String: JUCE's
// one-pointer fromUTF8 sizes its buffer by the characters it decodes and
// copies the raw bytes, which overruns the buffer on an overlong form.
std::optional<juce::String> textFromUtf8 (const char* data, size_t size);
} // namespace plinova
