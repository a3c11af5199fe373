/*
 * Draws small icons from code, chosen by number. A call turns the target rectangle into a Frame, a
 * coordinate system centred on the rectangle and scaled by its shorter side, and a switch then
 * composes the icon from the frame's rectangles, lines, discs and paths. The helper functions hold
 * shapes that more than one icon uses. One icon comes from an SVG text instead, parsed once and
 * copied for each drawing. Menu icons take the same route, drawn into a small image that ends up
 * in the menu item.
 */
#include "ui/VectorIcons.h"

#include "ui/ActivePalette.h"
#include "ui/SvgDrawable.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
// A circular arrow in a 256 x 256 view box, drawn by the "Fit waveform" icon.
constexpr const char* fitWaveformSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">)"
    R"(<path fill="#000000" d="M187.1 57.5 A92 92 0 1 1 62.9 62.9 L85.6 85.6 A60 60 0 1 0 166.6 82.0 )"
    R"(L155.3 95.5 L145.0 43.0 L198.4 44.0 Z"/></svg>)";

// The SVG is parsed on the first call and the result kept for the rest of the run. The pointer is
// borrowed and shared by later calls, so a caller must copy the drawable before changing it, and
// must expect null.
const juce::Drawable* fitWaveformDrawable()
{
    static const std::unique_ptr<juce::Drawable> drawable = drawableFromSvg (fitWaveformSvg);
    return drawable.get();
}

// The drawing frame of one call: S the side of the centred square, (cx, cy)
// its centre, t the standard stroke width. Points and sizes are in units of S.
struct Frame
{
    juce::Graphics& g;
    float S, cx, cy, t;

    // Unit (0, 0) is the centre and y grows downwards, so the square spans -0.5 to 0.5 both ways.
    // With S = 20 and cx = 10, a = -0.39 lands at x = 2.2.
    juce::Point<float> p (float a, float b) const { return { cx + a * S, cy + b * S }; }
    // Here (a, b) is the top-left corner, not the centre, and all four values are in units of S.
    juce::Rectangle<float> r (float a, float b, float w, float h) const { return { cx + a * S, cy + b * S, w * S, h * S }; }

    // A rectangle of w x h px centred on (a, b).
    juce::Rectangle<float> centredPx (float a, float b, float w, float h) const
    {
        return juce::Rectangle<float> (w, h).withCentre (p (a, b));
    }

    void fill (juce::Rectangle<float> rect) const { g.fillRect (rect); }
    // JUCE draws this outline inside the rectangle, so a thicker frame grows inwards and the outer
    // size stays as given.
    void frame (juce::Rectangle<float> rect, float thickness) const { g.drawRect (rect, thickness); }
    void frame (juce::Rectangle<float> rect) const { frame (rect, t); }
    void line (float a1, float b1, float a2, float b2, float thickness) const
    {
        g.drawLine ({ p (a1, b1), p (a2, b2) }, thickness);
    }
    // The diameter is in pixels, unlike that of circle(), which is in units of S. This lets a dot
    // be exactly as wide as a stroke of t px; callers wanting a scaled dot multiply by S
    // themselves.
    void disc (float a, float b, float diameter) const
    {
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (p (a, b)));
    }
    // The outline is centred on the circle's edge, so half the thickness lies outside the given
    // diameter.
    void circle (float a, float b, float diameter, float thickness) const
    {
        g.drawEllipse (juce::Rectangle<float> (diameter * S, diameter * S).withCentre (p (a, b)), thickness);
    }
    // Turns unit points into one pixel path. A closed path gets a proper joint at its first point
    // when stroked; an open one gets two line ends there.
    juce::Path poly (std::initializer_list<juce::Point<float>> unitPoints, bool closed) const
    {
        juce::Path path;
        bool first = true;
        for (auto q : unitPoints)
        {
            if (first)
                path.startNewSubPath (p (q.x, q.y));
            else
                path.lineTo (p (q.x, q.y));
            first = false;
        }
        if (closed)
            path.closeSubPath();
        return path;
    }
    // Mitred joints and butt ends keep corners sharp and stop lines exactly at their end points;
    // roundStroke extends past them by half the width.
    void plainStroke (const juce::Path& path, float width) const
    {
        g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    void roundStroke (const juce::Path& path, float width) const
    {
        g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    void triangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c) const
    {
        juce::Path path;
        path.addTriangle (p (a.x, a.y), p (b.x, b.y), p (c.x, c.y));
        g.fillPath (path);
    }
};

// The outline is closed so that one path serves both folder icons: kind 1 strokes it and kind 2
// fills it.
juce::Path folderPath (const Frame& f)
{
    return f.poly ({ { -0.46f, 0.3f }, { -0.46f, -0.2f }, { -0.125f, -0.2f }, { -0.01f, -0.31f },
                     { 0.46f, -0.31f }, { 0.46f, 0.3f } }, true);
}

juce::Path documentPath (const Frame& f)
{
    auto path = f.poly ({ { -0.31f, -0.39f }, { 0.13f, -0.39f }, { 0.31f, -0.21f }, { 0.31f, 0.39f }, { -0.31f, 0.39f } }, true);
    // The folded corner is a separate open run. Its ends already lie on the page outline, so
    // closing it would only draw the diagonal a second time.
    path.addPath (f.poly ({ { 0.13f, -0.39f }, { 0.13f, -0.21f }, { 0.31f, -0.21f } }, false));
    return path;
}

// (x0, y0) is the top-left corner of the whole grid, which measures 2 x side + gap each way. To
// centre it, start at minus half of that: 0.35 and 0.08 give 0.78, hence the -0.39 used by kinds 8
// and 13.
void squaresGrid (const Frame& f, float x0, float y0, float side, float gap)
{
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col)
            f.fill (f.r (x0 + (float) col * (side + gap), y0 + (float) row * (side + gap), side, side));
}

// x, y and side are in units of S, but `label` is already in pixels, as Frame::r returns it.
void floppy (const Frame& f, float x, float y, float side, juce::Rectangle<float> label)
{
    f.frame (f.r (x, y, side, side));
    f.fill (label);
}

// The tray and the shaft are fixed; only the arrowhead varies. It points down when tipY is greater
// than baseY (kind 36: -0.1 to 0.18) and up when it is smaller (kind 37: -0.12 to -0.4).
void trayArrow (const Frame& f, float baseY, float tipY)
{
    f.roundStroke (f.poly ({ { -0.39f, 0.1f }, { -0.39f, 0.48f }, { 0.39f, 0.48f }, { 0.39f, 0.1f } }, false), f.t);
    // The shaft's ends scale with S, while its width is t, which has a pixel minimum. That is why
    // the rectangle mixes both measures.
    f.fill (juce::Rectangle<float>::leftTopRightBottom (f.cx - f.t / 2.0f, f.p (0, -0.31f).y, f.cx + f.t / 2.0f, f.p (0, 0.11f).y));
    f.triangle ({ -0.14f, baseY }, { 0.14f, baseY }, { 0.0f, tipY });
}

void loopArrows (const Frame& f)
{
    const float rr = 0.1f * f.S;
    juce::Path path;
    // Upper run: up the left side, round the top-left corner, along the top.
    path.startNewSubPath (f.p (-0.3f, 0.08f));
    path.lineTo (f.p (-0.3f, -0.08f));
    // JUCE measures arc angles clockwise from 12 o'clock, so this runs from 9 to 12 o'clock. It
    // starts at (-0.3, -0.08), where the line before it ended, and continues the same run.
    path.addCentredArc (f.p (-0.2f, -0.08f).x, f.p (-0.2f, -0.08f).y, rr, rr, 0.0f,
                        -juce::MathConstants<float>::halfPi, 0.0f);
    path.lineTo (f.p (0.22f, -0.18f));
    path.addPath (f.poly ({ { 0.14f, -0.26f }, { 0.22f, -0.18f }, { 0.14f, -0.1f } }, false));
    // Lower run: down the right side, round the bottom-right corner, back along the bottom.
    path.startNewSubPath (f.p (0.3f, -0.08f));
    path.lineTo (f.p (0.3f, 0.08f));
    // From 3 to 6 o'clock. The lower run is the upper one turned by half a circle, so a change to
    // one has to be made to the other with both signs flipped.
    path.addCentredArc (f.p (0.2f, 0.08f).x, f.p (0.2f, 0.08f).y, rr, rr, 0.0f,
                        juce::MathConstants<float>::halfPi, juce::MathConstants<float>::pi);
    path.lineTo (f.p (-0.22f, 0.18f));
    path.addPath (f.poly ({ { -0.14f, 0.1f }, { -0.22f, 0.18f }, { -0.14f, 0.26f } }, false));
    f.roundStroke (path, f.t);
}
} // namespace

void drawVectorIcon (juce::Graphics& g, int kind, juce::Rectangle<float> rect, juce::Colour colour)
{
    // Leaves before `g` is touched, so a rejected call changes neither the picture nor the
    // context's colour.
    if (kind < 0 || kind >= numVectorIconKinds || rect.isEmpty())
        return;

    // The shorter side sets the scale: a 30 x 20 rectangle gives a 20 px square in its middle,
    // with 5 px left free on each side.
    const float S = juce::jmin (rect.getWidth(), rect.getHeight());
    const auto centre = rect.getCentre();
    // Below S = 12.5 the stroke stops shrinking, so that small icons stay legible: S = 20 gives
    // 2.4 px, while S = 10 would give 1.2 and gets 1.5.
    const Frame f { g, S, centre.x, centre.y, juce::jmax (0.12f * S, 1.5f) };
    const float t = f.t;

    // The cases rely on this colour being set. Those that switch to another one set it back before
    // they end, so the context leaves with `colour` selected; its state is not saved and restored
    // here.
    g.setColour (colour);

    switch (kind)
    {
        case 0:
        {
            const float bar = juce::jmax (0.08f * S, 1.0f);
            f.fill (f.centredPx (0, 0, 0.82f * S, bar));
            f.fill (f.centredPx (0, 0, bar, 0.82f * S));
            break;
        }
        case 1: f.plainStroke (folderPath (f), t); break;
        case 2: g.fillPath (folderPath (f)); break;
        case 3: floppy (f, -0.39f, -0.39f, 0.78f, f.r (-0.1794f, -0.3588f, 0.3588f, 0.2028f)); break;
        case 4: f.disc (0, 0, 0.6f * S); break;
        case 5: f.fill (f.r (-0.29f, -0.29f, 0.58f, 0.58f)); break;
        case 6:
            f.roundStroke (f.poly ({ { 0.0f, -0.5f }, { -0.5f, 0.41f }, { 0.5f, 0.41f } }, true), t);
            f.fill (f.centredPx (0, 0, t, 0.25f * S));
            // The dot's diameter is t px, the same as the width of the bar above it.
            f.disc (0, 0.26f, t);
            break;
        case 7: f.triangle ({ -0.25f, -0.36f }, { -0.25f, 0.36f }, { 0.4f, 0.0f }); break;
        case 8:
        case 13: squaresGrid (f, -0.39f, -0.39f, 0.35f, 0.08f); break;
        case 9:
            // Each pair of signs is one corner, made of a horizontal and a vertical bar. Both run
            // from 0.2 to 0.41 along their own axis and meet at 0.41.
            for (int sx = -1; sx <= 1; sx += 2)
                for (int sy = -1; sy <= 1; sy += 2)
                {
                    f.fill (f.centredPx (0.305f * (float) sx, 0.41f * (float) sy, 0.21f * S, t));
                    f.fill (f.centredPx (0.41f * (float) sx, 0.305f * (float) sy, t, 0.21f * S));
                }
            break;
        case 10:
            for (float y : { -0.28f, 0.0f, 0.28f })
                f.fill (f.centredPx (0, y, 0.8f * S, t));
            break;
        case 11: f.frame (f.r (-0.39f, -0.39f, 0.78f, 0.78f)); break;
        case 12:
            f.frame (f.r (-0.39f, -0.39f, 0.345f, 0.78f));
            f.frame (f.r (0.045f, -0.39f, 0.345f, 0.78f));
            break;
        case 14:
        {
            juce::Path gear;
            for (int k = 0; k < 32; ++k)
            {
                const float angle = (float) k * juce::MathConstants<float>::twoPi / 32.0f;
                // The radius changes every two points: k = 1 and 2 are outer, 3 and 4 inner, 5 and
                // 6 outer again. Four points per tooth make eight teeth from 32 points. Points 31
                // and 0 are both inner, so the closing line completes a gap between teeth.
                const float radius = (((k - 1) & 2) != 0) ? 0.34f : 0.46f;
                const juce::Point<float> q (f.cx + std::cos (angle) * radius * S, f.cy + std::sin (angle) * radius * S);
                if (k == 0)
                    gear.startNewSubPath (q);
                else
                    gear.lineTo (q);
            }
            gear.closeSubPath();
            const float width = juce::jmax (0.09f * S, 1.0f);
            f.roundStroke (gear, width);
            f.circle (0, 0, 0.26f, width);
            break;
        }
        case 15:
            f.frame (f.r (-0.41f, -0.32f, 0.82f, 0.64f));
            f.fill (f.centredPx (0, -0.08f, 0.44f * S, 0.8f * t));
            f.fill (f.centredPx (0, 0.12f, 0.44f * S, 0.8f * t));
            break;
        case 16:
            f.frame (f.r (-0.4f, -0.38f, 0.8f, 0.76f));
            f.fill (f.centredPx (0, -0.1748f, 0.8f * S, 1.6f * t));
            break;
        case 17:
            f.circle (-0.07f, -0.07f, 0.58f, t);
            // On the diagonal the ring's edge lies at -0.07 + 0.29 x 0.707, about 0.135. Starting
            // the handle at 0.12 makes it overlap the ring and leaves no gap.
            f.line (0.12f, 0.12f, 0.36f, 0.36f, t);
            break;
        case 18:
        case 19:
        {
            // These two kinds use slightly heavier strokes than kind 17, with their own minimum.
            // At S = 12, t is 1.5, u rises from 1.575 to 1.8, and v is 1.53.
            const float u = juce::jmax (1.05f * t, 1.8f);
            const float v = juce::jmax (0.85f * u, 1.5f);
            f.circle (-0.07f, -0.07f, 0.64f, u);
            f.line (0.12f, 0.12f, 0.39f, 0.39f, u);
            f.line (-0.19f, -0.07f, 0.05f, -0.07f, v);
            // Both kinds share the horizontal bar; the vertical one turns the minus into a plus.
            if (kind == 18)
                f.line (-0.07f, -0.19f, -0.07f, 0.05f, v);
            break;
        }
        case 20:
            f.line (-0.33f, -0.33f, 0.33f, 0.33f, t);
            f.line (-0.33f, 0.33f, 0.33f, -0.33f, t);
            break;
        case 21: f.fill (f.centredPx (0, 0, 0.66f * S, t)); break;
        case 22: f.frame (f.r (-0.31f, -0.31f, 0.62f, 0.62f)); break;
        case 23:
            // Only the edges of the rear square that the front one leaves visible are drawn, so
            // nothing has to be painted over as in kind 32.
            f.plainStroke (f.poly ({ { -0.15f, -0.35f }, { 0.35f, -0.35f }, { 0.35f, 0.15f } }, false), t);
            f.frame (f.r (-0.35f, -0.15f, 0.5f, 0.5f));
            break;
        case 24:
            f.frame (f.r (-0.27f, -0.22f, 0.54f, 0.6f));
            f.fill (f.centredPx (0, -0.3f, 0.78f * S, t));
            f.fill (f.centredPx (0, -0.42f, 0.26f * S, t));
            break;
        case 25: f.triangle ({ 0.16f, -0.31f }, { 0.16f, 0.31f }, { -0.19f, 0.0f }); break;
        case 26: f.triangle ({ -0.16f, -0.31f }, { -0.16f, 0.31f }, { 0.19f, 0.0f }); break;
        case 27:
        {
            const float width = juce::jmax (0.1f * S, 1.4f);
            // Half the length and half the height of each arrowhead. One is centred on the lower
            // frame's right edge at 0.19, its tip at 0.2656; the other is centred on the upper
            // frame's left edge at -0.19.
            const float a = 0.0756f;
            f.frame (f.r (-0.19f, -0.32f, 0.58f, 0.44f), width);
            f.frame (f.r (-0.39f, -0.12f, 0.58f, 0.44f), width);
            f.triangle ({ 0.19f + a, 0.1f }, { 0.19f - a, 0.1f - a }, { 0.19f - a, 0.1f + a });
            f.triangle ({ -0.19f - a, -0.1f }, { -0.19f + a, -0.1f - a }, { -0.19f + a, -0.1f + a });
            break;
        }
        case 28:
        case 29:
        case 30:
            f.frame (f.r (-0.39f, -0.31f, 0.78f, 0.62f));
            // Kind 28 fills a strip on the left, kind 29 one on the right, and kind 30 keeps the
            // bare frame.
            if (kind == 28)
                f.fill (f.r (-0.39f, -0.31f, 0.265f, 0.62f));
            else if (kind == 29)
                f.fill (f.r (0.39f - 0.265f, -0.31f, 0.265f, 0.62f));
            break;
        case 31:
        {
            f.plainStroke (documentPath (f), t);
            const float bar = juce::jmax (0.07f * S, 1.0f);
            f.fill (f.centredPx (0, 0.04f, 0.26f * S, bar));
            f.fill (f.centredPx (0, 0.04f, bar, 0.26f * S));
            break;
        }
        case 32:
        {
            floppy (f, -0.19f, -0.39f, 0.58f, f.r (0.1464f, -0.39f, 0.2436f, 0.1276f));
            g.setColour (paletteColour (ThemeRole::barBackground));
            // Must come between the two floppies: it covers the part of the rear one that lies
            // under the front one, plus a 1.5 px rim that keeps the outlines apart. The area is
            // painted, not cut out, so it blends in only on a surface of the same palette colour.
            g.fillRect (f.r (-0.39f, -0.19f, 0.58f, 0.58f).expanded (1.5f));
            g.setColour (colour);
            floppy (f, -0.39f, -0.19f, 0.58f, f.r (-0.39f, -0.19f, 0.2436f, 0.1276f));
            break;
        }
        case 33:
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 2; ++col)
                {
                    // The top-left and bottom-right squares get the full colour. withAlpha
                    // replaces the alpha instead of scaling it, so the other two are at one half
                    // even if `colour` is itself translucent.
                    g.setColour (row == col ? colour : colour.withAlpha (0.5f));
                    f.fill (f.r (-0.39f + (float) col * 0.44f, -0.39f + (float) row * 0.44f, 0.34f, 0.34f));
                }
            g.setColour (colour);
            break;
        case 34:
            f.frame (f.r (-0.35f, -0.41f, 0.3f, 0.82f));
            f.frame (f.r (0.05f, -0.41f, 0.3f, 0.82f));
            f.fill (f.centredPx (-0.2f, -0.164f, 0.126f * S, 0.7f * t));
            f.fill (f.centredPx (-0.2f, -0.041f, 0.126f * S, 0.7f * t));
            break;
        case 35:
            f.circle (-0.22f, 0, 0.4f, t);
            f.circle (0.22f, 0, 0.4f, t);
            f.disc (-0.22f, 0, 0.07f * S);
            f.disc (0.22f, 0, 0.07f * S);
            break;
        case 36: trayArrow (f, -0.1f, 0.18f); break;
        case 37: trayArrow (f, -0.12f, -0.4f); break;
        case 38:
            f.line (0.3f, -0.28f, -0.14f, 0.24f, t);
            f.frame (f.r (-0.36f, 0.2f, 0.5f, 0.22f));
            for (float x : { -0.235f, -0.11f, 0.015f })
                f.line (x, 0.2396f, x, 0.409f, 0.8f * t);
            break;
        case 39:
            for (float top : { -0.06f, 0.2f })
                f.roundStroke (f.poly ({ { -0.35f, top }, { -0.35f, top + 0.18f }, { 0.35f, top + 0.18f }, { 0.35f, top } }, false), t);
            f.fill (juce::Rectangle<float>::leftTopRightBottom (f.cx - t / 2.0f, f.p (0, -0.375f).y, f.cx + t / 2.0f, f.p (0, -0.075f).y));
            f.triangle ({ -0.12f, -0.22f }, { 0.12f, -0.22f }, { 0.0f, -0.46f });
            break;
        case 40:
            squaresGrid (f, -0.29f, -0.19f, 0.2f, 0.1f);
            f.fill (juce::Rectangle<float>::leftTopRightBottom (f.p (0.23f, 0).x - t / 2.0f, f.p (0, -0.26f).y,
                                                                f.p (0.23f, 0).x + t / 2.0f, f.p (0, 0.08f).y));
            f.triangle ({ 0.11f, -0.14f }, { 0.35f, -0.14f }, { 0.23f, -0.38f });
            break;
        case 41:
        {
            f.plainStroke (documentPath (f), t);
            squaresGrid (f, -0.13f, 0.0f, 0.1f, 0.06f);
            break;
        }
        case 42:
            f.frame (f.r (-0.39f, -0.31f, 0.78f, 0.62f));
            f.line (-0.39f, -0.31f + 0.1984f, 0.39f, -0.31f + 0.1984f, t);
            // 2 x 2 squares of 0.11 with a 0.05 gap, centred below the line.
            squaresGrid (f, -0.135f, (-0.1116f + 0.31f) / 2.0f - 0.135f, 0.11f, 0.05f);
            break;
        case 43:
            f.disc (0, 0, 0.92f * S);
            // The symbol lies on a disc filled with `colour`, so it needs a colour derived from
            // that one to stand out.
            g.setColour (colour.contrasting (0.9f));
            // The corners' x values average to about zero, which puts the triangle's centre of
            // gravity, not its bounding box, at the middle of the disc.
            f.triangle ({ -0.0896f, -0.18f }, { -0.0896f, 0.18f }, { 0.176f, 0.0f });
            g.setColour (colour);
            break;
        case 44:
            f.disc (0, 0, 0.92f * S);
            g.setColour (colour.contrasting (0.9f));
            f.fill (f.r (-0.09f - 0.05f, -0.17f, 0.1f, 0.34f));
            f.fill (f.r (0.09f - 0.05f, -0.17f, 0.1f, 0.34f));
            g.setColour (colour);
            break;
        case 45: f.frame (f.r (-0.28f, -0.28f, 0.56f, 0.56f)); break;
        case 46:
            f.fill (f.r (-0.32f, -0.25f, 0.08f, 0.5f));
            f.triangle ({ 0.23f, -0.25f }, { 0.23f, 0.25f }, { -0.15f, 0.0f });
            break;
        case 47:
            f.triangle ({ -0.23f, -0.25f }, { -0.23f, 0.25f }, { 0.15f, 0.0f });
            f.fill (f.r (0.24f, -0.25f, 0.08f, 0.5f));
            break;
        case 48:
        {
            // All runs are gathered into one path and stroked once, so a translucent colour does
            // not get darker where the lines cross.
            juce::Path path;
            path.addPath (f.poly ({ { -0.36f, -0.22f }, { 0.252f, 0.22f } }, false));
            path.addPath (f.poly ({ { -0.36f, 0.22f }, { 0.252f, -0.22f } }, false));
            for (float y : { -0.22f, 0.22f })
                path.addPath (f.poly ({ { 0.18f, y - 0.072f }, { 0.3f, y }, { 0.18f, y + 0.072f } }, false));
            f.roundStroke (path, t);
            break;
        }
        case 49:
        case 50:
        case 51:
            // Kind 49 is the bare loop; kind 50 adds the digit and kind 51 two dots inside it.
            loopArrows (f);
            if (kind == 50)
            {
                g.setFont (uiFont (0.26f * S, true));
                g.drawText ("1", f.r (-0.2f, -0.2f, 0.4f, 0.4f), juce::Justification::centred, false);
            }
            else if (kind == 51)
            {
                f.disc (-0.06f, 0, 0.07f * S);
                f.disc (0.06f, 0, 0.07f * S);
            }
            break;
        case 52:
            if (const auto* drawable = fitWaveformDrawable())
            {
                // Recolouring has to work on a copy. In the shared drawable it would replace the
                // black for good, and the next call would find none left to replace.
                auto copy = drawable->createCopy();
                copy->replaceColour (juce::Colours::black, colour);
                copy->drawWithin (g, rect, juce::RectanglePlacement::centred, 1.0f);
            }
            break;
        case 53:
            for (float x0 : { -0.22f, 0.02f })
                f.roundStroke (f.poly ({ { x0, -0.2f }, { x0, 0.2f }, { x0 + 0.2f, 0.0f } }, true), t);
            break;
        case 54:
        {
            // Two L-shaped runs, each ending in a filled arrowhead: together a
            // rectangular loop.
            f.plainStroke (f.poly ({ { -0.34f, 0.1f }, { -0.34f, -0.2f }, { 0.14f, -0.2f } }, false), t);
            // The run ends at the arrowhead's base, x = 0.14, not at its tip, so the square line
            // end does not show beside the point.
            f.triangle ({ 0.14f, -0.32f }, { 0.14f, -0.08f }, { 0.3f, -0.2f });
            f.plainStroke (f.poly ({ { 0.34f, -0.1f }, { 0.34f, 0.2f }, { -0.14f, 0.2f } }, false), t);
            f.triangle ({ -0.14f, 0.08f }, { -0.14f, 0.32f }, { -0.3f, 0.2f });
            break;
        }
        case 55:
            for (float y : { -0.1647f, 0.0f, 0.1647f })
            {
                f.disc (-0.2184f, y, 0.0878f * S);
                // The corner radius is half the bar's height of 0.072, which makes the ends fully
                // round.
                g.fillRoundedRectangle (f.r (-0.0799f, y - 0.036f, 0.305f, 0.072f), 0.036f * S);
            }
            break;
        // Kinds 0 to 55 all have a case, so the check at the top keeps control from getting here.
        // A new kind needs both a case and a higher numVectorIconKinds.
        default:
            break;
    }
}

std::unique_ptr<juce::Drawable> loadMenuIcon (const juce::String& fileName, int fallbackKind,
                                              juce::Colour colour, float scale)
{
    juce::ignoreUnused (fileName);
    constexpr int size = 22;
    const float clamped = juce::jlimit (0.35f, 1.15f, scale);
    const float d = clamped * (float) size;

    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        // The inner block ends the context's life before the image is handed on, so drawing into
        // it is finished by then.
        juce::Graphics g (image);
        // The square's centre is 12 - d/2 + (d - 2)/2 = 11 at any scale, the middle of the image.
        // Scale 1 gives a 20 px square from 1 to 21; scale 1.15 gives 23.3 px from -0.65, so its
        // outermost parts are clipped.
        const float origin = 12.0f - d / 2.0f;
        drawVectorIcon (g, fallbackKind, { origin, origin, d - 2.0f, d - 2.0f }, colour);
    }

    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (image);
    return drawable;
}

juce::PopupMenu::Item& makeIconMenuItem (juce::PopupMenu::Item& item, int itemId, const juce::String& text,
                                         const juce::String& iconFile, int fallbackKind,
                                         const juce::String& shortcutText, bool enabled, bool ticked, float scale)
{
    item.text = text;
    // JUCE menus answer 0 when nothing was chosen, so an item meant to be picked needs another id.
    item.itemID = itemId;
    item.shortcutKeyDescription = shortcutText;
    item.isEnabled = enabled;
    item.isTicked = ticked;
    // The colour is fixed in the image's pixels here. After a palette change the item has to be
    // built again to follow it.
    item.image = loadMenuIcon (iconFile, fallbackKind, paletteColour (ThemeRole::textSecondary), scale);
    return item;
}
} // namespace plinova
