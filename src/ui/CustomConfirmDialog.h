#pragma once

#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plinova
{
// The program's one question and message dialog: an optional round
// icon, a message whose first paragraph stands out, and a row of footer
// buttons. The answer is the index of the pressed button; closing the dialog
// by Escape or its close box answers nothing, so callers continue only in
// onResult and treat a missing answer as cancel. A box whose OK is drawn as
// the default button (one that tells something) takes Return as a click on
// that OK, wherever in its window the keyboard is (a button holding the
// keyboard answers Return for itself); any other primary button ("Remove",
// "Save") waits for a click.
class CustomConfirmDialog : public juce::Component,
                            private juce::KeyListener
{
public:
    enum Icon : int
    {
        none = 0,
        warning = 1,
        information = 2
    };

    struct Button
    {
        Button (juce::String buttonText, std::optional<int> buttonStyle = std::nullopt)
            : text (std::move (buttonText)), style (buttonStyle) {}
        Button (const char* buttonText) : text (buttonText) {}

        juce::String text;
        std::optional<int> style; // a FooterButton kind that overrides the automatic one
    };

    // Builds the dialog and opens it with launchModalDialog over the window
    // it was asked from (`owner`'s, unless another window is modal or
    // active); returns at once. Pressing button i closes the window (ends its
    // modal state) and then calls onResult (i). Message thread only.
    static void show (juce::Component* owner, Icon icon, const juce::String& title,
                      const juce::String& message, std::vector<Button> buttons,
                      std::function<void (int)> onResult);

    // The same dialog opened with launchNonModalDialog, for what the program
    // shows by itself (the end of a background job, a Set opened on its
    // own): the cart wall, its keys and MIDI play on while it is up, and
    // Escape in it is the owner's (panic on the cart wall) before it closes
    // it. A button closes it and answers as in show; closing it otherwise
    // answers nothing but runs `onDismissed` (when given), and `owner` going
    // runs neither. Without an owner it opens as show does. Answers the
    // window when it opened without the modal state, else null.
    static juce::DialogWindow* showNonModal (juce::Component* owner, Icon icon, const juce::String& title,
                                             const juce::String& message, std::vector<Button> buttons,
                                             std::function<void (int)> onResult, std::function<void()> onDismissed = {});

    CustomConfirmDialog (Icon icon, const juce::String& title, const juce::String& message,
                         std::vector<Button> buttons, std::function<void (int)> onResult);
    ~CustomConfirmDialog() override;

    // "cancel", "close", "no", "dismiss", "later" or "not now", trimmed and
    // in any case.
    static bool isCancelLike (const juce::String& text);

    // The FooterButton kind of each button: 1 when cancel-like, else 0 for
    // the primary (the last one that is not cancel-like) and 2 for the
    // others; a given style wins.
    static std::vector<int> buttonKinds (const std::vector<Button>& buttons);

    // The index of the button Return presses: the primary button (drawn as
    // the default) when its text is "OK" (trimmed, in any case); -1 for
    // none.
    static int returnButtonIndex (const std::vector<Button>& buttons);

    // The dialog's width for its contents, within 320..600.
    static int preferredWidth (Icon icon, const juce::String& title, const juce::String& message,
                               const std::vector<Button>& buttons);

    static constexpr int minimumWidth = 320;
    static constexpr int maximumWidth = 600;

    // The icon of the program's dialogs and message boxes: a disc (the accent
    // colour for a warning, else the success colour) with `mark` on it in
    // `markColour`, the dialog's background.
    static void paintIconDisc (juce::Graphics& g, juce::Rectangle<float> disc, bool warning, const juce::String& mark,
                               juce::Colour markColour, float fontHeight);

    Icon getIcon() const noexcept { return icon; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    int getNumButtons() const noexcept { return (int) buttons.size(); }
    FooterButton* getButton (int index) const;
    juce::Rectangle<int> getIconArea() const noexcept { return iconArea; }
    juce::Rectangle<int> getTextArea() const noexcept { return textArea; }

    // Lays the message out for a width (first paragraph in textPrimary, the
    // rest, with its line breaks, in textPrimary at half alpha).
    void layoutMessage (int width);

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    using juce::Component::keyPressed;

private:
    void buttonPressed (int index);
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    Icon icon;
    juce::String title;
    juce::String message;
    juce::TextLayout messageLayout;
    juce::Rectangle<int> iconArea;
    juce::Rectangle<int> textArea;
    std::vector<std::unique_ptr<FooterButton>> buttons;
    std::function<void (int)> onResult;
    int returnButton = -1;
    // The window whose keys this dialog listens to for Return.
    juce::Component::SafePointer<juce::Component> keySource;
    bool answered_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomConfirmDialog)
};
} // namespace plinova
