#pragma once

#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// Shown when a Set about to open is locked by another instance (or by a lock
// that looks abandoned): open it read-only, playback-only, as a temporary
// copy, or take the lock over. Only collects the choice; Escape reports nothing.
class SetLockConflictDialog final : public juce::Component
{
public:
    struct Params
    {
        juce::String setName;
        juce::String setPath;
        juce::String holderInstanceName;
        int holderInstanceNumber = 0;
        juce::int64 holderPid = 0;
        bool lockIsStale = false;
    };

    enum Result : int
    {
        cancel = 0,
        openReadOnly = 1,
        openPlaybackOnly = 2,
        createTemporaryCopy = 3,
        takeOverLock = 4
    };

    class ChoiceCardButton final : public juce::Button
    {
    public:
        ChoiceCardButton (const juce::String& cardTitle, const juce::String& cardSubtitle, int cardGlyph,
                          juce::Colour colour);
        void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;

        juce::String title;
        juce::String subtitle;
        int glyph;
        juce::Colour cardColour;
    };

    static constexpr int dialogWidth = 660;
    static constexpr int dialogHeight = 468;

    SetLockConflictDialog (Params params, std::function<void (Result)> onResultCallback);

    // "Instance 3   PID 4120" and the like; see the lock holder rules.
    static juce::String holderText (const Params& params);

    void paint (juce::Graphics&) override;
    void resized() override;

    // Closes the window (ends its modal state), then reports.
    void finish (Result result);

    // Opens the dialog in a framework-titled window without a visible title
    // bar, centred on `owner`; Escape closes it without a result.
    static juce::DialogWindow* show (juce::Component* owner, Params params, std::function<void (Result)> onResult);

    // The same window without the modal state (launchNonModalDialog), for a
    // Set load the program started by itself: the cart wall plays on while
    // it is up, and Escape in it is the owner's (panic on the cart wall)
    // before it closes it. Closing it without a choice (Escape, or
    // dismissDialogWindow) runs `onDismissed`.
    static juce::DialogWindow* showNonModal (juce::Component& owner, Params params, std::function<void (Result)> onResult,
                                             std::function<void()> onDismissed);

    Params params;
    std::function<void (Result)> onResult;
    ChoiceCardButton readOnlyCard;
    ChoiceCardButton playbackOnlyCard;
    ChoiceCardButton temporaryCopyCard;
    juce::Label advancedLabel;
    FooterButton takeOverButton { "Take Over Lock", FooterButton::primaryAlternate };
    FooterButton cancelButton { "Cancel", FooterButton::cancel };

private:
    juce::Rectangle<int> holderBox_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetLockConflictDialog)
};
} // namespace plinova
