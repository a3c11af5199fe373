#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova::test
{
// Points the program's app-data folder at a fresh folder of this test process,
// so no test reads or writes the real ~/.config/Plinova.
void usePrivateAppDataFolder();

// A folder that exists for the lifetime of the object and is deleted after.
class TempFolder
{
public:
    enum Reach
    {
        ownUserOnly,     // in the temporary folder (TMPDIR), as the test's user reaches it
        otherUsersReach, // where another user can reach it too (0755), for tests that act as one:
                         // in TMPDIR when every folder above it lets others through, else in /tmp
    };

    TempFolder();
    explicit TempFolder (Reach reach);
    ~TempFolder();

    const juce::File& path() const { return folder_; }
    juce::File file (const juce::String& relative) const { return folder_.getChildFile (relative); }

private:
    juce::File folder_;
};

// How long a test waits for a state the program reaches in its own time
// (a thread's result, a posted message, a child process). Far beyond what
// any machine needs, so a test passes on two busy cores as on an idle machine:
// a wait that runs out means the state never came. A passing test never
// waits this long.
inline constexpr int stateWaitMs = 120000;

// Runs the JUCE message loop until the predicate holds or the time is up;
// answers the predicate's last value.
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = stateWaitMs);

// Polls the predicate every intervalMs, without running the message loop,
// until it holds or the time is up; answers its last value. For states
// another thread or process reaches.
bool pollUntil (const std::function<bool()>& done, int timeoutMs = stateWaitMs, int intervalMs = 2);

// Dismisses every modal component (alert boxes, dialogs) and runs the message
// loop until each one is really deleted, so none outlives the test (JUCE would
// delete it at shutdown, after the timers it uses are gone). Answers whether
// they all went within the time.
bool dismissModalComponents (int timeoutMs = stateWaitMs);

// Runs the message loop until every message posted before this call has been
// delivered (a marker posted now comes back); false when that takes longer
// than the time given.
bool runPendingMessages (int timeoutMs = stateWaitMs);

// A folder several test processes may make at once (the picture galleries):
// another process making it first is no failure. Answers whether it is there.
bool makeSharedFolder (const juce::File& folder);

// Copies a database through SQLite (VACUUM INTO `to`, which must not exist):
// one consistent state of it, also while a writer still has it open or is
// folding its log in, where a copy of its bytes could miss or tear content.
bool copyDatabase (const juce::File& from, const juce::File& to);

// Runs xdotool (real input through the X server's test extension) with these
// arguments, the first being "xdotool"; true when it ended well.
inline bool runXdotool (const juce::StringArray& args)
{
    juce::ChildProcess xdotool;
    if (! xdotool.start (args))
        return false;
    return xdotool.waitForProcessToFinish (stateWaitMs) && xdotool.getExitCode() == 0;
}

// Writes `bytes` over the file in place (the same inode, whatever its size)
// and puts its access and modification times back to what they were, as a
// tool that keeps a file's times does: only its change time (st_ctim) tells
// the new content from the old. Waits first until the change time a write
// gives would be a later one than the file has (it moves on in the clock's
// coarse ticks). False when the file cannot be written or its times set.
bool rewriteInPlaceWithTimesPutBack (const juce::File& file, const void* bytes, size_t size);

// Writes a one-byte file, making its folders first (a listing's stand-in file).
inline void touch (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("x");
}
} // namespace plinova::test
