#pragma once

#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// What the start had to tell the operator (a restore undone or given up, an
// unfinished operation cleaned up, settings that could not be read, a launch
// file refused): a strip across the top of the main window that shows every
// notice whole, wrapped to its width, until the operator dismisses it; text
// taller than the room the window gives the strip scrolls in it. It takes no
// keyboard focus, so the keys stay with the cart wall while it shows.
class StartupNoticeBanner final : public juce::Component
{
public:
    StartupNoticeBanner();
    ~StartupNoticeBanner() override;

    // Called once Dismiss has hidden the banner: the owner lays out again.
    std::function<void()> onDismissed;

    // Adds a notice and shows the banner; a text it shows already is not
    // added twice. False when nothing was added.
    bool addNotice (const juce::String& text);
    const juce::StringArray& notices() const noexcept { return notices_; }
    // Hides the banner and forgets its notices (what Dismiss does).
    void dismiss();

    // The height that shows the title and every notice whole at this width.
    int heightForWidth (int width) const;

    // The text as it is laid out, and the part of it in view: the notices are
    // whole in the banner when `textHeight` is no more than the height of the
    // text's view or that view scrolls through it.
    juce::String shownText() const;
    int textHeight() const;
    juce::Viewport& textView() noexcept { return view_; }
    juce::Button& dismissButton() noexcept { return dismiss_; }
    juce::String titleText() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int stripWidth = 4;
    static constexpr int padding = 12;
    static constexpr int titleHeight = 22;

private:
    class Text;

    juce::String bodyText() const;
    int buttonWidth() const;
    int textWidthFor (int width) const;

    juce::StringArray notices_;
    std::unique_ptr<Text> text_;
    juce::Viewport view_;
    FooterButton dismiss_ { "Dismiss", FooterButton::cancel };
};
} // namespace plinova
