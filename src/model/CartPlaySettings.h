#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// Values of a cart's play mode. Stored as int32; any value other than piano or
// toggle behaves and writes as restart.
struct CartPlayMode
{
    static constexpr int32_t restart = 0; // each press starts the cue from the beginning
    static constexpr int32_t piano = 1;   // the cue plays while the pad is held
    static constexpr int32_t toggle = 2;  // a press starts, the next press stops
};

// Values of a cart's behaviour.
struct CartBehavior
{
    static constexpr int32_t normal = 0; // plays once
    static constexpr int32_t looped = 1; // loops
};

// Values of a cart's concurrency.
struct CartConcurrency
{
    static constexpr int32_t multi = 0;  // other carts keep playing
    static constexpr int32_t single = 1; // starting this cart stops the other carts of the Set
};

// State of a setting that a level may inherit from the level above. Only the
// value override counts as an override; any other value inherits.
struct SettingState
{
    static constexpr int32_t inherit = 0;
    static constexpr int32_t override = 1;
};

// Output bus values used by the Set, Bank and cart routing.
struct OutputBus
{
    static constexpr int32_t master = 0;
    static constexpr int32_t phone = 1;
};

// Text forms, as written in Set files, Bank JSON and fingerprints. Reading is
// exact (case-sensitive, no trimming) and falls back to the given value for an
// unknown text.
int32_t parseCartPlayMode (const juce::String& text, int32_t fallback);
int32_t parseCartBehavior (const juce::String& text, int32_t fallback);
int32_t parseCartConcurrency (const juce::String& text, int32_t fallback);
// "inherit" and every unknown text read 0, "override" reads 1.
int32_t parseSettingState (const juce::String& text);

// Writing: out-of-range values write the first form ("restart", "normal",
// "multi", "inherit").
const char* cartPlayModeText (int32_t playMode) noexcept;
const char* cartBehaviorText (int32_t behavior) noexcept;
const char* cartConcurrencyText (int32_t concurrency) noexcept;
const char* settingStateText (int32_t state) noexcept;

// A Bank's cue pad settings. The same six fields are a cart's own
// play-behaviour settings (Cart::playback).
struct BankCartSettings
{
    int32_t playModeState = SettingState::inherit;
    int32_t playModeOverride = CartPlayMode::restart;
    int32_t behaviorState = SettingState::inherit;
    int32_t behaviorOverride = CartBehavior::normal;
    int32_t concurrencyState = SettingState::inherit;
    int32_t concurrencyOverride = CartConcurrency::multi;

    bool operator== (const BankCartSettings&) const = default;
};

// The Set's cue pad defaults: the top level of the inherit/override rule.
struct SetCartDefaults
{
    int32_t playMode = CartPlayMode::restart;
    int32_t behavior = CartBehavior::normal;
    int32_t concurrency = CartConcurrency::single;

    bool operator== (const SetCartDefaults&) const = default;
};

// The Set's default output routing. SetModel stores it normalised: the bus is
// phone (1) or master (0), and cue-to-headphones is only set off the phone bus.
struct SetOutputRoutingDefaults
{
    int32_t outputBus = OutputBus::master;
    bool cueToHeadphones = false;

    bool operator== (const SetOutputRoutingDefaults&) const = default;
};

// The Set's keyboard layout override (Set setting keys "hotkeys.custom_layout"
// and "hotkeys.pinned").
struct SetKeyboardOverride
{
    juce::String customLayout;
    bool pinned = false;

    bool operator== (const SetKeyboardOverride&) const = default;
};
} // namespace plinova
