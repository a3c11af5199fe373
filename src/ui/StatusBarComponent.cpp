/*
 * Paints a row of status segments from the left, a version block at the right end, and the job
 * activity and status text in the space between. Setters store values and ask for a repaint, while
 * a timer moves the spinner as long as there is activity text. Painting also records where the
 * clickable segments and the status text landed. The mouse and tooltip handlers test against those
 * rectangles, so they answer for the last painted layout.
 */
#include "ui/StatusBarComponent.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
// A segment is its text's width rounded up plus 14, at least the width of
// its widest expected text.
int segmentWidth (const juce::Font& font, const juce::String& text, const juce::String& minimumText = {})
{
    // With a 50 px text and an 80 px minimum text the result is max(64, 94) = 94, so changing
    // digits do not push the later segments about.
    const int width = textPixelWidth (font, text) + 14;
    return minimumText.isEmpty() ? width : juce::jmax (width, textPixelWidth (font, minimumText) + 14);
}
} // namespace

StatusBarComponent::StatusBarComponent()
{
    setName ("StatusBar");
    snapshot_.statusText = "Idle";
}

void StatusBarComponent::setSnapshot (Snapshot snapshot)
{
    // The activity text belongs to setProgressText. Copying it in before the comparison keeps a
    // snapshot from wiping a running job's text or causing a repaint just because its own is
    // empty.
    snapshot.activityText = snapshot_.activityText;
    if (snapshot == snapshot_)
        return;
    snapshot_ = std::move (snapshot);
    repaint();
}

void StatusBarComponent::setStatusText (const juce::String& text)
{
    if (text == snapshot_.statusText)
        return;
    snapshot_.statusText = text;
    repaint();
}

void StatusBarComponent::setProgressText (const juce::String& text)
{
    snapshot_.activityText = text;
    if (text.isNotEmpty())
    {
        // A new text during a running job leaves the timer and the phase alone, so the spinner
        // does not jump. An empty text stops it and resets the phase for the next job.
        if (! isTimerRunning())
            startTimerHz (24);
    }
    else
    {
        stopTimer();
        spinnerPhase = 0.0f;
    }
    repaint();
}

void StatusBarComponent::setAudioStatus (const juce::String& text, bool alert)
{
    if (text == audioText && alert == audioAlert)
        return;
    audioText = text;
    audioAlert = alert;
    repaint();
}

void StatusBarComponent::timerCallback()
{
    // 25 steps make a full sweep, a little over a second at 24 Hz. Subtracting 1 on wrap, not
    // resetting to 0, keeps the remainder.
    spinnerPhase += 0.04f;
    if (spinnerPhase > 1.0f)
        spinnerPhase -= 1.0f;
    repaint();
}

void StatusBarComponent::paint (juce::Graphics& g)
{
    const int h = getHeight();
    g.fillAll (paletteColour (ThemeRole::barBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, 0, getWidth(), 1);

    // Cleared on each paint and set again only if the badge is drawn, so a hidden badge leaves no
    // clickable place behind.
    activityBadgeArea = {};
    const auto font = uiFont (14.0f);
    int x = 12;
    bool first = true;

    // Goes before every segment: the first call draws nothing, and later ones draw a 1 px line and
    // move x on by 13.
    auto separator = [&] {
        if (first)
        {
            first = false;
            return;
        }
        g.setColour (paletteColour (ThemeRole::border));
        g.fillRect (x, 6, 1, juce::jmax (0, h - 12));
        x += 1 + 12;
    };
    // Draws one segment and moves x past it. The start is taken before the separator, so the
    // returned rectangle includes the divider and its gap. The maximum width wins over the minimum
    // text, and a cut text gets an ellipsis.
    auto textSegment = [&] (const juce::String& text, const juce::String& minimumText, bool highlighted,
                            int maximumWidth = std::numeric_limits<int>::max()) {
        const int start = x;
        separator();
        const auto segmentFont = highlighted ? font.boldened() : font;
        const int width = juce::jmin (maximumWidth, segmentWidth (segmentFont, text, minimumText));
        g.setColour (paletteColour (highlighted ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.setFont (segmentFont);
        g.drawText (text, x, 0, width, h, juce::Justification::centredLeft, true);
        x += width;
        return juce::Rectangle<int> (start, 0, x - start, h);
    };

    if (instanceLabel.isNotEmpty())
        textSegment (instanceLabel, "Instance 99 - R/W", false);

    if (snapshot_.midiInputCount > 0)
    {
        separator();
        float f = 0.0f;
        // Zero means no MIDI has been seen yet. Otherwise the highlight fades over 400 ms: after
        // 100 ms f is 0.75 and the blend 0.21. The unsigned subtraction stays right when the
        // millisecond counter wraps.
        if (lastMidiActivityMs != 0)
            f = juce::jlimit (0.0f, 1.0f, 1.0f - (float) (juce::Time::getMillisecondCounter() - lastMidiActivityMs) / 400.0f);
        g.setColour (paletteColour (ThemeRole::success).interpolatedWith (paletteColour (ThemeRole::textPrimary), 0.28f * f));
        g.fillEllipse ((float) x, (float) (h - 6) * 0.5f, 6.0f, 6.0f);
        const int w = textPixelWidth (font, "MIDI");
        g.setColour (paletteColour (ThemeRole::success));
        g.setFont (font);
        g.drawText ("MIDI", x + 11, 0, w + 10, h, juce::Justification::centredLeft, false);
        // 11 px for the dot and its gap, plus the text's width and the 10 px after it.
        x += w + 21;
    }

    if (outputModeText.isNotEmpty())
        textSegment (outputModeText, {}, false);

    if (audioText.isNotEmpty())
        textSegment (audioText, {}, audioAlert, audioSegmentMaxWidth);

    if (missingMediaCount > 0)
        missingMediaArea = textSegment ("Missing Media: " + juce::String (missingMediaCount), {}, true);
    else
        missingMediaArea = {};

    if (diagnosticText.isNotEmpty())
        textSegment (diagnosticText, {}, false);

    textSegment ("Latency: " + juce::String (snapshot_.latencyMs, 1) + " ms", "Latency: 999.9 ms", false);
    textSegment ("CPU: " + juce::String (snapshot_.cpuPercent, 1) + "%", "CPU: 100.0%", false);
    textSegment ("RAM: " + juce::String (snapshot_.ramMb, 1) + " MB", "RAM: 99999.9 MB", false);
    textSegment ("Disk: " + juce::String (snapshot_.diskMbPerSec, 3) + " MB/s", "Disk: 999.999 MB/s", false);
    const int segmentsEnd = x;

    // The version block at the right end.
    const auto versionFont = uiFont (16.0f);
    const int v = textPixelWidth (versionFont, versionText);
    // The block is laid out from its right edge, 12 px inside the bar. Without the badge, 15 is
    // the 13 px before the text plus 2 px of slack; the badge adds 35 for its divider, gaps and 22
    // px area.
    const int blockWidth = v + (activityBadgeVisible ? 50 : 15);
    const int blockX = getWidth() - 12 - blockWidth;
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (blockX + 6, 6, 1, juce::jmax (0, h - 12));
    g.setColour (paletteColour (ThemeRole::textFaint));
    g.setFont (versionFont);
    g.drawText (versionText, blockX + 13, 0, v + 2, h, juce::Justification::centredRight, false);
    if (activityBadgeVisible)
    {
        const int after = blockX + 13 + v + 2;
        g.setColour (paletteColour (ThemeRole::border));
        g.fillRect (after + 6, 6, 1, juce::jmax (0, h - 12));
        const int badgeX = blockX + blockWidth - 22;
        g.setColour (paletteColour (ThemeRole::textPrimary));
        const juce::Rectangle<float> page ((float) badgeX + 2.0f, (float) (h - 15) * 0.5f, 13.0f, 15.0f);
        g.drawRect (page, 1.0f);
        g.fillRect (page.getX() + 3.0f, page.getY() + 5.0f, 7.0f, 1.0f);
        g.fillRect (page.getX() + 3.0f, page.getY() + 8.0f, 7.0f, 1.0f);
        const juce::Rectangle<float> disc ((float) (blockX + blockWidth - 10), (float) (h - 2 - 10), 10.0f, 10.0f);
        g.setColour (paletteColour (ThemeRole::accent));
        g.fillEllipse (disc);
        g.setColour (paletteColour (ThemeRole::barBackground));
        g.setFont (uiFont (9.33f, true));
        g.drawText ("1", disc, juce::Justification::centred, false);
        activityBadgeArea = { badgeX, 0, 22, h };
    }
    // The right-hand limit of the status text; it moves left to the spinner track when a job is
    // shown.
    int limit = blockX;

    // A background job's text and spinner.
    if (snapshot_.activityText.isNotEmpty() && ! activityBadgeVisible)
    {
        const auto activityFont = uiFont (16.0f, true);
        const int end = blockX - 8;
        // Keeps 100 px free after the segments, 88 of them for the track and its gap, but grants
        // the text at least 40. With blockX 1000 and segmentsEnd 600, end is 992 and the cap 292;
        // a 150 px text takes 154 and the track starts at 750.
        const int width = juce::jmin (textPixelWidth (activityFont, snapshot_.activityText) + 4, juce::jmax (40, end - segmentsEnd - 100));
        g.setColour (paletteColour (ThemeRole::textPrimary));
        g.setFont (activityFont);
        g.drawText (snapshot_.activityText, end - width, 0, width, h, juce::Justification::centredRight, true);
        const juce::Rectangle<float> track ((float) (end - width - 8 - 80), (float) (h - 6) * 0.5f, 80.0f, 6.0f);
        g.setColour (paletteColour (ThemeRole::border));
        g.fillRoundedRectangle (track, 2.0f);
        {
            // The 28 px runner travels 108 px, the track's 80 plus its own width. At phase 0 it
            // lies just left of the track and at phase 1 just right of it, so the clip makes it
            // slide in and out. The saved state lifts the clip again.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (track.toNearestInt());
            g.setColour (paletteColour (ThemeRole::textPrimary));
            g.fillRoundedRectangle (track.getX() + spinnerPhase * 108.0f - 28.0f, track.getY(), 28.0f, 6.0f, 2.0f);
        }
        limit = (int) track.getX();
    }

    // The status text.
    separator();
    const auto statusFont = uiFont (16.0f);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.setFont (statusFont);
    const auto status = "Status: " + (snapshot_.statusText.isNotEmpty() ? snapshot_.statusText : juce::String ("Idle"));
    // Ends 12 px before the limit: with x at 613 and the limit at 750 it is 125 px wide. It keeps
    // at least 40 px even when the bar is too narrow.
    statusTextArea = { x, 0, juce::jmax (40, limit - 12 - x), h };
    statusTextCut = textPixelWidth (statusFont, status) > statusTextArea.getWidth();
    g.drawText (status, statusTextArea, juce::Justification::centredLeft, true);
}

juce::String StatusBarComponent::getTooltip()
{
    return tooltipAt (getMouseXYRelative());
}

juce::String StatusBarComponent::tooltipAt (juce::Point<int> position) const
{
    // Gives the bare status without the "Status: " prefix, and an empty string where the text fits
    // or the pointer is elsewhere.
    return statusTextCut && statusTextArea.contains (position) ? snapshot_.statusText : juce::String();
}

void StatusBarComponent::mouseMove (const juce::MouseEvent& event)
{
    const auto p = event.getPosition();
    // The count and the flag are tested beside the areas because they can change before the next
    // paint brings the areas up to date.
    const bool overLink = (missingMediaCount > 0 && missingMediaArea.contains (p))
                          || (activityBadgeVisible && activityBadgeArea.contains (p));
    setMouseCursor (overLink ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void StatusBarComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto p = event.getPosition();
    // The badge is tested first, so it takes the click where a narrow bar makes the two areas
    // overlap.
    if (activityBadgeVisible && activityBadgeArea.contains (p))
    {
        if (onActivityBadgeClicked)
            onActivityBadgeClicked();
    }
    else if (missingMediaCount > 0 && missingMediaArea.contains (p))
    {
        if (onMissingMediaClicked)
            onMissingMediaClicked();
    }
}
} // namespace plinova
