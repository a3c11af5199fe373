/*
 * Shows start-up notices as a strip made of a coloured edge, a title, a Dismiss button and a
 * scrolling text body. Each accepted notice joins one list, from which the title, the body and the
 * wanted height are all worked out afresh. Measuring and drawing go through the same attributed
 * text, so the height asked of the owner matches what is painted. The owner reads heightForWidth,
 * sets the bounds, and lays out again when onDismissed fires.
 */
#include "ui/StartupNoticeBanner.h"

#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
constexpr float textPixels = 15.0f;
constexpr int buttonHeight = 28;
constexpr int titleGap = 2;

juce::AttributedString attributedText (const juce::String& text)
{
    juce::AttributedString attributed;
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.setJustification (juce::Justification::topLeft);
    attributed.append (text, uiFont (textPixels), paletteColour (ThemeRole::textPrimary));
    return attributed;
}

// Rounds up, so a layout of 35.2 px gives 36 and the last line is not clipped. Empty text or a
// width of zero or less takes no height, and no layout is built for it.
int laidOutHeight (const juce::String& text, int width)
{
    if (text.isEmpty() || width <= 0)
        return 0;
    juce::TextLayout layout;
    layout.createLayout (attributedText (text), (float) width);
    return (int) std::ceil (layout.getHeight());
}
} // namespace

// The notices, laid out at the width the banner gives them and drawn as
// measured, so that what is measured is what shows.
class StartupNoticeBanner::Text final : public juce::Component
{
public:
    Text()
    {
        setInterceptsMouseClicks (false, false);
        setWantsKeyboardFocus (false);
    }

    void show (const juce::String& text, int width)
    {
        text_ = text;
        setSize (juce::jmax (0, width), laidOutHeight (text, width));
        repaint();
    }

    const juce::String& text() const noexcept { return text_; }

    void paint (juce::Graphics& g) override
    {
        // Laid out afresh: the colour follows the theme.
        attributedText (text_).draw (g, getLocalBounds().toFloat());
    }

private:
    juce::String text_;
};

StartupNoticeBanner::StartupNoticeBanner()
    : text_ (std::make_unique<Text>())
{
    setVisible (false);
    setWantsKeyboardFocus (false);
    // The viewport does not own the text: text_ does, so the destructor detaches it before the
    // members go.
    view_.setViewedComponent (text_.get(), false);
    view_.setScrollBarsShown (true, false);
    view_.setWantsKeyboardFocus (false);
    view_.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible (view_);
    // A click on it leaves the keyboard with the cart wall.
    dismiss_.setWantsKeyboardFocus (false);
    dismiss_.setMouseClickGrabsKeyboardFocus (false);
    dismiss_.onClick = [this] { dismiss(); };
    addAndMakeVisible (dismiss_);
}

StartupNoticeBanner::~StartupNoticeBanner()
{
    view_.setViewedComponent (nullptr, false);
}

bool StartupNoticeBanner::addNotice (const juce::String& text)
{
    // Trimmed before the comparison, so a notice that differs only in outer white space counts as
    // a duplicate, and one of nothing but white space is refused.
    const auto notice = text.trim();
    if (notice.isEmpty() || notices_.contains (notice))
        return false;
    notices_.add (notice);
    setVisible (true);
    // Called directly because the bounds may stay as they are while the body has changed, and then
    // JUCE would not call it.
    resized();
    repaint();
    return true;
}

void StartupNoticeBanner::dismiss()
{
    // Read before hiding, so dismissing a hidden banner clears it without calling the owner. The
    // callback comes last, when the list is already empty.
    const bool wasShown = isVisible();
    notices_.clear();
    text_->show ({}, 0);
    setVisible (false);
    if (wasShown && onDismissed)
        onDismissed();
}

juce::String StartupNoticeBanner::titleText() const
{
    return notices_.size() > 1 ? "Start-up notices" : "Start-up notice";
}

juce::String StartupNoticeBanner::bodyText() const
{
    // One notice stands without a bullet, and an empty list gives an empty string.
    if (notices_.size() < 2)
        return notices_.joinIntoString ({});
    juce::StringArray lines;
    for (const auto& notice : notices_)
        lines.add (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa2 ")) + notice);
    return lines.joinIntoString ("\n");
}

int StartupNoticeBanner::buttonWidth() const
{
    return footerButtonWidth (dismiss_);
}

int StartupNoticeBanner::textWidthFor (int width) const
{
    // Must take off the same pieces as resized. At width 800 with a 90 px button: 800 - 4 - 24 -
    // 90 - 12 = 670.
    return width - stripWidth - 2 * padding - buttonWidth() - padding;
}

int StartupNoticeBanner::heightForWidth (int width) const
{
    const int text = laidOutHeight (bodyText(), juce::jmax (40, textWidthFor (width)));
    // The taller of the button and the text column decides, plus 1 px for the bottom border. A 36
    // px text gives 24 + 22 + 2 + 36 + 1 = 85, and resized then leaves the view exactly 36. The
    // least height is 53.
    return juce::jmax (2 * padding + buttonHeight, 2 * padding + titleHeight + titleGap + text) + 1;
}

juce::String StartupNoticeBanner::shownText() const
{
    return text_->text();
}

int StartupNoticeBanner::textHeight() const
{
    return text_->getHeight();
}

void StartupNoticeBanner::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::barBackground));
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
    g.setColour (paletteColour (ThemeRole::warning));
    g.fillRect (0, 0, stripWidth, juce::jmax (0, getHeight() - 1));

    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f, true));
    g.drawText (titleText(), stripWidth + padding, padding, juce::jmax (0, textWidthFor (getWidth())), titleHeight,
                juce::Justification::centredLeft, true);
}

void StartupNoticeBanner::resized()
{
    auto area = getLocalBounds().withTrimmedBottom (1);
    area.removeFromLeft (stripWidth);
    area.reduce (padding, padding);
    dismiss_.setBounds (area.removeFromRight (buttonWidth()).withHeight (buttonHeight));
    area.removeFromRight (padding);
    area.removeFromTop (titleHeight + titleGap);
    view_.setBounds (area);

    // Laid out at the view's width; where it is taller than the view, at the
    // width the scroll bar leaves.
    const auto body = bodyText();
    // The narrower width is used only when the text overflows, so the vertical scroll bar covers
    // no words and a fitting text keeps the full width.
    int width = juce::jmax (0, area.getWidth());
    if (laidOutHeight (body, width) > area.getHeight())
        width = juce::jmax (0, width - view_.getScrollBarThickness());
    text_->show (body, width);
}
} // namespace plinova
