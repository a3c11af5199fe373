/*
 * Edits a cart's name, font size and colour, with a live preview of the pad beside the controls.
 * Each control writes into the cart first, then repaints the preview and calls changed(), which
 * passes the edit to the callback given at construction. Swatch clicks and the colour picker both
 * go through refreshSwatchSelection(), which derives the marks from the cart's colour, so the
 * colour has to be stored before it runs. The preview keeps no copy of the edited values in its
 * paint code; it reads the cart again on each paint.
 */
#include "cartwall/editor/AppearanceCuePage.h"

#include "cartwall/editor/ColourPickerPopover.h"
#include "cartwall/editor/CuePadsCuePage.h"
#include "ui/ActivePalette.h"
#include "ui/DurationText.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
// Opaque ARGB values. Position matters: swatch i shows and stores entry i, and
// refreshSwatchSelection() treats the last entry apart.
const std::array<juce::uint32, 32> cuePadPresetColours = {
    0xffe23b3b, 0xfff0a330, 0xfff5c842, 0xff9bc53d, 0xff35b87a, 0xff2cb9a8, 0xff3aa0e0, 0xff4a6bff,
    0xff9a6ad6, 0xffc44ee8, 0xffe66fb0, 0xffe0517a, 0xffff6b6b, 0xffff9966, 0xffffb74d, 0xffd4af37,
    0xff8b6f47, 0xff7d4e2c, 0xff5b8c5a, 0xff4a7c59, 0xff547084, 0xff6b5b95, 0xffa67c52, 0xffc06c84,
    0xffb8d8e5, 0xffd4e4bc, 0xfffce4b3, 0xfff5c2c2, 0xff8a8a93, 0xff5a5a63, 0xff2e2e33, 0xff2c2c33,
};

int effectiveCueFontSize (int storedSize) noexcept
{
    // Anything below 1 counts as unset and gives 20, while real sizes are clamped: 0 gives 20, 5
    // gives 12 and 60 gives 48.
    return storedSize < 1 ? 20 : juce::jlimit (12, 48, storedSize);
}

// Both the bank and the defaults may be null; paint() then uses default-constructed settings in
// their place.
AppearanceCuePage::CuePadFontPreview::CuePadFontPreview (Cart& c, double seconds, const BankCartSettings* bank,
                                                         const SetCartDefaults* defaults)
    : cart (c), durationSeconds (seconds), bankSettings (bank), setDefaults (defaults)
{
}

void AppearanceCuePage::CuePadFontPreview::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    if (width <= 0 || height <= 0)
        return;
    const auto fill = juce::Colour (cart.colour);
    g.fillAll (fill);
    // Picks the text colour by the fill's perceived brightness, so names stay readable on dark and
    // light pads alike.
    const auto text = fill.getPerceivedBrightness() < 0.5f ? juce::Colours::white : juce::Colours::black;

    juce::String name = cart.name.isEmpty() ? juce::String ("Untitled") : cart.name;
    if (name.length() > 50)
        name = name.substring (0, 47) + "...";
    g.setColour (text);
    // Scales the stored points by 4/3, so size 20 is drawn at about 26.7.
    g.setFont (uiFont ((float) effectiveCueFontSize (cart.nameFontSize) * 1.3333334f, true));
    // The box leaves 14 for padding and 20 for the bottom strip: a height of 120 gives 86, ending
    // at 93, above the strip that starts at 98. The inner limits keep a very low preview from
    // getting a negative height.
    g.drawFittedText (name, 8, 7, width - 16, std::max (0, std::max (0, height - 14) - 20), juce::Justification::topLeft, 3);

    const auto duration = minutesSecondsText (durationSeconds);
    const int stripHeight = std::min (std::max (0, height - 12), 16);
    const juce::Rectangle<int> strip (8, height - 6 - stripHeight, width - 16, stripHeight);
    g.setFont (uiFont (14.0f));
    g.drawText (duration, strip, juce::Justification::bottomLeft, true);

    const BankCartSettings noBank;
    const SetCartDefaults noDefaults;
    const auto& bank = bankSettings != nullptr ? *bankSettings : noBank;
    const auto& defaults = setDefaults != nullptr ? *setDefaults : noDefaults;
    const auto& p = cart.playback;
    // Each setting is resolved from the cart's state and override, the bank's pair and the set
    // default; only the first part of the result is needed here.
    const int mode = resolveCartSetting (p.playModeState, p.playModeOverride, bank.playModeState, bank.playModeOverride, defaults.playMode).first;
    const int behaviour = resolveCartSetting (p.behaviorState, p.behaviorOverride, bank.behaviorState, bank.behaviorOverride, defaults.behavior).first;
    const int concurrency = resolveCartSetting (p.concurrencyState, p.concurrencyOverride, bank.concurrencyState,
                                            bank.concurrencyOverride, defaults.concurrency).first;
    juce::StringArray letters;
    letters.add (concurrency == CartConcurrency::single ? "O" : "M");
    if (behaviour == CartBehavior::looped)
        letters.add ("L");
    // Any mode other than piano or toggle shows as R.
    letters.add (mode == CartPlayMode::piano ? "P" : (mode == CartPlayMode::toggle ? "T" : "R"));

    const auto badgeFont = makeUiFont (10.0f);
    g.setFont (badgeFont);
    // Badges are laid from the right edge inwards, so the first letter ends up rightmost: O, L, T
    // reads T L O on the pad.
    int right = strip.getRight();
    for (const auto& letter : letters)
    {
        // The side fits the larger of the letter's height and width plus 6, which keeps each badge
        // square.
        const int side = std::max (juce::roundToInt (badgeFont.getHeight()), (int) std::ceil (badgeFont.getStringWidthFloat (letter))) + 6;
        const juce::Rectangle<int> badge (right - side, strip.getBottom() - side, side, side);
        g.setColour (juce::Colours::black.withAlpha (0.4f));
        g.fillRect (badge);
        g.setColour (juce::Colours::white);
        g.drawText (letter, badge, juce::Justification::centred, false);
        right -= side + 1;
    }
}

// Negative durations become 0, and the aspect ratio is held within 0.55 to 2.4 because resized()
// divides by it.
AppearanceCuePage::AppearanceCuePage (Cart& c, double seconds, float aspect, const BankCartSettings* bank,
                                      const SetCartDefaults* defaults, std::function<void()> changedCallback)
    : cart (c),
      durationSeconds (std::max (0.0, seconds)),
      padAspectRatio (juce::jlimit (0.55f, 2.4f, aspect)),
      fontPreview (c, std::max (0.0, seconds), bank, defaults),
      onChanged (std::move (changedCallback))
{
    titleLabel.setText ("Appearance", juce::dontSendNotification);
    form::configurePageTitle (titleLabel);
    for (auto& [label, text] : { std::pair<juce::Label*, const char*> { &nameLabel, "Name" },
                                 { &fontSizeLabel, "Font Size" },
                                 { &colourLabel, "Colour" } })
    {
        label->setText (text, juce::dontSendNotification);
        form::configureSectionTitle (*label);
        label->setBorderSize ({});
    }

    applyThemeToTextEditor (nameEditor);
    // Passing false suppresses the change message, so filling the field does not count as an edit.
    nameEditor.setText (cart.name, false);
    nameEditor.onTextChange = [this]
    {
        cart.name = nameEditor.getText();
        fontPreview.repaint();
        changed();
    };

    fontSizeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    fontSizeSlider.setRange (12.0, 48.0, 1.0);
    fontSizeSlider.setTextValueSuffix (" pt");
    fontSizeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 22);
    // Set after the range, since the slider limits values to it, and without notification: a cart
    // storing 0 shows 20 but keeps its 0 until the user moves the slider.
    fontSizeSlider.setValue (effectiveCueFontSize (cart.nameFontSize), juce::dontSendNotification);
    fontSizeSlider.onValueChange = [this]
    {
        cart.nameFontSize = juce::jlimit (12, 48, juce::roundToInt (fontSizeSlider.getValue()));
        fontPreview.repaint();
        changed();
    };

    for (juce::Component* child : std::initializer_list<juce::Component*> { &titleLabel, &nameLabel, &nameEditor, &fontSizeLabel,
                                                                            &fontSizeSlider, &fontPreview, &colourLabel })
        addAndMakeVisible (child);

    for (size_t i = 0; i < presetSwatches.size(); ++i)
    {
        auto& swatch = presetSwatches[i];
        swatch.colour = juce::Colour (cuePadPresetColours[i]);
        swatch.onClick = [this, i]
        {
            // Stored first because the refresh below compares the swatches with the cart's colour.
            cart.colour = cuePadPresetColours[i];
            refreshSwatchSelection (false);
            repaint();
            fontPreview.repaint();
            changed();
        };
        addAndMakeVisible (swatch);
    }
    customSwatch.custom = true;
    customSwatch.setTooltip ("Choose a custom cue colour");
    customSwatch.onClick = [this] { showColourPicker(); };
    addAndMakeVisible (customSwatch);
    refreshSwatchSelection (false);
}

void AppearanceCuePage::changed()
{
    if (onChanged)
        onChanged();
}

// Marks the swatch matching the cart's colour, unless the colour came from the picker. A picked
// colour equal to a preset therefore marks only the custom swatch.
void AppearanceCuePage::refreshSwatchSelection (bool customChosen)
{
    bool isPresetBelow31 = false;
    for (size_t i = 0; i < presetSwatches.size(); ++i)
    {
        presetSwatches[i].selected = ! customChosen && cart.colour == cuePadPresetColours[i];
        // The last entry does not count as a preset here, so its colour also appears in the custom
        // swatch and selects it.
        if (i < 31 && cart.colour == cuePadPresetColours[i])
            isPresetBelow31 = true;
        presetSwatches[i].repaint();
    }
    // While a counted preset is in use, the custom swatch falls back to a neutral grey instead of
    // repeating that colour.
    customSwatch.colour = isPresetBelow31 ? juce::Colour (0xff323640) : juce::Colour (cart.colour);
    customSwatch.selected = customChosen || ! isPresetBelow31;
    customSwatch.repaint();
}

void AppearanceCuePage::showColourPicker()
{
    // The namespace is needed because this method's own name hides the free function. The callback
    // holds a SafePointer, so a colour that arrives after the page is gone is dropped.
    plinova::showColourPicker (customSwatch, cart.colour,
                               [safe = juce::Component::SafePointer<AppearanceCuePage> (this)] (juce::Colour picked)
                               {
                                   auto* page = safe.getComponent();
                                   if (page == nullptr)
                                       return;
                                   page->cart.colour = picked.getARGB();
                                   page->refreshSwatchSelection (true);
                                   page->fontPreview.repaint();
                                   page->repaint();
                                   page->changed();
                               },
                               this);
}

void AppearanceCuePage::resized()
{
    auto area = getLocalBounds().reduced (16);
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);
    nameLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    nameEditor.setBounds (area.removeFromTop (28));
    area.removeFromTop (12);

    auto row = area.removeFromTop (120);
    auto column = row.withWidth (std::min (row.getWidth() / 2, 320));
    fontSizeLabel.setBounds (column.getX(), column.getY(), column.getWidth(), 18);
    fontSizeSlider.setBounds (column.getX(), column.getY() + 26, std::min (300, column.getWidth()), 28);

    const auto space = juce::Rectangle<int>::leftTopRightBottom (column.getRight() + 8, row.getY(), getWidth() - 24, row.getBottom());
    if (space.getWidth() > 0)
    {
        // Fits the largest box of the pad's aspect ratio into the space: 300 by 120 at ratio 2
        // would need a height of 150, so it becomes 240 by 120. With no width left, the preview
        // gets empty bounds.
        float w = (float) space.getWidth(), h = w / padAspectRatio;
        if (h > (float) space.getHeight())
        {
            h = (float) space.getHeight();
            w = h * padAspectRatio;
        }
        fontPreview.setBounds (space.withSizeKeepingCentre (juce::roundToInt (w), juce::roundToInt (h)));
    }
    else
        fontPreview.setBounds ({});

    area.removeFromTop (12);
    colourLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    // The 62 covers both 16-pixel margins and the 15 gaps of 2 between 16 columns; a page 500 wide
    // gives swatches of 27.
    const int size = juce::jlimit (20, 34, (getWidth() - 62) / 16);
    for (int i = 0; i < 32; ++i)
        presetSwatches[(size_t) i].setBounds (area.getX() + (i % 16) * (size + 2), area.getY() + (i / 16) * (size + 2), size, size);
    // Sits alone in a third row, below the two rows of presets.
    customSwatch.setBounds (area.getX(), area.getY() + 2 * (size + 2), size, size);
}
} // namespace plinova
