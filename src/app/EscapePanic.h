#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// Escape is panic wherever the keyboard is in the windows that play cues.
//
// A key goes first to the component that has the keyboard and climbs to its
// parents only while none of them uses it. A text field takes Escape (to end
// its edit), and a list takes it to drop its selection, so the key never
// reaches the cart wall's own handling. This listener rides on whichever
// covered component has the keyboard, where the framework asks it before the
// component itself: it runs panic, then hands the component its Escape, so a
// field still ends its edit and a list drops its selection.
//
// `home` answers Escape itself (the cart wall) and is never ridden; `covers`
// says whether a component lies where Escape is panic. Made, used and
// destroyed on the message thread.
class EscapePanic final : private juce::FocusChangeListener,
                          private juce::KeyListener
{
public:
    EscapePanic (juce::Component& home, std::function<bool (juce::Component&)> covers, std::function<void()> panic);
    ~EscapePanic() override;

    EscapePanic (const EscapePanic&) = delete;
    EscapePanic& operator= (const EscapePanic&) = delete;

    // The component it rides on now, if any.
    juce::Component* ridden() const noexcept { return ridden_.getComponent(); }

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;
    void ride (juce::Component* component);

    juce::Component& home_;
    std::function<bool (juce::Component&)> covers_;
    std::function<void()> panic_;
    juce::Component::SafePointer<juce::Component> ridden_;
};
} // namespace plinova
