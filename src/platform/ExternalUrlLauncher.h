#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Opens a URL in the desktop's browser: `program` (xdg-open by default) is
// started by fork and exec with the URL as its one argument, never through a
// shell, and waited for. True only when it started and exited with 0.
// Blocks until the launcher exits: call it off the message thread.
bool launchExternalUrl (const juce::String& url, const char* program = "xdg-open");
} // namespace plinova
