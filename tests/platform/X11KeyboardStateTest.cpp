#include "platform/X11KeyboardState.h"

#include "common/TestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace plinova;

namespace
{
bool runXdotool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    return process.start (command) && process.waitForProcessToFinish (5000) && process.getExitCode() == 0;
}

bool waitForHeld (int keyCode, bool held)
{
    return test::pollUntil ([=] { return isKeyHeldOnXServer (keyCode) == held; });
}
} // namespace

// A key pressed through XTEST stays held in the server's key map until it is
// let go, whatever auto-repeat does meanwhile.
TEST (X11KeyboardState, FollowsAKeyHeldAndLetGoOnTheServer)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0 || ! runXdotool ({ "version" }))
        GTEST_SKIP() << "needs an X display and xdotool";

    // 'j': a key no other test program holds on the shared display.
    EXPECT_FALSE (isKeyHeldOnXServer ('j'));
    EXPECT_EQ (keyDownOnXServer ('j'), std::optional<bool> (false)); // up, which the server can tell
    ASSERT_TRUE (runXdotool ({ "keydown", "j" }));
    EXPECT_TRUE (waitForHeld ('j', true));
    EXPECT_EQ (keyDownOnXServer ('j'), std::optional<bool> (true));
    juce::Thread::sleep (700); // long enough for the server to start repeating
    EXPECT_TRUE (isKeyHeldOnXServer ('j'));
    EXPECT_FALSE (isKeyHeldOnXServer ('h'));
    ASSERT_TRUE (runXdotool ({ "keyup", "j" }));
    EXPECT_TRUE (waitForHeld ('j', false));
}

TEST (X11KeyboardState, NoKeyCodeIsNeverHeld)
{
    EXPECT_FALSE (isKeyHeldOnXServer (0));
    EXPECT_FALSE (isKeyHeldOnXServer (-1));
    EXPECT_EQ (keyDownOnXServer (0), std::nullopt); // nothing to ask: neither down nor up
}
