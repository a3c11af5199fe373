#pragma once

#include "platform/SeededStringHash.h"

#include <juce_core/juce_core.h>

#include <string>
#include <unordered_set>

namespace plinova
{
// The recorded media paths a restore finds naming no file, in the order found,
// each once, over all the databases it rewrites: the paths come from the
// backup, so they are told apart by a seeded hash (SeededStringHash).
class MissingPaths
{
public:
    // Paths the list holds already count as found.
    explicit MissingPaths (juce::StringArray& list);

    void add (const juce::String& path);

private:
    juce::StringArray& list_;
    std::unordered_set<std::string, SeededStringHash> seen_;
};
} // namespace plinova
