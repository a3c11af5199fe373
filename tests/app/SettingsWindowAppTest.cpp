// The "Application Settings" window opened by the main component: its tabs
// and footer, the markDirty warning, theme switching across windows, the
// About page's answers, the Tools buttons and MIDI learning; a PNG per tab.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "cartwall/midi/MidiPage.h"
#include "common/LogCapture.h"
#include "common/LoopbackTlsServer.h"
#include "common/SettingsTestSupport.h"
#include "diagnostics/AppUpdateCheck.h"
#include "diagnostics/DiagnosticsFolder.h"
#include "diagnostics/UpdateServerConfig.h"
#include "settings/AboutPage.h"
#include "settings/AppearancePage.h"
#include "settings/MaintenancePage.h"
#include "settings/PerformancePage.h"
#include "settings/SettingsView.h"
#include "ui/ActivePalette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

namespace plinova
{
namespace
{
// Builds a whole main component per test, without a Set file, and drives the real settings window
// through the message loop. Clicks, closing and many answers arrive on later turns of that loop,
// so the tests wait for a state rather than assume it. A test that destroys the component itself
// must create a new one before it ends, because TearDown uses it.
class SettingsWindowApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        // Start-up work is finished first, so that its late status messages and log lines do not
        // mix with those a test looks for.
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
    }

    void TearDown() override
    {
        // The order matters: the windows' pages use the component, so they go first. The active
        // palette is global and outlives the component, so the dark theme is put back while there
        // is still a component to apply it; otherwise a light theme would reach the next test.
        closeWindows();
        main->applyTheme (themeIds::dark);
        main.reset();
    }

    // The window is found as the current modal component. The answer is null when nothing is modal
    // or when the modal component is not a dialog window.
    static juce::DialogWindow* settingsWindow()
    {
        return dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    // The window appears on a later turn of the loop, hence the wait. The returned reference is
    // good only until the window closes.
    SettingsView& open()
    {
        main->showSettingsMenu();
        EXPECT_TRUE (test::runMessageLoopUntil ([] { return settingsWindow() != nullptr; }));
        return *dynamic_cast<SettingsView*> (settingsWindow()->getContentComponent());
    }

    static void closeWindows()
    {
        while (auto* window = settingsWindow())
        {
            // Leaving the modal state does not delete the window at once; the deletion follows on
            // the loop. The safe pointer turns null when it happens, and only then does the outer
            // loop look for another window.
            juce::Component::SafePointer<juce::Component> safe (window);
            window->exitModalState (-1);
            test::runMessageLoopUntil ([safe] { return safe == nullptr; });
        }
    }

    template <typename Page>
    static Page& pageOf (SettingsView& view, const juce::String& label)
    {
        // The tab is selected before its page is fetched, so the page is the one on show. Page
        // must be the type that belongs to the label, as the cast is dereferenced directly.
        view.selectTab (view.indexOf (label));
        return *dynamic_cast<Page*> (view.page (view.indexOf (label)));
    }

    static void savePng (juce::Component& c, const juce::String& name)
    {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plinova-screens");
        dir.createDirectory();
        const auto file = dir.getChildFile (name + ".png");
        // FileOutputStream continues at the end of an existing file, so an image from an earlier
        // run has to go first or the new one would be appended to it. If the file cannot be opened
        // the picture is skipped, and the test goes on.
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds()), out);
    }

    // Declared before the component so that it is destroyed after it: the private folder must
    // still be there while the component shuts down.
    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (SettingsWindowApp, OpensOnAudioWithTenTabsAndAPngPerTab)
{
    auto& view = open();
    auto* window = settingsWindow();
    EXPECT_EQ (window->getName(), "Application Settings");
    // The window takes its size from the 900 x 600 view. Without a window
    // manager (Xvfb) the frame the window reserved for its native title bar
    // becomes client area, so the content may grow by that frame.
    EXPECT_GE (view.getWidth(), 900);
    EXPECT_LE (view.getWidth(), 900 + 8);
    EXPECT_GE (view.getHeight(), 600);
    EXPECT_LE (view.getHeight(), 600 + 40);
    EXPECT_EQ (view.tabNames(),
               juce::StringArray ({ "Instance", "Appearance", "Audio", "Keyboard", "MIDI", "Library", "Performance", "Backup",
                                   "Tools", "About" }));
    // The window opens on the third tab, not the first.
    EXPECT_EQ (view.tabNames()[view.currentTab()], "Audio");
    EXPECT_EQ (main->appSettingsOpenCount(), 1);

    for (int i = 0; i < view.tabNames().size(); ++i)
    {
        view.selectTab (i);
        // Restore Defaults offers itself on the Audio tab only.
        EXPECT_EQ (view.restoreButton().isEnabled(), view.tabNames()[i] == "Audio") << view.tabNames()[i];
        savePng (view, "settings-window-" + view.tabNames()[i].toLowerCase());
    }

    // Save closes the window; the open count goes back to 0.
    view.saveButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return settingsWindow() == nullptr; }));
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->appSettingsOpenCount() == 0; }));
}

TEST_F (SettingsWindowApp, MarkDirtyWhileOpenWarnsAndTheCountNeverGoesNegative)
{
    // Capturing starts before the window opens, so the single warning expected below is counted
    // from a fresh log.
    test::LogCapture logs;
    open();
    main->markDirty();
    EXPECT_EQ (logs.linesStartingWith ("WARN markDirty fired while App Settings dialog is open").size(), 1);
    closeWindows();
    EXPECT_EQ (main->appSettingsOpenCount(), 0);

    // Two windows closed in turn (Cancel, then the close button).
    auto& first = open();
    first.cancelButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return settingsWindow() == nullptr; }));
    open();
    settingsWindow()->closeButtonPressed();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return settingsWindow() == nullptr; }));
    // Callbacks still in the queue run before the count is read, so a late second decrement would
    // show.
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (main->appSettingsOpenCount(), 0);

    // One warning is already in the log from the first window, so the check compares counts
    // instead of expecting none.
    const int before = logs.linesStartingWith ("WARN markDirty").size();
    main->markDirty();
    EXPECT_EQ (logs.linesStartingWith ("WARN markDirty").size(), before);
}

TEST_F (SettingsWindowApp, ThemeCardRestylesEveryWindowAtOnceAndIsStored)
{
    juce::DocumentWindow mainWindow ("Plinova", juce::Colours::black, 0);
    // Non-owned, because the fixture's unique_ptr already owns the component; an owning window
    // would delete it a second time.
    mainWindow.setContentNonOwned (main.get(), false);
    mainWindow.setBounds (0, 0, 1280, 800);
    mainWindow.setVisible (true);

    auto& view = open();
    auto& appearance = pageOf<AppearancePage> (view, "Appearance");
    ASSERT_TRUE (appearance.cards()[0]->isSelected());
    auto& light = *appearance.cards()[1];
    ASSERT_EQ (light.theme().displayName, "Broadcast Light");
    // A made-up single click, pressed and released at the same point (10, 10) inside the card and
    // not dragged. It is handed straight to the card, so the theme has changed by the next line.
    light.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, {}, 1.0f, 0.0f, 0.0f,
                                     0.0f, 0.0f, &light, &light, juce::Time::getCurrentTime(), { 10.0f, 10.0f },
                                     juce::Time::getCurrentTime(), 1, false));

    const auto role3 = lightTheme().colour (ThemeRole::dialogBackground);
    EXPECT_EQ (activePalette.activeThemeId, themeIds::light);
    EXPECT_EQ (main->settings().getString ("appearance.themeId"), themeIds::light);
    // Colours are read from rendered pixels, so this shows that the open window was painted with
    // the new theme and not just that the id changed.
    const auto settingsImage = view.createComponentSnapshot (view.getLocalBounds());
    EXPECT_EQ (settingsImage.getPixelAt (880, 20).getARGB(), role3.getARGB()); // page area, no child there
    EXPECT_EQ (main->titleBar().findColour (juce::ResizableWindow::backgroundColourId, true).isTransparent(), false);
    savePng (view, "settings-window-appearance-light");
    savePng (*main, "main-window-light");
    // The centre of the 1280 x 800 window must no longer have the dark background.
    EXPECT_NE (main->createComponentSnapshot (main->getLocalBounds()).getPixelAt (640, 400).getARGB(),
               defaultDarkTheme().colour (ThemeRole::windowBackground).getARGB());

    // An unknown id reads as the dark theme, and the given id is stored.
    main->applyTheme ("plinova.theme.nonesuch");
    EXPECT_EQ (activePalette.activeThemeId, themeIds::dark);
    // The stored id and the active one may differ: the palette falls back to dark while the
    // setting keeps the id it was given.
    EXPECT_EQ (main->settings().getString ("appearance.themeId"), "plinova.theme.nonesuch");
    closeWindows();
    // The window is local to the test while the component lives on until TearDown, so the content
    // is detached before the window is destroyed.
    mainWindow.clearContentComponent();
}

TEST_F (SettingsWindowApp, AboutAnswersAndStartsTheCooldownOnlyAfterReachingTheServer)
{
    // A clock that stands still: the cooldown reads the same however slow the test runs.
    main->updateCheckCooldown().clock = [] { return (int64_t) 1700000000000; };
    auto& view = open();
    auto& about = pageOf<AboutPage> (view, "About");

    // A check that never reached the server: the failure text and no cooldown.
    update::AppUpdateCheckResult answer = update::AppUpdateCheckResult::failure (update::AppUpdateCheckStatus::networkError);
    update::AppUpdateCheckRequest sent;
    // Replaces the network check: it records the request and answers inside the call, so no server
    // is involved.
    main->startUpdateCheck = [&sent, &answer] (const update::AppUpdateCheckRequest& request, auto onResult)
    {
        sent = request;
        onResult (answer);
    };
    about.checkButton().triggerClick();
    // The click is only queued by triggerClick; this turn of the loop runs it together with its
    // answer.
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (about.statusLabel().getText(), "Could not check for updates. Try again later.");
    EXPECT_EQ (main->updateCheckCooldown().secondsUntilNextCheck(), 0);

    // An answer starts the cooldown, which outlives the window.
    answer = {};
    answer.status = update::AppUpdateCheckStatus::ok;
    answer.kind = update::AppUpdateKind::upToDate;
    about.checkButton().triggerClick();
    ASSERT_TRUE (test::runPendingMessages());
    // The request describes the running program. The version and build number are fixed here, so a
    // new release has to change them in this test too.
    EXPECT_EQ (sent.platform, "linux");
    EXPECT_EQ (sent.product, "plinova");
    EXPECT_EQ (sent.channel, "stable");
    EXPECT_EQ (sent.version, "1.2.9");
    EXPECT_EQ (sent.buildNumber, 18);
    EXPECT_EQ (about.statusLabel().getText(), "Plinova is up to date.");
    // With the clock standing still the full 12 seconds remain, and the button shows the same
    // number.
    EXPECT_EQ (main->updateCheckCooldown().secondsUntilNextCheck(), 12);
    EXPECT_EQ (about.checkButton().getButtonText(), "Check (12s)");

    // Links: the unsafe one is refused, a safe one reports what the launcher did.
    juce::StringArray launched;
    bool launchWorks = true;
    main->launchUrl = [&launched, &launchWorks] (const juce::String& url)
    {
        launched.add (url);
        return launchWorks;
    };
    auto access = main->buildAboutUpdateAccess();
    // Three reasons for refusal: no https, a loopback address as host, and user information in
    // front of the host.
    for (const auto* unsafe : { "http://example.com/plain", "https://127.0.0.1/x", "https://user@example.com/" })
    {
        // Emptied every time, so a refusal left from the previous link cannot satisfy the check.
        main->showStatusMessage ({});
        access.openExternalUrl (unsafe);
        EXPECT_EQ (main->statusMessage(), "Plinova rejected an unsafe update link.") << unsafe;
    }
    // A mark in the message history. Searching from here finds the report even if another message
    // has replaced it on the status line by then.
    const int opened = main->statusMessageCount();
    access.openExternalUrl ("https://plinova.example.com/download");
    ASSERT_TRUE (test::runMessageLoopUntil ([this, opened] {
        return main->statusMessagesSince (opened).contains ("Update page opened in your browser.");
    }));
    launchWorks = false;
    const int refused = main->statusMessageCount();
    access.openExternalUrl ("https://plinova.example.com/notes");
    ASSERT_TRUE (test::runMessageLoopUntil ([this, refused] {
        return main->statusMessagesSince (refused).contains ("Plinova couldn't open the update page.");
    }));
    // Just the two accepted links reached the launcher; the refused ones were stopped before it.
    EXPECT_EQ (launched, juce::StringArray ("https://plinova.example.com/download", "https://plinova.example.com/notes"));
}

TEST_F (SettingsWindowApp, AboutOffersOnlySafeLinksDuringTheCooldown)
{
    auto& view = open();
    auto& about = pageOf<AboutPage> (view, "About");
    main->startUpdateCheck = [] (const update::AppUpdateCheckRequest&, auto onResult)
    {
        update::AppUpdateCheckResult offer;
        offer.status = update::AppUpdateCheckStatus::ok;
        offer.kind = update::AppUpdateKind::updateAvailable;
        offer.latestVersion = "1.3.0";
        offer.latestBuildNumber = 19;
        offer.downloadUrl = "https://downloads.example.com/plinova-1.3.0";
        offer.releaseNotesUrl = "https://192.168.1.20/notes"; // private host: no button
        onResult (offer);
    };
    about.checkButton().triggerClick();
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (about.statusLabel().getText(), "Plinova 1.3.0 is available.");
    EXPECT_EQ (about.detailLabel().getText(), "Open the secure download page in your browser.");
    // isShowing needs the whole chain of parents to be visible, so it proves that the button is
    // really on screen. isVisible below reads the button's own flag, so the hidden notes button
    // cannot pass merely because a parent is hidden.
    EXPECT_TRUE (about.downloadButton().isShowing());
    EXPECT_FALSE (about.releaseNotesButton().isVisible());
    EXPECT_FALSE (about.checkButton().isEnabled());
    // Only the start of the text is compared, since the clock runs here and the number of seconds
    // may already have dropped.
    EXPECT_TRUE (about.checkButton().getButtonText().startsWith ("Check ("));
    savePng (view, "about-update-cooldown");
}

TEST_F (SettingsWindowApp, AboutCheckAsksOnlyTheBuiltInServer)
{
    test::TestCertificates certificates;
    test::LoopbackTlsServer server (certificates, [] (const std::string&) { return test::LoopbackTlsServer::Reply { 200, "{}", false }; });
    // The component is gone before the settings are written and the next one starts after the
    // inner block has closed its store, so the new component meets these keys when it starts.
    main.reset();
    {
        test::SettingsInstance settings;
        settings.store->setString ("update.baseUrl", server.baseUrl());
        settings.store->setString ("update.pinnedHost", "localhost");
        settings.store->setString ("update.pinnedSpkiSha256", toLowerHex (certificates.leafSpki));
    }
    // Called by hand to build the component again on the same app-data folder, which now holds the
    // planted keys.
    SetUp();

    // Keys in the settings file neither move the check nor change its pins.
    const auto builtIn = builtInUpdateServerConfig();
    // All parts are compared with the built-in configuration: were one of the three planted keys
    // read, its field would differ.
    EXPECT_EQ (main->updateServer().baseUrl, builtIn.baseUrl);
    EXPECT_EQ (main->updateServer().pins.pinnedHost, builtIn.pins.pinnedHost);
    EXPECT_EQ (main->updateServer().pins.pins, builtIn.pins.pins);
    EXPECT_TRUE (main->updateServer().pins.pinEveryHost);

    // Pointed at the loopback server with its leaf key pinned.
    auto loopback = builtIn;
    loopback.baseUrl = server.baseUrl();
    // The pin matches the server's own key, so the refusal further down comes from the CA check: a
    // matching pin does not take its place.
    loopback.pins.pins = { certificates.leafSpki };
    // However slow the machine, the handshake ends with its refusal, not a time-out.
    loopback.timeoutMs = test::stateWaitMs;
    main->useUpdateServer (loopback);
    // A clock that stands still: the cooldown reads the same however long the check took.
    main->updateCheckCooldown().clock = [] { return (int64_t) 1700000000000; };
    auto& about = pageOf<AboutPage> (open(), "About");
    // The click shows the check running before the loop turns again; the
    // answer comes back on a later turn of the loop, however quick the server.
    about.checkButton().onClick();
    EXPECT_EQ (about.statusLabel().getText(), "Checking for updates...");
    EXPECT_FALSE (about.checkButton().isEnabled());
    ASSERT_TRUE (test::runMessageLoopUntil ([&about] { return about.statusLabel().getText() != "Checking for updates..."; }));
    // The program trusts the system's CAs only: the test's CA is refused in
    // the handshake, before a request is sent, yet the server was reached.
    EXPECT_EQ (about.statusLabel().getText(), "Could not check for updates. Try again later.");
    // One connection without a request: the handshake was tried and broken off before any HTTP was
    // sent.
    EXPECT_EQ (server.connections(), 1);
    EXPECT_EQ (server.requests(), 0);
    // The text is the same as for an unreachable server, but here the server was reached, so the
    // cooldown of 12 seconds starts.
    EXPECT_EQ (main->updateCheckCooldown().secondsUntilNextCheck(), 12);
}

TEST_F (SettingsWindowApp, ToolsRunTheirOperationsAndReportTheDiagnosticsFolder)
{
    test::TempFolder documents;
    const auto folder = documents.file ("Plinova Diagnostics");
    // The override is global and not part of the component, so it is cleared again at the end of
    // the test.
    setDiagnosticsFolderOverride (folder);
    juce::Array<juce::File> revealed;
    // Stands in for the file manager: it records the folder and reports success, so no window is
    // opened on the desktop.
    main->openFolderInFileManager = [&revealed] (const juce::File& f)
    {
        revealed.add (f);
        return true;
    };

    auto& view = open();
    auto& tools = pageOf<MaintenancePage> (view, "Tools");
    // Button 4 exports the diagnostics and button 5 opens their folder; the positions are the
    // page's own order.
    EXPECT_TRUE (tools.button (4).isEnabled());
    tools.button (5).triggerClick();
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (revealed, juce::Array<juce::File> (folder));
    EXPECT_EQ (main->statusMessage(), "Opened diagnostics folder: " + folder.getFullPathName());

    // A folder that cannot be made: a file stands where its parent should be.
    const auto blocker = documents.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    setDiagnosticsFolderOverride (blocker.getChildFile ("Plinova Diagnostics"));
    tools.button (5).triggerClick();
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (main->statusMessage(), "Could not create diagnostics folder: " + blocker.getChildFile ("Plinova Diagnostics").getFullPathName());
    // Still the one entry from the first click: a folder that could not be made is not opened.
    EXPECT_EQ (revealed.size(), 1);

    closeWindows();
    setDiagnosticsFolderOverride ({});
}

TEST_F (SettingsWindowApp, ExportDiagnosticsWritesOneRedactedBundleAtATime)
{
    test::TempFolder documents;
    const auto folder = documents.file ("Plinova Diagnostics");
    setDiagnosticsFolderOverride (folder);
    juce::Array<juce::File> revealed;
    main->openFolderInFileManager = [&revealed] (const juce::File& f)
    {
        revealed.add (f);
        return true;
    };
    const auto log = appData.path().getChildFile ("logs/secret-test.log");
    ASSERT_TRUE (log.getParentDirectory().createDirectory());
    // One harmless line and two with private values, so the bundle can be checked for redacting
    // these without dropping the log.
    ASSERT_TRUE (log.replaceWithText ("ok\nsession_token=abc123\nuser_email=a@b.example\n"));

    // The real writer, held back until the second click has been answered.
    std::atomic<bool> release { false };
    main->diagnosticsBundleWriter = [&release] (const DiagnosticsBundleRequest& r, DiagnosticsBundleResult& result)
    {
        // The cancel flag also ends the wait, so a test that stops early does not leave shutdown
        // waiting for a release that never comes.
        while (! release.load() && ! r.cancelFlag->load())
            juce::Thread::sleep (5);
        return writeDiagnosticsBundle (r, result);
    };

    auto& view = open();
    auto& tools = pageOf<MaintenancePage> (view, "Tools");
    const int mark = main->statusMessageCount();
    tools.button (4).triggerClick();
    // The first export is held back by the writer, so this click must meet it still running and be
    // turned down.
    tools.button (4).triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([this, mark] {
        return main->statusMessagesSince (mark).contains ("Diagnostics export is already running.");
    }));
    EXPECT_TRUE (main->isDiagnosticsExportRunning());
    // Marked before the release, so the completion message cannot slip in ahead of the mark.
    const int finishedMark = main->statusMessageCount();
    release = true;
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! main->isDiagnosticsExportRunning(); }));
    const auto shown = main->statusMessagesSince (finishedMark);
    EXPECT_TRUE (std::any_of (shown.begin(), shown.end(), [] (const juce::String& m) { return m.startsWith ("Diagnostics bundle exported: "); }))
        << shown.joinIntoString (" | ");

    const auto zips = folder.findChildFiles (juce::File::findFiles, false, "*");
    // Every file in the folder is listed, so the count of 1 covers both points: the second click
    // wrote nothing and no temporary file stayed behind.
    ASSERT_EQ (zips.size(), 1);
    const auto zipFile = zips[0];
    EXPECT_TRUE (zipFile.getFileName().matchesWildcard ("Plinova-diagnostics-*-v1.2.9-build18.zip", false)) << zipFile.getFileName();
    EXPECT_EQ (main->statusMessage(), "Diagnostics bundle exported: " + zipFile.getFullPathName());
    EXPECT_EQ (revealed, juce::Array<juce::File> (zipFile));

    juce::ZipFile zip (zipFile);
    // A log goes into the bundle under its own name with ".txt" added.
    const int index = zip.getIndexOfFileName ("logs/secret-test.log.txt");
    ASSERT_GE (index, 0);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
    const auto text = in->readEntireStreamAsString();
    // The key stays and the value goes, so a reader still sees that a token was logged. The e-mail
    // address must not appear anywhere in the entry.
    EXPECT_TRUE (text.contains ("session_token=<redacted>"));
    EXPECT_FALSE (text.contains ("abc123"));
    EXPECT_FALSE (text.contains ("a@b.example"));
    EXPECT_GE (zip.getIndexOfFileName ("processes.csv"), 0);

    closeWindows();
    setDiagnosticsFolderOverride ({});
}

TEST_F (SettingsWindowApp, ShutdownStopsARunningDiagnosticsExport)
{
    test::TempFolder documents;
    setDiagnosticsFolderOverride (documents.path());
    std::atomic<bool> writing { false }, sawCancel { false };
    // This writer leaves a partial file beside the target, reports that it is running and then
    // waits for the cancel flag. It does not delete its file, so the clean-up has to happen
    // outside it.
    main->diagnosticsBundleWriter = [&] (const DiagnosticsBundleRequest& r, DiagnosticsBundleResult& result)
    {
        r.zipFile.getSiblingFile (r.zipFile.getFileNameWithoutExtension() + ".tmp-0000.zip").replaceWithText ("partial");
        writing = true;
        while (! r.cancelFlag->load())
            juce::Thread::sleep (5);
        sawCancel = true;
        result.error = "cancelled";
        return false;
    };
    main->exportFatalErrorDiagnosticsBundle();
    // Shutdown must meet an export at work, so the test waits until the writer has begun.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return writing.load(); }));
    EXPECT_TRUE (main->isDiagnosticsExportRunning());

    // Destroying the component has to raise the cancel flag and wait for the thread. The writer
    // uses this test's local variables by reference, so it must be finished before they go;
    // sawCancel being set right afterwards shows that it got that far.
    main.reset();
    EXPECT_TRUE (sawCancel.load());
    EXPECT_TRUE (documents.path().findChildFiles (juce::File::findFiles, false, "*.tmp-*").isEmpty());
    ASSERT_TRUE (test::runPendingMessages()); // a late completion finds no component

    setDiagnosticsFolderOverride ({});
    // TearDown closes windows and applies the theme through the component, so it needs one again.
    main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
}

// No thread can be created for the diagnostics export: the click reports it
// and the program goes on, ready for the next export.
TEST_F (SettingsWindowApp, DiagnosticsExportWithoutAThreadIsReported)
{
    main->diagnosticsBundleWriter = [] (const DiagnosticsBundleRequest&, DiagnosticsBundleResult&) { return false; };
    // Throws what std::thread itself throws when the system has no thread to give.
    main->diagnosticsThreadLauncher = [] (std::function<void()>) -> std::thread
    { throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again)); };
    main->exportFatalErrorDiagnosticsBundle();
    // Read without turning the loop: the failure to start is reported within the call, and the
    // running state is already cleared.
    EXPECT_EQ (main->statusMessage(), "Diagnostics export failed: no thread could be started for it.");
    EXPECT_FALSE (main->isDiagnosticsExportRunning());

    // An empty launcher restores the ordinary way of starting a thread. The writer then runs and
    // returns false without an error text, which is reported as "unknown error".
    main->diagnosticsThreadLauncher = {};
    const int mark = main->statusMessageCount();
    main->exportFatalErrorDiagnosticsBundle();
    ASSERT_TRUE (test::runMessageLoopUntil ([this, mark] {
        return main->statusMessagesSince (mark).contains ("Diagnostics export failed: unknown error");
    }));
    EXPECT_FALSE (main->isDiagnosticsExportRunning());
}

TEST_F (SettingsWindowApp, PerformancePageChangesTheCacheBudgetAtOnce)
{
    auto& view = open();
    auto& page = pageOf<PerformancePage> (view, "Performance");
    EXPECT_EQ (page.budgetCombo().getSelectedId(), PerformancePage::itemForPercent (0));
    // The default cap of 512 MB holds whatever the share, and the page says so.
    EXPECT_EQ (page.budgetLabel().getText(), "Automatic (512 MB)");
    EXPECT_EQ (page.capLabel().getText(), "512 MB (\"performance.cacheBudgetMaxMB\" in Plinova.settings; 0 lifts it)");
    EXPECT_TRUE (page.descriptionLabel().getText().endsWith (
        "The budget stays within its cap, but never below 512 MB: with the cap at 512 MB it is 512 MB whatever is chosen here."))
        << page.descriptionLabel().getText();
    EXPECT_TRUE (page.machineLabel().getText().contains ("Physical cores: ")) << page.machineLabel().getText();

    // The share changes but the budget does not: 25% is stored and applied, while the default cap
    // and the lower limit, both 512 MB, hold the amount at 512 MB.
    page.budgetCombo().setSelectedId (PerformancePage::itemForPercent (25), juce::sendNotificationSync);
    EXPECT_EQ (main->settings().getInt ("performance.cacheBudgetPercent", -1), 25);
    EXPECT_EQ (main->hostProfiler().budgetPercent(), 25);
    EXPECT_EQ (main->statusMessage(), "Cache budget: 25% (512 MB)");
    EXPECT_EQ (page.budgetLabel().getText(), "25% (512 MB)");
    savePng (view, "settings-window-performance-25");

    page.budgetCombo().setSelectedId (PerformancePage::itemForPercent (0), juce::sendNotificationSync);
    EXPECT_EQ (main->settings().getInt ("performance.cacheBudgetPercent", -1), 0);
    EXPECT_EQ (main->statusMessage(), "Cache budget: Automatic (512 MB)");

    // The cap the settings file holds is the one named.
    struct Case
    {
        int cap;
        const char* capLine;
        const char* ending;
    };
    // The three caps cover no cap at all, a cap under the 512 MB minimum, and one above it. With
    // 256 the minimum wins, so the budget is 512 MB and the choice on the page has no effect; with
    // 4096 there is room between the two limits.
    const Case cases[] = {
        { 0, "None (\"performance.cacheBudgetMaxMB\" in Plinova.settings is 0)",
          "The budget is never below 512 MB, and no cap holds it." },
        { 256, "256 MB (\"performance.cacheBudgetMaxMB\" in Plinova.settings; 0 lifts it)",
          "with the cap at 256 MB it is 512 MB whatever is chosen here." },
        { 4096, "4096 MB (\"performance.cacheBudgetMaxMB\" in Plinova.settings; 0 lifts it)",
          "The budget stays within its cap, but never below 512 MB." },
    };
    for (const auto& c : cases)
    {
        main->hostProfiler().setBudgetCapMiB (c.cap);
        // A new page is built for every case, from an access record made after the cap was set, so
        // its texts come from that cap.
        PerformancePage shown (main->buildPerformanceAccess());
        EXPECT_EQ (shown.capLabel().getText(), c.capLine) << c.cap;
        EXPECT_TRUE (shown.descriptionLabel().getText().endsWith (c.ending)) << c.cap << ": " << shown.descriptionLabel().getText();
    }
    main->hostProfiler().setBudgetCapMiB (512);
}

TEST_F (SettingsWindowApp, AudioReportIsSavedAndReported)
{
    test::TempFolder out;
    test::LogCapture log;
    // The window is handed the audio diagnostics record when it opens.
    const auto access = open().audioDiagnostics();
    ASSERT_TRUE (access.exportReport != nullptr);

    const auto json = out.file ("report.json");
    // The second argument chooses the format: true writes JSON, false the plain text with CRLF
    // line ends.
    access.exportReport (json, true);
    EXPECT_EQ (juce::JSON::parse (json)["export_type"].toString(), "plinova.audio_report");
    EXPECT_EQ (main->statusMessage(), juce::String::fromUTF8 ("Audio report exported \xe2\x86\x92 ") + json.getFullPathName());
    EXPECT_TRUE (log.lines().contains ("audio.diagnostics.export_success " + json.getFullPathName()));

    const auto text = out.file ("report.txt");
    access.exportReport (text, false);
    EXPECT_TRUE (text.loadFileAsString().startsWith ("Plinova Audio Report\r\nExported: "));

    const auto blocker = out.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // The parent of this path is a file, so the report cannot be written there; the failure must
    // reach both the status line and the log.
    access.exportReport (blocker.getChildFile ("report.txt"), false);
    EXPECT_TRUE (main->statusMessage().startsWith ("Audio report export failed: ")) << main->statusMessage();
    EXPECT_FALSE (log.linesStartingWith ("audio.diagnostics.export_failed ").isEmpty());
    // Covers all three exports: neither the two that succeeded nor the failed one leaves a
    // temporary file behind.
    EXPECT_EQ (out.path().findChildFiles (juce::File::findFiles, false, "*.tmp-*").size(), 0);
}

TEST_F (SettingsWindowApp, MidiTabLearnsAControllerAndStoresIt)
{
    auto& view = open();
    auto& midi = pageOf<MidiPage> (view, "MIDI");
    auto& master = *midi.bindingRows()[0];
    master.toggleLearn();
    ASSERT_TRUE (master.isLearning());
    // Channel 1, controller 7, at half its travel. The learning row takes the channel and the
    // controller; the value is not part of what is stored.
    main->handleMidiControlChange (1, 7, 0.5f);
    // The controller reaches the page through the message loop, so learning ends only once the
    // queue has run.
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_FALSE (master.isLearning());
    // Read as action 1 (master volume), channel 1, controller 7 and no note.
    EXPECT_EQ (main->settings().getString ("midi.bindings"), "1,1,7,-1;");
}
} // namespace plinova
