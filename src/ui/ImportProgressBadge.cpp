/*
 * Controls the progress card of a job: showing it, hiding it at the user's wish or at the job's
 * end, and bringing it back. show() starts each job with fresh state, and setProgress, setDetail
 * and setOnCancel then update the card. hiddenByUser tells a card the user put away from one that
 * is finished, and onHiddenChanged passes that on. Whether onCancel is set decides both the cancel
 * button and the card's height.
 */
#include "ui/ImportProgressBadge.h"

#include "ui/ActivePalette.h"
#include "ui/VectorIcons.h"

namespace plinova
{
ImportProgressBadge::CloseButton::CloseButton() : juce::Button ("Hide progress")
{
    setTooltip ("Hide progress");
}

void ImportProgressBadge::CloseButton::paintButton (juce::Graphics& g, bool isHovered, bool isDown)
{
    const auto bounds = getLocalBounds().toFloat();
    if (isDown)
    {
        g.setColour (paletteColour (ThemeRole::outline));
        g.fillRect (bounds.reduced (1.0f));
    }
    else if (isHovered)
    {
        g.setColour (paletteColour (ThemeRole::controlBackground));
        g.fillRect (bounds.reduced (1.0f));
    }
    const auto colour = isHovered ? paletteColour (ThemeRole::textPrimary).brighter (0.35f)
                                  : paletteColour (ThemeRole::textSecondary).brighter (0.15f);
    drawVectorIcon (g, 20, bounds.reduced (isHovered ? 3.0f : 4.0f), colour);
}

ImportProgressBadge::ImportProgressBadge()
{
    // The card itself lets clicks through to what lies beneath; only its child buttons take them.
    setInterceptsMouseClicks (false, true);
    addChildComponent (closeButton);
    addChildComponent (cancelButton);
    closeButton.onClick = [this] {
        if (! isVisible())
            return;
        closeButton.setVisible (false);
        cancelButton.setVisible (false);
        hiddenByUser = true;
        // The user has already put the card away, so a hide still waiting is dropped.
        hidePending = false;
        setVisible (false);
        tellHidden (true);
    };
    cancelButton.onClick = [this] {
        // The copy keeps the function alive while it runs, even if it replaces or clears onCancel.
        auto callback = onCancel;
        // Hidden at once, so the same job cannot be cancelled twice by clicking.
        cancelButton.setVisible (false);
        if (callback)
            callback();
    };
    setVisible (false);
}

void ImportProgressBadge::tellHidden (bool hidden)
{
    if (onHiddenChanged)
        onHiddenChanged (hidden);
}

void ImportProgressBadge::placeInParent()
{
    // The 354 is the card's width of 340 plus a 14 px margin on the right; 10 px stay free below
    // it, above bottomOffset.
    if (auto* parent = getParentComponent())
        setBounds (parent->getWidth() - 354, parent->getHeight() - bottomOffset - badgeHeight() - 10, 340, badgeHeight());
}

void ImportProgressBadge::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    closeButton.setBounds (w - 24, 6, 18, 18);
    cancelButton.setBounds (w - 86, h - 38, 72, 24);
}

void ImportProgressBadge::show (const juce::String& newTitle)
{
    title = newTitle;
    detail.clear();
    spinnerPhase = 0.0f;
    progress = 0.0;
    determinate = false;
    hiddenByUser = false;
    progressFloor = 0.0;
    // hide() measures the card's minimum time on screen from here.
    shownAtMs = juce::Time::getMillisecondCounter();
    hidePending = false;
    placeInParent();
    setVisible (true);
    toFront (false);
    startTimerHz (timerHz);
    repaint();
    tellHidden (false);
    closeButton.setVisible (true);
    cancelButton.setVisible ((bool) onCancel);
    closeButton.toFront (false);
    cancelButton.toFront (false);
}

void ImportProgressBadge::setProgress (SharedProgress source, double fraction)
{
    progressSource = std::move (source);
    progressFloor = juce::jlimit (0.0, 1.0, fraction);
    // Without a source, or with a fraction of 0, the card shows no definite progress.
    if (progressSource != nullptr && progressFloor > 0.0)
    {
        progress = progressFloor;
        determinate = true;
    }
    else
    {
        determinate = false;
    }
}

void ImportProgressBadge::setOnCancel (std::function<void()> callback)
{
    onCancel = std::move (callback);
    cancelButton.setVisible (onCancel && isVisible() && ! hiddenByUser);
    if (onCancel)
        cancelButton.toFront (false);
    // Setting or clearing the callback changes badgeHeight() between 158 and 140, so the card is
    // placed again. resized() is called as well because setBounds skips it when the size is
    // unchanged.
    placeInParent();
    resized();
}

void ImportProgressBadge::setDetail (const juce::String& text)
{
    detail = text;
    repaint();
}

void ImportProgressBadge::hide()
{
    if (determinate)
        progress = 1.0;
    // A card shown for less than 700 ms only notes the hide, so that a short job does not make it
    // flash. The unsigned subtraction stays right when the millisecond counter wraps.
    if (isVisible() && ! hiddenByUser && juce::Time::getMillisecondCounter() - shownAtMs < 700)
        hidePending = true;
    else
        finishHide();

    if (! isVisible())
    {
        closeButton.setVisible (false);
        cancelButton.setVisible (false);
        tellHidden (false);
    }
}

void ImportProgressBadge::finishHide()
{
    ProgressBadgeComponent::finishHide();
    closeButton.setVisible (false);
    cancelButton.setVisible (false);
    // Reports false although the card goes away: the callback tells of hiding by the user, not of
    // visibility.
    tellHidden (false);
}

void ImportProgressBadge::restore()
{
    if (! hiddenByUser)
        return;
    hiddenByUser = false;
    // The parent may have changed size while the card was hidden.
    placeInParent();
    setVisible (true);
    toFront (false);
    repaint();
    closeButton.setVisible (true);
    cancelButton.setVisible ((bool) onCancel);
    resized();
    tellHidden (false);
}
} // namespace plinova
