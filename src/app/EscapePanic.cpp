#include "app/EscapePanic.h"

namespace plinova
{
EscapePanic::EscapePanic (juce::Component& home, std::function<bool (juce::Component&)> covers, std::function<void()> panic)
    : home_ (home), covers_ (std::move (covers)), panic_ (std::move (panic))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

EscapePanic::~EscapePanic()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    ride (nullptr);
}

void EscapePanic::globalFocusChanged (juce::Component* focused)
{
    ride (focused != nullptr && focused != &home_ && covers_ (*focused) ? focused : nullptr);
}

void EscapePanic::ride (juce::Component* component)
{
    if (ridden_.getComponent() == component)
        return;
    if (auto* previous = ridden_.getComponent())
        previous->removeKeyListener (this);
    ridden_ = component;
    if (component != nullptr)
        component->addKeyListener (this);
}

bool EscapePanic::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Escape with any modifiers, as on the cart wall.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || origin == nullptr || origin == &home_ || ! covers_ (*origin))
        return false;
    panic_();
    // The component's own Escape; whatever it does, the key is used here, so
    // it does not climb to the wall for a second panic.
    origin->keyPressed (key);
    return true;
}
} // namespace plinova
