#pragma once

// What the libFuzzer targets share: the input as text the way the program
// receives outside text (UTF-8 bytes in a juce::String, cut at a NUL), and a
// scratch file for readers that take a file.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace plinova::fuzzing
{
inline juce::String inputText (const uint8_t* data, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}

// The input written to one file of the given extension, reused by every run.
inline juce::File inputFile (const uint8_t* data, size_t size, const char* extension)
{
    static const auto file = juce::File::createTempFile (extension);
    file.replaceWithData (data, size);
    return file;
}
} // namespace plinova::fuzzing
