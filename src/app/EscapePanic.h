#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unordered_set>

namespace plinova
{
// Escape is panic wherever the keyboard is in the windows that play cues.
//
// A key goes first to the component that has the keyboard and climbs to its
// parents only while none of them uses it. A text field takes Escape (to end
// its edit), and a list takes it to drop its selection, so the key never
// reaches the cart wall's own handling. This listener is on every component
// of the watched windows from the moment it joins their tree, where the
// framework asks it before the component itself, so the key finds it on
// whichever component has the keyboard when it arrives: the framework's focus
// callbacks come later, and a key pressed in between would miss a listener
// that follows them. It runs panic, then hands the component its Escape, so a
// field still ends its edit and a list drops its selection.
//
// `home` answers Escape itself (the cart wall); `covers` says whether a
// component lies where Escape is panic. Made, used and destroyed on the
// message thread.
class EscapePanic final : private juce::ComponentListener,
                          private juce::KeyListener
{
public:
    // Watches home's tree.
    EscapePanic (juce::Component& home, std::function<bool (juce::Component&)> covers, std::function<void()> panic);
    ~EscapePanic() override;

    EscapePanic (const EscapePanic&) = delete;
    EscapePanic& operator= (const EscapePanic&) = delete;

    // Watches another window's tree (the cue pad editor's): call it before
    // the window is shown.
    void watch (juce::Component& root);

    // Whether Escape on this component reaches the listener first.
    bool listensTo (juce::Component& component) const { return heard_.count (&component) > 0; }

private:
    void componentChildrenChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;

    juce::Component& home_;
    std::function<bool (juce::Component&)> covers_;
    std::function<void()> panic_;
    // Every component listened to; each leaves it as it is deleted.
    std::unordered_set<juce::Component*> heard_;
};
} // namespace plinova
