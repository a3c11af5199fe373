/*
 * Declares a settings page built from two lists of child components, tiles for MIDI inputs and
 * rows for actions, both owned by the page through unique pointers. Each row pairs a name label
 * with a trigger tile and works through a reference to a binding access object. The page holds its
 * own access object by value but the device manager by reference, so the manager must outlive the
 * page.
 */
#pragma once

#include "cartwall/midi/BindingAccess.h"
#include "cartwall/midi/TriggerTile.h"
#include "ui/HorizontalTabBar.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace plinova
{
// A small piano keyboard in a rounded square, in one colour.
void drawMidiKeyboardBadge (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

// The MIDI tab of the application settings: input tiles that switch inputs
// on and off, and one learn row per MIDI-bindable action. Changes apply and
// are saved at once.
class MidiPage : public juce::Component, private juce::ChangeListener
{
public:
    class BindingRow : public juce::Component
    {
    public:
        // The row stores `access` as a reference, so the object passed in must outlive the row.
        BindingRow (CcAction action, CcBindingsAccess& access, bool bankSelect);

        std::function<void()> onChanged;

        void toggleLearn();
        void refresh();
        bool isLearning() const noexcept { return learning_; }
        CcAction action() const noexcept { return action_; }
        TriggerTile& tile() noexcept { return tile_; }
        juce::String name() const { return nameLabel_.getText(); }
        void resized() override;

    private:
        CcAction action_;
        CcBindingsAccess& access_;
        bool learning_ = false;
        juce::Label nameLabel_;
        TriggerTile tile_;
    };

    class DeviceTile : public juce::Component
    {
    public:
        DeviceTile (const juce::String& name, bool active, bool placeholder);
        // Carries the state but no device name, so a handler has to know which tile it was set on.
        std::function<void (bool)> onToggle;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        const juce::String& deviceName() const noexcept { return deviceName_; }
        bool isPlaceholder() const noexcept { return placeholder_; }
        bool isActive() const noexcept { return active_; }

    private:
        juce::String deviceName_;
        bool placeholder_;
        bool active_;
    };

    MidiPage (juce::AudioDeviceManager& deviceManager, CcBindingsAccess access);
    // A change broadcaster keeps plain pointers to its listeners, so a page registered with one
    // must be removed from it before it is gone.
    ~MidiPage() override;

    void rebuildBindingRows();
    void rebuildDeviceTiles();
    void selectTab (int index);

    const std::vector<std::unique_ptr<DeviceTile>>& deviceTiles() const noexcept { return deviceTiles_; }
    const std::vector<std::unique_ptr<BindingRow>>& bindingRows() const noexcept { return bindingRows_; }
    HorizontalTabBar& tabs() noexcept { return tabs_; }
    juce::String hintText() const { return hintLabel_.getText(); }

    void resized() override;

private:
    juce::AudioDeviceManager& deviceManager_;
    // Declared before bindingRows_ and so destroyed after them; a row that refers to this object
    // cannot outlive it.
    CcBindingsAccess access_;
    juce::Label titleLabel_, inputsLabel_, hintLabel_;
    HorizontalTabBar tabs_;
    // A plain member, so a viewport showing it must be told not to delete it, which JUCE viewports
    // otherwise do.
    juce::Component tileContent_;
    juce::Viewport tileViewport_;
    std::vector<std::unique_ptr<DeviceTile>> deviceTiles_;
    std::vector<std::unique_ptr<BindingRow>> bindingRows_;
    int selectedTab_ = 0;
    int transportRowCount_ = 0, bankStepRowCount_ = 0, bankSelectRowCount_ = 0, deckRowCount_ = 0;

    void addDeviceTile (const juce::String& name, bool active, bool placeholder);
    void padDeviceTiles();
    void layoutTab (juce::Rectangle<int> area);
    void updateHint (BindingRow& caller);
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiPage)
};
} // namespace plinova
