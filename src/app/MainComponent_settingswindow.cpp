// MainComponent: the "Application Settings" window. Builds its pages from
// this component's values and callbacks, switches the theme, runs the update
// check with its cooldown and launches the maintenance tools.

#include "app/AppLogo.h"
#include "app/AppSettingsCloseDetector.h"
#include "app/MainComponent.h"
#include "backup/BackupExportView.h"
#include "backup/LibraryOptimisationView.h"
#include "cartwall/midi/MidiPage.h"
#include "diagnostics/DiagnosticsFolder.h"
#include "platform/ExternalUrlLauncher.h"
#include "platform/RevealInFileManager.h"
#include "settings/AboutPage.h"
#include "settings/AppSettingsKeys.h"
#include "settings/AppearancePage.h"
#include "settings/HotkeyPage.h"
#include "settings/MaintenancePage.h"
#include "settings/PerformancePage.h"
#include "settings/SettingsView.h"
#include "settings/StartupPage.h"
#include "ui/ThemeApplication.h"

#include <thread>

namespace plinova
{
// Assembles the modal settings dialog from a list of tabs, and holds builders that supply its
// pages. The builders here combine values copied at opening with callbacks for what is read or
// changed later; those callbacks reach the component through weak references, so a late call finds
// null instead of a deleted object. The dialog isn't kept in a member: openSettingsDialogs finds
// it again by its title, and closeSettingsWindows deletes what was found.
void MainComponent::showSettingsMenu()
{
    juce::WeakReference<MainComponent> safe (this);

    std::vector<SettingsView::Tab> tabs;
    tabs.push_back ({ "Instance",
                      std::make_unique<StartupPage> ("Instance", allowMultipleInstances_,
                                                     [this] (bool allowed) { setAllowMultipleInstances (allowed); },
                                                     buildCoordinationAccess()),
                      {} });
    auto themeCallback = [safe] (const juce::String& themeId)
    {
        if (safe != nullptr)
            safe->applyTheme (themeId);
    };
    tabs.push_back ({ "Appearance", std::make_unique<AppearancePage> (activePalette.activeThemeId, themeCallback), {} });
    tabs.push_back ({ "Audio", buildAudioSettingsPage(), {} });
    tabs.push_back ({ "Keyboard", makeHotkeyPage(), {} });
    tabs.push_back ({ "MIDI", std::make_unique<MidiPage> (engine_.deviceManager(), makeCcBindingsAccess()), {} });
    tabs.push_back ({ "Library", buildLibrarySettingsPage(), {} });
    tabs.push_back ({ "Performance", std::make_unique<PerformancePage> (buildPerformanceAccess()), {} });
    // The Backup page reads its summary (a walk of the media and cache
    // folders and of the backup folder) only when its tab is first shown.
    auto backup = std::make_unique<BackupExportView> (buildBackupExportAccess());
    // Taken before the move below, which leaves backup null. It turns null by itself when the page
    // is deleted, and the tab's callback tests for that.
    juce::Component::SafePointer<BackupExportView> backupPage (backup.get());
    tabs.push_back ({ "Backup", std::move (backup), [backupPage] {
                         // A page that already has its summary keeps it, so coming back to the tab
                         // doesn't repeat the walk.
                         if (backupPage == nullptr || backupPage->isSummaryLoaded())
                             return;
                         backupPage->refreshSummary();
                         backupPage->resized();
                         backupPage->repaint();
                     } });
    tabs.push_back ({ "Tools", std::make_unique<MaintenancePage> (buildMaintenanceAccess()), {} });
    tabs.push_back ({ "About", std::make_unique<AboutPage> (buildAboutUpdateAccess(), createAppLogoDrawable()), {} });

    auto view = std::make_unique<SettingsView> (std::move (tabs), buildSettingsRestoreAccess(), buildAudioDiagnosticsAccess());
    applyThemeRecursively (*view);
    view->setLookAndFeel (&lookAndFeel_);
    view->addKeyListener (&saveShortcutListener_);
    AppSettingsCloseDetector::attach (*view, editState_);

    // On the screen's centre, not over the window it was opened from.
    launchModalDialogWindowOnScreen ("Application Settings", std::move (view));
}

// Builds the page from one long positional argument list, so the order must match the constructor.
// Storage sizes come as callbacks too, which lets the page ask for fresh numbers after a cleanup
// or a change of folder.
std::unique_ptr<juce::Component> MainComponent::buildLibrarySettingsPage()
{
    juce::WeakReference<MainComponent> safe (this);
    // Makes a guarded callback from a pointer to a member function: the returned lambda holds its
    // own weak reference and calls the operation if the component still exists. forwardText does
    // the same for operations that take a text.
    const auto forward = [safe] (void (MainComponent::*operation)()) {
        return [safe, operation] {
            if (safe != nullptr)
                (safe.get()->*operation)();
        };
    };
    const auto forwardText = [safe] (void (MainComponent::*operation) (const juce::String&)) {
        return [safe, operation] (const juce::String& text) {
            if (safe != nullptr)
                (safe.get()->*operation) (text);
        };
    };
    // An empty setting means that no folder was chosen; the page then gets the default folder as
    // the current one as well.
    const auto setsSetting = settings_.getString ("sets.defaultFolder", {});
    return std::make_unique<LibraryOptimisationView> (
        watchedFolders_, sampleCache_, forwardText (&MainComponent::setMediaCachePath), mediaUploadsPath_,
        plinova::defaultUploadsFolder().getFullPathName(), mediaDeleteOnRemove_, mediaLibrary_.mediaStorageBytes(),
        forwardText (&MainComponent::setMediaUploadsPath),
        [safe] (bool enabled) {
            if (safe != nullptr)
                safe->setMediaDeleteOnRemove (enabled);
        },
        forward (&MainComponent::cleanupOrphanedLibraryCopies), forward (&MainComponent::confirmResetLibrary),
        forward (&MainComponent::beginReanalyzeMediaFiles),
        [safe]() -> juce::int64 { return safe != nullptr ? safe->mediaLibrary_.mediaStorageBytes() : 0; },
        setsSetting.isNotEmpty() ? setsSetting : plinova::defaultSetsFolder().getFullPathName(),
        plinova::defaultSetsFolder().getFullPathName(), forwardText (&MainComponent::setDefaultSetsFolder),
        [safe]() -> juce::int64 { return safe != nullptr ? (juce::int64) safe->sampleCache_.diskCacheBytes() : 0; },
        forward (&MainComponent::chooseLibraryFolder), forwardText (&MainComponent::refreshWatchedFolder));
}

// Splits the data by how it changes: thread, core and memory figures are copied once, while the
// cache budget and its cap are callbacks, because they can change when the page sets a new
// percentage.
PerformanceAccess MainComponent::buildPerformanceAccess()
{
    juce::WeakReference<MainComponent> safe (this);
    const auto capabilities = copyHostCapabilities (hostProfiler_);
    PerformanceAccess access;
    access.cacheBudgetPercent = hostProfiler_.budgetPercent();
    access.totalPhysicalBytes = capabilities.totalPhysicalBytes;
    access.decoderThreads = capabilities.decoderThreads;
    access.physicalCores = capabilities.physicalCores;
    // Copies the capabilities afresh at each call; the copy taken above would still give the
    // budget from when the page was built.
    access.cacheBudgetBytes = [safe]() -> uint64_t {
        return safe != nullptr ? copyHostCapabilities (safe->hostProfiler_).sampleCacheBudgetBytes : 0;
    };
    access.cacheBudgetCapMiB = [safe] { return safe != nullptr ? safe->hostProfiler_.budgetCapMiB() : 0; };
    access.setCacheBudgetPercent = [safe] (int percent) {
        if (safe != nullptr)
            safe->setCacheBudgetPercent (percent);
    };
    return access;
}

// Collects the matching dialogs without deleting them, because a deletion during the walk would
// change the list of top-level windows and its indices. The application's own dialog is included
// on request.
std::vector<juce::DialogWindow*> MainComponent::openSettingsDialogs (bool applicationSettings)
{
    std::vector<juce::DialogWindow*> dialogs;
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
        {
            const auto name = dialog->getName();
            // Set and bank titles are matched by their start, since a name can follow, as in "Set
            // Settings" plus a dash and the Set's name. "Application Settings" has no such tail
            // and must match exactly.
            if (name.startsWith ("Bank Settings") || name.startsWith ("Set Settings")
                || (applicationSettings && name == "Application Settings"))
                dialogs.push_back (dialog);
        }
    return dialogs;
}

void MainComponent::closeSettingsWindows()
{
    // This window belongs to setSettingsWindow_, so it goes first through its owner. The loop
    // below deletes raw pointers and must not meet a window that a member would delete again.
    closeSetSettingsWindowNow();
    // Deleting a modal window takes it out of the modal stack, which then no
    // longer deletes it itself.
    for (auto* dialog : openSettingsDialogs (true))
        delete dialog;
}

void MainComponent::applyTheme (const juce::String& themeId)
{
    // Palette, the default look-and-feel (this component's), then every
    // window on the desktop restyled and repainted, the settings window too.
    switchThemeAtRunTime (themeId);
    // Both refreshes come after the switch, so that they work from the new palette.
    lookAndFeel_.refreshColours();
    titleBar_.refreshColours();
    settings_.setString ("appearance.themeId", themeId);
}

// Replaces the transport and the update service as a pair. The service is built on a reference to
// the transport, which sets the order both for taking down and for building up.
void MainComponent::useUpdateServer (UpdateServerConfig server)
{
    // The old service goes before the assignment below destroys the transport it refers to.
    updateService_.reset();
    httpsTransport_ = std::make_unique<HttpsTransport> (pinnedRequestFunction (server.pins), HttpsTransport::messageThreadDispatcher());
    updateService_ = std::make_unique<update::AppUpdateService> (*httpsTransport_, server.baseUrl, server.timeoutMs);
    // Moved last, because the pins, address and timeout are read from server above.
    updateServer_ = std::move (server);
}

// Gives the page its update check, the remaining wait and the opening of links. A check uses
// startUpdateCheck if that is set, otherwise the service; with neither, the page still gets an
// answer, a network error, so it isn't left waiting.
AboutUpdateAccess MainComponent::buildAboutUpdateAccess()
{
    juce::WeakReference<MainComponent> safe (this);
    AboutUpdateAccess access;
    access.checkForUpdates = [safe] (std::function<void (update::AppUpdateCheckResult)> onResult)
    {
        // Wraps the page's callback so that each route passes the cooldown step. A network error
        // doesn't start the cooldown, so the user can try again at once. The page's callback is
        // called even if the component is gone.
        auto forward = [safe, onResult] (update::AppUpdateCheckResult result)
        {
            if (safe != nullptr && result.status != update::AppUpdateCheckStatus::networkError)
                safe->updateCooldown_.noteCheckCompleted();
            if (onResult)
                onResult (result);
        };
        if (safe != nullptr && safe->startUpdateCheck)
        {
            safe->startUpdateCheck (makeAboutUpdateRequest(), forward);
            return;
        }
        if (safe != nullptr && safe->updateService_ != nullptr)
        {
            safe->updateService_->startCheck (makeAboutUpdateRequest(), forward);
            return;
        }
        forward (update::AppUpdateCheckResult::failure (update::AppUpdateCheckStatus::networkError));
    };
    access.secondsUntilNextCheck = [safe] { return safe != nullptr ? safe->updateCooldown_.secondsUntilNextCheck() : 0; };
    access.openExternalUrl = [safe] (juce::String url)
    {
        if (safe == nullptr)
            return;
        // A rejected address ends here with a message, before a thread is started or the launcher
        // sees it.
        if (! update::isSafeUpdateUrl (url))
        {
            safe->showStatusMessage (updateLinkText::rejected);
            return;
        }
        // The launcher waits for the browser hand-off; the answer comes back here.
        std::function<bool (const juce::String&)> launch = safe->launchUrl;
        if (! launch)
            launch = [] (const juce::String& u) { return launchExternalUrl (u); };
        // Detached, so nothing waits for it and it may outlast the component. It therefore works
        // on captured copies and leaves the use of the component to the message posted below.
        std::thread ([safe, url, launch]
        {
            const bool opened = launch (url);
            // Back to the message thread, where the component may be tested and its status line
            // changed.
            juce::MessageManager::callAsync ([safe, opened]
            {
                if (safe != nullptr)
                    safe->showStatusMessage (opened ? updateLinkText::opened : updateLinkText::failed);
            });
        }).detach();
    };
    return access;
}

// Each entry is a guarded call to a method without arguments, so a new tool needs one such method
// and one line here.
MaintenanceAccess MainComponent::buildMaintenanceAccess()
{
    juce::WeakReference<MainComponent> safe (this);
    const auto forward = [safe] (void (MainComponent::*operation)())
    {
        return [safe, operation]
        {
            if (safe != nullptr)
                (safe.get()->*operation)();
        };
    };
    MaintenanceAccess access;
    access.showSetHistory = forward (&MainComponent::showSetHistoryView);
    access.showRecentlyDeletedSets = forward (&MainComponent::showRecentlyDeletedSetsView);
    access.showStorageCleanup = forward (&MainComponent::showStorageCleanupView);
    access.showMissingMediaRepair = forward (&MainComponent::showMissingMediaRepairView);
    access.exportDiagnostics = forward (&MainComponent::runDiagnosticsExport);
    access.openDiagnosticsFolder = forward (&MainComponent::openDiagnosticsFolder);
    return access;
}

// A set exportDiagnosticsBundle function takes the place of the built-in export; the two never
// both run.
void MainComponent::runDiagnosticsExport()
{
    if (exportDiagnosticsBundle)
        exportDiagnosticsBundle();
    else
        exportFatalErrorDiagnosticsBundle();
}

void MainComponent::openDiagnosticsFolder()
{
    const auto folder = diagnosticsFolder();
    // createDirectory also succeeds if the folder is already there, so the first use and later
    // ones take the same path. On failure the method stops before a file manager is asked to show
    // a missing folder.
    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
    {
        showStatusMessage ("Could not create diagnostics folder: " + folder.getFullPathName());
        return;
    }
    if (openFolderInFileManager)
        openFolderInFileManager (folder);
    else
        revealInFileManager (folder);
    showStatusMessage ("Opened diagnostics folder: " + folder.getFullPathName());
}

// Copies the profiles and current coordination values for the page, and adds guarded setters.
// Enums cross this border as int and are cast back in the setters without a range check, so the
// page must pass numbers that belong to the enum.
CoordinationAccess MainComponent::buildCoordinationAccess()
{
    juce::WeakReference<MainComponent> safe (this);
    CoordinationAccess access;
    for (const auto& profile : InstanceProfileStore::listProfiles (profileStore_.directory()))
        access.profiles.emplace_back (profile.profileId, profile.displayName);
    access.activeProfileId = activeProfileId_;
    // Loaded from the profile store at this moment; being a copy, it doesn't follow later changes
    // while the page is open.
    access.lastSetPath = InstanceProfileStore::load (profileStore_.directory(), activeProfileId_).lastSetPath;
    access.coordinationAction = (int) coordination_.action;
    access.coordinationGroup = coordination_.group;
    access.protectionLevel = (int) coordination_.protectionLevel;

    access.setCoordinationAction = [safe] (int action)
    {
        if (safe != nullptr)
            safe->setCoordinationAction ((CoordinationAction) action);
    };
    access.setCoordinationGroup = [safe] (const juce::String& group)
    {
        if (safe != nullptr)
            safe->setCoordinationGroup (group);
    };
    access.setProtectionLevel = [safe] (int level)
    {
        if (safe != nullptr)
            safe->setProtectionLevel ((InstanceProtectionLevel) level);
    };
    access.activateProfile = [safe] (const juce::String& id)
    {
        if (safe != nullptr)
            safe->setActiveProfileId (id);
    };
    return access;
}
} // namespace plinova
