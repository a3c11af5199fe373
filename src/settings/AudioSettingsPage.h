#pragma once

#include "ui/HorizontalTabBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace plinova
{
// The Audio tab of the application settings window: a title, a tab strip and
// the Device, Routing and Processing sub-pages.
class AudioSettingsPage : public juce::Component
{
public:
    AudioSettingsPage (std::unique_ptr<juce::Component> devicePage, std::unique_ptr<juce::Component> processingPage,
                       std::unique_ptr<juce::Component> routingPage);

    void selectSubPage (int index);
    int selectedSubPage() const noexcept { return selected_; }
    juce::Component* subPage (int index) const noexcept { return index >= 0 && index < 3 ? pages_[(size_t) index].get() : nullptr; }
    HorizontalTabBar& tabBar() noexcept { return tabs_; }

    void resized() override;

private:
    juce::Label title_;
    HorizontalTabBar tabs_;
    std::array<std::unique_ptr<juce::Component>, 3> pages_; // Device, Routing, Processing
    juce::StringArray labels_ { "Device", "Routing", "Processing" };
    int selected_ = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsPage)
};
} // namespace plinova
