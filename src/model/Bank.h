#pragma once

#include "model/CartPlaySettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace plinova
{
// A Bank's auto-colour mode for new cues (stored as int32 in Bank::autoColourMode).
enum class AutoColourMode : int32_t
{
    off = 0,                // new cues keep their colour
    paletteCycle = 1,       // a colour of the 48-colour table by grid position
    rainbow = 2,            // the 12-colour row at the Bank's cursor
    shadesOfBankColour = 3  // an 8-step tonal ramp of the Bank colour at the cursor
};

// Display text of a mode ("Off", "Palette cycle", "Rainbow", "Shades of bank
// colour"); an unknown value gives an empty text.
juce::String autoColourModeName (int32_t mode);

// One grid of carts: a plain value record. Carts refer to a Bank by its id.
struct Bank
{
    static constexpr uint32_t defaultColour = 0xFFE23B36u;
    // The largest grid the program shows and edits; grids read from files
    // are clamped to it.
    static constexpr int32_t maxGridRows = 16;
    static constexpr int32_t maxGridCols = 16;

    int32_t id = -1;            // unique within the Set
    int32_t index = 0;          // 0-based position in the Set; unique within the Set
    juce::String name;
    uint32_t colour = defaultColour; // ARGB
    int32_t gridRows = 4;
    int32_t gridCols = 6;
    int32_t autoColourMode = static_cast<int32_t> (AutoColourMode::paletteCycle);
    int32_t autoColourIdx = 0;  // auto-colour cursor
    int32_t defaultRoutingMode = SettingState::inherit; // state of the Bank's output routing
    int32_t defaultOutputBus = OutputBus::master;
    bool defaultCueToHeadphones = false;
    BankCartSettings cartDefaults;
    int32_t midiNote = -1;      // note that selects the Bank; -1 unbound
    int32_t midiChannel = 0;    // 0 any channel
    int32_t keyboardKey = 0;    // key code that focuses the Bank; 0 unbound
    juce::String stableBankId;  // survives export and import; stamped by the store when empty
    juce::String bankFingerprint; // last "bankfp2:" fingerprint
    juce::String sourcePackageId; // package the Bank came from; empty when none
    juce::String lastFingerprintedAt; // time text of the last fingerprinting

    int32_t padCount() const noexcept { return gridRows * gridCols; }

    bool operator== (const Bank&) const = default;
};

// The 20 default Bank colours: one turn of hue from red at equal saturation
// and brightness.
inline constexpr std::array<uint32_t, 20> defaultBankColourWheel {
    0xFFD95252u, 0xFFD97A52u, 0xFFD9A252u, 0xFFD9CB52u, 0xFFBDD952u,
    0xFF95D952u, 0xFF6DD952u, 0xFF52D95Fu, 0xFF52D988u, 0xFF52D9B0u,
    0xFF52D9D9u, 0xFF52B0D9u, 0xFF5288D9u, 0xFF525FD9u, 0xFF6D52D9u,
    0xFF9552D9u, 0xFFBD52D9u, 0xFFD952CBu, 0xFFD952A2u, 0xFFD9527Au
};

// The wheel colour for a Bank position; negative positions wrap too.
uint32_t defaultBankColourForIndex (int32_t index) noexcept;

// The default Bank for a position: a default Bank with the given index and id,
// named "Bank <index + 1>" and coloured from the wheel.
Bank makeDefaultBank (int32_t index, int32_t id);
} // namespace plinova
