#pragma once

#include "ui/AutoHeightLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace plinova
{
// The Processing page of the Audio tab: a segmented row of the six presets,
// the chosen preset's description, and the master chain drawn as a strip of
// stages and four panels of its values.
class ProcessingPresetsView : public juce::Component
{
public:
    ProcessingPresetsView (int initialPreset, std::function<void (int)> onPresetChosen);

    int currentPreset() const noexcept { return current_; }
    juce::TextButton& presetButton (int preset) { return *entries_[(size_t) juce::jlimit (0, 5, preset)].button; }
    const juce::Label& descriptionLabel() const noexcept { return description_; }
    juce::Rectangle<int> chainStripBounds() const noexcept { return chainStrip_; }
    juce::Rectangle<int> panelAreaBounds() const noexcept { return panelArea_; }

    // The texts of one chain box (0 IN .. 5 OUT) and whether it is active.
    static juce::String chainBoxText (int box, int preset);
    static bool isChainBoxActive (int box, int preset);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct Entry
    {
        int preset = 0;
        std::unique_ptr<juce::TextButton> button;
    };

    void choose (int preset);
    void paintPanel (juce::Graphics&, juce::Rectangle<int> bounds, int number, const juce::String& title, juce::Colour colour,
                     bool on, bool dims, const std::vector<std::pair<juce::String, juce::String>>& rows) const;

    std::function<void (int)> onPresetChosen_;
    int current_ = 1;
    std::array<Entry, 6> entries_;
    juce::Label title_;
    juce::Label chainTitle_;
    juce::Label note_;
    form::AutoHeightLabel description_;
    juce::Rectangle<int> chainStrip_;
    juce::Rectangle<int> panelArea_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingPresetsView)
};
} // namespace plinova
