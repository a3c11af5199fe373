#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace plinova
{
// Brings the keyboard home to one component (the cart wall's MainComponent)
// when a window of the program that has it closes.
//
// Without a window manager nothing gives the keyboard back when the window
// that has it goes: the X server reverts it to the root window, and the keys
// an operator presses next reach no component. A window manager may give it
// to some other window. So every other window of the program is watched
// (looked for on the desktop ten times a second, and at once when one
// takes the keyboard); when one hides or goes while its X window
// has the input focus, the keyboard goes to a window of the program shown and
// yet to have it (where the operator went: a chooser a question's answer
// opened before the question went), else to the window that had it before,
// when that is still open and home has not had it since, else home. It is
// handed over before the closing window leaves the screen, so the X server
// never has it nowhere. A window that leaves without the keyboard (a menu, a
// window behind another program's) hands nothing on: another program keeps
// what it has.
//
// Made, used and destroyed on the message thread; home outlives it.
class KeyboardHome final : private juce::FocusChangeListener,
                           private juce::ComponentListener,
                           private juce::Timer
{
public:
    static constexpr int scanHz = 10;

    explicit KeyboardHome (juce::Component& home);
    ~KeyboardHome() override;

    KeyboardHome (const KeyboardHome&) = delete;
    KeyboardHome& operator= (const KeyboardHome&) = delete;

    // Called after the keyboard came back home because a window closed
    // (with that window's name).
    std::function<void (const juce::String& closedWindow)> onReturnedHome;

    // Gives home the keyboard: its window takes the X input focus when it
    // lacks it, and home the framework's focus. Nothing while home is not
    // showing.
    void takeKeyboard();

    // Starts watching the program's windows now on the desktop (also done
    // by the scan); home's owner calls it as soon as home loses the keyboard.
    void watchOpenWindows();

    // The windows watched, and of them those that have had the keyboard,
    // latest last.
    std::vector<juce::Component*> watchedWindows() const;
    std::vector<juce::Component*> keyboardWindows() const;

private:
    using WindowPointer = juce::Component::SafePointer<juce::Component>;

    void globalFocusChanged (juce::Component* focused) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void timerCallback() override;

    void watch (juce::Component& window);
    void windowLeaving (juce::Component& window);
    // The frontmost showing window of the program, besides home's and
    // `leaving`, that takes the keys and has not had them yet; null when
    // there is none.
    juce::Component* windowYetToHaveTheKeyboard (const juce::Component& leaving) const;
    static void giveKeyboardTo (juce::Component& target);

    juce::Component& home_;
    std::vector<WindowPointer> watched_;
    std::vector<WindowPointer> keyboardWindows_; // oldest first
    std::vector<WindowPointer> hadKeyboard_;     // every window besides home's that has had the keyboard
};
} // namespace plinova
