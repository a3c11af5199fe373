/*
 * Paints a small progress panel and animates it from a timer. Each tick runs advance(), which
 * moves the animation phase, completes a pending hide once it is due, reads the shared progress
 * value and changes the activity word, then requests a repaint. paint() only reads the state left
 * by those ticks, showing either a percentage with a filled bar or a sliding block.
 */
#include "ui/ProgressBadgeComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
const char* ProgressBadgeComponent::activityWord (int index)
{
    static const char* const words[numActivityWords] = { "Brewing...",  "Cooking...",   "Whisking...", "Stirring...",
                                                         "Marinating...", "Folding...", "Plating...",  "Reducing...",
                                                         "Tasting...",  "Crisping...",  "Glazing...",  "Garnishing..." };
    // The second modulo keeps negative indices in range: -1 gives -1 + 12 = 11, the last word.
    return words[((index % numActivityWords) + numActivityWords) % numActivityWords];
}

juce::String ProgressBadgeComponent::percentText (double value)
{
    const int p = juce::jlimit (0, 100, juce::roundToInt (value * 100.0));
    // Progress that has started but rounds to zero, such as 0.004, shows as "<1%" rather than
    // "0%".
    if (p == 0 && value > 0.0)
        return "<1%";
    return juce::String (p) + "%";
}

void ProgressBadgeComponent::timerCallback()
{
    advance();
}

bool ProgressBadgeComponent::advance()
{
    spinnerPhase += 0.04f;
    if (spinnerPhase > 1.0f)
        spinnerPhase -= 1.0f;

    // A requested hide waits until 700 ms after shownAtMs; until then the ticks keep animating.
    if (hidePending && juce::Time::getMillisecondCounter() - shownAtMs >= 700)
    {
        finishHide();
        return false;
    }

    if (progressSource != nullptr)
    {
        const double v = juce::jlimit (0.0, 1.0, progressSource->load (std::memory_order_relaxed));
        // Zero with no floor means indeterminate. Otherwise the floor is the least value shown:
        // floor 0.3 and source 0.1 give 0.3.
        if (v > 0.0 || progressFloor > 0.0)
        {
            progress = juce::jmax (progressFloor, v);
            determinate = true;
        }
        else
        {
            determinate = false;
        }
    }

    if (++wordTicks >= 12)
    {
        wordTicks = 0;
        wordIndex = (wordIndex + 1) % numActivityWords;
    }
    repaint();
    return true;
}

void ProgressBadgeComponent::finishHide()
{
    // Stopping the timer first ends the ticks before the progress source is released.
    stopTimer();
    progressSource.reset();
    hidePending = false;
    hiddenByUser = false;
    setVisible (false);
}

void ProgressBadgeComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setColour (paletteColour (ThemeRole::barBackground).withAlpha (0.9f));
    g.fillRect (getLocalBounds());
    g.setColour (paletteColour (ThemeRole::border));
    g.drawRect (getLocalBounds(), 1);

    const auto accent = paletteColour (ThemeRole::accent);
    g.setColour (accent);
    g.setFont (uiFont (20.0f, true));
    // The title ends at w - 96, where the percentage begins.
    g.drawText (title, 16, 14, juce::jmax (0, w - 112), 20, juce::Justification::centredLeft, true);
    if (determinate)
    {
        g.setFont (uiFont (16.0f));
        g.drawText (percentText (progress), w - 96, 14, 56, 20, juce::Justification::centredRight, false);
    }

    g.setFont (uiFont (16.0f));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.drawText (detail, 16, 42, juce::jmax (0, w - 32), 18, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.drawText (activityWord (wordIndex), 16, 64, juce::jmax (0, w - 32), 14, juce::Justification::centredLeft, true);

    const juce::Rectangle<float> track (16.0f, (float) (h - footerHeight() - 22), (float) juce::jmax (0, w - 32), 8.0f);
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (track);
    g.setColour (accent);
    if (determinate)
    {
        g.fillRect (track.withWidth (track.getWidth() * (float) juce::jlimit (0.0, 1.0, progress)));
    }
    else
    {
        const float b = track.getWidth() * 0.35f;
        // With a 100-pixel track the block is 35 wide: phase 0.5 puts it at 48.5 to 83.5, and at
        // phase 1 nothing is left to draw.
        const float left = juce::jmax (16.0f, (track.getWidth() + b) * spinnerPhase + 16.0f - b);
        const float right = juce::jmin (track.getRight(), left + b);
        if (right > left)
            g.fillRect (juce::Rectangle<float> (left, track.getY(), right - left, track.getHeight()));
    }
}
} // namespace plinova
