#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// Two key chords are equal when their key codes, Ctrl and Alt flags are
// equal; Shift counts only for key code 0 and codes from 0x10000 up
// (function, navigation and keypad keys), since for a character it only
// changes the character. Letters compare without case.
bool keyChordEquals (const juce::KeyPress& a, const juce::KeyPress& b) noexcept;
// The same for key descriptions as KeyPress::getTextDescription writes them.
bool keyChordEquals (const juce::String& a, const juce::String& b);

// The main window's own shortcuts: Space or Escape with any modifiers,
// Ctrl+N, Ctrl+O or Ctrl+S with or without Shift but without Alt,
// Ctrl+Alt+Shift+I and Ctrl+Alt+Shift+D.
bool isReservedKeyChord (const juce::KeyPress& key) noexcept;
bool isReservedKeyChord (const juce::String& keyDescription);
} // namespace plinova
