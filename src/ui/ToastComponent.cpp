/*
 * Shows a message whose opacity depends only on the time since showMessage. The timer recomputes
 * it about 60 times a second and, once the time is up, stops itself and hides the component.
 */
#include "ui/ToastComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
ToastComponent::ToastComponent()
{
    setVisible (false);
    setInterceptsMouseClicks (false, false);
}

void ToastComponent::showMessage (const juce::String& newText)
{
    text = newText;
    shownAtMs = clock();
    alpha = 0.0f;
    setVisible (true);
    startTimerHz (60);
    repaint();
}

float ToastComponent::alphaAt (juce::uint32 t) noexcept
{
    if (t < fadeInMs)
        return (float) t / (float) fadeInMs;
    if (t < fadeOutStartMs)
        return 1.0f;
    // Falls linearly: at 2560 ms it is 1 - 240 / 480 = 0.5.
    if (t < goneMs)
        return 1.0f - (float) (t - fadeOutStartMs) / (float) (goneMs - fadeOutStartMs);
    return 0.0f;
}

void ToastComponent::timerCallback()
{
    // Unsigned subtraction keeps the elapsed time right even when the millisecond counter wraps.
    const auto t = clock() - shownAtMs;
    alpha = alphaAt (t);
    if (t >= goneMs)
    {
        stopTimer();
        setVisible (false);
    }
    repaint();
}

void ToastComponent::paint (juce::Graphics& g)
{
    if (text.isEmpty() || alpha <= 0.0f)
        return;
    const auto bounds = getLocalBounds().reduced (1);
    // The card stays slightly see-through at full opacity, while the stripe and the text reach
    // 1.0.
    g.setColour (paletteColour (ThemeRole::barBackground).withMultipliedAlpha (juce::jmin (alpha, 0.94f)));
    g.fillRect (bounds);
    g.setColour (paletteColour (ThemeRole::accent).withMultipliedAlpha (alpha));
    g.fillRect (bounds.withWidth (3));
    g.setColour (paletteColour (ThemeRole::textPrimary).withMultipliedAlpha (alpha));
    g.setFont (uiFont (16.0f));
    g.drawFittedText (text, bounds.reduced (12, 0), juce::Justification::centredLeft, 1);
}
} // namespace plinova
