#pragma once

#include "analysis/WaveformProvider.h"
#include "app/SetEditState.h"
#include "ui/WindowControlKind.h"
#include "cartwall/BankTabsComponent.h"
#include "cartwall/CartwallView.h"
#include "cartwall/MidiBindings.h"
#include "cartwall/MidiRouter.h"
#include "deck/DeckMarkerStore.h"
#include "deck/DeckQueueAdapter.h"
#include "deck/PlaylistModel.h"
#include "deck/RightSidebarComponent.h"
#include "deck/StreamDeckController.h"
#include "diagnostics/AppUpdateService.h"
#include "diagnostics/HostProfiler.h"
#include "diagnostics/HttpsTransport.h"
#include "diagnostics/MainThreadDiagnostics.h"
#include "engine/AudioDeviceCoordinator.h"
#include "engine/AudioEngine.h"
#include "engine/AudioOutputHost.h"
#include "engine/PreviewPlayerService.h"
#include "engine/PreviewPlaylist.h"
#include "engine/PreviewPlaylistController.h"
#include "import/ImportDeliveryState.h"
#include "import/MediaReanalysisCoordinator.h"
#include "library/MediaLibrary.h"
#include "library/WatchedFolders.h"
#include "model/AppSettingsStore.h"
#include "model/AsyncFileLogger.h"
#include "model/SetHistoryLog.h"
#include "model/SetLoader.h"
#include "model/SetModel.h"
#include "model/SetsRegistry.h"
#include "packages/PackageWorker.h"
#include "residency/AudioEngineCuePort.h"
#include "residency/CueDurationProbe.h"
#include "residency/HotStartController.h"
#include "residency/HotStartPolicy.h"
#include "residency/ICartWallView.h"
#include "residency/IPlannerPathStatus.h"
#include "residency/ISetLoadStatus.h"
#include "residency/MediaLibraryDurationSource.h"
#include "residency/PadResidency.h"
#include "residency/PlannerFeed.h"
#include "residency/PlannerRuntime.h"
#include "residency/PreloadScheduler.h"
#include "residency/PreloadWorker.h"
#include "residency/PreloadWorkerQueue.h"
#include "residency/SampleCache.h"
#include "settings/HotkeyLayout.h"
#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceCommandBus.h"
#include "setlifecycle/InstanceCoordinator.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceProfileStore.h"
#include "setlifecycle/InstanceStatusModel.h"
#include "setlifecycle/RuntimeSessionStore.h"
#include "setlifecycle/SetLockService.h"
#include "setlifecycle/SetStoreHolder.h"
#include "setlifecycle/SidebarComponent.h"
#include "ui/ActionableRecoveryBanner.h"
#include "ui/ImportProgressBadge.h"
#include "ui/LoadProgressOverlay.h"
#include "ui/PlinovaLookAndFeel.h"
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
// The content of the main window and the one owner of the open Set, the audio
// engine, the background services and every view. Its methods are spread
// over one source file per area (MainComponent_<area>.cpp); the constructor,
// destructor and the members' order live in MainComponent.cpp.
class MainComponent final : public juce::Component,
                            public juce::DragAndDropContainer,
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
    class MediaLibraryDeckMarkerStore final : public deck::DeckMarkerStore
    {
    public:
        explicit MediaLibraryDeckMarkerStore (MediaLibrary& library) : library_ (library) {}

    private:
        MediaLibrary& library_;
    };

    explicit MainComponent (const juce::File& launchFile);
    ~MainComponent() override;

    // Framework overrides ---------------------------------------------------
    WindowControlKind findControlAtPoint (juce::Point<float> point) const;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void parentHierarchyChanged() override;
    void focusLost (FocusChangeType) override;

    // Quit and unsaved changes -------------------------------------------------
    void requestQuit();
    void confirmDiscardCurrent (std::function<void()> onContinue);
    void quitAfterCloseConfirmed();
    void autoSaveIfModified();
    bool isQuitting() const noexcept { return quitting_; }
    // A quit the system asked for (session end, SIGTERM, SIGHUP): no question
    // can be answered, so unsaved changes are auto-saved, else kept as a
    // recovery draft. Answers the draft file (empty when none was needed).
    juce::File protectUnsavedWorkForSystemQuit();

    // Set lifecycle -----------------------------------------------------------
    void runStartupRoute();
    bool loadSetFile (const juce::File& file, bool fromLaunch, LoadedSet* preloaded, int recovery);
    void handleLaunchFile (const juce::File& file);
    void startNewUntitledSet();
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
    void flushCueUsageToSetStore();
    void refreshInstanceStatusDisplay();
    void refreshCurrentSetLabel();
    void handleSetLockLost (const juce::String& setPath, const SetLockService::LockInfo& holder);
    juce::File keepRecoveryDraft();
    const juce::String& currentSetFile() const noexcept { return currentSetFile_; }

    // Status ------------------------------------------------------------------
    void showStatusMessage (const juce::String& text);
    const juce::String& statusMessage() const noexcept { return statusMessage_; }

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
    void checkAuxOutputDevices();
    void showSettingsMenu();
    void setMasterVolume (float value, bool persist);
    void setPhoneVolume (float value, bool persist);
    void setRightClickStopEnabled (bool enabled);
    bool isRightClickStopEnabled() const noexcept { return rightClickStopEnabled_; }

    // Packages and backup -------------------------------------------------------
    void initialisePackageOperationJournalAtStartup();
    void applyPendingBackupRestoreBeforeMediaLibraryOpen();
    void registerRestoredSets (std::vector<juce::File>& restored);
    void importSetPackage();
    void exportSetPackage();
    void exportBankPackage();
    void exportBankCollectionPackage();
    void importRurStingerBank();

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
    void parkAndRebuildPlannerHost (bool rateChanged);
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
    void refreshPlannerMedia (const juce::String& assetId);
    // After the active Bank or a panel's Bank changed.
    void resyncPlannerTopology();
    void resyncPlannerLoopFlags();
    std::vector<int> visibleBankIndices() const;
    // The 30 Hz tick: parked hosts to the graveyard, stale rate, statistics.
    void tickPlanner();
    void logPlannerGrantStats();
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

    // Cart wall -----------------------------------------------------------------
    void handleMidiNoteOn (int note, int channel);
    void handleMidiNoteOff (int note, int channel);
    void handleMidiControlChange (int channel, int controller, float value);
    void refreshBankPanelsAfterModelChange();
    void stopAllCuePads();
    void panic();
    void selectBank (int index);

    // Diagnostics -----------------------------------------------------------------
    void logSettingsWrite (const juce::String& key, double lockWaitMs, double totalMs, bool ok);

    // Read by tests and the window.
    SetModel& setModel() noexcept { return setModel_; }
    AudioEngine& engine() noexcept { return engine_; }
    AppSettingsStore& settings() noexcept { return settings_; }
    SetsRegistry& setsRegistry() noexcept { return setsRegistry_; }
    MainThreadDiagnostics& mainThreadDiagnostics() noexcept { return mainThreadDiagnostics_; }
    const InstanceIdentity& instanceIdentity() const noexcept { return instanceIdentity_; }
    InstanceStatusModel& instanceStatus() noexcept { return instanceStatus_; }
    TitleBarComponent& titleBar() noexcept { return titleBar_; }
    CartwallView& cartwall() noexcept { return cartwall_; }
    StatusBarComponent& statusBar() noexcept { return statusBar_; }
    SaveShortcutKeyListener& saveShortcutListener() noexcept { return saveShortcutListener_; }
    SetEditState& editState() noexcept { return editState_; }

private:
    // Constructor steps and wiring (MainComponent.cpp, MainComponent_wiring.cpp).
    void wireCallbacks();
    // Makes the store the open Set's (the previous one closed), with the
    // registry, session file and modified flag updated.
    void adoptOpenSetStore (std::unique_ptr<SQLiteSetStore> store);
    void buildCartwallPanels();

    // juce::Timer: the 30 Hz tick.
    void timerCallback() override;
    // juce::ChangeListener: instance status, watched folders, audio devices.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // ICartWallView
    int activeBankIndex() const override { return activeBankIndex_; }
    std::vector<int> visiblePanelBankIndices() const override;
    void refreshPadButtons() override;
    void refreshPadReadinessTags() override;

    // ISetLoadStatus
    juce::String getSetLoadStageText() const override { return statusMessage_; }
    void setSetLoadStageText (const juce::String& text) override { showStatusMessage (text); }

    // IPlannerPathStatus
    bool isPlannerRuntimeBuilt() const override { return plannerRuntime_ != nullptr; }
    bool isPlannerHostAttached() const override { return plannerRuntime_ != nullptr && plannerRuntime_->isHostAttached(); }

    void layoutChrome();

    // Members, in construction order ------------------------------------------
    std::unique_ptr<AsyncFileLogger> fileLogger_;                     // 1
    MainThreadDiagnostics mainThreadDiagnostics_;                      // 2
    PlinovaLookAndFeel lookAndFeel_;                                   // 3
    juce::ApplicationProperties appProperties_;                        // 4
    AppSettingsStore settings_ { appProperties_ };                     // 5
    bool rightClickStopEnabled_ = true;                                // 6
    std::unique_ptr<HttpsTransport> httpsTransport_;                   // 7
    std::unique_ptr<AppUpdateService> updateService_;                  // 8
    AudioEngine engine_;                                               // 9
    std::array<AudioOutputHost, 6> outputHosts_;                       // 10
    AuxRecoveryTimer auxHeartbeatTimer_;                               // 11
    bool auxOutputsChecked_ = false;                                   // 12
    std::array<juce::String, 6> auxDeviceNames_;
    AudioDeviceCoordinator audioDeviceCoordinator_;                    // 13
    SetModel setModel_;                                                // 14
    SampleCache sampleCache_;                                          // 15
    SetStoreHolder setStore_;                                          // 16
    std::unique_ptr<SetLoader> setLoader_;                             // 17
    bool shuttingDown_ = false;                                        // 18
    juce::String currentSetFile_;                                      // 19
    juce::ThreadPool setsListPool_ { 1 };                              // 20
    juce::ThreadPool storeFinalisePool_ { 1 };
    juce::ThreadPool autoTrimPool_ { 1 };
    juce::ThreadPool tombstonePurgePool_ { 1 };
    MidiRouter midiRouter_ { engine_.deviceManager() };                // 21
    WatchedFolders watchedFolders_;                                    // 22
    SetHistoryLog setHistoryLog_;                                      // 23
    SetsRegistry setsRegistry_;                                        // 24
    InstanceIdentity instanceIdentity_;                                // 25
    CoordinationLog coordinationLog_;                                  // 26
    RuntimeSessionStore sessionStore_;                                 // 27
    SetLockService setLockService_;                                    // 28
    InstanceCoordinator coordinator_;                                  // 29
    InstanceStatusModel instanceStatus_;                               // 30
    InstanceCommandBus commandBus_;                                    // 31
    juce::File commandsFolder_;
    InstanceProfileStore profileStore_;                                // 32
    juce::String activeProfileId_ { "default" };                       // 33
    PackageWorker packageWorker_;                                      // 34
    std::vector<juce::File> restoredSets_;                             // 35
    MediaLibrary mediaLibrary_;                                        // 36
    std::unique_ptr<PlannerRuntime> plannerRuntime_;                   // 37
    std::unique_ptr<PlannerFeed> readinessFeed_;                       // 38
    bool plannerInUse_ = false;                                        // 39
    IPlannerGrants* plannerGrants_ = nullptr; // the engine reads the runtime through this slot
    bool badgeAuthoritative_ = false;
    uint32_t lastGrantsLogMs_ = 0;
    int32_t lastAbSamples_ = -1;
    int32_t parkedHighWater_ = 0;
    uint32_t lastStaleRebuildMs_ = 0;
    bool retryNudgeArmed_ = false;
    juce::int64 retryNudgeGeneration_ = 0;
    WaveformProvider waveformProvider_ { mediaLibrary_ };              // 40
    MediaLibraryDeckMarkerStore deckMarkerStore_ { mediaLibrary_ };    // 41
    DeckQueueAdapter deckQueue_ { mediaLibrary_ };
    PackageWorker importWorker_;                                       // 42
    std::shared_ptr<ImportDeliveryState> importDelivery_;              // 43
    std::unique_ptr<MediaReanalysisCoordinator> reanalysisCoordinator_;
    AuxRecoveryTimer reanalysisPollTimer_;
    CoordinationAction coordinationAction_ = CoordinationAction::independent; // 44
    juce::String coordinationGroup_;
    InstanceProtectionLevel protectionLevel_ = InstanceProtectionLevel::normal;
    juce::String mediaUploadsPath_;
    juce::File launchFile_;                                            // 45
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
    int activeBankIndex_ = 0;                                          // 59
    bool setSwitchInProgress_ = false;
    bool setLoadInProgress_ = false;
    bool saveInProgress_ = false;
    std::set<std::pair<int, int>> heldMidiNotes_;
    ImportProgressBadge importBadge_;                                  // 60
    ToastComponent toast_;                                             // 61
    ActionableRecoveryBanner recoveryBanner_;                          // 62
    LoadProgressOverlay loadOverlay_;                                  // 63
    PreloadWorker preloadWorker_ { &sampleCache_ };                    // 64
    CueDurationProbe durationProbe_;                                   // 65
    // The residency services that keep the cues ready, over the members above.
    PreloadWorkerQueue preloadQueue_ { preloadWorker_ };
    AudioEngineCuePort cuePort_ { engine_ };
    MediaLibraryDurationSource mediaDurations_ { mediaLibrary_ };
    PadResidency padResidency_ { setModel_, sampleCache_, preloadQueue_, *this };
    HotStartController hotStart_ { setModel_, sampleCache_, cuePort_, padResidency_ };
    PreloadScheduler preloadScheduler_ { setModel_, sampleCache_, cuePort_, padResidency_, hotStart_ };
    juce::TooltipWindow tooltipWindow_ { nullptr, 700 };               // 66
    std::unique_ptr<juce::FileChooser> fileChooser_;                   // 67
    std::unique_ptr<juce::DocumentWindow> cueEditorWindow_;            // 68
    juce::String statusMessage_ { "Idle" };                            // 69
    SetEditState editState_;                                           // 70 (holds the auto-save debouncer)
    SaveShortcutKeyListener saveShortcutListener_;                     // 71
    juce::String hotkeyLayoutId_ { "qwerty" };                         // 72
    HotkeyLayout customHotkeyLayout_ = makeCustomHotkeyLayout ({});
    HotkeyLayout setOverrideHotkeyLayout_ = makeCustomHotkeyLayout ({});
    std::vector<CcBinding> ccBindings_;                                // 73
    std::vector<SetTriggerBinding> setTriggers_;
    bool triggerCaptureActive_ = false;
    std::set<juce::String> disabledMidiInputs_;                        // 74
    std::unique_ptr<juce::DocumentWindow> setSettingsWindow_;          // 75

    bool quitting_ = false;
    int tickCount_ = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace plinova
