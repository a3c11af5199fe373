/*
 * Draws a clip's waveform with trim handles, fades and playhead, and turns mouse input into trim
 * edits, panning and zooming. The picture comes from a sample buffer or from a set of bins, and
 * setting one drops the other. Times are in seconds; visibleRange() gives the part in view, and
 * timeToX and xToTime map between it and pixels for painting and hit tests alike. A handle drag
 * works on its own copies of the trim and reports them through callbacks, while the stored trim
 * changes only in setTrim.
 */
#include "cartwall/editor/WaveformView.h"

#include "engine/SampleBuffer.h"
#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
const juce::Colour endHandleColour (0xff3aa0e0);
// Views up to this length read the samples directly; longer ones use the stored peaks if there are
// any, which keeps the number of samples scanned per paint bounded.
constexpr double rawSpanLimitSeconds = 16.0;
} // namespace

// Keeps pointers to the buffer and to its peak arrays, not copies, so the buffer must stay alive
// until another source is set. Null removes the waveform.
void WaveformView::setBuffer (const SampleBuffer* newBuffer)
{
    buffer = newBuffer;
    bufferPeaks = {};
    if (buffer != nullptr)
        bufferPeaks = { &buffer->peakMin, &buffer->peakMax };
    binPeaks = nullptr;
    repaint();
}

// The peak set is not copied and must outlive its use here. Dropping the buffer matters because
// sourceForSpan would prefer its samples for short views.
void WaveformView::setBinPeaks (const WaveformPeakSet* peaks)
{
    binPeaks = peaks;
    buffer = nullptr;
    bufferPeaks = {};
    message.clear();
    repaint();
}

// The text is painted only while no waveform source is set.
void WaveformView::setMessage (const juce::String& text)
{
    message = text;
    repaint();
}

void WaveformView::setWaveformColour (juce::Colour colour)
{
    waveformColour = colour;
    repaint();
}

// Zoom and pan survive a trim change on the same clip; the view goes back to the whole clip only
// if the duration is not positive or differs by more than a millisecond.
void WaveformView::setTrim (double start, double end, double durationSeconds)
{
    const bool durationChanged = durationSeconds <= 0.0 || std::abs (durationSeconds - duration) > 0.001;
    trimStart = start;
    trimEnd = end;
    duration = durationSeconds;
    if (durationChanged)
    {
        viewStart = 0.0;
        viewLength = std::max (duration, 0.0);
    }
    clampView();
    if (duration <= 0.0)
        playhead = -1.0;
    // Ends a drag in progress. If onTrimDrag called setTrim, the handle would stop following the
    // mouse and mouseUp would not commit.
    dragMode = 0;
    repaint();
}

void WaveformView::setFades (double fadeInSeconds, double fadeOutSeconds)
{
    fadeIn = fadeInSeconds;
    fadeOut = fadeOutSeconds;
    repaint();
}

void WaveformView::setPlayhead (double seconds)
{
    playhead = seconds;
    repaint();
}

// Derives a valid view from whatever viewStart and viewLength hold. With a duration of 10, a
// length of 2 and a start of 9, the start is limited to 8 and the result is 8 to 10. The shortest
// view is half a second, or the whole clip if that is shorter, and a length of 0 means the whole
// clip.
juce::Range<double> WaveformView::visibleRange() const
{
    if (duration <= 0.0)
        return {};
    double span = viewLength > 0.0 ? viewLength : duration;
    span = juce::jlimit (std::min (0.5, duration), duration, span);
    const double start = juce::jlimit (0.0, std::max (0.0, duration - span), viewStart);
    return { start, start + span };
}

void WaveformView::clampView()
{
    if (duration <= 0.0)
    {
        viewStart = 0.0;
        viewLength = 0.0;
        return;
    }
    const auto range = visibleRange();
    viewLength = range.getLength();
    viewStart = range.getStart();
}

// Lists the view lengths in rising order, ending with the full duration: 5 seconds gives 0.5, 1,
// 2, 4 and 5. A fixed length within 2 percent of the duration is left out, since zooming between
// the two would hardly show.
std::vector<double> WaveformView::zoomLevels() const
{
    std::vector<double> levels;
    for (double length : { 0.5, 1.0, 2.0, 4.0, 8.0, 16.0 })
        if (length < 0.98 * duration)
            levels.push_back (length);
    levels.push_back (duration);
    return levels;
}

// A positive step lengthens the view and a negative one shortens it, one level per unit.
void WaveformView::zoomBy (int step)
{
    const auto range = visibleRange();
    const double span = range.getLength();
    if (duration <= 0.0 || span <= 0.0)
        return;

    const auto levels = zoomLevels();
    const int n = (int) levels.size() - 1;
    int current = n;
    // A span that matches no level exactly counts as the nearest one, and a span within 1 percent
    // of the duration as the full view.
    if (n > 0 && span < 0.99 * duration)
    {
        current = 0;
        for (int i = 1; i <= n; ++i)
            if (std::abs (levels[(size_t) i] - span) < std::abs (levels[(size_t) current] - span))
                current = i;
    }
    const int next = juce::jlimit (0, n, current + step);
    const double newSpan = levels[(size_t) next];
    // At either end of the levels nothing changes, so the pan position is kept.
    if (std::abs (newSpan - span) < 0.001)
        return;
    viewLength = newSpan;
    // Each zoom centres on the trim start, and clampView keeps it inside the clip: a trim start of
    // 3 with a span of 8 gives -1, which becomes 0.
    viewStart = trimStart - newSpan / 2.0;
    clampView();
    repaint();
}

void WaveformView::fit()
{
    viewStart = 0.0;
    viewLength = std::max (duration, 0.0);
    repaint();
}

// The two arrays must be equally long because paintOverview reads both with one index.
bool WaveformView::hasOverviewPeaks() const noexcept
{
    return bufferPeaks.lowest != nullptr && bufferPeaks.highest != nullptr && ! bufferPeaks.lowest->empty()
           && bufferPeaks.lowest->size() == bufferPeaks.highest->size();
}

bool WaveformView::hasRawBuffer() const noexcept
{
    return buffer != nullptr && buffer->audio.getNumChannels() > 0 && buffer->audio.getNumSamples() > 0;
}

// For a 60 second buffer with peaks, the full view uses the peaks, and a zoom to 16 seconds
// switches to the samples. A buffer without peaks is read from its samples at any span.
WaveformView::Source WaveformView::sourceForSpan (double span) const
{
    if (hasRawBuffer() && (span <= rawSpanLimitSeconds || ! hasOverviewPeaks()))
        return Source::rawSamples;
    if (binPeaks != nullptr && ! binPeaks->bins.empty())
        return Source::bins;
    if (hasOverviewPeaks() && duration > 0.0)
        return Source::overviewPeaks;
    return Source::none;
}

// The result is not limited to the view, so a time outside it gives an x below 0 or above the
// width; hitHandle relies on this to ignore handles out of view. With a width of 400 and a view of
// 2 to 6, time 3 lands at 100.
int WaveformView::timeToX (double t, juce::Range<double> range) const
{
    const int width = getWidth();
    if (width < 1 || range.getLength() <= 0.0)
        return 0;
    return juce::roundToInt ((t - range.getStart()) / range.getLength() * width);
}

// Positions past an edge give the time at that edge, so a drag outside the component can't leave
// the visible range.
double WaveformView::xToTime (int x, juce::Range<double> range) const
{
    const double width = std::max (1, getWidth());
    return range.getStart() + juce::jlimit (0.0, 1.0, x / width) * range.getLength();
}

bool WaveformView::canPan() const
{
    const double span = visibleRange().getLength();
    return duration > 0.0 && getWidth() >= 1 && span > 0.0 && span < duration - 0.001;
}

// Returns 1 for the start handle, 2 for the end handle and 0 for neither, the values dragMode
// uses. If both are within 8 pixels the nearer wins, and a tie goes to the start: with handles at
// 100 and 110, x 106 picks the end and x 105 the start.
int WaveformView::hitHandle (int x) const
{
    const auto range = visibleRange();
    const int width = getWidth();
    const int sx = timeToX (trimStart, range);
    const int ex = timeToX (trimEnd, range);
    const bool startHit = sx >= 0 && sx <= width && std::abs (sx - x) <= 8;
    const bool endHit = ex >= 0 && ex <= width && std::abs (ex - x) <= 8;
    if (startHit && endHit)
        return std::abs (ex - x) < std::abs (sx - x) ? 2 : 1;
    return startHit ? 1 : (endHit ? 2 : 0);
}

// Each handle is limited by the other, so they can meet but not cross.
void WaveformView::moveDraggedValue (int x)
{
    const double t = xToTime (x, visibleRange());
    if (dragMode == 1)
        dragStart = juce::jlimit (0.0, dragEnd, t);
    else if (dragMode == 2)
        dragEnd = juce::jlimit (dragStart, duration, t);
}

// Measured from where the drag began, not from the last event, so rounding doesn't add up and a
// pan past the end returns with the mouse. With a 4 second view on 400 pixels, moving 100 to the
// right shows the clip from 1 second earlier.
void WaveformView::panTo (int x)
{
    const double span = visibleRange().getLength();
    viewStart = dragAnchorViewStart - (x - dragAnchorX) * span / std::max (1, getWidth());
    clampView();
}

void WaveformView::mouseMove (const juce::MouseEvent& e)
{
    if (duration <= 0.0)
        setMouseCursor (juce::MouseCursor::NormalCursor);
    else if ((onTrimDrag || onTrimCommit) && hitHandle (e.x) != 0)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else
        setMouseCursor (canPan() ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void WaveformView::mouseDown (const juce::MouseEvent& e)
{
    if (duration <= 0.0)
        return;
    // Handles can be grabbed only if a trim callback is set; otherwise a press on them pans.
    const int hit = (onTrimDrag || onTrimCommit) ? hitHandle (e.x) : 0;
    if (hit != 0)
    {
        // The copies let paint show the new position while trimStart and trimEnd stay as they
        // were.
        dragStart = trimStart;
        dragEnd = trimEnd;
        dragMode = hit;
        // The handle jumps to the pointer on the press itself, so a plain click near it already
        // changes the trim.
        moveDraggedValue (e.x);
        repaint();
        if (onTrimDrag)
            onTrimDrag (dragStart, dragEnd);
    }
    else if (canPan())
    {
        dragMode = 3;
        dragAnchorX = e.x;
        dragAnchorViewStart = visibleRange().getStart();
    }
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == 3)
    {
        panTo (e.x);
        repaint();
    }
    else if (dragMode == 1 || dragMode == 2)
    {
        moveDraggedValue (e.x);
        repaint();
        if (onTrimDrag)
            onTrimDrag (dragStart, dragEnd);
    }
}

void WaveformView::mouseUp (const juce::MouseEvent& e)
{
    if (dragMode == 3)
    {
        panTo (e.x);
        dragMode = 0;
        repaint();
    }
    else if (dragMode == 1 || dragMode == 2)
    {
        moveDraggedValue (e.x);
        // Cleared before the commit, after which paint uses the stored trim again. The receiver
        // has to call setTrim for the new position to stay.
        dragMode = 0;
        repaint();
        if (onTrimCommit)
            onTrimCommit (dragStart, dragEnd);
    }
}

void WaveformView::mouseDoubleClick (const juce::MouseEvent&)
{
    fit();
}

void WaveformView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Wheel up zooms in by one level however large the movement, and very small movements are
    // ignored.
    if (duration > 0.0 && getWidth() >= 1 && std::abs (wheel.deltaY) >= 0.05f)
        zoomBy (wheel.deltaY > 0.0f ? -1 : 1);
}

void WaveformView::paintRaw (juce::Graphics& g, juce::Range<double> range, float cy, float h) const
{
    const auto& audio = buffer->audio;
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    const double rate = buffer->sampleRate;
    const int width = getWidth();
    g.setColour (waveformColour);
    for (int i = 0; i < width; ++i)
    {
        const double t0 = range.getStart() + juce::jlimit (0.0, 1.0, (double) i / width) * range.getLength();
        const double t1 = range.getStart() + juce::jlimit (0.0, 1.0, (double) (i + 1) / width) * range.getLength();
        // Each column covers the samples between its two edges: at 48000 Hz with 4 seconds on 512
        // pixels, column 1 reads 375 up to but not including 750. At least one sample is read,
        // even when zoomed in so far that both edges fall on the same one.
        const int from = juce::jlimit (0, frames - 1, (int) std::floor (t0 * rate));
        const int to = std::max (from + 1, std::min (frames, (int) std::ceil (t1 * rate)));
        // Starting from zero makes each column reach the centre line, even where the samples all
        // lie on one side.
        float lo = 0.0f, hi = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto mm = juce::FloatVectorOperations::findMinAndMax (audio.getReadPointer (ch, from), to - from);
            lo = std::min (lo, mm.getStart());
            hi = std::max (hi, mm.getEnd());
        }
        g.drawVerticalLine (i, cy - hi * h, cy - lo * h + 1.0f);
    }
}

void WaveformView::paintOverview (juce::Graphics& g, juce::Range<double> range, float cy, float h) const
{
    const auto& lowest = *bufferPeaks.lowest;
    const auto& highest = *bufferPeaks.highest;
    const int n = (int) lowest.size();
    const int width = getWidth();
    g.setColour (waveformColour);
    for (int i = 0; i < width; ++i)
    {
        const double t = range.getStart() + juce::jlimit (0.0, 1.0, (double) i / width) * range.getLength();
        // Takes the single peak at the column's start instead of folding a range. With 1000 peaks
        // over 100 seconds, time 25 reads index 250; the limit keeps a time at the very end from
        // reading past the last peak.
        const int index = juce::jlimit (0, n - 1, (int) std::floor (t / std::max (duration, 0.001) * n));
        g.drawVerticalLine (i, cy - h * highest[(size_t) index], cy - h * lowest[(size_t) index] + 1.0f);
    }
}

void WaveformView::paintBins (juce::Graphics& g, juce::Rectangle<float> area, float scale, juce::Range<double> range) const
{
    if (binPeaks == nullptr || binPeaks->bins.empty() || area.getWidth() < 1.0f)
        return;
    const auto& bins = binPeaks->bins;
    const int count = (int) bins.size();
    const float s = std::max (scale, 1.0f);
    // Columns are counted in physical pixels for a sharp picture on scaled displays: a width of
    // 400 at scale 2 gives 800 columns, each half a unit wide.
    const int columns = std::max (1, juce::roundToInt (s * area.getWidth()));
    const double binsPerSecond = count / std::max (duration, 0.001);
    const double width = area.getWidth();
    const double span = range.getLength();
    const float cy = area.getCentreY();
    const float h = area.getHeight() * 0.5f;
    const float columnWidth = 1.0f / s;

    for (int i = 0; i < columns; ++i)
    {
        const double ta = range.getStart() + (i / s) / width * span;
        const double tb = range.getStart() + ((i + 1) / s) / width * span;
        const double pa = ta * binsPerSecond;
        const double pb = tb * binsPerSecond;
        WaveformBin bin;
        // A column spanning one bin or more folds its bins, so short peaks aren't skipped; a
        // narrower one blends two neighbours. With 1024 bins over 8 seconds on 512 columns, column
        // 1 spans positions 2 to 4 and folds with indices 2 and 3. Zoomed in to the first second,
        // column 2 has its middle at 0.625 and blends bins 0 and 1 by that amount.
        if (std::abs (pb - pa) >= 1.0)
        {
            const auto folded = aggregateWaveformBins (bins, (int) std::floor (std::min (pa, pb)),
                                                       (int) std::ceil (std::max (pa, pb)) - 1);
            if (! folded)
                continue;
            bin = *folded;
        }
        else
        {
            const double c = juce::jlimit (0.0, (double) (count - 1), (pa + pb) / 2.0);
            const int k = (int) std::floor (c);
            bin = lerpWaveformBin (bins[(size_t) k], bins[(size_t) std::min (k + 1, count - 1)], (float) (c - k));
        }
        const float bottom = cy + juce::jlimit (0.0f, 1.0f, -bin.min) * h;
        const float top = cy - juce::jlimit (0.0f, 1.0f, bin.max) * h;
        g.setColour (waveformBinColour (bin));
        // The height is at least one column width, so silence still shows as a thin line.
        g.fillRect (area.getX() + i / s, std::min (top, bottom), columnWidth, std::max (std::abs (bottom - top), columnWidth));
    }
}

void WaveformView::paintFade (juce::Graphics& g, double from, double to, bool fadeInDirection, juce::Range<double> range) const
{
    // Limiting both ends to the view makes a fade that lies outside it shrink to nothing, which
    // the width check then skips.
    from = juce::jlimit (range.getStart(), range.getEnd(), from);
    to = juce::jlimit (range.getStart(), range.getEnd(), to);
    const int x0 = timeToX (from, range);
    const int x1 = timeToX (to, range);
    if (x1 <= x0)
        return;
    const auto c = fadeInDirection ? paletteColour (ThemeRole::success) : endHandleColour;
    const auto bg = paletteColour (ThemeRole::waveformBackground);
    const float top = 0.0f, bottom = (float) getHeight();
    const juce::Rectangle<float> area ((float) x0, top, (float) (x1 - x0), bottom);
    g.setColour (c.withAlpha (0.16f));
    g.fillRect (area);
    g.setGradientFill (juce::ColourGradient (bg.withAlpha (fadeInDirection ? 0.42f : 0.0f), (float) x0, 0.0f,
                                             bg.withAlpha (fadeInDirection ? 0.0f : 0.42f), (float) x1, 0.0f, false));
    g.fillRect (area);
    g.setColour (c.withAlpha (0.9f));
    if (fadeInDirection)
        g.drawLine ((float) x0, bottom - 5.0f, (float) x1, top + 5.0f, 2.0f);
    else
        g.drawLine ((float) x0, top + 5.0f, (float) x1, bottom - 5.0f, 2.0f);
    // The vertical line marks the inner end of the fade, where full level begins or stops.
    g.setColour (c.withAlpha (0.45f));
    g.drawVerticalLine (fadeInDirection ? x1 : x0, top, bottom);
}

void WaveformView::paintTimeTag (juce::Graphics& g, int x, double t, juce::Colour colour, bool startHandle) const
{
    // Hundredths are cut, not rounded: 75.439 seconds is 75439 ms and reads 1:15.43.
    const int ms = juce::roundToInt (std::max (t, 0.0) * 1000.0);
    const auto text = juce::String (ms / 60000) + ":" + juce::String ((ms / 1000) % 60).paddedLeft ('0', 2) + "."
                      + juce::String ((ms % 1000) / 10).paddedLeft ('0', 2);
    // The start tag extends to the right of its handle and the end tag to the left, so both lie
    // inside the trimmed region unless it is narrower than they are.
    auto box = juce::Rectangle<int> (startHandle ? x : x - 50, 0, 50, 14).getIntersection (getLocalBounds());
    if (box.isEmpty())
        return;
    g.setColour (colour);
    g.fillRect (box);
    g.setColour (colour.darker (0.7f).getPerceivedBrightness() > 0.5f ? juce::Colours::black : juce::Colours::white);
    g.setFont (uiFont (16.0f));
    g.drawFittedText (text, box.withTrimmedLeft (4).withWidth (std::max (0, box.getWidth() - 8)),
                      (startHandle ? juce::Justification::centredLeft : juce::Justification::centredRight), 1, 1.0f);
}

// The order of painting decides what covers what: background and shading first, then the waveform,
// then fades, handles and tags, with the playhead on top.
void WaveformView::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    if (width < 1 || height < 1)
        return;

    const bool anything = buffer != nullptr || hasOverviewPeaks() || binPeaks != nullptr;
    if (! anything)
    {
        if (message.isNotEmpty())
        {
            g.setColour (paletteColour (ThemeRole::textSecondary));
            g.setFont (uiFont (16.0f));
            g.drawFittedText (message, getLocalBounds(), juce::Justification::centred, 2);
        }
        return;
    }

    const auto bg = paletteColour (ThemeRole::waveformBackground);
    g.fillAll (bg);
    const auto range = visibleRange();
    const bool usable = duration > 0.0 && range.getLength() > 0.0;
    // During a handle drag the copies are shown; a pan, mode 3, keeps the stored trim.
    const double shownStart = dragMode == 1 || dragMode == 2 ? dragStart : trimStart;
    const double shownEnd = dragMode == 1 || dragMode == 2 ? dragEnd : trimEnd;
    const int hs = juce::jlimit (0, width, timeToX (shownStart, range));
    const int he = juce::jlimit (0, width, timeToX (shownEnd, range));

    if (usable)
    {
        if (hs < he)
        {
            g.setGradientFill (juce::ColourGradient (paletteColour (ThemeRole::success).withAlpha (0.16f), (float) hs, 0.0f,
                                                     endHandleColour.withAlpha (0.16f), (float) he, 0.0f, false));
            g.fillRect (hs, 0, he - hs, height);
        }
        // The area outside the trim is dimmed before the waveform is drawn, so the waveform keeps
        // its full colour there.
        g.setColour (bg.withAlpha (0.55f));
        g.fillRect (0, 0, hs, height);
        g.fillRect (he, 0, width - he, height);

        if (trimStart < playhead)
        {
            const double a = juce::jlimit (range.getStart(), range.getEnd(), trimStart);
            const double b = juce::jlimit (range.getStart(), range.getEnd(), playhead);
            if (a < b)
            {
                const int xa = timeToX (a, range), xb = timeToX (b, range);
                g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.04f), (float) xa, 0.0f,
                                                         juce::Colours::white.withAlpha (0.15f), (float) xb, 0.0f, false));
                g.fillRect (xa, 0, xb - xa, height);
                g.setColour (juce::Colours::white.withAlpha (0.18f));
                g.fillRect (xa, 0, xb - xa, 1);
            }
        }
    }

    const float cy = height / 2.0f;
    const float h = height * 0.5f;
    switch (sourceForSpan (range.getLength()))
    {
        case Source::rawSamples: paintRaw (g, range, cy, h); break;
        case Source::bins:
            paintBins (g, getLocalBounds().toFloat(), std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor()), range);
            break;
        case Source::overviewPeaks: paintOverview (g, range, cy, h); break;
        case Source::none: break;
    }

    if (usable)
    {
        if (shownStart < shownEnd)
        {
            // A fade longer than the trimmed region is cut to its length: a 5 second fade on a 3
            // second region is drawn over 3.
            const double len = shownEnd - shownStart;
            if (fadeIn > 0.001)
                paintFade (g, shownStart, shownStart + std::min (fadeIn, len), true, range);
            if (fadeOut > 0.001)
                paintFade (g, shownEnd - std::min (fadeOut, len), shownEnd, false, range);
        }
        // juce::Range leaves its end out of contains(), so a handle exactly at the end of the view
        // needs the second test.
        if (range.contains (shownStart) || shownStart == range.getEnd())
        {
            const int x = timeToX (shownStart, range);
            g.setColour (paletteColour (ThemeRole::success));
            g.drawVerticalLine (x, 0.0f, (float) height);
            paintTimeTag (g, x, shownStart, paletteColour (ThemeRole::success), true);
        }
        if (range.contains (shownEnd) || shownEnd == range.getEnd())
        {
            // A time at the end of the view maps to x equal to the width, one past the last pixel
            // column.
            const int x = std::min (timeToX (shownEnd, range), width - 1);
            g.setColour (endHandleColour);
            g.drawVerticalLine (x, 0.0f, (float) height);
            paintTimeTag (g, x, shownEnd, endHandleColour, false);
        }
    }

    // A negative playhead, such as the -1 set by setTrim for an empty clip, is not drawn.
    if (playhead >= 0.0 && usable && playhead >= range.getStart() && playhead <= range.getEnd())
    {
        const int x = timeToX (playhead, range);
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        g.drawVerticalLine (x, 0.0f, (float) height);
        g.setColour (bg.withAlpha (0.8f));
        g.fillEllipse ((float) x - 3.0f, 0.0f, 6.0f, 6.0f);
    }
}
} // namespace plinova
