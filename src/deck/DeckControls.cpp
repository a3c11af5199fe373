#include "deck/SidebarDeckParts.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
juce::Colour controlRole (int role)
{
    return paletteColour ((ThemeRole) role);
}

// Track, ticks, level bar, thumb and texts of the fader and the rail.
struct RailLook
{
    int ticks = 10;
    float thumbT = 0.0f;   // 0 top .. 1 bottom
    float barFromT = 1.0f; // the level bar runs between this and the thumb
    juce::Colour thumb, outline;
    juce::String valueText, caption;
};

void paintRail (juce::Graphics& g, const juce::Component& c, const RailLook& look)
{
    const float w = (float) c.getWidth();
    const float top = (float) DeckRailControl::inset;
    const float bottom = (float) c.getHeight() - DeckRailControl::inset;
    g.setFont (makeUiFont (8.0f, true));
    g.setColour (controlRole (11));
    g.drawText (look.valueText, juce::Rectangle<float> (0.0f, 0.0f, w, top - 2.0f), juce::Justification::centred, false);
    g.drawText (look.caption, juce::Rectangle<float> (0.0f, bottom + 2.0f, w, top - 2.0f), juce::Justification::centred, false);
    if (bottom <= top)
        return;
    const float cx = w / 2.0f;
    g.setColour (controlRole (18 + 23));
    g.fillRoundedRectangle (cx - 4.0f, top, 8.0f, bottom - top, 3.0f);
    g.setColour (controlRole (13).withAlpha (0.6f));
    for (int i = 0; i < look.ticks; ++i)
    {
        const float y = top + (bottom - top) * (float) i / (float) (look.ticks - 1);
        g.fillRect (cx - 9.0f, y, 18.0f, 1.0f);
    }
    const float thumbY = top + (bottom - top) * look.thumbT;
    const float barY = top + (bottom - top) * look.barFromT;
    g.setColour (controlRole (14).withAlpha (c.isEnabled() ? 0.9f : 0.4f));
    g.fillRect (cx - 2.0f, std::min (thumbY, barY), 4.0f, std::abs (barY - thumbY));
    const juce::Rectangle<float> thumb (cx - 11.0f, thumbY - 6.0f, 22.0f, 12.0f);
    g.setColour (c.isEnabled() ? look.thumb : juce::Colour (0xFF7E8288));
    g.fillRoundedRectangle (thumb, 2.0f);
    g.setColour (look.outline);
    g.drawRoundedRectangle (thumb, 2.0f, 1.0f);
}
} // namespace

void DeckRailControl::setValue (float v)
{
    if (v != value_)
    {
        value_ = v;
        repaint();
    }
}

void DeckRailControl::applyPointer (float y)
{
    const float top = (float) inset;
    const float bottom = (float) getHeight() - inset;
    if (bottom <= top)
        return;
    const float v = valueAtTravel (juce::jlimit (0.0f, 1.0f, (y - top) / (bottom - top)));
    setValue (v);
    if (onValueChanged)
        onValueChanged (v);
}

void DeckRailControl::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled() || ! e.mods.isLeftButtonDown())
        return;
    dragging_ = true;
    applyPointer (e.position.y);
}

void DeckRailControl::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging_)
        applyPointer (e.position.y);
}

void DeckRailControl::mouseUp (const juce::MouseEvent&)
{
    dragging_ = false;
}

void DeckRailControl::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    dragging_ = false;
    setValue (0.0f);
    if (onValueChanged)
        onValueChanged (0.0f);
}

// --- transport buttons -------------------------------------------------------------

SidebarDeckComponent::GradientTransportButton::GradientTransportButton (const juce::String& text, juce::Colour base)
    : juce::TextButton (text), base_ (base)
{
}

void SidebarDeckComponent::GradientTransportButton::paintFace (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour base,
                                                               bool lit, bool hovered, bool pressed, bool enabled,
                                                               const juce::String& text, const juce::Path* icon)
{
    r = r.reduced (0.5f);
    auto top = controlRole (18 + 16), bottom = controlRole (18 + 17);
    if (pressed)
    {
        top = top.darker (0.25f);
        bottom = bottom.darker (0.25f);
    }
    g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 4.0f);
    if (lit)
    {
        g.setColour (base.withAlpha (pressed ? 0.38f : 0.3f));
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (base.withAlpha (0.55f));
        g.drawRoundedRectangle (r.reduced (1.5f), 3.0f, 1.0f);
    }
    if (hovered && ! pressed)
    {
        g.setColour (juce::Colours::white.withAlpha (0.045f));
        g.fillRoundedRectangle (r, 4.0f);
    }
    g.setColour (juce::Colours::white.withAlpha (pressed ? 0.02f : 0.06f));
    g.fillRect (r.getX() + 3.0f, r.getY() + 1.0f, r.getWidth() - 6.0f, 2.0f);
    g.setColour (lit ? base.brighter (0.3f) : controlRole (18 + 18));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    const auto ink = lit ? juce::Colours::white.withAlpha (0.95f) : controlRole (11).withAlpha (enabled ? 0.82f : 0.54f);
    g.setColour (ink);
    if (icon != nullptr && ! icon->isEmpty())
    {
        const float inset = std::max (5.0f, r.getHeight() * 0.22f);
        const auto box = r.reduced (inset);
        const float side = std::min (box.getWidth(), box.getHeight());
        g.fillPath (*icon, icon->getTransformToScaleToFit (box.withSizeKeepingCentre (side, side), true));
    }
    else
    {
        g.setFont (makeUiFont (9.0f, true).withHeight (12.0f));
        g.drawText (text, r, juce::Justification::centred, false);
    }
}

void SidebarDeckComponent::GradientTransportButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintFace (g, getLocalBounds().toFloat(), base_, getToggleState(), highlighted, down, isEnabled(), getButtonText(),
               icon_.isEmpty() ? nullptr : &icon_);
}

// --- gain fader -----------------------------------------------------------------------

juce::String SidebarDeckComponent::DeckControlStrip::valueText() const
{
    return value() <= -100.0f ? juce::String ("-inf") : juce::String (value(), 1);
}

void SidebarDeckComponent::DeckControlStrip::paint (juce::Graphics& g)
{
    RailLook look;
    look.ticks = 10;
    look.thumbT = 1.0f - faderDbToPosition (value());
    look.barFromT = 1.0f;
    look.thumb = juce::Colour (0xFFD7D9DC);
    look.outline = juce::Colour (0xFF686D75);
    look.valueText = valueText();
    look.caption = "Gain";
    paintRail (g, *this, look);
}

// --- tempo rail -------------------------------------------------------------------------

juce::String SidebarDeckComponent::PitchRail::valueText() const
{
    return (value() >= 0.0f ? "+" : "") + juce::String (value(), 1);
}

void SidebarDeckComponent::PitchRail::paint (juce::Graphics& g)
{
    RailLook look;
    look.ticks = 11;
    look.thumbT = (16.0f - value()) / 32.0f;
    look.barFromT = 0.5f;
    look.thumb = juce::Colour (0xFFD8DADD);
    look.outline = juce::Colour (0xFF80838A);
    look.valueText = valueText();
    look.caption = "Tempo";
    paintRail (g, *this, look);
}

// --- jog wheel ----------------------------------------------------------------------------

SidebarDeckComponent::JogWheel::~JogWheel() = default;

void SidebarDeckComponent::JogWheel::setTimeline (const DeckTimeline& timeline)
{
    const bool changed = timeline.positionSeconds != timeline_.positionSeconds || timeline.durationSeconds != timeline_.durationSeconds
                         || timeline.playing != timeline_.playing;
    timeline_ = timeline;
    if (timeline_.playing && vblank_ == nullptr)
    {
        lastFrameMs_ = 0.0;
        vblank_ = std::make_unique<juce::VBlankAttachment> (this, [this] { displayFrame (juce::Time::getMillisecondCounterHiRes()); });
    }
    else if (! timeline_.playing && vblank_ != nullptr)
    {
        vblank_.reset();
    }
    if (changed && ! timeline_.playing)
    {
        lastDrawnSeconds_ = shownSeconds();
        repaint();
    }
}

bool SidebarDeckComponent::JogWheel::displayFrame (double nowMs)
{
    if (lastFrameMs_ > 0.0 && nowMs - lastFrameMs_ > 20.0)
        juce::Logger::writeToLog ("[deck-vblank] jog gapMs=" + juce::String (nowMs - lastFrameMs_, 1) + " (>" + juce::String (20)
                                  + " \xe2\x80\x94 MT blocked this frame)");
    lastFrameMs_ = nowMs;
    const double shown = extrapolatePlayheadSeconds (timeline_, -1.0, nowMs);
    if (std::abs (shown - lastDrawnSeconds_) < 0.0005)
        return false;
    lastDrawnSeconds_ = shown;
    repaint();
    return true;
}

double SidebarDeckComponent::JogWheel::angleAt (juce::Point<float> p) const
{
    const auto c = getLocalBounds().toFloat().getCentre();
    return juce::radiansToDegrees (std::atan2 (p.y - c.y, p.x - c.x)) + 90.0;
}

void SidebarDeckComponent::JogWheel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    dragging_ = true;
    lastAngle_ = angleAt (e.position);
    accumulated_ = 0.0;
    if (onJogBegin)
        onJogBegin();
}

void SidebarDeckComponent::JogWheel::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging_)
        return;
    const double angle = angleAt (e.position);
    double delta = angle - lastAngle_;
    while (delta > 180.0)
        delta -= 360.0;
    while (delta < -180.0)
        delta += 360.0;
    accumulated_ += delta;
    lastAngle_ = angle;
    if (onJogMove)
        onJogMove (accumulated_);
}

void SidebarDeckComponent::JogWheel::mouseUp (const juce::MouseEvent&)
{
    if (! dragging_)
        return;
    dragging_ = false;
    if (onJogEnd)
        onJogEnd();
}

void SidebarDeckComponent::JogWheel::paint (juce::Graphics& g)
{
    const float d = (float) std::min (getWidth() - 6, getHeight() - 6);
    if (d <= 20.0f)
        return;
    const auto centre = getLocalBounds().toFloat().getCentre();
    g.setColour (juce::Colour (0xFF3A3A3A));
    g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (centre));

    const double shown = shownSeconds();
    if (timeline_.durationSeconds > 0.0 && shown > 0.0)
    {
        const float progress = (float) juce::jlimit (0.0, 1.0, shown / timeline_.durationSeconds);
        const float radius = d / 2.0f - 4.0f;
        juce::Path ring;
        ring.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, 0.0f, progress * juce::MathConstants<float>::twoPi, true);
        g.setColour (juce::Colour (0xFF08A8E6));
        g.strokePath (ring, juce::PathStrokeType (5.0f));
    }
    const float inner = d - 16.0f;
    g.setColour (juce::Colour (0xFF171717));
    g.fillEllipse (juce::Rectangle<float> (inner, inner).withCentre (centre));

    const double turns = shown / 1.8;
    const float angle = (float) ((turns - std::floor (turns)) * juce::MathConstants<double>::twoPi);
    const juce::Point<float> dir (std::sin (angle), -std::cos (angle));
    const auto from = centre + dir * 20.0f;
    const auto to = centre + dir * (inner / 2.0f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawLine (juce::Line<float> (from + juce::Point<float> (1.5f, 1.5f), to + juce::Point<float> (1.5f, 1.5f)), 4.0f);
    g.setColour (juce::Colour (0xFFF2F2F2));
    g.drawLine (juce::Line<float> (from, to), 3.0f);
    g.setColour (juce::Colour (0xFFFF1515));
    g.fillEllipse (juce::Rectangle<float> (37.0f, 37.0f).withCentre (centre));
}
} // namespace plinova
