// MainComponent: members, construction in its fixed order, and the
// destructor's shutdown order. The methods of each area are in
// MainComponent_<area>.cpp.

#include "app/MainComponent.h"

#include "diagnostics/DiagnosticsLogNames.h"
#include "diagnostics/UpdateServerConfig.h"
#include "engine/BusRouting.h"
#include "engine/WholeDecodeLimit.h"
#include "model/AppSettingsFile.h"
#include "model/DebugLogFiles.h"
#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "residency/MediaCache.h"
#include "platform/ProcessLiveness.h"
#include "platform/RealFolderHandle.h"
#include "platform/X11KeyboardState.h"
#include "ui/ActivePalette.h"
#include "ui/ThemePalette.h"

namespace plinova
{
namespace
{
juce::String titleWithVersion (const juce::String& version)
{
    const bool prefixed = version.startsWithChar ('v') || version.startsWithChar ('V');
    return "Plinova " + (prefixed ? version : "v" + version);
}
} // namespace

bool MainComponent::SaveShortcutKeyListener::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    const bool isS = key.getKeyCode() == 'S' || key.getKeyCode() == 's';
    if (! isS || ! mods.isCtrlDown() || mods.isAltDown())
        return false;

    if (mods.isShiftDown())
    {
        if (onSaveAs)
            onSaveAs();
    }
    else if (onSave)
    {
        onSave();
    }
    return true;
}

MainComponent::MainComponent (const juce::File& launchFile)
    : launchFile_ (launchFile)
{
    buildCartwallPanels();

    saveShortcutListener_.onSave = [this] { saveSetFromShortcut(); };
    saveShortcutListener_.onSaveAs = [this] { saveSetAsThen ({}); };
    editState_.autoSaveNow = [this] { autoSaveNow(); };
    editState_.onDirtyChanged = [this] { refreshCurrentSetLabel(); };

    // 1. Look-and-feel.
    lookAndFeel_.installAsDefault();

    // 2. The settings file was read as settings_ was made.

    // 3. Theme.
    applyThemePalette (findThemeById (settings_.getString ("appearance.themeId", activePalette.activeThemeId)));
    lookAndFeel_.refreshColours();

    // 4. Update check objects; nothing is requested here.
    useUpdateServer (builtInUpdateServerConfig());

    // 5. Views, part one.
    addAndMakeVisible (titleBar_);
    titleBar_.setTitleText (titleWithVersion (versionText));
    addAndMakeVisible (toolbar_);
    addAndMakeVisible (sidebar_);
    addAndMakeVisible (rightSidebar_);

    // 6. Deck.
    deckController_ = std::make_unique<deck::StreamDeckController> (engine_.deckPlayer (0), 48000.0, "Master", 1.0f);
    auto& deckPanel = rightSidebar_.deckPanel();
    bindDeckPlayers();
    deckPanel.setController (deckController_.get());
    deckPanel.refreshFromController();
    deckPanel.setWaveformProvider (&waveformProvider_);
    deckPanel.setQueueStore (&deckQueue_);
    deckPanel.setMarkerStore (&deckMarkerStore_);
    rightSidebar_.assetIdForFile = [this] (const juce::File& file) { return assetIdForFile (file); };   // 1
    deckPanel.assetGainDbProvider = [this] (const juce::String& assetId) -> float {                             // 2
        if (const auto* asset = mediaLibrary_.findAsset (assetId))
            return computeNormalisationGain (asset->lufs_db, asset->true_peak_db);
        return 0.0f;
    };
    rightSidebar_.fileOfPad = [this] (int bankPosition, int slot) -> juce::String {                      // 3
        if (const auto* cart = setModel_.findCart (bankPosition, slot))
            return cart->filePath;
        return {};
    };
    deckPanel.reloadPlaylist();

    // 7. Views, part two.
    addAndMakeVisible (bankTabs_);
    addAndMakeVisible (cartwall_);
    addAndMakeVisible (statusBar_);
    addChildComponent (recoveryBanner_);
    addChildComponent (importBadge_);
    importBadge_.onHiddenChanged = [this] (bool hidden) {                                           // 4
        if (statusBar_.activityBadgeVisible != hidden)
        {
            statusBar_.activityBadgeVisible = hidden;
            statusBar_.repaint();
        }
    };
    statusBar_.onActivityBadgeClicked = [this] {                                                         // 5
        importBadge_.restore();
        if (statusBar_.activityBadgeVisible)
        {
            statusBar_.activityBadgeVisible = false;
            statusBar_.repaint();
        }
    };
    addChildComponent (toast_);
    addChildComponent (loadOverlay_);
    // What the start has to say stays across the window's top until dismissed.
    addChildComponent (startupNoticeBanner_);
    startupNoticeBanner_.onDismissed = [this] {
        juce::Logger::writeToLog ("[startup] notices dismissed");
        layoutChrome();
        takeKeyboard();
    };
    // The wall built here is no Set: it waits for the one the start opens.
    setWallWaitingForStartSet (true);

    // 8. View wiring.
    wireCallbacks();
    wireSetSaving(); // saving, Open Set, the "Used in" menu (MainComponent_setsave.cpp)

    // 9. Start-up values (volumes, preview switches) and right-click stop.
    applyStartupValues();
    loadRightClickStop();

    // 10. Preloading.
    preloadWorker_.setSampleRate (engine_.deviceRate.load());
    preloadWorker_.setFullCallback ([this] (PreloadWorker::Result&& r) { handleFullDecodeResult (std::move (r)); });   // 6
    padResidency_.setDurationProbe (&durationProbe_);
    durationProbe_.onResult = [this] (CueDurationProbe::Result&& r) { handleCueDurationProbeResult (std::move (r)); }; // 7
    preloadWorker_.setHeadCallback ([this] (PreloadWorker::Result&& r) { handleHeadDecodeResult (std::move (r)); });   // 8
    pendingPressReader_.onResult = [this] (PendingPressReader::Result&& r) { handlePendingPressResult (std::move (r)); };
    engine_.onDeviceStarted = [this] (double rate) { handleDeviceSampleRateChanged (rate); };                          // 9
    padResidency_.setMediaDurations (&mediaDurations_);
    padResidency_.setStatusView (this);
    preloadScheduler_.setPlannerPathStatus (this);
    preloadScheduler_.setSettings (&settings_);
    preloadScheduler_.setCapabilitiesSource ([this] { return copyHostCapabilities (hostProfiler_); });

    // 11. Stored settings.
    loadAudioDeviceState();
    loadSidebarState();
    loadHotkeyMode();
    loadHotkeyPreset();
    loadCustomHotkeyLayout();
    loadMidiBindings();
    loadSetTriggers();

    // 12. Bus routing, written back at once after a migration.
    loadBusRouting();

    // 13.
    sampleCache_.setSampleRate (engine_.deviceRate.load());
    padResidency_.setDeviceRate (engine_.deviceRate.load());

    // 14. Debug log: this instance's own file, unless the application has
    // already made it the framework's logger.
    if (dynamic_cast<AsyncFileLogger*> (juce::Logger::getCurrentLogger()) == nullptr)
        fileLogger_ = installDebugLog();

    // 15. Memory budget.
    hotStartPolicy_ = loadHotStartPolicy (settings_);
    hotStart_.setPolicy (hotStartPolicy_);
    hostProfiler_.setBudgetPercent (clampCacheBudgetPercent (settings_.getInt ("performance.cacheBudgetPercent", 0)));
    hostProfiler_.setBudgetCapMiB (clampCacheBudgetCapMiB (settings_.getInt ("performance.cacheBudgetMaxMB", 512)));
    hostProfiler_.refresh();
    juce::Logger::writeToLog (hostProfileLogLine (copyHostCapabilities (hostProfiler_)));
    // The bound on whole decodes comes from the machine's memory, not the budget.
    juce::Logger::writeToLog ("[memory] whole-decode limit MB=" + juce::String ((juce::int64) (WholeDecodeLimit::bytes() >> 20))
                              + " totalMB=" + juce::String ((juce::int64) (WholeDecodeLimit::totalBytes() >> 20)));

    // 16. Role profiles.
    loadActiveInstanceProfile();

    // 17. Start-up repairs and settings.
    initialisePackageOperationJournalAtStartup();
    loadAppSettings();
    // An ending start has no window to say it in.
    if (settings_.loadProblem().isNotEmpty() && ! terminationRequested())
        showStatusMessageAfterStartup ("Plinova started with the default settings: " + settings_.loadProblem().trimCharactersAtEnd (".")
                                       + ". The file itself is kept.");
    applyPendingBackupRestoreBeforeMediaLibraryOpen();
    openMediaLibrary();
    deckPanel.reloadPlaylist();

    // 18. Sets registry.
    setsRegistry_.close();
    if (setsRegistry_.open (appDataFolder()))
    {
        registerRestoredSets (pendingRestoredSets_);
        pendingRestoredSets_.clear();
    }
    else
    {
        // The registry has logged "SetsRegistry open failed: " with the reason;
        // the program goes on without it.
        setsRegistry_.close();
    }
    if (backupRestoreToComplete_)
        completeBackupRestoreAtStartup();

    // 19. Instances.
    startInstanceLayer();

    // 20. The message-thread diagnostics log.
    const auto logsFolder = appDataFolder().getChildFile ("logs");
    logsFolder.createDirectory();
    if (const auto logs = RealFolderHandle::openToRemove (logsFolder, appDataFolder(), "[logs] the folder of the diagnostics logs");
        logs.isOpen())
        pruneOldLogs (logs, "mt-diagnostics-", 8);
    mainThreadDiagnostics_.open (childFileWithin (
        logsFolder, "mt-diagnostics-" + sanitiseInstanceLabel (instanceLayer_.identity.instanceId()) + ".log"));
    mainThreadDiagnostics_.setContext (instanceLayer_.identity.instanceId(), (uint64_t) currentProcessId());
    mainThreadDiagnostics_.logEvent ("app.start",
                                     "version=" + juce::String (versionText) + " build=" + juce::String (buildNumber)
                                         + " instance_number=" + juce::String (instanceLayer_.identity.instanceNumber())
                                         + " multi_instance="
                                         + (settings_.getBool ("allowMultipleInstances", false) ? "1" : "0"));
    mainThreadDiagnostics_.startStallWatchdog();
    mainThreadDiagnostics_.setActiveScope ("app.startup");

    // 21. Slow or failed settings writes.
    installSettingsWriteReporter();

    // 22-23. Linked playback and the instance status.
    publishInstanceStatusAtStartup();

    // 24. Disk cache.
    sampleCache_.setDiskCacheFolder (diskCacheFolderFromSettings (settings_));

    // 25. MIDI.
    midiRouter_.onNoteOn = [this] (int note, int channel, float) { handleMidiNoteOn (note, channel); };          // 12
    midiRouter_.onNoteOff = [this] (int note, int channel) { handleMidiNoteOff (note, channel); };               // 13
    midiRouter_.onControlChange = [this] (int channel, int controller, float value) {                             // 14
        handleMidiControlChange (channel, controller, value);
    };
    midiRouter_.onActivity = [this] {                                                                            // 15
        statusBar_.lastMidiActivityMs = juce::Time::getMillisecondCounter();
        statusBar_.repaint();
    };
    disabledMidiInputs_ = parseDisabledMidiInputs (settings_.getString ("midi.disabled_inputs", {}));
    midiRouter_.setDisabledInputs (disabledMidiInputs_);
    midiRouter_.start();

    // 26. Listening, focus, size, panels, the 30 Hz tick.
    watchedFolders_.addChangeListener (this);
    engine_.deviceManager().addChangeListener (this);
    setModel_.addChangeListener (this); // tabs and panels follow the Set's Banks
    setWantsKeyboardFocus (true);
    // A held pad key presses once and releases once, however late its events
    // are handled.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() && ! makeKeyAutoRepeatDetectable())
        juce::Logger::writeToLog ("[keys] the X server repeats held keys with a release before each press");
    keyboardHome_ = std::make_unique<KeyboardHome> (*this);
    keyboardHome_->onReturnedHome = [] (const juce::String& closed) {
        juce::Logger::writeToLog ("[keys] the keyboard is back on the cart wall after \"" + closed + "\" closed");
    };
    escapePanic_ = std::make_unique<EscapePanic> (
        *this,
        [this] (juce::Component& focused) {
            const auto* editorWindow = cueEditorWindow_.get();
            return isParentOf (&focused) || (editorWindow != nullptr && (editorWindow == &focused || editorWindow->isParentOf (&focused)));
        },
        [this] { escapePressed(); });
    setSize (1280, 800);
    refreshBankPanelsAfterModelChange();
    startTimerHz (tickHz);

    // 27. The start-up route, as the first message after construction.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this)] {                        // 16
        if (safe != nullptr)
            safe->runStartupRoute();
    });

    // 28. The auxiliary-output heartbeat.
    auxHeartbeatTimer_.callback = [this] { checkAuxOutputDevices(); };                                           // 17
    auxHeartbeatTimer_.startTimer (auxHeartbeatMs);

    // 29.
    mainThreadDiagnostics_.setActiveScope (nullptr);
    mainThreadDiagnostics_.beat();
    mainThreadDiagnostics_.logEvent ("app.startup_complete", {});
}

MainComponent::~MainComponent()
{
    // 1.
    shuttingDown_ = true;
    keyboardHome_.reset(); // the windows closed below hand nothing back
    escapePanic_.reset();
    mainThreadDiagnostics_.setActiveScope ("app.shutdown");
    mainThreadDiagnostics_.logEvent ("app.shutdown", "phase=begin");

    // 2. The cue pad editor, and the settings windows, whose pages hold on
    // to this component's engine and stores.
    closeCueEditor();
    closeSettingsWindows();
    closeMaintenanceDialogs();

    // 3. Package and import workers. Cancelled, a job stops within moments;
    // one that does not is stuck (in the read of a share that no longer
    // answers, say). The application then ends the program once what the
    // end must do is done, without waiting for it; without the application
    // the wait goes on.
    packageCancelFlag_->store (true); // the running package operation's flag
    importCancelFlag_->store (true);
    const auto stopWorker = [this] (PackageWorker& worker, const char* name) {
        if (worker.cancelAndWait (onShutdownLeavesWorkersRunning ? packageWorkerStopWaitMs : -1))
            return true;
        workersLeftRunning_.add (name);
        return false;
    };
    if (! (stopWorker (packageWorker_, "the package worker") && stopWorker (importWorker_, "the import worker")))
    {
        endLeavingWorkersRunning();
        return;
    }
    stopDiagnosticsExport();

    // 4.
    if (activeImportDelivery_ != nullptr)
        activeImportDelivery_->cancel();

    // 5.
    if (currentSetFile_.isNotEmpty() && setStore_.isOpen() && setStore_.file() == juce::File (currentSetFile_))
        rememberLastSetPathInProfile (currentSetFile_);

    // 6. Views let go of the services.
    auto& deckPanel = rightSidebar_.deckPanel();
    deckPanel.setController (nullptr);
    deckPanel.refreshFromController();
    deckPanel.setWaveformProvider (nullptr);
    deckPanel.setQueueStore (nullptr);
    deckPanel.setMarkerStore (nullptr);
    rightSidebar_.assetIdForFile = nullptr;
    rightSidebar_.fileOfPad = nullptr;
    deckPanel.reloadPlaylist();
    sidebar_.libraryWidget().setMediaLibrary (nullptr);
    sidebar_.libraryWidget().setWatchedFolders (nullptr);
    mediaLibrary_.setReadinessListener ({});

    // 7. Timers.
    auxHeartbeatTimer_.stopTimer();
    reanalysisPollTimer_.stopTimer();
    stopTimer();
    editState_.stopAutoSaveCountdown();

    // 8. Worker pools, each with a bounded wait. A job still running
    // afterwards is left to the pool's own end (step 19), or, with the
    // application taking over, to the end of the process.
    const struct
    {
        JoiningThreadPool& pool;
        int waitMs;
        const char* name;
    } pools[] = { { setsListPool_, setsListPoolWaitMs, "the Sets list" },
                  { storeFinalisePool_, workerPoolWaitMs, "the Set store finalising" },
                  { autoTrimPool_, workerPoolWaitMs, "the auto trim" },
                  { tombstonePurgePool_, workerPoolWaitMs, "the tombstone purge" },
                  { missingMediaPool_, workerPoolWaitMs, "the missing-media count" } };
    for (const auto& p : pools)
        if (! p.pool.removeAllJobs (true, p.waitMs))
            workersLeftRunning_.add ("a job of " + juce::String (p.name));
    // The re-analysis decodes and the reads of launch packages' types, the
    // same way: a read stuck in a file is named.
    if (reanalysisCoordinator_ != nullptr && ! reanalysisCoordinator_->stopWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("a re-analysis decode");
    if (! launchPackageTypes_.stopWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("a launch package's read");

    // 9. Within its bound: a load stuck in the read of a Set file is named.
    if (setLoader_ != nullptr && ! setLoader_->stopWithin (SetLoader::shutdownTimeoutMs))
        workersLeftRunning_.add ("the Set loader");
    setLoader_.reset();

    // 10. Cue usage into the Set file (the Set itself is not saved here).
    flushCueUsageToSetStore();

    // 11. The endpoint watcher.
    audioSession_.coordinator().stopPlatformEndpointWatcher();

    // 12.-15.
    stopListeningAndSound();

    // 16.
    shutdownPlannerRuntime();

    // 17. The session file and the Set locks.
    shutdownInstanceLayer();

    // The open Set's connection closes before the members go.
    setHistoryLog_.connection = nullptr;
    setStore_.reset();

    // The decoders, the duration probe and the waveform back-fill, each with
    // a bounded wait: a job stuck in the read of a cue (a file on a share
    // that no longer answers) is named, and the end goes on without it.
    if (! preloadWorker_.stopJobsWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("a decode of the preload worker");
    if (! durationProbe_.stopJobsWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("the cue duration probe");
    if (! waveformProvider_.backfillWorker().stopWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("the waveform back-fill");
    // The readers of the deck, the preview and the cue streams, the same way:
    // the engine has stopped, so nothing plays what they read.
    if (! engine_.stopDeckReadersWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("the deck's reader");
    if (! previewPlayer_.stopPreloadsWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("the preview's preload");
    if (! tailStreamer_.stopWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("a cue stream");
    if (! pendingPressReader_.stopJobsWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("the read of a pressed cue's start");
    // The writers of files in the profile and the cache, the same way: the
    // disk cache's writer (its queued writes are dropped) and the media
    // library's log checkpoints (its commits checkpoint for themselves).
    if (! sampleCache_.stopDiskWriterWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("the disk cache's writer");
    if (! mediaLibrary_.stopCheckpointsWithin (workerPoolWaitMs))
        workersLeftRunning_.add ("the media library's log checkpoint");

    mainThreadDiagnostics_.logEvent ("app.shutdown", "phase=end");

    // 18.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // The diagnostics log writes its last lines within its bound.
    if (! mainThreadDiagnostics_.shutdownWithin (MainThreadDiagnostics::stopTimeoutMs))
        workersLeftRunning_.add ("the diagnostics log's writer");
    if (! workersLeftRunning_.isEmpty() && onShutdownLeavesWorkersRunning)
        onShutdownLeavesWorkersRunning (workersLeftRunning_.joinIntoString (", ") + " did not stop in time");

    // 19. The members go in reverse order; the file logger is last.
}

void MainComponent::stopListeningAndSound()
{
    // 12.
    engine_.deviceManager().removeChangeListener (this);
    watchedFolders_.removeChangeListener (this);
    setModel_.removeChangeListener (this);

    // 13.
    saveAudioDeviceState();

    // 14.
    midiRouter_.stop();

    // 15. The auxiliary outputs, the engine, then the voices that hold planner grants.
    auxRouting_.closeAll();
    engine_.shutdown();
    engine_.core().stopGrantVoicesNow();
}

void MainComponent::buildCartwallPanels()
{
    const int last = juce::jmax (0, (int) setModel_.banks.size() - 1);
    for (int i = 0; i < 4; ++i)
        cartwall_.addPanel (std::make_unique<BankPanelComponent> (setModel_, i, juce::jmin (i, last), 4, 6));
    cartwall_.setPanelCount (4);
}
} // namespace plinova
