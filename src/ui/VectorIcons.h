#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plinova
{
// Number of vector icon kinds; kinds 0..numVectorIconKinds-1 draw, any other
// value draws nothing.
inline constexpr int numVectorIconKinds = 56;

// Draws icon kind `kind` (0-55) as a flat single-colour shape into the
// centred square of `rect`, in `colour`.
void drawVectorIcon (juce::Graphics& g, int kind, juce::Rectangle<float> rect, juce::Colour colour);

// A 22 x 22 px menu icon. The named icon files are not shipped with the
// program, so every menu icon is the vector stand-in `fallbackKind`, drawn in
// `colour` at `scale` (clamped to 0.35-1.15) of the image size.
std::unique_ptr<juce::Drawable> loadMenuIcon (const juce::String& fileName, int fallbackKind,
                                              juce::Colour colour, float scale = 1.0f);

// Fills a popup-menu item: text, id, shortcut text, enabled and ticked flags,
// and its image from loadMenuIcon (.., textSecondary, scale). Answers `item`.
juce::PopupMenu::Item& makeIconMenuItem (juce::PopupMenu::Item& item, int itemId, const juce::String& text,
                                         const juce::String& iconFile, int fallbackKind,
                                         const juce::String& shortcutText = {}, bool enabled = true,
                                         bool ticked = false, float scale = 1.0f);
} // namespace plinova
