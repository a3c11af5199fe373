/*
 * Draws the program's controls in the colours of the active palette and hands out the fonts they
 * are measured and drawn with. Palette colours travel two ways: refreshColours copies them into
 * the look-and-feel's colour table, for components and inherited drawing that look colours up
 * there, while most drawing methods here ask the palette as they paint, often after a colour set
 * on the component itself. After a palette change the table keeps the old values until
 * refreshColours runs again. What is not drawn here goes on to LookAndFeel_V4. The drawing keeps
 * no state of its own but hoverFader_, which drawButtonBackground asks.
 */
#include "ui/PlinovaLookAndFeel.h"

#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
// The component's own value for a colour id (not inherited), else the role.
juce::Colour ownColourOr (const juce::Component& component, int colourId, ThemeRole role)
{
    // findColour alone would fall back to the look-and-feel's table. Testing for the component's
    // own value first leaves the table out, so a new palette shows at the next paint even before
    // refreshColours has run.
    return component.isColourSpecified (colourId) ? component.findColour (colourId) : paletteColour (role);
}

bool isFormControl (const juce::Component& component)
{
    // A component without the property yields a void value, which converts to false, so an
    // unmarked one counts as no form control.
    return (bool) component.getProperties()[componentProperties::formControl];
}

// Tells the text box and the buttons that a slider makes for itself from free-standing ones. Only
// the direct parent counts, and a component without a parent gives false, since a dynamic_cast of
// null is null.
bool hasSliderParent (const juce::Component& component)
{
    return dynamic_cast<const juce::Slider*> (component.getParentComponent()) != nullptr;
}
} // namespace

PlinovaLookAndFeel::PlinovaLookAndFeel()
{
    // Faces cached before this look-and-feel existed were resolved without it.
    juce::Typeface::clearTypefaceCache();
    // Only the regular face is registered as the default; getTypefaceForFont picks between regular
    // and bold for the UI typeface's name.
    setDefaultSansSerifTypeface (uiTypeface (false));
    refreshColours();
}

void PlinovaLookAndFeel::installAsDefault()
{
    // The framework does not take ownership of its default look-and-feel, so whoever made this
    // object must keep it alive while it is in use. The switch comes before the cache is cleared:
    // the other way round, a lookup in between could fill the cache from the old default again.
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    // Faces cached so far were resolved by the previous default.
    juce::Typeface::clearTypefaceCache();
}

PlinovaLookAndFeel::~PlinovaLookAndFeel() = default;

// Replaces the stored values and nothing more: no component is told or repainted, so whoever
// changes the palette has to see to that after this call. Running it again is harmless, as each id
// is simply overwritten.
void PlinovaLookAndFeel::refreshColours()
{
    // A fixed colour and no palette role: text on an accent or highlight fill is white in any
    // palette, as drawButtonText and drawPopupMenuItem draw it too.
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
    // Fully transparent, in keeping with drawComboBox, which draws no outline.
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
    // Under the UI typeface's name just two faces exist here: any style that is not bold gets the
    // regular one. Other names take the framework's lookup.
    if (isUiTypefaceName (font.getTypefaceName()))
        return uiTypeface (font.isBold());
    return LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void PlinovaLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                        bool, bool)
{
    // Only the thumb is drawn, so whatever is behind the bar shows as its track. It is 2 px
    // slimmer on each long side: a 12 px wide bar has an 8 px thumb. Hovering and dragging do not
    // change it.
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
    // The colour handed in is ignored, so a buttonColourId set on one button has no effect here;
    // the fill depends on the toggle, enabled, pressed and hover states alone.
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
        // A press takes the branch above and is darkened at once, without asking the fader. Here
        // the amount blends from the plain fill at 0 to the target at 1.
        const float h = hoverFader_.getHoverAmount (button, isHighlighted);
        if (h > 0.0f)
        {
            // The target takes over the fill's alpha; with an opaque accent instead, a
            // half-transparent disabled button would turn more solid as the hover amount grows.
            const auto target = on ? fill.brighter (0.08f)
                                   : paletteColour (ThemeRole::accent).withAlpha (fill.getFloatAlpha());
            fill = fill.interpolatedWith (target, h);
        }
    }

    const auto border = paletteColour (ThemeRole::subtleOutline).withMultipliedAlpha (enabled ? 1.0f : 0.5f);
    const auto bounds = button.getLocalBounds();

    if (hasSliderParent (button))
    {
        // Trimming 1 px from each side leaves a 2 px gap between two buttons that touch. Unlike
        // the buttons below, these keep their border while toggled on.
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

// One size whatever the button's height. drawButtonText takes its font from here and derives its
// side insets from it, so another size moves the text's limits as well.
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
        // A slider's small buttons use their whole bounds for a single line, as the insets below
        // would take up much of their width.
        g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
        return;
    }

    // The top and bottom insets are 4 px, or 30% of the height on low buttons: 3 px at a height of
    // 10.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // A side joined to another button gets a smaller inset. A 100 by 24 button has a cornerSize of
    // 12, so a free side gets 2 + 6 = 8 px and a joined one 2 + 3 = 5 px, each capped at 0.6 of
    // the font's height.
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // On a button too narrow for its insets no text is drawn at all.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth,
                          button.getHeight() - yIndent * 2, juce::Justification::centred, 2);
}

void PlinovaLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool isHighlighted, bool isDown)
{
    // The box is 16 px square, 4 px from the left and centred vertically: y is 4 in a 24 px high
    // button. It ends at x = 20, and the text starts at 28, so moving or widening the box means
    // moving the text's left trim too.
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
    // The box outline uses tickDisabledColourId in both states, despite the id's name; a disabled
    // box differs by its halved alpha. The inside is not filled.
    g.setColour (ownColourOr (component, juce::ToggleButton::tickDisabledColourId, ThemeRole::outline)
                     .withMultipliedAlpha (k));
    g.drawRoundedRectangle (x, y, w, h, 3.0f, 1.0f);

    if (ticked)
    {
        // The three points are fractions of the box, so the tick scales with it. In a 16 px box at
        // (4, 4) it runs from (7.5, 12.3) down to (11, 15.8) and up to (16.8, 8.8).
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
    // The arrow is placed from the right edge, between 14 and 6 px before it, and ignores the
    // button area passed in. positionComboBoxText ends the text 20 px before that edge, which
    // leaves 6 px between them; change the two together.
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
    // The label ends 20 px before the box's right edge whatever the inset: in a 120 px box it
    // spans 8 to 100 for a form control and 4 to 100 otherwise.
    label.setBounds (inset, 0, box.getWidth() - inset - 20, box.getHeight());
    label.setFont (getComboBoxFont (box));
    // Copied onto the label because drawLabel looks at the label's own colour first and knows
    // nothing of the box. The copy holds until the box's text is positioned again, so a new
    // palette reaches the label only then.
    label.setColour (juce::Label::textColourId,
                     ownColourOr (box, juce::ComboBox::textColourId, ThemeRole::textPrimary));
}

juce::PopupMenu::Options PlinovaLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // In a desktop window with a native title bar, the list opens as a child of that window and is
    // placed within it. Elsewhere, also when the top-level component is no ResizableWindow, the
    // framework's options stand and the list gets a window of its own.
    auto options = juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label);
    auto* window = dynamic_cast<juce::ResizableWindow*> (box.getTopLevelComponent());
    if (window != nullptr && window->isOnDesktop() && window->isUsingNativeTitleBar())
        return options.withParentComponent (window);
    return options;
}

void PlinovaLookAndFeel::preparePopupMenuWindow (juce::Component& menuWindow)
{
    // The framework's own preparation comes first. A menu on the desktop has no parent component
    // and leaves no line in the log.
    juce::LookAndFeel_V4::preparePopupMenuWindow (menuWindow);
    // A list shown inside a window has no window of its own that the desktop
    // could name; the log says where it opened.
    if (auto* parent = menuWindow.getParentComponent())
        juce::Logger::writeToLog ("[ui] list shown inside \"" + parent->getTopLevelComponent()->getName() + "\"");
}

//==============================================================================
void PlinovaLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A slider's text box gets its frame from the palette, whatever background the label has. Any
    // other label is filled only if a background was set on the label itself, so by default its
    // parent shows through.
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

    // While the label is edited its text editor shows the text, and drawing it here as well could
    // let the old text show behind it. The background above is still painted.
    if (label.isBeingEdited())
        return;

    const auto font = getLabelFont (label);
    g.setFont (font);
    g.setColour (ownColourOr (label, juce::Label::textColourId, ThemeRole::textPrimary)
                     .withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));

    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // As many whole lines as fit: an area 40 px high with a 15 px font gives 2. The minimum of 1
    // still draws text in a label lower than one line.
    const int lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
    g.drawFittedText (label.getText(), area, label.getJustificationType(), lines,
                      label.getMinimumHorizontalScale());
}

juce::Font PlinovaLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto font = label.getFont();
    const auto name = font.getTypefaceName();
    // A font that names a typeface of its own is returned untouched. A default sans-serif one
    // becomes the UI font at 0.81 of its height, so 15 asks for 12.15; it keeps bold, but other
    // styles such as underline are lost.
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
        // Styles with several thumbs, and the others not covered here, need the minimum and
        // maximum positions, which the drawing below does not use, so the framework draws them.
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
        // sliderPos is a pixel coordinate on the same axis as x, not a 0 to 1 value. With x = 10
        // and sliderPos = 60 the value bar is 50 px long, and the thumb is centred on its end. A
        // position left of x gives a bar of length 0.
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
        // Upright sliders grow from the bottom, so the value bar hangs from the thumb down to the
        // lower edge. With y = 10, height = 100 and sliderPos = 40 it covers 40 to 110, which is
        // 70 px.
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
    // Everything in the knob is sized from R, 46% of the shorter side. At 50 by 50, R is 23 and
    // the ring about 2.8 px thick. arcRadius is the middle of the stroke, so the ring's outer edge
    // falls on R. The lower limits keep the lines visible on small knobs.
    const float R = 0.46f * (float) juce::jmin (width, height);
    const float s = juce::jmax (0.12f * R, 1.5f);
    const float arcRadius = R - s / 2.0f;
    // position runs from 0 to 1 and is mapped linearly between the two angles, which are in
    // radians, clockwise from the top.
    const float angle = startAngle + position * (endAngle - startAngle);
    const juce::PathStrokeType stroke (s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path ring;
    ring.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (paletteColour (ThemeRole::knobRing));
    g.strokePath (ring, stroke);

    // At position 0 the bare ring is shown, without a value arc.
    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
        g.setColour (ownColourOr (slider, juce::Slider::trackColourId, ThemeRole::highlight));
        g.strokePath (value, stroke);
    }

    // The body stays inside the ring with a small gap: in the 50 px example r is 23 - 2.76 - 1.84
    // = 18.4.
    const float r = R - s - juce::jmax (0.08f * R, 1.0f);
    g.setColour (paletteColour (ThemeRole::knobBody));
    g.fillEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);

    const float w = juce::jmax (0.12f * r, 1.5f);
    juce::Path pointer;
    // Built pointing straight up from the origin, between 0.3 and 0.85 of the body's radius. It is
    // rotated first and moved to the centre after that, since the rotation turns about the origin;
    // in the other order the pointer would swing away from the knob.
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
    // Puts the text box at the left, centred in height, and the buttons 2 px to its right in a
    // fixed 66 px, whatever text box position the slider asks for. A 30 px high slider with an 80
    // by 20 box gets the box at (0, 5) and the buttons at (82, 5), 66 by 21.
    const int top = (slider.getHeight() - boxH) / 2;
    layout.textBoxBounds = { 0, top, boxW, boxH };
    layout.sliderBounds = { boxW + 2, top, 66, boxH + 1 };
    return layout;
}

// Popup menus --------------------------------------------------------------

void PlinovaLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (paletteColour (ThemeRole::controlBackground));
    g.setColour (paletteColour (ThemeRole::outline));
    g.drawRect (0, 0, width, height, 1);
}

// Used both to measure an item in getIdealPopupMenuItemSize and to draw it in drawPopupMenuItem; a
// different font in one of them would clip or squeeze the text.
juce::Font PlinovaLookAndFeel::getPopupMenuFont()
{
    return uiFont (16.0f);
}

void PlinovaLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                                    int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 10;
        return;
    }
    const auto font = getPopupMenuFont();
    // The row height follows the font, and the requested standard height is ignored. A 16 px high
    // font gives a 22 px row and a width of the text plus 2 * 22 + 28 = 72 px, the room for
    // margins and marks.
    idealHeight = juce::roundToInt (font.getHeight()) + 6;
    idealWidth = (int) std::ceil (font.getStringWidthFloat (text)) + 2 * idealHeight + 28;
}

void PlinovaLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     const juce::String& sectionName)
{
    // The side margin is a twentieth of the width, up to 5 px: 3 px at 60 and 5 px from 100 on.
    // The extra 1 px on each side keeps the text off the edge when the margin is 0.
    const int m = juce::jmin (area.getWidth() / 20, 5);
    g.setFont (getPopupMenuFont());
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.drawFittedText (sectionName, area.getX() + m + 1, area.getY() + 1, juce::jmax (0, area.getWidth() - 2 - 2 * m),
                      area.getHeight() - 2, juce::Justification::centredLeft, 1);
}

void PlinovaLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour (paletteColour (ThemeRole::outline));
        g.fillRect (area.getX() + 6, area.getY() + area.getHeight() / 2, juce::jmax (0, area.getWidth() - 12), 1);
        return;
    }

    juce::Colour colour;
    // A disabled item under the pointer is not highlighted. On the accent fill the text is white,
    // and an item's own textColour counts only without it.
    if (isHighlighted && isActive)
    {
        g.setColour (paletteColour (ThemeRole::accent));
        g.fillRect (area);
        colour = juce::Colours::white;
    }
    else
    {
        colour = textColour != nullptr ? *textColour : paletteColour (ThemeRole::textPrimary);
        if (! isActive)
            colour = colour.withMultipliedAlpha (0.5f);
    }

    auto label = text;
    int x = area.getX() + 10;
    int width = juce::jmax (0, area.getWidth() - 20);
    // Each leading space of the text becomes 5 px of indent, whatever width a space has in the
    // font: two spaces move the label 10 px to the right and take 10 px from its width.
    while (label.startsWithChar (' '))
    {
        label = label.substring (1);
        x += 5;
        width = juce::jmax (0, width - 5);
    }

    const float c = (float) area.getY() + (float) area.getHeight() / 2.0f;
    if (icon != nullptr)
    {
        // An icon takes the place of the tick and moves the label right by the row's height plus 8
        // px. In a 24 px row the slot is 32 px and the icon is drawn within 20 by 20 px; a smaller
        // icon is centred, not enlarged. In a row too narrow for it the target is empty and
        // nothing is drawn.
        const int slot = juce::jmin (width, area.getHeight() + 8);
        const int side = juce::jmin (width, area.getHeight());
        const juce::Rectangle<float> target ((float) x + 2.0f, (float) area.getY() + 2.0f, (float) side - 4.0f,
                                             (float) area.getHeight() - 4.0f);
        if (! target.isEmpty())
            icon->drawWithin (g, target, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        x += slot;
        width -= slot;
    }
    else if (isTicked)
    {
        const float x0 = (float) (x + width - 16);
        juce::Path tick;
        tick.startNewSubPath (x0 + 4.0f, c + 0.5f);
        tick.lineTo (x0 + 6.0f, c + 2.5f);
        tick.lineTo (x0 + 10.0f, c - 3.5f);
        g.setColour (colour);
        g.strokePath (tick, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (hasSubMenu)
    {
        // The chevron scales with the row: 25 px high gives 7 px of width. It then takes 13 px off
        // the right end, before the shortcut and the label are placed, so neither runs under it.
        const float a = 0.28f * (float) area.getHeight();
        const float right = (float) (x + width);
        juce::Path chevron;
        chevron.startNewSubPath (right - a, c - 0.6f * a);
        chevron.lineTo (right, c);
        chevron.lineTo (right - a, c + 0.6f * a);
        g.setColour (colour);
        g.strokePath (chevron, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        width = juce::jmax (0, width - (int) (a + 6.0f));
    }

    const auto font = getPopupMenuFont();
    g.setColour (colour);
    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is right-aligned in up to 80 px, with an ellipsis if it is longer, and that
        // width is taken from the label, so the two do not overlap.
        const int w = juce::jmin (width, 80);
        g.setFont (font.withHeight (font.getHeight() - 1.0f));
        g.drawText (shortcutKeyText, x + width - w, area.getY(), w, area.getHeight(), juce::Justification::centredRight, true);
        width -= w;
    }
    g.setFont (font);
    g.drawFittedText (label, x, area.getY(), juce::jmax (0, width), area.getHeight(), juce::Justification::centredLeft, 1);
}

void PlinovaLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    g.fillAll (paletteColour (ThemeRole::barBackground));
}

juce::Font PlinovaLookAndFeel::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return makeUiFont (13.0f);
}

int PlinovaLookAndFeel::getMenuBarItemWidth (juce::MenuBarComponent& bar, int index, const juce::String& text)
{
    // Measured with the same font drawMenuBarItem draws with. A 25 px high bar adds 10 px, so the
    // centred text has 5 px free on each side.
    return (int) std::ceil (getMenuBarFont (bar, index, text).getStringWidthFloat (text))
           + juce::roundToInt (0.4f * (float) bar.getHeight());
}

void PlinovaLookAndFeel::drawMenuBarItem (juce::Graphics& g, int width, int height, int index, const juce::String& text,
                                         bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& bar)
{
    // An item whose menu is open stays lit although the pointer has moved on into the menu.
    if (isMouseOverItem || isMenuOpen)
    {
        g.setColour (paletteColour (ThemeRole::controlBackground));
        g.fillRect (juce::Rectangle<int> (width, height).reduced (1));
        g.setColour (paletteColour (ThemeRole::textPrimary));
    }
    else
    {
        g.setColour (paletteColour (ThemeRole::textSecondary));
    }
    g.setFont (getMenuBarFont (bar, index, text));
    g.drawFittedText (text, 0, 0, width, height, juce::Justification::centred, 1);
}

// Alert windows ------------------------------------------------------------

void PlinovaLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                       juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    constexpr int iconColumn = 80; // where the framework's layout starts the text
    constexpr int textTop = 30;
    constexpr float disc = 48.0f;

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // The outline comes first: half of its 2 px stroke falls outside the component, and the fill,
    // 1 px further in, covers what reaches past the edge. A 1 px line is left.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // The disc and mark of CustomConfirmDialog, level with the title.
        const bool warning = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon;
        // Centres the 48 px disc in the 80 px column: with bounds starting at 1 it spans x = 17 to
        // 65.
        const auto area = juce::Rectangle<float> ((float) bounds.getX() + ((float) iconColumn - disc) / 2.0f, (float) textTop,
                                                  disc, disc);
        // Any type that is neither a warning nor an information gets the question mark.
        const auto mark = warning ? "!" : alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
        CustomConfirmDialog::paintIconDisc (g, area, warning, mark, alert.findColour (juce::AlertWindow::backgroundColourId),
                                            25.0f);
        iconSpaceUsed = iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts right of the icon column, or at the left edge without an icon, and its area
    // ends 20 px plus the button height short of the box's height.
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, textTop, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

juce::Array<int> PlinovaLookAndFeel::getWidthsForTextButtons (juce::AlertWindow& window,
                                                             const juce::Array<juce::TextButton*>& buttons)
{
    auto widths = LookAndFeel_V4::getWidthsForTextButtons (window, buttons);
    // 90 px is a lower limit: a button the framework makes 60 px wide becomes 90, and one of 130
    // stays as it is.
    for (auto& w : widths)
        w = juce::jmax (w, 90);
    return widths;
}

// The alert window lays out its title and message in these fonts and hands the finished textLayout
// to drawAlertBox, which therefore sets no font itself.
juce::Font PlinovaLookAndFeel::getAlertWindowTitleFont() { return uiFont (24.0f, true); }
juce::Font PlinovaLookAndFeel::getAlertWindowMessageFont() { return makeUiFont (14.5f); }
juce::Font PlinovaLookAndFeel::getAlertWindowFont() { return makeUiFont (14.0f); }

// File browser rows -----------------------------------------------------------

void PlinovaLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File& file,
                                             const juce::String& filename, juce::Image* icon,
                                             const juce::String& fileSizeDescription,
                                             const juce::String& fileTimeDescription, bool isDirectory,
                                             bool isItemSelected, int itemIndex,
                                             juce::DirectoryContentsDisplayComponent& display)
{
    // Only a list's row is the list's item at itemIndex (a tree's index
    // counts within its branch).
    juce::String shown (filename);
    const auto& contents = display.directoryContentsList;
    juce::DirectoryContentsList::FileInfo info;
    // The order of the tests matters: getFileInfo fails on an index outside the list and fills
    // info otherwise. Comparing the file then guards against a list that has changed since the row
    // got its file. If a test fails, the name passed in is drawn.
    if (dynamic_cast<juce::FileListComponent*> (&display) != nullptr && contents.getFileInfo (itemIndex, info)
        && contents.getFile (itemIndex) == file)
        shown = info.filename;
    LookAndFeel_V4::drawFileBrowserRow (g, width, height, file, shown, icon, fileSizeDescription, fileTimeDescription,
                                        isDirectory, isItemSelected, itemIndex, display);
}

// Document-window title bars -------------------------------------------------

void PlinovaLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                     int titleX, int titleW, const juce::Image* icon, bool textOnLeft)
{
    if (w == 0 || h == 0)
        return;

    const bool active = window.isActiveWindow();
    // An inactive window's bar is blended 18% towards the dialog background; its icon and text
    // fade as well.
    g.fillAll (active ? paletteColour (ThemeRole::titleBarBackground)
                      : paletteColour (ThemeRole::titleBarBackground)
                            .interpolatedWith (paletteColour (ThemeRole::dialogBackground), 0.18f));

    int textX = titleX + 8;
    int textW = juce::jmax (0, titleW - 16);
    if (icon != nullptr && icon->isValid())
    {
        const int iconH = juce::jmin (h - 8, 18);
        // The width follows the image's proportions: a 32 by 16 icon drawn 18 px high is 36 px
        // wide and takes a 42 px slot, which is cut from the title's room. The height test avoids
        // a division by zero.
        const int iconW = icon->getHeight() > 0 ? juce::roundToInt ((float) iconH * (float) icon->getWidth() / (float) icon->getHeight()) : iconH;
        const int slot = juce::jmin (textW, iconW + 6);
        g.setOpacity (active ? 1.0f : 0.72f);
        g.drawImageWithin (*icon, textX + (slot - iconW) / 2, (h - iconH) / 2, iconW, iconH,
                           juce::RectanglePlacement::centred);
        // Restores full opacity, so that the fade of an inactive window's icon does not carry over
        // to later drawing.
        g.setOpacity (1.0f);
        textX += slot;
        textW -= slot;
    }

    g.setColour (paletteColour (ThemeRole::titleBarText).withMultipliedAlpha (active ? 1.0f : 0.76f));
    // 46% of the bar's height, but at least 12: a 30 px bar gives 13.8, a 20 px bar 12.
    g.setFont (makeUiFont (juce::jmax (0.46f * (float) h, 12.0f)));
    g.drawText (window.getName(), textX, 0, juce::jmax (0, textW), h,
                textOnLeft ? juce::Justification::centredLeft : juce::Justification::centred, true);
}

// Tooltips -----------------------------------------------------------------

juce::TextLayout PlinovaLookAndFeel::makeTooltipLayout (const juce::String& text, float maxWidth)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centred);
    attributed.append (text, makeUiFont (11.5f), paletteColour (ThemeRole::textPrimary));
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (attributed, maxWidth);
    return layout;
}

juce::Rectangle<int> PlinovaLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    // Lines may be 420 px wide, less in a narrow area: 300 px allows 260. Below 160 px the floor
    // of 120 applies.
    const auto maxWidth = (float) juce::jmax (120, juce::jmin (parentArea.getWidth() - 40, 420));
    const auto layout = makeTooltipLayout (text, maxWidth);
    // The 16 and 12 px are the padding, 8 px at each side and 6 px above and below; drawTooltip
    // takes the same amounts off again, so they must change together.
    const int w = juce::roundToInt (layout.getWidth()) + 16;
    const int h = juce::roundToInt (layout.getHeight()) + 12;
    // Offset to the right of and below the pointer so as not to lie under it, then pushed back,
    // and shrunk if need be, to stay inside the given area.
    return juce::Rectangle<int> (screenPos.x + 12, screenPos.y + 18, w, h).constrainedWithin (parentArea);
}

void PlinovaLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (paletteColour (ThemeRole::barBackground));
    g.setColour (paletteColour (ThemeRole::outline));
    g.drawRect (0, 0, width, height, 1);
    // Lines are broken again at the width left inside the padding; the minimum of 1 keeps that
    // width positive in a very narrow tooltip.
    const auto layout = makeTooltipLayout (text, (float) juce::jmax (1, width - 16));
    layout.draw (g, juce::Rectangle<float> (8.0f, 6.0f, (float) (width - 16), (float) (height - 12)));
}
} // namespace plinova
