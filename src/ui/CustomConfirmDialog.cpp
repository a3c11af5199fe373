/*
 * Builds a dialog from a message and a list of buttons, sizes it to fit, and reports which button
 * was pressed. The static functions create the component and hand its ownership to a launcher; the
 * constructor picks the button kinds, the Return button and the width, and resized then works out
 * the height from the wrapped message. A mouse click and the Return key both end in buttonPressed,
 * which closes the window first and answers once.
 */
#include "ui/CustomConfirmDialog.h"

#include "ui/ActivePalette.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
// A provisional height: the real one depends on how the message wraps, so resized replaces it.
constexpr int initialHeight = 120;
} // namespace

void CustomConfirmDialog::show (juce::Component* owner, Icon icon, const juce::String& title,
                                const juce::String& message, std::vector<Button> buttons,
                                std::function<void (int)> onResult)
{
    auto dialog = std::make_unique<CustomConfirmDialog> (icon, title, message, std::move (buttons), std::move (onResult));
    launchModalDialog (owner, title, std::move (dialog));
}

juce::DialogWindow* CustomConfirmDialog::showNonModal (juce::Component* owner, Icon icon, const juce::String& title,
                                                       const juce::String& message, std::vector<Button> buttons,
                                                       std::function<void (int)> onResult, std::function<void()> onDismissed)
{
    // The non-modal launcher needs an owner to refer to. On this path onDismissed is not passed
    // on, and the null result tells the caller that no non-modal window exists.
    if (owner == nullptr)
    {
        show (owner, icon, title, message, std::move (buttons), std::move (onResult));
        return nullptr;
    }
    auto dialog = std::make_unique<CustomConfirmDialog> (icon, title, message, std::move (buttons), std::move (onResult));
    return launchNonModalDialog (*owner, title, std::move (dialog), std::move (onDismissed));
}

CustomConfirmDialog::CustomConfirmDialog (Icon iconToUse, const juce::String& titleText, const juce::String& messageText,
                                          std::vector<Button> buttonList, std::function<void (int)> resultCallback)
    : icon (iconToUse), title (titleText), message (messageText), onResult (std::move (resultCallback)),
      returnButton (returnButtonIndex (buttonList))
{
    const auto kinds = buttonKinds (buttonList);
    for (size_t i = 0; i < buttonList.size(); ++i)
    {
        auto button = std::make_unique<FooterButton> (buttonList[i].text, kinds[i]);
        // Captured by value, so the answer is the button's position in the caller's list.
        const int index = (int) i;
        button->onClick = [this, index] { buttonPressed (index); };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }

    // Comes last because setSize runs resized at once, and that needs the message and the buttons
    // in place.
    setSize (preferredWidth (icon, title, message, buttonList), initialHeight);
}

CustomConfirmDialog::~CustomConfirmDialog()
{
    // A window that went first has already cleared this pointer; one that is still alive must not
    // keep a listener to a deleted dialog.
    if (keySource != nullptr)
        keySource->removeKeyListener (this);
}

bool CustomConfirmDialog::isCancelLike (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    return t == "cancel" || t == "close" || t == "no" || t == "dismiss" || t == "later" || t == "not now";
}

// Searches from the end for the primary button: "Details", "OK", "Cancel" become secondary,
// primary and cancel. A given style is applied afterwards and does not move the automatic primary
// to another button.
std::vector<int> CustomConfirmDialog::buttonKinds (const std::vector<Button>& list)
{
    int primaryIndex = -1;
    for (int i = (int) list.size(); --i >= 0;)
        if (! isCancelLike (list[(size_t) i].text))
        {
            primaryIndex = i;
            break;
        }

    std::vector<int> kinds;
    for (int i = 0; i < (int) list.size(); ++i)
    {
        const auto& entry = list[(size_t) i];
        int kind = isCancelLike (entry.text) ? FooterButton::cancel
                 : (i == primaryIndex ? FooterButton::primary : FooterButton::secondary);
        if (entry.style.has_value())
            kind = *entry.style;
        kinds.push_back (kind);
    }
    return kinds;
}

// Judges the final kinds, so an "OK" styled as secondary does not take Return. The first match
// wins.
int CustomConfirmDialog::returnButtonIndex (const std::vector<Button>& list)
{
    const auto kinds = buttonKinds (list);
    for (size_t i = 0; i < list.size(); ++i)
        if ((kinds[i] == FooterButton::primary || kinds[i] == FooterButton::primaryAlternate)
            && list[i].text.trim().equalsIgnoreCase ("OK"))
            return (int) i;
    return -1;
}

// Takes the wider of the texts and the button row, then clamps it. A longest line of 300 px with
// an icon wants 416; two short buttons need 32 + 2 * (96 + 8) = 240, so the result is 416. Longer
// lines are left to wrap in layoutMessage.
int CustomConfirmDialog::preferredWidth (Icon icon, const juce::String& title, const juce::String& message,
                                         const std::vector<Button>& list)
{
    int t = textPixelWidth (makeUiFont (18.0f, true), title);
    const auto messageFont = makeUiFont (12.0f);
    juce::StringArray lines;
    lines.addLines (message);
    for (const auto& line : lines)
        t = juce::jmax (t, textPixelWidth (messageFont, line));

    const int wanted = t + (icon != none ? 116 : 44);

    const auto buttonFont = makeUiFont (11.5f, true);
    int needed = 32;
    for (const auto& entry : list)
        needed += juce::jmax (textPixelWidth (buttonFont, entry.text) + 28, 96) + 8;

    return juce::jlimit (minimumWidth, maximumWidth, juce::jmax (wanted, needed));
}

FooterButton* CustomConfirmDialog::getButton (int index) const
{
    return juce::isPositiveAndBelow (index, (int) buttons.size()) ? buttons[(size_t) index].get() : nullptr;
}

void CustomConfirmDialog::layoutMessage (int width)
{
    const auto font = makeUiFont (12.0f);
    const auto primary = paletteColour (ThemeRole::textPrimary);

    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);

    if (message.contains ("\n\n"))
    {
        text.append (message.upToFirstOccurrenceOf ("\n\n", false, false) + "\n\n", font, primary);
        // The rest keeps its line breaks: a name set apart on a line of its
        // own, and the question after it, stay where the caller put them.
        text.append (message.fromFirstOccurrenceOf ("\n\n", false, false), font, primary.withAlpha (0.5f));
    }
    else
    {
        text.append (message, font, primary);
    }

    // The colours are stored in the layout, so a palette change reaches the message only when it
    // is laid out again.
    messageLayout.createLayout (text, (float) width);
}

void CustomConfirmDialog::resized()
{
    const bool hasIcon = icon != none;
    // Matches the text area left below: a 400 px dialog gives 368 px between its margins, or 296
    // once the icon has taken its 72.
    layoutMessage (juce::jmax (40, getWidth() - 104) + (hasIcon ? 0 : 72));

    const int textHeight = juce::jmax ((int) std::ceil (messageLayout.getHeight()) + 4, 24);
    const int wantedHeight = juce::jmax (textHeight, hasIcon ? 56 : 0) + 78;
    // The height depends only on the width and the message, so the nested call finds it already
    // right and goes on to place things; the recursion ends there.
    if (getHeight() != wantedHeight)
    {
        setSize (getWidth(), wantedHeight); // comes back here with the new size
        return;
    }

    auto area = getLocalBounds().reduced (16);
    std::vector<juce::Button*> footer;
    for (auto& b : buttons)
        footer.push_back (b.get());
    area = layoutFooterButtons (area, footer);

    if (hasIcon)
    {
        iconArea = { area.getX(), area.getCentreY() - 28, 56, 56 };
        area.removeFromLeft (juce::jmin (72, area.getWidth()));
    }
    else
    {
        iconArea = {};
    }

    const int h = juce::jmin (textHeight, area.getHeight());
    textArea = area.withSizeKeepingCentre (area.getWidth(), h);
}

void CustomConfirmDialog::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));

    if (icon != none && ! iconArea.isEmpty())
    {
        const float d = (float) juce::jmin (iconArea.getWidth(), iconArea.getHeight()) - 1.0f;
        paintIconDisc (g, juce::Rectangle<float> (d, d).withCentre (iconArea.toFloat().getCentre()), icon == warning,
                       icon == warning ? "!" : "i", paletteColour (ThemeRole::dialogBackground), 29.33f);
    }

    messageLayout.draw (g, textArea.toFloat());
}

void CustomConfirmDialog::paintIconDisc (juce::Graphics& g, juce::Rectangle<float> disc, bool warning,
                                         const juce::String& mark, juce::Colour markColour, float fontHeight)
{
    g.setColour ((warning ? paletteColour (ThemeRole::accent) : paletteColour (ThemeRole::success)).withAlpha (0.9f));
    g.fillEllipse (disc);
    g.setColour (markColour);
    g.setFont (uiFont (fontHeight, true));
    g.drawText (mark, disc, juce::Justification::centred, false);
}

// Return reaches the window's key listeners once no component of the window
// used it (the keyboard in the window itself, or in a component that takes
// no Return): the dialog listens on whichever window holds it.
void CustomConfirmDialog::parentHierarchyChanged()
{
    // Without a Return button the window stays null and no listener is registered.
    auto* window = returnButton >= 0 ? getTopLevelComponent() : nullptr;
    if (window == keySource.getComponent())
        return;
    // The previous window has to let go first, or a Return typed there would still press this
    // dialog's button.
    if (keySource != nullptr)
        keySource->removeKeyListener (this);
    keySource = window;
    if (window != nullptr)
        window->addKeyListener (this);
}

bool CustomConfirmDialog::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    auto* button = getButton (returnButton);
    // Returning false leaves the key to other listeners. With no Return button the index is -1,
    // for which getButton gives null.
    if (key != juce::KeyPress::returnKey || button == nullptr || ! button->isEnabled() || ! isShowing()
        || isCurrentlyBlockedByAnotherModalComponent())
        return false;
    // triggerClick posts the click, so the window closes after this key handler has returned.
    button->triggerClick();
    return true;
}

void CustomConfirmDialog::buttonPressed (int index)
{
    // A second click may already be queued while the window closes; it must not answer again.
    if (answered_)
        return;
    answered_ = true;

    // The window deletes this dialog once it has closed, so the callback is
    // taken out first.
    auto callback = onResult;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        closeDialogWindow (*window);
    // Runs after closing, so the callback can open another dialog. Only locals are used from here
    // on, since this object may be gone.
    if (callback)
        callback (index);
}
} // namespace plinova
