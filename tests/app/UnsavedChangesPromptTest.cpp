/*
 * Checks the unsaved-changes prompt through one table. Each row gives describeUnsavedChangesPrompt
 * a modified flag, an instance mode and a lock value, and expects the exact choices, in order, and
 * the exact message.
 */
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
    // Normal and Emergency offer Save, the latter even with lock 0; the other modes offer Save As
    // instead and put their reason between cannot and tail. With lock 4 the lost-lock reason
    // replaces the read-only one and takes Save from Normal mode too. An unmodified set expects no
    // choices and no message.
    const Case cases[] = {
        { false, InstanceMode::ReadOnly, 4, {}, {} },
        { true, InstanceMode::Normal, 1, { C::save, C::discard, C::cancel }, "This set has unsaved changes.\n\nSave before continuing?" },
        { true, InstanceMode::Emergency, 0, { C::save, C::discard, C::cancel }, "This set has unsaved changes.\n\nSave before continuing?" },
        { true, InstanceMode::ReadOnly, 1, { C::saveAs, C::discard, C::cancel }, cannot + "this Set is open read-only" + tail },
        { true, InstanceMode::PlaybackOnly, 1, { C::saveAs, C::discard, C::cancel }, cannot + "this instance is playback-only" + tail },
        { true, InstanceMode::ReadOnly, 4, { C::saveAs, C::discard, C::cancel }, cannot + "this instance no longer owns the Set lock" + tail },
        { true, InstanceMode::Normal, 4, { C::saveAs, C::discard, C::cancel }, cannot + "this instance no longer owns the Set lock" + tail },
    };
    for (const auto& c : cases)
    {
        const auto prompt = describeUnsavedChangesPrompt (c.modified, c.mode, c.lock);
        EXPECT_EQ (prompt.choices, c.choices) << instanceModeText (c.mode) << " lock " << c.lock;
        EXPECT_EQ (prompt.message, c.message) << instanceModeText (c.mode) << " lock " << c.lock;
    }
}
} // namespace
} // namespace plinova
