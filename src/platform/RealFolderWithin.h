#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Why a clean-up may not remove things in `folder` as a folder of `profile`:
// empty when `folder` is the profile itself, or lies below it with every
// folder on the way down from the profile, `folder` included, a real folder
// and no symbolic link. Through a link, a clean-up would list and remove
// another place's files. The profile itself may be a link: the user put it
// where it is.
juce::String checkRealFolderWithin (const juce::File& folder, const juce::File& profile);

// The one rule for every file the program removes or moves at start (and for
// its clean-ups later): true when it may remove things in `folder`
// (checkRealFolderWithin finds nothing). Otherwise it logs one line,
// "<what> left as it is: <why>", and answers false: the caller then leaves
// everything in that folder as it is.
bool mayRemoveWithin (const juce::File& folder, const juce::File& profile, const juce::String& what);
} // namespace plinova
