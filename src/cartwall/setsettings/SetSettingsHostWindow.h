#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The document window of the Set settings: close button only, on the
// desktop, in the dialog colour. Its close button calls onClose and leaves
// the closing to the owner.
class SetSettingsHostWindow : public juce::DocumentWindow
{
public:
    explicit SetSettingsHostWindow (const juce::String& title);

    std::function<void()> onClose;
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetSettingsHostWindow)
};
} // namespace plinova
