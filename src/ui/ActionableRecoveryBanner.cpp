/*
 * Shows one notice at a time as a title, a wrapped message and a row of buttons. showNotice and
 * clearNotice both replace the stored notice and go through applyNotice, which copies it into the
 * child components and then lays them out. resized takes the buttons' own visibility as its input,
 * so the flags have to be applied before it runs. A click only runs the matching callback; hiding
 * the banner is left to whoever installed it.
 */
#include "ui/ActionableRecoveryBanner.h"

#include "ui/ActivePalette.h"

namespace plinova
{
ActionableRecoveryBanner::ActionableRecoveryBanner()
    : stripColour (paletteColour (ThemeRole::accent))
{
    setVisible (false);
    setInterceptsMouseClicks (true, true);

    title_.setFont (juce::Font (16.0f, juce::Font::bold));
    title_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textPrimary));
    message_.setFont (juce::Font (13.0f));
    message_.setJustificationType (juce::Justification::topLeft);
    message_.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textSecondary));
    addAndMakeVisible (title_);
    addAndMakeVisible (message_);

    // The callback members are looked up through `this` at click time, so they can be installed or
    // replaced after construction. An empty one makes the click do nothing.
    const auto fire = [] (const std::function<void()>& callback)
    {
        if (callback)
            callback();
    };
    rescan_.onClick = [this, fire] { fire (onRescanDevices); };
    openSettings_.onClick = [this, fire] { fire (onOpenAudioSettings); };
    keepSafeStereo_.onClick = [this, fire] { fire (onKeepSafeStereo); };
    dismiss_.onClick = [this, fire] { fire (onDismiss); };
    for (auto* button : { &rescan_, &openSettings_, &keepSafeStereo_, &dismiss_ })
        addChildComponent (button);
    applyNotice();
}

void ActionableRecoveryBanner::showNotice (const Notice& notice)
{
    notice_ = notice;
    applyNotice();
    setVisible (true);
    toFront (false);
}

void ActionableRecoveryBanner::clearNotice()
{
    notice_ = Notice();
    applyNotice();
    setVisible (false);
}

void ActionableRecoveryBanner::applyNotice()
{
    title_.setText (notice_.title, juce::dontSendNotification);
    message_.setText (notice_.message, juce::dontSendNotification);
    rescan_.setVisible (notice_.showRescan);
    openSettings_.setVisible (notice_.showOpenSettings);
    keepSafeStereo_.setVisible (notice_.showKeepSafeStereo);
    dismiss_.setVisible (notice_.showDismiss);
    // Called directly, because a new set of visible buttons leaves the banner's size unchanged and
    // JUCE would not lay it out by itself.
    resized();
    repaint();
}

void ActionableRecoveryBanner::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (paletteColour (ThemeRole::dialogBackground));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (paletteColour (ThemeRole::border));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);
    g.setColour (stripColour);
    // The strip stops 6 px short of the top and bottom, which keeps it clear of the rounded
    // corners.
    g.fillRect (bounds.withWidth (4.0f).reduced (0.0f, 6.0f));
}

void ActionableRecoveryBanner::resized()
{
    auto area = getLocalBounds().reduced (14, 10);
    area.removeFromLeft (4);
    title_.setBounds (area.removeFromTop (22));
    auto buttons = area.removeFromBottom (28);
    area.removeFromBottom (6);
    message_.setBounds (area);

    // Dismiss keeps the right end; the visible others share the rest.
    constexpr int gap = 6;
    if (dismiss_.isVisible())
    {
        dismiss_.setBounds (buttons.removeFromRight (72));
        buttons.removeFromRight (gap);
    }
    juce::Array<juce::TextButton*> shown;
    for (auto* button : { &rescan_, &openSettings_, &keepSafeStereo_ })
        if (button->isVisible())
            shown.add (button);
    if (shown.isEmpty())
        return;
    // Widths in proportion to each caption's own width.
    const int room = buttons.getWidth() - gap * (shown.size() - 1);
    int wanted = 0;
    for (auto* button : shown)
        wanted += button->getBestWidthForHeight (buttons.getHeight());
    for (auto* button : shown)
    {
        const int best = button->getBestWidthForHeight (buttons.getHeight());
        // With captions wanting 90, 110 and 100 px and 600 px of room, the buttons get 180, 220
        // and 200. The division rounds down, so the row does not outgrow its room; equal shares
        // avoid dividing by zero.
        button->setBounds (buttons.removeFromLeft (wanted > 0 ? room * best / wanted : room / shown.size()));
        buttons.removeFromLeft (gap);
    }
}
} // namespace plinova
