/*
 * Draws and animates the start-up card. A 30 Hz timer, started by the constructor, moves one
 * shared value, the spinner phase, and asks for a repaint; paint then redraws the whole card from
 * the member strings, the logo and that phase. The layout is a column from which rows are cut top
 * to bottom, so the order of the takeRow calls is the layout.
 */
#include "app/SplashScreenComponent.h"

#include "app/AppLogo.h"
#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
constexpr float twoPi = 6.2831855f;
} // namespace

SplashScreenComponent::SplashScreenComponent (const juce::String& versionText)
    : logo_ (createAppLogoDrawable())
{
    const auto trimmed = versionText.trim();
    // The "v" is added only to a real version: " 1.2 " becomes "v1.2", while blank text stays
    // empty and leaves its row blank.
    versionText_ = trimmed.isEmpty() ? juce::String() : "v" + trimmed;
    setSize (width, height);
    startTimerHz (30);
}

SplashScreenComponent::~SplashScreenComponent()
{
    stopTimer();
}

void SplashScreenComponent::advanceSpinner()
{
    // At 30 steps a second this is 2.25 radians a second, one turn in about 2.8 seconds. Wrapping
    // keeps the phase from growing and losing float precision.
    spinnerPhase_ += 0.075f;
    if (spinnerPhase_ > twoPi)
        spinnerPhase_ -= twoPi;
}

void SplashScreenComponent::timerCallback()
{
    advanceSpinner();
    repaint();
}

void SplashScreenComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    juce::ColourGradient gradient (juce::Colour (0xff151519), bounds.getTopLeft(), juce::Colour (0xff32191d),
                                   bounds.getBottomRight(), false);
    gradient.addColour (0.55, juce::Colour (0xff1c1c22));
    g.setGradientFill (gradient);
    g.fillAll();

    auto column = getLocalBounds();
    column.setX (column.getX() + 34);
    column.setWidth (juce::jmax (0, getWidth() - 68));
    column.setY (column.getY() + 28);
    column.setHeight (juce::jmax (0, getHeight() - 56));

    // A row is never taller than what is left. The rows ask for 268 of the column's 264 pixels, so
    // the last one, the status text, gets 16 instead of 20.
    auto takeRow = [&column] (int nominal) { return column.removeFromTop (juce::jmin (nominal, column.getHeight())); };

    const auto logoRow = takeRow (88);
    if (logo_ != nullptr)
    {
        const auto box = juce::Rectangle<int> (76, 76).withCentre (logoRow.getCentre()).toFloat();
        logo_->drawWithin (g, box, juce::RectanglePlacement::centred, 1.0f);
    }
    takeRow (12);

    auto drawRow = [&g] (juce::Rectangle<int> row, const juce::String& text, ThemeRole role, const juce::Font& font) {
        g.setColour (paletteColour (role));
        g.setFont (font);
        g.drawFittedText (text, row, juce::Justification::centred, 1);
    };

    drawRow (takeRow (30), appName_, ThemeRole::fixedTextPrimary, uiFont (20.0f, true));
    drawRow (takeRow (20), versionText_, ThemeRole::fixedTextFaint, uiFont (16.0f));
    takeRow (6);
    drawRow (takeRow (22), tagline_, ThemeRole::fixedTextSecondary, makeUiFont (15.0f, true).italicised());
    takeRow (28);

    const auto spinnerRow = takeRow (34);
    const juce::Rectangle<int> box (spinnerRow.getX() + (spinnerRow.getWidth() - 28) / 2,
                                    spinnerRow.getY() + (spinnerRow.getHeight() - 28) / 2, 28, 28);
    const auto accent = paletteColour (ThemeRole::accent);
    g.setColour (accent.withAlpha (0.16f));
    g.drawEllipse (box.toFloat().reduced (2.0f), 2.0f);

    juce::Path arc;
    const auto centre = box.toFloat().getCentre();
    // The arc covers a fixed 4.46 radians, about 256 degrees, and only its start moves with the
    // phase.
    arc.addCentredArc (centre.x, centre.y, 10.64f, 10.64f, 0.0f, spinnerPhase_, spinnerPhase_ + 4.4610615f, true);
    g.setColour (accent);
    g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    takeRow (8);
    drawRow (takeRow (20), statusText_, ThemeRole::fixedTextFaint, uiFont (14.0f));
}
} // namespace plinova
