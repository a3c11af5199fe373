/*
 * Builds the About page: product texts, a requirements table and an update check with download
 * links. The constructor fills the labels and wires the buttons; a check starts only when
 * checkButton_ is clicked. That click runs startUpdateCheck(), the answer goes to
 * applyUpdateResult(), and the message stored there supplies the URLs the two link buttons open.
 * refreshCheckButton() then counts down on a timer until another check is allowed. resized()
 * computes the card, row and column rectangles that paint() draws, and it also runs after a change
 * of state because hidden buttons give up their space.
 */
#include "settings/AboutPage.h"

#include "engine/ProgramAudioFormats.h"
#include "platform/ExternalUrlLauncher.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

#include <thread>

namespace plinova
{
namespace
{
// Row 0 holds the column headings and column 0 the row names. The size of 7 by 3 is repeated in
// the loops of the constructor, resized() and paint(), so a new row means changing those too.
const char* const requirementTexts[7][3] = {
    { "AREA", "MINIMUM", "RECOMMENDED" },
    { "Operating System", "Debian 12 or later, 64-bit", "Latest Debian stable, 64-bit" },
    { "Processor", "Dual-core Intel or AMD CPU", "Modern quad-core Intel or AMD CPU" },
    { "Memory", "4 GB RAM", "8 GB RAM or more" },
    { "Storage", "1 GB free space plus media storage", "SSD storage for large media libraries" },
    { "Audio", "ALSA audio output device", "Low-latency ALSA or JACK device" },
    { "Media Formats", "", "WAV or FLAC for production libraries" }, // what the program reads: see below
};

// "A, B and C".
juce::String joinedWithAnd (const juce::StringArray& names)
{
    // An empty list gives an empty string and a single name stands alone, without "and".
    if (names.size() < 2)
        return names.joinIntoString ("");
    // The last argument is a count, not an end index: for three names it is 2, which joins the
    // first two with a comma before the third follows "and".
    return names.joinIntoString (", ", 0, names.size() - 1) + " and " + names[names.size() - 1];
}

void styleBoldRole3 (juce::Label& label, float size)
{
    label.setFont (uiFont (size, true));
    form::setTextRole (label, 3);
    label.setJustificationType (juce::Justification::centredLeft);
}
} // namespace

update::AppUpdateCheckRequest makeAboutUpdateRequest()
{
    // The server offers a build for the platform named here, so this build
    // names its own.
    return { "plinova", "linux", "stable", update::appVersionString(), update::appBuildNumber() };
}

// Takes the version with or without its prefix: "1.2" and "v1.2" both give "Plinova v1.2".
juce::String AboutPage::versionText (const juce::String& version)
{
    const bool prefixed = version.startsWithChar ('v') || version.startsWithChar ('V');
    return "Plinova " + (prefixed ? version : "v" + version);
}

AboutPage::AboutPage (AboutUpdateAccess access, std::unique_ptr<juce::Drawable> logo)
    : access_ (std::move (access))
{
    // Each tick reads the remaining seconds anew, and refreshCheckButton() stops the timer once
    // none are left.
    cooldownTimer_.setCallback ([this] { refreshCheckButton(); });

    title_.setText ("About Plinova", juce::dontSendNotification);
    form::configurePageTitle (title_);

    form::configureFieldLabel (description_);
    // A scale of 1 keeps the label from squeezing its letters to fit a narrow column.
    description_.setMinimumHorizontalScale (1.0f);
    description_.setJustificationType (juce::Justification::topLeft);
    description_.setText ("Plinova is a broadcast-style audio cartwall for radio, live production, theatre, and show control. "
                          "It keeps cue pads ready for fast, reliable playback and adds a built-in DJ deck, cue editing, "
                          "drag-and-drop media and processing.",
                          juce::dontSendNotification);

    // One list feeds both this sentence and the table's Media Formats cell, so the two agree.
    const auto formats = programAudioFormatNames();
    formatsHint_.setText ("Supports " + joinedWithAnd (formats) + " with ALSA or JACK output.",
                          juce::dontSendNotification);
    form::configureHint (formatsHint_);

    versionCaption_.setText ("Version", juce::dontSendNotification);
    form::configureSectionTitle (versionCaption_);
    form::setTextRole (versionCaption_, 4);

    versionLabel_.setText (versionText (update::appVersionString()), juce::dontSendNotification);
    styleBoldRole3 (versionLabel_, 20.0f);

    ownerLine1_.setText ("Built by the Plinova team", juce::dontSendNotification);
    ownerLine2_.setText ("Build " + juce::String (update::appBuildNumber()), juce::dontSendNotification);
    form::configureHint (ownerLine1_);
    form::configureHint (ownerLine2_);

    requirementsTitle_.setText ("System Requirements", juce::dontSendNotification);
    form::configurePageTitle (requirementsTitle_);
    // Set after the page title styling so that this smaller font is the one that stays.
    requirementsTitle_.setFont (uiFont (16.0f, true));

    updateHeading_.setText ("Check for Updates...", juce::dontSendNotification);
    styleBoldRole3 (updateHeading_, 16.0f);

    updateNote_.setText ("Plinova opens secure download links in your browser.", juce::dontSendNotification);
    form::configureHint (updateNote_);

    checkButton_.onClick = [this] { startUpdateCheck(); };
    // The URL is read at the click, so the button follows the latest result.
    downloadButton_.onClick = [this] { openLink (updateMessage_.downloadUrl); };
    releaseNotesButton_.onClick = [this] { openLink (updateMessage_.releaseNotesUrl); };

    statusLabel_.setText ("Plinova is up to date.", juce::dontSendNotification);
    form::configureFieldLabel (statusLabel_);
    styleBoldRole3 (statusLabel_, 16.0f);
    form::configureHint (detailLabel_);

    for (auto* label : { &title_, &description_, &formatsHint_, &versionCaption_, &versionLabel_, &ownerLine1_, &ownerLine2_,
                         &requirementsTitle_, &updateHeading_, &updateNote_, &statusLabel_, &detailLabel_ })
        addAndMakeVisible (*label);
    addAndMakeVisible (checkButton_);
    // These two start hidden and appear only when a result brings a link that may be offered.
    addChildComponent (downloadButton_);
    addChildComponent (releaseNotesButton_);

    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 3; ++c)
        {
            auto cell = std::make_unique<juce::Label>();
            // Row 6, column 1 is the cell left blank in requirementTexts.
            cell->setText (r == 6 && c == 1 ? formats.joinIntoString (", ") : juce::String (requirementTexts[r][c]),
                           juce::dontSendNotification);
            const bool heading = r == 0 || c == 0;
            cell->setFont (uiFont (14.0f, heading));
            cell->setJustificationType (juce::Justification::centredLeft);
            cell->setMinimumHorizontalScale (1.0f);
            form::setTextRole (*cell, heading ? 3 : 4);
            addAndMakeVisible (*cell);
            // The parent component keeps only a pointer to the label, and moving the unique_ptr
            // does not change the label's address.
            requirements_[(size_t) r][(size_t) c] = std::move (cell);
        }

    logo_ = std::move (logo);
}

void AboutPage::startUpdateCheck()
{
    // A click during the waiting time is dropped. Without a function to ask, no waiting time
    // applies.
    if (access_.secondsUntilNextCheck && access_.secondsUntilNextCheck() > 0)
        return;

    // Keeps a second check from starting while one is running; refreshCheckButton() decides on the
    // button again when the answer is in.
    checkButton_.setEnabled (false);
    downloadButton_.setVisible (false);
    releaseNotesButton_.setVisible (false);
    statusLabel_.setText ("Checking for updates...", juce::dontSendNotification);
    detailLabel_.setText ({}, juce::dontSendNotification);
    // The link buttons have just been hidden, so the status label can move into their space.
    resized();

    if (access_.checkForUpdates)
    {
        // The page may be closed before the answer arrives; the weak reference is then null and
        // the result is dropped. The answer must come on the message thread, as it changes
        // components.
        access_.checkForUpdates ([safe = juce::WeakReference<AboutPage> (this)] (update::AppUpdateCheckResult result)
        {
            if (safe != nullptr)
                safe->applyUpdateResult (result);
        });
        return;
    }
    // With no checker set, the page reports a network error instead of staying at "Checking for
    // updates...".
    applyUpdateResult (update::AppUpdateCheckResult::failure (update::AppUpdateCheckStatus::networkError));
}

void AboutPage::applyUpdateResult (const update::AppUpdateCheckResult& result)
{
    // Stored before the buttons are shown, since their clicks read the URLs from it.
    updateMessage_ = update::describeAppUpdateResult (result);
    statusLabel_.setText (updateMessage_.summary, juce::dontSendNotification);
    detailLabel_.setText (updateMessage_.detail, juce::dontSendNotification);
    downloadButton_.setVisible (updateMessage_.downloadUrlSafe);
    downloadButton_.setEnabled (updateMessage_.downloadUrlSafe);
    releaseNotesButton_.setVisible (updateMessage_.releaseNotesUrlSafe);
    releaseNotesButton_.setEnabled (updateMessage_.releaseNotesUrlSafe);
    // The check just finished may have started a waiting time, so the button can turn into a
    // countdown here.
    refreshCheckButton();
    resized();
}

void AboutPage::refreshCheckButton()
{
    const int seconds = access_.secondsUntilNextCheck ? access_.secondsUntilNextCheck() : 0;
    if (seconds > 0)
    {
        checkButton_.setEnabled (false);
        checkButton_.setButtonText ("Check (" + juce::String (seconds) + "s)");
        // The guard keeps a tick from restarting the timer that called it. Two ticks a second keep
        // the shown number, such as "Check (45s)", close to the real one.
        if (! cooldownTimer_.isTimerRunning())
            cooldownTimer_.startTimerHz (2);
        return;
    }
    checkButton_.setEnabled (true);
    checkButton_.setButtonText ("Check for Updates...");
    cooldownTimer_.stopTimer();
}

void AboutPage::openLink (const juce::String& url)
{
    // Trimmed before the test, so the string that is tested is the very one that is opened.
    const auto trimmed = url.trim();
    if (! update::isSafeUpdateUrl (trimmed))
        return;
    if (access_.openExternalUrl)
    {
        access_.openExternalUrl (trimmed);
        return;
    }
    // The framework's own launch goes through a shell command line; the
    // launcher passes the URL as one argument and may wait on the browser.
    std::thread ([trimmed] { launchExternalUrl (trimmed); }).detach();
}

void AboutPage::resized()
{
    auto content = getLocalBounds().reduced (16);
    title_.setBounds (content.removeFromTop (24));
    content.removeFromTop (10);

    headerCard_ = content.removeFromTop (juce::jmin (content.getHeight(), 140));
    {
        auto inner = headerCard_.reduced (18);
        auto column = inner.removeFromRight (juce::jmin (190, inner.getWidth()));
        // The divider stops 22 pixels short of the card's top and bottom: 96 high in a card of
        // 140. The next line keeps the text 24 pixels away from it.
        divider_ = { column.getX(), headerCard_.getY() + 22, 1, juce::jmax (0, headerCard_.getHeight() - 44) };
        column.removeFromLeft (juce::jmin (24, column.getWidth()));
        versionCaption_.setBounds (column.removeFromTop (22));
        column.removeFromTop (4);
        versionLabel_.setBounds (column.removeFromTop (30));
        column.removeFromTop (4);
        ownerLine1_.setBounds (column.removeFromTop (22));
        ownerLine2_.setBounds (column.removeFromTop (22));

        logoBox_ = inner.removeFromLeft (juce::jmin (44, inner.getWidth())).withHeight (juce::jmin (44, inner.getHeight()));
        inner.removeFromLeft (juce::jmin (12, inner.getWidth()));
        inner.removeFromRight (juce::jmin (12, inner.getWidth()));
        description_.setBounds (inner.removeFromTop (juce::jmin (72, inner.getHeight())));
        inner.removeFromTop (juce::jmin (2, inner.getHeight()));
        formatsHint_.setBounds (inner.removeFromTop (juce::jmin (22, inner.getHeight())));
    }

    content.removeFromTop (juce::jmin (14, content.getHeight()));
    requirementsTitle_.setBounds (content.removeFromTop (juce::jmin (22, content.getHeight())));
    content.removeFromTop (juce::jmin (6, content.getHeight()));

    // The update card needs 154 pixels and the gap 12, so the table appears only if something is
    // left over. With 300 pixels it gets 134; with 166 or fewer it is dropped and the card takes
    // all the space.
    if (content.getHeight() > 166)
    {
        updateCard_ = content.removeFromBottom (154);
        content.removeFromBottom (12);
        table_ = content;
    }
    else
    {
        updateCard_ = content;
        table_ = {};
    }

    const bool showTable = ! table_.isEmpty();
    if (showTable)
    {
        auto rowsArea = table_;
        rows_[0] = rowsArea.removeFromTop (juce::jmin (24, rowsArea.getHeight()));
        // A table 134 high gives 24 to the headings and 110 / 6 = 18 to rows 1 to 5. The last row
        // takes the remaining 20, so rounding leaves no gap at the bottom.
        const int rowHeight = rowsArea.getHeight() / 6;
        for (int r = 1; r < 6; ++r)
            rows_[(size_t) r] = rowsArea.removeFromTop (rowHeight);
        rows_[6] = rowsArea;
        // The columns take 24, 38 and the remaining 38 percent: 144, 228 and 228 pixels in a table
        // 600 wide.
        columnX1_ = table_.getX() + table_.getWidth() * 24 / 100;
        columnX2_ = columnX1_ + table_.getWidth() * 38 / 100;
    }
    for (int r = 0; r < 7; ++r)
    {
        const auto row = rows_[(size_t) r];
        // Four edges bound three columns; each cell starts 10 pixels after its left edge to keep
        // text off the line. Without a table the cells are invisible, so old row rectangles do not
        // show.
        const int xs[4] = { table_.getX(), columnX1_, columnX2_, table_.getRight() };
        for (int c = 0; c < 3; ++c)
        {
            auto& cell = *requirements_[(size_t) r][(size_t) c];
            cell.setVisible (showTable);
            cell.setBounds (juce::Rectangle<int> (xs[c] + 10, row.getY(), juce::jmax (0, xs[c + 1] - xs[c] - 10), row.getHeight()));
        }
    }

    auto card = updateCard_;
    card.removeFromLeft (juce::jmin (18, card.getWidth()));
    card.removeFromRight (juce::jmin (18, card.getWidth()));
    card.removeFromTop (juce::jmin (12, card.getHeight()));
    updateHeading_.setBounds (card.removeFromTop (juce::jmin (24, card.getHeight())));
    updateNote_.setBounds (card.removeFromTop (juce::jmin (28, card.getHeight())));
    card.removeFromTop (juce::jmin (8, card.getHeight()));
    auto row = card.removeFromTop (juce::jmin (32, card.getHeight()));
    // Cuts the next control and its gap from the left of the row, never more than is left.
    auto take = [&row] (int width, int gap)
    {
        auto r = row.removeFromLeft (juce::jmin (width, row.getWidth()));
        row.removeFromLeft (juce::jmin (gap, row.getWidth()));
        return r;
    };
    checkButton_.setBounds (take (148, 8));
    // A hidden button takes no width, so the status label starts at 156 with the check button
    // alone and at 444 with all three.
    downloadButton_.setBounds (downloadButton_.isVisible() ? take (150, 8) : juce::Rectangle<int>());
    releaseNotesButton_.setBounds (releaseNotesButton_.isVisible() ? take (120, 10) : juce::Rectangle<int>());
    statusLabel_.setBounds (row);
    card.removeFromTop (juce::jmin (6, card.getHeight()));
    detailLabel_.setBounds (card.removeFromTop (juce::jmin (24, card.getHeight())));
}

void AboutPage::paint (juce::Graphics& g)
{
    const auto outline = paletteColour (ThemeRole::outline);
    for (auto card : { headerCard_, updateCard_ })
        if (! card.isEmpty())
        {
            g.setColour (paletteColour (ThemeRole::tileBackground));
            g.fillRect (card);
            g.setColour (outline.withAlpha (0.55f));
            g.drawRect (card, 1);
        }

    if (! table_.isEmpty())
    {
        for (int r = 0; r < 7; ++r)
        {
            // Row 0 counts as even, so the heading row gets the alternate colour.
            g.setColour (paletteColour (r % 2 == 0 ? ThemeRole::listRowAlternate : ThemeRole::listRow));
            g.fillRect (rows_[(size_t) r]);
        }
        g.setColour (outline.withAlpha (0.36f));
        // Each line lies on its row's last pixel, drawn after all the fills so that none of them
        // covers it.
        for (int r = 0; r < 7; ++r)
            g.fillRect (table_.getX(), rows_[(size_t) r].getBottom() - 1, table_.getWidth(), 1);
        g.fillRect (columnX1_, table_.getY(), 1, table_.getHeight());
        g.fillRect (columnX2_, table_.getY(), 1, table_.getHeight());
        g.setColour (outline.withAlpha (0.48f));
        g.drawRect (table_, 1);
    }

    // The logo may be null, and one smaller than its box is centred at its own size, not enlarged.
    if (logo_ != nullptr && ! logoBox_.isEmpty())
        logo_->drawWithin (g, logoBox_.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    g.setColour (outline.withAlpha (0.56f));
    // Drawn after the cards, because the header card's fill would cover it.
    g.fillRect (divider_);
}
} // namespace plinova
