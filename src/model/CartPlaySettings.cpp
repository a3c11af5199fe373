/*
 * Converts cart play settings between their int32 values and the words used in stored text. The
 * parse functions compare against fixed words, and the text functions return string literals, so
 * callers have nothing to free.
 */
#include "model/CartPlaySettings.h"

namespace plinova
{
int32_t parseCartPlayMode (const juce::String& text, int32_t fallback)
{
    if (text == "restart") return CartPlayMode::restart;
    if (text == "piano") return CartPlayMode::piano;
    if (text == "toggle") return CartPlayMode::toggle;
    return fallback;
}

int32_t parseCartBehavior (const juce::String& text, int32_t fallback)
{
    if (text == "normal") return CartBehavior::normal;
    if (text == "looped") return CartBehavior::looped;
    return fallback;
}

int32_t parseCartConcurrency (const juce::String& text, int32_t fallback)
{
    if (text == "multi") return CartConcurrency::multi;
    if (text == "single") return CartConcurrency::single;
    return fallback;
}

int32_t parseSettingState (const juce::String& text)
{
    // There is no fallback parameter here: a misspelt state such as "Override" reads as inherit,
    // which leaves the level above in charge.
    return text == "override" ? SettingState::override : SettingState::inherit;
}

const char* cartPlayModeText (int32_t playMode) noexcept
{
    switch (playMode)
    {
        case CartPlayMode::piano: return "piano";
        case CartPlayMode::toggle: return "toggle";
        // Covers restart and out-of-range values alike: 7 is written as "restart" and reads back
        // as 0.
        default: return "restart";
    }
}

const char* cartBehaviorText (int32_t behavior) noexcept
{
    return behavior == CartBehavior::looped ? "looped" : "normal";
}

const char* cartConcurrencyText (int32_t concurrency) noexcept
{
    return concurrency == CartConcurrency::single ? "single" : "multi";
}

const char* settingStateText (int32_t state) noexcept
{
    return state == SettingState::override ? "override" : "inherit";
}
} // namespace plinova
