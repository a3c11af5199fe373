#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A Set's display name as the program keeps and shows it, however it came
// (typed in Save As or a rename, read from a Set file, a package or a
// backup): tabs and line breaks become blanks; other control characters and
// the bidirectional formatting characters (which can make a name read as
// another, or reorder the text around it) are removed; blanks at both ends
// are trimmed. May be empty.
juce::String cleanSetDisplayName (const juce::String& name);
} // namespace plinova
