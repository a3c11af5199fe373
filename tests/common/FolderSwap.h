#pragma once

#include "platform/RealFolderHandle.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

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
    SwapFolderOnceOpened (const juce::File& folder, const juce::File& elsewhere)
        : SwapFolderOnceOpened ([folder] (const juce::File& opened) { return opened == folder; }, elsewhere)
    {
    }

    // The same for the first folder opened that `matches` picks (one whose
    // name the program makes up as it makes it).
    SwapFolderOnceOpened (std::function<bool (const juce::File&)> matches, const juce::File& elsewhere)
        : matches_ (std::move (matches)), elsewhere_ (elsewhere)
    {
        RealFolderHandle::setOpenedHookForTesting ([this] (const juce::File& opened) {
            if (moved_ == juce::File() && matches_ (opened))
            {
                swapped_ = opened;
                moved_ = swapFolderForLink (opened, elsewhere_);
            }
        });
    }
    ~SwapFolderOnceOpened() { RealFolderHandle::setOpenedHookForTesting ({}); }

    SwapFolderOnceOpened (const SwapFolderOnceOpened&) = delete;
    SwapFolderOnceOpened& operator= (const SwapFolderOnceOpened&) = delete;

    // Where the checked folder went; juce::File() before the swap.
    const juce::File& moved() const { return moved_; }
    // The folder that was swapped (now the link); juce::File() before the swap.
    const juce::File& swapped() const { return swapped_; }

private:
    std::function<bool (const juce::File&)> matches_;
    juce::File elsewhere_, moved_, swapped_;
};
} // namespace plinova::test
