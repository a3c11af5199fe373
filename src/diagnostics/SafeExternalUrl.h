#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Links from outside (the update server's answer) are used only when they are
// https URLs without user information or backslashes whose host is a public
// name: not local, not private, not an IP address literal. Pure; any thread.
bool isSafeExternalHttpsUrl (const juce::String& url);

// The host of an "https://" URL (any case), or empty. A bracketed host comes
// back without its brackets.
juce::String extractHttpsUrlHost (const juce::String& url);

// True for hosts a link must not point at.
bool isLocalOrPrivateHost (const juce::String& host);
} // namespace plinova
