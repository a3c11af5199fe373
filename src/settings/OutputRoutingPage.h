#pragma once

#include "settings/AudioSettingsAccess.h"
#include "ui/PillToggleButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <memory>

namespace plinova
{
struct BusRouting;

// The Routing page of the Audio tab: one row for Master (its output pair on
// the primary device) and one for Headphones (the primary device or an
// auxiliary device of its own), each with its enable switch.
class OutputRoutingPage : public juce::Component
{
public:
    class Row : public juce::Component
    {
    public:
        Row (int bus, BusRouting& routing, std::function<int()> outputChannelCount, std::function<void()> onChanged,
             AuxDeviceRouteAccess access);

        // Reads the device list, the routing and the channel count again.
        void refreshOptions();

        int bus() const noexcept { return bus_; }
        bool showsDeviceBox() const noexcept { return usesDeviceBox_; }
        juce::ComboBox& pairBox() noexcept { return pairBox_; }
        juce::ComboBox& deviceBox() noexcept { return deviceBox_; }
        PillToggleButton& enableToggle() noexcept { return enable_; }
        const juce::Label& titleLabel() const noexcept { return title_; }
        const juce::Label& badgeLabel() const noexcept { return badge_; }

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        void refreshIcon();
        void pairChosen();
        void deviceChosen();

        int bus_;
        BusRouting& routing_;
        std::function<int()> outputChannelCount_;
        std::function<void()> onChanged_;
        AuxDeviceRouteAccess access_;
        juce::Label title_, badge_, caption_;
        std::unique_ptr<juce::Drawable> icon_;
        const char* iconSvg_;
        juce::Colour iconColour_ { 0 };
        PillToggleButton enable_ { "Enable bus" };
        juce::ComboBox pairBox_, deviceBox_;
        std::map<int, juce::String> deviceIds_;
        bool usesDeviceBox_ = false;
    };

    OutputRoutingPage (BusRouting& routing, std::function<int()> outputChannelCount, std::function<void()> onRoutingChanged,
                       AuxDeviceRouteAccess access);

    // Rows exist for bus 0 and bus 1 only; null for the others.
    Row* row (int bus) noexcept { return bus >= 0 && bus < 6 ? rows_[(size_t) bus].get() : nullptr; }

    void resized() override;

private:
    BusRouting& routing_;
    std::function<int()> outputChannelCount_;
    std::function<void()> onRoutingChanged_;
    AuxDeviceRouteAccess access_;
    juce::Label title_, description_, footer_;
    std::array<std::unique_ptr<Row>, 6> rows_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputRoutingPage)
};
} // namespace plinova
