#pragma once

#include "deck/DeckMarker.h"
#include "deck/DeckQueueStore.h"
#include "deck/DeckUiController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace plinova
{
class WaveformProvider;
namespace deck { class DeckMarkerStore; }
namespace deck
{
// 0 trims silence at both ends of each track, 1 plays the full track.
enum DeckAutomixMode : int32_t
{
    SkipSilence = 0,
    FullTrack = 1
};
} // namespace deck

// The DJ deck in the right sidebar: the scrolling and whole-track waveform
// strips, title and status, gain fader, jog wheel, tempo rail, CUE, PLAY,
// STOP and the headphones button over the deck playlist. It owns no audio:
// it drives one DeckUiController and shows the snapshot it answers, keeps the
// queue through a DeckQueueStore and the cue markers through a
// DeckMarkerStore. MainComponent runs onTimerBeat() at 30 Hz. Message thread.
class SidebarDeckComponent final : public juce::Component,
                                   public juce::DragAndDropTarget,
                                   public juce::FileDragAndDropTarget
{
public:
    class WaveformStrip;
    class OverviewWaveformStrip;
    class DeckControlStrip;
    class PitchRail;
    class JogWheel;
    class PlaylistPanel;
    class GradientTransportButton;

    enum class WaveformPoll
    {
        waiting,
        shown,
        unavailable
    };

    SidebarDeckComponent();
    ~SidebarDeckComponent() override;

    // Null points the panel back at its own do-nothing controller.
    void setController (deck::DeckUiController* controller);
    deck::DeckUiController& controller() noexcept { return *controller_; }
    bool usesOwnController() const noexcept { return controller_ == nullController_.get(); }
    void setWaveformProvider (WaveformProvider* provider) { waveformProvider_ = provider; }
    void setQueueStore (deck::DeckQueueStore* store) { queueStore_ = store; }
    void setMarkerStore (deck::DeckMarkerStore* store) { markerStore_ = store; }

    // One beat of the 30 Hz timer: the controller's tick, the refresh, the
    // end of track, the pending switch and automix (not while jogging), the
    // auto-play of a fresh row and the waveform polling.
    void onTimerBeat();

    void refreshFromController();
    void applySnapshot (deck::DeckSnapshot snapshot);
    void loadTrack (const juce::File& file, const juce::String& assetId);
    void loadRow (int row);
    // Whether the row's file is on disk now (a file missing when the queue
    // was read may have come back, or one there may have gone); the row's
    // mark follows.
    bool recheckRow (int row);
    bool loadFiles (const juce::StringArray& assetIds);
    void reloadPlaylist();
    void reloadMarkers();
    void removeAssetRows (const juce::StringArray& assetIds);

    // Queue playback and automix.
    void activateRow (int row);
    void loadQueueRow (int row);
    void commitPendingRow();
    int findPendingRowIndex() const;
    void automixTick();
    void handleTrackEnded();
    int nextAvailableRow (int from, bool wrap) const;
    // PLAY with no track loaded: loads the selected row (else the first that
    // can play) and starts it once ready, as a deck starts its queue; says
    // why when no row can play. False when the queue is empty.
    bool startQueueFromPlay();
    std::pair<double, double> effectiveRange (const juce::String& assetId, double durationSeconds);
    void repeatCurrentTrack();
    void toggleAutomix();
    void pollWaveforms();

    // Queue operations behind the playlist's callbacks.
    void removeRows (const std::vector<int>& ascendingRows);
    void moveRow (int from, int to);
    void playNext (int row);
    void duplicateRows (const std::vector<int>& ascendingRows);
    void clearQueue();
    void sortPlaylist (const juce::String& column, bool ascending);
    void shufflePlaylist();

    // Transport and controls (what the buttons, strips and wheel call).
    void pressCue();
    void pressPlay();
    void pressStop();
    void toggleListenOnHeadphones();
    void seekToFraction (double fraction);
    void addHotCue (double fraction);
    void beginScrub (double seconds);
    void moveScrub (double seconds);
    void endScrub();
    void beginJog();
    void moveJog (double accumulatedDegrees);
    void endJog();
    void toggleLoopAll();
    void toggleRepeatOne();
    void togglePlaylistMode();
    void setAutomixMode (deck::DeckAutomixMode mode);
    void setAutomixSeconds (double seconds);

    // Drops (outside the playlist: load into the deck).
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    // The playlist's drops (add to the queue).
    void appendAssets (const juce::StringArray& assetIds);
    void appendCart (int bank, int slot);
    void appendFolder (const juce::String& folderKey);

    void paint (juce::Graphics&) override;
    void resized() override;

    // What the panel shows and holds, for the shell and tests.
    const deck::DeckSnapshot& lastSnapshot() const noexcept { return lastSnapshot_; }
    const std::vector<deck::DeckQueueItem>& rows() const noexcept { return rows_; }
    const std::vector<deck::DeckMarker>& markers() const noexcept { return markers_; }
    int currentRow() const noexcept { return currentRow_; }
    int pendingRow() const noexcept { return pendingRow_; }
    int automixNextRow() const noexcept { return automixNextRow_; }
    int loopMode() const noexcept { return loopMode_; }
    bool playlistMode() const noexcept { return playlistMode_; }
    bool automixEnabled() const noexcept { return automixEnabled_; }
    double automixSeconds() const noexcept { return automixSeconds_; }
    bool autoPlayWhenReady() const noexcept { return autoPlayWhenReady_; }
    bool isJogActive() const noexcept { return jogActive_; }
    bool isScrubbing() const noexcept { return scrubbing_; }
    WaveformPoll waveformPollState() const noexcept { return pollState_; }
    const juce::String& loadedAssetId() const noexcept { return loadedAssetId_; }
    const juce::File& loadedFile() const noexcept { return loadedFile_; }
    bool listenOnHeadphones() const noexcept { return listenOnHeadphones_; }

    WaveformStrip& waveformStrip() noexcept { return *waveformStrip_; }
    OverviewWaveformStrip& overviewStrip() noexcept { return *overviewStrip_; }
    DeckControlStrip& gainFader() noexcept { return *gainFader_; }
    PitchRail& pitchRail() noexcept { return *pitchRail_; }
    JogWheel& jogWheel() noexcept { return *jogWheel_; }
    PlaylistPanel& playlist() noexcept { return *playlist_; }
    juce::Label& titleLabel() noexcept { return titleLabel_; }
    juce::Label& statusLabel() noexcept { return statusLabel_; }
    juce::Label& timeLabel() noexcept { return timeLabel_; }
    juce::Label& detailLabel() noexcept { return detailLabel_; }
    juce::TextButton& cueButton() noexcept;
    juce::TextButton& playButton() noexcept;
    juce::TextButton& stopButton() noexcept;
    juce::TextButton& headphonesButton() noexcept;

    std::function<juce::String (int bank, int slot)> onCartAssetLookup;
    std::function<void (bool on)> onListenOnHeadphonesChanged;
    std::function<void()> onTrackFinished;
    std::function<void (const juce::StringArray& paths)> onFilesDroppedOnDeck;
    std::function<void (const juce::StringArray& paths)> onFilesDroppedOnPlaylist;
    std::function<void (int count)> onQueueAddFailed;
    std::function<juce::StringArray (const juce::String& folderKey)> onFolderAssetsLookup;
    std::function<float (const juce::String& assetId)> assetGainDbProvider;
    // A short text for the operator (the status bar).
    std::function<void (const juce::String& text)> onStatusMessage;

private:
    void wireChildren();
    void setLoadGainFor (const juce::String& assetId);
    void restartWaveformPolling();
    void clearStripPeaks (int mode);
    void pushRowsToPlaylist();
    void syncPlaylistModes();
    bool trackIsReal (const deck::DeckSnapshot& s) const;
    void quickSwitchStep();

    std::unique_ptr<deck::NullDeckController> nullController_;
    deck::DeckUiController* controller_ = nullptr;
    WaveformProvider* waveformProvider_ = nullptr;
    deck::DeckQueueStore* queueStore_ = nullptr;
    deck::DeckMarkerStore* markerStore_ = nullptr;

    std::unique_ptr<OverviewWaveformStrip> overviewStrip_;
    std::unique_ptr<WaveformStrip> waveformStrip_;
    std::unique_ptr<DeckControlStrip> gainFader_;
    std::unique_ptr<JogWheel> jogWheel_;
    std::unique_ptr<PitchRail> pitchRail_;
    std::unique_ptr<PlaylistPanel> playlist_;
    juce::Label titleLabel_, detailLabel_, timeLabel_, statusLabel_, bpmLabel_;
    std::unique_ptr<GradientTransportButton> cueButton_, playButton_, stopButton_, headphonesButton_;

    juce::Rectangle<int> infoBand_, frameBlock_;

    deck::DeckSnapshot lastSnapshot_;
    std::vector<deck::DeckQueueItem> rows_;
    std::vector<deck::DeckMarker> markers_;
    int currentRow_ = -1;
    juce::String loadedAssetId_;
    juce::File loadedFile_;
    juce::String displayTitle_;
    bool listenOnHeadphones_ = false;

    bool jogActive_ = false;
    double jogPositionSeconds_ = 0.0;
    double jogLastDegrees_ = 0.0;
    bool scrubbing_ = false;
    bool resumeAfterScrub_ = false;
    double scrubFraction_ = -1.0;
    uint32_t lastScrubSeekMs_ = 0;

    bool autoPlayWhenReady_ = false;
    int loopMode_ = 0;
    bool playlistMode_ = false;
    bool automixEnabled_ = false;
    deck::DeckAutomixMode automixMode_ = deck::SkipSilence;
    double automixSeconds_ = 8.0;
    int automixNextRow_ = -1;
    juce::String automixNextAssetId_;
    int pendingRow_ = -1;
    juce::String pendingAssetId_;
    uint32_t pendingSinceMs_ = 0;
    bool trackEndArmed_ = false;

    WaveformPoll pollState_ = WaveformPoll::waiting;
    int pollTicks_ = 0;
    uint32_t pollStartMs_ = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SidebarDeckComponent)
};
} // namespace plinova
