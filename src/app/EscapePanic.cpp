#include "app/EscapePanic.h"

namespace plinova
{
EscapePanic::EscapePanic (juce::Component& home, std::function<bool (juce::Component&)> covers, std::function<void()> panic)
    : home_ (home), covers_ (std::move (covers)), panic_ (std::move (panic))
{
    watch (home_);
}

EscapePanic::~EscapePanic()
{
    for (auto* component : heard_)
    {
        component->removeComponentListener (this);
        component->removeKeyListener (this);
    }
}

void EscapePanic::watch (juce::Component& root)
{
    // Every component heard so far has all of its children heard too, so the
    // walk stops at one already heard.
    if (! heard_.insert (&root).second)
        return;
    root.addComponentListener (this);
    if (&root != &home_)
        root.addKeyListener (this);
    for (auto* child : root.getChildren())
        watch (*child);
}

void EscapePanic::componentChildrenChanged (juce::Component& component)
{
    // A child joins synchronously here, before it can take the keyboard.
    for (auto* child : component.getChildren())
        watch (*child);
}

void EscapePanic::componentBeingDeleted (juce::Component& component)
{
    heard_.erase (&component);
}

bool EscapePanic::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Escape with any modifiers, as on the cart wall. The key climbs from the
    // component with the keyboard; the first one asked answers for it.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || origin == nullptr || origin == &home_ || ! covers_ (*origin))
        return false;
    panic_();
    // The component's own Escape; whatever it does, the key is used here, so
    // it does not climb to the wall for a second panic.
    origin->keyPressed (key);
    return true;
}
} // namespace plinova
