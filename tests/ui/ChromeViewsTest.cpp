/*
 * Checks the layout, texts and callbacks of the toolbar, title bar, menus, tooltips, save and lock
 * dialogs, progress badge, load overlay and status bar, and the time texts of the playing cue.
 * Most tests build a component without a window, give it a size, call its methods directly and
 * read its members. Where a result comes from a posted click, a timer or a focus change, the test
 * runs the message loop until the expected state is there. The status bar is drawn before its
 * areas are read. The time text tests at the end call plain functions and use no fixture.
 */
#include "UiTestSupport.h"

#include "ui/ImportProgressBadge.h"
#include "ui/LoadProgressOverlay.h"
#include "ui/NowPlayingComponent.h"
#include "ui/SaveSetAsDialog.h"
#include "ui/SetLockConflictDialog.h"
#include "ui/StatusBarComponent.h"
#include "ui/TitleBarComponent.h"
#include "ui/TitleMenuLookAndFeel.h"
#include "ui/ToolbarComponent.h"

#include "common/TestSupport.h"

namespace plinova
{
namespace
{
using ChromeViews = test::UiFixture;

// The two widths are one pixel apart, so the test pins the exact point where the meter and its
// divider appear. Below it the meter has empty bounds rather than being squeezed.
TEST_F (ChromeViews, ToolbarShowsTheMeterFrom1180PixelsWide)
{
    ToolbarComponent toolbar;
    toolbar.setSize (1179, ToolbarComponent::height);
    EXPECT_TRUE (toolbar.meter.getBounds().isEmpty());
    EXPECT_EQ (toolbar.dividerXs.size(), 3u);

    toolbar.setSize (1180, ToolbarComponent::height);
    EXPECT_EQ (toolbar.meter.getWidth(), 177);
    EXPECT_EQ (toolbar.dividerXs.size(), 4u);
    // The divider stands 10 pixels left of the meter, and the now-playing area ends 11 pixels
    // before that divider, so neither touches it.
    EXPECT_EQ (toolbar.dividerXs.back(), toolbar.meter.getX() - 10);
    EXPECT_EQ (toolbar.nowPlaying.getRight(), toolbar.dividerXs.back() - 7 - 4);

    // Knobs at the right end: PHONE last, MASTER to its left, captions under them.
    EXPECT_LT (toolbar.masterKnob.getX(), toolbar.phoneKnob.getX());
    EXPECT_EQ (toolbar.phoneCaptionArea.getBottom(), ToolbarComponent::height - 6);
    // The caption ends at 1164: 8 pixels further is 1172, which is 8 short of the toolbar's right
    // edge.
    EXPECT_EQ (toolbar.phoneCaptionArea.getRight() + 8, 1180 - 8);

    // Left group: file menu, three toggles, panic then stop.
    EXPECT_EQ (toolbar.fileMenuButton.getBounds(), juce::Rectangle<int> (8, 10, 40, 40));
    // The file menu button covers 8 to 48, and 17 more pixels, 10 and then 7, put the first toggle
    // at 65.
    EXPECT_EQ (toolbar.singlePanelButton.getX(), 8 + 40 + 10 + 7);
    EXPECT_EQ (toolbar.twoPanelsButton.getX(), toolbar.singlePanelButton.getRight() + 4);
    EXPECT_LT (toolbar.panicButton.getX(), toolbar.stopButton.getX());
}

// The callback tells the program to change its layout, so asking for the layout already selected
// must stay silent. The selection itself and the buttons' active state are checked for every row,
// whether or not the callback ran.
TEST_F (ChromeViews, ToolbarLayoutChoiceFiresOnlyOnAChange)
{
    ToolbarComponent toolbar;
    std::vector<int> fired;
    toolbar.onPanelCountChanged = [&fired] (int n) { fired.push_back (n); };

    struct Case
    {
        int asked;
        int expectedSelection;
        std::vector<int> expectedFired;
    };
    // The rows run in order on one toolbar, and each starts from the selection the row before
    // left, so they cannot be reordered freely. The first relies on a new toolbar starting at 4.
    // In the fifth, 0 is asked while 2 is selected: it becomes 4, which is a change, and 4 is
    // reported.
    const Case cases[] = {
        { 4, 4, {} },   // already selected
        { 0, 4, {} },   // 0 normalises to 4, already selected
        { 2, 2, { 2 } },
        { 2, 2, {} },
        { 0, 4, { 4 } },
        { 1, 1, { 1 } },
    };
    for (const auto& c : cases)
    {
        // Emptied for each row, so a row is compared with its own calls and not with earlier ones.
        fired.clear();
        toolbar.selectPanelCount (c.asked);
        EXPECT_EQ (toolbar.panelCount, c.expectedSelection) << c.asked;
        EXPECT_EQ (fired, c.expectedFired) << c.asked;
        EXPECT_EQ (toolbar.singlePanelButton.isActive(), c.expectedSelection == 1);
        EXPECT_EQ (toolbar.fourPanelsButton.isActive(), c.expectedSelection == 4);
    }

    fired.clear();
    // A count of 3 shows as four panels, and setting the selection this way reports nothing. The
    // check at the end proves that: its single 2 comes from the menu, and neither the dismissed
    // menu's 0 nor the unknown id 99 adds to it.
    toolbar.setPanelCountSelection (3);
    EXPECT_TRUE (toolbar.fourPanelsButton.isActive());
    toolbar.handleFileMenuResult (8); // "Two panels"
    toolbar.handleFileMenuResult (0); // dismissed
    toolbar.handleFileMenuResult (99);
    EXPECT_EQ (fired, std::vector<int> { 2 });
}

// The menu is never opened: its result ids are handed straight to the handler, so the numbers here
// must stay in step with the ids the menu is built with.
TEST_F (ChromeViews, ToolbarFileMenuItemsReachTheirCallbacks)
{
    ToolbarComponent toolbar;
    juce::StringArray calls;
    toolbar.onImportBank = [&calls] { calls.add ("importBank"); };
    toolbar.onSaveAs = [&calls] { calls.add ("saveAs"); };
    toolbar.onExit = [&calls] { calls.add ("exit"); };
    toolbar.handleFileMenuResult (11);
    toolbar.handleFileMenuResult (4);
    toolbar.handleFileMenuResult (19);
    toolbar.handleFileMenuResult (13); // not wired: skipped silently
    // Joined in call order, so the comparison catches a wrong callback, an extra one and a wrong
    // order alike.
    EXPECT_EQ (calls.joinIntoString (","), "importBank,saveAs,exit");

    const auto menu = toolbar.buildFileMenu();
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            texts.add (it.getItem().text);
    // Separators were left out above, so the first and last places belong to entries that have a
    // text.
    EXPECT_EQ (texts[0], "SETS");
    EXPECT_TRUE (texts.contains ("Import RUR Stinger bank..."));
    EXPECT_EQ (texts[texts.size() - 1], "Exit");
}

// A value the program sets must not come back as an operator's move, or restoring a volume would
// report a change of its own.
TEST_F (ChromeViews, KnobsReportOperatorMovesButNotValuesSetByTheProgram)
{
    ToolbarComponent toolbar;
    std::vector<float> master;
    toolbar.onMasterVolumeChanged = [&master] (float v) { master.push_back (v); };

    toolbar.masterKnob.setValue (0.2, juce::dontSendNotification);
    EXPECT_TRUE (master.empty());
    // The tooltip moves with the reported change, not with the silent one: after the silent 0.2 it
    // still reads 100%, and after the reported 0.5 it reads 50%.
    EXPECT_EQ (toolbar.masterKnob.getTooltip(), "100%");

    // The synchronous notification runs the callback before setValue returns, so the result can be
    // read without running the message loop.
    toolbar.masterKnob.setValue (0.5, juce::sendNotificationSync);
    ASSERT_EQ (master.size(), 1u);
    EXPECT_FLOAT_EQ (master[0], 0.5f);
    EXPECT_EQ (toolbar.masterKnob.getTooltip(), "50%");
}

// The caption is the part of the title bar that belongs to the window itself, and a point on a
// visible button must count as client so that the button gets the click.
TEST_F (ChromeViews, TitleBarCaptionExcludesVisibleButtons)
{
    TitleBarComponent bar;
    bar.setSize (800, TitleBarComponent::height);
    // The buttons are 38 pixels wide and packed against the right edge: the close button starts at
    // 800 - 38 = 762 and the settings button, fourth from the right, at 648.
    EXPECT_EQ (bar.closeButton().getBounds(), juce::Rectangle<int> (762, 0, 38, 30));
    EXPECT_EQ (bar.settingsButton().getX(), 800 - 4 * 38);

    EXPECT_EQ (bar.findControlAtPoint ({ 300.0f, 10.0f }), WindowControlKind::caption);
    // 780 lies within the close button's 762 to 800. The next point has no button either, but at y
    // 40 it is below the 30 pixels the buttons cover, so it is client as well.
    EXPECT_EQ (bar.findControlAtPoint ({ 780.0f, 10.0f }), WindowControlKind::client);
    EXPECT_EQ (bar.findControlAtPoint ({ 300.0f, 40.0f }), WindowControlKind::client);
    bar.closeButton().setVisible (false);
    // The same point as before: once the button is hidden, its place falls back to the caption.
    EXPECT_EQ (bar.findControlAtPoint ({ 780.0f, 10.0f }), WindowControlKind::caption);

    bar.setMaximisedState (true);
    EXPECT_EQ (bar.maximiseButton().getIconKind(), 23);
    EXPECT_EQ (bar.maximiseButton().getTooltip(), "Restore Down");
    bar.setMaximisedState (false);
    EXPECT_EQ (bar.maximiseButton().getTooltip(), "Maximise");

    int maximise = 0;
    bar.onMaximiseClicked = [&maximise] { ++maximise; };
    bar.maximiseButton().triggerClick();
    // triggerClick posts the click instead of running it, so the loop has to run. Its result is
    // not checked here, because the count below fails if the click never arrives.
    test::runMessageLoopUntil ([&maximise] { return maximise == 1; });
    EXPECT_EQ (maximise, 1);
}

// The title bar's menus use a look-and-feel of their own with a minimum item width. The general
// one has no such floor, and the same short text measured with both shows the difference.
TEST_F (ChromeViews, TitleMenusAreNeverNarrowerThanTheWidestItem)
{
    TitleBarComponent bar;
    auto& laf = bar.menuLookAndFeel();
    EXPECT_GT (laf.minimumItemWidth, 0);
    int w = 0, h = 0;
    laf.getIdealPopupMenuItemSize ("Save", false, 0, w, h);
    // "Save" is narrower than the minimum, so the minimum is what comes back.
    EXPECT_EQ (w, laf.minimumItemWidth);
    EXPECT_EQ (h, 22);

    lookAndFeel->getIdealPopupMenuItemSize ("Save", false, 0, w, h);
    // The general width is the text's width rounded up plus 72 pixels: a text of 30.4 pixels gives
    // 31 + 72 = 103.
    EXPECT_EQ (w, (int) std::ceil (lookAndFeel->getPopupMenuFont().getStringWidthFloat ("Save")) + 2 * 22 + 28);

    EXPECT_TRUE (bar.getMenuBarNames().isEmpty());
    int saved = 0;
    bar.onSaveAs = [&saved] { ++saved; };
    bar.menuItemSelected (4, 0);
    // Id 4 has called the save callback once, and the unknown id 42 must leave that count alone.
    bar.menuItemSelected (42, 0);
    EXPECT_EQ (saved, 1);
}

TEST_F (ChromeViews, TooltipsStayInsideTheParentArea)
{
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    // The pointer is 10 pixels from the right edge, too close for this text, so the tooltip has to
    // move to stay inside.
    const auto nearEdge = lookAndFeel->getTooltipBounds ("Stop cue pads (Space)", { 990, 100 }, parent);
    EXPECT_TRUE (parent.contains (nearEdge));
    // The parent is only 60 pixels wide, so the width must be limited and not just the position.
    const auto narrow = lookAndFeel->getTooltipBounds ("A fairly long tooltip text that must wrap somewhere", { 10, 10 },
                                                       { 0, 0, 60, 400 });
    EXPECT_LE (narrow.getWidth(), 60);
}

TEST_F (ChromeViews, SaveAsFileNamesFollowTheSanitisingRules)
{
    // A character that file names may not contain becomes one underscore. Device names reserved by
    // Windows get an underscore at the end in either case, but COM10 does not, as the reserved
    // names have a single digit. Dots and spaces at the end are dropped, and a name with nothing
    // left becomes "Untitled Set".
    const std::pair<const char*, const char*> cases[] = {
        { "Show: Act 1?", "Show_ Act 1_.plinova" },
        { "con", "con_.plinova" },
        { "LPT9", "LPT9_.plinova" },
        { "COM10", "COM10.plinova" },
        { "...", "Untitled Set.plinova" },
        { "   ", "Untitled Set.plinova" },
        { "a/b\\c|d*e\"f<g>h", "a_b_c_d_e_f_g_h.plinova" },
        { "Trailing dots. . .", "Trailing dots.plinova" },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ (SaveSetAsDialog::deriveFileName (juce::String::fromUTF8 (name)), expected) << name;

    // 101 characters: 99 times x, a space and a y. The result has neither the y nor the space, so
    // a cut for length does not leave a space at the end.
    const auto longName = juce::String::repeatedString ("x", 99) + " y";
    EXPECT_EQ (sanitiseExportFileName (longName), juce::String::repeatedString ("x", 99));
}

// Under a window manager the dialog's window takes the input focus only after
// it opened, and gives the framework's focus to itself: the name field takes
// it from there, so typing goes into the name.
TEST_F (ChromeViews, SaveAsNameFieldTakesTheKeyboardWhenItsWindowDoes)
{
    const test::TempFolder temp;
    auto* dialog = new SaveSetAsDialog ("Morning", temp.path(), [] (juce::File, juce::String) {});
    juce::Component::SafePointer<SaveSetAsDialog> safe (dialog);
    juce::DialogWindow::LaunchOptions options;
    // The window owns the dialog from here on, so the test must not delete it. The safe pointers
    // turn null when their component is deleted.
    options.content.setOwned (dialog);
    options.dialogTitle = "Save Set As";
    options.useNativeTitleBar = true;
    juce::Component::SafePointer<juce::DialogWindow> window (options.launchAsync());
    ASSERT_NE (window, nullptr);
    // The window has to be on screen with the name field focused first; otherwise the focus change
    // below would start from an unknown state.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window->isShowing() && safe->nameEditor.hasKeyboardFocus (false); }));

    // The window takes the keyboard as its peer does when the window manager
    // gives it the input focus.
    dialog->locationEditor.giveAwayKeyboardFocus();
    window->grabKeyboardFocus();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return safe->nameEditor.hasKeyboardFocus (false); }));

    window->exitModalState (0);
    test::dismissModalComponents();
    // The safe pointer gives null if the window is already gone, and deleting null does nothing.
    // If it still exists, it is deleted here together with its content.
    delete window.getComponent();
}

// The target file is derived from the name until a different file is chosen. From then on the name
// and the file are independent, and saving reports both.
TEST_F (ChromeViews, SaveAsLocationFollowsTheNameUntilBrowsePicksAnotherFile)
{
    const test::TempFolder temp;
    juce::File reported;
    juce::String reportedName;
    int reports = 0;
    SaveSetAsDialog dialog ("Morning", temp.path(), [&] (juce::File f, juce::String n) {
        reported = f;
        reportedName = n;
        ++reports;
    });
    EXPECT_EQ (dialog.targetFile, temp.path().getChildFile ("Morning.plinova"));
    // A keystroke: the text changes, then the name-change step runs.
    auto type = [&dialog] (const juce::String& text) {
        // The false keeps the editor from sending its own change message, so the step runs once,
        // from the call below.
        dialog.nameEditor.setText (text, false);
        dialog.nameChanged();
    };

    type ("Evening: Live");
    EXPECT_EQ (dialog.locationEditor.getText(), temp.path().getChildFile ("Evening_ Live.plinova").getFullPathName());

    // A chosen file with the derived name keeps following the name.
    dialog.applyChosenFile (temp.path().getChildFile ("Evening_ Live"));
    // The chosen file had no extension, yet it counts as the derived "Evening_ Live.plinova", so
    // it is not taken for a file of the operator's own.
    EXPECT_FALSE (dialog.customFileName);
    dialog.applyChosenFile (temp.path().getChildFile ("Other.plinova"));
    EXPECT_TRUE (dialog.customFileName);
    type ("Late Show");
    // The new name would give "Late Show.plinova", but the chosen file stays.
    EXPECT_EQ (dialog.targetFile.getFileName(), "Other.plinova");

    type ("   ");
    EXPECT_FALSE (dialog.saveButton.isEnabled());
    // Called directly, past the disabled button: save() has to refuse a blank name by itself.
    dialog.save();
    EXPECT_EQ (reports, 0);

    type ("  Late Show ");
    dialog.save();
    // A cancel after the save must not report again, so the count stays at 1.
    dialog.cancel();
    EXPECT_EQ (reports, 1);
    EXPECT_EQ (reported.getFileName(), "Other.plinova");
    // The reported name is the typed one without its outer spaces, while the file keeps the chosen
    // name.
    EXPECT_EQ (reportedName, "Late Show");
}

TEST_F (ChromeViews, LockDialogNamesTheHolderAndReportsTheChoice)
{
    using P = SetLockConflictDialog::Params;
    auto params = [] (juce::String name, int number, juce::int64 pid) {
        P p;
        p.holderInstanceName = name;
        p.holderInstanceNumber = number;
        p.holderPid = pid;
        return p;
    };
    // A name, when there is one, stands for the holder and the number is left out. Without it the
    // number and process id are used, and zeros count as not known, which leaves the general text.
    EXPECT_EQ (SetLockConflictDialog::holderText (params ({}, 3, 4120)), "Instance 3   PID 4120");
    EXPECT_EQ (SetLockConflictDialog::holderText (params ({}, 0, 0)), "Another Plinova instance");
    EXPECT_EQ (SetLockConflictDialog::holderText (params ("Studio B", 2, 0)), "Studio B");

    std::vector<int> results;
    SetLockConflictDialog dialog (params ({}, 1, 0), [&results] (SetLockConflictDialog::Result r) { results.push_back (r); });
    EXPECT_EQ (dialog.getWidth(), 660);
    EXPECT_EQ (dialog.getHeight(), 468);
    dialog.playbackOnlyCard.triggerClick();
    dialog.takeOverButton.triggerClick();
    dialog.cancelButton.triggerClick();
    // The three clicks are posted, so the loop runs until all have arrived. The dialog does not
    // stop reporting after the first, and the results keep the order of the clicks: 2 for playback
    // only, 4 for taking over, 0 for cancel.
    test::runMessageLoopUntil ([&results] { return results.size() == 3; });
    EXPECT_EQ (results, (std::vector<int> { 2, 4, 0 }));
    // Three cards share 660 - 56 - 24 = 580 pixels, and the integer division gives each 193.
    EXPECT_EQ (dialog.readOnlyCard.getWidth(), (660 - 56 - 24) / 3);
}

TEST_F (ChromeViews, ProgressBadgeFollowsTheJobsSharedFraction)
{
    // 0.4 percent would round to 0, so it reads as less than one percent and a job that has begun
    // differs from one that has not. 45.6 percent rounds up to 46.
    EXPECT_EQ (ProgressBadgeComponent::percentText (0.004), "<1%");
    EXPECT_EQ (ProgressBadgeComponent::percentText (0.0), "0%");
    EXPECT_EQ (ProgressBadgeComponent::percentText (0.456), "46%");

    juce::Component parent;
    parent.setSize (1280, 800);
    ImportProgressBadge badge;
    parent.addChildComponent (badge);
    std::vector<bool> hiddenReports;
    badge.onHiddenChanged = [&hiddenReports] (bool h) { hiddenReports.push_back (h); };

    badge.show ("Importing media");
    EXPECT_TRUE (badge.isVisible());
    // The badge sits in the parent's lower right corner: x is 926, which leaves 14 pixels to its
    // right, and y is 624, so its lower edge is at 764.
    EXPECT_EQ (badge.getBounds(), juce::Rectangle<int> (1280 - 354, 800 - 26 - 140 - 10, 340, 140));
    EXPECT_FALSE (badge.cancelButton.isVisible());

    // The fraction is shared and atomic, so a job on another thread can write it while the badge
    // reads it. The badge picks up a new value when advance() runs, which the test calls instead
    // of waiting for the timer.
    auto fraction = std::make_shared<std::atomic<double>> (0.0);
    badge.setProgress (fraction, 0.0);
    badge.advance();
    EXPECT_FALSE (badge.determinate); // no fraction yet: the bar sweeps
    fraction->store (0.4);
    badge.advance();
    EXPECT_TRUE (badge.determinate);
    EXPECT_DOUBLE_EQ (badge.progress, 0.4);

    badge.setOnCancel ([] {});
    EXPECT_EQ (badge.getHeight(), 158);
    // The badge grows by 18 pixels for the cancel button and moves up by as much: 606 + 158 is
    // again 764, so the lower edge stays in place.
    EXPECT_EQ (badge.getY(), 800 - 26 - 158 - 10);
    EXPECT_TRUE (badge.cancelButton.isVisible());

    // Ended right after the show: stays up at 100% until 700 ms have passed.
    badge.hide();
    EXPECT_TRUE (badge.isVisible());
    EXPECT_DOUBLE_EQ (badge.progress, 1.0);
    ASSERT_TRUE (test::runMessageLoopUntil ([&badge] { return ! badge.isVisible(); }));

    // Hidden by the operator, then the job ends: gone at once, status badge cleared.
    hiddenReports.clear();
    badge.show ("Exporting");
    badge.closeButton.triggerClick();
    test::runMessageLoopUntil ([&badge] { return ! badge.isVisible(); });
    // Hiding by the operator is kept apart from the job's end: the job still runs, so the flag
    // stays set until hide() clears it.
    EXPECT_TRUE (badge.isHiddenByUser());
    badge.hide();
    EXPECT_FALSE (badge.isVisible());
    EXPECT_FALSE (badge.isHiddenByUser());
    ASSERT_GE (hiddenReports.size(), 3u);
    // The second report is the operator's hide and the last one is the job's end taking it back.
    // Further reports in between are allowed.
    EXPECT_TRUE (hiddenReports[1]);
    EXPECT_FALSE (hiddenReports.back());
}

TEST_F (ChromeViews, LoadOverlayCentresItsCardAndLetsEveryClickThrough)
{
    juce::Component parent;
    parent.setSize (1000, 700);
    parent.setVisible (true);
    // Fills the whole parent and lies under the overlay, so it is what a click must reach wherever
    // the overlay lets it through.
    juce::TextButton beneath ("Pad");
    parent.addAndMakeVisible (beneath);
    beneath.setBounds (parent.getLocalBounds());
    LoadProgressOverlay overlay;
    parent.addChildComponent (overlay);
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.progressBar.isVisible());

    overlay.setBounds (0, 60, 800, 600);
    // The card's area is in the overlay's own coordinates, so the offset of 60 does not appear:
    // (800 - 420) / 2 = 190 and (600 - 132) / 2 = 234.
    EXPECT_EQ (overlay.cardArea, juce::Rectangle<int> (190, 234, 420, 132));
    EXPECT_TRUE (overlay.cardArea.contains (overlay.progressBar.getBounds()));
    overlay.setSize (300, 100);
    // Too small for the full card: 20 pixels stay free on either side, which leaves 260, and the
    // height is limited to the overlay's 100.
    EXPECT_EQ (overlay.cardArea, juce::Rectangle<int> (20, 0, 260, 100));

    overlay.setSize (800, 600);
    overlay.setVisible (true);
    overlay.progressBar.setVisible (true);
    // This point is the middle of the card, as the overlay starts at y 60 and its centre is 300
    // further down.
    EXPECT_EQ (parent.getComponentAt (400, 360), &beneath);
    // The bar is a child with a hit test of its own, so it must let clicks through as well. Its
    // bounds are relative to the overlay, and adding the overlay's position turns them into the
    // parent's coordinates.
    EXPECT_EQ (parent.getComponentAt (overlay.progressBar.getBounds().getCentre() + overlay.getPosition()), &beneath);
}

TEST_F (ChromeViews, StatusBarGivesTheAudioDeviceASegmentOfItsOwn)
{
    StatusBarComponent bar;
    bar.setSize (1600, StatusBarComponent::height);
    bar.missingMediaCount = 2;
    const auto missingMediaX = [&bar]
    {
        // Draws the bar first, so the area that is read belongs to the texts it holds now.
        test::snapshot (bar);
        return bar.missingMediaArea.getX();
    };
    const int without = missingMediaX();

    bar.setAudioStatus ("Audio: OK | Virtual | Dev | 48k | 256 | 12 outs", false);
    const int with = missingMediaX();
    // The audio segment comes before the missing media one and pushes it to the right. The place
    // without any audio text is the base for both comparisons.
    EXPECT_GT (with, without + 100);

    // A long device text is cut, and the status line keeps its own text.
    bar.setStatusText ("Saved");
    bar.setAudioStatus ("Audio: NO OUTPUT | " + juce::String::repeatedString ("very long device name ", 20) + "| Open Audio Settings", true);
    // The repeated text alone has 440 characters. Uncut it would push the missing media segment
    // far beyond the segment's greatest width plus 13 pixels.
    EXPECT_LE (missingMediaX(), without + StatusBarComponent::audioSegmentMaxWidth + 13);
    EXPECT_EQ (bar.getStatusText(), "Saved");
    EXPECT_TRUE (bar.audioAlert);
}

// A tooltip that repeats a fully visible text would add nothing, so it appears only when the text
// was cut, and only over the status text itself.
TEST_F (ChromeViews, AStatusTextCutToFitShowsWholeAsItsTooltip)
{
    StatusBarComponent bar;
    bar.setSize (1280, StatusBarComponent::height);
    bar.setStatusText ("Saved");
    test::snapshot (bar);
    const auto middle = bar.statusTextArea.getCentre();
    EXPECT_EQ (bar.tooltipAt (middle), "");

    const auto text = "Backup import failed on restart: " + juce::String::repeatedString ("a long reason ", 12);
    bar.setStatusText (text);
    test::snapshot (bar);
    EXPECT_EQ (bar.tooltipAt (middle), text);
    // The text is still cut, but x 2 lies left of the status text's area.
    EXPECT_EQ (bar.tooltipAt ({ 2, middle.y }), "");
}

TEST (NowPlayingText, TimesReadMinutesSecondsAndTenths)
{
    EXPECT_EQ (formatSecondsTenths (0.0), "0:00.0");
    // 65.34 is one minute and 5.34 seconds. Seconds keep two digits, a negative time counts as
    // zero, and there are no hours, so 3600 seconds read as 60 minutes.
    EXPECT_EQ (formatSecondsTenths (65.34), "1:05.3");
    EXPECT_EQ (formatSecondsTenths (-3.0), "0:00.0");
    EXPECT_EQ (formatSecondsTenths (3600.0), "60:00.0");
}

// A cue whose length is not known yet (a long file still being measured)
// shows dashes for its length and remaining time, never a length of nothing.
TEST (NowPlayingText, ALengthNotKnownYetShowsAsDashes)
{
    // Tenths are cut, not rounded: 534.66 seconds are 8 minutes and 54.66 seconds, shown as
    // 8:54.6.
    EXPECT_EQ (nowPlayingTimeText (65.34, 600.0, 534.66), "1:05.3 / 10:00.0 / 8:54.6");
    // A negative length or remaining time means not known. Zero is a real value and shows as a
    // time, as the next case checks.
    EXPECT_EQ (nowPlayingTimeText (12.0, -1.0, -1.0), "0:12.0 / --:-- / --:--");
    EXPECT_EQ (nowPlayingTimeText (0.0, 0.0, 0.0), "0:00.0 / 0:00.0 / 0:00.0");
}
} // namespace
} // namespace plinova
