#pragma once

#include "analysis/WaveformProvider.h"
#include "app/EscapePanic.h"
#include "app/HandedOverSetAnswer.h"
#include "app/KeyboardHome.h"
#include "app/LaunchPackageTypeReader.h"
#include "app/MemoryGovernor.h"
#include "app/SetEditState.h"
#include "platform/JoiningThreadPool.h"
#include "platform/TerminationSignals.h"
#include "ui/FileChooserDialog.h"
#include "ui/RestingTooltipWindow.h"
#include "ui/WindowControlKind.h"
#include "cartwall/BankTabsComponent.h"
#include "cartwall/CartwallView.h"
#include "analysis/AutoTrimSilence.h"
#include "cartwall/editor/CartEditorComponent.h"
#include "cartwall/midi/BindingAccess.h"
#include "cartwall/midi/MidiBindings.h"
#include "cartwall/midi/MidiRouter.h"
#include "deck/MediaLibraryDeckMarkerStore.h"
#include "deck/DeckQueueAdapter.h"
#include "deck/PlaylistModel.h"
#include "setlifecycle/RightSidebarComponent.h"
#include "deck/StreamDeckController.h"
#include "diagnostics/AppUpdateService.h"
#include "diagnostics/DiagnosticsExportRunner.h"
#include "diagnostics/HostProfiler.h"
#include "diagnostics/HttpsTransport.h"
#include "diagnostics/MainThreadDiagnostics.h"
#include "diagnostics/ProcessStatsSampler.h"
#include "diagnostics/UpdateServerConfig.h"
#include "engine/AudioDeviceSession.h"
#include "engine/AudioEngine.h"
#include "engine/AuxOutputRouting.h"
#include "engine/PreviewPlayerService.h"
#include "engine/PreviewPlaylist.h"
#include "engine/PreviewPlaylistController.h"
#include "settings/AboutUpdateAccess.h"
#include "settings/AudioSettingsController.h"
#include "settings/PerformanceAccess.h"
#include "import/LibraryImportTally.h"
#include "import/pipeline/ImportDeliveryState.h"
#include "import/MediaReanalysisCoordinator.h"
#include "import/PadDropCapacity.h"
#include "import/PadDropCommit.h"
#include "import/maintenance/StorageCleanup.h"
#include "library/MissingMediaEntry.h"
#include "library/MediaLibrary.h"
#include "library/WatchedFolders.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "model/AsyncFileLogger.h"
#include "model/SetHistoryLog.h"
#include "model/SetLoader.h"
#include "model/SetModel.h"
#include "model/SetsRegistry.h"
#include "packages/BankCollectionPackage.h" // Bank collection import
#include "packages/PackageOperationJournal.h"
#include "backup/BackupExportAccess.h"
#include "packages/PackageWorker.h"
#include "packages/BankPackage.h" // Bank package import
#include "packages/SetPackage.h" // Set package import
#include "backup/BackupBundlePackage.h" // backup restore
#include "residency/AudioEngineCuePort.h"
#include "residency/CueDurationProbe.h"
#include "residency/HotStartController.h"
#include "residency/HotStartPolicy.h"
#include "residency/ICartWallView.h"
#include "residency/IPlannerPathStatus.h"
#include "residency/ISetLoadStatus.h"
#include "residency/MediaLibraryDurationSource.h"
#include "residency/PadResidency.h"
#include "residency/PendingPressReader.h"
#include "residency/PlannerFeed.h"
#include "residency/PlannerHostPark.h"
#include "residency/PlannerRuntime.h"
#include "residency/EditRearmWatch.h"
#include "residency/PreloadScheduler.h"
#include "residency/TailStreamer.h"
#include "residency/PreloadWorker.h"
#include "residency/PreloadWorkerQueue.h"
#include "residency/SampleCache.h"
#include "settings/HotkeyLayout.h"
#include "settings/HotkeyMode.h"
#include "setlifecycle/InstanceLayer.h"
#include "setlifecycle/InstanceProfileStore.h"
#include "setlifecycle/InstanceStatusModel.h"
#include "setlifecycle/LinkedPlayback.h"
#include "setlifecycle/ProfileUpdates.h"
#include "setlifecycle/FileLossWatch.h"
#include "setlifecycle/SetMediaUsage.h"
#include "setlifecycle/SetStoreHolder.h"
#include "setlifecycle/SetLoadDecisions.h"
#include "setlifecycle/SetLoadDialogs.h"
#include "setlifecycle/SetSwitchTimings.h"
#include "model/EffectiveCartSettings.h"
#include "model/SetLoadShadow.h"
#include "setlifecycle/SidebarComponent.h"
#include "ui/ActionableRecoveryBanner.h"
#include "ui/ImportProgressBadge.h"
#include "ui/LoadProgressOverlay.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/PlinovaLookAndFeel.h"
#include "ui/StartupNoticeBanner.h"
#include "ui/StatusBarComponent.h"
#include "ui/TitleBarComponent.h"
#include "ui/ToastComponent.h"
#include "ui/ToolbarComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plinova
{
class HotkeyPage;
struct MaintenanceAccess;
struct SecondStartMessage;
struct CoordinationAccess;
struct ParallelStageStats;

// " stageCalls=… callbackFailed=0": the staging statistics appended to a
// package flow's timing detail (MainComponent_setpackage.cpp).
juce::String describeParallelStageStats (const ParallelStageStats& stats);

// The content of the main window and the one owner of the open Set, the audio
// engine, the background services and every view. Its methods are spread
// over one source file per area (MainComponent_<area>.cpp); the constructor,
// destructor and the members' order live in MainComponent.cpp.
class LibraryWidgetComponent;
struct LibraryImportGroup;
class BoundedStagedImportQueue;

class MainComponent final : public juce::Component,
                            public juce::DragAndDropContainer,
                            public juce::DragAndDropTarget,
                            private juce::Timer,
                            private juce::ChangeListener,
                            private ICartWallView,
                            private ISetLoadStatus,
                            private IPlannerPathStatus
{
public:
    static constexpr const char* versionText = "1.2.9";
    static constexpr int buildNumber = 18;
    static constexpr int tickHz = 30;
    static constexpr int auxHeartbeatMs = 2000;
    static constexpr int setsListPoolWaitMs = 2000;
    static constexpr int workerPoolWaitMs = 4000;
    // How long the end waits for each package worker to stop its job once
    // it is cancelled (see onShutdownLeavesWorkersRunning).
    static constexpr int packageWorkerStopWaitMs = 10000;
    // How long shutdown waits for a running diagnostics export to notice its
    // cancel flag.
    static constexpr int diagnosticsExportShutdownWaitMs = 3000;
    // The most the destructor waits for workers in all, every wait run out:
    // the two package workers, the diagnostics export, the five pools, the
    // re-analysis decodes, the launch packages' reads, the Set loader, the
    // session writer, the lock refresher, the preload worker's decoders, the
    // duration probe, the waveform back-fill, the deck's readers, the
    // preview's preloads, the cue streams, the disk cache's writer, the media
    // library's log checkpoints, the preload planner and the diagnostics
    // log's writer. (The application's own logger is waited for after the
    // end, within its own bound.)
    static constexpr int shutdownWaitsMs = 2 * packageWorkerStopWaitMs + diagnosticsExportShutdownWaitMs + setsListPoolWaitMs
                                           + 15 * workerPoolWaitMs + SetLoader::shutdownTimeoutMs
                                           + RuntimeSessionStore::writerStopTimeoutMs + SetLockService::refresherStopTimeoutMs
                                           + MainThreadDiagnostics::stopTimeoutMs;
    // The orderly end's bound: every wait above run out, and time for the rest
    // of the end's work on a busy machine. Past it the process ends.
    static constexpr int orderlyEndBoundMs = shutdownWaitsMs + 30000;
    static constexpr int loadedCheckDelayMs = 450;
    static constexpr int autoSaveRetryMs = 1500;

    // A timer that calls one function.
    class AuxRecoveryTimer final : public juce::Timer
    {
    public:
        std::function<void()> callback;
        void timerCallback() override
        {
            if (callback)
                callback();
        }
    };

    // Ctrl+S and Ctrl+Shift+S in the other windows MainComponent opens.
    class SaveShortcutKeyListener final : public juce::KeyListener
    {
    public:
        std::function<void()> onSave;
        std::function<void()> onSaveAs;
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
    };

    using AutoSaveDebouncer = SetEditState::AutoSaveDebouncer;

    // The deck's cue markers over the media library.
    using MediaLibraryDeckMarkerStore = plinova::MediaLibraryDeckMarkerStore;

    explicit MainComponent (const juce::File& launchFile);
    ~MainComponent() override;

    // Framework overrides ---------------------------------------------------
    WindowControlKind findControlAtPoint (juce::Point<float> point) const;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void parentHierarchyChanged() override;
    // The window's catch-all drop target (MainComponent_paddrop.cpp): a
    // drag over a part of the window that takes no drop ends there with
    // nothing done.
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

    // Gives the cart wall the keyboard (and its window the X input focus).
    void takeKeyboard();
    // Tests: whether Escape on this component reaches the panic listener
    // before the component itself.
    bool escapePanicListensTo (juce::Component& c) const { return escapePanic_ != nullptr && escapePanic_->listensTo (c); }

    // Quit and unsaved changes -------------------------------------------------
    void requestQuit();
    // Before the open Set is given up: auto-saves it, and asks about changes
    // that could not be saved ("Unsaved changes"); onContinue runs once the
    // open Set may go. Asked for the operator, the question is modal; asked
    // for the program (a file another start handed over), it comes without
    // the modal state, and closing it unanswered (Escape, dismissal) is its
    // Cancel.
    void confirmDiscardCurrent (std::function<void()> onContinue, DialogOrigin origin = DialogOrigin::operatorRequest);
    void quitAfterCloseConfirmed();
    void autoSaveIfModified();
    bool isQuitting() const noexcept { return quitting_; }
    // A quit the system asked for (session end, SIGTERM, SIGHUP): no question
    // can be answered, so unsaved changes are auto-saved, else kept as a
    // recovery draft. Answers the draft file (empty when none was needed).
    juce::File protectUnsavedWorkForSystemQuit();
    // Set by the application: called from the destructor, on the message
    // thread, when a worker did not stop within its time (stuck in a system
    // call, say) once what the end must do is done (the Set's cue usage
    // written, the session file gone, the Set locks released, the
    // diagnostics log closed); the members' destruction would wait for the
    // worker for ever, so the application ends the process. `why` names the
    // workers. Unset, the destructor waits for them.
    std::function<void (const juce::String& why)> onShutdownLeavesWorkersRunning;

    // Instances side by side (MainComponent_instances.cpp) ----------------------
    // Constructor steps: the role profile, then the instance layer (lock-lost
    // handler installed first), then the status record once the log is open.
    void loadActiveInstanceProfile();
    // After settings were restored: the profile named by the settings again,
    // its coordination values (or the legacy keys) put into the running
    // session and status record; nothing is written to the profile.
    void reloadActiveInstanceProfile();
    void startInstanceLayer();
    void publishInstanceStatusAtStartup();
    // The 30 Hz tick's share: the linked-stop inbox every 3rd tick, the
    // heartbeat every 150th.
    void tickInstances (int tick);
    // The cart wall's trigger path calls this after its engine post.
    void onLocalCartStarted (int cartId, const juce::String& origin);
    void setCoordinationValues (const CoordinationValues& values);
    const CoordinationValues& coordinationValues() const noexcept { return coordination_; }
    // The role profile in use and its coordination values (MainComponent_profilesettings.cpp).
    void setActiveProfileId (const juce::String& profileId);
    const juce::String& activeProfileId() const noexcept { return activeProfileId_; }
    void setCoordinationAction (CoordinationAction action);
    void setCoordinationGroup (const juce::String& group);
    void setProtectionLevel (InstanceProtectionLevel level);
    void changeCoordinationValues (const CoordinationValues& values);
    void handleSetLockLost (const juce::File& setFile, const SetLockService::LockInfo& holder);
    void shutdownInstanceLayer();

    // Set lifecycle -----------------------------------------------------------
    void runStartupRoute();
    void showStartupNoticesOnceSettled();
    // The wall's wait for the Set the start opens (isWallWaitingForStartSet):
    // shown or ended; ended by the tick once the start-up route has run and
    // no Set is being opened or asked about (none comes).
    void setWallWaitingForStartSet (bool waiting);
    void endWallWaitIfNoStartSetComes();
    // Opens a launch file given at start: a Set (after the unsaved-changes
    // question), or the preview of a package.
    void handleLaunchFile (const juce::File& file);
    // The same for a launch file a later start of the program handed over,
    // in the middle of whatever the operator is doing: what it has to ask
    // ("Unsaved changes", "Set Already Open in Another Instance", "Open or
    // save a Set first") comes as the program's own dialogs do, without the
    // modal state, so the cart wall plays on and Escape there is its panic
    // and then the question's Cancel. One such question at a time: a later
    // hand-over, the operator's own Set commands, another Set being opened
    // and, for the lock conflict, an edit of the open Set each answer the one
    // up Cancel first.
    void handleHandedOverLaunchFile (const juce::File& file);
    // What a later start of the program handed over: its notices (why a file
    // it was given could not be handed over) are said in the status; its
    // first path that names a launch file is opened as
    // handleHandedOverLaunchFile opens it, and each path before it is named
    // in the status with the reason it is not opened. Each path is taken
    // whole, whatever it holds. `answer` is called at most once, on the
    // message thread, with what that start is told: the refusals, at once;
    // for a Set, once its load has ended: nothing when it is open, else why
    // not, as the window says it (while a question the Set raised waits for
    // the operator, nothing is said; when the operator keeps the open Set,
    // nothing either: the start's own wait ends it); for a package, nothing,
    // once its import preview is under way.
    void handleHandedOverMessage (const SecondStartMessage& message, HandedOverSetAnswer::Answer answer);
    // The question a handed-over file raised, while it waits for its answer
    // (null otherwise).
    juce::DialogWindow* handOverPrompt() const;
    // Launch files this start was given and could not take (launchFileRefusal
    // texts): the start-up route names them, and opens nothing else when no
    // launch file was taken, as for a launch file that is not there.
    void refuseLaunchFiles (const juce::StringArray& refusals);
    void newSet();
    void openSet();
    void saveSetThen (std::function<void (bool)> continuation);
    void saveSetAsThen (std::function<void (bool)> continuation);
    void autoSaveNow();
    void markDirty();
    bool isSetModified() const noexcept { return editState_.isDirty(); }
    bool blockIfNotWritable (const juce::String& dottedOperation);
    bool isSetWritable() const;
    void rememberLastSetPathInProfile (const juce::String& path);
    void refreshInstanceStatusDisplay();
    // --- media import gate and open-Set media resolution --------------------
    // Brings the media of a Set opened from outside into the library: re-points
    // at once, imports on the import worker under the progress badge.
    void startOpenSetMediaResolutionIfNeeded (const juce::File& setFile, int64_t switchSequence);
    // Tests: runs on the import worker as a resolution job starts, before its
    // first file, with the job's cancel flag, so a test can hold the job while
    // the Set changes under it.
    std::function<void (const std::atomic<bool>& canceled)> openSetMediaJobStartingForTest;
    // Tests: runs on a staging thread before each file of a library, folder or
    // deck import is staged, with the file's place in the run and the run's
    // cancel flag, so a test can hold a run part-way while something changes
    // under it.
    std::function<void (int file, const std::atomic<bool>& canceled)> importFileStagingForTest;
    // Tests: runs on the Set loader's thread before it reads a Set file, so
    // a test can hold a Set's load (as a slow disk or share would).
    std::function<void (const juce::File&)> setReadStartingForTest;
    // True while the import worker is busy, an import's delivery gate is open
    // or the cue-grid capacity dialog is open.
    bool isImportBusy() const;
    // Installs the badge's cancel handler: sets importCancelFlag_ and shows "Canceling import...".
    void showImportCancelChip();
    // Clears the badge's cancel handler (the cancel button goes).
    void hideImportCancelChip();
    void refreshMissingMediaIndicator();
    int32_t missingMediaCount() const noexcept { return missingMediaCount_; }
    // Folders to search for a Set's media, by the Set file's canonical path key.
    std::map<juce::String, juce::Array<juce::File>>& mediaSearchFolders() noexcept { return mediaSearchFolders_; }
    ImportProgressBadge& importBadge() noexcept { return importBadge_; }
    MediaLibrary& mediaLibrary() noexcept { return mediaLibrary_; }
    int64_t switchSequence() const noexcept { return switchSequence_; }

    void refreshCurrentSetLabel();
    juce::File keepRecoveryDraft();
    const juce::String& currentSetFile() const noexcept { return currentSetFile_; }

    // Status ------------------------------------------------------------------
    void showStatusMessage (const juce::String& text);
    // A notice about this start of the program (why a later start cannot
    // hand its file to this window, say): shown once the start-up route has
    // said its own word (the Set it opened, or why none), which would
    // otherwise replace it at once.
    void showStatusMessageAfterStartup (const juce::String& text);
    // What the start has to tell the operator (a recovery, a refusal): kept
    // whole in the start-up notice banner until the operator dismisses it,
    // besides any status message it is shown as.
    void keepStartupNotice (const juce::String& text);
    StartupNoticeBanner& startupNoticeBanner() noexcept { return startupNoticeBanner_; }
    // Until the Set the start opens is on the wall, the wall shows that it is
    // loading and its pads and bank tabs take no clicks or drops: the empty
    // wall built before it is no Set to act on.
    bool isWallWaitingForStartSet() const noexcept { return wallWaitsForStartSet_; }
    LoadProgressOverlay& loadOverlay() noexcept { return loadOverlay_; }
    const juce::String& statusMessage() const noexcept { return statusMessage_; }
    // How many messages were shown since start, and the ones shown after the
    // first `count` of them, oldest first (the last 64 are kept). A message
    // can be replaced by the next one at once; this is what the operator saw.
    int statusMessageCount() const noexcept { return statusMessageCount_; }
    juce::StringArray statusMessagesSince (int count) const;

    // Settings ----------------------------------------------------------------
    void loadAudioDeviceState();
    void saveAudioDeviceState();
    void loadSidebarState();
    void loadHotkeyMode();
    void loadHotkeyPreset();
    void loadCustomHotkeyLayout();
    void loadMidiBindings();
    void loadSetTriggers();
    void loadAppSettings();
    // Deck streaming (MainComponent_deck.cpp).
    void bindDeckPlayers();
    void tickDeck();
    void setDeckListenOnHeadphones (bool on);
    void checkAuxOutputDevices();
    // Audio recovery banner and deck track gain (MainComponent_audiohooks.cpp).
    void installRecoveryBannerActions();
    ActionableRecoveryBanner& recoveryBanner() noexcept { return recoveryBanner_; }
    float deckTrackGainDb() const;
    void refreshDeckTrackGain();
    deck::StreamDeckController* deckController() noexcept { return deckController_.get(); }
    void showSettingsMenu();
    void setMasterVolume (float value, bool persist);
    void setPhoneVolume (float value, bool persist);
    void setRightClickStopEnabled (bool enabled, bool persist = true, bool report = false);
    bool isRightClickStopEnabled() const noexcept { return rightClickStopEnabled_; }

    // Settings operations: the keys and their setters, hotkey layouts, Set
    // triggers and MIDI bindings, pad assignment, Bank add, delete and scaffold
    // (MainComponent_appsettings.cpp, MainComponent_hotkeys.cpp,
    // MainComponent_triggers.cpp, MainComponent_assignfile.cpp,
    // MainComponent_clearslot.cpp, MainComponent_banks.cpp) -------------------
    void reapplyAppSettings();
    // The volumes and the preview player's switches, read once at start-up.
    void applyStartupValues();
    void loadRightClickStop();
    void setMediaCachePath (const juce::String& path);
    void setMediaUploadsPath (const juce::String& path);
    void setMediaDeleteOnRemove (bool enabled);
    void setDefaultSetsFolder (const juce::String& path);
    void setAllowMultipleInstances (bool allowed);
    void setOutputChannelMode (int mode);
    void refreshOutputModeCaption();
    void saveSessionStateToSet();
    int outputChannelMode() const noexcept;
    // Where the headphones bus plays, for the Phone routing cards: the
    // auxiliary device it is routed to, else the open device and its output
    // channels; empty when it plays nowhere.
    juce::String phoneDeviceText();
    int processingPresetSetting() const noexcept;
    const juce::String& mediaUploadsPath() const noexcept { return mediaUploadsPath_; }
    bool allowMultipleInstancesSetting() const noexcept { return allowMultipleInstances_; }
    void setHotkeyMode (HotkeyMode mode);
    void setHotkeyPreset (const juce::String& presetId);
    void setCustomHotkeyLayout (const juce::String& text);
    void refreshSetKeyboardOverrideLayout();
    HotkeyMode hotkeyMode() const noexcept { return hotkeyMode_; }
    const juce::String& hotkeyPresetId() const noexcept { return hotkeyLayoutId_; }
    const juce::String& customHotkeyLayoutText() const noexcept { return customLayoutText_; }
    // The Keyboard page over this component's hotkey settings.
    std::unique_ptr<HotkeyPage> makeHotkeyPage();
    bool handleSetTriggerKey (const juce::KeyPress& key);
    void releaseSetTriggerKey (int keyCode) { heldSetTriggerKeys_.erase (keyCode); }
    juce::String describeNoteOwner (int note, int channel, int excludedCartId, int excludedBankPosition,
                                    CcAction excludedAction, const juce::String& excludedSetId, int* kind = nullptr) const;
    juce::String describeNoteConflict (CcAction action) const;
    juce::String describeSetTriggerKeyConflict (const juce::String& keyText, const juce::String& setId) const;
    juce::String describePadHotkeyConflict (const juce::String& keyText, int cartId) const;
    bool isPadHotkeyTaken (const juce::String& keyText) const;
    void clearCcBinding (CcAction action);
    CcBinding ccBindingFor (CcAction action) const;
    const std::set<juce::String>& disabledMidiInputs() const noexcept { return disabledMidiInputs_; }
    // Opens a file chooser and assigns the chosen file to the pad.
    void assignSlot (int bankIndex, int slot);
    // Measures the file on a worker thread (its length, its silence trims),
    // then assigns it to the pad on the message thread (assignFileToSlot).
    void assignChosenFileToSlot (const juce::File& file, int bankIndex, int slot);
    // Assigns the file to the pad now. Without a library asset the file's
    // length is measured here unless given (measuredSeconds), and its trims
    // analysed unless given (trimHint): both read the whole file, so a caller
    // on the message thread with a long file passes them. A file refused for
    // its length is named in the status with why it could not be read
    // (measuredFailure, with a measured length).
    std::optional<Cart> assignFileToSlot (const juce::File& file, int bankIndex, int slot, const juce::String& assetId = {},
                                          const juce::String& displayName = {},
                                          std::optional<AutoTrimSilenceResult> trimHint = std::nullopt,
                                          std::optional<double> measuredSeconds = std::nullopt,
                                          const juce::String& measuredFailure = {});
    // Removes the pad's cart; true when one was removed.
    bool clearSlot (int bankIndex, int slot, bool stopPlayback = true);
    int addBank();
    bool deleteBank (int bankPosition);
    void recolourBank (int bankPosition, int mode, juce::uint32 colour);
    void fillEmptyBankPads (int bankPosition, int mode, juce::uint32 colour);
    void confirmClearBank (int bankPosition);
    // The cue editor's preview: a seek to the trim start waits until the
    // player has the file loaded.
    void startEditorPreview (const Cart& cart, bool forceReload);
    void toggleEditorPreview (const Cart& cart);
    void restartEditorPreview (const Cart& cart);
    void applyPendingPreviewSeek();
    void pushEditorPreviewState();
    void tickCueEditorPreview();
    bool isPreviewSeekWaiting() const noexcept { return pendingPreviewSeekFile_.isNotEmpty(); }
    // The answer "Clear all" to the question confirmClearBank asked: clears the
    // Bank only when the open Set and the Bank are still those it asked about.
    void clearBankAfterConfirmation (const juce::String& setKey, int bankId, const juce::String& stableBankId);
    // Audio settings: routing, auxiliary outputs, presets, device page and the
    // staged restore (MainComponent_audiosettings.cpp).
    bool saveBusRouting();
    void loadBusRouting();
    bool applyLiveBusRouting (int bus, const juce::String& deviceName);
    bool isAuxDeviceUsedByOtherBus (int bus, const juce::String& deviceName) const;
    bool waitForAuxProducersIdle();
    void closeAuxOutputsForPrimaryRestart();
    void restoreAuxOutputsAfterFirstStart();
    bool routeHeadphonesToDevice (const juce::String& name);
    juce::String persistedAuxDeviceName (int bus) const;
    void setProcessingPreset (int preset);
    void refreshNormalisationGains();
    void setCurrentDeviceAsPreferred();
    void clearPreferredDevice();
    SettingsRestoreResult restoreAudioDefaults();
    void finishAudioDefaultsRestore (bool keep);
    void applyAudioSettingsSnapshot (const AudioSettingsSnapshot& snapshot);
    AudioProfileAccess buildAudioProfileAccess();
    SettingsRestoreAccess buildSettingsRestoreAccess();
    AudioDiagnosticsAccess buildAudioDiagnosticsAccess();
    AuxDeviceRouteAccess buildAuxDeviceRouteAccess();
    // The Audio tab (Device, Routing, Processing) for the settings window.
    std::unique_ptr<juce::Component> buildAudioSettingsPage();
    AudioSettingsController& audioSettings() noexcept { return audioSettings_; }
    AudioDeviceSession& audioSession() noexcept { return audioSession_; }

    // Packages and backup -------------------------------------------------------
    void initialisePackageOperationJournalAtStartup();
    bool applyPendingBackupRestoreBeforeMediaLibraryOpen();
    void registerRestoredSets (const std::vector<BackupBundlePackage::RestoredSet>& rows);
    // Restores a confirmed backup preview's staged plan (MainComponent_backuprestore.cpp).
    void applyBackupBundleImport (std::shared_ptr<BackupBundlePackage::ImportPlan> plan, juce::String operationId);
    // `stageManifest`: the marker's stage manifest when already built (on the
    // package worker); null builds it here.
    bool scheduleBackupBundleImportOnRestart (
        const BackupBundlePackage::ImportPlan& plan, juce::String operationId,
        BackupBundlePackage::PendingRestoreWriteOptions options = {},
        const std::vector<BackupBundlePackage::StageManifestEntry>* stageManifest = nullptr);
    BackupBundlePackage::RestoreTargets buildBackupRestoreTargets();
    BackupBundlePackage::RestoreTargets buildBackupRestoreTargetsForAppDataRoot (const juce::File& profileRoot);
    void applyBackupBundleImportInPlace (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                         const juce::String& operationId);
    void applyBackupBundleImportWithRelaunch (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                              const juce::String& operationId);
    void finishFailedBackupImport (BackupBundlePackage::ImportPlan& plan, const juce::String& operationId,
                                   bool canceled, const juce::String& error);
    // Retires the pending restore at start-up: the media and cache placed
    // before the relaunch are put back, its staging and marker go, and the
    // reason is shown with what became of the profile. `notPutBack`: files an
    // earlier recovery in this start could not put back.
    void giveUpPendingBackupRestore (const juce::String& reason, const juce::StringArray& notPutBack);
    // A start-up text shown once the window is up and again after the Set the
    // start opens has loaded.
    void postStartupNotice (const juce::String& text);
    // A start after a crash: undoes a restore that was cut short, or takes a
    // committed one as restored (true). Before the media library opens.
    // Files that could not be put back are added to `notPutBack`.
    bool recoverInterruptedBackupRestore (juce::StringArray& notPutBack);
    // Takes a restore's result in at start-up: Sets to register and open,
    // settings reread; the restore is finished once the registry has them.
    void acceptBackupRestoredAtStartup (const BackupBundlePackage::ImportResult& result);
    void completeBackupRestoreAtStartup();
    juce::File backupRestoreJournalFile() const;
    // The journal of the media and cache placed before a relaunch.
    juce::File backupRestorePreparationJournalFile() const;
    // The open Set closed for an in-place restore that failed: reopened as it was.
    void reopenSetAfterFailedRestore (const juce::File& setFile);
    // While an in-place restore writes them on the package worker, these Set
    // files are not opened (loadSetFile refuses them with a status).
    bool isSetFileBeingRestored (const juce::File& setFile) const;
    // A restore's summary, shown once the restored Set it opened has loaded
    // (after the load's own status), so it is the text left in view. An
    // empty `setFile`: whichever Set the start opens.
    void showStatusAfterRestoredSetLoads (const juce::File& setFile, const juce::String& text);
    void postBackupRestoredSummary (const juce::String& summary);
    // How a scheduled restore restarts the program (given the quit function);
    // tests put a stub here in place of starting a real process.
    std::function<bool (std::function<void()>)> backupRestartRequester;
    void importSetPackage();
    // Hands a chosen package to the preview of its type: Bank packages by
    // extension, Bank collections by the manifest's package type, anything
    // else to the Set package planning (MainComponent_packageimport.cpp).
    void previewImportByPackageType (const juce::File& package, const juce::File& targetFolder);
    void exportSetPackage();
    void exportBankPackage();
    void exportBankCollectionPackage();
    // The Bank collection export once its destination is chosen
    // (MainComponent_bankcollection.cpp): the carts are copied from the ids
    // the picker's confirmation located; a cart deleted meanwhile is left out.
    void startBankCollectionExport (const juce::File& destination, const std::vector<Bank>& banks,
                                    const std::vector<std::vector<int>>& cartIdsPerBank, bool includeMedia,
                                    const juce::String& collectionName, const juce::String& sourceSetName,
                                    const juce::String& sourceSetStableId);
    void importRurStingerBank();
    // The RUR Stinger import's steps (MainComponent_rurstinger.cpp); each
    // takes the import's state.
    void rurStingerResolveStep (std::shared_ptr<void> state);
    void rurStingerAfterResolve (std::shared_ptr<void> state);
    void rurStingerConfirmPreview (std::shared_ptr<void> state);
    void rurStingerStageAndCommit (std::shared_ptr<void> state);
    void commitRurStingerBank (std::shared_ptr<void> prepared);
    // The progress front end of the package flows and the Set package export
    // (MainComponent_setpackage.cpp).
    void beginPackageProgress (const juce::String& title, const juce::String& stage,
                               std::shared_ptr<double> progressSource, double initialFraction,
                               const juce::String& cancelingText);
    void setPackageProgressStage (const juce::String& stage);
    void setPackageProgressFraction (double fraction);
    void endPackageProgress();
    std::function<void()> makePackageSuppressedCleanup (const juce::String& operationId, const juce::String& statusText,
                                                        std::function<void()> extra);
    void runPackageSuppressedCleanup (const juce::String& operationId, const juce::String& statusText);
    // The read-only planning of a package import on packageWorker_ with the
    // progress display ("Reading package...", `cancelingText` on cancel):
    // `build` gets the package media root and a snapshot of the library's
    // resolved paths; `onPlanned` gets its answer on the message thread unless
    // the run was canceled, which shows `canceledText` instead
    // (MainComponent_packageplanning.cpp).
    void startPackagePlanning (const juce::String& cancelingText, const juce::String& canceledText,
                               std::function<bool (const juce::File& mediaRoot, const PackageLocalMediaMap& localMedia,
                                                   double* progress, const CancelToken& cancel)>
                                   build,
                               std::function<void (bool ok)> onPlanned);
    // Starts a job on packageWorker_: its stage texts go to the progress
    // display, a cancel sets the flag.
    bool startPackageJob (const juce::String& stage, std::function<void()> job, std::function<void()> complete,
                          std::shared_ptr<std::atomic<bool>> cancelFlag);
    // Whether an import preview must refuse a package without media: its
    // references could not be read, or none of them is available here
    // (MainComponent_packageplanning.cpp).
    bool packageMediaUnavailable (bool mediaIncluded, bool referencesUnreadable,
                                  const std::vector<PackageCartReference>& references);
    // What the Set, Bank and Bank collection exports tell the shared export
    // run (MainComponent_packageexport.cpp).
    struct PackageExportFlow
    {
        PackageOperationJournal::OperationType journalType {};
        juce::String packageType;
        juce::File destination;
        bool includeMedia = false;
        juce::String progressTitle, cancelingText;
        juce::String perfOperation; // "set_export", "bank_export", ...
        juce::String startedStatus; // shown once the job runs
        // finishUnsuccessfulPackageExport's texts.
        juce::String canceledStatus, failedStatusPrefix, failedTitle, failedMessagePrefix;
    };
    // Holds the autosave, shows the progress and runs `write` on the package
    // worker after it began the journal record ("staging"); `write` returns
    // whether the package was written and adds its own detail to the perf
    // line. The completion releases the autosave and ends the progress, then
    // completes the journal record and calls `onWritten`, or ends the record
    // through finishUnsuccessfulPackageExport.
    using PackageExportWrite =
        std::function<bool (double* progress, const std::function<void (const juce::String&)>& onStage,
                            const CancelToken& cancel, juce::String& error, juce::String& perfDetail)>;
    void runPackageExport (PackageExportFlow flow, PackageExportWrite write, std::function<void()> onWritten);
    // An export's completion when the job did not succeed: a cancel ends the
    // journal entry quietly, a failure marks it failed and tells the operator.
    void finishUnsuccessfulPackageExport (const juce::String& journalId,
                                          const std::shared_ptr<std::atomic<bool>>& cancelFlag,
                                          const juce::String& error, const juce::String& canceledStatus,
                                          const juce::String& failedStatusPrefix, const juce::String& failedTitle,
                                          const juce::String& failedMessagePrefix);
    const std::shared_ptr<std::atomic<bool>>& packageCancelFlag() const noexcept { return packageCancelFlag_; }
    PackageWorker& packageWorker() noexcept { return packageWorker_; }
    PackageOperationJournal& packageOperationJournal() noexcept { return packageOperationJournal_; }
    void askSetPackageMode();
    void chooseSetPackageDestination (bool includeMedia);
    // The chooser's answer: the job starts here (destination already given its extension).
    void startSetPackageExport (const juce::File& destination, bool includeMedia);
    // Bank package export (MainComponent_bankpackage.cpp): the active Bank, or
    // the Bank at a position (the Bank Settings window exports the Bank it shows).
    void exportBankPackageAt (int bankPosition);
    void startBankPackageExport (const juce::File& destination, const Bank& bank, const std::vector<Cart>& carts,
                                 bool includeMedia);

    // Set package import: preview, commit, validation failure dialog
    // (MainComponent_setpackageimport.cpp).
    void showImportPreview (const SetPackage::ImportPlan& plan, const juce::File& targetFolder);
    void openExistingFromPreview (const SetPackage::ImportPlan& plan);
    void restoreExistingFromPreview (const SetPackage::ImportPlan& plan);
    void commitImportFromPackage (const SetPackage::ImportPlan& plan, const juce::File& targetFolder, bool asNewCopy);
    void endImportWithoutSet (const juce::String& status);
    void showUnwritableTargetDialog (const juce::String& reason);
    void commitImportFromPackageStageTwo (const SetPackage::ImportPlan& plan, const juce::File& targetSetFile,
                                          bool asNewCopy, SetPackage::ImportResult result);
    int remapSetFileCartsToLocalAssets (const juce::File& setFile,
                                        const std::map<juce::String, juce::String>& relinkedPaths);
    int remapBankCartsToLocalAssets (std::vector<Cart>& carts, const std::map<juce::String, juce::String>& relinkedPaths);
    juce::String lookupLocalAssetIdForPath (const juce::String& filePath,
                                            const std::map<juce::String, juce::String>& relinkedPaths) const;
    void showPackageValidationFailureDialog (packageValidation::Report report);

    // Bank package import: preview, commit, new Bank, Replace and Merge
    // (MainComponent_bankpackageimport.cpp).
    void showBankPackageImportPreview (BankPackage::ImportPlan plan);
    void confirmReplaceBankFromPackage (const BankPackage::ImportPlan& plan);
    void confirmMergeBankFromPackage (const BankPackage::ImportPlan& plan);
    void commitImportBankPackage (BankPackage::ImportPlan plan);
    void runBankPackageWorker (BankPackage::ImportPlan plan, juce::String mode);
    void startBankPackageCommit (BankPackage::ImportPlan plan, const juce::String& mode);
    void commitImportBankPackageStageTwo (const BankPackage::ImportPlan& plan, Bank bank, std::vector<Cart> carts,
                                          BankPackage::ImportResult result, std::function<void()> onAbort);
    void commitReplaceBankStageTwo (const BankPackage::ImportPlan& plan, Bank bank, std::vector<Cart> carts,
                                    BankPackage::ImportResult result);
    void commitMergeBankStageTwo (const BankPackage::ImportPlan& plan, Bank bank, std::vector<Cart> carts,
                                  BankPackage::ImportResult result);
    const Bank* resolveBankPackageTarget (const BankPackage::ImportPlan& plan, const juce::String& verb);
    // The 40-Bank limit's status, toast and box.
    void reportBankLimitReached (const juce::String& action);
    // "imported-media/by-key" in the app-data folder: the local media cache of package imports.
    juce::File packageMediaRoot() const;
    // Tests: the registry write of "Restore Existing Set" fails when set.
    bool failRegistryRestoreForTest = false;

    // Library -------------------------------------------------------------------
    void openMediaLibrary();
    juce::String assetIdForFile (const juce::File& file) const;
    void showStorageCleanupView();
    void showMissingMediaRepairView();
    void showSetHistoryView();
    void showRecentlyDeletedSetsView();

    // Residency -----------------------------------------------------------------
    void handleFullDecodeResult (PreloadWorker::Result&& result);
    void handleHeadDecodeResult (PreloadWorker::Result&& result);
    void handleCueDurationProbeResult (CueDurationProbe::Result&& result);
    void handleDeviceSampleRateChanged (double rate);
    void schedulePreloads();
    // Replaces the planner host (a Set switch, a rate change) once the audio
    // thread has let go of the old one; the swap may come from a later tick.
    void parkAndRebuildPlannerHost (bool rateChanged);
    void continuePlannerHostPark (PlannerHostParkWait::Step step);
    bool isPlannerHostParkWaiting() const noexcept { return plannerPark_.isWaiting(); }
    // The work the program starts by itself (at start-up, when a Set opens,
    // when a device starts) has ended and changes nothing more: the start-up
    // route ran, no Set load or its later steps wait, no device notice, no
    // planner park waits, the planner host is built for the device's rate
    // with no spare being built and its planner idle, no preload, head or
    // length job, no disk-cache write, readiness notice, Sets list scan,
    // worker-pool job or import runs, and no delayed start-up notice is due
    // (MainComponent_backgroundwork.cpp).
    bool isBackgroundWorkSettled() const;
    float computeNormalisationGain (float lufs, float truePeak) const;

    // Planner feed (MainComponent_residency.cpp) ---------------------------------
    // Builds the planner runtime and its readiness feed on first use (needs
    // the media library's database).
    void ensureReadinessFeed();
    void feedPlannerCart (int32_t cartId, const juce::String& stableBankId, int32_t slot, const juce::String& assetId,
                          int32_t trimStartMs, int32_t trimEndMs);
    // After a file was assigned to a pad or its trims were edited.
    void feedPlannerAssignedCart (const Cart& cart, int bankIndex, int slot);
    // After a pad was cleared.
    void forgetPlannerCart (int32_t cartId);
    // After the active Bank or a panel's Bank changed.
    void resyncPlannerTopology();
    void resyncPlannerLoopFlags();
    std::vector<int> visibleBankIndices() const;
    // The 30 Hz tick: parked hosts to the graveyard, stale rate, statistics.
    void tickPlanner();
    void logPlannerGrantStats();
    // At shutdown, after the engine stopped: the runtime and its feed go, and
    // the engine's slot no longer leads to them.
    void shutdownPlannerRuntime();
    // The end of the destructor's steps when workers were left running and
    // the application takes over (onShutdownLeavesWorkersRunning).
    void endLeavingWorkersRunning();
    // The destructor's steps from listening to the device and the model to
    // the engine's end.
    void stopListeningAndSound();
    // Trigger path: the planner slot and key for the pad's cart, only when
    // the registration belongs to this pad of the open Set; false: trigger
    // without a planner slot (-1).
    bool plannerSlotForTrigger (int32_t cartId, int32_t& plannerSlot, uint64_t& plannerKey) const;
    // The value a pad shows for a cart: its older residency tag, merged with
    // the planner's badge when planner.badgeAuthoritative is on.
    int padReadinessTag (int32_t cartId, int olderTag) const;
    ReadinessBadge plannerReadinessOf (int32_t cartId) const;
    PlannerFeed* readinessFeed() noexcept { return readinessFeed_.get(); }
    PlannerRuntime* plannerRuntime() noexcept { return plannerRuntime_.get(); }
    // Cart edits and the planner (MainComponent_editrearm.cpp): what an edit
    // changed of a cart's cue, the re-registration it needs, and the re-arm
    // probe (planner.editRearmProbe) with its 30 Hz watch.
    struct PlannerEditBefore
    {
        int32_t trimStartMs = 0;
        int32_t trimEndMs = -1;
        bool looped = false;
        ReadinessBadge badge = ReadinessBadge::Unknown;
    };
    PlannerEditBefore plannerStateBeforeEdit (const Cart& cart) const;
    void plannerAfterCartEdit (const Cart& cart, const PlannerEditBefore& before);
    void rearmCartAfterEdit (int32_t cartId, ReadinessBadge before, bool fed, bool loopChanged);
    void pollEditRearmWarmups();
    const EditRearmWatch& editRearmWatch() const noexcept { return editRearmWatch_; }

    // Cart wall -----------------------------------------------------------------
    // One playing cue voice, as the 30 Hz tick first saw it.
    struct CueLedgerEntry
    {
        int32_t cartId = -1;
        juce::String owningSetId;
        int64_t startStamp = 0;
        juce::String title;
        double durationSeconds = 0.0;
        double sampleRate = 48000.0;
        bool looped = false;
        bool countsFromStart = false;
        int trimStartMs = 0;
        int trimEndMs = -1;
        juce::String filePath; // the cart's file when the voice started
    };
    using CueLedger = std::map<std::pair<int32_t, uint32_t>, CueLedgerEntry>;

    void handleMidiNoteOn (int note, int channel);
    void handleMidiNoteOff (int note, int channel);
    void handleMidiControlChange (int channel, int controller, float value);
    void refreshBankPanelsAfterModelChange();
    void stopAllCuePads();
    void panic();
    // Escape: ends the cue editor's hotkey learn while it waits for its key
    // (the operator cancels the learn, not the show); else panic.
    void escapePressed();
    void stopRegisteredVoice();
    void selectBank (int index);
    void focusPanel (int panelIndex);
    void updatePanelHighlights();

    // The trigger path: a press or release of a pad becomes at most one
    // engine command.
    void triggerCart (Cart& cart, bool isRelease);
    void triggerSlot (int bankIndex, int slot);
    void releaseSlot (int bankIndex, int slot);
    void pressCart (Cart& cart) { triggerCart (cart, false); }
    // Whether a cue of this source length (seconds; 0 or less: not known)
    // is too long to decode whole at the device rate (WholeDecodeLimit).
    bool cueTooLongToHold (double sourceSeconds) const;
    // Whether a whole decode of a cue of this source length would not be
    // granted now, the whole decodes holding their total (false when the
    // length is not known).
    bool cueCannotBeHeldNow (double sourceSeconds) const;
    // A press that found nothing to play: the reason is logged, and shown
    // when the cue is too long to hold whole (a looped one, or one whose
    // head could not be read; `seconds` is its length as known); else the
    // pad shows it failed.
    void refuseCartPress (const Cart& cart, bool looped, bool tooLong, double seconds);
    bool isCartLooped (const Cart& cart) const;

    // Presses that wait for their start to be read (MainComponent_pendingpress.cpp):
    // a cue whose trim start lies further into a FLAC file not walked that far
    // than a press may read on this thread. The press is kept, the status line
    // says the cue is starting and its pad shows it loading, and the cue starts
    // the moment the PendingPressReader has read its start, in its place among
    // the presses (it stops only what it would have stopped when pressed);
    // what would stop the cue (its pad pressed or released again as its play
    // mode says, its stop, Stop cue pads, panic, a press of another pad One
    // at a Time or of its exclusive group, a Set switch) ends the wait
    // instead.
    bool isPressPending (int32_t cartId) const { return pendingPresses_.count (cartId) != 0; }
    size_t pendingPressCount() const noexcept { return pendingPresses_.size(); }
    PendingPressReader& pendingPressReader() noexcept { return pendingPressReader_; }

    // The cue ledger and the Set switch.
    void updateCueLedger();
    void pruneCueLedger();
    void reattachCurrentSetVoices();
    void resetPlaybackStateForSetSwitch();
    bool isPlaybackIdle() const;
    const CueLedger& cueLedger() const noexcept { return cueLedger_; }
    const std::set<juce::String>& setsWithPlayingCues() const noexcept { return setsWithPlayingCues_; }

    // Pad display.
    void refreshPadButtons() override;
    void refreshPadReadinessTags() override;
    void logPadReadinessChange (const Cart* cart, int bankIndex, int slot, int state);
    void refreshPadButton (int bankIndex, int slot);
    void updateNowPlaying();
    void updateSetsWithPlayingCues();
    juce::String formatCartDurationText (const Cart* cart) const;
    double lookupCartSourceDuration (const Cart* cart) const;
    juce::String padHotkeyLabel (const Cart* cart, int bankIndex, int slot) const;
    CartButtonComponent* findPadButton (int bankIndex, int slot);
    int padReadinessState (const Cart* cart) const;

    // Cue pad editor and trigger learning (MainComponent_carteditor.cpp) --------
    void editSlot (int bankIndex, int slot);
    // A pressed pad moves an open editor to itself; the editor's window stays
    // behind the wall's keyboard focus, so the pad's key-up still arrives.
    void syncOpenEditorToSlot (int bankIndex, int slot);
    // Opens the editor on the pad, or retargets the open one; only the
    // operator's own edit request brings its window to the front.
    void showCueEditor (int bankIndex, int slot, bool bringToFront);
    void closeCueEditor();
    // At a Set switch: undoes the editor's live routing in the outgoing Set
    // and closes it, as Cancel does.
    void closeCueEditorForSetSwitch();
    void refreshCartEditorWritableState();
    void requestEditorFileAutoTrim (const juce::String& filePath, std::function<void (AutoTrimSilenceResult)> completion);
    CartEditorComponent* cueEditor() const noexcept { return cueEditor_; }
    juce::DocumentWindow* cueEditorWindow() const noexcept { return cueEditorWindow_.get(); }
    NoteBindAccess makeCueEditorNoteBindAccess();
    CcBindingsAccess makeCcBindingsAccess();
    void beginTriggerCapture (std::function<void (int note, int channel)> callback);
    void cancelTriggerCapture();
    void beginMidiLearn (CcAction action, std::function<void (CcBinding)> callback);
    void cancelMidiLearn();
    // A pending capture or learn takes the note; true when it did.
    bool offerNoteToLearnOrCapture (int note, int channel);
    // A pending learn takes the controller; true when it did.
    bool offerControllerToLearn (int channel, int controller);
    void setCcBinding (CcAction action, CcBinding binding);
    void saveMidiBindings();
    void setDisabledMidiInputs (const juce::String& inputName, bool enabled);
    juce::String describeNoteUse (int note, int channel, int excludedCartId) const;
    static bool isReservedKeyChord (const juce::String& keyDescription);
    const std::vector<CcBinding>& ccBindings() const noexcept { return ccBindings_; }
    const SetHistoryLog& setHistory() const noexcept { return setHistoryLog_; }

    // Diagnostics -----------------------------------------------------------------
    // Slow or failed settings writes become "settings.write" spans.
    void installSettingsWriteReporter();
    // Process health (MainComponent_processhealth.cpp): the performance page's
    // budget choice, and the process statistics behind the status bar.
    void setCacheBudgetPercent (int percent);
    void sampleProcessStats();
    const ProcessStatsSampler& processStats() const noexcept { return processStats_; }

    // Window chrome -------------------------------------------------------------
    // (title-bar window buttons, the layout toggles, start-up volumes, launch
    // packages; MainComponent_chrome.cpp)
    void minimiseWindow();
    void toggleMaximiseWindow();
    bool isWindowMaximised() const;
    void updateMaximiseButton();
    // The toolbar's layout choice: n panels shown, "cartwall.layout" written
    // and the change logged; a repeat only logs "result=noop".
    void handlePanelCountChanged (int n);
    // A volume setting's text as a number (`fallback` when the key is absent);
    // a text that does not parse reads as 0, with a log line.
    float readVolumeSetting (const juce::String& key, float fallback);
    // Previews of a package given at launch (the import flow takes over from there).
    void previewImportPackage (const juce::File& package, const juce::File& folder);
    // Without an open Set they say "Open or save a Set first", modally unless
    // the program asked (a handed-over file).
    void previewImportBankPackage (const juce::File& package, DialogOrigin origin = DialogOrigin::operatorRequest);
    void previewImportBankCollectionPackage (const juce::File& package,
                                             DialogOrigin origin = DialogOrigin::operatorRequest);
    // The Bank collection import (MainComponent_bankcollectionimport.cpp): the
    // preview with its duplicate counts, then the chosen commit.
    void showBankCollectionImportPreview (BankCollectionPackage::ImportPlan plan);
    void commitImportBankCollectionPackage (const BankCollectionPackage::ImportPlan& plan, bool skipMatching);
    void commitImportBankCollectionStageTwo (const BankCollectionPackage::ImportPlan& plan, std::vector<Bank> banks,
                                             std::vector<std::vector<Cart>> cuePads,
                                             BankCollectionPackage::ImportResult result, bool skipMatching);
    // The Bank-limit report of a collection import of `bankCount` Banks.
    void reportCollectionBankLimit (int bankCount);
    ToolbarComponent& toolbar() noexcept { return toolbar_; }
    SidebarComponent& sidebar() noexcept { return sidebar_; }

    // Read by tests and the window.
    SetModel& setModel() noexcept { return setModel_; }
    AudioEngine& engine() noexcept { return engine_; }
    AppSettingsStore& settings() noexcept { return settings_; }
    SetsRegistry& setsRegistry() noexcept { return setsRegistry_; }
    MainThreadDiagnostics& mainThreadDiagnostics() noexcept { return mainThreadDiagnostics_; }
    const InstanceIdentity& instanceIdentity() const noexcept { return instanceLayer_.identity; }
    InstanceLayer& instanceLayer() noexcept { return instanceLayer_; }
    InstanceStatusModel& instanceStatus() noexcept { return instanceStatus_; }
    TitleBarComponent& titleBar() noexcept { return titleBar_; }
    CartwallView& cartwall() noexcept { return cartwall_; }
    BankTabsComponent& bankTabs() noexcept { return bankTabs_; }
    SampleCache& sampleCache() noexcept { return sampleCache_; }
    PadResidency& padResidency() noexcept { return padResidency_; }
    HotStartController& hotStart() noexcept { return hotStart_; }
    PreloadWorker& preloadWorker() noexcept { return preloadWorker_; }
    TailStreamer& tailStreamer() noexcept { return tailStreamer_; }
    LaunchPackageTypeReader& launchPackageTypes() noexcept { return launchPackageTypes_; }
    SetHistoryLog& setHistoryLog() noexcept { return setHistoryLog_; }
    StatusBarComponent& statusBar() noexcept { return statusBar_; }
    SaveShortcutKeyListener& saveShortcutListener() noexcept { return saveShortcutListener_; }
    SetEditState& editState() noexcept { return editState_; }

private:
    // Constructor steps and wiring (MainComponent.cpp, MainComponent_wiring.cpp).
    void wireCallbacks();
    void buildCartwallPanels();

    // juce::Timer: the 30 Hz tick.
    void timerCallback() override;
    // juce::ChangeListener: instance status, watched folders, audio devices.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // ICartWallView
    int activeBankIndex() const override { return activeBankIndex_; }
    std::vector<int> visiblePanelBankIndices() const override;

    // ISetLoadStatus
    juce::String getSetLoadStageText() const override { return setLoadStageText_; }
    void setSetLoadStageText (const juce::String& text) override { setStageStatusText (text); }

    // IPlannerPathStatus
    bool isPlannerRuntimeBuilt() const override { return plannerRuntime_ != nullptr; }
    bool isPlannerHostAttached() const override { return plannerRuntime_ != nullptr && plannerRuntime_->isHostAttached(); }
    bool isCartServedByPlanner (int32_t cartId) const override;

    // The start of a press, once its play mode says to start (triggerCart).
    // `keptPress`: for a press kept until the PendingPressReader read its
    // start, its place among the presses (0: a press now). It starts in that
    // place: it stops only what it would have stopped when it was pressed.
    void startCartPress (Cart& cart, const EffectiveCartSettings& effective, uint64_t keptPress);
    // A press that starts (or is kept to start) ends the waits of the kept
    // presses it would stop: every other one for One at a Time, those of
    // other pads of its exclusive group.
    void endWaitsThisPressStops (const Cart& cart, const EffectiveCartSettings& effective);
    struct PendingPress
    {
        // Its place among the presses (AudioEngine::takePressOrder), and its
        // token with the PendingPressReader.
        uint64_t press = 0;
        juce::String name; // quoted, for the status line
        juce::String filePath;
        int trimStartMs = 0;
        int trimEndMs = -1;
        int32_t stateBefore = 0; // the pad's preload state before it showed loading
        juce::String statusText; // "... is starting: ..."
        double pressedMs = 0.0;
    };
    void holdPressUntilItsStartIsRead (const Cart& cart, const EffectiveCartSettings& effective);
    void handlePendingPressResult (PendingPressReader::Result&& result);
    // Ends the cart's wait, if it waits; `reason` goes into the log line.
    bool cancelPendingPress (int32_t cartId, const char* reason);
    void cancelPendingPresses (const char* reason);
    // The status line's message is a waiting press's: it stays over a
    // Set-load stage text.
    bool statusShowsAWaitingPress() const;

    void layoutChrome();
    // Pushes one pad's slot, hotkey caption, cart, duration and readiness.
    void pushPadDisplay (CartButtonComponent& pad, int bankIndex, int slot);
    void wireCartwall();

    // Members, in construction order ------------------------------------------
    std::unique_ptr<AsyncFileLogger> fileLogger_;                     // 1
    MainThreadDiagnostics mainThreadDiagnostics_;                      // 2
    PlinovaLookAndFeel lookAndFeel_;                                   // 3
    juce::ApplicationProperties appProperties_;                        // 4
    // The settings file, <app-data>/Plinova.settings, read as it is made.
    AppSettingsStore settings_ { configureAppSettingsProperties (appProperties_), terminationRequestedToken() }; // 5
    bool rightClickStopEnabled_ = true;                                // 6
    std::unique_ptr<HttpsTransport> httpsTransport_;                   // 7
    std::unique_ptr<update::AppUpdateService> updateService_;          // 8
    AudioEngine engine_;                                               // 9
    AuxOutputRouting auxRouting_ { engine_, &settings_ };              // 10
    AuxRecoveryTimer auxHeartbeatTimer_;                               // 11
    bool auxOutputsChecked_ = false;                                   // 12
    AudioDeviceSession audioSession_ { engine_, &settings_, &auxRouting_ }; // 13
    AudioSettingsController audioSettings_ { engine_, settings_, audioSession_, auxRouting_ }; // audio settings
    SetModel setModel_;                                                // 14
    SampleCache sampleCache_;                                          // 15
    SetStoreHolder setStore_;                                          // 16
    std::unique_ptr<SetLoader> setLoader_;                             // 17
    bool shuttingDown_ = false;                                        // 18
    juce::StringArray workersLeftRunning_; // by the destructor's bounded waits
    juce::String currentSetFile_;                                      // 19
    JoiningThreadPool setsListPool_ { 1 };                             // 20
    JoiningThreadPool storeFinalisePool_ { 1 };
    JoiningThreadPool autoTrimPool_ { 1 };
    JoiningThreadPool tombstonePurgePool_ { 1 };
    JoiningThreadPool missingMediaPool_ { 1 };                          // the missing-media count
    MidiRouter midiRouter_ { engine_.deviceManager() };                // 21
    WatchedFolders watchedFolders_;                                    // 22
    SetHistoryLog setHistoryLog_;                                      // 23
    SetsRegistry setsRegistry_;                                        // 24
    // Instances side by side (MainComponent_instances.cpp) --------------------
    InstanceLayer instanceLayer_;                                      // 25-29, 31: log, identity, locks, bus, session, coordinator
    InstanceStatusModel instanceStatus_;                               // 30
    InstanceProfileStore profileStore_;                                // 32
    juce::String activeProfileId_ { "default" };                       // 33
    LinkedPlaybackContext linkedPlayback_ { instanceLayer_.bus, instanceLayer_.coordinator, instanceLayer_.log,
                                            instanceLayer_.identity };
    AcceptedSequenceByGroup lastAcceptedLinkedStopSequence_;
    juce::File lockedSetFile_; // the Set whose lock this instance holds (none when empty)
    // ------------------------------------------------------------------------
    PackageWorker packageWorker_;                                      // 34
    PackageOperationJournal packageOperationJournal_;
    std::shared_ptr<std::atomic<bool>> packageCancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    std::unique_ptr<juce::Timer> packageProgressRelay_; // the job's progress into the badge
    std::vector<juce::File> restoredSets_;                             // 35
    std::vector<BackupBundlePackage::RestoredSet> pendingRestoredSets_; // restored at start, awaiting the registry
    juce::File restoredSetToOpen_;
    bool backupRestoreToComplete_ = false; // its journal goes once the registry holds its Sets
    std::vector<juce::File> setFilesBeingRestored_;
    juce::String statusAfterRestoredSetLoad_; // see showStatusAfterRestoredSetLoads
    std::unique_ptr<juce::Timer> restoredSetLoadWatch_;
    MediaLibrary mediaLibrary_;                                        // 36
    std::unique_ptr<PlannerRuntime> plannerRuntime_;                   // 37
    std::unique_ptr<PlannerFeed> readinessFeed_;                       // 38
    bool plannerInUse_ = false;                                        // 39
    IPlannerGrants* plannerGrants_ = nullptr; // the engine reads the runtime through this slot
    bool badgeAuthoritative_ = false;
    uint32_t lastGrantsLogMs_ = 0;
    int32_t lastAbSamples_ = -1;
    int32_t parkedHighWater_ = 0;
    EditRearmWatch editRearmWatch_;
    uint32_t lastStaleRebuildMs_ = 0;
    PlannerHostParkWait plannerPark_ { engineFenceOf (engine_) };
    double plannerParkEnteredMs_ = 0.0;
    uint64_t plannerParkSwitch_ = 0; // the switch timings' generation that asked for the park
    // Readiness notices posted to the message thread and not yet handled.
    std::shared_ptr<std::atomic<int>> readinessNoticesPending_ = std::make_shared<std::atomic<int>> (0);
    // Pads fed to the planner by readiness notices since its tiers were last
    // given: the next tick gives them again, once for a burst of notices.
    bool plannerTiersDue_ = false;
    bool startupRouteRun_ = false;
    int deferredTailStepsPending_ = 0; // steps of a Set load's deferred tail not yet run
    int loadedNoticesPending_ = 0;     // "Loaded" checks due loadedCheckDelayMs after a start-up load
    bool retryNudgeArmed_ = false;
    juce::int64 retryNudgeGeneration_ = 0;
    WaveformProvider waveformProvider_ { mediaLibrary_ };              // 40
    MediaLibraryDeckMarkerStore deckMarkerStore_ { mediaLibrary_ };    // 41
    DeckQueueAdapter deckQueue_ { mediaLibrary_ };
    PackageWorker importWorker_;                                       // 42
    std::shared_ptr<ImportDeliveryState> activeImportDelivery_;        // 43
    std::unique_ptr<MediaReanalysisCoordinator> reanalysisCoordinator_;
    AuxRecoveryTimer reanalysisPollTimer_;
    CoordinationValues coordination_;                                  // 44
    juce::String mediaUploadsPath_;
    juce::File launchFile_;                                            // 45
    juce::StringArray launchRefusals_; // see refuseLaunchFiles
    LaunchPackageTypeReader launchPackageTypes_; // the types of launch packages, read off the message thread
    int launchPackageReadsPending_ = 0;          // their answers not yet handled
    juce::StringArray startupNotices_; // see showStatusMessageAfterStartup
    PlaylistModel playlistModel_;                                      // 46
    TitleBarComponent titleBar_;                                       // 47
    ToolbarComponent toolbar_;                                         // 48
    SidebarComponent sidebar_;                                         // 49
    std::unique_ptr<deck::StreamDeckController> deckController_;       // 50
    RightSidebarComponent rightSidebar_;                               // 51
    BankTabsComponent bankTabs_ { setModel_ };                         // 52
    CartwallView cartwall_;                                            // 53
    StatusBarComponent statusBar_;                                     // 54
    PreviewPlayerService previewPlayer_ { engine_.previewMixer() };    // 55
    PreviewPlaylist previewPlaylist_;                                  // 56
    PreviewPlaylistController previewPlaylistController_ { previewPlayer_, previewPlaylist_ };
    HotStartPolicy hotStartPolicy_;                                    // 57
    HostProfiler hostProfiler_;                                        // 58
    ProcessStatsSampler processStats_;
    int activeBankIndex_ = 0;                                          // 59
    bool setSwitchInProgress_ = false;
    bool setLoadInProgress_ = false;
    bool saveInProgress_ = false;
    std::set<std::pair<int, int>> heldMidiNotes_;
    CueLedger cueLedger_;
    std::unordered_map<int32_t, uint32_t> recentTriggers_;
    std::vector<VoiceSnapshot> voiceSnapshots_;
    std::pair<int32_t, uint32_t> shownVoice_ { -1, 0 };
    // A pad showed a cue playing (or its progress) after the last now-playing pass.
    bool padsShowNowPlaying_ = true;
    std::set<juce::String> setsWithPlayingCues_;
    int readinessCursor_ = 0;
    bool readinessRefreshPending_ = false;
    ImportProgressBadge importBadge_;                                  // 60
    std::map<juce::String, juce::Array<juce::File>> mediaSearchFolders_;
    std::shared_ptr<std::atomic<bool>> importCancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    int64_t switchSequence_ = 0;
    std::atomic<int32_t> missingMediaCount_ { 0 };
    ToastComponent toast_;                                             // 61
    ActionableRecoveryBanner recoveryBanner_;                          // 62
    LoadProgressOverlay loadOverlay_;                                  // 63
    StartupNoticeBanner startupNoticeBanner_;
    bool wallWaitsForStartSet_ = true;
    PreloadWorker preloadWorker_ { &sampleCache_ };                    // 64
    CueDurationProbe durationProbe_;                                   // 65
    // The residency services that keep the cues ready, over the members above.
    PreloadWorkerQueue preloadQueue_ { preloadWorker_ };
    AudioEngineCuePort cuePort_ { engine_ };
    MediaLibraryDurationSource mediaDurations_ { mediaLibrary_ };
    PadResidency padResidency_ { setModel_, sampleCache_, preloadQueue_, *this };
    HotStartController hotStart_ { setModel_, sampleCache_, preloadQueue_, cuePort_, padResidency_ };
    PreloadScheduler preloadScheduler_ { setModel_, sampleCache_, preloadQueue_, cuePort_, *this, padResidency_, hotStart_ };
    // The streams that carry a pressed cue on past its head.
    TailStreamer tailStreamer_;
    // Presses waiting for their start to be read, by cart id.
    PendingPressReader pendingPressReader_;
    std::unordered_map<int32_t, PendingPress, CartIdHash> pendingPresses_;
    RestingTooltipWindow tooltipWindow_ { 700 };                       // 66
    std::unique_ptr<FileChooserDialog> fileChooser_;                   // 67
    std::unique_ptr<juce::DocumentWindow> cueEditorWindow_;            // 68
    juce::String statusMessage_ { "Idle" };
    juce::StringArray recentStatusMessages_;
    int statusMessageCount_ = 0;
    // The Set-load stage ("Loading Set...", "Preparing Cue Pads..."): the status
    // bar shows it over the last message while it lasts, then the message again.
    juce::String setLoadStageText_;                            // 69
    SetEditState editState_;                                           // 70 (holds the auto-save debouncer)
    SaveShortcutKeyListener saveShortcutListener_;                     // 71
    juce::String hotkeyLayoutId_ { "qwerty" };                         // 72
    HotkeyLayout customHotkeyLayout_ = makeCustomHotkeyLayout ({});
    HotkeyLayout setOverrideHotkeyLayout_ = makeCustomHotkeyLayout ({});
    juce::String editorPreviewFile_, pendingPreviewSeekFile_;
    double pendingPreviewSeekFraction_ = 0.0;
    bool pendingPreviewSeekResume_ = false;
    // Settings mirrored in memory (MainComponent_appsettings.cpp, MainComponent_hotkeys.cpp).
    juce::String customLayoutText_;
    bool setOverrideActive_ = false;
    juce::String setOverrideText_;
    bool mediaDeleteOnRemove_ = false;
    juce::String defaultSetsFolder_;
    bool allowMultipleInstances_ = false;
    bool rightSidebarCollapsed_ = false;
    std::vector<CcBinding> ccBindings_;                                // 73
    std::vector<SetTriggerBinding> setTriggers_;
    bool triggerCaptureActive_ = false;
    std::set<juce::String> disabledMidiInputs_;                        // 74
    std::unique_ptr<juce::DocumentWindow> setSettingsWindow_;          // 75

    // Cue pad editor and trigger learning --------------------------------------
    CartEditorComponent* cueEditor_ = nullptr;       // owned by cueEditorWindow_
    juce::String cueEditorSetKey_;                   // the Set the editor was opened for
    juce::String cueEditorFilePath_;                 // file the editor's preview plays
    CcAction midiLearnAction_ = CcAction::None;
    bool midiLearnAcceptsNote_ = false;
    std::function<void (CcBinding)> midiLearnCallback_;
    std::function<void (int, int)> triggerCaptureCallback_;
    juce::String openSetKey() const;
    // Stores the learned binding, disarms the learn and calls its callback once.
    void completeMidiLearn (const CcBinding& binding);
    bool cueEditorSetIsOpen() const;

    bool quitting_ = false;
    int tickCount_ = 0;

    // --- opening and switching Sets (MainComponent_setload.cpp) ---------------
public:
    // Makes setFile the open Set with the lock. async without a prepared read:
    // only asks the loader thread; with a prepared read: commits it in this
    // turn; otherwise opens and reads it in three turns. `origin` is whom its
    // lock-conflict dialog answers: the program's own loads (a handed-over
    // file) show it without the modal state; any other load first answers a
    // question a handed-over file raised Cancel.
    void loadSetFile (const juce::File& setFile, bool async, LoadedSet* prepared, SetLoadRecovery recovery,
                      DialogOrigin origin = DialogOrigin::operatorRequest);
    int32_t requestAsyncSetLoad (const juce::File& setFile);
    AsyncSetLoadDecision decideAsyncSetLoad (LoadedSet& result);
    bool createOrOpenSetStore (const juce::File& setFile);
    void finalizeOutgoingStoreOffMt (std::unique_ptr<SQLiteSetStore> store, const juce::File& setFile);
    void startOutgoingStoreClose (std::shared_ptr<SQLiteSetStore> store, const juce::File& setFile);
    void commitSetContent (const juce::File& setFile, int mode, LoadedSet* prepared);
    void scheduleDeferredSwitchTail (uint64_t sequence, const juce::File& setFile);
    void recoverFromFailedSetLoad (const juce::File& failedFile);
    // Warns why `setFile` was not opened, and tells a later start that
    // handed it over the same.
    void warnSetNotOpened (const juce::File& setFile, const juce::String& title, const juce::String& why);
    void ensureSomeSetOpen();
    bool isSetLoadBusy() const;
    bool isOpenSetFile (const juce::File& file) const;
    void cancelPendingSetLoad();
    // The 30 Hz tick: finished switch reads to the decision, shadow reads to the comparison.
    void drainSetShadowValidation();
    void flushCueUsageToSetStore();
    std::vector<CueUsageRow> loadCueUsageFromSetStore();
    void applyCueUsageRows (const std::vector<CueUsageRow>& rows);
    void showSetLockConflictDialog (const SetLockConflictDialog::Params& params,
                                    std::function<void (SetLockConflictDialog::Result)> onResult,
                                    DialogOrigin origin = DialogOrigin::operatorRequest);
    // `lockFailure`: why the Set's lock could not be taken, when that is why
    // it opens read-only (Save then names it).
    void loadSetFileNonExclusive (const juce::File& setFile, const juce::String& stableSetId, InstanceMode mode,
                                  const SetLockService::LockInfo& holder,
                                  SetLoadRecovery recovery = SetLoadRecovery::Normal, const juce::String& lockFailure = {});
    void keepOpenSetAfterLockFailure (const juce::File& setFile, const juce::String& reason);
    void openReadOnlyAfterLockFailure (const juce::File& setFile, const juce::String& stableSetId,
                                       const juce::String& reason);
    void openSetAsTemporaryCopy (const juce::File& setFile, const SetLockService::LockInfo& holder);
    void openCommittedUntitledSet (bool recovering);
    void announceRestoredSetLoaded (const juce::File& setFile);
    // "Loaded " and the open Set's name (its file's name when it has none) in quotes.
    juce::String loadedNotice() const;
    juce::String displayNameForSetFile (const juce::File& file) const;
    juce::File getDefaultSetsFolder() const;
    void restoreSessionStateFromSet();
    void triggerLoadSet (const juce::String& stableSetId);
    // Opens a Set the registry found (with the unsaved-changes prompt), unless
    // a load is busy or the file is gone, marked deleted or already open.
    void loadRegisteredSet (const juce::String& stableSetId, const SetsRegistry::LookupResult& found);
    // Steps of the switch tail that other work fills.
    void refreshSidebarSetsListAsync();
    void reconcileTombstonedPadsOnOpen();
    const SetSwitchTimings& switchTimings() const noexcept { return switchTimings_; }
    uint64_t engineUnderrunCount();

    // The questions and warnings of opening Sets; tests put their own answers here.
    SetLoadDialogs setLoadDialogs = SetLoadDialogs::onScreen (this);

private:
    void ensureSetLoader();
    void setStageStatusText (const juce::String& text);
    void clearStageStatusText();
    void releaseSetLock (const juce::File& setFile);
    void pointSetHistoryAtOpenStore();
    void runSynchronousOpenTurn (const juce::File& setFile);
    void touchRegistryAfterLoad (const juce::File& setFile);
    void applyLockConflictChoice (SetLockConflictDialog::Result choice, const juce::File& setFile,
                                  const juce::String& stableSetId, const SetLockService::LockInfo& holder);
    void openNonExclusiveStoreTurn (const juce::File& setFile, InstanceMode mode);
    void commitNonExclusiveContentTurn (const juce::File& setFile, InstanceMode mode);
    void createAndOpenTemporaryCopy (int choice, const juce::File& setFile, const juce::File& target);

    // Keeps a question a handed-over file raised as the one waiting; its
    // answer or dismissal ends it. `switchesSet`: answering it replaces the
    // open Set (the lock conflict), so an edit of the open Set answers it
    // Cancel.
    void holdHandOverPrompt (juce::DialogWindow* window, bool switchesSet);
    // Answers the waiting question of a handed-over file Cancel, if one is up.
    void dismissHandOverPrompt();
    // A package import without an open Set: says so ("Import canceled" in the
    // status once it is answered), modally unless the program asked.
    void refuseImportWithoutSet (const juce::String& title, const juce::String& message, DialogOrigin origin);
    // handleLaunchFile's work, its questions answering `origin`.
    void openLaunchFile (const juce::File& file, DialogOrigin origin);

    juce::File pendingAsyncLoadFile_;
    int32_t pendingAsyncLoadGeneration_ = 0;
    // The loader generation of the read a handed-over Set file asked for
    // (0: none): its commit and fallback passes are the program's own load.
    int32_t handedOverLoadGeneration_ = 0;
    // The later start that waits to hear how the load of the Set it handed
    // over ends.
    HandedOverSetAnswer handedOverSetAnswer_;
    juce::Component::SafePointer<juce::DialogWindow> handOverPrompt_;
    bool handOverPromptSwitchesSet_ = false;
    juce::File previousSetFile_;
    SetLoadRecovery currentLoadRecovery_ = SetLoadRecovery::Normal;
    SetSwitchTimings switchTimings_;
    DeferredTailTimings deferredTailTimings_;
    juce::File pendingTailFile_;
    bool lockTakenOverPending_ = false;
    bool temporaryCopyPending_ = false;
    SetLoadShadowValidator shadowValidator_;
    // --- saving, auto-save, drafts, re-home, New and Open Set ----------------
    // (MainComponent_setsave.cpp)
public:
    // Routes the views' save, open and "Used in" requests here; called once by
    // the constructor.
    void wireSetSaving();
    void clearDirty();
    void saveSetFromShortcut();
    void commitSaveAs (juce::File destination, juce::String setName, std::function<void (bool)> completion);
    bool acquireLockForSavedSet (const juce::File& setFile, const juce::String& stableSetId,
                                 SetLockService::AcquireResult& result);
    // A Save As that wrote nothing: the status and a warning box with the whole text.
    void showSaveAsFailure (const juce::String& text);
    // A file just saved (or registered as a copy) whose lock could not be
    // taken: read-only from now on, and the status bar says who owns it.
    // `outcome` begins that message (what became of the file); empty, it is
    // "Saved" and the file's name.
    void disableEditingOfUnlockedSave (const juce::File& savedFile, const SetLockService::AcquireResult& result,
                                       const juce::String& outcome = {});
    void reindexSetMediaUsage();
    void releaseFileChooserSoon (const FileChooserDialog* which);
    AssetUsageSummary collectAssetUsage (const juce::String& assetId) const;
    juce::PopupMenu buildAssetUsedInMenu (const juce::String& assetId) const;
    void promoteDraftViaCommit (const juce::File& destination, const juce::String& name, const juce::File& draftFile,
                                std::function<void (bool)> onDone);
    bool finishDraftPromotion (const juce::File& draftFile);
    bool restoreDraftAsActive (const juce::File& draftFile);
    // Starts a new empty Set as a draft. Nothing calls it: New Set and the
    // start-up route open a committed untitled Set instead.
    void newSetAsDraft();
    void runOrphanDraftScan();
    // The 30 Hz tick's share: the file-loss watch every 30th tick, the orphan
    // draft scan once at the first heartbeat (150th tick).
    void tickSetFileSafety (int tick);
    void rehomeAfterExternalFileLoss();
    void openOrAdoptSetFile (const juce::File& file);
    void openWithDuplicateCheck (const juce::File& file);
    void registerOpenedFileAsCopy (const juce::File& file);
    bool isInSetsFolder (const juce::File& file) const;
    juce::File adoptSetFileIntoSetsFolder (const juce::File& source, juce::String& error);
    void rememberMediaSearchFolders (const juce::File& setFile, const juce::Array<juce::File>& folders);
    juce::Array<juce::File> takeMediaSearchFolders (const juce::File& setFile);
    // The Set trigger's continuation: opens the resolved Set file.
    void openTriggeredSetFile (const juce::File& file);
    bool isAutoSaveHeld() const noexcept { return autoSaveHold_; }
    void setAutoSaveHold (bool hold) noexcept { autoSaveHold_ = hold; }
    FileLossWatch& fileLossWatch() noexcept { return fileLossWatch_; }
    // Answers every file chooser of the Set commands in place of the desktop's
    // (tests): given the chooser's title, the chosen file or an empty one.
    std::function<juce::File (const juce::String& title)> fileChooserAnswer;

private:
    // Before a write into the open Set's file: when its lock file names
    // another instance, runs the lock-lost handling; true then (write nothing).
    bool openSetLockTakenByAnother();
    void launchSetFileChooser (const juce::String& title, const juce::File& start, const juce::String& patterns,
                               int flags, std::function<void (juce::File)> onChosen);
    // Session file and status record of an exclusive (normal, read-write) open;
    // ownership none means the lock file could not be written.
    void publishExclusiveOpen (const juce::File& setFile, const juce::String& stableSetId, int ownership);
    void appendHistoryAfterLoad (const juce::File& setFile, const juce::String& eventType, const juce::String& message);
    juce::File defaultSetsFolder() const;

    bool autoSaveHold_ = false;
    FileLossWatch fileLossWatch_;
    bool orphanDraftScanDone_ = false;
    // --- keyboard, MIDI and the 30 Hz tick (MainComponent_keys.cpp,
    // MainComponent_tick.cpp, MainComponent_midi.cpp) ---------------------------
public:
    // One 30 Hz housekeeping tick (the timer runs it).
    void runTick();
    // The explicit cart hotkeys of the active Bank; true when a cart took the key.
    bool triggerCartHotkey (const juce::KeyPress& key, int keyCode);
    // The open Set's keyboard layout if it has one, else the custom layout
    // when "hotkeys.presetId" is "custom", else the named preset.
    HotkeyLayout activeHotkeyLayout() const;
    bool isPositionalHotkeyMode() const noexcept { return hotkeyMode_ == HotkeyMode::Positional; }
    void stepBank (int delta);
    void runCcAction (CcAction action, float value);
    // Opens the Set a trigger names (unless it is the open one).
    void triggerLoadSet (const SetTriggerBinding& binding);
    bool saveSetTriggers (const std::vector<SetTriggerBinding>& triggers);
    const std::vector<SetTriggerBinding>& setTriggers() const noexcept { return setTriggers_; }
    // The "[L5a coverage]" log line on how well the planner covers the visible pads.
    void auditStartHeadCoverage();
    // Posted by the media library's readiness listener.
    void onMediaAssetReady (const juce::String& assetId);
    void runMemoryGovernor();
    const MemoryGovernor& memoryGovernor() const noexcept { return governor_; }
    int activeBankPosition() const noexcept { return activeBankIndex_; }
    MidiRouter& midiRouter() noexcept { return midiRouter_; }
    HostProfiler& hostProfiler() noexcept { return hostProfiler_; }
    ToastComponent& toast() noexcept { return toast_; }

private:
    // The tick's periodic steps: each counts ticks and runs at its period.
    struct TickCounter
    {
        int period;
        int count = 0;
        bool due() noexcept
        {
            if (++count < period)
                return false;
            count = 0;
            return true;
        }
    };
    void pushStatusBarSnapshot();
    void pushMeterLevels();
    void updateToolbarNowPlaying();

    // A pad held by a key: the (Bank, slot) the key pressed, and whether the
    // X server has been seen holding the key since.
    struct HeldPadKey
    {
        int bankIndex = 0;
        int slot = 0;
        bool seenDownOnServer = false;
    };
    // Key code (hashed with 64-bit FNV-1a over its four bytes) to the pad it holds.
    std::unordered_map<int, HeldPadKey, CartIdHash> heldPadKeys_;
    // A key let go while the wall does not have the keyboard never reaches it:
    // a pad held by a key is released as soon as the keyboard goes elsewhere
    // (another window, this program's or not, or a menu in front).
    void releaseHeldPadKeys (const char* reason);
    void releaseHeldPadKeysUnlessKeyboardHere();
    // Another program that grabs the keyboard (a window switcher, a
    // screenshot tool) takes the key's release while the window keeps the
    // focus: the tick asks the X server about the keys that hold pads.
    void releasePadKeysUpOnServer();
    // The keyboard comes back to the wall when a window of the program that
    // had it closes, and on a click in the main window.
    std::unique_ptr<KeyboardHome> keyboardHome_;
    // Escape is panic wherever the keyboard is in the main window and in the
    // cue pad editor, a text field or list that takes the key included.
    std::unique_ptr<EscapePanic> escapePanic_;
    std::set<int> heldSetTriggerKeys_;
    HotkeyMode hotkeyMode_ = HotkeyMode::Off;
    bool keyboardFocusTaken_ = false;
    TickCounter recoveryTicks_ { 30 }, governorTicks_ { 30 }, fileCheckTicks_ { 30 }, statsTicks_ { 30 };
    MemoryGovernor governor_;
    uint32_t coverageAuditAtMs_ = 0;
    int64_t coverageLastGrantAcq_ = 0, coverageLastFellBack_ = 0, coverageLastNoSample_ = 0;

    // --- the Application Settings window (MainComponent_settingswindow.cpp) ----
public:
    // Switches the whole program to a theme (the dark one for an unknown id)
    // and stores the id.
    void applyTheme (const juce::String& themeId);
    AboutUpdateAccess buildAboutUpdateAccess();
    MaintenanceAccess buildMaintenanceAccess();
    PerformanceAccess buildPerformanceAccess();
    CoordinationAccess buildCoordinationAccess();
    void openDiagnosticsFolder();
    int appSettingsOpenCount() const noexcept { return editState_.getAppSettingsOpenCount(); }
    UpdateCheckCooldown& updateCheckCooldown() noexcept { return updateCooldown_; }
    // The server the update check asks and the keys it pins: the built-in
    // ones; tests point the check at a loopback server here.
    void useUpdateServer (UpdateServerConfig server);
    const UpdateServerConfig& updateServer() const noexcept { return updateServer_; }
    // Stands in for the update service's check (tests); empty: the service.
    std::function<void (const update::AppUpdateCheckRequest&, std::function<void (update::AppUpdateCheckResult)>)> startUpdateCheck;
    // Stands in for the diagnostics bundle export (tests); empty: exportFatalErrorDiagnosticsBundle.
    std::function<void()> exportDiagnosticsBundle;
    // Opens a URL in the browser, off the message thread; true when it opened
    // (tests stand in; the default starts xdg-open without a shell).
    std::function<bool (const juce::String& url)> launchUrl;

private:
    void runDiagnosticsExport();
    UpdateCheckCooldown updateCooldown_;
    UpdateServerConfig updateServer_;

    // --- diagnostics bundle and audio report (MainComponent_diagnosticsexport.cpp) ---
public:
    // Writes a diagnostics ZIP to the documents folder "Plinova Diagnostics" on
    // a worker thread; a second request while one runs is refused.
    void exportFatalErrorDiagnosticsBundle();
    bool isDiagnosticsExportRunning() const noexcept { return diagnosticsExportRunning_.load(); }
    // Stands in for the bundle writer (tests); empty: writeDiagnosticsBundle.
    DiagnosticsExportRunner::Writer diagnosticsBundleWriter;
    // Stands in for the creation of the export's thread (tests); empty: std::thread.
    DiagnosticsExportRunner::Launcher diagnosticsThreadLauncher;
    // Saves the audio device's status and its recent events as JSON or text.
    void exportAudioReport (const juce::File& target, bool asJson);

private:
    // Stops a running export at shutdown: a bounded wait, its temporary ZIP removed.
    void stopDiagnosticsExport();
    std::atomic<bool> diagnosticsExportRunning_ { false };
    DiagnosticsExportRunner diagnosticsExport_;

    // --- library panel (MainComponent_librarywidget.cpp) ----------------------
public:
    // Hands the panel the media library and the watched folders and routes
    // its requests here. Called once by the view that hosts the panel.
    void wireLibraryWidget (LibraryWidgetComponent& widget);

    // The panel's import, removal and "Used in" requests, pointed at the
    // import and removal commands where those live. Until one is set the
    // request is answered in the status bar.
    std::function<void (const juce::StringArray& assetIds)> removeAssetsFromLibraryAction;
    std::function<void (const juce::String& watchedFolderPath)> refreshWatchedFolderAction;
    std::function<juce::PopupMenu (const juce::String& assetId)> assetUsedInMenuBuilder;

    // The panel's preview: the asset's playable file joins the preview
    // playlist and plays; without one the status bar says so.
    void previewLibraryAsset (const juce::String& assetId, const juce::String& title);
    // The media asset of the cue pad at (bank index, slot); empty for an empty pad.
    juce::String padAssetLookup (int bankIndex, int slot) const;
    PreviewPlayerService& previewPlayer() noexcept { return previewPlayer_; }
    PreviewPlaylist& previewPlaylist() noexcept { return previewPlaylist_; }

    // --- library import (MainComponent_libraryimport.cpp) ---------------------
    using LibraryImportTally = plinova::LibraryImportTally;
    // Add Files: a file chooser in the music folder, then the library import.
    void addFilesToMediaLibrary();
    // The one busy test before every import: when busy, logs the
    // "[import.busy]" line, shows "Import Already Running" and answers true.
    bool denyImportIfBusy (ImportBusySource source, int count);
    // Copies and analyses the files on up to four stage threads and commits
    // them two per message-loop turn.
    void runAsyncLibraryImport (juce::Array<juce::File> files, juce::String parentFolderPath, juce::String sourceLabel,
                                int32_t preFilteredUnsupported, bool scanLimitReached, juce::String targetLibraryFolderId);
    // Files and folders dropped on the library panel.
    void handleLibraryDrop (const juce::StringArray& paths, const juce::String& parentFolderPath,
                            const juce::String& targetLibraryFolderId);
    void addImportedFilesToLibraryFolder (const juce::Array<juce::File>& files, const juce::String& targetLibraryFolderId);
    void maybeShowImportRejections (const LibraryImportTally& tally);
    void showRejectedMediaReview (const juce::StringArray& paths);
    juce::String mediaAssetIdAtSlot (int bankIndex, int slot) const;
    uint64_t importGeneration() const noexcept { return importGeneration_; }
    const std::shared_ptr<ImportDeliveryState>& activeImportDelivery() const noexcept { return activeImportDelivery_; }
    // Stands in for the system file chooser of Add Files when set (tests).
    std::function<void (std::function<void (const juce::Array<juce::File>&)>)> chooseFilesToAdd;
    // --- library folders, watched folders, rejected media, deck drops ---------
    // (MainComponent_libraryfolders.cpp, MainComponent_deckdrop.cpp)
    using LibraryImportGroup = plinova::LibraryImportGroup;
    // Scans the groups' folders on the import worker, stages what the library
    // lacks and files each folder's audio into a library folder of its name.
    void runAsyncLibraryImportGroups (std::vector<LibraryImportGroup> groups, juce::String sourceLabel,
                                      juce::String parentFolderPath, juce::String targetLibraryFolderId);
    void addFolderToMediaLibrary();
    void importFolderAsGroup (const juce::File& folder, bool recursive, const juce::String& sourceLabel);
    void refreshFolderInMediaLibrary (const juce::String& folderPath);
    void refreshWatchedFolder (const juce::String& folderPath);
    void removeFolderFromMediaLibrary (const juce::String& folderPath);
    void chooseLibraryFolder();
    void addChosenWatchedFolder (const juce::File& chosen);
    void importToMediaLibraryDev();
    bool mediaDeleteOnRemove() const;
    // Desktop drops on the deck (toPlaylist false) or its playlist (true).
    void runDeckOsDropImport (const juce::StringArray& paths, bool toPlaylist);
    void deliverAssetsToDeck (const juce::StringArray& assetIds, bool toPlaylist);
    // --- staged import delivery shared by the library imports and deck drops
    // (MainComponent_stageddelivery.cpp) ------------------------------------
    // Opens a delivery: a fresh cancel flag and gate (the active one), the
    // badge titled badgeTitle showing progress, and the cancel chip.
    void openStagedImportDelivery (const juce::String& badgeTitle, const SharedProgress& progress,
                                   std::shared_ptr<std::atomic<bool>>& cancel, std::shared_ptr<ImportDeliveryState>& gate);
    // The checks opening a commit turn: the main component, or null with the
    // gate cancelled when it is gone or the library or Set changed since
    // generation (then the badge goes and the status bar says so).
    static MainComponent* stagedImportTurnOwner (const juce::WeakReference<MainComponent>& weak, ImportDeliveryState& gate,
                                                 uint64_t generation, const juce::String& label);
    // Hides the import badge and its cancel chip.
    void hideStagedImportBadge();
    // The gate's cancel handler (see installStagedImportCancelHandler), which
    // also hides the badge while this gate is still the active one.
    void installStagedImportCancel (const std::shared_ptr<ImportDeliveryState>& gate,
                                    std::shared_ptr<std::atomic<bool>> cancel,
                                    std::shared_ptr<BoundedStagedImportQueue> queue,
                                    std::shared_ptr<std::function<void()>> step);
    // The import worker would not start: the gate closes and the badge goes.
    void stagedImportWorkerNotStarted (ImportDeliveryState& gate, const juce::String& label);
    // What a run's staging calls before each file: importFileStagingForTest
    // with the run's cancel flag, or nothing.
    std::function<void (int)> importFileStagingHook (const std::shared_ptr<std::atomic<bool>>& cancel) const;
    // Points the library panel's folder actions and the deck's drop callbacks here.
    void wireLibraryFolderActions();
    // Opens a folder in the desktop's file manager (tests stand in).
    std::function<bool (const juce::File& folder)> openFolderInFileManager;
    // The queue store deck drops hand their assets to (tests stand in).
    void setDeckDropQueueStore (deck::DeckQueueStore* store) noexcept { deckDropStore_ = store; }
private:
    deck::DeckQueueStore* deckDropStore_ = &deckQueue_;
public:
    // --- sidebars and Set management (MainComponent_sidebar.cpp) -------------
public:
    RightSidebarComponent& rightSidebar() noexcept { return rightSidebar_; }
    // Wires both sidebars' callbacks and the Sets list's row provider.
    void wireSidebars();
    // Toggles the swap of the two sidebars and stores it.
    void toggleSidebarSwap();
    // The Sets list's rows: prepared ones after a background scan, else the
    // Sets folder adopted and the registry read now.
    std::vector<SetsListComponent::Row> setsListRows();
    void adoptSetFilesFromSetsFolder();
    std::vector<SetsListComponent::Row> collectSidebarSetRows();
    void openSetFromSidebar (const juce::File& file);
    void pinSetFromSidebar (const juce::String& stableSetId, bool pinned);
    void reorderSetsFromSidebar (const juce::StringArray& stableSetIds);
    void renameSetFromSidebar (const juce::File& file, const juce::String& newName);
    void openSetSettingsDialog (const juce::File& setFile);
    void confirmDeleteSetFile (const juce::File& file);
    // True when the Set was restored in its file and in the registry.
    bool restoreRecentlyDeletedSet (const juce::String& stableSetId, const juce::File& file);
    bool removeSetTrigger (const juce::String& stableSetId);
    bool takeSetTriggerChord (const SetTriggerBinding& binding);
    // The failure text of a write into a closed Set file that another live
    // instance holds ("open in Instance N"); empty when no other instance does.
    juce::String otherInstanceHoldingSetFile (const juce::File& file) const;
    uint32_t sidebarDiscoverGeneration() const noexcept { return sidebarDiscoverGeneration_.load(); }

private:
    struct SidebarDeleteRequest;
    void removeDamagedSetFromList (const SidebarDeleteRequest& request);
    // Removes the Set's trigger (a copy kept in `removed`); false when that failed.
    bool clearSetTriggerFirst (const juce::String& stableSetId, std::optional<SetTriggerBinding>& removed);
    void deleteSetAfterConfirmation (const SidebarDeleteRequest& request);
    std::atomic<uint32_t> sidebarDiscoverGeneration_ { 0 };
    uint32_t sidebarAppliedGeneration_ = 0; // the last scan whose rows reached the list
    std::vector<SetsListComponent::Row> pendingSidebarRows_;
    bool pendingSidebarRowsReady_ = false;
    // Set files the plain list refresh has already adopted (or skipped), with
    // the size and time stamps of the file and its -wal sibling when it did.
    std::map<juce::String, std::array<juce::int64, 4>> adoptedSetFileStamps_;
    // --- audio onto cue pads: file drops, library asset drops and the one-pad
    // assignments (MainComponent_assignfile.cpp, MainComponent_libraryassign.cpp,
    // MainComponent_paddrop.cpp, MainComponent_libraryassetdrop.cpp) ----------
public:
    using PadDropStage = plinova::PadDropStage;
    using PadDropCommitContext = plinova::PadDropCommitContext;
    using PadDropCommitState = plinova::PadDropCommitState;
    // One library asset onto one pad; true when the cart was written.
    bool assignLibraryAssetToSlot (const juce::String& assetId, int bankIndex, int slot, bool quiet,
                                   const AutoTrimSilenceResult* trims, ImportPerformanceTrace* stats);
    bool assignLibraryAssetToSlot (int bankIndex, int slot, const juce::String& assetId);
    // Imports one file and puts it on a pad: 0 done, 1 missing, 2 unusable,
    // 3 library closed, 4 no asset id, 5 assignment failed, 6 write guard.
    int importFileToCuePad (const juce::File& file, int bankIndex, int slot, bool quiet);
    // Files from the desktop dropped on a Bank panel.
    void handleCuePadFilesDropped (int bankIndex, int slot, const juce::StringArray& files, int notAudio);
    void runAsyncPadDropImport (int bankIndex, int slot, const juce::StringArray& files, int notAudio, bool singleTarget,
                                int expectedCartId);
    void startPadDropImportWorker (const juce::String& stableBankId, int startSlot, const juce::StringArray& files,
                                   int notAudio, uint64_t generation, int capacity, bool singleTarget, int expectedCartId);
    void commitPadDropStage (PadDropStage& stage, PadDropCommitState& state, const PadDropCommitContext& context);
    // Asks before a drop that does not fit; calls proceed now, later or never.
    void gateCueGridDropByCapacity (int capacity, int total, int notAudio, PadDropDialogNoun noun,
                                    std::function<void()> proceed);
    int findBankIndexByStableId (const juce::String& stableBankId) const;
    // Library assets dragged onto a pad.
    void runAsyncLibraryAssetDrop (int bankIndex, int slot, juce::StringArray assetIds);
    void startLibraryAssetDropWorker (juce::String stableBankId, int slot, juce::StringArray assetIds, juce::int64 generation,
                                      int targetCount, bool single, int existingCartId);
    // Points every Bank panel's drop callbacks here; called by wireCallbacks.
    void wirePadDrops();
    bool isPadDropDialogOpen() const noexcept { return padDropDialogOpen_; }

private:
    std::unique_ptr<CueGridCommitPort> cueGridCommitPort_;
    CueGridCommitPort& cueGridCommitPort();
    // --------------------------------------------------------------------------

    // --- library maintenance (MainComponent_librarymaintenance.cpp) ---------
public:
    // Points the library panel's removal and the deck's track end here.
    void wireLibraryMaintenance();
    std::vector<std::pair<int, int>> collectPadsUsingAssets (const juce::StringArray& assetIds) const;
    void requestRemoveAssetsFromLibrary (const juce::StringArray& assetIds);
    void removeAssetsFromLibraryNow (const juce::StringArray& assetIds);
    void purgeDereferencedTombstones();
    std::vector<MissingMediaEntry> collectMissingMediaEntries() const;
    void relinkMissingMediaEntry (const MissingMediaEntry& entry, const juce::File& target);
    void relinkMissingMediaFromFolder (const juce::File& folder, bool recursive, const std::vector<MissingMediaEntry>& subset);
    void exportMissingMediaReport (const std::vector<MissingMediaEntry>& rows, const juce::File& target);
    juce::File importedMediaFolder() const;
    ReferencedMediaPaths collectReferencedMediaPaths();
    std::vector<StorageCleanupFolderSummary> scanStorageCleanupCandidates();
    void confirmStorageCleanup (std::vector<juce::File> folders, std::function<void()> refresh);
    void runStorageCleanup (const std::vector<juce::File>& folders, const std::function<void()>& refresh);
    void cleanupOrphanedLibraryCopies();
    bool isPackageOperationRunning() const;
    void confirmResetLibrary();
    void resetLibraryNow();
    void beginReanalyzeMediaFiles();
    void startReanalyzeRun();
    void pumpReanalyzeRun();
    static juce::String describeReanalyzeResult (const MediaReanalysisCoordinator::Counters& counters);
    bool isReanalyzeRunning() const { return reanalysisCoordinator_ != nullptr && reanalysisCoordinator_->isRunning(); }
    // The re-analysis decode in place of the library's (tests, benchmarks).
    std::function<MediaLibrary::ReanalysisDecode (const juce::File&)> reanalyzeDecodeOverride;

private:
    uint64_t missingMediaGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> reanalyzeCancel_;
    std::shared_ptr<std::atomic<double>> reanalyzeProgress_;

    // --- Set settings window and Bank settings dialog
    // (MainComponent_setsettings.cpp, MainComponent_banksettings.cpp) ----------
public:
    int setSettingsGeneration() const noexcept { return setSettingsGeneration_; }
    juce::DocumentWindow* setSettingsWindow() const noexcept { return setSettingsWindow_.get(); }
    // Posts the close of the Set settings window; a later open or close makes it harmless.
    void closeSetSettingsWindowSoon();
    // Closes the Set settings window at once (a Set switch, a package operation).
    void closeSetSettingsWindowNow();
    // Closes the Set, Bank and Application settings windows at once.
    void closeSettingsWindows();
    // The open Set and Bank settings dialogs, and the Application Settings window when asked.
    std::vector<juce::DialogWindow*> openSettingsDialogs (bool applicationSettings);
    // Saves a Set whose pads removal from the library cleared; retried later when refused now.
    void autoSaveClearedPadsNow();
    // Saves the open Set after the Set settings window applied its edits.
    void saveSetNow();
    // Deletes the Banks with these ids, highest position first.
    void deleteBanksById (const std::vector<int>& bankIds);
    // Opens the Bank settings dialog for the Bank a bank panel (0-3) shows.
    void showGridConfigDialog (int panelIndex);
    // The same for a Bank position (a bank tab's settings action).
    void showBankSettingsForPosition (int bankPosition);
    // The Bank triggers page's warning for a focus key.
    juce::String describeBankKeyConflict (int keyCode, int bankPosition) const;

private:
    void wireBankSettingsDialog();
    void previewBankGrid (int bankPosition, int rows, int columns);
    juce::File setSettingsFile_;
    int setSettingsGeneration_ = 0;

    // --- maintenance views (MainComponent_maintenanceviews.cpp) -------------
public:
    // Keeps track of an opened maintenance view's window. A Set-bound one
    // (the Set history, missing media) shows the open Set and acts on it, so
    // it closes when another Set opens; every one closes at shutdown, before
    // the services its callbacks reach go.
    void keepMaintenanceDialog (juce::DialogWindow* window, bool setBound);
    void closeSetBoundMaintenanceDialogs();
    void closeMaintenanceDialogs();
    int numOpenMaintenanceDialogs() const;

private:
    struct KeptMaintenanceDialog
    {
        juce::Component::SafePointer<juce::DialogWindow> window;
        bool setBound = false;
    };
    std::vector<KeptMaintenanceDialog> maintenanceDialogs_;

    // --- the Backup settings page's access, backup creation and the restore
    // preview (MainComponent_backupsettings.cpp, MainComponent_backuppreview.cpp)
public:
    BackupExportAccess buildBackupExportAccess();
    // The settings window's Library page over this component's folders, cache and library tools.
    std::unique_ptr<juce::Component> buildLibrarySettingsPage();
    // The app-data folder's "backups"; creates nothing.
    juce::File defaultBackupFolder() const;
    // "backup.folder" when it holds more than white space, else the default.
    juce::File getBackupFolder() const;
    bool setBackupFolder (const juce::File& folder);
    void revealBackupFile (const juce::File& file);
    void deleteBackupFile (const juce::File& file);
    // The Backup page's summary: counts, sizes and the five newest bundles.
    BackupExportAccess::Summary loadBackupSummary();
    bool createBackupBundleFromSettings (BackupBundlePackage::ExportOptions options, juce::String name,
                                         juce::File folder, std::function<void()> onStarted);
    BackupBundlePackage::Snapshot captureBackupSnapshot (const juce::String& name);
    void chooseBackupBundlePackageForPreview (std::function<void()> onStarted);
    void previewBackupBundlePackage (const juce::File& bundle, std::function<void()> onStarted);
    void showBackupBundleImportPreview (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                       const juce::String& operationId);
    void cancelBackupBundleImport (std::shared_ptr<BackupBundlePackage::ImportPlan> plan,
                                   const juce::String& operationId, bool restartRequired);
    // Shows a file in the desktop's file manager (tests stand in).
    std::function<bool (const juce::File& file)> revealFileInFileManager;

private:
    bool backupAfterSave_ = false; // the re-entry right after the save a backup asked for

private:
    uint64_t importGeneration_ = 0; // raised by a Set switch or close and by Reset Library
    bool padDropDialogOpen_ = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace plinova
