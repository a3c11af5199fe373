#include "app/KeyboardHome.h"

#include <algorithm>

namespace plinova
{
namespace
{
template <typename Pointers>
void forget (Pointers& pointers, const juce::Component* window)
{
    pointers.erase (std::remove_if (pointers.begin(), pointers.end(),
                                    [window] (const auto& w) { return w == nullptr || w.getComponent() == window; }),
                    pointers.end());
}

template <typename Pointers>
std::vector<juce::Component*> openOnes (const Pointers& pointers)
{
    std::vector<juce::Component*> open;
    for (const auto& window : pointers)
        if (window != nullptr)
            open.push_back (window.getComponent());
    return open;
}
} // namespace

KeyboardHome::KeyboardHome (juce::Component& home) : home_ (home)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    startTimerHz (scanHz);
}

KeyboardHome::~KeyboardHome()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    for (auto& window : watched_)
        if (window != nullptr)
            window->removeComponentListener (this);
}

void KeyboardHome::takeKeyboard()
{
    giveKeyboardTo (home_);
}

void KeyboardHome::giveKeyboardTo (juce::Component& target)
{
    if (! target.isShowing())
        return;
    // The framework asks the window for the X focus only when it believes
    // the keyboard is elsewhere; after a window that had it closed, it may
    // believe the target still has it.
    if (auto* peer = target.getPeer(); peer != nullptr && ! peer->isFocused())
        peer->grabFocus();
    if (! target.hasKeyboardFocus (true))
        target.grabKeyboardFocus();
}

std::vector<juce::Component*> KeyboardHome::watchedWindows() const
{
    return openOnes (watched_);
}

std::vector<juce::Component*> KeyboardHome::keyboardWindows() const
{
    return openOnes (keyboardWindows_);
}

void KeyboardHome::timerCallback()
{
    watchOpenWindows();
}

void KeyboardHome::watchOpenWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent (i))
            watch (*window);
}

void KeyboardHome::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr)
        return;
    auto* window = focused->getTopLevelComponent();
    if (window == nullptr || ! window->isOnDesktop())
        return;
    // Home with the keyboard again is the one before whatever takes it next:
    // a window that had it earlier (left open behind the main window) does
    // not get it back when the next one closes.
    if (window == home_.getTopLevelComponent())
    {
        keyboardWindows_.clear();
        return;
    }
    watch (*window);
    forget (keyboardWindows_, window);
    keyboardWindows_.emplace_back (window);
    forget (hadKeyboard_, window);
    hadKeyboard_.emplace_back (window);
}

juce::Component* KeyboardHome::windowYetToHaveTheKeyboard (const juce::Component& leaving) const
{
    constexpr int keyless = juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses
                            | juce::ComponentPeer::windowIgnoresMouseClicks;
    // The desktop lists the program's windows in the order they came to the
    // front: the frontmost such window.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* candidate = desktop.getComponent (i);
        const auto* peer = candidate != nullptr ? candidate->getPeer() : nullptr;
        if (peer == nullptr || candidate == &leaving || candidate == home_.getTopLevelComponent()
            || leaving.isParentOf (candidate) || ! candidate->isShowing() || ! candidate->getWantsKeyboardFocus()
            || (peer->getStyleFlags() & keyless) != 0)
            continue;
        if (std::none_of (hadKeyboard_.begin(), hadKeyboard_.end(), [candidate] (const auto& w) { return w.getComponent() == candidate; }))
            return candidate;
    }
    return nullptr;
}

void KeyboardHome::watch (juce::Component& window)
{
    if (&window == home_.getTopLevelComponent() || ! window.isOnDesktop() || ! window.isVisible())
        return;
    forget (watched_, nullptr); // the ones that have gone
    if (std::any_of (watched_.begin(), watched_.end(), [&window] (const auto& w) { return w.getComponent() == &window; }))
        return;
    window.addComponentListener (this);
    watched_.emplace_back (&window);
}

void KeyboardHome::componentVisibilityChanged (juce::Component& window)
{
    if (! window.isVisible())
        windowLeaving (window);
}

void KeyboardHome::componentParentHierarchyChanged (juce::Component& window)
{
    if (! window.isOnDesktop())
        windowLeaving (window);
}

void KeyboardHome::componentBeingDeleted (juce::Component& window)
{
    windowLeaving (window);
}

void KeyboardHome::windowLeaving (juce::Component& window)
{
    window.removeComponentListener (this);
    forget (watched_, &window);
    forget (keyboardWindows_, &window);
    forget (hadKeyboard_, &window);

    // Only a window that leaves with the keyboard hands it on: one whose X
    // window has the input focus, or, once it has left the screen, one that
    // still holds the framework's focus.
    const auto* peer = window.getPeer();
    const bool hadKeyboard = peer != nullptr ? peer->isFocused() : window.hasKeyboardFocus (true);
    if (! hadKeyboard)
        return;

    // A window of the program shown and yet to have the keyboard (a chooser
    // that a question's answer opened before the question went, a window
    // opened while the one before was still going) is where the operator
    // went: it has the keyboard next, not a window before it. The window
    // manager gives it the input focus once it has taken it in; asking the
    // X server for the focus of an older window meanwhile could win over
    // that (a request of the current time counts after the window manager's
    // of a moment before), and the new window would stay on top without the
    // keys.
    if (auto* waiting = windowYetToHaveTheKeyboard (window))
    {
        giveKeyboardTo (*waiting);
        return;
    }

    for (auto it = keyboardWindows_.rbegin(); it != keyboardWindows_.rend(); ++it)
    {
        auto* previous = it->getComponent();
        if (previous != nullptr && previous->isShowing() && previous->getPeer() != nullptr && ! window.isParentOf (previous))
        {
            giveKeyboardTo (*previous);
            return;
        }
    }
    if (! home_.isShowing())
        return;
    giveKeyboardTo (home_);
    if (onReturnedHome)
        onReturnedHome (window.getName());
}
} // namespace plinova
