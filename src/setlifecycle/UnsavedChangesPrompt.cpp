/*
 * Chooses the buttons and wording of the unsaved-changes question, testing for an unmodified Set
 * first, then for states that rule out saving in place.
 */
#include "setlifecycle/UnsavedChangesPrompt.h"

namespace plinova
{
UnsavedChangesPrompt describeUnsavedChangesPrompt (bool modified, InstanceMode mode, int lockOwnershipState)
{
    if (! modified)
        return {};

    const bool lockLost = lockOwnershipState == lockOwnershipLost;
    if (mode == InstanceMode::ReadOnly || mode == InstanceMode::PlaybackOnly || lockLost)
    {
        // A lost lock is named as the reason even when the mode also forbids saving. The last text
        // can only mean ReadOnly, since the condition above lets nothing else get this far.
        const juce::String reason = lockLost                                ? "this instance no longer owns the Set lock"
                                    : mode == InstanceMode::PlaybackOnly ? "this instance is playback-only"
                                                                          : "this Set is open read-only";
        return { { UnsavedChangesChoice::saveAs, UnsavedChangesChoice::discard, UnsavedChangesChoice::cancel },
                 "This set has unsaved changes, but they cannot be saved to this file because " + reason
                     + ".\n\nSave As writes them to a new Set file and keeps editing there. Discard throws the changes away." };
    }

    return { { UnsavedChangesChoice::save, UnsavedChangesChoice::discard, UnsavedChangesChoice::cancel },
             "This set has unsaved changes.\n\nSave before continuing?" };
}
} // namespace plinova
