#pragma once

#include <juce_events/juce_events.h>

namespace plinova::test
{
// Counts the change messages a broadcaster delivers to it.
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};
} // namespace plinova::test
