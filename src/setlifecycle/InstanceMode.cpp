/*
 * Maps three enums to fixed lower-case texts, with one switch for each enum. The switches have no
 * default label, so a compiler that warns about unhandled enumerators can point at a missing case.
 */
#include "setlifecycle/InstanceMode.h"

namespace plinova
{
juce::String instanceModeName (InstanceMode mode)
{
    switch (mode)
    {
        case InstanceMode::normal:        return "normal";
        case InstanceMode::read_only:     return "read_only";
        case InstanceMode::playback_only: return "playback_only";
        case InstanceMode::emergency:     return "emergency";
        // The enumerator ends in an underscore because protected is a C++ keyword; the text does
        // without it.
        case InstanceMode::protected_:    return "protected";
        case InstanceMode::edit_copy:     return "edit_copy";
        case InstanceMode::monitor_only:  return "monitor_only";
    }
    // Reached by an integer cast to a value without an enumerator, such as 9.
    return "normal";
}

juce::String coordinationActionName (CoordinationAction action)
{
    switch (action)
    {
        case CoordinationAction::independent:  return "independent";
        case CoordinationAction::status_only:  return "status_only";
        case CoordinationAction::stop_others:  return "stop_others";
        case CoordinationAction::pause_others: return "pause_others";
        case CoordinationAction::duck_others:  return "duck_others";
    }
    return "independent";
}

juce::String protectionLevelName (InstanceProtectionLevel level)
{
    switch (level)
    {
        case InstanceProtectionLevel::normal:     return "normal";
        case InstanceProtectionLevel::protected_: return "protected";
        case InstanceProtectionLevel::emergency:  return "emergency";
    }
    return "normal";
}
} // namespace plinova
