/*
 * Paints one pad of the cart wall and turns mouse gestures on it into callbacks that carry its
 * slot. The owner pushes state in through setters, which store it and repaint; painting only reads
 * it. The Cart is held by plain pointer, so setCart() has to be called again before that Cart goes
 * away. mouseDown() picks the gesture, and the flags it sets tell mouseDrag() and mouseUp() how to
 * finish it. Sizes derive from one scale factor, and the static helpers for icon, font size and
 * meter keep drawing and hit testing in agreement.
 */
#include "cartwall/CartButtonComponent.h"

#include "library/LibraryDragPayload.h"

#include "model/Cart.h"
#include "ui/ActivePalette.h"
#include "ui/UiFont.h"
#include "ui/VectorIcons.h"

#include <array>
#include <cmath>

namespace plinova
{
namespace
{
constexpr juce::uint32 playingFace = 0xFF01FF42;
// Black at 0x52 of 0xFF, about a third opaque, so the card's colour shows through the chips.
constexpr juce::uint32 chipFill = 0x52000000;
constexpr juce::uint32 midiText = 0xFF64DCA0;

float textWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}

// Scrambles an integer so that neighbouring inputs give unrelated results. The playing meter uses
// it in place of a random generator: it keeps no state, and the same bar at the same time step
// gets the same height in every repaint. The unsigned products wrap by design.
juce::uint32 meterHash (juce::uint32 x) noexcept
{
    x = x ^ 61u ^ (x >> 16);
    x = x * 9u;
    x = x ^ (x >> 4);
    x = x * 0x27D4EB2Du;
    x = x ^ (x >> 15);
    return x;
}

juce::Rectangle<int> integerCard (juce::Rectangle<int> bounds, float s, bool pressed)
{
    // A pressed pad is inset by 4 px instead of 3 at scale 1, which makes it seem to sink.
    const int inset = juce::roundToInt ((pressed ? 4.0f : 3.0f) * s);
    auto card = bounds.reduced (inset);
    return card.withSize (juce::jmax (0, card.getWidth()), juce::jmax (0, card.getHeight()));
}
} // namespace

CartButtonComponent::~CartButtonComponent()
{
    stopTimer();
}

bool CartButtonComponent::isAssigned() const noexcept
{
    // A Cart without a file path counts as unassigned. paint() and mouseDown() both rely on this,
    // and paintAssigned() may dereference cart_ only because this was true.
    return cart_ != nullptr && cart_->filePath.isNotEmpty();
}

void CartButtonComponent::setSlotPosition (int bankIndex, int slot)
{
    bankIndex_ = bankIndex;
    slot_ = slot;
}

// Replaces what the pad shows of its Cart. The playing state, progress and readiness are left as
// they were, so a pad given another Cart needs those set separately.
void CartButtonComponent::setCart (const Cart* cart, const juce::String& timeText, bool looped, int playMode, int concurrency)
{
    cart_ = cart;
    timeText_ = timeText;
    looped_ = looped;
    playMode_ = playMode;
    concurrency_ = concurrency;
    setTooltip ({});
    repaint();
}

void CartButtonComponent::setPlaying (bool playing)
{
    // The timer is touched only on a change; a repeated call with the same value leaves its rhythm
    // alone. It runs at 30 Hz while the pad plays and not at all otherwise.
    if (playing != playing_)
    {
        if (playing)
            startTimerHz (30);
        else
            stopTimer();
    }
    playing_ = playing;
    repaint();
}

void CartButtonComponent::setTimeText (const juce::String& text)
{
    timeText_ = text;
    repaint();
}

void CartButtonComponent::setProgress (float fraction)
{
    // A share of the card's width, stored as given: 0.25 on a card 100 px wide paints a bar of 25
    // px.
    progress_ = fraction;
    repaint();
}

void CartButtonComponent::setReadinessState (int state)
{
    // Painting reacts to the value 4 alone, which adds the "!" mark.
    readinessState_ = state;
    repaint();
}

void CartButtonComponent::setDropHighlight (bool highlighted)
{
    dropHighlight_ = highlighted;
    repaint();
}

float CartButtonComponent::metricScale (int width, int height) noexcept
{
    // The shorter side decides: 120 px gives 1, a side of 72 px or less stays at 0.6, and 144 px
    // or more stays at 1.2.
    return juce::jlimit (0.6f, 1.2f, (float) juce::jmin (width, height) / 120.0f);
}

// Shared by paint() and mouseDown(), so the icon shown and the area that takes the click can't
// drift apart. A 120 x 120 pad has a 114 px card, whose 16 % is 18.24, cut to 16. A 54 x 42 pad
// comes to about 6.1 and is raised to 8.
juce::Rectangle<float> CartButtonComponent::addIconSquare (juce::Rectangle<int> bounds)
{
    const float s = metricScale (bounds.getWidth(), bounds.getHeight());
    auto card = bounds.toFloat().reduced (3.0f * s);
    card = card.withSize (juce::jmax (0.0f, card.getWidth()), juce::jmax (0.0f, card.getHeight()));
    const float side = juce::jlimit (8.0f, 16.0f, juce::jmin (card.getWidth(), card.getHeight()) * 0.16f);
    return juce::Rectangle<float> (side, side).withCentre (card.getCentre());
}

juce::String CartButtonComponent::displayName (const juce::String& name)
{
    if (name.isEmpty())
        return "Untitled";
    // Names of 51 characters or more keep the first 47 plus three dots, 50 in total.
    if (name.length() > 50)
        return name.substring (0, 47).trimEnd() + "...";
    return name;
}

juce::String CartButtonComponent::midiNoteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Notes above 127 are treated as 127, and a negative note, meaning none, gives an empty text.
    // The octave starts at -2: 0 is "C-2", 60 is "C3" and 127 is "G8".
    note = juce::jmin (note, 127);
    if (note < 0)
        return {};
    return juce::String (names[note % 12]) + juce::String (note / 12 - 2);
}

// Picks the font size for a name. A cartFontSize of 1 or more is the user's fixed size and is only
// limited to 12 to 48; 0 or less asks for the automatic fit below.
float CartButtonComponent::fitNameFontSize (const juce::String& text, juce::Rectangle<float> box, int maxLines, int cartFontSize)
{
    if (cartFontSize >= 1)
        return (float) juce::jlimit (12, 48, cartFontSize);
    if (text.isEmpty() || box.getWidth() <= 1.0f || box.getHeight() <= 1.0f)
        return 8.0f;

    // The text is measured once at size 100 and scaled from there, on the basis that width and
    // height grow in proportion to the size.
    const auto font = makeUiFont (100.0f, true);
    const float W = textWidth (font, text);
    const float H = font.getHeight();
    const float r = juce::jmax (H / 100.0f, 0.01f);
    float best = 8.0f;
    for (int i = 1; i <= juce::jmax (maxLines, 1); ++i)
    {
        // Tries one line, two lines and so on, and keeps the largest size. Each try is limited by
        // the height per line and by the total width of i lines. Take a box of 100 x 60, a text
        // 800 wide at size 100 and r = 1.2: one line allows 12.5, two allow 22.5 and three allow
        // 15, so the result is 22.5.
        float candidate = (box.getHeight() / (float) i) * 0.9f / r;
        candidate = W > 1.0f ? juce::jmin (candidate, (float) i * box.getWidth() * 100.0f / W) : juce::jmin (candidate, 48.0f);
        best = juce::jmax (best, candidate);
    }

    // Short names would otherwise grow very large, so their size has a cap that depends on the box
    // height. In a box 60 px high, up to 5 characters are capped at 25.2, 6 to 12 characters at
    // 28.8, and longer names at 48.
    const int n = text.trim().length();
    const float h = juce::jmax (box.getHeight(), 1.0f);
    float cap;
    if (n <= 5)
        cap = juce::jlimit (24.0f, 34.0f, h * 0.42f);
    else if (n > 12)
        cap = 48.0f;
    else
        cap = juce::jlimit (26.0f, 36.0f, h * 0.48f);
    return best < 8.0f ? 8.0f : juce::jmin (cap, best);
}

// Splits the meta row of a playing pad between four meter bars on the left and the time text after
// them. `limit` is the left edge of the leftmost letter chip. The time has priority: when the bars
// don't fit beside it, the function returns early without setting barCount, and the time gets the
// whole stretch up to the chips.
PlayingMeterLayout layoutPlayingMeter (juce::Rectangle<int> card, juce::Rectangle<int> strip, int timeWidth, int limit)
{
    PlayingMeterLayout out;
    out.timeBox = strip;
    if (card.isEmpty() || strip.isEmpty())
        return out;

    const int right = juce::jmin (limit - 3, strip.getRight());
    const int avail = right - strip.getX();
    const int t = juce::jmax (timeWidth, 0);
    out.timeBox = juce::Rectangle<int>::leftTopRightBottom (strip.getX(), strip.getY(), juce::jmax (strip.getX(), right), strip.getBottom());
    // At least 8 px beyond the time text are needed. That leaves 5 px after the 3 px spacing,
    // enough for four bars of 1 px.
    if (avail <= t + 7)
        return out;

    // Bars grow with the card between limits. A card 114 px wide gives 114 / 7 = 16 and (16 - 3) /
    // 4 = 3 px per bar; at 114 px high with a strip of 14, the height is the smaller of 12 and 14.
    const int cap = juce::jmax ((juce::jlimit (10, 24, card.getWidth() / 7) - 3) / 4, 2);
    const int barHeight = juce::jmin (juce::jmax (strip.getHeight() - 2, 3), juce::jlimit (6, 18, card.getHeight() / 8));
    const int space = avail - t - 3;
    // Gaps are used from 11 px upwards, which is four bars of 2 px plus three gaps of 1 px. Below
    // that the bars touch.
    bool gaps = space >= 11;
    int width = juce::jmax (juce::jmin (cap, (avail - t - (gaps ? 6 : 3)) / 4), 1);
    if (4 * width + (gaps ? 3 : 0) > space)
    {
        gaps = false;
        width = juce::jmax (space / 4, 1);
    }
    const int total = 4 * width + (gaps ? 3 : 0);
    if (total > space || total <= 0)
        return out;

    out.barCount = 4;
    out.barWidth = width;
    out.barHeight = barHeight;
    out.gap = gaps ? 1 : 0;
    out.barsX = strip.getX();
    out.barsBottom = strip.getBottom() - 1;
    // With bars of 3 px and gaps the meter is 15 px wide, so the time starts 18 px from the
    // strip's left edge.
    const int timeX = strip.getX() + total + 3;
    out.timeBox = juce::Rectangle<int>::leftTopRightBottom (timeX, strip.getY(), juce::jmax (timeX, right), strip.getBottom());
    return out;
}

// Writes bankIndex and slot only on success; after false they still hold the caller's values.
bool parsePadDragDescription (const juce::String& description, int& bankIndex, int& slot)
{
    const auto pad = library_widget_detail::parsePadDragPayload (description);
    if (! pad.has_value())
        return false;
    bankIndex = pad->first;
    slot = pad->second;
    return true;
}

// Mouse ---------------------------------------------------------------------

void CartButtonComponent::mouseEnter (const juce::MouseEvent&)
{
    hovered_ = true;
    repaint();
}

void CartButtonComponent::mouseExit (const juce::MouseEvent&)
{
    hovered_ = false;
    repaint();
}

// The first matching test decides and ends the gesture, so the order matters. Ctrl+Alt has to come
// before Alt and Ctrl alone, and the test for an empty pad comes before the gestures that need a
// Cart. Ctrl precedes Shift because Ctrl+Shift is a copying drag, not an edit.
void CartButtonComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto mods = e.mods;
    const bool assigned = isAssigned();

    // A right click ends here even when stopping is turned off or the pad is empty, so it can't
    // fall through and start playback.
    if (mods.isRightButtonDown())
    {
        if (assigned && onStop_ && rightClickStop_)
            onStop_ (slot_);
        return;
    }
    if (mods.isCtrlDown() && mods.isAltDown())
    {
        if (assigned && onRemove_)
            onRemove_ (slot_);
        return;
    }
    if (! assigned)
    {
        // An empty pad reacts only on its icon, widened by 4 px on each side. A click elsewhere on
        // it does nothing.
        if (addIconSquare (getLocalBounds()).expanded (4.0f).contains (e.position))
        {
            pressed_ = true;
            repaint();
            if (onAssign_)
                onAssign_ (slot_);
        }
        return;
    }
    if (mods.isAltDown())
    {
        if (onEdit_)
            onEdit_ (slot_);
        return;
    }
    if (mods.isCtrlDown())
    {
        // Ctrl only arms a drag, and nothing plays. The drag starts in mouseDrag() once the
        // pointer has moved far enough; a plain Ctrl+click just shows the pad pressed until the
        // button is released.
        dragArmed_ = true;
        copyDrag_ = mods.isShiftDown();
        mouseDownPosition_ = e.getScreenPosition();
        pressed_ = true;
        repaint();
        return;
    }

    pressed_ = true;
    repaint();
    // Shift opens the editor and returns before pressActive_ is set, so mouseUp() won't report a
    // release for a press that was never sent.
    if (mods.isShiftDown())
    {
        if (onEdit_)
            onEdit_ (slot_);
        return;
    }
    // Marks that a press was reported, so mouseUp() sends the matching release. It is set before
    // the callback so that it already holds while the callback runs.
    pressActive_ = true;
    if (onPress_)
        onPress_ (slot_);
}

void CartButtonComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragArmed_)
        return;
    // Measured on the screen, so the distance stays right if the pad itself moves. Moving 4 px
    // along one axis is enough; less is taken for an unsteady click.
    const auto delta = e.getScreenPosition() - mouseDownPosition_;
    if (std::abs (delta.x) < 4 && std::abs (delta.y) < 4)
        return;

    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
    {
        // The prefix tells a move from a copy, followed by Bank and slot: slot 5 of Bank 2 ends in
        // "2:5". Receivers work from this text, so a change here must be matched where it is
        // parsed.
        const juce::String description = juce::String (copyDrag_ ? "plinova-cart:" : "plinova:") + juce::String (bankIndex_) + ":"
                                         + juce::String (slot_);
        // With an empty image, JUCE drags a snapshot of the pad itself.
        container->startDragging (description, this, juce::ScaledImage(), false);
    }
    // Disarmed even when no container was found, so the remaining mouse moves of this gesture
    // don't try again.
    dragArmed_ = false;
    copyDrag_ = false;
    pressed_ = false;
    repaint();
}

void CartButtonComponent::mouseUp (const juce::MouseEvent&)
{
    dragArmed_ = false;
    pressed_ = false;
    // A release is reported only for a press that was reported. Edits, drags and clicks on an
    // empty pad end here silently.
    if (pressActive_)
    {
        pressActive_ = false;
        if (onRelease_)
            onRelease_ (slot_);
    }
    repaint();
}

// Painting ------------------------------------------------------------------

void CartButtonComponent::paint (juce::Graphics& g)
{
    // Computed afresh from the current size, so a resize needs no cached metrics.
    const float s = metricScale (getWidth(), getHeight());
    const auto intCard = integerCard (getLocalBounds(), s, pressed_);

    if (! isAssigned())
    {
        auto fill = paletteColour (ThemeRole::emptyPadBackground);
        if (hovered_)
            fill = fill.brighter (0.1f);
        g.setColour (fill);
        g.fillRect (intCard);
        // The add icon appears only under the pointer, although the click area in mouseDown() is
        // the same at all times.
        if (hovered_)
        {
            g.setColour (juce::Colour (0x10FFFFFFu));
            g.drawRect (intCard, 1);
            drawVectorIcon (g, 0, addIconSquare (getLocalBounds()), paletteColour (ThemeRole::textFaint));
        }
    }
    else
    {
        paintAssigned (g, s);
    }

    // Painted last, over empty and assigned pads alike, so the drop target stands out whatever the
    // card shows.
    if (dropHighlight_)
    {
        const auto warning = paletteColour (ThemeRole::warning);
        g.setColour (warning.withAlpha (0.12f));
        g.fillRect (intCard);
        g.setColour (warning);
        g.drawRect (intCard, 2);
    }
}

// Paints an assigned pad from back to front. Two values link the steps: nameTop is where the name
// may begin below the hotkey chip, and cursor is the right edge still free in the top row, which
// moves left with each badge. The caller must have checked isAssigned(), because cart_ is
// dereferenced at once.
void CartButtonComponent::paintAssigned (juce::Graphics& g, float s)
{
    const auto& cart = *cart_;
    auto card = getLocalBounds().toFloat().reduced ((pressed_ ? 3.75f : 3.0f) * s);
    card = card.withSize (juce::jmax (0.0f, card.getWidth()), juce::jmax (0.0f, card.getHeight()));
    const auto intCard = integerCard (getLocalBounds(), s, pressed_);

    // 1. Face.
    const auto base = playing_ ? juce::Colour (playingFace) : juce::Colour (cart.colour);
    // Taken from the base colour, not from the slightly lighter or darker face, so the text
    // doesn't change colour when the pad is pressed.
    const auto textColour = base.contrasting (1.0f);
    g.setColour (pressed_ ? base.darker (0.08f) : (playing_ ? base : base.brighter (0.08f)));
    g.fillRoundedRectangle (card, 4.0f * s);

    // A card lower than 36 px drops its chips, badges and meta row and leaves the space to the
    // name.
    const bool tallEnough = card.getHeight() >= 36.0f;
    const float badgePoints = juce::jmax (10.0f * s, 8.0f);

    // 2. Hotkey chip.
    float nameTop = card.getY() + 5.0f * s;
    if (hotkeyLabel_.isNotEmpty() && tallEnough)
    {
        const auto font = makeUiFont (badgePoints, true);
        // Keeps the chip clear of the badges on the right. On a card 114 px wide at scale 1 it may
        // be 44 px wide beside a badge and 102 px without one, and it isn't made narrower than 18
        // px.
        const float reserve = (cart.midiNote >= 0 || cart.exclGroup > 0) ? 64.0f : 6.0f;
        const float w = juce::jmin (juce::jmax (textWidth (font, hotkeyLabel_) + 12.0f * s, 18.0f * s),
                                    juce::jmax (card.getWidth() - 6.0f * s - reserve * s, 18.0f * s));
        const juce::Rectangle<float> chip (card.getX() + 6.0f * s, card.getY() + 6.0f * s, w, 18.0f * s);
        g.setColour (juce::Colour (chipFill));
        g.fillRoundedRectangle (chip, 3.0f * s);
        g.setColour (juce::Colour (0xC6FFFFFFu));
        g.setFont (font);
        g.drawText (hotkeyLabel_, chip, juce::Justification::centred, true);
        nameTop = chip.getBottom() + 4.0f * s;
    }

    // 3, 4. Badges from the right.
    float cursor = card.getRight() - 5.0f * s;
    if (cart.midiNote >= 0 && tallEnough)
    {
        const auto text = midiNoteName (cart.midiNote);
        const auto font = makeUiFont (badgePoints, true);
        const float w = juce::jmax (textWidth (font, text) + 12.0f * s, 18.0f * s);
        const juce::Rectangle<float> badge (cursor - w, card.getY() + 6.0f * s, w, 18.0f * s);
        g.setColour (juce::Colour (chipFill));
        g.fillRoundedRectangle (badge, 3.0f * s);
        g.setColour (juce::Colour (midiText));
        g.setFont (font);
        g.drawText (text, badge, juce::Justification::centred, true);
        cursor = badge.getX() - 4.0f * s;
    }
    // Kept in a variable because the name step also narrows its box when this badge is shown.
    const bool groupBadge = cart.exclGroup > 0 && tallEnough;
    if (groupBadge)
    {
        const juce::Rectangle<float> badge (cursor - 16.0f * s, card.getY() + 5.0f * s, 16.0f * s, 14.0f * s);
        const auto fill = paletteColour (ThemeRole::windowBackground);
        g.setColour (fill);
        g.fillRoundedRectangle (badge, 3.0f * s);
        // White on the dark themes' window colour; on a light window colour
        // white would vanish, so the text contrasts with the fill there.
        g.setColour (fill.getPerceivedBrightness() > 0.6f ? fill.contrasting (1.0f) : juce::Colours::white);
        g.setFont (makeUiFont (juce::jmax (9.5f * s, 8.0f), true));
        g.drawText ("G" + juce::String (cart.exclGroup), badge, juce::Justification::centred, true);
        // The badge's 16 px plus 4 px of spacing, the same spacing the MIDI badge leaves.
        cursor -= 20.0f * s;
    }

    // 5. Name.
    const bool metaRow = tallEnough && card.getWidth() >= 48.0f;
    {
        juce::Rectangle<float> box (card.getX() + 6.0f * s, card.getY() + 5.0f * s, card.getWidth() - 12.0f * s,
                                    juce::jmax (0.0f, card.getHeight() - 10.0f * s));
        // The top can't pass the bottom: on a very low card the box becomes empty rather than
        // upside down.
        box = box.withTop (juce::jmin (box.getBottom(), nameTop));
        if (metaRow)
            box.setHeight (juce::jmax (0.0f, box.getHeight() - 16.0f * s));
        if (groupBadge)
            box.setWidth (juce::jmax (0.0f, box.getWidth() - 22.0f * s));
        // One line below 56 px of card height, two below 84, three from there on.
        const int lines = card.getHeight() < 56.0f ? 1 : (card.getHeight() < 84.0f ? 2 : 3);
        const auto name = displayName (cart.name);
        float points = fitNameFontSize (name, box, lines, cart.nameFontSize);
        if (cart.nameFontSize < 1)
        {
            // Words are not broken: the longest word fits the box's width.
            juce::StringArray words;
            words.addTokens (name, " ", {});
            float longest = 0.0f;
            const auto probe = makeUiFont (100.0f, true);
            for (const auto& word : words)
                longest = juce::jmax (longest, textWidth (probe, word));
            // A longest word 250 px wide at size 100 in a box of 80 px limits the size to 32. The
            // floor stays at 8, so a very long word can still be wider than the box. Sizes chosen
            // by the user skip this step.
            if (longest > 1.0f)
                points = juce::jmax (8.0f, juce::jmin (points, box.getWidth() * 100.0f / longest));
        }
        // Word-wrapped from the top left, at most `lines` lines, the last
        // shown line ending in an ellipsis when text is left over.
        const auto font = makeUiFont (points, true);
        juce::GlyphArrangement glyphs;
        // The y argument is the baseline of the first line, hence the ascent added to the top of
        // the box.
        glyphs.addJustifiedText (font, name, box.getX(), box.getY() + font.getAscent(), box.getWidth(), juce::Justification::topLeft);
        // Baseline of the last line allowed, with half a pixel of tolerance for rounding. For a
        // box at y 10, an ascent of 15, a line height of 20 and three lines this is 65.5.
        const float lastBaseline = box.getY() + font.getAscent() + font.getHeight() * (float) (lines - 1) + 0.5f;
        int kept = 0;
        // Glyphs are stored line by line, so the first one below the limit marks where the surplus
        // text begins.
        while (kept < glyphs.getNumGlyphs() && glyphs.getGlyph (kept).getBaselineY() <= lastBaseline)
            ++kept;
        if (kept < glyphs.getNumGlyphs())
        {
            // A count of -1 removes everything from here to the end.
            glyphs.removeRangeOfGlyphs (kept, -1);
            // Room for the ellipsis on the last line.
            const auto ellipsisWidth = textWidth (font, "...");
            // Gives up glyphs from the end until the dots fit in the box. If none are left, no
            // dots are drawn either.
            while (glyphs.getNumGlyphs() > 0
                   && glyphs.getGlyph (glyphs.getNumGlyphs() - 1).getRight() + ellipsisWidth > box.getRight())
                glyphs.removeRangeOfGlyphs (glyphs.getNumGlyphs() - 1, 1);
            if (glyphs.getNumGlyphs() > 0)
            {
                const auto& last = glyphs.getGlyph (glyphs.getNumGlyphs() - 1);
                glyphs.addLineOfText (font, "...", last.getRight(), last.getBaselineY());
            }
        }
        g.setColour (textColour);
        // The saved state ends with this block, so the clip to the name's box doesn't affect the
        // meta row and marks painted later.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (box.toNearestInt());
        glyphs.draw (g);
    }

    // 6. Meta row.
    if (metaRow)
    {
        const int stripH = juce::roundToInt (juce::jmin (card.getHeight() - 8.0f * s, 14.0f * s));
        const int stripBottom = juce::roundToInt (card.getBottom() - 4.0f * s);
        const juce::Rectangle<int> strip (juce::roundToInt (card.getX() + 6.0f * s), stripBottom - stripH,
                                          juce::roundToInt (card.getWidth() - 12.0f * s), stripH);
        // At scale 0.6 the strip is 8 px high, and normal padding would make the chips taller than
        // the strip. The small variant takes its font size from the strip's height and uses 1 px
        // of padding.
        const bool small = strip.getHeight() <= 10;
        const auto chipFont = makeUiFont (small ? juce::jmax ((float) strip.getHeight() - 2.0f, 6.0f) : badgePoints, false);
        const int pad = small ? 1 : juce::jmax (juce::roundToInt (3.0f * s), 2);
        const int gap = juce::jmax (juce::roundToInt (s), 1);

        juce::StringArray letters;
        // Chips are placed from the right edge leftwards, so the letters read in reverse order of
        // adding. A looped pad with playMode_ 1 and concurrency_ 1 shows P, L, O from left to
        // right.
        letters.add (concurrency_ == 1 ? "O" : "M");
        if (looped_)
            letters.add ("L");
        letters.add (playMode_ == 1 ? "P" : (playMode_ == 2 ? "T" : "R"));

        int x = strip.getRight();
        g.setFont (chipFont);
        for (const auto& letter : letters)
        {
            // Chips are squares, sized by the larger of the letter's width and the font height
            // plus padding on both sides. In the small variant the side is held to the strip's
            // height.
            int side = juce::jmax ((int) std::ceil (textWidth (chipFont, letter)), juce::roundToInt (chipFont.getHeight())) + 2 * pad;
            if (small)
                side = juce::jlimit (6, juce::jmax (strip.getHeight(), 6), side);
            const juce::Rectangle<int> chip (x - side, strip.getBottom() - side, side, side);
            g.setColour (juce::Colours::black.withAlpha (0.4f));
            g.fillRect (chip);
            g.setColour (juce::Colours::white);
            g.drawText (letter, chip, juce::Justification::centred, false);
            x = chip.getX() - gap;
        }
        // Takes back the gap subtracted after the last chip, which gives that chip's left edge.
        const int limit = x + gap;

        const auto timeFont = makeUiFont (juce::jmax (10.5f * s, 8.0f), false);
        // An idle pad gives the time all the space up to 3 px before the chips. While playing, the
        // meter layout replaces this box.
        auto timeBox = strip.withRight (juce::jmax (strip.getX(), limit - 3));
        if (playing_)
        {
            const auto meter = layoutPlayingMeter (intCard, strip, (int) std::ceil (textWidth (timeFont, timeText_)), limit);
            timeBox = meter.timeBox;
            if (meter.barCount > 0)
            {
                const double now = juce::Time::getMillisecondCounterHiRes();
                g.setColour (juce::Colours::black);
                for (int i = 0; i < meter.barCount; ++i)
                {
                    // A step number that advances 20 times a second. The small offset per bar,
                    // 0.28 of a step, makes neighbouring bars change at slightly different moments
                    // rather than all at once.
                    const int q = (int) (((double) i * 0.014 + now * 0.001) * 20.0);
                    const auto h = meterHash ((juce::uint32) i * 8675309u - (juce::uint32) q * 1640531535u);
                    const float v = (float) (h % 1000u) / 1000.0f;
                    // The two outer bars reach 70 % of the height, which gives the meter a raised
                    // middle. These heights come from the clock and the hash, not from the audio
                    // level.
                    const float k = (i == 0 || i == 3) ? 0.7f : 1.0f;
                    // The tenth that is added keeps a bar from vanishing. With v = 0.5 and a
                    // height of 12, an inner bar is 6.6, rounded to 7 px, and an outer one 4.62,
                    // rounded to 5 px.
                    const int barH = juce::jmax (juce::roundToInt ((v * 0.9f + 0.1f) * k * (float) meter.barHeight), 1);
                    const int bx = meter.barsX + i * (meter.barWidth + meter.gap);
                    g.fillRect (bx, meter.barsBottom - barH, meter.barWidth, barH);
                }
            }
        }
        g.setColour (textColour);
        g.setFont (timeFont);
        g.drawText (timeText_, timeBox, juce::Justification::bottomLeft, true);
    }

    // 7. Fault mark.
    if (readinessState_ == 4)
    {
        const auto font = makeUiFont (juce::jmax (9.0f * s, 8.0f), true);
        const int side = juce::jmax ((int) std::ceil (textWidth (font, "!")), juce::roundToInt (font.getHeight()))
                         + 2 * juce::jmax (juce::roundToInt (3.0f * s), 2);
        // Sits at the cursor, so it lands left of whichever badges were painted and moves to the
        // right edge when there are none.
        const juce::Rectangle<int> mark (juce::roundToInt (cursor) - side, intCard.getY() + juce::roundToInt (6.0f * s), side, side);
        g.setColour (paletteColour (ThemeRole::accent).withAlpha (0.85f));
        g.fillRoundedRectangle (mark.toFloat(), 3.0f * s);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("!", mark, juce::Justification::centred, false);
    }

    // 8. Playing outline and progress.
    if (playing_)
    {
        g.setColour (juce::Colours::black.withAlpha (0.28f));
        g.drawRect (intCard, 1);
        const int barH = juce::jmax (juce::roundToInt (3.0f * s), 2);
        // The bar runs along the bottom edge of the whole-pixel card. Until the progress rounds to
        // at least 1 px, nothing is drawn.
        const int w = juce::roundToInt ((float) intCard.getWidth() * progress_);
        if (w > 0)
        {
            g.setColour (juce::Colours::black.withAlpha (0.65f));
            g.fillRect (intCard.getX(), intCard.getBottom() - barH, w, barH);
        }
    }
}
} // namespace plinova
