#pragma once

#include "settings/HotkeyMode.h"
#include "settings/KeyboardPresetPreview.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace plinova
{
// The "Keyboard" page of the application settings: the hotkey mode, the
// layout in force and the editable custom layout. Every change goes out at
// once through the three callbacks.
class HotkeyPage final : public juce::Component
{
public:
    HotkeyPage (HotkeyMode mode, const juce::String& presetId, const juce::String& customLayoutText,
                std::function<void (HotkeyMode)> onModeChanged, std::function<void (const juce::String&)> onPresetChanged,
                std::function<void (const juce::String&)> onCustomLayoutChanged);

    void selectCustomLayout();
    void refreshPreviewActive();
    // 24 characters in position order, a space for an empty position.
    juce::String serialiseCustomLayout() const;

    juce::ToggleButton& offToggle() noexcept { return offToggle_; }
    juce::ToggleButton& positionalToggle() noexcept { return positionalToggle_; }
    juce::ComboBox& layoutCombo() noexcept { return layoutCombo_; }
    KeyboardPresetPreview& preview() noexcept { return preview_; }
    juce::Label& hint() noexcept { return hint_; }

    static juce::String customHintText();
    static juce::String positionalHintText();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void presetChosen();
    void cellEdited (int position, int keyCode);

    std::function<void (HotkeyMode)> onModeChanged_;
    std::function<void (const juce::String&)> onPresetChanged_;
    std::function<void (const juce::String&)> onCustomLayoutChanged_;
    std::array<juce::juce_wchar, 24> customKeys_ {};

    juce::Label title_;
    juce::ToggleButton offToggle_;
    juce::ToggleButton positionalToggle_;
    juce::Label sectionTitle_;
    juce::ComboBox layoutCombo_;
    KeyboardPresetPreview preview_;
    juce::Label hint_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HotkeyPage)
};
} // namespace plinova
