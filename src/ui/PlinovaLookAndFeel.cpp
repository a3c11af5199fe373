#include "ui/PlinovaLookAndFeel.h"

#include "ui/ActivePalette.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
// The component's own value for a colour id (not inherited), else the role.
juce::Colour ownColourOr (const juce::Component& component, int colourId, ThemeRole role)
{
    return component.isColourSpecified (colourId) ? component.findColour (colourId) : paletteColour (role);
}

bool isFormControl (const juce::Component& component)
{
    return (bool) component.getProperties()[componentProperties::formControl];
}

bool hasSliderParent (const juce::Component& component)
{
    return dynamic_cast<const juce::Slider*> (component.getParentComponent()) != nullptr;
}
} // namespace

PlinovaLookAndFeel::PlinovaLookAndFeel()
{
    // Faces cached before this look-and-feel existed were resolved without it.
    juce::Typeface::clearTypefaceCache();
    setDefaultSansSerifTypeface (uiTypeface (false));
    refreshColours();
}

void PlinovaLookAndFeel::installAsDefault()
{
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    // Faces cached so far were resolved by the previous default.
    juce::Typeface::clearTypefaceCache();
}

PlinovaLookAndFeel::~PlinovaLookAndFeel() = default;

void PlinovaLookAndFeel::refreshColours()
{
    const auto white = juce::Colour (0xffffffffu);
    setColour (juce::ResizableWindow::backgroundColourId, paletteColour (ThemeRole::windowBackground));
    setColour (juce::DocumentWindow::textColourId, paletteColour (ThemeRole::titleBarText));
    setColour (juce::Label::textColourId, paletteColour (ThemeRole::textPrimary));
    setColour (juce::TextButton::buttonColourId, paletteColour (ThemeRole::buttonBackground));
    setColour (juce::TextButton::buttonOnColourId, paletteColour (ThemeRole::accent));
    setColour (juce::TextButton::textColourOnId, white);
    setColour (juce::TextButton::textColourOffId, paletteColour (ThemeRole::buttonText));
    setColour (juce::ComboBox::backgroundColourId, paletteColour (ThemeRole::controlBackground));
    setColour (juce::ComboBox::textColourId, paletteColour (ThemeRole::textPrimary));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000u));
    setColour (juce::ComboBox::arrowColourId, paletteColour (ThemeRole::textSecondary));
    setColour (juce::TextEditor::backgroundColourId, paletteColour (ThemeRole::inputBackground));
    setColour (juce::TextEditor::textColourId, paletteColour (ThemeRole::textPrimary));
    setColour (juce::TextEditor::outlineColourId, paletteColour (ThemeRole::outline));
    setColour (juce::TextEditor::focusedOutlineColourId, paletteColour (ThemeRole::accent));
    setColour (juce::TextEditor::highlightColourId, paletteColour (ThemeRole::accent).withAlpha (0.3f));
    setColour (juce::CaretComponent::caretColourId, paletteColour (ThemeRole::accent));
    setColour (juce::Slider::backgroundColourId, paletteColour (ThemeRole::inputBackground));
    setColour (juce::Slider::trackColourId, paletteColour (ThemeRole::accent));
    setColour (juce::Slider::thumbColourId, paletteColour (ThemeRole::textPrimary));
    setColour (juce::Slider::textBoxTextColourId, paletteColour (ThemeRole::textPrimary));
    setColour (juce::Slider::textBoxBackgroundColourId, paletteColour (ThemeRole::inputBackground));
    setColour (juce::Slider::textBoxOutlineColourId, paletteColour (ThemeRole::outline));
    setColour (juce::ScrollBar::thumbColourId, paletteColour (ThemeRole::scrollbarThumb));
    setColour (juce::PopupMenu::backgroundColourId, paletteColour (ThemeRole::controlBackground));
    setColour (juce::PopupMenu::textColourId, paletteColour (ThemeRole::textPrimary));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, paletteColour (ThemeRole::highlight));
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    setColour (juce::ToggleButton::textColourId, paletteColour (ThemeRole::textPrimary));
    setColour (juce::ToggleButton::tickColourId, paletteColour (ThemeRole::accent));
    setColour (juce::ToggleButton::tickDisabledColourId, paletteColour (ThemeRole::outline));
}

juce::Typeface::Ptr PlinovaLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (isUiTypefaceName (font.getTypefaceName()))
        return uiTypeface (font.isBold());
    return LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void PlinovaLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                        bool, bool)
{
    g.setColour (ownColourOr (bar, juce::ScrollBar::thumbColourId, ThemeRole::scrollbarThumb));
    if (isScrollbarVertical)
        g.fillRect (x + 2, thumbStartPosition, width - 4, thumbSize);
    else
        g.fillRect (thumbStartPosition, y + 2, thumbSize, height - 4);
}

//==============================================================================
void PlinovaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool isHighlighted, bool isDown)
{
    const bool on = button.getToggleState();
    const bool enabled = button.isEnabled();

    auto fill = on ? paletteColour (ThemeRole::accent) : paletteColour (ThemeRole::buttonBackground);
    if (! enabled)
        fill = fill.withMultipliedAlpha (0.5f);

    if (isDown)
    {
        fill = fill.darker (0.08f);
    }
    else
    {
        const float h = hoverFader_.getHoverAmount (button, isHighlighted);
        if (h > 0.0f)
        {
            const auto target = on ? fill.brighter (0.08f)
                                   : paletteColour (ThemeRole::accent).withAlpha (fill.getFloatAlpha());
            fill = fill.interpolatedWith (target, h);
        }
    }

    const auto border = paletteColour (ThemeRole::subtleOutline).withMultipliedAlpha (enabled ? 1.0f : 0.5f);
    const auto bounds = button.getLocalBounds();

    if (hasSliderParent (button))
    {
        const auto area = bounds.withTrimmedLeft (1).withTrimmedRight (1);
        g.setColour (fill);
        g.fillRect (area);
        g.setColour (border);
        g.drawRect (area, 1);
        return;
    }

    g.setColour (fill);
    g.fillRect (bounds);
    if (! on)
    {
        g.setColour (border);
        g.drawRect (bounds, 1);
    }
}

juce::Font PlinovaLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return makeUiFont (11.5f, true);
}

void PlinovaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour ((button.getToggleState() ? juce::Colour (0xffffffffu) : paletteColour (ThemeRole::buttonText))
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    if (hasSliderParent (button))
    {
        g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
        return;
    }

    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth,
                          button.getHeight() - yIndent * 2, juce::Justification::centred, 2);
}

void PlinovaLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool isHighlighted, bool isDown)
{
    drawTickBox (g, button, 4.0f, (float) (button.getHeight() - 16) / 2.0f, 16.0f, 16.0f,
                 button.getToggleState(), button.isEnabled(), isHighlighted, isDown);

    g.setColour (ownColourOr (button, juce::ToggleButton::textColourId, ThemeRole::textPrimary)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (uiFont (18.0f));
    g.drawFittedText (button.getButtonText(),
                      button.getLocalBounds().withTrimmedLeft (28).withTrimmedRight (2),
                      juce::Justification::centredLeft, 10);
}

void PlinovaLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component,
                                      float x, float y, float w, float h,
                                      bool ticked, bool isEnabled, bool, bool)
{
    const float k = isEnabled ? 1.0f : 0.5f;
    g.setColour (ownColourOr (component, juce::ToggleButton::tickDisabledColourId, ThemeRole::outline)
                     .withMultipliedAlpha (k));
    g.drawRoundedRectangle (x, y, w, h, 3.0f, 1.0f);

    if (ticked)
    {
        juce::Path tick;
        tick.startNewSubPath (x + 0.22f * w, y + 0.52f * h);
        tick.lineTo (x + 0.44f * w, y + 0.74f * h);
        tick.lineTo (x + 0.8f * w, y + 0.3f * h);
        g.setColour (ownColourOr (component, juce::ToggleButton::tickColourId, ThemeRole::accent)
                         .withMultipliedAlpha (k));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

//==============================================================================
void PlinovaLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                       int, int, int, int, juce::ComboBox& box)
{
    g.setColour (ownColourOr (box, juce::ComboBox::backgroundColourId, ThemeRole::controlBackground));
    g.fillRect (0, 0, width, height);

    const float w = (float) width;
    const float mid = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (w - 14.0f, mid - 2.0f);
    arrow.lineTo (w - 10.0f, mid + 2.5f);
    arrow.lineTo (w - 6.0f, mid - 2.0f);
    g.setColour (ownColourOr (box, juce::ComboBox::arrowColourId, ThemeRole::textSecondary));
    g.strokePath (arrow, juce::PathStrokeType (1.4f));
}

juce::Font PlinovaLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return uiFont (isFormControl (box) ? 16.0f : 16.666668f);
}

void PlinovaLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const int inset = isFormControl (box) ? 8 : 4;
    label.setBounds (inset, 0, box.getWidth() - inset - 20, box.getHeight());
    label.setFont (getComboBoxFont (box));
    label.setColour (juce::Label::textColourId,
                     ownColourOr (box, juce::ComboBox::textColourId, ThemeRole::textPrimary));
}

//==============================================================================
void PlinovaLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (hasSliderParent (label))
    {
        g.setColour (paletteColour (ThemeRole::inputBackground));
        g.fillRect (label.getLocalBounds());
        g.setColour (paletteColour (ThemeRole::outline));
        g.drawRect (label.getLocalBounds(), 1);
    }
    else if (label.isColourSpecified (juce::Label::backgroundColourId))
    {
        g.fillAll (label.findColour (juce::Label::backgroundColourId));
    }

    if (label.isBeingEdited())
        return;

    const auto font = getLabelFont (label);
    g.setFont (font);
    g.setColour (ownColourOr (label, juce::Label::textColourId, ThemeRole::textPrimary)
                     .withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));

    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    const int lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
    g.drawFittedText (label.getText(), area, label.getJustificationType(), lines,
                      label.getMinimumHorizontalScale());
}

juce::Font PlinovaLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto font = label.getFont();
    const auto name = font.getTypefaceName();
    if (name.isNotEmpty() && name != juce::Font::getDefaultSansSerifFontName())
        return font;
    return uiFont (font.getHeight() * 0.81f, font.isBold());
}

//==============================================================================
void PlinovaLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool horizontal = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar;
    const bool vertical = style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical;
    if (! horizontal && ! vertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto trackColour = ownColourOr (slider, juce::Slider::backgroundColourId, ThemeRole::inputBackground);
    const auto valueColour = ownColourOr (slider, juce::Slider::trackColourId, ThemeRole::accent);
    const auto thumbColour = ownColourOr (slider, juce::Slider::thumbColourId, ThemeRole::textPrimary);

    if (horizontal)
    {
        const float cy = (float) y + (float) height / 2.0f;
        g.setColour (trackColour);
        g.fillRoundedRectangle ((float) x, cy - 2.0f, (float) width, 4.0f, 2.0f);
        g.setColour (valueColour);
        g.fillRoundedRectangle ((float) x, cy - 2.0f, juce::jmax (0.0f, sliderPos - (float) x), 4.0f, 2.0f);
        g.setColour (thumbColour);
        g.fillEllipse (sliderPos - 6.5f, cy - 6.5f, 13.0f, 13.0f);
    }
    else
    {
        const float cx = (float) x + (float) width / 2.0f;
        const float bottom = (float) (y + height);
        g.setColour (trackColour);
        g.fillRoundedRectangle (cx - 2.0f, (float) y, 4.0f, (float) height, 2.0f);
        g.setColour (valueColour);
        g.fillRoundedRectangle (cx - 2.0f, sliderPos, 4.0f, juce::jmax (0.0f, bottom - sliderPos), 2.0f);
        g.setColour (thumbColour);
        g.fillEllipse (cx - 6.5f, sliderPos - 6.5f, 13.0f, 13.0f);
    }
}

void PlinovaLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float position, float startAngle, float endAngle, juce::Slider& slider)
{
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();
    const auto centre = area.getCentre();
    const float R = 0.46f * (float) juce::jmin (width, height);
    const float s = juce::jmax (0.12f * R, 1.5f);
    const float arcRadius = R - s / 2.0f;
    const float angle = startAngle + position * (endAngle - startAngle);
    const juce::PathStrokeType stroke (s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path ring;
    ring.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (paletteColour (ThemeRole::knobRing));
    g.strokePath (ring, stroke);

    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
        g.setColour (ownColourOr (slider, juce::Slider::trackColourId, ThemeRole::highlight));
        g.strokePath (value, stroke);
    }

    const float r = R - s - juce::jmax (0.08f * R, 1.0f);
    g.setColour (paletteColour (ThemeRole::knobBody));
    g.fillEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);

    const float w = juce::jmax (0.12f * r, 1.5f);
    juce::Path pointer;
    pointer.addRectangle (-w / 2.0f, -0.85f * r, w, 0.55f * r);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centre.x, centre.y));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.fillPath (pointer);
}

juce::Slider::SliderLayout PlinovaLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout (slider);
    if (slider.getSliderStyle() != juce::Slider::IncDecButtons)
        return layout;

    const int boxW = slider.getTextBoxWidth();
    const int boxH = slider.getTextBoxHeight();
    const int top = (slider.getHeight() - boxH) / 2;
    layout.textBoxBounds = { 0, top, boxW, boxH };
    layout.sliderBounds = { boxW + 2, top, 66, boxH + 1 };
    return layout;
}
} // namespace plinova
