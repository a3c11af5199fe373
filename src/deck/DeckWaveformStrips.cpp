/*
 * Draws the deck panel's two waveform strips and turns mouse input on them into callbacks. The
 * first strip maps its whole inner width to the track; the second keeps the playhead fixed in the
 * middle, moves the audio beneath it and carries a zoom rail at its right edge. The owner pushes
 * peaks with a mode: 1 draws the bins, 2 draws a flat line, and other values draw neither. The
 * strips never move the track themselves: they report seeks, scrubs and marker clicks, and each
 * callback may be left unset. Time-based drawing and input need a duration above zero.
 */
#include "deck/SidebarDeckParts.h"

#include "analysis/WaveformBinMath.h"
#include "ui/ActivePalette.h"
#include "ui/DurationText.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
const juce::Colour stripPlayheadColour (0xFFFFFFFF);
const juce::Colour stripLabelColour (0xFF000000);
// Window lengths of the scrolling strip, indexed by zoomIndex. The limits 0 to 5 used wherever
// zoomIndex changes or is read must match this table's size.
constexpr double zoomBeats[] = { 1, 2, 4, 8, 16, 32 };

// Callers pass ThemeRole values as plain numbers, so renumbering that enum would change the
// strips' colours without a compile error.
juce::Colour stripRole (int role)
{
    return paletteColour ((ThemeRole) role);
}

} // namespace

// Dark top and left edges with lighter bottom and right ones make the area look sunken. The edges
// lie one pixel inside r, so content has to be inset to leave them visible; the strips use three
// pixels.
void drawDeckInsetFrame (juce::Graphics& g, juce::Rectangle<float> r)
{
    g.setColour (juce::Colour (0xFF0B0D0F));
    g.fillRect (r);
    g.setColour (juce::Colours::black.withAlpha (0.82f));
    g.fillRect (r.getX(), r.getY(), r.getWidth(), 1.0f);
    g.fillRect (r.getX(), r.getY(), 1.0f, r.getHeight());
    g.setColour (juce::Colour (0xFF252A30).withAlpha (0.85f));
    g.fillRect (r.getX(), r.getBottom() - 1.0f, r.getWidth(), 1.0f);
    g.fillRect (r.getRight() - 1.0f, r.getY(), 1.0f, r.getHeight());
}

namespace
{
// Takes the larger swing of the two sides, so a bin from -0.8 to 0.3 gives 0.8. The whole-track
// strip therefore draws symmetric bars, while the scrolling strip keeps both sides apart.
float binPeak (const WaveformBin& b)
{
    return juce::jlimit (0.0f, 1.0f, std::max (std::abs (b.min), std::abs (b.max)));
}
} // namespace

// --- whole-track strip --------------------------------------------------------

void SidebarDeckComponent::WaveformStrip::setPeaks (std::vector<WaveformBin> bins, int32_t newMode)
{
    peaks = std::move (bins);
    mode = newMode;
    repaint();
}

// Undoes the three-pixel inset on each side: in a strip 206 wide, x = 103 gives 100 / 200 = 0.5.
// Below seven pixels no inner width is left to divide by. The upper limit stays just under 1, so a
// click at the right edge does not ask for the very end of the track.
double SidebarDeckComponent::WaveformStrip::fractionAtX (float x) const
{
    if (getWidth() < 7)
        return 0.0;
    return juce::jlimit (0.0, 0.999999, (double) (x - 3.0f) / (double) (getWidth() - 6));
}

// Used for both painting and hit testing, so a flag is clicked where it is drawn. It divides by
// durationSeconds, which callers must have checked to be above zero.
juce::Rectangle<int> SidebarDeckComponent::WaveformStrip::flagBounds (const deck::DeckMarker& marker) const
{
    const auto inner = getLocalBounds().reduced (3);
    const double f = juce::jlimit (0.0, 1.0, marker.positionSeconds / durationSeconds);
    // The marker's line is painted at flag x + 4, so starting from -1 puts it at the inner left
    // edge (3) plus the scaled offset. The limit on the next line keeps the nine-pixel flag inside
    // the frame, which shifts the line slightly for markers near either end.
    int x = -1 + (int) std::lround (inner.getWidth() * f);
    x = juce::jlimit (inner.getX(), std::max (inner.getX(), getWidth() - 12), x);
    return { x, inner.getY(), 9, 10 };
}

// Where flags overlap, the first marker in the list wins. The pointer leads into the markers
// vector and is dead once that list is replaced.
const deck::DeckMarker* SidebarDeckComponent::WaveformStrip::markerAt (juce::Point<int> p) const
{
    if (getWidth() < 7 || durationSeconds <= 0.0)
        return nullptr;
    for (const auto& m : markers)
        if (flagBounds (m).expanded (2).contains (p))
            return &m;
    return nullptr;
}

void SidebarDeckComponent::WaveformStrip::paint (juce::Graphics& g)
{
    drawDeckInsetFrame (g, getLocalBounds().toFloat());
    const auto inner = getLocalBounds().reduced (3);
    if (inner.getWidth() <= 0 || inner.getHeight() <= 0)
        return;
    // An offset from the inner left edge, not a component coordinate; the bars below are compared
    // with it in the same terms.
    const int playX = (int) std::lround (inner.getWidth() * playheadFraction);

    if (mode == 1 && ! peaks.empty())
    {
        const int n = (int) peaks.size();
        // With 1000 bins over 250 pixels this is 4, so the bar at offset 30 reads bin 120. Each
        // bar shows that single bin; those between two bars are skipped.
        const double perPixel = (double) n / (inner.getWidth() < 2 ? 1.0 : (double) inner.getWidth());
        for (int off = 0; off < inner.getWidth(); off += 3)
        {
            const int index = juce::jlimit (0, n - 1, (int) (off * perPixel));
            const auto& bin = peaks[(size_t) index];
            // The two-pixel minimum keeps silent passages visible as a thin line.
            const int h = std::max (2, (int) std::lround (inner.getHeight() * binPeak (bin)));
            g.setColour (waveformBinColour (bin, off <= playX));
            g.fillRect (inner.getX() + off, inner.getCentreY() - h / 2, 2, h);
        }
    }
    else if (mode == 2)
    {
        g.setColour (stripRole (13).withAlpha (0.5f));
        g.fillRect (inner.getX(), inner.getCentreY(), inner.getWidth(), 1);
    }

    g.setColour (stripPlayheadColour.withAlpha (0.85f));
    // At fraction 1 the offset equals the inner width, one pixel too far, so the line is held
    // inside the frame.
    g.fillRect (juce::jlimit (inner.getX(), inner.getRight() - 1, inner.getX() + playX), inner.getY(), 1, inner.getHeight());

    if (getWidth() >= 7 && durationSeconds > 0.0)
    {
        g.setFont (makeUiFont (7.0f, false).withHeight (9.333334f));
        for (const auto& m : markers)
        {
            const auto flag = flagBounds (m);
            const auto colour = juce::Colour (m.colour).withAlpha (0.85f);
            g.setColour (colour);
            g.fillRect (flag.getX() + 4, inner.getY(), 1, inner.getHeight());
            g.fillRect (flag);
            g.setColour (stripLabelColour.withAlpha (0.8f));
            g.drawText (m.label, flag, juce::Justification::centred, true);
        }
    }

    // A negative hoverFraction means there is no time to show. It is set by a press on this strip
    // and also by the panel during a scrub.
    if (hoverFraction >= 0.0 && durationSeconds > 0.0)
    {
        const auto text = minutesSecondsText (durationSeconds * hoverFraction);
        const int hoverX = inner.getX() + (int) std::lround (inner.getWidth() * hoverFraction);
        juce::Rectangle<int> box (hoverX + 4, inner.getY(), 34, 12);
        // Near the right edge the text flips to the other side of the position: 38 is the box
        // width of 34 plus the same gap of 4.
        if (box.getRight() > inner.getRight())
            box.setX (hoverX - 38);
        g.setFont (makeUiFont (9.5f, false).withHeight (12.666667f));
        g.setColour (stripPlayheadColour.withAlpha (0.75f));
        g.drawText (text, box, juce::Justification::centredLeft, false);
    }
}

// The order of the tests decides the action: a popup click only removes a marker, Ctrl with the
// left button adds a hot cue even on top of a flag, a plain click on a flag jumps to it, and
// anything else begins a seek.
void SidebarDeckComponent::WaveformStrip::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        // The callback gets a copy, because removing a marker makes the panel replace the vector
        // that m points into.
        if (const auto* m = markerAt (e.getPosition()); m != nullptr && onMarkerRemove)
            onMarkerRemove (deck::DeckMarker (*m));
        return;
    }
    if (! e.mods.isLeftButtonDown() || durationSeconds <= 0.0)
        return;
    if (e.mods.isCtrlDown())
    {
        if (onAddHotCue)
            onAddHotCue (fractionAtX (e.position.x));
        return;
    }
    if (const auto* m = markerAt (e.getPosition()))
    {
        if (onMarkerClicked)
            onMarkerClicked (deck::DeckMarker (*m));
        return;
    }
    // The seek waits for the release; until then a drag only moves the time text.
    pressed_ = true;
    hoverFraction = fractionAtX (e.position.x);
    repaint();
}

void SidebarDeckComponent::WaveformStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressed_)
        return;
    const double f = fractionAtX (e.position.x);
    if (f != hoverFraction)
    {
        hoverFraction = f;
        repaint();
    }
}

void SidebarDeckComponent::WaveformStrip::mouseUp (const juce::MouseEvent& e)
{
    if (! pressed_)
        return;
    // The press is closed and the time text hidden before the callback runs, so a refresh made by
    // the callback finds the strip idle.
    pressed_ = false;
    hoverFraction = -1.0;
    repaint();
    if (onSeekFraction)
        onSeekFraction (fractionAtX (e.position.x));
}

// --- scrolling strip -------------------------------------------------------------

void SidebarDeckComponent::OverviewWaveformStrip::setPeaks (std::vector<WaveformBin> overview, std::vector<WaveformBin> detail,
                                                            int32_t newMode)
{
    overviewPeaks = std::move (overview);
    detailPeaks = std::move (detail);
    mode = newMode;
    repaint();
}

double SidebarDeckComponent::OverviewWaveformStrip::windowSeconds() const
{
    return zoomBeats[juce::jlimit (0, 5, (int) zoomIndex)] * 60.0 / 120.0;
}

// Takes off the rail and the frame's three pixels on each side. Zero means there is no room to
// draw; callers must not divide by it.
double SidebarDeckComponent::OverviewWaveformStrip::secondsPerPixel() const
{
    const int innerWidth = getWidth() - std::min (getWidth(), railWidth) - 6;
    return innerWidth < 1 ? 0.0 : windowSeconds() / innerWidth;
}

// The panel calls this on every refresh, so a running timer is left alone; starting it again would
// reset its countdown each time.
void SidebarDeckComponent::OverviewWaveformStrip::setAnimating (bool on)
{
    if (on && ! isTimerRunning())
        startTimerHz (60);
    else if (! on && isTimerRunning())
        stopTimer();
}

bool SidebarDeckComponent::OverviewWaveformStrip::animationStep()
{
    const double spp = secondsPerPixel();
    if (timeline.durationSeconds > 0.0 && spp > 0.0)
    {
        const double pixel = std::round (playheadSeconds() / spp);
        if (pixel == lastPixel_)
            return false;
        lastPixel_ = pixel;
    }
    repaint();
    return true;
}

void SidebarDeckComponent::OverviewWaveformStrip::drawWaveformColumns (juce::Graphics& g, juce::Rectangle<float> inner,
                                                                       double playhead, double window) const
{
    const double duration = timeline.durationSeconds;
    const bool useDetail = duration > 0.0 && ! detailPeaks.empty();
    const auto& bins = useDetail ? detailPeaks : overviewPeaks;
    if (bins.empty())
        return;
    const int count = (int) bins.size();
    const float s = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // Columns are physical pixels: 300 logical pixels at scale 2 give 600 columns, each half a
    // logical pixel wide.
    const int columns = std::max (1, (int) std::lround (inner.getWidth() * s));
    const float columnWidth = 1.0f / s;
    const float half = inner.getHeight() * 0.5f;
    const float centreY = inner.getCentreY();

    auto drawColumn = [&] (int i, const WaveformBin& bin, bool played) {
        // The positive peak grows up from the centre and the negative one down. A side that does
        // not cross zero stays on the centre line, and the column is at least one physical pixel
        // high.
        const float top = centreY - juce::jlimit (0.0f, 1.0f, bin.max) * half;
        const float bottom = centreY + juce::jlimit (0.0f, 1.0f, -bin.min) * half;
        g.setColour (waveformBinColour (bin, played));
        g.fillRect (inner.getX() + (float) i / s, top, columnWidth, std::max (bottom - top, columnWidth));
    };

    // Without a duration there is no time scale, so the overview is stretched over the full width
    // and the playhead fraction alone splits played from unplayed.
    if (duration <= 0.0)
    {
        for (int i = 0; i < columns; ++i)
        {
            const int k = juce::jlimit (0, count - 1, (int) ((double) i / columns * count));
            drawColumn (i, bins[(size_t) k], (float) i / s <= playheadFraction * inner.getWidth());
        }
        return;
    }

    // Detail bins come 150 a second; a file too long for that many has the
    // most there are, spread over its length.
    const double detailPerSecond = count >= kMaxWaveformDetailBins ? count / duration : (double) kDetailBinsPerSecond;
    const double pixelsPerSecond = std::max ((double) inner.getWidth(), 1.0) / window;
    // Snapping the centre to a whole logical pixel makes the columns sample the same points from
    // one paint to the next, so the shape slides without flickering. At 150 pixels a second, a
    // playhead of 1.004 becomes 151 / 150, about 1.0067.
    const double centre = std::round (playhead * pixelsPerSecond) / pixelsPerSecond;
    const double start = centre - window / 2.0;
    for (int i = 0; i < columns; ++i)
    {
        const double t0 = start + ((double) i / s) / inner.getWidth() * window;
        const double t1 = start + ((double) (i + 1) / s) / inner.getWidth() * window;
        // Columns before the start or past the end stay empty, which lets the playhead remain in
        // the middle at both ends of the track.
        if (t1 <= 0.0 || t0 >= duration)
            continue;
        const double a = useDetail ? t0 * detailPerSecond : t0 / duration * count;
        const double b = useDetail ? t1 * detailPerSecond : t1 / duration * count;
        WaveformBin bin;
        // A column covering one bin or more merges all it touches, so short peaks are not lost: a
        // = 10.2 and b = 12.5 pass 10 and 12 as first and last index.
        if (b - a >= 1.0)
        {
            const auto folded = aggregateWaveformBins (bins, (int) std::floor (a), (int) std::ceil (b) - 1);
            if (! folded)
                continue;
            bin = *folded;
        }
        else
        {
            // Zoomed in further than the bins resolve, the column blends the two nearest: a = 4.2
            // and b = 4.6 give 4.4, which is bin 4 with weight 0.4 towards bin 5. The limits keep
            // both indices valid at the track's ends.
            const double c = juce::jlimit (0.0, (double) (count - 1), (a + b) / 2.0);
            const int k = (int) std::floor (c);
            bin = lerpWaveformBin (bins[(size_t) k], bins[(size_t) std::min (k + 1, count - 1)], (float) (c - k));
        }
        drawColumn (i, bin, centre >= (t0 + t1) / 2.0);
    }
}

void SidebarDeckComponent::OverviewWaveformStrip::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds();
    const auto rail = bounds.removeFromRight (std::min (getWidth(), railWidth));
    drawDeckInsetFrame (g, bounds.toFloat());
    const auto inner = bounds.reduced (3).toFloat();
    if (inner.getWidth() <= 0 || inner.getHeight() <= 0)
        return;
    g.setColour (stripRole (18 + 2));
    g.fillRect (inner);

    const double window = windowSeconds();
    const double playhead = playheadSeconds();
    {
        // The clip keeps columns and marker triangles off the frame. It ends with this block,
        // because the playhead below is drawn over the frame at full height.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (inner.toNearestInt());
        if (mode == 1 && ! overviewPeaks.empty())
            drawWaveformColumns (g, inner, playhead, window);
        else if (mode == 2)
        {
            g.setColour (stripRole (13).withAlpha (0.5f));
            g.fillRect (inner.getX(), std::floor (inner.getCentreY()), inner.getWidth(), 1.0f);
        }

        if (trackLoaded && timeline.durationSeconds > 0.0)
            for (const auto& m : markers)
            {
                // Position within the window from 0 to 1: with 4 seconds shown around a playhead
                // at 10, a marker at 9 gives (9 - 8) / 4 = 0.25.
                const double rel = (m.positionSeconds - (playhead - window / 2.0)) / window;
                if (rel < 0.0 || rel >= 1.0)
                    continue;
                const float x = inner.getX() + (float) std::round (inner.getWidth() * rel);
                const auto c = juce::Colour (m.colour);
                g.setColour (c.withAlpha (0.9f));
                g.fillRect (x, inner.getY(), 1.0f, inner.getHeight());
                juce::Path tri;
                tri.addTriangle (x - 3, inner.getY(), x + 4, inner.getY(), x + 0.5f, inner.getY() + 7);
                g.fillPath (tri);
            }
    }

    const float c = inner.getX() + inner.getWidth() / 2.0f;
    g.setColour (stripPlayheadColour.withAlpha (0.92f));
    g.fillRect (c, 0.0f, 2.0f, (float) getHeight());
    juce::Path head;
    head.addTriangle (c - 5, 0.0f, c + 7, 0.0f, c + 1, 7.0f);
    g.fillPath (head);

    // Zoom rail: the step scale at the current zoom.
    if (rail.getWidth() > 0)
    {
        const auto r = rail.toFloat();
        g.setColour (juce::Colour (0xFF050607).withAlpha (0.85f));
        g.fillRect (r.expanded (1.0f, 0.0f));
        g.setColour (stripRole (2).withAlpha (0.9f));
        g.fillRect (r.getCentreX() - 0.5f, r.getY(), 1.0f, r.getHeight());
        // Leaves room for the thumb's height of four pixels, so the tick for a step, drawn two
        // pixels lower, meets the middle of the thumb at that step.
        const float span = r.getHeight() - 4.0f;
        for (int i = 0; i < 6; ++i)
        {
            g.setColour (stripRole (13).withAlpha (0.6f));
            g.fillRect (r.getX(), r.getY() + 2.0f + span * (float) i / 5.0f, 8.0f, 1.0f);
        }
        const float thumbY = r.getY() + span * (float) juce::jlimit (0, 5, (int) zoomIndex) / 5.0f;
        const juce::Rectangle<float> thumb (r.getX(), thumbY, 8.0f, 4.0f);
        g.setColour (juce::Colour (0xFFD7D9DC));
        g.fillRect (thumb);
        g.setColour (juce::Colour (0xFF6B7078));
        g.drawRect (thumb, 1.0f);
    }
}

void SidebarDeckComponent::OverviewWaveformStrip::mouseDown (const juce::MouseEvent& e)
{
    if (e.x >= getWidth() - std::min (getWidth(), railWidth))
    {
        // The upper half steps to a shorter window and the lower half to a longer one, matching
        // the thumb, which moves down as the index grows.
        const int next = juce::jlimit (0, 5, zoomIndex + (e.y < getHeight() / 2 ? -1 : 1));
        if (next != zoomIndex)
        {
            zoomIndex = next;
            // No playhead pixel has this value, so the next animation step repaints: the old pixel
            // number means nothing at the new scale.
            lastPixel_ = -1.0e18;
            repaint();
        }
        return;
    }
    if (! e.mods.isLeftButtonDown() || timeline.durationSeconds <= 0.0)
        return;
    dragging_ = true;
    anchorX_ = e.position.x;
    // Drags are measured from this fixed start instead of being added up move by move, so rounding
    // does not build up.
    anchorSeconds_ = playheadSeconds();
    if (onScrubStart)
        onScrubStart (anchorSeconds_);
}

void SidebarDeckComponent::OverviewWaveformStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging_)
        return;
    // The audio follows the hand, so dragging right goes back in time: 50 pixels at 0.01 seconds
    // each take 10 seconds to 9.5.
    const double t = juce::jlimit (0.0, timeline.durationSeconds, anchorSeconds_ - secondsPerPixel() * (e.position.x - anchorX_));
    if (onScrubMove)
        onScrubMove (t);
}

void SidebarDeckComponent::OverviewWaveformStrip::mouseUp (const juce::MouseEvent&)
{
    if (! dragging_)
        return;
    dragging_ = false;
    if (onScrubEnd)
        onScrubEnd();
}

void SidebarDeckComponent::OverviewWaveformStrip::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY == 0.0f)
        return;
    // Only the wheel's direction counts; each event moves one zoom step however large its delta
    // is.
    const int next = juce::jlimit (0, 5, zoomIndex + (wheel.deltaY > 0.0f ? -1 : 1));
    if (next != zoomIndex)
    {
        zoomIndex = next;
        lastPixel_ = -1.0e18;
        repaint();
    }
}
} // namespace plinova
