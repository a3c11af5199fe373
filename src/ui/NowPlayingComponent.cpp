/*
 * Formats and draws the playing cue's title and times from public fields that the owner fills in.
 * paint measures the time text first, because the separator and the title take the room left of
 * it. Clicks go out through onClick.
 */
#include "ui/NowPlayingComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
juce::String formatSecondsTenths (double seconds)
{
    // Counts whole tenths, rounded down; the small addend saves a product that lands just under a
    // whole tenth. 65.3 s is 653 tenths: 1 minute and 53 tenths, shown as 1:05.3.
    const auto tenths = (juce::int64) std::floor (juce::jmax (0.0, seconds) * 10.0 + 1.0e-6);
    const auto minutes = tenths / 600;
    const auto rest = tenths % 600;
    return juce::String (minutes) + ":" + juce::String (rest / 10).paddedLeft ('0', 2) + "." + juce::String (rest % 10);
}

juce::String nowPlayingTimeText (double elapsedSeconds, double lengthSeconds, double remainingSeconds)
{
    const bool known = lengthSeconds >= 0.0;
    const juce::String unknown ("--:--");
    return formatSecondsTenths (elapsedSeconds) + " / " + (known ? formatSecondsTenths (lengthSeconds) : unknown) + " / "
           + (known ? formatSecondsTenths (remainingSeconds) : unknown);
}

NowPlayingComponent::NowPlayingComponent()
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void NowPlayingComponent::paint (juce::Graphics& g)
{
    if (getWidth() < 80)
        return;

    const auto timeText = nowPlayingTimeText (elapsedSeconds, lengthSeconds, remainingSeconds);
    const auto timeFont = makeUiFont (14.0f, true);
    // Rounded up, so the text, drawn without an ellipsis, fits its box.
    const int timeWidth = juce::jmin (getWidth(), (int) std::ceil (timeFont.getStringWidthFloat (timeText)));
    const juce::Rectangle<int> timeBox (getWidth() - timeWidth, 0, timeWidth, getHeight());

    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (timeBox.getX() - 10, 4, 1, juce::jmax (0, getHeight() - 8));

    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (20.0f, true));
    g.drawText (playing ? title : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94 Nothing playing \xe2\x80\x94")),
                0, 0, juce::jmax (0, timeBox.getX() - 20), getHeight(), juce::Justification::centredRight, true);

    juce::Colour timeColour;
    // Even half seconds of the clock take the accent, odd ones the regular colour. An unknown
    // length, with its negative remaining time, does not blink.
    if (remainingSeconds > 0.0 && remainingSeconds <= 5.0 && (juce::Time::getMillisecondCounter() / 500) % 2 == 0)
        timeColour = paletteColour (ThemeRole::accent);
    else if (paletteColour (ThemeRole::barBackground).getPerceivedBrightness() > 0.5f)
        timeColour = playing ? juce::Colour (0xff1f8a4f) : juce::Colour (0xff70807a);
    else
        timeColour = playing ? paletteColour (ThemeRole::success) : paletteColour (ThemeRole::success).withAlpha (0.28f);
    g.setColour (timeColour);
    g.setFont (timeFont);
    g.drawText (timeText, timeBox, juce::Justification::centredRight, false);
}

void NowPlayingComponent::mouseDown (const juce::MouseEvent& event)
{
    // With right clicks disabled, such a press is dropped before it reaches onClick.
    if (event.mods.isRightButtonDown() && ! rightClickEnabled)
        return;
    if (onClick)
        onClick();
}
} // namespace plinova
