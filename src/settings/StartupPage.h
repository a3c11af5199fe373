#pragma once

#include "ui/PillToggleButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace plinova
{
// The coordination values of this instance and the functions that change
// them, as the Instance page sees them. Action: 0 independent, 1 status only,
// 2 stop others, 3 pause others, 4 duck others. Protection: 0 normal,
// 1 protected, 2 emergency.
struct CoordinationAccess
{
    std::vector<std::pair<juce::String, juce::String>> profiles; // (profile id, display name)
    juce::String activeProfileId;
    std::function<void (const juce::String& profileId)> activateProfile;
    juce::String lastSetPath;
    int coordinationAction = 0;
    juce::String coordinationGroup;
    int protectionLevel = 0;
    std::function<void (int)> setCoordinationAction;
    std::function<void (const juce::String&)> setCoordinationGroup;
    std::function<void (int)> setProtectionLevel;
};

// The "Instance" tab of the application settings: the switch that lets a
// second copy run, and while it is on, this instance's linked playback
// coordination. Every change goes out at once.
class StartupPage final : public juce::Component
{
public:
    StartupPage (const juce::String& title, bool allowMultipleInstances,
                 std::function<void (bool)> onAllowMultipleInstancesChanged, CoordinationAccess access);

    std::function<void (bool)> onAllowMultipleInstancesChanged;

    void refreshCoordinationVisibility();

    PillToggleButton& allowToggle() noexcept { return allowToggle_; }
    juce::ComboBox& profileCombo() noexcept { return profileCombo_; }
    juce::ComboBox& actionCombo() noexcept { return actionCombo_; }
    juce::ComboBox& protectionCombo() noexcept { return protectionCombo_; }
    juce::TextEditor& groupEditor() noexcept { return groupEditor_; }
    const juce::Label& stateLabel() const noexcept { return stateText_; }
    const juce::Label& lastSetLabel() const noexcept { return lastSetLine_; }
    bool isCoordinationShown() const noexcept { return cardTitle_.isVisible(); }

    static int actionForItem (int itemId) noexcept;
    static int itemForAction (int action) noexcept;
    static int protectionForItem (int itemId) noexcept;
    static int itemForProtection (int level) noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::vector<juce::Component*> coordinationControls();
    void sendGroup();

    CoordinationAccess access_;
    std::map<int, juce::String> profileIds_;
    juce::Label title_, description_, allowLabel_, stateText_;
    PillToggleButton allowToggle_ { "Allow multiple Plinova instances" };
    juce::Label cardTitle_, badge_, cardDescription_, profileTitle_, lastSetLine_, groupTitle_, actionTitle_, protectionTitle_,
        closingDescription_;
    juce::ComboBox profileCombo_, actionCombo_, protectionCombo_;
    juce::TextEditor groupEditor_;
    juce::Rectangle<int> card_, badgeBox_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StartupPage)
};
} // namespace plinova
