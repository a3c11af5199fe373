#pragma once

#include "cartwall/editor/SwatchButton.h"
#include "model/Cart.h"

#include <array>

namespace plinova
{
// The 32 preset pad colours, in swatch order.
extern const std::array<juce::uint32, 32> cuePadPresetColours;

// The Appearance page of the cue pad editor: name, name font size and colour
// (32 presets or a custom colour from the picker), with a live pad preview.
class AppearanceCuePage : public juce::Component
{
public:
    // The pad as the cart wall will show it.
    class CuePadFontPreview : public juce::Component
    {
    public:
        CuePadFontPreview (Cart& cart, double durationSeconds, const BankCartSettings* bankSettings, const SetCartDefaults* setDefaults);
        void paint (juce::Graphics&) override;

    private:
        Cart& cart;
        double durationSeconds;
        const BankCartSettings* bankSettings;
        const SetCartDefaults* setDefaults;
    };

    AppearanceCuePage (Cart& cart, double durationSeconds, float padAspectRatio, const BankCartSettings* bankSettings,
                       const SetCartDefaults* setDefaults, std::function<void()> onChanged);

    void refreshSwatchSelection (bool customChosen);
    void showColourPicker();

    SwatchButton& presetSwatch (int index) noexcept { return presetSwatches[(size_t) index]; }
    SwatchButton& customSwatchButton() noexcept { return customSwatch; }
    juce::Slider& fontSize() noexcept { return fontSizeSlider; }
    juce::TextEditor& name() noexcept { return nameEditor; }
    CuePadFontPreview& preview() noexcept { return fontPreview; }

    void resized() override;

private:
    Cart& cart;
    double durationSeconds;
    float padAspectRatio;
    CuePadFontPreview fontPreview;
    std::function<void()> onChanged;
    juce::Label titleLabel, nameLabel, fontSizeLabel, colourLabel;
    juce::TextEditor nameEditor;
    juce::Slider fontSizeSlider;
    std::array<SwatchButton, 32> presetSwatches;
    SwatchButton customSwatch;

    void changed();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppearanceCuePage)
};

// The name font size in points as shown: 20 when unset (below 1), else 12-48.
int effectiveCueFontSize (int storedSize) noexcept;
} // namespace plinova
