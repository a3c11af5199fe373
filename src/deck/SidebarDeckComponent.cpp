/*
 * Runs the deck panel: it passes what the user does to the controller and shows the state that
 * comes back. State is pulled as a snapshot, stored in lastSnapshot_ and spread over the labels,
 * strips and faders; the transport code decides from that stored copy, so a change to the
 * controller needs a refresh before the next decision. The queue and the cue markers come from two
 * stores that may be null, and waveforms are polled until they arrive. A regular timer beat moves
 * along whatever depends on time, such as the end of a track, automix and the peaks.
 */
#include "deck/SidebarDeckComponent.h"

#include "analysis/WaveformProvider.h"
#include "deck/DeckMarkerStore.h"
#include "deck/DeckPlaylistPanel.h"
#include "deck/SidebarDeckParts.h"
#include "ui/ActivePalette.h"
#include "ui/DurationText.h"
#include "ui/UiFont.h"

#include <cmath>

namespace plinova
{
namespace
{
juce::Colour panelRole (int role)
{
    return paletteColour ((ThemeRole) role);
}

juce::Path headphonesIcon()
{
    juce::Path p;
    p.addCentredArc (12.0f, 13.0f, 9.0f, 9.0f, 0.0f, -juce::MathConstants<float>::halfPi * 1.1f,
                     juce::MathConstants<float>::halfPi * 1.1f, true);
    p = juce::Path (p);
    // The arc becomes its own outline before the ear cups are added, so only the band is stroked
    // and the whole icon can be filled as one path. JUCE allows the source and the result to be
    // the same path.
    juce::PathStrokeType (2.2f).createStrokedPath (p, p);
    p.addRoundedRectangle (2.0f, 13.0f, 5.0f, 8.0f, 1.5f);
    p.addRoundedRectangle (17.0f, 13.0f, 5.0f, 8.0f, 1.5f);
    return p;
}

// One colour for each hot cue slot; addHotCue indexes this with 0 to 3, so the two must change
// together.
const uint32_t hotCueColours[] = { 0xFF08A8E6, 0xFF2ECC71, 0xFFF0A830, 0xFFB07CFF };
} // namespace

// Starts on the null controller, so controller_ can be used without a check from the first refresh
// on. This needs nullController_ to be declared before controller_ in the class, as members are
// initialised in declaration order.
SidebarDeckComponent::SidebarDeckComponent()
    : nullController_ (std::make_unique<deck::NullDeckController>()),
      controller_ (nullController_.get()),
      overviewStrip_ (std::make_unique<OverviewWaveformStrip>()),
      waveformStrip_ (std::make_unique<WaveformStrip>()),
      gainFader_ (std::make_unique<DeckControlStrip>()),
      jogWheel_ (std::make_unique<JogWheel>()),
      pitchRail_ (std::make_unique<PitchRail>()),
      playlist_ (std::make_unique<PlaylistPanel>()),
      cueButton_ (std::make_unique<GradientTransportButton> ("CUE", juce::Colour (0xFFFFA726))),
      playButton_ (std::make_unique<GradientTransportButton> ("PLAY", juce::Colour (0xFFE53935))),
      stopButton_ (std::make_unique<GradientTransportButton> ("STOP", juce::Colour (0xFFE53935))),
      headphonesButton_ (std::make_unique<GradientTransportButton> ("", juce::Colour (0xFFFFC107)))
{
    setName ("DeckPanel");
    addAndMakeVisible (*overviewStrip_);
    addAndMakeVisible (*waveformStrip_);
    addAndMakeVisible (*gainFader_);
    addAndMakeVisible (*jogWheel_);
    addAndMakeVisible (*pitchRail_);
    addAndMakeVisible (*playlist_);
    for (auto* label : { &titleLabel_, &detailLabel_, &timeLabel_, &statusLabel_, &bpmLabel_ })
    {
        addAndMakeVisible (*label);
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setBorderSize ({});
        // Clicks on the labels pass through to the panel behind them.
        label->setInterceptsMouseClicks (false, false);
    }
    titleLabel_.setFont (makeUiFont (12.5f, true));
    titleLabel_.setJustificationType (juce::Justification::centredLeft);
    detailLabel_.setFont (makeUiFont (11.0f, true));
    detailLabel_.setJustificationType (juce::Justification::centredLeft);
    timeLabel_.setFont (makeUiFont (10.0f));
    timeLabel_.setJustificationType (juce::Justification::centredRight);
    statusLabel_.setFont (makeUiFont (10.0f, true));
    statusLabel_.setJustificationType (juce::Justification::centred);
    bpmLabel_.setFont (makeUiFont (10.0f, true));
    bpmLabel_.setJustificationType (juce::Justification::centredRight);
    bpmLabel_.setText ("BPM\n--", juce::dontSendNotification);

    for (auto* b : { cueButton_.get(), playButton_.get(), stopButton_.get(), headphonesButton_.get() })
        addAndMakeVisible (*b);
    headphonesButton_->setTooltip ("Listen on headphones");
    headphonesButton_->setIcon (headphonesIcon());
    wireChildren();
    refreshFromController();
}

// Defined here because std::unique_ptr needs the complete child types to delete them, and this
// source includes the part headers.
SidebarDeckComponent::~SidebarDeckComponent() = default;

juce::TextButton& SidebarDeckComponent::cueButton() noexcept { return *cueButton_; }
juce::TextButton& SidebarDeckComponent::playButton() noexcept { return *playButton_; }
juce::TextButton& SidebarDeckComponent::stopButton() noexcept { return *stopButton_; }
juce::TextButton& SidebarDeckComponent::headphonesButton() noexcept { return *headphonesButton_; }

// Null falls back to the null controller, so callers elsewhere never test the pointer. The
// controller is not owned and must stay alive while it is set. Nothing is redrawn here; the next
// refresh shows the new state.
void SidebarDeckComponent::setController (deck::DeckUiController* controller)
{
    controller_ = controller != nullptr ? controller : nullController_.get();
}

void SidebarDeckComponent::wireChildren()
{
    cueButton_->onClick = [this] { pressCue(); };
    playButton_->onClick = [this] { pressPlay(); };
    stopButton_->onClick = [this] { pressStop(); };
    headphonesButton_->onClick = [this] { toggleListenOnHeadphones(); };

    waveformStrip_->onSeekFraction = [this] (double f) { seekToFraction (f); };
    waveformStrip_->onAddHotCue = [this] (double f) { addHotCue (f); };
    // Markers hold seconds while seeking takes a fraction, hence the division and the test for a
    // duration.
    waveformStrip_->onMarkerClicked = [this] (const deck::DeckMarker& m) {
        if (lastSnapshot_.durationSeconds > 0.0)
            seekToFraction (m.positionSeconds / lastSnapshot_.durationSeconds);
    };
    waveformStrip_->onMarkerRemove = [this] (const deck::DeckMarker& m) {
        if (markerStore_ == nullptr)
            return;
        markerStore_->remove (m.id);
        reloadMarkers();
    };
    overviewStrip_->onScrubStart = [this] (double t) { beginScrub (t); };
    overviewStrip_->onScrubMove = [this] (double t) { moveScrub (t); };
    overviewStrip_->onScrubEnd = [this] { endScrub(); };

    // The refresh that follows does not fight the user's hand, since applySnapshot leaves a fader
    // alone during its drag.
    gainFader_->onValueChanged = [this] (float db) {
        controller_->setVolumeDb (db);
        refreshFromController();
    };
    pitchRail_->onValueChanged = [this] (float percent) {
        // Percent to ratio: 8 becomes 1.08 and -16 becomes 0.84.
        controller_->setTempoRatio (percent / 100.0 + 1.0);
        refreshFromController();
    };
    jogWheel_->onJogBegin = [this] { beginJog(); };
    jogWheel_->onJogMove = [this] (double d) { moveJog (d); };
    jogWheel_->onJogEnd = [this] { endJog(); };

    auto& p = *playlist_;
    p.onRowActivated = [this] (int row) { activateRow (row); };
    p.onAssetsDropped = [this] (const juce::StringArray& ids) { appendAssets (ids); };
    p.onRemoveRows = [this] (const std::vector<int>& rows) { removeRows (rows); };
    p.onClearAll = [this] { clearQueue(); };
    p.onMoveRow = [this] (int from, int to) { moveRow (from, to); };
    p.onCartDropped = [this] (int bank, int slot) { appendCart (bank, slot); };
    p.onSortRequested = [this] (const juce::String& column, bool ascending) { sortPlaylist (column, ascending); };
    p.onFilesDropped = [this] (const juce::StringArray& paths) {
        if (onFilesDroppedOnPlaylist)
            onFilesDroppedOnPlaylist (paths);
    };
    p.onFolderDropped = [this] (const juce::String& key) { appendFolder (key); };
    p.onDuplicateRows = [this] (const std::vector<int>& rows) { duplicateRows (rows); };
    p.onRowPause = [this] (int row) {
        // The controller only offers a toggle, so the playing test is needed: without it, pausing
        // an already paused row would start it.
        if (row == currentRow_ && lastSnapshot_.playing)
            controller_->togglePlayPause();
        refreshFromController();
    };
    p.onRowStop = [this] (int row) {
        if (row == currentRow_)
            controller_->stop();
        refreshFromController();
    };
    p.onPlayNext = [this] (int row) { playNext (row); };
    p.onLoopClicked = [this] { toggleLoopAll(); };
    p.onRepeatOneToggled = [this] { toggleRepeatOne(); };
    p.onPlaylistModeToggled = [this] { togglePlaylistMode(); };
    p.onShuffleClicked = [this] { shufflePlaylist(); };
    p.onAutomixClicked = [this] { toggleAutomix(); };
    p.onAutomixModeChanged = [this] (deck::DeckAutomixMode mode) { setAutomixMode (mode); };
    p.onAutomixSecondsChanged = [this] (double seconds) { setAutomixSeconds (seconds); };
}

// --- refresh ----------------------------------------------------------------------------

void SidebarDeckComponent::refreshFromController()
{
    // Every snapshot that reaches the panel's display passes through here.
    applySnapshot (controller_->snapshot());
}

bool SidebarDeckComponent::trackIsReal (const deck::DeckSnapshot& s) const
{
    // The text must stay equal to the default title in DeckSnapshot. Loading and Error count as a
    // real track as long as they bring another title.
    return s.state != deck::DeckSnapshot::Empty && s.title.isNotEmpty() && s.title != "No track loaded";
}

void SidebarDeckComponent::applySnapshot (deck::DeckSnapshot snapshot)
{
    using S = deck::DeckSnapshot;
    // A reference, not a copy: the comparison below has to come before lastSnapshot_ is
    // overwritten, after which old would show the new values.
    const auto& old = lastSnapshot_;
    // The panel's own painting changes only with these; the children repaint themselves.
    const bool changed = snapshot.state != old.state || snapshot.playing != old.playing
                         || snapshot.transportEnabled != old.transportEnabled || snapshot.title != old.title;
    lastSnapshot_ = std::move (snapshot);
    const auto& s = lastSnapshot_;

    // The queue's own title wins over the controller's, except on an empty deck or an error, where
    // the controller's text has to be seen.
    juce::String title = displayTitle_.isNotEmpty() && s.state != S::Empty && s.state != S::Error ? displayTitle_ : s.title;
    if (title.isEmpty())
        title = "No track loaded";
    titleLabel_.setText (title, juce::dontSendNotification);
    titleLabel_.setColour (juce::Label::textColourId, s.state == S::Error ? panelRole (14) : panelRole (18 + 3));

    static const char* const stateNames[] = { "Empty", "Loading", "Ready", "Buffering", "Error" };
    statusLabel_.setText (s.state >= 0 && s.state <= 4 ? stateNames[s.state] : "Empty", juce::dontSendNotification);
    statusLabel_.setColour (juce::Label::textColourId, panelRole (18 + 3));
    statusLabel_.setVisible (s.state == S::Loading);
    detailLabel_.setText (s.detail, juce::dontSendNotification);
    detailLabel_.setColour (juce::Label::textColourId, panelRole (18 + 4));
    bpmLabel_.setColour (juce::Label::textColourId, panelRole (14));
    timeLabel_.setText (minutesSecondsText (s.positionSeconds) + " / " + minutesSecondsText (s.durationSeconds),
                        juce::dontSendNotification);
    timeLabel_.setColour (juce::Label::textColourId, panelRole (18 + 4));

    // While the user drags, the snapshot's value is held back so the fader does not jump. Levels
    // at or below -99.5 go to the bottom value of -100, and levels above 12 are shown as 12.
    if (! gainFader_->isDragging())
        gainFader_->setValue (s.volumeDb <= -99.5f ? -100.0f : std::min (s.volumeDb, 12.0f));
    gainFader_->setEnabled (s.gainEnabled);
    // A disabled fader must not stay in a drag, as the test above would then keep holding back the
    // snapshot's values. The pitch rail follows the same rule.
    if (! s.gainEnabled)
        gainFader_->dropDrag();
    if (! pitchRail_->isDragging())
        pitchRail_->setValue (juce::jlimit (-16.0f, 16.0f, s.tempoPercent));
    pitchRail_->setEnabled (s.tempoEnabled);
    if (! s.tempoEnabled)
        pitchRail_->dropDrag();

    // With a queue store the rows come from reloadPlaylist; the snapshot's list is used only
    // without one.
    if (queueStore_ == nullptr)
        playlist_->setFallbackRows (s.playlist);
    playlist_->setPlaying (s.playing);

    const double fraction = s.durationSeconds > 0.0 ? juce::jlimit (0.0, 1.0, s.positionSeconds / s.durationSeconds) : 0.0;
    DeckTimeline timeline { s.positionSeconds, s.durationSeconds, s.renderTimeMs, s.blockAdvanceSeconds, s.blockSeconds, s.playing };
    auto& ov = *overviewStrip_;
    // Compared before the new timeline is stored, so an unchanged position costs no repaint. Block
    // times are left out, since they are refreshed without moving the playhead.
    const bool timelineChanged = ov.timeline.positionSeconds != timeline.positionSeconds
                                 || ov.timeline.durationSeconds != timeline.durationSeconds || ov.timeline.playing != timeline.playing;
    ov.playheadFraction = fraction;
    ov.timeline = timeline;
    const bool loaded = trackIsReal (s);
    if (timelineChanged || ov.trackLoaded != loaded)
        ov.repaint();
    ov.trackLoaded = loaded;
    ov.setAnimating (s.playing);
    auto& whole = *waveformStrip_;
    // Asking for the repaint before the fields are written is fine: JUCE paints later on this same
    // thread, when the new values are in place.
    if (whole.playheadFraction != fraction || whole.trackLoaded != loaded || whole.durationSeconds != s.durationSeconds)
        whole.repaint();
    whole.playheadFraction = fraction;
    whole.durationSeconds = s.durationSeconds;
    whole.trackLoaded = loaded;
    jogWheel_->setTimeline (timeline);

    for (auto* b : { cueButton_.get(), stopButton_.get() })
        b->setEnabled (s.transportEnabled);
    // With nothing loaded, PLAY starts the queue.
    playButton_->setEnabled (s.transportEnabled || (! trackIsReal (s) && queueStore_ != nullptr && ! rows_.empty()));
    playButton_->setButtonText (s.playing ? "PAUSE" : "PLAY");
    // A scrub pauses the deck, but the button stays lit if playback will resume at its end.
    playButton_->setToggleState (s.playing || (scrubbing_ && resumeAfterScrub_), juce::dontSendNotification);
    if (changed)
        repaint();
}

// --- transport ---------------------------------------------------------------------------

void SidebarDeckComponent::pressCue()
{
    const auto& s = lastSnapshot_;
    // With a marker store and a known track, CUE depends on the deck's state: while playing it
    // jumps to the cue, while paused it stores one at the current position. Otherwise it only
    // returns to the start.
    if (markerStore_ != nullptr && loadedAssetId_.isNotEmpty() && s.durationSeconds > 0.0)
    {
        // Points into markers_, so it must not be used after reloadMarkers.
        const deck::DeckMarker* cue = nullptr;
        for (const auto& m : markers_)
            if (m.type == 2)
            {
                cue = &m;
                break;
            }
        if (s.playing)
        {
            // A track without a cue point goes back to its beginning instead.
            const double p = cue != nullptr ? cue->positionSeconds : 0.0;
            controller_->seekToFraction (juce::jlimit (0.0, 0.999999, p / s.durationSeconds));
            refreshFromController();
            return;
        }
        // Pressing again at the same spot writes nothing: with a cue at 10.00, a playhead at 10.03
        // counts as the same place and 10.20 does not.
        if (cue != nullptr && std::abs (s.positionSeconds - cue->positionSeconds) < 0.05)
            return;
        deck::DeckMarker marker;
        marker.id = 0;
        marker.assetId = loadedAssetId_;
        marker.type = 2;
        marker.positionSeconds = s.positionSeconds;
        // Keeps the cue point out of the four hot cue slots, which start at 0.
        marker.hotIndex = -1;
        marker.label = "CUE";
        marker.colour = 0xFFFF4136;
        markerStore_->upsert (loadedAssetId_, marker);
        reloadMarkers();
        return;
    }
    controller_->returnToStart();
    refreshFromController();
}

void SidebarDeckComponent::pressPlay()
{
    trackEndArmed_ = false;
    // With no track and no row waiting to load, PLAY tries the queue first. If the queue does not
    // start, the press goes to the controller as usual.
    if (! trackIsReal (lastSnapshot_) && pendingRow_ < 0 && startQueueFromPlay())
    {
        refreshFromController();
        return;
    }
    controller_->togglePlayPause();
    refreshFromController();
}

void SidebarDeckComponent::pressStop()
{
    trackEndArmed_ = false;
    controller_->stop();
    refreshFromController();
}

void SidebarDeckComponent::toggleListenOnHeadphones()
{
    // The panel only keeps the switch and reports it; the listener has to do the routing.
    listenOnHeadphones_ = ! listenOnHeadphones_;
    headphonesButton_->setToggleState (listenOnHeadphones_, juce::dontSendNotification);
    if (onListenOnHeadphonesChanged)
        onListenOnHeadphonesChanged (listenOnHeadphones_);
}

void SidebarDeckComponent::seekToFraction (double fraction)
{
    if (lastSnapshot_.durationSeconds <= 0.0)
        return;
    // The fraction is held just below 1, so no caller can seek to the very end. The refresh then
    // shows the new position at once instead of at the next beat.
    controller_->seekToFraction (juce::jlimit (0.0, 0.999999, fraction));
    refreshFromController();
}

void SidebarDeckComponent::addHotCue (double fraction)
{
    const double duration = lastSnapshot_.durationSeconds;
    if (markerStore_ == nullptr || loadedAssetId_.isEmpty() || duration <= 0.0)
        return;
    int index = -1;
    // Finds the lowest free slot: with 0 and 2 taken it picks 1, labelled "2". When all four are
    // taken, nothing is added.
    for (int candidate = 0; candidate < 4 && index < 0; ++candidate)
    {
        const bool used = std::any_of (markers_.begin(), markers_.end(),
                                       [candidate] (const deck::DeckMarker& m) { return m.type == 1 && m.hotIndex == candidate; });
        if (! used)
            index = candidate;
    }
    if (index < 0)
        return;
    deck::DeckMarker marker;
    marker.assetId = loadedAssetId_;
    marker.type = 1;
    // A fraction of 0.25 in a track of 240 seconds is stored as 60 seconds.
    marker.positionSeconds = juce::jlimit (0.0, duration, duration * fraction);
    marker.hotIndex = index;
    marker.label = juce::String (index + 1);
    marker.colour = hotCueColours[index];
    markerStore_->upsert (loadedAssetId_, marker);
    reloadMarkers();
}

void SidebarDeckComponent::beginScrub (double t)
{
    const double duration = lastSnapshot_.durationSeconds;
    if (duration <= 0.0)
        return;
    // Set together with the resume flag before the refresh below, which reads both to keep PLAY
    // lit during the pause.
    scrubbing_ = true;
    // Has to be read before the toggle, because the refresh after it overwrites lastSnapshot_ with
    // the paused state.
    resumeAfterScrub_ = lastSnapshot_.playing;
    if (resumeAfterScrub_)
    {
        controller_->togglePlayPause();
        refreshFromController();
    }
    const double f = juce::jlimit (0.0, 0.999999, t / duration);
    scrubFraction_ = f;
    // Counting starts at the press, so the first seek during the drag comes no sooner than 250
    // milliseconds later.
    lastScrubSeekMs_ = juce::Time::getMillisecondCounter();
    waveformStrip_->hoverFraction = f;
    overviewStrip_->overrideSeconds = t;
    waveformStrip_->repaint();
    overviewStrip_->repaint();
}

void SidebarDeckComponent::moveScrub (double t)
{
    const double duration = lastSnapshot_.durationSeconds;
    if (! scrubbing_ || duration <= 0.0)
        return;
    const double f = juce::jlimit (0.0, 0.999999, t / duration);
    scrubFraction_ = f;
    waveformStrip_->hoverFraction = f;
    // Both strips follow every move at once, without waiting for the slower seeks below.
    overviewStrip_->overrideSeconds = f * duration;
    waveformStrip_->repaint();
    overviewStrip_->repaint();
    const auto now = juce::Time::getMillisecondCounter();
    // Limits the controller to about four seeks a second during a drag; endScrub sends the last
    // position, so none is lost.
    if (now - lastScrubSeekMs_ >= 250)
    {
        lastScrubSeekMs_ = now;
        seekToFraction (f);
    }
}

void SidebarDeckComponent::endScrub()
{
    if (! scrubbing_)
        return;
    scrubbing_ = false;
    // Seeks before resuming, so playback starts from the point of release and not from the last
    // limited seek.
    seekToFraction (scrubFraction_);
    if (resumeAfterScrub_)
        controller_->togglePlayPause();
    resumeAfterScrub_ = false;
    // A negative value ends the override in each place; leaving one set would keep a strip showing
    // the scrub position.
    scrubFraction_ = -1.0;
    waveformStrip_->hoverFraction = -1.0;
    overviewStrip_->overrideSeconds = -1.0;
    refreshFromController();
}

void SidebarDeckComponent::beginJog()
{
    if (lastSnapshot_.durationSeconds <= 0.0)
        return;
    trackEndArmed_ = false;
    // A next track chosen by automix is forgotten, because the jog moves the position that choice
    // was made for.
    automixNextRow_ = -1;
    automixNextAssetId_.clear();
    // While this is set, onTimerBeat holds back quick switching and automix.
    jogActive_ = true;
    // The jog keeps its own position from here on and does not depend on snapshots arriving
    // between moves.
    jogPositionSeconds_ = lastSnapshot_.positionSeconds;
    jogLastDegrees_ = 0.0;
    controller_->jogBegin();
}

void SidebarDeckComponent::moveJog (double degrees)
{
    if (! jogActive_)
        return;
    // One full turn is 1.8 seconds, and only the change since the last call counts: going from 90
    // to 180 degrees moves 0.45 seconds forward.
    const double moved = jogPositionSeconds_ + (degrees - jogLastDegrees_) / 360.0 * 1.8;
    jogLastDegrees_ = degrees;
    // Limiting the stored position at each step means that turning back from either end takes
    // effect at once, with no overshoot to unwind.
    jogPositionSeconds_ = juce::jlimit (0.0, std::max (0.0, lastSnapshot_.durationSeconds), moved);
    controller_->jogMove (jogPositionSeconds_);
}

void SidebarDeckComponent::endJog()
{
    if (! jogActive_)
        return;
    jogActive_ = false;
    controller_->jogEnd();
    refreshFromController();
}

// --- loading ------------------------------------------------------------------------------

void SidebarDeckComponent::setLoadGainFor (const juce::String& assetId)
{
    // Without a provider or an asset id the gain is reset to 0 dB, so the previous track's value
    // does not carry over.
    controller_->setLoadGainDb (assetGainDbProvider && assetId.isNotEmpty() ? assetGainDbProvider (assetId) : 0.0f);
}

void SidebarDeckComponent::clearStripPeaks (int mode)
{
    waveformStrip_->setPeaks ({}, mode);
    overviewStrip_->setPeaks ({}, {}, mode);
}

// Blanks both strips and starts the waiting time anew, so peaks of an earlier track are not shown
// for the new one.
void SidebarDeckComponent::restartWaveformPolling()
{
    pollState_ = WaveformPoll::waiting;
    pollStartMs_ = juce::Time::getMillisecondCounter();
    pollTicks_ = 0;
    clearStripPeaks (0);
}

void SidebarDeckComponent::loadTrack (const juce::File& file, const juce::String& assetId)
{
    // The load itself belongs to no queue row. Code that plays a row must set currentRow_ after
    // this call, or it is lost here.
    currentRow_ = -1;
    playlist_->setRows (rows_, -1);
    displayTitle_ = queueStore_ != nullptr && assetId.isNotEmpty() ? queueStore_->title (assetId) : juce::String();
    trackEndArmed_ = false;
    // A running crossfade is ended and the waiting rows are dropped before the load, so none of
    // them can act on the new track.
    controller_->cancelTransition();
    automixNextRow_ = pendingRow_ = -1;
    automixNextAssetId_.clear();
    pendingAssetId_.clear();
    // Set before the load it belongs to.
    setLoadGainFor (assetId);
    controller_->load (file);
    loadedFile_ = file;
    // Loading the same asset again keeps peaks already on screen and avoids a blank strip. This
    // must be worked out while loadedAssetId_ still names the previous track.
    const bool samePeaks = assetId.isNotEmpty() && assetId == loadedAssetId_ && pollState_ == WaveformPoll::shown;
    if (! samePeaks)
    {
        loadedAssetId_ = assetId;
        restartWaveformPolling();
    }
    // Reads by loadedAssetId_, so it has to follow the assignment above.
    reloadMarkers();
    refreshFromController();
}

void SidebarDeckComponent::reloadPlaylist()
{
    rows_ = queueStore_ != nullptr ? queueStore_->items() : std::vector<deck::DeckQueueItem>();
    // Only the range is checked: with row 4 current, a list cut to four rows clears it. Code that
    // moves rows has to adjust currentRow_ itself.
    if (currentRow_ >= (int) rows_.size())
        currentRow_ = -1;
    pushRowsToPlaylist();
}

void SidebarDeckComponent::pushRowsToPlaylist()
{
    playlist_->setRows (rows_, currentRow_);
}

void SidebarDeckComponent::reloadMarkers()
{
    // Without a store or an asset id the list is empty, which also clears the flags of the track
    // before. Each strip gets its own copy.
    markers_ = markerStore_ != nullptr && loadedAssetId_.isNotEmpty() ? markerStore_->markers (loadedAssetId_)
                                                                       : std::vector<deck::DeckMarker>();
    waveformStrip_->markers = markers_;
    overviewStrip_->markers = markers_;
    waveformStrip_->repaint();
    overviewStrip_->repaint();
}

void SidebarDeckComponent::pollWaveforms()
{
    // Tracks without an asset id are never polled, so their strips stay blank.
    if (waveformProvider_ == nullptr || loadedAssetId_.isEmpty())
        return;
    auto takePeaks = [this] (WaveformPeakSet&& overview, bool keepDetailWhenMissing) {
        auto detail = waveformProvider_->get (loadedAssetId_, WaveformResolution::detail);
        // The overview is copied here and moved into the other strip afterwards; the reverse order
        // would leave this strip empty.
        waveformStrip_->setPeaks (overview.bins, 1);
        if (detail.valid)
            overviewStrip_->setPeaks (std::move (overview.bins), std::move (detail.bins), 1);
        else
            overviewStrip_->setPeaks (std::move (overview.bins),
                                      keepDetailWhenMissing ? overviewStrip_->detailPeaks : std::vector<WaveformBin>(), 1);
    };
    // Waiting leads to shown once an overview arrives, or to unavailable after a fruitless wait.
    // Shown falls back to waiting if the overview disappears.
    switch (pollState_)
    {
        case WaveformPoll::waiting:
        {
            auto overview = waveformProvider_->get (loadedAssetId_, WaveformResolution::overview);
            if (overview.valid)
            {
                // On first arrival a missing detail set leaves the detail empty, so the scrolling
                // strip draws from the overview. Later checks keep the detail already there.
                takePeaks (std::move (overview), false);
                pollState_ = WaveformPoll::shown;
                pollTicks_ = 0;
            }
            else if (waveformProvider_->backfillWorker().waitUntilIdle (0)
                     && juce::Time::getMillisecondCounter() - pollStartMs_ > 5000)
            {
                // Reached only when the worker is idle and more than 5000 milliseconds have
                // passed; a busy worker may still deliver. Mode 2 shows the flat line.
                pollState_ = WaveformPoll::unavailable;
                clearStripPeaks (2);
            }
            break;
        }
        case WaveformPoll::shown:
        {
            // Looks again on every 30th call, about once a second at the timer's rate, so peaks
            // that are replaced later still reach the screen.
            if (++pollTicks_ % 30 != 0)
                break;
            auto overview = waveformProvider_->get (loadedAssetId_, WaveformResolution::overview);
            if (overview.valid)
            {
                takePeaks (std::move (overview), true);
            }
            else
            {
                pollState_ = WaveformPoll::waiting;
                pollStartMs_ = juce::Time::getMillisecondCounter();
                pollTicks_ = 0;
                clearStripPeaks (0);
            }
            break;
        }
        case WaveformPoll::unavailable:
            // Stays here until restartWaveformPolling runs for another load.
            break;
    }
}

// --- layout and painting -------------------------------------------------------------------

void SidebarDeckComponent::resized()
{
    // Cuts the area from top to bottom, and the playlist takes what remains. On a short panel the
    // playlist shrinks first and the rows above it follow from the bottom up.
    auto area = getLocalBounds().reduced (11, 8);
    overviewStrip_->setBounds (area.removeFromTop (std::min (80, area.getHeight())));
    area.removeFromTop (4);
    infoBand_ = area.removeFromTop (std::min (50, area.getHeight()));
    {
        auto band = infoBand_.reduced (6, 4);
        auto right = band.removeFromRight (74);
        bpmLabel_.setBounds (right.removeFromTop (std::min (24, right.getHeight())));
        timeLabel_.setBounds (right);
        titleLabel_.setBounds (band.removeFromTop (std::min (20, band.getHeight())));
        const auto statusFont = makeUiFont (10.0f, true);
        // Measured for "Loading" because that is the only state in which the label is visible.
        const int statusWidth = (int) std::ceil (statusFont.getStringWidthFloat ("Loading")) + 12;
        auto statusRow = band.removeFromTop ((int) std::ceil (statusFont.getHeight()) + 4);
        statusLabel_.setBounds (statusRow.removeFromLeft (statusWidth).reduced (0, 1));
        statusRow.removeFromLeft (4);
        detailLabel_.setBounds (statusRow);
    }
    area.removeFromTop (4);
    waveformStrip_->setBounds (area.removeFromTop (std::min (34, area.getHeight())));
    area.removeFromTop (8);
    // The wheel follows the panel's width between two limits: 260 gives 146, and anything from 276
    // up gives 162.
    const int jog = juce::jlimit (120, 162, getWidth() - 114);
    auto transport = area.removeFromTop (std::min (jog, area.getHeight()));
    gainFader_->setBounds (transport.removeFromLeft (42));
    pitchRail_->setBounds (transport.removeFromRight (42));
    jogWheel_->setBounds (transport.withSizeKeepingCentre (std::min (jog, transport.getWidth()), transport.getHeight()));
    area.removeFromTop (6);
    auto buttons = area.removeFromTop (std::min (26, area.getHeight()));
    headphonesButton_->setBounds (buttons.removeFromLeft (26));
    buttons.removeFromLeft (8);
    // Three equal buttons with two gaps of 8: a panel 299 wide leaves 243 here, so each gets 75.
    const int each = std::max (0, (buttons.getWidth() - 16) / 3);
    cueButton_->setBounds (buttons.removeFromLeft (each));
    buttons.removeFromLeft (8);
    playButton_->setBounds (buttons.removeFromLeft (each));
    buttons.removeFromLeft (8);
    stopButton_->setBounds (buttons.removeFromLeft (each));
    area.removeFromTop (6);
    playlist_->setBounds (area);
    // Must come after all children are placed, since paint draws the backing frame from these
    // bounds.
    frameBlock_ = overviewStrip_->getBounds()
                      .getUnion (infoBand_)
                      .getUnion (waveformStrip_->getBounds())
                      .getUnion (gainFader_->getBounds().getUnion (pitchRail_->getBounds()))
                      .getUnion (cueButton_->getBounds().getUnion (headphonesButton_->getBounds()))
                      .getUnion (playlist_->getBounds())
                      .expanded (4);
}

void SidebarDeckComponent::paint (juce::Graphics& g)
{
    g.fillAll (panelRole (5));
    if (! frameBlock_.isEmpty())
    {
        g.setColour (panelRole (18 + 15));
        g.fillRoundedRectangle (frameBlock_.toFloat(), 4.0f);
        g.setColour (panelRole (2));
        g.drawRoundedRectangle (frameBlock_.toFloat().reduced (0.5f), 4.0f, 1.0f);
    }
    if (! infoBand_.isEmpty())
        drawDeckInsetFrame (g, infoBand_.toFloat());
    // The chip is painted behind the label, so it follows the label's visibility, which
    // applySnapshot sets.
    if (statusLabel_.isVisible())
    {
        const auto chip = statusLabel_.getBounds().expanded (1).toFloat();
        g.setColour (panelRole (17).withAlpha (0.2f));
        g.fillRoundedRectangle (chip, 3.0f);
        g.setColour (panelRole (17).withAlpha (0.75f));
        g.drawRoundedRectangle (chip.reduced (0.5f), 3.0f, 1.0f);
    }
    g.setColour (panelRole (2));
    // Drawn one pixel outside the strip, because children paint over their parent and would cover
    // a line on their own edge.
    g.drawRect (waveformStrip_->getBounds().expanded (1));
}

// --- the 30 Hz beat ---------------------------------------------------------------------------

void SidebarDeckComponent::onTimerBeat()
{
    // Ticks first and refreshes second, so the steps below decide from this beat's state.
    controller_->tick();
    refreshFromController();
    handleTrackEnded();
    // A jog holds the position by hand, so no track change may start until it ends.
    if (! jogActive_)
    {
        if (pendingRow_ >= 0)
            quickSwitchStep();
        automixTick();
    }
    if (autoPlayWhenReady_ && lastSnapshot_.state == deck::DeckSnapshot::Ready && ! lastSnapshot_.playing)
    {
        // Cleared before the toggle so that it works once; a later pause by the user is not undone
        // on the next beat.
        autoPlayWhenReady_ = false;
        controller_->togglePlayPause();
        refreshFromController();
    }
    pollWaveforms();
}
} // namespace plinova
