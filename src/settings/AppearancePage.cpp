/*
 * Shows the built-in themes as a grid of clickable preview cards. A click travels from a card's
 * mouseUp through onClick to AppearancePage::cardClicked, which updates the selection on the cards
 * and then passes the theme id to the page's callback. Each card uses two sources of colour: its
 * frame and caption follow the active palette, while the miniature is painted from the card's own
 * theme.
 */
#include "settings/AppearancePage.h"

#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
// Only the theme's address is kept, so the palette passed in must outlive the card.
ThemePreviewCard::ThemePreviewCard (const ThemePalette& theme, bool selected) : theme_ (&theme), selected_ (selected)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ThemePreviewCard::setSelected (bool selected)
{
    // cardClicked calls this on every card, so the early return limits repainting to the cards
    // whose state changes.
    if (selected == selected_)
        return;
    selected_ = selected;
    repaint();
}

void ThemePreviewCard::mouseEnter (const juce::MouseEvent&)
{
    hovered_ = true;
    repaint();
}

void ThemePreviewCard::mouseExit (const juce::MouseEvent&)
{
    hovered_ = false;
    repaint();
}

void ThemePreviewCard::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the release to the component where the press began, even when the pointer has
    // left it. The bounds test lets a user cancel by dragging off the card.
    if (getLocalBounds().contains (e.getPosition()) && onClick)
        onClick();
}

void ThemePreviewCard::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds().toFloat();
    auto box = juce::Rectangle<float> (bounds.getX() + 1.0f, bounds.getY() + 1.0f, juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                       juce::jmax (0.0f, bounds.getHeight() - 2.0f));
    g.setColour (paletteColour (ThemeRole::dialogBackground));
    g.fillRoundedRectangle (box, 6.0f);

    auto band = box.withHeight (juce::jmin (box.getHeight(), 22.0f));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f, true));
    g.drawText (theme_->displayName, band.reduced (8.0f, 0.0f), juce::Justification::centredLeft, true);

    // A 220 x 176 card gives a 218 x 174 box; less the 22 caption band, 8 at each side and 8 at
    // the bottom, the miniature gets 202 x 144.
    auto mini = box.withTrimmedTop (band.getHeight()).reduced (8.0f, 0.0f).withTrimmedBottom (8.0f);
    if (mini.getWidth() > 0.0f && mini.getHeight() > 0.0f)
        paintMiniature (g, mini);

    // Strokes are centred on their path. This inset puts the path 1.5 px inside the component, so
    // even the 2 px selection line stays within its edges.
    const auto outlineBox = box.reduced (0.5f);
    if (selected_)
    {
        g.setColour (paletteColour (ThemeRole::accent));
        g.drawRoundedRectangle (outlineBox, 6.0f, 2.0f);
    }
    else if (hovered_)
    {
        g.setColour (paletteColour (ThemeRole::accent).withAlpha (0.5f));
        g.drawRoundedRectangle (outlineBox, 6.0f, 1.4f);
    }
    else
    {
        g.setColour (paletteColour (ThemeRole::outline));
        g.drawRoundedRectangle (outlineBox, 6.0f, 1.0f);
    }
}

void ThemePreviewCard::paintMiniature (juce::Graphics& g, juce::Rectangle<float> area) const
{
    const auto role = [this] (ThemeRole r) { return theme_->colour (r); };
    // Restores the clip region on return; without it the card outline that paint draws afterwards
    // would be cut to the miniature's area.
    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, 4.0f);
    g.reduceClipRegion (clip);

    g.setColour (role (ThemeRole::windowBackground));
    g.fillRect (area);

    // Title strip with its two dots and a title bar.
    auto inner = area;
    // Each part is cut off inner, so the next one starts where the last ended. From 144 px of
    // height, 12 for this strip, 2 and 3 for gaps and 12 for the toolbar leave 115 for the pads
    // and deck.
    auto strip = inner.removeFromTop (juce::jmin (12.0f, inner.getHeight()));
    g.setColour (role (ThemeRole::titleBarBackground));
    g.fillRect (strip);
    g.setColour (role (ThemeRole::accent));
    for (float x : { 6.0f, 13.0f })
        g.fillEllipse (strip.getX() + x, strip.getCentreY() - 2.4f, 4.8f, 4.8f);
    const juce::Rectangle<float> titleBar (strip.getX() + 20.0f, strip.getCentreY() - 2.0f, 32.0f, 4.0f);
    g.setColour (role (ThemeRole::emptyPadBackground));
    g.fillRect (titleBar);
    g.setColour (role (ThemeRole::success));
    g.fillRect (titleBar.withWidth (14.4f));

    // Toolbar: three equal buttons.
    inner.removeFromTop (juce::jmin (2.0f, inner.getHeight()));
    auto toolbar = inner.removeFromTop (juce::jmin (12.0f, inner.getHeight())).reduced (3.0f, 0.0f);
    // Three buttons have two gaps of 2 px between them, hence the 4: a 196 px toolbar gives
    // buttons of 64 px.
    const float buttonWidth = juce::jmax (0.0f, (toolbar.getWidth() - 4.0f) / 3.0f);
    for (int i = 0; i < 3; ++i)
    {
        const juce::Rectangle<float> b (toolbar.getX() + (float) i * (buttonWidth + 2.0f), toolbar.getY(), buttonWidth, toolbar.getHeight());
        g.setColour (role (ThemeRole::controlBackground));
        g.fillRect (b);
        // The tints are translucent and go over the fill just drawn, so they blend with it; the
        // middle button keeps the plain fill.
        if (i == 0)
            g.setColour (role (ThemeRole::accent).withAlpha (0.55f));
        else if (i == 2)
            g.setColour (role (ThemeRole::success).withAlpha (0.45f));
        if (i != 1)
            g.fillRect (b);
    }

    // Pad grid on the left, deck panel on the right.
    inner.removeFromTop (juce::jmin (3.0f, inner.getHeight()));
    inner = inner.reduced (3.0f, 0.0f).withTrimmedBottom (3.0f);
    // The deck takes its 40 % before the gap is removed. From 196 px it gets 78.4, and after the 3
    // px gap the pads keep 114.6, or 55.8 per cell.
    auto deck = inner.removeFromRight (inner.getWidth() * 0.4f);
    inner.removeFromRight (juce::jmin (3.0f, inner.getWidth()));
    const float cellW = juce::jmax (0.0f, (inner.getWidth() - 3.0f) / 2.0f);
    const float cellH = juce::jmax (0.0f, (inner.getHeight() - 3.0f) / 2.0f);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
        {
            const juce::Rectangle<float> cell (inner.getX() + (float) c * (cellW + 3.0f), inner.getY() + (float) r * (cellH + 3.0f), cellW, cellH);
            // The lower left cell stands for an empty pad, and the upper left one gets an accent
            // ring below.
            g.setColour (role (r == 1 && c == 0 ? ThemeRole::emptyPadBackground : ThemeRole::neutralFill));
            g.fillRoundedRectangle (cell, 2.0f);
            if (r == 0 && c == 0)
            {
                g.setColour (role (ThemeRole::accent));
                g.drawRoundedRectangle (cell, 2.0f, 1.2f);
            }
        }

    g.setColour (role (ThemeRole::deckSectionBackground));
    g.fillRect (deck);
    auto deckInner = deck.reduced (3.0f);
    // The meters come off first so that the disc is sized and centred in what remains. For a 72.4
    // x 101 remainder its diameter is 0.68 * 72.4, about 49.
    auto meters = deckInner.removeFromBottom (juce::jmin (5.0f, deckInner.getHeight()));
    const float d = 0.68f * juce::jmin (deckInner.getWidth(), deckInner.getHeight());
    const auto disc = juce::Rectangle<float> (d, d).withCentre (deckInner.getCentre());
    g.setColour (role (ThemeRole::knobBody));
    g.fillEllipse (disc);
    g.setColour (role (ThemeRole::knobRing));
    g.drawEllipse (disc, 1.0f);
    g.setColour (role (ThemeRole::accent));
    g.fillEllipse (disc.getCentreX() - 1.2f, disc.getY() + 2.0f, 2.4f, 2.4f);
    const float meterW = juce::jmax (0.0f, (meters.getWidth() - 4.0f) / 3.0f);
    const ThemeRole meterRoles[3] = { ThemeRole::buttonBackground, ThemeRole::success, ThemeRole::buttonBackground };
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (role (meterRoles[i]));
        g.fillRect (meters.getX() + (float) i * (meterW + 2.0f), meters.getY(), meterW, meters.getHeight());
    }
}

int AppearancePage::columnsFor (int contentWidth, int cardCount)
{
    // A column needs 220 px plus a 12 px gap, and the added 12 makes up for the last column having
    // no gap. Three columns therefore fit from 684 px: (684 + 12) / 232 = 3, while 683 gives 2.
    // The minimum of 1 also covers an empty card list and keeps the division in resized valid.
    return juce::jmax (1, juce::jmin ((contentWidth + 12) / 232, cardCount));
}

AppearancePage::AppearancePage (const juce::String& activeThemeId, std::function<void (const juce::String&)> onThemeSelected)
    : onThemeSelected_ (std::move (onThemeSelected))
{
    title_.setText ("Theme", juce::dontSendNotification);
    form::configureSectionTitle (title_);
    addAndMakeVisible (title_);

    for (const auto* theme : builtInThemes())
    {
        auto card = std::make_unique<ThemePreviewCard> (*theme, theme->id == activeThemeId);
        // The id is copied into the lambda, so the click doesn't depend on the loop variable.
        // Capturing this is fine for as long as the page owns the card.
        card->onClick = [this, id = theme->id] { cardClicked (id); };
        addAndMakeVisible (*card);
        cards_.push_back (std::move (card));
    }

    description_.setText (juce::String::fromUTF8 ("Pick a theme \xe2\x80\x94 the whole app (including this window) switches instantly."),
                          juce::dontSendNotification);
    form::configureDescription (description_);
    addAndMakeVisible (description_);
}

void AppearancePage::cardClicked (const juce::String& themeId)
{
    // The selection moves before the callback runs, so the cards already show the new choice when
    // outside code reacts to it.
    for (auto& card : cards_)
        card->setSelected (card->theme().id == themeId);
    if (onThemeSelected_)
        onThemeSelected_ (themeId);
}

void AppearancePage::resized()
{
    auto content = getLocalBounds().reduced (16);
    content.setSize (juce::jmax (0, content.getWidth()), juce::jmax (0, content.getHeight()));
    title_.setBounds (content.removeFromTop (juce::jmin (content.getHeight(), 20)));
    content.removeFromTop (juce::jmin (content.getHeight(), 8));

    const int count = (int) cards_.size();
    const int columns = columnsFor (content.getWidth(), count);
    // Shares out the width left after the gaps between columns: 700 px with three columns gives
    // (700 - 24) / 3 = 225, and a height of 180.
    const int w = (content.getWidth() - 12 * columns + 12) / columns;
    const int h = juce::roundToInt (w * 0.8);
    // Cards fill row by row: with three columns, index 4 lands in column 1 of row 1, one card and
    // one gap in from the left and from the top.
    for (int i = 0; i < count; ++i)
        cards_[(size_t) i]->setBounds (content.getX() + (i % columns) * (w + 12), content.getY() + (i / columns) * (h + 12),
                                       juce::jmax (0, w), juce::jmax (0, h));

    description_.setBounds (content.removeFromBottom (juce::jmin (content.getHeight(), 36)));
}
} // namespace plinova
