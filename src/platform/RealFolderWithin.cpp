/*
 * Answers whether a clean-up may work in a folder by opening it through RealFolderHandle, then
 * dropping the handle and keeping just the verdict.
 */
#include "platform/RealFolderWithin.h"

#include "platform/RealFolderHandle.h"

namespace plinova
{
juce::String checkRealFolderWithin (const juce::File& folder, const juce::File& profile)
{
    juce::String why;
    RealFolderHandle::open (folder, profile, why);
    return why;
}

bool mayRemoveWithin (const juce::File& folder, const juce::File& profile, const juce::String& what)
{
    return RealFolderHandle::openToRemove (folder, profile, what).isOpen();
}
} // namespace plinova
