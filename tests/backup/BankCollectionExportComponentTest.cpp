/*
 * Drives the Bank export list without a window or a message loop: rows are toggled through
 * clickRow and the buttons through their onClick, so each effect can be checked on the next line.
 * setBanks fills the rows with all of them ticked, and the ticks decide the summary text, its
 * colour and whether export is enabled. exportSelected then hands the ticked Banks' positions, the
 * media flag and the name to onExport. Each test builds its own view, so no state passes between
 * them.
 */
#include "backup/BankCollectionExportComponent.h"
#include "ui/ActivePalette.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
using Entry = BankCollectionExportComponent::BankEntry;

// Built from the code point, so the expected text does not depend on how the source file's bytes
// are read.
juce::String dot()
{
    return juce::String::charToString ((juce::juce_wchar) 0x00b7);
}
} // namespace

TEST (BankCollectionExportComponent, SummaryPluralsFollowTheTotalAndThePadCount)
{
    struct Case
    {
        const char* label;
        std::vector<Entry> banks;
        std::vector<int> untick; // rows clicked after setBanks
        juce::String summary;
    };
    // "Bank" follows the total, not the number ticked: with rows 1 and 2 clicked off, A alone is
    // left with its 2 pads, yet the text says "1 of 3 Banks". The pad count is the sum over ticked
    // rows, so 1 + 0 gives "1 cue pad" and 0 takes the plural. The last case clicks rows 1 and -1
    // of a one-row list, which must change nothing.
    const std::vector<Case> cases {
        { "one Bank", { { "Only", 0, 5 } }, {}, "1 of 1 Bank selected  " + dot() + "  5 cue pads" },
        { "one of three", { { "A", 0, 2 }, { "B", 1, 3 }, { "C", 2, 4 } }, { 1, 2 },
          "1 of 3 Banks selected  " + dot() + "  2 cue pads" },
        { "one pad", { { "A", 0, 1 }, { "B", 1, 0 } }, {}, "2 of 2 Banks selected  " + dot() + "  1 cue pad" },
        { "no pads", { { "A", 0, 0 } }, {}, "1 of 1 Bank selected  " + dot() + "  0 cue pads" },
        { "click below the last row", { { "A", 0, 3 } }, { 1, -1 }, "1 of 1 Bank selected  " + dot() + "  3 cue pads" },
    };
    for (const auto& c : cases)
    {
        BankCollectionExportComponent view;
        view.setBanks (c.banks, "Set");
        for (const auto row : c.untick)
            view.clickRow (row);
        EXPECT_EQ (view.summaryText(), c.summary) << c.label;
        // Each case leaves at least one row ticked, which is what keeps export enabled.
        EXPECT_TRUE (view.exportButton().isEnabled()) << c.label;
        EXPECT_EQ (view.summaryColour(), paletteColour (ThemeRole::textPrimary)) << c.label;
    }
}

TEST (BankCollectionExportComponent, ClearWarnsAndDisablesExportSelectAllRestores)
{
    BankCollectionExportComponent view;
    EXPECT_EQ (view.getWidth(), 560);
    EXPECT_EQ (view.getHeight(), 480);
    EXPECT_EQ (view.summaryText(), "Select at least one Bank to export.") << "empty before the rows arrive";
    EXPECT_FALSE (view.exportButton().isEnabled());

    view.setBanks ({ { "A", 0, 2 }, { "B", 3, 1 } }, "Set");
    EXPECT_EQ (view.ticks(), std::vector<bool> ({ true, true }));
    view.clearButton().onClick();
    EXPECT_EQ (view.ticks(), std::vector<bool> ({ false, false }));
    EXPECT_EQ (view.summaryText(), "Select at least one Bank to export.");
    EXPECT_EQ (view.summaryColour(), paletteColour (ThemeRole::accent));
    EXPECT_FALSE (view.exportButton().isEnabled());

    int calls = 0;
    view.onExport = [&calls] (std::vector<int>, bool, juce::String) { ++calls; };
    // Called directly, past the disabled button, so the method itself has to refuse an empty
    // selection.
    view.exportSelected();
    EXPECT_EQ (calls, 0) << "nothing ticked, nothing exported";

    view.selectAllButton().onClick();
    EXPECT_EQ (view.ticks(), std::vector<bool> ({ true, true }));
    EXPECT_TRUE (view.exportButton().isEnabled());
    EXPECT_EQ (view.summaryText(), "2 of 2 Banks selected  " + dot() + "  3 cue pads");
}

TEST (BankCollectionExportComponent, NameProposalAndWhatExportPasses)
{
    BankCollectionExportComponent view;
    // The positions 0, 4 and 7 differ from the row numbers 0, 1 and 2, so a mix-up of the two
    // would show in the exported indexes.
    view.setBanks ({ { "A", 0, 1 }, { "B", 4, 0 }, { "C", 7, 2 } }, "Sunday Service");
    EXPECT_EQ (view.nameField().getText(), "Sunday Service collection");
    view.nameField().setText ("Mine");
    view.setBanks ({ { "A", 0, 1 }, { "B", 4, 0 }, { "C", 7, 2 } }, "Other");
    EXPECT_EQ (view.nameField().getText(), "Mine") << "typed text is never overwritten";

    std::vector<int> indexes;
    bool media = false;
    // A value the view does not produce here, so the empty name expected below proves that the
    // callback ran.
    juce::String name = "unset";
    view.onExport = [&] (std::vector<int> i, bool m, juce::String n) {
        indexes = std::move (i);
        media = m;
        name = std::move (n);
    };
    view.clickRow (1);
    view.nameField().clear();
    view.exportSelected();
    EXPECT_EQ (indexes, std::vector<int> ({ 0, 7 })) << "the Banks' positions, in row order";
    EXPECT_TRUE (media) << "media is included by default";
    EXPECT_EQ (name, "");

    view.includeMediaToggle().setToggleState (false, juce::dontSendNotification);
    view.exportSelected();
    EXPECT_FALSE (media);

    BankCollectionExportComponent unnamed;
    // Without a Set name there is no proposal, rather than a bare " collection".
    unnamed.setBanks ({ { "A", 0, 1 } }, {});
    EXPECT_EQ (unnamed.nameField().getText(), "");
}

TEST (BankCollectionExportComponent, RowsPaintOnlyWithinTheRowCount)
{
    BankCollectionExportComponent view;
    view.setBanks ({ { "A", 0, 1 } }, "Set");
    // The last argument clears the image to transparent, so an alpha of 0 means that nothing was
    // painted there.
    juce::Image image (juce::Image::ARGB, 400, 22, true);
    {
        juce::Graphics g (image);
        view.list().getModel()->paintListBoxItem (1, g, 400, 22, false);
        // Even a row flagged as selected must not get its fill when its number is out of range.
        view.list().getModel()->paintListBoxItem (-1, g, 400, 22, true);
    }
    for (int x = 0; x < 400; x += 7)
        for (int y = 0; y < 22; y += 3)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
    {
        juce::Graphics g (image);
        view.list().getModel()->paintListBoxItem (0, g, 400, 22, true);
    }
    EXPECT_GT (image.getPixelAt (200, 11).getAlpha(), 0) << "a selected row is filled";
}
