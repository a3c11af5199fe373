#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Why a clean-up may not work in `folder` as a folder of `profile`: empty
// when `folder` is the profile itself, or lies below it with every folder on
// the way down from the profile, `folder` included, a real folder and no
// symbolic link. Through a link, a clean-up would list and remove another
// place's files. The profile itself may be a link: the user put it where it
// is. (RealFolderHandle::open with the same texts.)
juce::String checkRealFolderWithin (const juce::File& folder, const juce::File& profile);

// True when checkRealFolderWithin finds nothing; otherwise it logs one line,
// "<what> left as it is: <why>", and answers false. A check only: what the
// caller does next by the path may meet another folder than the one checked.
// A removal opens the folder with RealFolderHandle::openToRemove instead and
// works through it.
bool mayRemoveWithin (const juce::File& folder, const juce::File& profile, const juce::String& what);
} // namespace plinova
