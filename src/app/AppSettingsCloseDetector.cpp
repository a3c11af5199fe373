/*
 * Ties the edit state's opened and closed notes to one window's lifetime through a component
 * listener.
 */
#include "app/AppSettingsCloseDetector.h"

namespace plinova
{
AppSettingsCloseDetector* AppSettingsCloseDetector::attach (juce::Component& window, SetEditState& state)
{
    return new AppSettingsCloseDetector (window, state);
}

AppSettingsCloseDetector::AppSettingsCloseDetector (juce::Component& window, SetEditState& state)
    : state_ (&state)
{
    state.noteAppSettingsOpened();
    window.addComponentListener (this);
}

void AppSettingsCloseDetector::componentBeingDeleted (juce::Component& component)
{
    if (auto* state = state_.get())
        state->noteAppSettingsClosed();

    // Unregister first, so the window keeps no pointer to a freed listener; no member may be
    // touched after the delete.
    component.removeComponentListener (this);
    delete this;
}
} // namespace plinova
