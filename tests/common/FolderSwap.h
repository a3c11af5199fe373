#pragma once

#include "platform/RealFolderHandle.h"

#include <juce_core/juce_core.h>

namespace plinova::test
{
// Puts a symbolic link to `elsewhere` where `folder` was; the folder itself
// moves beside it as "<name>-checked", which is answered (juce::File() when
// the swap failed).
inline juce::File swapFolderForLink (const juce::File& folder, const juce::File& elsewhere)
{
    const auto moved = folder.getSiblingFile (folder.getFileName() + "-checked");
    if (! folder.moveFileTo (moved) || ! elsewhere.createSymbolicLink (folder, true))
        return {};
    return moved;
}

// While it lives, the first time the program has opened and checked `folder`
// (RealFolderHandle), and before it starts its work there, the folder is
// swapped for a link to `elsewhere` (swapFolderForLink): the moment between a
// check and the work, held still.
class SwapFolderOnceOpened
{
public:
    SwapFolderOnceOpened (const juce::File& folder, const juce::File& elsewhere) : folder_ (folder), elsewhere_ (elsewhere)
    {
        RealFolderHandle::setOpenedHookForTesting ([this] (const juce::File& opened) {
            if (opened == folder_ && moved_ == juce::File())
                moved_ = swapFolderForLink (folder_, elsewhere_);
        });
    }
    ~SwapFolderOnceOpened() { RealFolderHandle::setOpenedHookForTesting ({}); }

    SwapFolderOnceOpened (const SwapFolderOnceOpened&) = delete;
    SwapFolderOnceOpened& operator= (const SwapFolderOnceOpened&) = delete;

    // Where the checked folder went; juce::File() before the swap.
    const juce::File& moved() const { return moved_; }

private:
    juce::File folder_, elsewhere_, moved_;
};
} // namespace plinova::test
