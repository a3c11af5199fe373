/*
 * Draws a colour picker and turns mouse positions into a new colour. The colour is held twice, as
 * ARGB and as hue, saturation and brightness: edits in the square or the hue bar set HSV and
 * compute the ARGB from it, while channel edits set the ARGB and derive HSV again. Painting and
 * hit testing use the same rectangles, worked out from the current bounds, so a press meets what
 * is drawn there. An accepted edit ends with the callback and a repaint.
 */
#include "cartwall/editor/ColourPickerPopover.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
const juce::Colour channelColours[3] = { juce::Colour (0xffe23b3b), juce::Colour (0xff35b87a), juce::Colour (0xff3aa0e0) };
const char* const channelLetters[3] = { "R", "G", "B" };

// Any channel other than 0 or 1 reads as blue, so callers keep to 0..2.
int channelValue (juce::Colour c, int channel)
{
    return channel == 0 ? c.getRed() : (channel == 1 ? c.getGreen() : c.getBlue());
}
} // namespace

ColourPickerPopover::ColourPickerPopover (juce::uint32 argb, std::function<void (juce::Colour)> pick)
    : colour (argb), onPick (std::move (pick))
{
    // The HSV fields start at zero and must match the ARGB value before the first paint; setSize()
    // then triggers resized() and with it the first layout.
    deriveHsv();
    setSize (284, 320);
}

void ColourPickerPopover::deriveHsv()
{
    // A grey has no hue, so getHSB reports 0 for it; a channel edit that ends on a grey therefore
    // moves the hue marker to the left end.
    juce::Colour (colour).getHSB (hue, saturation, brightness);
}

void ColourPickerPopover::resized()
{
    layoutAreas();
}

// Stacks the areas from the top, each removal shrinking what is left, so the order here is the
// order on screen. At 284 x 320 the square is 264 x 150 at (10, 40), the hue bar starts at y 200
// and the channel rows at 230, 254 and 278.
void ColourPickerPopover::layoutAreas()
{
    auto area = getLocalBounds().reduced (10, 0);
    auto band = area.removeFromTop (36);
    previewRect = band.withTrimmedTop (8).withHeight (20);
    area.removeFromTop (4);
    squareRect = area.removeFromTop (std::min (150, area.getHeight()));
    area.removeFromTop (10);
    hueRect = area.removeFromTop (18);
    area.removeFromTop (12);
    for (auto& row : channelRects)
        row = area.removeFromTop (24);
}

void ColourPickerPopover::paint (juce::Graphics& g)
{
    layoutAreas();
    g.fillAll (paletteColour (ThemeRole::selectedChoiceBackground));
    const auto outline = paletteColour (ThemeRole::outline);

    g.setColour (juce::Colour (colour));
    g.fillRect (previewRect);
    g.setColour (outline);
    g.drawRect (previewRect, 1);

    if (! squareRect.isEmpty())
    {
        juce::Image square (juce::Image::ARGB, squareRect.getWidth(), squareRect.getHeight(), false);
        const int w = squareRect.getWidth(), h = squareRect.getHeight();
        // The loops write each pixel, so the image is created uncleared. Saturation runs 0 to 1
        // from left to right and brightness 1 to 0 downwards; the max with 1 avoids a division by
        // zero when a side is one pixel long.
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                square.setPixelAt (i, j, juce::Colour::fromHSV (hue, (float) i / (float) std::max (1, w - 1),
                                                                1.0f - (float) j / (float) std::max (1, h - 1), 1.0f));
        g.drawImageAt (square, squareRect.getX(), squareRect.getY());
        g.setColour (outline);
        g.drawRect (squareRect, 1);
        // Reverses the mapping in handle(): at the default size, saturation 0.5 and brightness 0.5
        // put the marker at (142, 115).
        const float mx = (float) juce::roundToInt (squareRect.getX() + w * saturation);
        const float my = (float) juce::roundToInt (squareRect.getBottom() - h * brightness);
        // A dark ring around a white one keeps the marker visible on both light and dark colours.
        g.setColour (juce::Colours::black.withAlpha (0.65f));
        g.drawEllipse (mx - 5.0f, my - 5.0f, 10.0f, 10.0f, 2.0f);
        g.setColour (juce::Colours::white);
        g.drawEllipse (mx - 4.0f, my - 4.0f, 8.0f, 8.0f, 1.0f);
    }

    const int hw = hueRect.getWidth();
    for (int i = 0; i < hw; ++i)
    {
        // Saturation and brightness are fixed here, so the bar looks the same whatever colour is
        // picked.
        g.setColour (juce::Colour::fromHSV ((float) i / (float) std::max (1, hw - 1), 0.95f, 0.95f, 1.0f));
        g.fillRect (hueRect.getX() + i, hueRect.getY(), 1, hueRect.getHeight());
    }
    g.setColour (outline);
    g.drawRect (hueRect, 1);
    const float hx = (float) juce::roundToInt (hueRect.getX() + hw * hue);
    g.setColour (juce::Colours::white);
    g.drawLine (hx, (float) hueRect.getY() - 3.0f, hx, (float) hueRect.getBottom() + 3.0f, 1.4f);

    for (int ch = 0; ch < 3; ++ch)
    {
        auto row = channelRects[(size_t) ch];
        const int value = channelValue (juce::Colour (colour), ch);
        g.setColour (paletteColour (ThemeRole::textSecondary));
        g.setFont (uiFont (14.666667f, true));
        g.drawText (channelLetters[ch], row.withWidth (22), juce::Justification::centred, false);
        g.setColour (paletteColour (ThemeRole::textPrimary));
        g.drawText (juce::String (value), row.withTrimmedLeft (row.getWidth() - 34), juce::Justification::centredRight, false);
        auto track = row.withTrimmedLeft (26).withTrimmedRight (38).reduced (0, 8);
        g.setColour (outline);
        g.fillRect (track);
        // On the default 200 pixel track, value 64 fills 64 / 255 * 200 = 50 pixels.
        const int filled = juce::roundToInt (value / 255.0 * track.getWidth());
        g.setColour (channelColours[ch]);
        g.fillRect (track.withWidth (filled));
        g.setColour (juce::Colours::white);
        g.drawLine ((float) (track.getX() + filled), (float) row.getY() + 4.0f, (float) (track.getX() + filled),
                    (float) row.getBottom() - 4.0f, 1.3f);
    }
}

void ColourPickerPopover::mouseDown (const juce::MouseEvent& e)
{
    handle (e.getPosition());
}

void ColourPickerPopover::mouseDrag (const juce::MouseEvent& e)
{
    handle (e.getPosition());
}

// Hit-tests each press or drag position afresh and remembers no target, so a point outside the
// square, the hue bar and the channel rows changes nothing and skips the callback.
void ColourPickerPopover::handle (juce::Point<int> p)
{
    layoutAreas();
    if (squareRect.contains (p))
    {
        saturation = juce::jlimit (0.0f, 1.0f, (float) (p.x - squareRect.getX()) / (float) squareRect.getWidth());
        brightness = juce::jlimit (0.0f, 1.0f, (float) (squareRect.getBottom() - p.y) / (float) squareRect.getHeight());
        // The hue field is left as it is, so it survives a drag through grey or black, where the
        // RGB value alone would lose it.
        colour = juce::Colour::fromHSV (hue, saturation, brightness, 1.0f).getARGB();
    }
    else if (hueRect.contains (p))
    {
        hue = juce::jlimit (0.0f, 1.0f, (float) (p.x - hueRect.getX()) / (float) hueRect.getWidth());
        colour = juce::Colour::fromHSV (hue, saturation, brightness, 1.0f).getARGB();
    }
    else
    {
        int channel = -1;
        for (int ch = 0; ch < 3; ++ch)
            if (channelRects[(size_t) ch].contains (p))
                channel = ch;
        if (channel < 0)
            return;
        const auto row = channelRects[(size_t) channel];
        // The active span starts 30 pixels into the row and is 72 shorter than it, so 0 and 255
        // are reached 4 pixels inside the drawn track. At the default size x 88 gives (88 - 40) /
        // 192 * 255 = 64 after rounding.
        const double span = std::max (0, row.getWidth() - 72);
        const int value = juce::jlimit (0, 255, span > 0.0 ? juce::roundToInt ((p.x - (row.getX() + 30)) / span * 255.0) : 0);
        auto c = juce::Colour (colour);
        const juce::uint8 r = channel == 0 ? (juce::uint8) value : c.getRed();
        const juce::uint8 gr = channel == 1 ? (juce::uint8) value : c.getGreen();
        const juce::uint8 b = channel == 2 ? (juce::uint8) value : c.getBlue();
        // This constructor makes an opaque colour, as the HSV branches do, so an alpha passed in
        // at opening is gone after the first edit.
        colour = juce::Colour (r, gr, b).getARGB();
        deriveHsv();
    }
    if (onPick)
        onPick (juce::Colour (colour));
    repaint();
}

// Returns at once while the call-out box takes ownership of the popover. The callback runs later,
// on each edit, so whatever it captures must still be alive then.
void showColourPicker (juce::Component& anchor, juce::uint32 argb, std::function<void (juce::Colour)> onPick, juce::Component* parent)
{
    auto popover = std::make_unique<ColourPickerPopover> (argb, std::move (onPick));
    // The box expects the target in the parent's coordinates, or in screen coordinates when there
    // is no parent.
    auto target = parent != nullptr ? parent->getLocalArea (&anchor, anchor.getLocalBounds()) : anchor.getScreenBounds();
    juce::CallOutBox::launchAsynchronously (std::move (popover), target, parent);
}
} // namespace plinova
