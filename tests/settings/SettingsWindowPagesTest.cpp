// The application settings window's own view and pages over plain access
// records: the tab list and staged restore, the theme cards, the About page's
// update check and links, the Tools buttons and the Instance page.

#include "common/ShownTexts.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/ExternalUrlLauncher.h"
#include "settings/AboutPage.h"
#include "settings/AppearancePage.h"
#include "settings/MaintenancePage.h"
#include "settings/SettingsView.h"
#include "settings/StartupPage.h"
#include "ui/ActivePalette.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// The position is in the target's own coordinates and no button or modifier is set. The tests pass
// the event straight to a handler, so no real pointer is involved.
juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> at)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target,
                             &target, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

// The tests use positions in this list as plain numbers: Audio is 2, Backup 6 and About 8. A new
// or moved tab changes those numbers.
const juce::StringArray windowTabs { "Instance", "Appearance", "Audio", "Keyboard", "MIDI", "Library", "Backup", "Tools", "About" };

// A settings view over empty pages, counting what the restore record and
// the first-view loads were asked.
struct ViewRig
{
    // Read when a restore runs, not when the view is built, so a test can change the outcome
    // between two clicks.
    bool restoreApplies = true;
    juce::String restoreMessage;
    std::vector<bool> finishes;
    juce::StringArray restored;
    int backupLoads = 0;

    // The callbacks hold a pointer to the rig, and the view may still call finish while it is
    // destroyed. The rig must therefore outlive the view, which the tests ensure by declaring it
    // first.
    std::unique_ptr<SettingsView> make()
    {
        std::vector<SettingsView::Tab> tabs;
        for (const auto& label : windowTabs)
        {
            SettingsView::Tab tab { label, std::make_unique<juce::Component>(), {} };
            // Only this tab gets a load function; the others leave it empty, which the view has to
            // accept.
            if (label == "Backup")
                tab.loadOnFirstView = [this] { ++backupLoads; };
            tabs.push_back (std::move (tab));
        }
        SettingsRestoreAccess access;
        // Restore is offered for a single tab, so the button's state shows whether the view asks
        // again on each tab change.
        access.canRestore = [] (const juce::String& tab) { return tab == "Audio"; };
        access.restore = [this] (const juce::String& tab)
        {
            restored.add (tab);
            return SettingsRestoreResult { restoreApplies, restoreMessage };
        };
        access.finish = [this] (bool keep) { finishes.push_back (keep); };
        return std::make_unique<SettingsView> (std::move (tabs), access);
    }
};
} // namespace

TEST (SettingsViewWindow, OpensOnAudioWithRestoreOnlyThereAndBackupLoadsOnce)
{
    ViewRig rig;
    auto view = rig.make();
    EXPECT_EQ (view->getWidth(), 900);
    EXPECT_EQ (view->getHeight(), 600);
    EXPECT_EQ (view->tabNames(), windowTabs);
    // The window opens on Audio, not on the first tab.
    EXPECT_EQ (view->currentTab(), 2);
    EXPECT_EQ (view->tabList().selectedIndex, 2);
    for (int i = 0; i < windowTabs.size(); ++i)
        EXPECT_EQ (view->page (i)->isVisible(), i == 2) << i;
    EXPECT_TRUE (view->restoreButton().isEnabled());
    EXPECT_NEAR (view->hintLabel().getAlpha(), 1.0f, 0.01f);

    // The page area is right of a 170 px tab column and above the 52 px footer.
    EXPECT_EQ (view->pageBounds(), juce::Rectangle<int> (170, 0, 730, 548));
    EXPECT_EQ (view->page (2)->getBounds(), view->pageBounds());

    view->selectTab (view->indexOf ("Backup"));
    EXPECT_EQ (rig.backupLoads, 1);
    EXPECT_FALSE (view->restoreButton().isEnabled());
    // The hint fades on a tab without restore. JUCE keeps alpha in 8 bits, so 0.55 comes back as
    // about 0.549, and the comparison needs its tolerance.
    EXPECT_NEAR (view->hintLabel().getAlpha(), 0.55f, 0.01f);
    EXPECT_EQ (view->page (6)->getBounds(), view->pageBounds());
    // Leaving the tab and coming back shows the page again, but the count must stay at 1.
    view->selectTab (0);
    view->selectTab (view->indexOf ("Backup"));
    EXPECT_EQ (rig.backupLoads, 1);

    // Out of range or the current tab changes nothing.
    for (int index : { -1, 9, 6 })
    {
        view->selectTab (index);
        EXPECT_EQ (view->currentTab(), 6);
    }
}

TEST (SettingsViewWindow, StagedRestoreFinishesAtMostOnce)
{
    // How the window ends, whether a restore was applied, and the one finish
    // call expected (none when empty).
    struct Case
    {
        const char* ending;
        bool restore;
        std::vector<bool> finishes;
    };
    // With a restore applied, Save finishes with true, and Cancel or closing finishes with false.
    // Without one there is nothing to keep or revert, so finish is not called.
    const Case cases[] = {
        { "cancel", true, { false } }, { "save", true, { true } },   { "close", true, { false } },
        { "cancel", false, {} },       { "save", false, {} },        { "close", false, {} },
    };
    for (const auto& c : cases)
    {
        ViewRig rig;
        auto view = rig.make();
        // The view opens on Audio, the tab that offers restore, so the button can be used at once.
        if (c.restore)
            view->restoreButton().onClick();
        const juce::String ending (c.ending);
        if (ending == "save")
            view->saveButton().onClick();
        if (ending == "cancel")
            view->cancelButton().onClick();
        // A second click after the first changes nothing.
        if (ending != "close")
        {
            // Both buttons are pressed again after the first choice. A second finish could revert
            // defaults that Save had just kept, so the recorded list must not grow.
            view->saveButton().onClick();
            view->cancelButton().onClick();
        }
        // Destroying the view is what "close" means here. After Save or Cancel it must not add
        // another finish call.
        view.reset();
        EXPECT_EQ (rig.finishes, c.finishes) << c.ending << " restore=" << c.restore;
    }

    // A restore that was not applied stages nothing.
    ViewRig refused;
    refused.restoreApplies = false;
    refused.restoreMessage = "Nothing to restore.";
    auto view = refused.make();
    view->restoreButton().onClick();
    EXPECT_EQ (view->hintLabel().getText(), "Nothing to restore.");
    view->cancelButton().onClick();
    view.reset();
    // Neither Cancel nor destroying the view calls finish, because the refused restore left
    // nothing to revert.
    EXPECT_TRUE (refused.finishes.empty());
}

TEST (SettingsViewWindow, RestoreHintAndNarrowLayoutAndTabListMouse)
{
    ViewRig rig;
    auto view = rig.make();
    view->restoreButton().onClick();
    EXPECT_EQ (rig.restored, juce::StringArray ("Audio"));
    // This is the view's own text, used when the restore gives no message; a message from the
    // restore replaces it below.
    EXPECT_EQ (view->hintLabel().getText(), "Defaults restored. Save keeps them, Cancel reverts.");
    rig.restoreMessage = "Audio defaults restored.";
    view->restoreButton().onClick();
    EXPECT_EQ (view->hintLabel().getText(), "Audio defaults restored.");

    // Narrower than the footer margins: nothing gets a negative size.
    view->setSize (20, 600);
    for (auto* c : std::initializer_list<juce::Component*> { &view->restoreButton(), &view->saveButton(), &view->cancelButton() })
    {
        // The width stops at 0 where subtracting the margins from 20 px would give a negative
        // number.
        EXPECT_EQ (c->getWidth(), 0);
        EXPECT_GE (c->getHeight(), 0);
    }
    // The tab column shrinks from 170 to the whole 20 px, which leaves no width for the page.
    EXPECT_EQ (view->tabList().getWidth(), 20);
    EXPECT_EQ (view->pageBounds().getWidth(), 0);
    view->setSize (900, 600);

    // Rows are 34 px: a move hovers the row, a move or press below the last clears or does nothing.
    auto& list = view->tabList();
    // Row 4 covers y 136 to 169, so 141 falls inside it.
    list.mouseMove (mouseAt (list, { 40.0f, 34.0f * 4 + 5 }));
    EXPECT_EQ (list.hoverIndex, 4);
    // Nine rows end at y 306, so 307 is below the last one, and the hover left on row 4 must be
    // cleared.
    list.mouseMove (mouseAt (list, { 40.0f, 34.0f * 9 + 1 }));
    EXPECT_EQ (list.hoverIndex, -1);
    list.mouseDown (mouseAt (list, { 40.0f, 34.0f * 9 + 1 }));
    EXPECT_EQ (view->currentTab(), 2);
    // y 273 lies in row 8, the last. The press changes both the view's tab and the list's own
    // selection, which have to stay in step.
    list.mouseDown (mouseAt (list, { 40.0f, 34.0f * 8 + 1 }));
    EXPECT_EQ (view->currentTab(), 8);
    EXPECT_EQ (list.selectedIndex, 8);
}

TEST (AppearancePageCards, ActiveThemeClicksAndGrid)
{
    juce::StringArray chosen;
    AppearancePage page ("plinova.theme.light", [&chosen] (const juce::String& id) { chosen.add (id); });
    ASSERT_EQ (page.cards().size(), 5u);
    // The cards keep this fixed order, and the checks below find a card by its place in it: Light
    // is 1 and Ocean is 4.
    const char* names[] = { "Broadcast Dark", "Broadcast Light", "Windows XP", "Windows 11", "Ocean" };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (page.cards()[i]->theme().displayName, names[i]);
        EXPECT_EQ (page.cards()[i]->isSelected(), i == 1);
    }

    // Content width 475 (page 507): two columns of 231 x 185.
    page.setSize (507, 600);
    // Two columns with a gap of 12 px share 475 px: (475 - 12) / 2 is 231.5, cut to 231. The
    // second column starts at 16 + 231 + 12 = 259 and the second row at 44 + 185 + 12 = 241.
    EXPECT_EQ (page.cards()[0]->getBounds(), juce::Rectangle<int> (16, 44, 231, 185));
    EXPECT_EQ (page.cards()[1]->getBounds(), juce::Rectangle<int> (259, 44, 231, 185));
    EXPECT_EQ (page.cards()[2]->getBounds(), juce::Rectangle<int> (16, 241, 231, 185));
    // There is at least one column, even at width 0, and no more columns than cards: 5000 px still
    // gives 5.
    EXPECT_EQ (AppearancePage::columnsFor (219, 5), 1);
    EXPECT_EQ (AppearancePage::columnsFor (0, 5), 1);
    EXPECT_EQ (AppearancePage::columnsFor (5000, 5), 5);

    // A press moved out of the card and released there changes nothing.
    auto& ocean = *page.cards()[4];
    ocean.mouseUp (mouseAt (ocean, { -5.0f, 10.0f }));
    EXPECT_TRUE (chosen.isEmpty());

    // The release inside the card is what chooses the theme, so no press has to be sent first.
    ocean.mouseUp (mouseAt (ocean, { 10.0f, 10.0f }));
    EXPECT_EQ (chosen, juce::StringArray ("plinova.theme.ocean"));
    // The selection moves with the click: Light loses its mark when Ocean gains one.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (page.cards()[i]->isSelected(), i == 4);
    // The selected card again applies the same theme again.
    ocean.mouseUp (mouseAt (ocean, { 10.0f, 10.0f }));
    EXPECT_EQ (chosen.size(), 2);
}

TEST (AboutUpdateCheck, CooldownFollowsTheClock)
{
    // The clock is a plain variable in milliseconds, so the test moves time by hand and never
    // waits.
    int64_t now = 1'000'000;
    UpdateCheckCooldown cooldown;
    cooldown.clock = [&now] { return now; };
    // Before any completed check there is nothing to wait for.
    EXPECT_EQ (cooldown.secondsUntilNextCheck(), 0);
    cooldown.noteCheckCompleted();

    // The remaining time is rounded up to whole seconds. After 999 ms 11,001 ms remain, shown as
    // 12; after 1000 ms it is 11, and the last millisecond still counts as 1. A negative elapsed
    // time means that the clock was set back; it gives 0, so a clock change cannot lock the
    // button.
    const std::pair<int64_t, int> table[] = { { 0, 12 }, { 1, 12 }, { 999, 12 }, { 1000, 11 }, { 11'999, 1 },
                                              { 12'000, 0 }, { 60'000, 0 }, { -1, 0 }, { -50'000, 0 } };
    for (const auto& [elapsed, seconds] : table)
    {
        now = 1'000'000 + elapsed;
        EXPECT_EQ (cooldown.secondsUntilNextCheck(), seconds) << elapsed << " ms";
    }
}

TEST (AboutUpdateCheck, PageShowsAnswersAndCountsDown)
{
    // A v is put in front only when the version has none, and an upper-case V is left as it is.
    EXPECT_EQ (AboutPage::versionText ("1.2.9"), "Plinova v1.2.9");
    EXPECT_EQ (AboutPage::versionText ("v1.2.9"), "Plinova v1.2.9");
    EXPECT_EQ (AboutPage::versionText ("V2"), "Plinova V2");

    // Without a service: the failure text and no cooldown.
    {
        // All functions of the access record are empty here, so the page has to check each one
        // before it calls it.
        AboutPage page ({});
        page.setSize (730, 548);
        // The formats named are those the program reads, from its own list.
        const auto formats = programAudioFormatNames();
        EXPECT_TRUE (formats.contains ("AIFF") && formats.contains ("AAC/M4A")) << formats.joinIntoString (", ");
        EXPECT_EQ (page.requirement (6, 0).getText(), "Media Formats");
        EXPECT_EQ (page.requirement (6, 1).getText(), formats.joinIntoString (", "));
        // The expected sentence is built from the same list: all names but the last are joined by
        // commas, and the last follows "and". A format added to the program therefore needs no
        // change here.
        EXPECT_EQ (page.formatsHint().getText(), "Supports " + formats.joinIntoString (", ", 0, formats.size() - 1) + " and "
                                                     + formats[formats.size() - 1] + " with ALSA or JACK output.");
        {
            // The page as a person sees it.
            const auto shot = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screenshots/about-page.png");
            shot.getParentDirectory().createDirectory();
            shot.deleteFile();
            juce::FileOutputStream out (shot);
            EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (page.createComponentSnapshot (page.getLocalBounds()), out));
        }
        EXPECT_EQ (page.statusLabel().getText(), "Plinova is up to date.");
        // The failure shows at once, without a message loop, and the button stays usable because
        // no check was completed.
        page.startUpdateCheck();
        EXPECT_EQ (page.statusLabel().getText(), "Could not check for updates. Try again later.");
        EXPECT_TRUE (page.checkButton().isEnabled());
        EXPECT_EQ (page.checkButton().getButtonText(), "Check for Updates...");
        EXPECT_FALSE (page.downloadButton().isVisible());
    }

    // A service that answers with an update: the cooldown counts down at 2 Hz.
    int64_t now = 5'000'000;
    UpdateCheckCooldown cooldown;
    cooldown.clock = [&now] { return now; };
    // Holds the page's own callback, so the test decides when the answer arrives and can look at
    // the page while it is still waiting.
    std::function<void (update::AppUpdateCheckResult)> pending;
    AboutUpdateAccess access;
    access.checkForUpdates = [&pending] (auto onResult) { pending = std::move (onResult); };
    access.secondsUntilNextCheck = [&cooldown] { return cooldown.secondsUntilNextCheck(); };
    juce::StringArray opened;
    // Links are only recorded, so no browser is started.
    access.openExternalUrl = [&opened] (juce::String url) { opened.add (url); };

    auto page = std::make_unique<AboutPage> (access);
    page->setSize (730, 548);
    page->startUpdateCheck();
    EXPECT_EQ (page->statusLabel().getText(), "Checking for updates...");
    EXPECT_FALSE (page->checkButton().isEnabled());

    update::AppUpdateCheckResult result;
    result.status = update::AppUpdateCheckStatus::ok;
    result.kind = update::AppUpdateKind::updateAvailable;
    result.latestVersion = "1.3.0";
    result.downloadUrl = "https://plinova.example.com/download";
    result.releaseNotesUrl = "http://plinova.example.com/notes"; // not https: refused
    // The cooldown has to start before the answer is delivered: the page asks for the seconds left
    // while it shows the result, and gets 12.
    cooldown.noteCheckCompleted();
    pending (result);
    EXPECT_EQ (page->statusLabel().getText(), "Plinova 1.3.0 is available.");
    EXPECT_TRUE (page->downloadButton().isVisible());
    EXPECT_FALSE (page->releaseNotesButton().isVisible());
    EXPECT_EQ (page->checkButton().getButtonText(), "Check (12s)");
    EXPECT_TRUE (page->isCooldownTimerRunning());

    // A click during the cooldown does nothing.
    page->startUpdateCheck();
    // A new check would have changed this text to "Checking for updates...".
    EXPECT_EQ (page->statusLabel().getText(), "Plinova 1.3.0 is available.");

    now += 11'000;
    // Called directly so that the new time shows without waiting for the timer's next tick.
    page->refreshCheckButton();
    EXPECT_EQ (page->checkButton().getButtonText(), "Check (1s)");
    now += 1'000;
    // Here the timer itself has to notice that the time is up, stop and enable the button again,
    // so the message loop must run.
    ASSERT_TRUE (runMessageLoopUntil ([&page] { return ! page->isCooldownTimerRunning(); }));
    EXPECT_TRUE (page->checkButton().isEnabled());
    EXPECT_EQ (page->checkButton().getButtonText(), "Check for Updates...");

    // Every link goes through openExternalUrl. The blanks around the second one are trimmed, and
    // the third, which points at the local machine, is refused, so two are recorded.
    page->downloadButton().onClick();
    page->openLink ("  https://plinova.example.com/notes  ");
    page->openLink ("https://127.0.0.1/x");
    EXPECT_EQ (opened, juce::StringArray ("https://plinova.example.com/download", "https://plinova.example.com/notes"));

    // An answer that arrives after the page is gone is dropped.
    page->startUpdateCheck();
    now += 60'000;
    page->refreshCheckButton();
    page->startUpdateCheck();
    page.reset();
    // The callback outlives its page here, so it must find out that the page is gone; a plain
    // pointer to the page would dangle.
    pending (result);
}

TEST (AboutUpdateCheck, UpdateCardTakesTheRestWhenLittleIsLeft)
{
    // The title, header card and requirements title take 16+24+10+140+14+22+6 = 232 px.
    AboutPage page ({});
    // With 166 px left, a card of 154 px and a 12 px gap would leave 0 for the table. The table is
    // dropped and the card takes all 166.
    page.setSize (730, 232 + 166 + 16);
    EXPECT_TRUE (page.tableBounds().isEmpty());
    EXPECT_EQ (page.updateCardBounds().getHeight(), 166);
    EXPECT_FALSE (page.requirement (1, 1).isVisible());
    // One pixel more is enough for both: 154 for the card, 12 for the gap and 1 for the table.
    page.setSize (730, 232 + 167 + 16);
    EXPECT_EQ (page.updateCardBounds().getHeight(), 154);
    EXPECT_EQ (page.tableBounds().getHeight(), 1);
    // The cell has its text even when the table is too low to show it.
    EXPECT_EQ (page.requirement (3, 2).getText(), "8 GB RAM or more");
}

// The requirements and the formats hint state facts of this Linux build.
TEST (AboutUpdateCheck, PlatformTextsNameThisLinuxBuild)
{
    AboutPage page ({});
    // All label texts are searched together, and a failure prints them all to show where the word
    // stands.
    const auto texts = shownLabelTexts (page);
    for (const auto& word : windowsOnlyWords())
        EXPECT_FALSE (texts.contains (word)) << word << " in:\n" << texts;
    EXPECT_EQ (page.requirement (1, 1).getText(), "Debian 12 or later, 64-bit");
    EXPECT_EQ (page.requirement (5, 2).getText(), "Low-latency ALSA or JACK device");
}

TEST (AboutUpdateCheck, LauncherStartsNoShell)
{
    TempFolder folder;
    const auto marker = folder.file ("x");
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The links below name a relative file x, so a shell that ran them would create it in the
    // working folder. Pointing that at the temporary folder makes the marker check meaningful and
    // keeps other folders untouched.
    folder.path().setAsCurrentWorkingDirectory();
    // "true" exits 0 whatever its argument; a shell would have run the touch.
    EXPECT_TRUE (launchExternalUrl ("https://example.com/$(touch x)", "true"));
    EXPECT_TRUE (launchExternalUrl ("https://example.com/;touch x", "true"));
    // The result follows the launcher's exit status, so a program that starts but fails counts as
    // a failure.
    EXPECT_FALSE (launchExternalUrl ("https://example.com/", "false"));

    // A launcher that records its arguments gets the link as one word.
    const auto recorder = folder.file ("record-arguments");
    // The script writes its argument count and first argument to the working folder. The "\n" is
    // passed because JUCE would otherwise write "\r\n", and the carriage return would become part
    // of the interpreter's name.
    ASSERT_TRUE (recorder.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > arguments.txt\n", false, false, "\n"));
    ASSERT_TRUE (recorder.setExecutePermission (true));
    // There is no blank in this link, but a shell would expand ${IFS} to one and run the touch. It
    // has to arrive unchanged.
    const juce::String link = "https://downloads.example.com/a$(touch${IFS}x)";
    EXPECT_TRUE (launchExternalUrl (link, recorder.getFullPathName().toRawUTF8()));
    // The 1 shows that the link came as a single argument, and the next line that it is character
    // for character the same.
    EXPECT_EQ (folder.file ("arguments.txt").loadFileAsString(), "1\n" + link + "\n");
    EXPECT_FALSE (launchExternalUrl ("https://example.com/", "/nonexistent/launcher"));
    // Restored before the temporary folder is removed at the end of the test, so later tests do
    // not run in a deleted folder.
    previous.setAsCurrentWorkingDirectory();
    // Checked last, so it covers every launch above.
    EXPECT_FALSE (marker.exists());
}

TEST (MaintenanceTools, ButtonsRunTheirToolsAndEmptyOnesAreDisabled)
{
    std::vector<int> runs;
    MaintenanceAccess access;
    // The order matches the page's button numbers, so the number a tool records tells which button
    // started it.
    std::function<void()>* slots[] = { &access.showSetHistory,    &access.showRecentlyDeletedSets, &access.showStorageCleanup,
                                       &access.showMissingMediaRepair, &access.exportDiagnostics,  &access.openDiagnosticsFolder };
    for (int i = 0; i < 6; ++i)
        if (i != 4)
            *slots[i] = [&runs, i] { runs.push_back (i); };

    MaintenancePage page (access);
    page.setSize (532, 400);
    const char* texts[] = { "View Set History", "Recently Deleted Sets", "Storage Cleanup", "Repair Missing Media",
                            "Export Diagnostics...", "Open Diagnostics Folder" };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (page.button (i).getButtonText(), texts[i]);
        EXPECT_EQ (page.button (i).isEnabled(), i != 4) << texts[i];
        // Calling onClick directly bypasses the disabled state. Button 4 must still have a
        // callable handler, since an empty std::function throws, and that handler must run
        // nothing.
        page.button (i).onClick();
    }
    EXPECT_EQ (runs, (std::vector<int> { 0, 1, 2, 3, 5 }));
    EXPECT_EQ (page.button (4).getKind(), (int) FooterButton::primary);

    // Content width 500: two 246 px columns 8 px apart.
    EXPECT_EQ (page.button (0).getBounds(), juce::Rectangle<int> (16, 136, 246, 32));
    EXPECT_EQ (page.button (1).getBounds(), juce::Rectangle<int> (270, 136, 246, 32));
    EXPECT_EQ (page.button (5).getBounds(), juce::Rectangle<int> (270, 216, 246, 32));
}

namespace
{
// Records what the page sends. The callbacks point into the rig, so it has to be declared before
// the page and outlive it.
struct CoordinationRig
{
    juce::StringArray activated, groups;
    std::vector<int> actions, levels;
    std::vector<bool> allows;

    // The access record comes in by value: the caller fills in the data, and this adds the
    // recording callbacks to its own copy. The caller's record stays as it was.
    std::unique_ptr<StartupPage> make (bool allow, CoordinationAccess access)
    {
        access.activateProfile = [this] (const juce::String& id) { activated.add (id); };
        access.setCoordinationGroup = [this] (const juce::String& g) { groups.add (g); };
        access.setCoordinationAction = [this] (int a) { actions.push_back (a); };
        access.setProtectionLevel = [this] (int l) { levels.push_back (l); };
        auto page = std::make_unique<StartupPage> ("Instance", allow, [this] (bool on) { allows.push_back (on); }, std::move (access));
        page->setSize (730, 548);
        return page;
    }
};
} // namespace

TEST (InstancePage, CoordinationShownOnlyWhileMultipleInstancesAreAllowed)
{
    CoordinationRig rig;
    auto page = rig.make (false, {});
    EXPECT_FALSE (page->isCoordinationShown());
    EXPECT_FALSE (page->groupEditor().isVisible());
    EXPECT_EQ (page->stateLabel().getText(), "Off (recommended): file-association double-clicks reuse the running Plinova.");
    EXPECT_EQ (page->profileCombo().getNumItems(), 0);
    // 0 is a JUCE combo box's id for no selection, which is right for an empty list.
    EXPECT_EQ (page->profileCombo().getSelectedId(), 0);
    EXPECT_EQ (page->lastSetLabel().getText(), "Profile last Set: (none yet)");

    // triggerClick only posts the click, so the change and its callback happen when the pending
    // messages run.
    page->allowToggle().triggerClick();
    ASSERT_TRUE (runPendingMessages());
    EXPECT_EQ (rig.allows, (std::vector<bool> { true }));
    EXPECT_TRUE (page->isCoordinationShown());
    EXPECT_TRUE (page->groupEditor().isVisible());
    EXPECT_TRUE (page->stateLabel().getText().startsWith ("On: "));
}

TEST (InstancePage, ControlsSendTheirValues)
{
    CoordinationRig rig;
    CoordinationAccess access;
    access.profiles = { { "main", "Main" }, { "backup", "Backup" } };
    access.activeProfileId = "gone";
    access.lastSetPath = "/shows/a.plinova";
    // Action 4 has no item of its own in the list, so the combo shows Independent, the first item,
    // instead of staying blank.
    access.coordinationAction = 4; // duck others
    access.protectionLevel = 2;
    auto page = rig.make (true, access);

    // An active id that matches none shows the first profile without activating it.
    EXPECT_EQ (page->profileCombo().getSelectedId(), 1);
    // Merely showing a fallback must not switch the user's profile.
    EXPECT_TRUE (rig.activated.isEmpty());
    EXPECT_EQ (page->lastSetLabel().getText(), "Profile last Set: /shows/a.plinova");
    EXPECT_EQ (page->actionCombo().getText(), "Independent");
    EXPECT_EQ (page->protectionCombo().getText(), "Emergency");

    // Item ids count from 1, so 2 is the second profile, and its id text is what gets sent.
    page->profileCombo().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.activated, juce::StringArray ("backup"));

    page->actionCombo().setSelectedId (2, juce::sendNotificationSync);
    page->actionCombo().setSelectedId (3, juce::sendNotificationSync);
    // Each item id is one above the action it stands for, so items 2 and 3 send 1 and 2.
    EXPECT_EQ (rig.actions, (std::vector<int> { 1, 2 }));
    // The fourth item is in the list but cannot be chosen.
    EXPECT_FALSE (page->actionCombo().isItemEnabled (4));
    page->protectionCombo().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.levels, (std::vector<int> { 1 }));

    // Every keystroke sends the trimmed group; an empty editor sends "".
    auto& editor = page->groupEditor();
    // (the editor posts its change notice; each keystroke's is delivered before the next)
    for (auto c : juce::String ("  Main "))
    {
        editor.insertTextAtCaret (juce::String::charToString (c));
        // Without this, several keystrokes could be merged into one notice and the list below
        // would come out shorter.
        ASSERT_TRUE (runPendingMessages());
    }
    editor.selectAll();
    // Inserting empty text over the selection deletes it, as clearing the field by hand would.
    editor.insertTextAtCaret ({});
    ASSERT_TRUE (runPendingMessages());
    // The two leading blanks trim to "", then the word grows letter by letter, and the trailing
    // blank sends "Main" again. The value is sent even when trimming leaves it unchanged; the last
    // "" comes from the cleared editor.
    EXPECT_EQ (rig.groups, juce::StringArray ({ "", "", "M", "Ma", "Mai", "Main", "Main", "" }));
}

TEST (InstancePage, ActionAndProtectionItemMapping)
{
    // Actions 0 to 3 map to items 1 to 4. Others, such as 4 and -1, show item 1, so the mapping
    // does not lead back for them: 4 becomes item 1, which reads as action 0.
    const std::pair<int, int> actions[] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 1 }, { -1, 1 } };
    for (const auto& [action, item] : actions)
        EXPECT_EQ (StartupPage::itemForAction (action), item) << action;
    // Item 0, the id for no selection, reads as action 0 instead of -1.
    const std::pair<int, int> items[] = { { 1, 0 }, { 2, 1 }, { 3, 2 }, { 4, 3 }, { 0, 0 } };
    for (const auto& [item, action] : items)
        EXPECT_EQ (StartupPage::actionForItem (item), action) << item;
    EXPECT_EQ (StartupPage::itemForProtection (1), 2);
    EXPECT_EQ (StartupPage::itemForProtection (2), 3);
    // A level outside the list falls back to the first item, as unknown actions do.
    EXPECT_EQ (StartupPage::itemForProtection (7), 1);
    EXPECT_EQ (StartupPage::protectionForItem (3), 2);
    EXPECT_EQ (StartupPage::protectionForItem (0), 0);
}
} // namespace plinova::test
