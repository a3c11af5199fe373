#include "ui/HoverFader.h"

namespace plinova
{
namespace
{
const juce::Identifier wasHoverId ("hf_wasHover");
const juce::Identifier startTimeId ("hf_t0");
const juce::Identifier startAlphaId ("hf_startAlpha");
} // namespace

HoverFader::HoverFader (std::function<double()> clock)
    : clock_ (std::move (clock))
{
}

HoverFader::~HoverFader()
{
    stopTimer();
}

double HoverFader::now() const
{
    return clock_ ? clock_() : juce::Time::getMillisecondCounterHiRes();
}

float HoverFader::getHoverAmount (juce::Button& button, bool isHovered)
{
    auto& props = button.getProperties();
    const auto t = now();

    if (! props.contains (wasHoverId))
    {
        // First paint: no fade, the full state at once.
        props.set (wasHoverId, isHovered);
        props.set (startTimeId, t);
        props.set (startAlphaId, isHovered ? 1.0 : 0.0);
        return isHovered ? 1.0f : 0.0f;
    }

    const bool wasHover = props[wasHoverId];
    const double t0 = props[startTimeId];
    const double startAlpha = props[startAlphaId];
    const double p = juce::jlimit (0.0, 1.0, (t - t0) / 1000.0 / (fadeMs / 1000.0));

    if (isHovered == wasHover)
    {
        const double target = isHovered ? 1.0 : 0.0;
        if (p < 1.0)
            track (button);
        else
            untrack (button);
        return (float) (startAlpha + (target - startAlpha) * p);
    }

    // The hover state changed: the new fade starts from where the old one stood.
    const double current = startAlpha + ((wasHover ? 1.0 : 0.0) - startAlpha) * p;
    props.set (wasHoverId, isHovered);
    props.set (startTimeId, t);
    props.set (startAlphaId, current);
    track (button);
    return (float) current;
}

void HoverFader::track (juce::Button& button)
{
    for (auto& entry : buttons_)
        if (entry.getComponent() == &button)
            return;

    buttons_.add (&button);
    if (! isTimerRunning())
        startTimerHz (30);
}

void HoverFader::untrack (juce::Button& button)
{
    for (int i = buttons_.size(); --i >= 0;)
        if (buttons_.getReference (i).getComponent() == &button)
            buttons_.remove (i);

    if (buttons_.isEmpty())
        stopTimer();
}

void HoverFader::timerCallback()
{
    const auto t = now();
    for (int i = buttons_.size(); --i >= 0;)
    {
        auto* button = buttons_.getReference (i).getComponent();
        if (button == nullptr)
        {
            buttons_.remove (i);
            continue;
        }

        button->repaint();

        // A fade whose time is up is dropped here too, so a button that is
        // not painted any more (hidden, off screen) cannot keep the timer on.
        const double t0 = button->getProperties()[startTimeId];
        if (t - t0 >= fadeMs)
            buttons_.remove (i);
    }

    if (buttons_.isEmpty())
        stopTimer();
}
} // namespace plinova
