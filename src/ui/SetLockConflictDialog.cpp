/*
 * Draws the lock conflict dialog and passes the operator's choice on as a Result. The three cards
 * and the two footer buttons all end in finish(), which closes the surrounding dialog window and
 * then calls onResult; the lock itself is not touched here. Layout is split in two: resized()
 * places the child components and stores holderBox_, and paint() draws the header, the holder box
 * and the captions around them. The two share the constants below and some plain numbers, so a
 * change of spacing in one usually needs the same change in the other.
 */
#include "ui/SetLockConflictDialog.h"

#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
// At the fixed size of 660 x 468 these give a content area 604 px wide, from y 26 to y 416, where
// the footer begins.
constexpr int contentInset = 28;
constexpr int contentTop = 26;
constexpr int footerHeight = 52;
constexpr int headerHeight = 70;
// Both the box and the space reserved for it use this height, so the caption and the cards below
// move along with it.
constexpr int holderHeight = 68;
} // namespace

// The title also serves as component name and button text, but paintButton() draws the title
// member; changing the button text later would not change the card.
SetLockConflictDialog::ChoiceCardButton::ChoiceCardButton (const juce::String& cardTitle, const juce::String& cardSubtitle,
                                                           int cardGlyph, juce::Colour colour)
    : juce::Button (cardTitle), title (cardTitle), subtitle (cardSubtitle), glyph (cardGlyph), cardColour (colour)
{
    setButtonText (cardTitle);
}

void SetLockConflictDialog::ChoiceCardButton::paintButton (juce::Graphics& g, bool isHovered, bool isDown)
{
    const float w = (float) getWidth();
    // Pressed is tested before hovered, since a pressed card is normally hovered as well.
    g.setColour (isDown ? cardColour.withAlpha (0.78f) : isHovered ? cardColour.withAlpha (0.55f)
                                                                  : paletteColour (ThemeRole::outline));
    // Half a pixel inwards puts the 1 px line fully inside the bounds; on the edge itself half of
    // it would be clipped.
    g.drawRect (getLocalBounds().toFloat().reduced (0.5f), 1.0f);

    // The icon square is centred for whatever width the card has and ends at y 64, above the title
    // at 74.
    const juce::Rectangle<float> square ((w - 40.0f) / 2.0f, 24.0f, 40.0f, 40.0f);
    g.setColour (cardColour.withAlpha (0.16f));
    g.fillRect (square);

    // 9 px of margin on each side leave 22 of the square's 40 px for the glyph.
    const auto box = juce::Rectangle<float> (square.getX() + 9.0f, square.getY() + 9.0f, 22.0f, 22.0f);
    g.setColour (cardColour);
    if (glyph == 0)
    {
        juce::Path lens;
        lens.startNewSubPath (box.getX(), box.getCentreY());
        // A quadratic curve reaches only halfway to its control point. With the controls 2 px
        // outside the box, the lens runs from 4.5 to 17.5 px within the 22, so it is 13 px high.
        lens.quadraticTo (box.getCentreX(), box.getY() - 2.0f, box.getRight(), box.getCentreY());
        lens.quadraticTo (box.getCentreX(), box.getBottom() + 2.0f, box.getX(), box.getCentreY());
        lens.closeSubPath();
        g.strokePath (lens, juce::PathStrokeType (2.0f));
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (box.getCentre()));
    }
    else if (glyph == 1)
    {
        juce::Path triangle;
        triangle.addTriangle (box.getX() + 3.0f, box.getY(), box.getRight() - 1.0f, box.getCentreY(), box.getX() + 3.0f,
                              box.getBottom());
        g.fillPath (triangle);
    }
    else
    {
        // Reached by every glyph number except 0 and 1. Two 16 px frames set 6 px apart fill the
        // 22 px box exactly.
        const auto page = box.withSize (box.getWidth() - 6.0f, box.getHeight() - 6.0f);
        g.drawRect (page, 1.5f);
        g.drawRect (page.translated (6.0f, 6.0f), 1.5f);
    }

    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f, true));
    g.drawText (title, juce::Rectangle<float> (14.0f, 74.0f, w - 28.0f, 26.0f), juce::Justification::centred, true);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.setFont (uiFont (16.0f));
    // The limits at 0 keep the size from going negative on a card smaller than the text offsets. A
    // card 158 px high leaves 52 px for the two lines.
    g.drawFittedText (subtitle, juce::Rectangle<int> (16, 106, juce::jmax (0, getWidth() - 32), juce::jmax (0, getHeight() - 106)),
                      juce::Justification::centredTop, 2);
}

SetLockConflictDialog::SetLockConflictDialog (Params p, std::function<void (Result)> onResultCallback)
    : params (std::move (p)),
      onResult (std::move (onResultCallback)),
      readOnlyCard ("Open Read-Only", "View without saving changes", 0, paletteColour (ThemeRole::highlight)),
      playbackOnlyCard ("Open Playback-Only", "Trigger cues, no editing", 1, paletteColour (ThemeRole::success)),
      temporaryCopyCard ("Create Temporary Copy", "Edit a copy, live Set untouched", 2, paletteColour (ThemeRole::warning))
{
    // The dash is given as UTF-8 bytes and needs the explicit CharPointer_UTF8, because a
    // juce::String made from a plain char literal expects ASCII.
    form::configureValueLabel (advancedLabel, juce::String (juce::CharPointer_UTF8 ("Advanced \xe2\x80\x94 take read-write ownership")));
    advancedLabel.setJustificationType (juce::Justification::centredLeft);
    advancedLabel.setColour (juce::Label::textColourId, paletteColour (ThemeRole::accent).withAlpha (0.9f));

    // These handlers fix which Result each control stands for; the glyph numbers passed to the
    // cards above select drawings and are unrelated to the enum values.
    readOnlyCard.onClick = [this] { finish (openReadOnly); };
    playbackOnlyCard.onClick = [this] { finish (openPlaybackOnly); };
    temporaryCopyCard.onClick = [this] { finish (createTemporaryCopy); };
    takeOverButton.onClick = [this] { finish (takeOverLock); };
    cancelButton.onClick = [this] { finish (cancel); };

    for (auto* child : std::initializer_list<juce::Component*> { &readOnlyCard, &playbackOnlyCard, &temporaryCopyCard,
                                                                 &advancedLabel, &takeOverButton, &cancelButton })
        addAndMakeVisible (child);
    // Runs resized(), so holderBox_ is filled in before the first paint.
    setSize (dialogWidth, dialogHeight);
}

// A name wins over a number, and the number over the general wording. Name "Stage Left" with
// number 2 and no PID gives just "Stage Left"; default Params give "Another Plinova instance".
juce::String SetLockConflictDialog::holderText (const Params& params)
{
    juce::String text;
    if (params.holderInstanceName.isNotEmpty())
        text = params.holderInstanceName;
    else if (params.holderInstanceNumber > 0)
        text = "Instance " + juce::String (params.holderInstanceNumber);
    else
        text = "Another Plinova instance";
    if (params.holderPid > 0)
        text << "   PID " << juce::String (params.holderPid);
    return text;
}

void SetLockConflictDialog::finish (Result result)
{
    // Closing the window may delete this dialog, so the callback is copied first; after the close
    // only this copy and the result, passed by value, are used.
    auto callback = onResult;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        closeDialogWindow (*window);
    if (callback)
        callback (result);
}

void SetLockConflictDialog::resized()
{
    const auto content = juce::Rectangle<int> (contentInset, contentTop, getWidth() - 2 * contentInset,
                                               getHeight() - contentTop - footerHeight);
    int y = content.getY() + headerHeight + 12;
    holderBox_ = { content.getX(), y, content.getWidth(), holderHeight };
    // Skips the box, a 20 px gap, the 18 px caption that paint() draws there, and 12 px more. From
    // y 108 this arrives at 226.
    y += holderHeight + 20 + 18 + 12;
    // 416 - 226 leaves 190 px, so the cards get their full 158; in a lower dialog they shrink to
    // stay above the footer.
    const int rowHeight = juce::jmin (158, content.getBottom() - y);
    const int cardWidth = (content.getWidth() - 24) / 3;
    readOnlyCard.setBounds (content.getX(), y, cardWidth, rowHeight);
    playbackOnlyCard.setBounds (content.getX() + cardWidth + 12, y, cardWidth, rowHeight);
    const int thirdX = content.getX() + 2 * (cardWidth + 12);
    // The last card takes what the integer division drops: (604 - 24) / 3 is 193, and the third
    // card becomes 194 px wide to end flush with the content.
    temporaryCopyCard.setBounds (thirdX, y, content.getRight() - thirdX, rowHeight);

    auto row = juce::Rectangle<int> (16, getHeight() - footerHeight + 10, getWidth() - 32, 32);
    // Buttons are cut from the right at their own widths, and the label gets the remainder, so
    // longer button texts shorten the label's space.
    takeOverButton.setBounds (row.removeFromRight (footerButtonWidth (takeOverButton)));
    row.removeFromRight (8);
    cancelButton.setBounds (row.removeFromRight (footerButtonWidth (cancelButton)));
    row.removeFromRight (8);
    advancedLabel.setBounds (row);
}

void SetLockConflictDialog::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    g.setColour (paletteColour (ThemeRole::outline));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 6.0f, 1.0f);

    const int contentWidth = getWidth() - 2 * contentInset;

    // Header: warning icon, title and the line that says why.
    const juce::Rectangle<float> iconBox (28.0f, 31.0f, 44.0f, 44.0f);
    const auto accent = paletteColour (ThemeRole::accent);
    g.setColour (accent.withAlpha (0.16f));
    g.fillRect (iconBox);
    const auto c = iconBox.getCentre();
    juce::Path triangle;
    // Offsets are from the icon's centre at (50, 53): the apex lies at y 41 and the base at y 63,
    // with the bar and dot of the exclamation mark between them.
    triangle.addTriangle (c.x, c.y - 12.0f, c.x + 13.0f, c.y + 10.0f, c.x - 13.0f, c.y + 10.0f);
    g.setColour (accent);
    g.strokePath (triangle, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillRect (c.x - 1.0f, c.y - 5.0f, 2.0f, 8.0f);
    g.fillRect (c.x - 1.5f, c.y + 5.0f, 3.0f, 3.0f);

    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (20.0f, true));
    // Text starts at 88, 16 px right of the icon. That is 60 px into the content, so 60 less width
    // ends it at the content's right edge.
    g.drawText ("Set Already Open in Another Instance", 88, 30, contentWidth - 60, 24, juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.setFont (uiFont (16.0f));
    // A stale lock changes only this sentence; the choices offered are the same.
    g.drawFittedText (params.lockIsStale
                          ? "Plinova found an existing Set lock. Choose how you'd like to continue."
                          : "This Set is open in another live Plinova instance. Choose how you'd like to continue.",
                      88, 54, contentWidth - 60, 40, juce::Justification::topLeft, 2);

    // Who holds the lock.
    g.setColour (paletteColour (ThemeRole::outline));
    g.drawRect (holderBox_, 1);
    // A strip 28 px high, centred in the 68 px box, keeps label and holder on one line.
    const auto line = holderBox_.reduced (16, 0).withSizeKeepingCentre (holderBox_.getWidth() - 32, 28);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.setFont (uiFont (16.0f));
    // Measured with the font set just above, so that call must come first. Rounding up avoids a
    // label cut short by a fraction of a pixel.
    const int openedByWidth = juce::jmin (92, (int) std::ceil (g.getCurrentFont().getStringWidthFloat ("OPENED BY")));
    g.drawText ("OPENED BY", line.withWidth (openedByWidth), juce::Justification::centredLeft, true);
    g.setColour (paletteColour (ThemeRole::textPrimary));
    g.setFont (uiFont (16.0f, true));
    g.drawText (holderText (params), line.withTrimmedLeft (openedByWidth + 12), juce::Justification::centredLeft, true);

    g.setColour (paletteColour (ThemeRole::textSecondary));
    g.setFont (uiFont (16.0f));
    // Starts 20 px under the box, in the space resized() left free for it above the cards.
    g.drawText ("CHOOSE HOW TO CONTINUE", contentInset, holderBox_.getBottom() + 20, contentWidth, 18,
                juce::Justification::centredLeft, true);

    // Footer line.
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (0, getHeight() - footerHeight, getWidth(), 1);
}

juce::DialogWindow* SetLockConflictDialog::show (juce::Component* owner, Params params, std::function<void (Result)> onResult)
{
    auto dialog = std::make_unique<SetLockConflictDialog> (std::move (params), std::move (onResult));
    // Done while the dialog is still owned here, before it is moved into the launcher.
    applyThemeRecursively (*dialog);

    return launchModalDialogWindow (owner, {}, std::move (dialog), false, false);
}

juce::DialogWindow* SetLockConflictDialog::showNonModal (juce::Component& owner, Params params,
                                                         std::function<void (Result)> onResult,
                                                         std::function<void()> onDismissed)
{
    auto dialog = std::make_unique<SetLockConflictDialog> (std::move (params), std::move (onResult));
    // onDismissed goes to the launcher alone; the dialog knows only onResult. finish() serves both
    // ways of opening, as it just looks for an enclosing DialogWindow.
    return launchNonModalDialog (owner, {}, std::move (dialog), std::move (onDismissed), false);
}
} // namespace plinova
