#include "setlifecycle/UnsavedChangesPrompt.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using C = UnsavedChangesChoice;

TEST (UnsavedChangesPrompt, ChoicesAndReasonFollowModeAndLock)
{
    const juce::String cannot = "This set has unsaved changes, but they cannot be saved to this file because ";
    const juce::String tail = ".\n\nSave As writes them to a new Set file and keeps editing there. Discard throws the changes away.";
    struct Case { bool modified; InstanceMode mode; int lock; std::vector<C> choices; juce::String message; };
    const Case cases[] = {
        { false, InstanceMode::read_only, 4, {}, {} },
        { true, InstanceMode::normal, 1, { C::save, C::discard, C::cancel }, "This set has unsaved changes.\n\nSave before continuing?" },
        { true, InstanceMode::emergency, 0, { C::save, C::discard, C::cancel }, "This set has unsaved changes.\n\nSave before continuing?" },
        { true, InstanceMode::read_only, 1, { C::saveAs, C::discard, C::cancel }, cannot + "this Set is open read-only" + tail },
        { true, InstanceMode::playback_only, 1, { C::saveAs, C::discard, C::cancel }, cannot + "this instance is playback-only" + tail },
        { true, InstanceMode::read_only, 4, { C::saveAs, C::discard, C::cancel }, cannot + "this instance no longer owns the Set lock" + tail },
        { true, InstanceMode::normal, 4, { C::saveAs, C::discard, C::cancel }, cannot + "this instance no longer owns the Set lock" + tail },
    };
    for (const auto& c : cases)
    {
        const auto prompt = describeUnsavedChangesPrompt (c.modified, c.mode, c.lock);
        EXPECT_EQ (prompt.choices, c.choices) << instanceModeName (c.mode) << " lock " << c.lock;
        EXPECT_EQ (prompt.message, c.message) << instanceModeName (c.mode) << " lock " << c.lock;
    }
}
} // namespace
} // namespace plinova
