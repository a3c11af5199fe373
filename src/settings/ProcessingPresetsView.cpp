/*
 * Lets the operator pick one of six processing presets and draws what the chosen one does. The
 * buttons, texts and note are child components, while the chain strip and the four panels are
 * painted directly. A click reaches choose, which stores current_, updates the description, lays
 * out, repaints and then reports the preset. resized() leaves chainStrip_ and panelArea_ behind
 * for paint(), which fetches the parameters of current_ each time, so no copy of them can go stale
 * in the view.
 */
#include "settings/ProcessingPresetsView.h"

#include "engine/ProcessingPresets.h"
#include "settings/ProcessingPresetText.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
    // Each of these colours is used twice, for a stage's box in the chain and for its panel below,
    // which ties the two together.
    constexpr juce::uint32 agcColour = 0xFF9BD0FF;
    constexpr juce::uint32 compColour = 0xFFC4A4EC;
    constexpr juce::uint32 limiterColour = 0xFFFF8C8C;
    constexpr juce::uint32 masterColour = 0xFF86E8B4;

    // Turns a bare number into a theme role, so the numbers used in the painting code depend on
    // the values of the ThemeRole enum; renumbering it would change the colours here.
    juce::Colour role (int n) { return paletteColour ((ThemeRole) n); }

    // The index is the preset number, so the order must match processingPresetDescription and the
    // engine's presets, and the count must match the loop in the constructor.
    const char* const presetNames[] = { "Off", "Clean", "DJ", "Party", "Radio", "Office" };
} // namespace

// Sets up the view for initialPreset without calling onPresetChosen. A number outside 0 to 5
// leaves every button off and the description empty.
ProcessingPresetsView::ProcessingPresetsView (int initialPreset, std::function<void (int)> onPresetChosen)
    : onPresetChosen_ (std::move (onPresetChosen)), current_ (initialPreset)
{
    title_.setText ("Processing Preset", juce::dontSendNotification);
    form::configureSectionTitle (title_);
    addAndMakeVisible (title_);

    for (int i = 0; i < 6; ++i)
    {
        auto& e = entries_[(size_t) i];
        e.preset = i;
        e.button = std::make_unique<juce::TextButton> (presetNames[i]);
        // The shared group id makes the buttons exclude one another within this parent, so
        // switching one on switches the previous one off.
        e.button->setRadioGroupId (4711);
        e.button->setClickingTogglesState (true);
        // Marks the sides on which a button has a neighbour: the first has one on its right, the
        // last one on its left, the others on both.
        int edges = 0;
        if (i > 0)
            edges |= juce::Button::ConnectedOnLeft;
        if (i < 5)
            edges |= juce::Button::ConnectedOnRight;
        e.button->setConnectedEdges (edges);
        e.button->setToggleState (i == initialPreset, juce::dontSendNotification);
        // The button that the group switches off can report a click as well; the toggle test lets
        // just the one now on through to choose. A click on the preset already chosen passes too
        // and is reported again.
        e.button->onClick = [this, i]
        {
            if (entries_[(size_t) i].button->getToggleState())
                choose (i);
        };
        addAndMakeVisible (*e.button);
    }

    form::configureFieldLabel (description_);
    description_.setJustificationType (juce::Justification::topLeft);
    description_.setText (processingPresetDescription (initialPreset), juce::dontSendNotification);
    addAndMakeVisible (description_);

    chainTitle_.setText ("Processing Chain", juce::dontSendNotification);
    form::configureSectionTitle (chainTitle_);
    addAndMakeVisible (chainTitle_);

    note_.setText ("The master safety soft-clip stays on in every preset, including Off. Per-cart gain offset still applies on top of the preset.",
                   juce::dontSendNotification);
    form::configureDescription (note_);
    addAndMakeVisible (note_);
}

// The description may wrap to another height, hence the new layout, and the painted parts depend
// on current_, hence the repaint. The callback comes last, so it finds the view already showing
// the new preset.
void ProcessingPresetsView::choose (int preset)
{
    current_ = preset;
    description_.setText (processingPresetDescription (preset), juce::dontSendNotification);
    resized();
    repaint();
    if (onPresetChosen_)
        onPresetChosen_ (preset);
}

// Boxes are numbered 0 to 5 from left to right, as in isChainBoxActive and the colour table in
// paint(). The input box names its gain just when there is one: 3 gives "IN 3.0 dB" and 0 gives
// "IN".
juce::String ProcessingPresetsView::chainBoxText (int box, int preset)
{
    const auto p = processingPresetParameters ((int32_t) preset);
    switch (box)
    {
        case 0: return p.inputGainDb != 0.0f ? "IN " + juce::String (p.inputGainDb, 1) + " dB" : juce::String ("IN");
        case 1: return "AGC";
        case 2: return "COMP";
        case 3: return "LIMITER";
        case 4: return "MASTER";
        default: return "OUT";
    }
}

// The limiter (3) and the output (5) fall to the default and count as active in every preset,
// including Off.
bool ProcessingPresetsView::isChainBoxActive (int box, int preset)
{
    const auto p = processingPresetParameters ((int32_t) preset);
    switch (box)
    {
        case 0: return p.inputGainDb != 0.0f;
        case 1: return p.agcEnabled;
        case 2: return p.compEnabled;
        case 4: return p.normEnabled;
        default: return true;
    }
}

// Works down from the top for the buttons, description and chain, then places the note at the
// bottom; the panels get what is left between them.
void ProcessingPresetsView::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (18));
    area.removeFromTop (8);
    auto row = area.removeFromTop (30);
    for (auto& e : entries_)
    {
        // Six buttons of 80 px with 6 px gaps take 510 px. In a narrower row the later buttons
        // shrink, down to a width of zero.
        const int w = juce::jmin (80, row.getWidth());
        e.button->setBounds (row.removeFromLeft (w));
        row.removeFromLeft (juce::jmin (6, row.getWidth()));
    }
    area.removeFromTop (12);
    // The height follows from the wrapped text, so the chain and panels shift when a preset has a
    // longer description.
    const int descHeight = juce::jmin (area.getHeight(), description_.getHeightForWidth (area.getWidth()));
    description_.setBounds (area.removeFromTop (descHeight));
    area.removeFromTop (10);
    chainTitle_.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    chainStrip_ = area.removeFromTop (36);
    area.removeFromTop (10);

    const auto border = note_.getBorderSize();
    // The label's border is taken off the width, since the text wraps inside it, and is added back
    // to the height below. At least 1 px is kept so that the layout has a positive width to work
    // with.
    const int textWidth = juce::jmax (1, area.getWidth() - border.getLeftAndRight());
    juce::AttributedString text;
    // The note is measured in this font, which is not read from the label; if the note gets
    // another font, this one has to follow or the reserved height no longer fits.
    text.append (note_.getText(), uiFont (16.0f));
    juce::TextLayout layout;
    layout.createLayout (text, (float) textWidth);
    const int noteHeight = juce::jmin (area.getHeight(), (int) std::ceil (layout.getHeight()) + border.getTopAndBottom() + 5);
    note_.setBounds (area.removeFromBottom (noteHeight));
    area.removeFromBottom (6);
    panelArea_ = area;
}

void ProcessingPresetsView::paint (juce::Graphics& g)
{
    const auto p = processingPresetParameters ((int32_t) current_);
    if (chainStrip_.getWidth() > 0 && chainStrip_.getHeight() > 0)
    {
        g.setColour (role (48));
        g.fillRect (chainStrip_);
        // A strip 744 px wide gives boxes of (744 - 24) / 9 = 80 px. They start 12 px in and
        // repeat every 92 px, so the last one ends at 552. Below 40 px they shrink no further.
        const int w = juce::jmax (40, (chainStrip_.getWidth() - 24) / 9);
        const int y = chainStrip_.getCentreY() - 12;
        // Indexed by box number, so the entries must stay in the order used by chainBoxText.
        const juce::Colour colours[] = { role (12), juce::Colour (agcColour), juce::Colour (compColour),
                                         juce::Colour (limiterColour), juce::Colour (masterColour), role (12) };
        for (int i = 0; i < 6; ++i)
        {
            const juce::Rectangle<int> box (chainStrip_.getX() + 12 + i * (w + 12), y, w, 24);
            const bool active = isChainBoxActive (i, current_);
            if (active)
            {
                g.setColour (colours[i].withMultipliedAlpha (0.2f));
                g.fillRect (box);
                g.setColour (colours[i]);
                g.drawRect (box, 1);
                // Sets the colour for the box text drawn after the branches, as does the last
                // setColour in the other branch; it has to come after the fill and the frame.
                g.setColour (role (52));
            }
            else
            {
                g.setColour (role (49));
                g.fillRect (box);
                g.setColour (role (13));
            }
            g.setFont (uiFont (14.0f, true));
            g.drawText (chainBoxText (i, current_), box, juce::Justification::centred, false);
            if (i < 5)
            {
                // The "▸" glyph, drawn as a path (the UI typeface has no such glyph).
                const juce::Rectangle<float> arrow ((float) (box.getX() + w + 2), (float) (chainStrip_.getCentreY() - 8), 10.0f, 16.0f);
                // The triangle is 6 px wide and 8 px high and sits within the 12 px gap between
                // two boxes.
                juce::Path glyph;
                glyph.addTriangle (arrow.getCentreX() - 3.0f, arrow.getCentreY() - 4.0f, arrow.getCentreX() - 3.0f, arrow.getCentreY() + 4.0f,
                                   arrow.getCentreX() + 3.0f, arrow.getCentreY());
                g.setColour (role (13));
                g.fillPath (glyph);
            }
        }
    }

    if (panelArea_.getWidth() > 0 && panelArea_.getHeight() > 0)
    {
        // Two columns and two rows with 10 px between them: an area of 410 by 210 gives panels of
        // 200 by 100, the second column starting 210 px to the right.
        const int pw = (panelArea_.getWidth() - 10) / 2;
        const int ph = (panelArea_.getHeight() - 10) / 2;
        const int x0 = panelArea_.getX(), y0 = panelArea_.getY();
        // The title holds a middle dot as UTF-8 bytes, so it goes through fromUTF8; the plain
        // String constructor expects ASCII.
        paintPanel (g, { x0, y0, pw, ph }, 1, juce::String::fromUTF8 ("AGC \xc2\xb7 AUTO GAIN"), juce::Colour (agcColour), p.agcEnabled, true,
                    { { "Threshold", formatPresetDb (p.agcMaxCutDb) }, { "Target", formatPresetDb (p.agcTargetDb) },
                      { "Boost", formatPresetDb (p.agcMaxBoostDb) }, { "Attack", formatPresetTimeMs (p.agcAttackMs) },
                      { "Release", formatPresetTimeMs (p.agcReleaseMs) } });
        paintPanel (g, { x0 + pw + 10, y0, pw, ph }, 2, "COMPRESSOR", juce::Colour (compColour), p.compEnabled, true,
                    { { "Threshold", formatPresetDb (p.compThresholdDb) }, { "Knee", formatPresetDb (p.compKneeDb) },
                      { "Ratio", formatPresetRatio (p.compRatio) }, { "Attack", formatPresetTimeMs (p.compAttackMs) },
                      { "Release", formatPresetTimeMs (p.compReleaseMs) }, { "Makeup", formatPresetDb (p.compMakeupDb) } });
        // The limiter is passed as on in every preset, and its rows are fixed texts rather than
        // values from the parameters, so they do not follow a change in the engine.
        paintPanel (g, { x0, y0 + ph + 10, pw, ph }, 3, "LIMITER", juce::Colour (limiterColour), true, false,
                    { { "Style", "Brick-wall" }, { "Threshold", "-1 dBFS" }, { "Lookahead", "2 ms" }, { "Safety", "always-on" } });
        paintPanel (g, { x0 + pw + 10, y0 + ph + 10, pw, ph }, 4, "GAIN & PSYCHOACOUSTIC", juce::Colour (masterColour), p.normEnabled, true,
                    { { "Target", formatPresetLufs (p.normTargetLufs) }, { "Max boost", formatPresetDb (p.normMaxBoostDb) },
                      { "Max cut", formatPresetDb (p.normMaxCutDb) }, { "Fletcher", "40 to 80 dB SPL" } });
    }
}

// Draws one panel: background and frame, numbered badge, title, ON or OFF mark, then the rows.
// `dims` says whether the rows turn grey while the stage is off.
void ProcessingPresetsView::paintPanel (juce::Graphics& g, juce::Rectangle<int> r, int number, const juce::String& title, juce::Colour colour,
                                        bool on, bool dims, const std::vector<std::pair<juce::String, juce::String>>& rows) const
{
    g.setColour (role (48));
    g.fillRect (r);
    g.setColour (role (51));
    g.drawRect (r, 1);

    const juce::Rectangle<int> badge (r.getX() + 10, r.getY() + 8, 16, 16);
    g.setColour (colour.withMultipliedAlpha (0.22f));
    g.fillRect (badge);
    g.setColour (colour);
    g.setFont (uiFont (16.0f, true));
    g.drawText (juce::String (number), badge, juce::Justification::centred, false);
    g.setFont (uiFont (14.0f, true));
    // The title width is held at 0 for panels narrower than 42 px, where the subtraction would
    // turn negative.
    g.drawText (title, r.getX() + 32, r.getY() + 6, r.getWidth() < 42 ? 0 : r.getWidth() - 42, 20, juce::Justification::centredLeft, true);

    const juce::Rectangle<int> pill (r.getRight() - 48, r.getY() + 8, 30, 14);
    g.setFont (uiFont (12.0f, true));
    if (on)
    {
        g.setColour (role (16).withMultipliedAlpha (0.22f));
        g.fillRect (pill);
        g.setColour (role (16));
        g.drawText ("ON", pill, juce::Justification::centred, false);
    }
    else
    {
        g.setColour (role (49));
        g.fillRect (pill);
        g.setColour (role (13));
        g.drawText ("OFF", pill, juce::Justification::centred, false);
    }

    // Dimming changes just the text colours; the values of a stage that is off remain readable.
    const bool dimmed = dims && ! on;
    // Rows start 36 px down and leave 6 px free at the bottom. A panel 100 px high has 58 px for
    // them, enough for four rows of 14.
    auto rowsArea = juce::Rectangle<int> (r.getX(), r.getY() + 36, r.getWidth(), juce::jmax (0, r.getHeight() - 42));
    g.setFont (uiFont (14.666667f));
    for (const auto& [label, value] : rows)
    {
        // A row that no longer fits in full is dropped along with those after it, so nothing is
        // drawn over the frame. Six rows need a panel at least 126 px high.
        if (rowsArea.getHeight() < 14)
            break;
        const auto line = rowsArea.removeFromTop (14);
        g.setColour (role (dimmed ? 13 : 12));
        g.drawText (label, r.getX() + 10, line.getY(), r.getWidth() - 18, 14, juce::Justification::centredLeft, true);
        g.setColour (role (dimmed ? 13 : 11));
        g.drawText (value, r.getX(), line.getY(), r.getWidth() - 10, 14, juce::Justification::centredRight, true);
    }
}
} // namespace plinova
