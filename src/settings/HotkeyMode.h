#pragma once

namespace plinova
{
// Positional hotkeys: off, or the layout's 24 keys fire the focused Bank's
// pads by position.
enum class HotkeyMode : int
{
    Off = 0,
    Positional = 1
};
} // namespace plinova
