#pragma once

#include <juce_core/juce_core.h>

namespace plinova::test
{
// Runs a shell command line; answers its exit code and fills its output.
inline int runCommand (const juce::String& commandLine, juce::String* output = nullptr)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "/bin/sh", "-c", commandLine }))
        return -1;
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    if (output != nullptr)
        *output = text;
    return (int) process.getExitCode();
}

inline juce::String shellQuote (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

inline void writeBytes (const juce::File& file, const juce::MemoryBlock& block)
{
    file.replaceWithData (block.getData(), block.getSize());
}
} // namespace plinova::test
