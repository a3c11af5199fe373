// The keyboard's way home: a window of the program that closes with the
// keyboard hands it to the window that had it before, else to home, on the
// X server as in the framework.

#include "app/KeyboardHome.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plinova
{
namespace
{
// A top-level window of the program that takes the keyboard.
class KeyboardWindow final : public juce::Component
{
public:
    explicit KeyboardWindow (const juce::String& name, int x)
    {
        setName (name);
        setWantsKeyboardFocus (true);
        setBounds (x, 40, 240, 160);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
    }
    ~KeyboardWindow() override { removeFromDesktop(); }

    // Brings the window to the front with the keyboard; false when the
    // display gives it none.
    bool takeKeyboard()
    {
        toFront (true);
        grabKeyboardFocus();
        return test::runMessageLoopUntil ([this] { return hasKeyboard(); }, 10000);
    }
    bool hasKeyboard() const { return hasKeyboardFocus (true) && getPeer() != nullptr && getPeer()->isFocused(); }
};

bool hasWatched (const std::vector<juce::Component*>& windows, const juce::Component& window)
{
    return std::find (windows.begin(), windows.end(), &window) != windows.end();
}

TEST (KeyboardHome, AWindowLeavingWithTheKeyboardHandsItToTheOneBeforeElseHome)
{
    KeyboardWindow home ("Home", 40);
    ASSERT_TRUE (home.takeKeyboard()) << "the X display gives the window no keyboard focus";
    KeyboardHome keeper (home);
    juce::StringArray returned;
    keeper.onReturnedHome = [&returned] (const juce::String& name) { returned.add (name); };

    auto settings = std::make_unique<KeyboardWindow> ("Settings", 320);
    ASSERT_TRUE (settings->takeKeyboard());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hasWatched (keeper.keyboardWindows(), *settings); }));
    auto chooser = std::make_unique<KeyboardWindow> ("Chooser", 600);
    ASSERT_TRUE (chooser->takeKeyboard());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hasWatched (keeper.keyboardWindows(), *chooser); }));

    // Hidden: the window it was opened from has the keyboard again, at once.
    chooser->setVisible (false);
    EXPECT_TRUE (settings->hasKeyboard());
    EXPECT_FALSE (hasWatched (keeper.watchedWindows(), *chooser));
    chooser.reset();
    EXPECT_TRUE (settings->hasKeyboard());

    // Deleted: nothing of the program's is left open, so home.
    settings.reset();
    EXPECT_TRUE (home.hasKeyboard());
    EXPECT_EQ (returned, juce::StringArray ("Settings"));

    // A window that leaves without the keyboard hands nothing on.
    auto behind = std::make_unique<KeyboardWindow> ("Behind", 600);
    keeper.watchOpenWindows();
    ASSERT_TRUE (hasWatched (keeper.watchedWindows(), *behind));
    ASSERT_TRUE (home.takeKeyboard());
    behind.reset();
    EXPECT_TRUE (home.hasKeyboard());
    EXPECT_EQ (returned, juce::StringArray ("Settings"));
}

// Home having had the keyboard since a window took it makes home the one
// before: the window still open behind (a settings window the operator left
// for the wall) does not get the keyboard when a dialog that took it from
// home closes.
TEST (KeyboardHome, HomeHavingTheKeyboardSinceIsTheOneBefore)
{
    KeyboardWindow home ("Home", 40);
    ASSERT_TRUE (home.takeKeyboard()) << "the X display gives the window no keyboard focus";
    KeyboardHome keeper (home);

    KeyboardWindow settings ("Settings", 320);
    ASSERT_TRUE (settings.takeKeyboard());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hasWatched (keeper.keyboardWindows(), settings); }));
    ASSERT_TRUE (home.takeKeyboard());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return keeper.keyboardWindows().empty(); }));
    auto dialog = std::make_unique<KeyboardWindow> ("Unsaved changes", 600);
    ASSERT_TRUE (dialog->takeKeyboard());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hasWatched (keeper.keyboardWindows(), *dialog); }));

    dialog->setVisible (false);
    EXPECT_TRUE (home.hasKeyboard());
    EXPECT_FALSE (settings.hasKeyboard());
}

// A window shown while the one with the keyboard is still there (a chooser
// that a question's answer opens before the question goes) is where the
// operator went: when the question goes with the keyboard, the keyboard goes
// to the chooser, not back to the window the question was asked from, nor
// home.
TEST (KeyboardHome, AWindowLeavingWithTheKeyboardHandsItToAWindowShownAfterIt)
{
    KeyboardWindow home ("Home", 40);
    ASSERT_TRUE (home.takeKeyboard()) << "the X display gives the window no keyboard focus";
    KeyboardHome keeper (home);

    KeyboardWindow settings ("Settings", 320);
    ASSERT_TRUE (settings.takeKeyboard());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hasWatched (keeper.keyboardWindows(), settings); }));
    auto question = std::make_unique<KeyboardWindow> ("Export Bank Package", 600);
    ASSERT_TRUE (question->takeKeyboard());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hasWatched (keeper.keyboardWindows(), *question); }));

    // The answer's chooser is shown, its keyboard not yet given (a window
    // manager gives it once it has taken the window in).
    KeyboardWindow chooser ("Choose a file", 880);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return chooser.isShowing() && chooser.getPeer() != nullptr; }));
    ASSERT_TRUE (question->hasKeyboard());

    question.reset();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return chooser.hasKeyboard(); }, 10000)) << "the keyboard did not go to the chooser";
    EXPECT_FALSE (settings.hasKeyboard());
    EXPECT_FALSE (home.hasKeyboard());
}
} // namespace
} // namespace plinova
