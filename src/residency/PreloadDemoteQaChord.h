#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The key chord that demotes one resident full buffer of the active Bank for
// testing: Ctrl+Alt+Shift+D (all three modifiers required).
bool isPreloadDemoteQaChord (const juce::KeyPress& key);
} // namespace plinova
