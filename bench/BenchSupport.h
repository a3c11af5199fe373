#pragma once

#include <juce_core/juce_core.h>

namespace plinova::bench
{
// Swallows the program's log lines so they stay out of benchmark output.
class DropLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace plinova::bench
