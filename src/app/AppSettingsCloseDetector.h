#pragma once

#include "app/SetEditState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// Watches one Application Settings window: counts it open when attached and
// closed when the window is deleted, then removes and deletes itself. It holds
// the edit state weakly; once that is gone it changes nothing.
class AppSettingsCloseDetector final : private juce::ComponentListener
{
public:
    // Attaches a detector to the window; the detector owns itself.
    static AppSettingsCloseDetector* attach (juce::Component& window, SetEditState& state);

    ~AppSettingsCloseDetector() override = default;

private:
    AppSettingsCloseDetector (juce::Component& window, SetEditState& state);

    void componentBeingDeleted (juce::Component& component) override;

    juce::WeakReference<SetEditState> state_;
};
} // namespace plinova
