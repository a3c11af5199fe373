#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// One running process as the process table shows it.
struct ProcessTableEntry
{
    int pid = 0;
    juce::String name;           // /proc/<pid>/comm, without its line feed
    juce::String executablePath; // the target of /proc/<pid>/exe; empty when it cannot be read
};

// Every process under the given proc root (numeric folder names only), in the
// order the folder listing returns them. A process that ends while it is read
// keeps an empty name or path. Empty when the root cannot be read.
std::vector<ProcessTableEntry> readProcessTable (const juce::File& procRoot = juce::File ("/proc"));
} // namespace plinova
