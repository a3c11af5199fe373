#pragma once

#include "settings/HotkeyLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The 6 x 4 grid of a hotkey layout's keys on the Keyboard page. While
// editable, a click selects a cell and the next key press fills it.
class KeyboardPresetPreview final : public juce::Component
{
public:
    KeyboardPresetPreview();

    void setLayout (const HotkeyLayout& layout);
    const HotkeyLayout& layout() const noexcept { return layout_; }

    bool active = true;   // false dims the grid
    bool editable = false; // true while the custom layout is shown
    int selectedCell = -1;
    // (position, key code); key code 0 clears the position.
    std::function<void (int position, int keyCode)> onCellEdited;

    // The cell at a point inside the grid, or -1.
    int cellAt (juce::Point<int> point) const;
    juce::Rectangle<float> cellBounds (int position) const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

private:
    HotkeyLayout layout_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardPresetPreview)
};
} // namespace plinova
