/*
 * Resolves a cart's three play settings through cart, Bank and Set, puts the result into words,
 * and lets the user change it on seven cards. Building the page first writes the effective values
 * into the cart as overrides; after that a card click writes the cart directly, then updates the
 * highlighting and the summary line, then calls the owner. The cart is held by reference and must
 * outlive the page, while the Bank and Set values are the page's own copies.
 */
#include "cartwall/editor/CuePadsCuePage.h"

#include "ui/FormStyling.h"

namespace plinova
{
namespace
{
struct CardText
{
    const char* title;
    const char* description;
    const char* badge;
};

// The order carries meaning: entries 0-2 are play modes, 3-4 behaviours and 5-6 concurrency, and a
// card's stored value is its index minus the first index of its group. Reordering needs matching
// changes in the click handler, refreshCardSelection() and resized().
constexpr CardText cardTexts[7] = {
    { "Play Restart", "Restarts from the top each press.", "R" },
    { "Piano", "Hold to play; release stops.", "P" },
    { "Toggle", "First press starts, next stops.", "T" },
    { "Normal", "Plays once and stops at the end.", "N" },
    { "Looped", "Loops back until stopped.", "L" },
    { "Multi Pad", "Multiple pads play together.", "M" },
    { "One at a Time", "Stops other playing pads.", "O" },
};
} // namespace

// The nearest level in the override state wins, and a value whose state is not override is
// ignored. With no cart override, a Bank override of 2 and a Set value of 0, the result is { 2, 1
// }.
std::pair<int32_t, int> resolveCartSetting (int32_t cartState, int32_t cartValue, int32_t bankState, int32_t bankValue,
                                            int32_t setValue) noexcept
{
    if (cartState == SettingState::override)
        return { cartValue, 0 };
    if (bankState == SettingState::override)
        return { bankValue, 1 };
    return { setValue, 2 };
}

juce::String describeEffectivePlayback (const BankCartSettings& c, const BankCartSettings& b, const SetCartDefaults& s)
{
    const auto mode = resolveCartSetting (c.playModeState, c.playModeOverride, b.playModeState, b.playModeOverride, s.playMode);
    const auto behaviour = resolveCartSetting (c.behaviorState, c.behaviorOverride, b.behaviorState, b.behaviorOverride, s.behavior);
    const auto concurrency = resolveCartSetting (c.concurrencyState, c.concurrencyOverride, b.concurrencyState,
                                             b.concurrencyOverride, s.concurrency);
    // One source is named for all three settings: the one nearest the cart that supplies at least
    // one of them. Sources 2, 1 and 2 give 1, so the text says "from Bank Override".
    const int source = std::min ({ mode.second, behaviour.second, concurrency.second });
    const char* sourceText = source == 0 ? "from Cue Pad Override" : (source == 1 ? "from Bank Override" : "from Set Default");
    // Values without a name of their own fall back to the wording for 0.
    const char* modeText = mode.first == 1 ? "Piano" : (mode.first == 2 ? "Toggle" : "Play Restart");
    const char* behaviourText = behaviour.first == 1 ? "Looped" : "Normal";
    const char* concurrencyText = concurrency.first == 1 ? "One at a Time" : "Multi Pad";
    return juce::String ("Effective Cue Pad Playback: ") + modeText + " + " + behaviourText + " + " + concurrencyText + "  ("
           + sourceText + ")";
}

CuePadsCuePage::CuePadsCuePage (Cart& c, BankCartSettings bank, SetCartDefaults defaults, std::function<void()> changed)
    : cart (c), bankSettings (bank), setDefaults (defaults), onChanged (std::move (changed))
{
    titleLabel.setText ("Cue Pad", juce::dontSendNotification);
    form::configurePageTitle (titleLabel);

    auto& p = cart.playback;
    // The values are resolved while the states still tell inherited from overridden. Setting the
    // states first would make each lookup return the cart's own, possibly stale, value.
    p.playModeOverride = resolveCartSetting (p.playModeState, p.playModeOverride, bank.playModeState, bank.playModeOverride, defaults.playMode).first;
    p.behaviorOverride = resolveCartSetting (p.behaviorState, p.behaviorOverride, bank.behaviorState, bank.behaviorOverride, defaults.behavior).first;
    p.concurrencyOverride = resolveCartSetting (p.concurrencyState, p.concurrencyOverride, bank.concurrencyState,
                                            bank.concurrencyOverride, defaults.concurrency).first;
    // From here the lookup stops at the cart, so the summary reads "from Cue Pad Override". The
    // owner is not told of this write, as onChanged is only called from a card click.
    p.playModeState = p.behaviorState = p.concurrencyState = SettingState::override;

    const std::pair<juce::Label*, const char*> sections[] = { { &playbackLabel, "Cue Pad Playback" },
                                                              { &playModeLabel, "Play Mode" },
                                                              { &behaviourLabel, "Behavior" },
                                                              { &concurrencyLabel, "Concurrency" } };
    for (auto& [label, text] : sections)
    {
        label->setText (text, juce::dontSendNotification);
        form::configureSectionTitle (*label);
        label->setBorderSize ({});
        addAndMakeVisible (*label);
    }
    addAndMakeVisible (titleLabel);

    for (int i = 0; i < 7; ++i)
    {
        auto& cardRef = cards[(size_t) i];
        cardRef.setTexts (cardTexts[i].title, cardTexts[i].description, cardTexts[i].badge);
        // The index is captured by value because the loop variable is gone when the click arrives.
        // Card 4 stores behaviour 4 - 3 = 1, shown as Looped, and card 6 stores concurrency 6 - 5
        // = 1, shown as One at a Time.
        cardRef.onClick = [this, i]
        {
            auto& settings = cart.playback;
            if (i < 3)
                settings.playModeOverride = i;
            else if (i < 5)
                settings.behaviorOverride = i - 3;
            else
                settings.concurrencyOverride = i - 5;
            // Both refreshes read the cart, so they follow the write; the owner is called last,
            // when page and cart agree.
            refreshCardSelection();
            updateEffectiveText();
            if (onChanged)
                onChanged();
        };
        addAndMakeVisible (cardRef);
    }
    form::configureDescription (effectiveLabel);
    addAndMakeVisible (effectiveLabel);
    refreshCardSelection();
    updateEffectiveText();
}

// Selection is worked out from the cart for each card, which also clears the card picked before. A
// value outside a group's range leaves that group with no card selected.
void CuePadsCuePage::refreshCardSelection()
{
    const auto& p = cart.playback;
    for (int i = 0; i < 3; ++i)
        cards[(size_t) i].setSelected (p.playModeOverride == i);
    for (int i = 0; i < 2; ++i)
        cards[(size_t) (3 + i)].setSelected (p.behaviorOverride == i);
    for (int i = 0; i < 2; ++i)
        cards[(size_t) (5 + i)].setSelected (p.concurrencyOverride == i);
}

void CuePadsCuePage::updateEffectiveText()
{
    effectiveLabel.setText (describeEffectivePlayback (cart.playback, bankSettings, setDefaults), juce::dontSendNotification);
}

void CuePadsCuePage::resized()
{
    auto area = getLocalBounds().reduced (16);
    // The 44 is two 16 pixel margins plus two 6 pixel gaps. A width of 500 gives cards of 152 at x
    // 16, 174 and 332, the last ending at 484.
    const int cardWidth = (getWidth() - 44) / 3;
    // Takes its strip from the shared area, so calls must come in screen order. Rows of two use
    // the same card width and line up with the columns of the row of three.
    auto row = [&] (int first, int count)
    {
        auto line = area.removeFromTop (64);
        for (int i = 0; i < count; ++i)
            cards[(size_t) (first + i)].setBounds (line.getX() + i * (cardWidth + 6), line.getY(), cardWidth, 64);
    };
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);
    playbackLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (8);
    playModeLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    row (0, 3);
    area.removeFromTop (14);
    behaviourLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    row (3, 2);
    area.removeFromTop (14);
    concurrencyLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    row (5, 2);
    area.removeFromTop (14);
    effectiveLabel.setBounds (area.removeFromTop (22));
}
} // namespace plinova
