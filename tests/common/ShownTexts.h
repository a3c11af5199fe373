#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova::test
{
// The texts of every label of a component and of the components below it,
// one a line, hidden ones included (another tab shows them).
inline juce::String shownLabelTexts (const juce::Component& root)
{
    juce::StringArray texts;
    if (auto* label = dynamic_cast<const juce::Label*> (&root))
        texts.add (label->getText());
    for (auto* child : root.getChildren())
        texts.add (shownLabelTexts (*child));
    texts.removeEmptyStrings();
    return texts.joinIntoString ("\n");
}

// Whether the texts of `expected` are among `shown` in this order; other
// texts may come before, between and after them (a message of the program
// that follows the action's own).
inline bool shownInOrder (const juce::StringArray& shown, const juce::StringArray& expected)
{
    int from = 0;
    for (const auto& text : expected)
    {
        const int at = shown.indexOf (text, false, from);
        if (at < 0)
            return false;
        from = at + 1;
    }
    return true;
}

// Names of Windows facilities a text of this Linux build has no reason to give.
inline const juce::StringArray& windowsOnlyWords()
{
    static const juce::StringArray words { "Windows", "ASIO", "WASAPI", "DirectSound", "Explorer", ".exe" };
    return words;
}
} // namespace plinova::test
