#pragma once

#include "ui/CuePadOptionCard.h"
#include "model/Cart.h"

#include <array>

namespace plinova
{
// One play setting after the inherit/override rule: {value, source} with the
// source 0 the cart, 1 the Bank, 2 the Set.
std::pair<int32_t, int> resolveCartSetting (int32_t cartState, int32_t cartValue, int32_t bankState, int32_t bankValue,
                                            int32_t setValue) noexcept;

// The name of an effective play-settings combination and where it comes from:
// "Effective Cue Pad Playback: Play Restart + Normal + One at a Time  (from Set Default)".
juce::String describeEffectivePlayback (const BankCartSettings& cartSettings, const BankCartSettings& bankSettings,
                                        const SetCartDefaults& setDefaults);

// The Cue Pad page of the cue pad editor: play mode, behaviour and
// concurrency on option cards. Opening it pins the three settings as cart
// overrides (their effective values).
class CuePadsCuePage : public juce::Component
{
public:
    CuePadsCuePage (Cart& cart, BankCartSettings bankSettings, SetCartDefaults setDefaults, std::function<void()> onChanged);

    void refreshCardSelection();
    void updateEffectiveText();

    CuePadOptionCard& card (int index) noexcept { return cards[(size_t) index]; }
    juce::String effectiveText() const { return effectiveLabel.getText(); }

    void resized() override;

private:
    Cart& cart;
    BankCartSettings bankSettings;
    SetCartDefaults setDefaults;
    std::function<void()> onChanged;
    juce::Label titleLabel, playbackLabel, playModeLabel, behaviourLabel, concurrencyLabel, effectiveLabel;
    std::array<CuePadOptionCard, 7> cards;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CuePadsCuePage)
};
} // namespace plinova
