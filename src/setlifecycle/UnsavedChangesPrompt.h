#pragma once

#include "setlifecycle/InstanceModes.h"

#include <vector>

namespace plinova
{
// The choices of the unsaved-changes question, in button order.
enum class UnsavedChangesChoice
{
    save,
    saveAs,
    discard,
    cancel
};

struct UnsavedChangesPrompt
{
    std::vector<UnsavedChangesChoice> choices;
    juce::String message;
};

// Lock ownership state of the open Set: 1 owner, 2 stale recovered, 3 taken
// over, 4 lost.
constexpr int lockOwnershipLost = 4;

// The unsaved-changes question for the open Set: nothing when unmodified;
// Save As, Discard, Cancel with the reason when the Set cannot be saved in
// place (read-only, playback-only or lock lost); else Save, Discard, Cancel.
UnsavedChangesPrompt describeUnsavedChangesPrompt (bool modified, InstanceMode mode, int lockOwnershipState);
} // namespace plinova
