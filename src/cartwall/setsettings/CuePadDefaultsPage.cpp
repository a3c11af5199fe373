/*
 * Shows three rows of cards for how cue pads play and reports the defaults chosen from them. The
 * base class builds and lays out the cards and knows nothing of the stored settings: a click
 * leaves it as a group and a value through onCardClicked, and the selection comes back through
 * showValues. The page derived from it owns the defaults, changes the matching field, redraws and
 * then calls onChange. Groups are 0 for play mode, 1 for behaviour and 2 for concurrency
 * throughout, and the values array uses the same order.
 */
#include "cartwall/setsettings/CuePadDefaultsPage.h"

#include "ui/FormStyling.h"

namespace plinova
{
namespace
{
// The texts of one card. In the tables below the index is also the value reported on a click, so
// entries must stay in the numeric order of the settings' constants.
struct CuePadCardText
{
    const char* title;
    const char* subtitle;
    const char* badge;
};

constexpr CuePadCardText playCardTexts[] = { { "Play Restart", "Restarts from the top each press.", "R" },
                                             { "Piano", "Hold to play; release stops.", "P" },
                                             { "Toggle", "First press starts, next stops.", "T" } };
constexpr CuePadCardText behaviourCardTexts[] = { { "Normal", "Plays once and stops at the end.", "N" },
                                                  { "Looped", "Loops back until stopped.", "L" } };
constexpr CuePadCardText concurrencyCardTexts[] = { { "Multi Pad", "Multiple pads play together.", "M" },
                                                    { "One at a Time", "Stops other playing pads.", "O" } };
} // namespace

// Any value other than piano or toggle reads as Play Restart. The titles repeat those in the card
// table, so a renamed mode has to be changed in both places.
juce::String CuePadChoiceCards::playModeTitle (int value)
{
    return value == CartPlayMode::piano ? "Piano" : value == CartPlayMode::toggle ? "Toggle" : "Play Restart";
}

juce::String CuePadChoiceCards::behaviourTitle (int value)
{
    return value == CartBehavior::looped ? "Looped" : "Normal";
}

juce::String CuePadChoiceCards::concurrencyTitle (int value)
{
    return value == CartConcurrency::single ? "One at a Time" : "Multi Pad";
}

// Joins the three titles after the prefix: piano, looped and single give "Piano + Looped + One at
// a Time".
juce::String CuePadChoiceCards::summaryOf (const juce::String& prefix, const Values& values)
{
    return prefix + playModeTitle (values[0]) + " + " + behaviourTitle (values[1]) + " + " + concurrencyTitle (values[2]);
}

CuePadChoiceCards::CuePadChoiceCards (const juce::String& pageTitle, const juce::String& description, bool bankLayout)
    : bankLayout_ (bankLayout)
{
    title_.setText (pageTitle, juce::dontSendNotification);
    form::configurePageTitle (title_);
    addAndMakeVisible (title_);
    // Without a description the label is never added to the page, so it stays hidden.
    if (description.isNotEmpty())
    {
        description_.setText (description, juce::dontSendNotification);
        form::configureDescription (description_);
        addAndMakeVisible (description_);
    }
    const char* sectionNames[] = { "Play Mode", "Behavior", "Concurrency" };
    for (int i = 0; i < 3; ++i)
    {
        sections_[(size_t) i].setText (sectionNames[i], juce::dontSendNotification);
        form::configureSectionTitle (sections_[(size_t) i]);
        addAndMakeVisible (sections_[(size_t) i]);
    }
    if (bankLayout)
        form::configureDescription (summary_);
    else
        form::configureHint (summary_);
    addAndMakeVisible (summary_);

    auto wire = [this] (CuePadOptionCard& c, const CuePadCardText& text, int group, int value) {
        c.setTexts (text.title, text.subtitle, text.badge);
        // onCardClicked is looked up at the time of the click, so a derived class can assign it
        // after this constructor has finished. Group and value are captured by copy, because they
        // are gone once wire returns.
        c.onClick = [this, group, value] {
            if (onCardClicked)
                onCardClicked (group, value);
        };
        addAndMakeVisible (c);
    };
    for (int v = 0; v < 3; ++v)
        wire (playCards_[(size_t) v], playCardTexts[v], 0, v);
    for (int v = 0; v < 2; ++v)
    {
        wire (behaviourCards_[(size_t) v], behaviourCardTexts[v], 1, v);
        wire (concurrencyCards_[(size_t) v], concurrencyCardTexts[v], 2, v);
    }
}

// Values outside a row are clamped, so card (0, 7) is the Toggle card, and any group other than 0
// or 1 means concurrency.
CuePadOptionCard& CuePadChoiceCards::card (int group, int value)
{
    if (group == 0)
        return playCards_[(size_t) juce::jlimit (0, 2, value)];
    if (group == 1)
        return behaviourCards_[(size_t) juce::jlimit (0, 1, value)];
    return concurrencyCards_[(size_t) juce::jlimit (0, 1, value)];
}

// Sets the state of all seven cards, which clears the old selection along with marking the new
// one. A value with no card leaves its row unselected.
void CuePadChoiceCards::showValues (const Values& values, const juce::String& summary)
{
    for (int v = 0; v < 3; ++v)
        playCards_[(size_t) v].setSelected (values[0] == v);
    for (int v = 0; v < 2; ++v)
    {
        behaviourCards_[(size_t) v].setSelected (values[1] == v);
        concurrencyCards_[(size_t) v].setSelected (values[2] == v);
    }
    summary_.setText (summary, juce::dontSendNotification);
}

void CuePadChoiceCards::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (24));
    if (bankLayout_)
        area.removeFromTop (8);
    else
    {
        area.removeFromTop (2);
        description_.setBounds (area.removeFromTop (42));
        area.removeFromTop (4);
    }
    const int gap = bankLayout_ ? 14 : 8;
    // 44 is the two 16-pixel margins plus two 6-pixel gaps. A width of 500 gives 152, so three
    // cards and their gaps fill the 468 inside the margins; from 644 on cards stay at 200.
    const int cardWidth = std::max (0, std::min (200, (getWidth() - 44) / 3));
    // Takes a title and a row of cards off the top of the shared area, so the order of the calls
    // below is the order on screen.
    auto layoutRow = [&] (int section, std::initializer_list<CuePadOptionCard*> cards, bool gapAfter) {
        sections_[(size_t) section].setBounds (area.removeFromTop (18));
        area.removeFromTop (6);
        auto row = area.removeFromTop (64);
        for (auto* c : cards)
        {
            c->setBounds (row.removeFromLeft (cardWidth));
            row.removeFromLeft (6);
        }
        if (gapAfter)
            area.removeFromTop (gap);
    };
    layoutRow (0, { &playCards_[0], &playCards_[1], &playCards_[2] }, true);
    layoutRow (1, { &behaviourCards_[0], &behaviourCards_[1] }, true);
    // One at a Time is shown before Multi Pad, although its value is the higher one. The array
    // index remains the value; just the placement is swapped.
    layoutRow (2, { &concurrencyCards_[1], &concurrencyCards_[0] }, true);
    summary_.setBounds (area.removeFromTop (22));
}

CuePadDefaultsPage::CuePadDefaultsPage (SetCartDefaults defaults, std::function<void (SetCartDefaults)> changeFunction)
    : CuePadChoiceCards ("Cue Pad",
                         "These defaults apply to Cue Pads that inherit from their Bank and Set settings. Individual Banks "
                         "and Cue Pads can override these later.",
                         false),
      onChange (std::move (changeFunction)), defaults_ (defaults)
{
    onCardClicked = [this] (int group, int value) {
        // Binds to the field itself, so the assignment below changes defaults_ directly. This
        // needs all three fields to have the same type.
        auto& field = group == 0 ? defaults_.playMode : group == 1 ? defaults_.behavior : defaults_.concurrency;
        // Clicking the card that is already selected ends here, so onChange isn't called without a
        // change.
        if (field == value)
            return;
        field = value;
        refreshCards();
        refreshSummary();
        // Called last, when defaults_ and the cards already agree, and given the whole set of
        // defaults, not just the changed field.
        if (onChange)
            onChange (defaults_);
    };
    refreshCards();
    refreshSummary();
}

// showValues writes the summary as well as the cards, so the current text is passed back in to
// leave it unchanged.
void CuePadDefaultsPage::refreshCards()
{
    showValues ({ defaults_.playMode, defaults_.behavior, defaults_.concurrency }, summaryLabel().getText());
}

void CuePadDefaultsPage::refreshSummary()
{
    const Values values { defaults_.playMode, defaults_.behavior, defaults_.concurrency };
    showValues (values, summaryOf ("Current Set Default: ", values));
}
} // namespace plinova
