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
} // namespace plinova
