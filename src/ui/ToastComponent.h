#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The short message card over the main window. For now it shows the text it
// is given while visible; its timing and animation come with its own work.
class ToastComponent final : public juce::Component
{
public:
    void showMessage (const juce::String& text)
    {
        text_ = text;
        repaint();
    }
    const juce::String& getText() const noexcept { return text_; }
    void paint (juce::Graphics&) override;

private:
    juce::String text_;
};
} // namespace plinova
