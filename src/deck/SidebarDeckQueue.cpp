// The deck panel's queue: row loading, the quick switch, automix, the end of
// a track and the queue operations behind the playlist.

#include "deck/SidebarDeckComponent.h"

#include "analysis/WaveformBinMath.h"
#include "analysis/WaveformProvider.h"
#include "deck/DeckPlaylistPanel.h"

#include <algorithm>
#include <numeric>

namespace plinova
{
namespace
{
// Fade-out of the old track in a quick switch; the new one starts at full gain because
// quickSwitchStep passes fadeIn as false.
constexpr double quickSwitchFadeSeconds = 0.25;
constexpr uint32_t quickSwitchFallbackMs = 3000;
// Tells an end from a pause: a 200 s track that stops at 199.8 s has ended, one that stops at 199
// s was paused.
constexpr double trackEndWindowSeconds = 0.25;
constexpr double automixPreloadSeconds = 20.0;

bool inRows (int row, const std::vector<deck::DeckQueueItem>& rows)
{
    return row >= 0 && row < (int) rows.size();
}
} // namespace

// Asks the store afresh and corrects the cached available flag, which nextAvailableRow and
// handleTrackEnded rely on. The playlist is redrawn from the rows only when the flag changed.
bool SidebarDeckComponent::recheckRow (int row)
{
    if (queueStore_ == nullptr || ! inRows (row, rows_))
        return false;
    auto& item = rows_[(size_t) row];
    const bool available = queueStore_->playableFile (item.assetId) != juce::File();
    if (available != item.available)
    {
        item.available = available;
        pushRowsToPlaylist();
    }
    return available;
}

// Clears autoPlayWhenReady_ first, so a caller that wants playback must set it after this returns.
// currentRow_ is assigned after the checks, so an unplayable row leaves the earlier row marked.
void SidebarDeckComponent::loadRow (int row)
{
    autoPlayWhenReady_ = false;
    if (! recheckRow (row))
        return;
    const auto assetId = rows_[(size_t) row].assetId;
    const auto file = queueStore_->playableFile (assetId);
    if (file == juce::File())
        return;
    loadTrack (file, assetId);
    currentRow_ = row;
    pushRowsToPlaylist();
}

// While the deck plays, the row goes to the controller's second player and quickSwitchStep
// finishes the job later. If the deck is stopped, a crossfade is running or loadNext refuses, the
// row is loaded directly.
void SidebarDeckComponent::activateRow (int row)
{
    if (lastSnapshot_.playing && ! controller_->isTransitioning() && recheckRow (row))
    {
        const auto assetId = rows_[(size_t) row].assetId;
        const auto file = queueStore_->playableFile (assetId);
        if (file != juce::File())
        {
            // The second player holds one file, so a track preloaded by automix is forgotten
            // before loadNext replaces it.
            automixNextRow_ = -1;
            automixNextAssetId_.clear();
            // The controller's loadNext takes the load gain at the call and resets it, so the gain
            // has to be set first.
            setLoadGainFor (assetId);
            if (controller_->loadNext (file))
            {
                // Index and asset id are both kept because the queue may be edited before the file
                // is ready. A pendingRow_ of 0 or more also holds back automixTick and
                // handleTrackEnded.
                pendingRow_ = row;
                pendingAssetId_ = assetId;
                pendingSinceMs_ = juce::Time::getMillisecondCounter();
                autoPlayWhenReady_ = false;
                return;
            }
        }
    }
    loadRow (row);
    if (currentRow_ == row && row >= 0)
        autoPlayWhenReady_ = true;
}

// False means there is no store or no row. A queue in which nothing can be played still returns
// true, after the status message.
bool SidebarDeckComponent::startQueueFromPlay()
{
    if (queueStore_ == nullptr || rows_.empty())
        return false;
    // The row the operator picked, then the queue from its top.
    std::vector<int> order;
    const auto selected = playlist_->selectedRows();
    if (! selected.empty() && inRows (selected.front(), rows_))
        order.push_back (selected.front());
    // The picked row comes up a second time here: with row 2 of 4 selected the order is 2, 0, 1,
    // 2, 3.
    for (int row = 0; row < (int) rows_.size(); ++row)
        order.push_back (row);
    for (const int row : order)
    {
        if (! recheckRow (row))
            continue;
        loadRow (row);
        if (currentRow_ == row)
        {
            autoPlayWhenReady_ = true;
            return true;
        }
    }
    if (onStatusMessage)
        onStatusMessage (rows_.size() == 1 ? "Deck: the queued track cannot be played - its file is missing."
                                           : "Deck: no queued track can be played - their files are missing.");
    return true;
}

// Prefers the remembered index while it still holds the asset, so duplicates resolve to the row
// that was picked. After an edit the first row with that asset is taken, or -1 if it is gone.
int SidebarDeckComponent::findPendingRowIndex() const
{
    if (inRows (pendingRow_, rows_) && rows_[(size_t) pendingRow_].assetId == pendingAssetId_)
        return pendingRow_;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].assetId == pendingAssetId_)
            return (int) i;
    return -1;
}

// Gives up the crossfade and loads the row directly. The index is looked up before the pending
// fields are cleared, as the lookup reads them.
void SidebarDeckComponent::commitPendingRow()
{
    const int index = findPendingRowIndex();
    pendingRow_ = -1;
    pendingAssetId_.clear();
    controller_->cancelTransition();
    if (index >= 0)
    {
        loadRow (index);
        if (currentRow_ == index)
            autoPlayWhenReady_ = true;
    }
}

// Moves a pending switch one step on. Call it only while a row is pending: otherwise a ready
// automix preload would find no pending row and be cancelled.
void SidebarDeckComponent::quickSwitchStep()
{
    if (controller_->isTransitioning())
    {
        pendingRow_ = -1;
        pendingAssetId_.clear();
        return;
    }
    if (controller_->isNextReady())
    {
        // If playback stopped while the file was loading there is nothing to fade from, so the row
        // is loaded directly and set to play when ready.
        if (! lastSnapshot_.playing)
        {
            commitPendingRow();
            return;
        }
        const int index = findPendingRowIndex();
        pendingRow_ = -1;
        pendingAssetId_.clear();
        if (index < 0)
            controller_->cancelTransition();
        else if (controller_->startTransition (quickSwitchFadeSeconds, 0.0, false))
            loadQueueRow (index);
        return;
    }
    // Waiting ends when the controller holds no next track or the fallback time since loadNext has
    // passed.
    if (! controller_->isNextLoaded() || juce::Time::getMillisecondCounter() - pendingSinceMs_ > quickSwitchFallbackMs)
        commitPendingRow();
}

// Makes the panel follow a track the controller has already swapped in. It loads no audio, so it
// belongs after a successful startTransition; loadRow is the way to load a row.
void SidebarDeckComponent::loadQueueRow (int row)
{
    automixNextRow_ = -1;
    automixNextAssetId_.clear();
    if (! inRows (row, rows_))
        return;
    currentRow_ = row;
    pushRowsToPlaylist();
    const auto& item = rows_[(size_t) row];
    displayTitle_ = queueStore_ != nullptr ? queueStore_->title (item.assetId) : juce::String();
    if (displayTitle_.isEmpty())
        displayTitle_ = item.title;
    loadedAssetId_ = item.assetId;
    if (queueStore_ != nullptr)
        loadedFile_ = queueStore_->playableFile (item.assetId);
    restartWaveformPolling();
    reloadMarkers();
    // Disarmed so that the old track's play state cannot count as the new one's end;
    // handleTrackEnded arms it again once it sees the new track playing.
    trackEndArmed_ = false;
    refreshFromController();
}

// Searches by the cached available flags without asking the store. A negative from means no loaded
// row, and the search then runs from the top whatever wrap says.
int SidebarDeckComponent::nextAvailableRow (int from, bool wrap) const
{
    const int n = (int) rows_.size();
    if (n == 0)
        return -1;
    if (from < 0)
    {
        for (int i = 0; i < n; ++i)
            if (rows_[(size_t) i].available)
                return i;
        return -1;
    }
    for (int i = 1; i <= n; ++i)
    {
        if (! wrap && from + i >= n)
            return -1;
        const int r = (from + i) % n;
        // The start row is not an answer to its own search. With 4 rows, from 2 and wrap on, rows
        // 3, 0 and 1 are tried, then -1 is returned.
        if (r == from)
            return -1;
        if (rows_[(size_t) r].available)
            return r;
    }
    return -1;
}

// Start and end of the audible part in seconds, or the whole track while no usable peaks exist.
std::pair<double, double> SidebarDeckComponent::effectiveRange (const juce::String& assetId, double duration)
{
    if (waveformProvider_ == nullptr || assetId.isEmpty())
        return { 0.0, duration };
    const auto peaks = waveformProvider_->get (assetId, WaveformResolution::overview);
    if (! peaks.valid || peaks.bins.empty())
        return { 0.0, duration };
    return audibleRange (peaks.bins, duration);
}

// Works in two stages across ticks: preload the next row near the end, then start the crossfade
// once automixSeconds_ remain. It stands aside for a pending quick switch and for repeat-one.
void SidebarDeckComponent::automixTick()
{
    if (! automixEnabled_ || queueStore_ == nullptr || pendingRow_ >= 0 || loopMode_ == 1)
        return;
    const auto& s = lastSnapshot_;
    if (controller_->isTransitioning() || ! s.playing || s.durationSeconds <= 0.0)
        return;
    double end = s.durationSeconds;
    // Both stages count back from this end. If a 200 s track is audible until 194 s and the fade
    // is 5 s, the preload starts at 174 s and the fade at 189 s.
    if (automixMode_ == deck::SkipSilence)
        end = effectiveRange (loadedAssetId_, s.durationSeconds).second;

    if (automixNextRow_ < 0 && s.positionSeconds >= end - automixPreloadSeconds)
    {
        const int index = nextAvailableRow (currentRow_, loopMode_ == 2);
        if (index >= 0)
        {
            const auto assetId = rows_[(size_t) index].assetId;
            const auto file = queueStore_->playableFile (assetId);
            setLoadGainFor (assetId);
            if (file != juce::File() && controller_->loadNext (file))
            {
                automixNextRow_ = index;
                automixNextAssetId_ = assetId;
            }
        }
    }
    // A file that is slow to get ready delays the start past this point; the fade is shortened
    // below to match.
    if (automixNextRow_ < 0 || s.positionSeconds < end - automixSeconds_ || ! controller_->isNextReady())
        return;

    // The queue may have changed since the preload, so the row is found again by asset id before
    // its index is used.
    int row = -1;
    if (inRows (automixNextRow_, rows_) && rows_[(size_t) automixNextRow_].assetId == automixNextAssetId_)
        row = automixNextRow_;
    else
        for (size_t i = 0; i < rows_.size() && row < 0; ++i)
            if (rows_[i].assetId == automixNextAssetId_)
                row = (int) i;
    if (row < 0)
    {
        controller_->cancelTransition();
        automixNextRow_ = -1;
        automixNextAssetId_.clear();
        return;
    }
    const auto& next = rows_[(size_t) row];
    double startFraction = 0.0;
    // An audible start at 3 s in a 240 s track gives 0.0125. An unknown duration keeps 0 and
    // avoids dividing by zero.
    if (automixMode_ == deck::SkipSilence && next.durationSeconds > 0.0)
        startFraction = effectiveRange (next.assetId, next.durationSeconds).first / next.durationSeconds;
    // Limited to the time left: at 191 s with the end at 194 s and a 5 s setting, the fade is 3 s.
    // At or past the end it is 0, a hard cut.
    const double fade = std::min (std::max (end - s.positionSeconds, 0.0), automixSeconds_);
    if (controller_->startTransition (fade, startFraction, true))
    {
        loadQueueRow (row);
        return;
    }
    // A refused start forgets the choice, so a later tick can pick and load a row again.
    automixNextRow_ = -1;
    automixNextAssetId_.clear();
}

// The controller's seek moves the cursor of a stopped player without starting it, so the refreshed
// snapshot decides whether a toggle is needed.
void SidebarDeckComponent::repeatCurrentTrack()
{
    controller_->seekToFraction (0.0);
    refreshFromController();
    if (! lastSnapshot_.playing)
    {
        controller_->togglePlayPause();
        refreshFromController();
    }
}

// Recognises an end from successive snapshots: it arms while a real track plays and acts when
// playback then stops close to the end.
void SidebarDeckComponent::handleTrackEnded()
{
    if (pendingRow_ >= 0)
        return;
    const auto& s = lastSnapshot_;
    if (s.playing)
    {
        // The text must match the placeholder title set in StreamDeckController::snapshot, or an
        // empty deck could arm this.
        if (s.state != deck::DeckSnapshot::Empty && s.state != deck::DeckSnapshot::Buffering && s.title.isNotEmpty()
            && s.title != "No track loaded")
            trackEndArmed_ = true;
        return;
    }
    if (! trackEndArmed_)
        return;
    // Disarmed before the position check, so one stop is handled once and a pause midway leaves
    // nothing armed; playing on arms it again.
    trackEndArmed_ = false;
    if (s.durationSeconds <= 0.0 || s.positionSeconds < s.durationSeconds - trackEndWindowSeconds)
        return;
    if (onTrackFinished)
        onTrackFinished();
    if (loopMode_ == 1)
    {
        repeatCurrentTrack();
        return;
    }
    if (! playlistMode_ && ! automixEnabled_ && loopMode_ != 2)
        return;
    const int n = (int) rows_.size();
    if (queueStore_ == nullptr || n == 0)
        return;
    const int from = currentRow_;
    // With 4 rows, row 1 loaded and no loop, rows 2 and 3 are tried before the search stops. With
    // loop-all it goes on to 0 and then back to 1, which is repeated if available.
    for (int i = 1; i <= n; ++i)
    {
        int candidate;
        if (from < 0)
            candidate = i - 1;
        else
        {
            if (loopMode_ != 2 && from + i >= n)
                return;
            candidate = (from + i) % n;
        }
        if (candidate == from)
        {
            if (rows_[(size_t) candidate].available)
                repeatCurrentTrack();
            return;
        }
        if (! rows_[(size_t) candidate].available)
            continue;
        loadRow (candidate);
        // If loadRow finds the file missing after all, currentRow_ has not moved to the candidate
        // and the search goes on.
        if (currentRow_ == candidate)
        {
            autoPlayWhenReady_ = true;
            return;
        }
    }
}

// Switching off drops the preload and a pending quick switch together, since both use the second
// player. Switching on with the deck stopped also starts playback.
void SidebarDeckComponent::toggleAutomix()
{
    automixEnabled_ = ! automixEnabled_;
    if (! automixEnabled_)
    {
        controller_->cancelTransition();
        automixNextRow_ = pendingRow_ = -1;
        automixNextAssetId_.clear();
        pendingAssetId_.clear();
    }
    else if (pendingRow_ < 0)
    {
        refreshFromController();
        const auto& s = lastSnapshot_;
        if (! s.playing)
        {
            // A track stopped within the end window is not resumed; the next available row is
            // loaded instead.
            const bool notAtEnd = s.durationSeconds <= 0.0 || s.positionSeconds < s.durationSeconds - trackEndWindowSeconds;
            if (trackIsReal (s) && notAtEnd)
            {
                controller_->togglePlayPause();
                refreshFromController();
            }
            else
            {
                int index = nextAvailableRow (currentRow_, loopMode_ == 2);
                // Nothing playable follows, so the first available row from the top is used.
                if (index < 0)
                    index = nextAvailableRow (-1, false);
                if (index >= 0)
                {
                    loadRow (index);
                    if (currentRow_ == index)
                        autoPlayWhenReady_ = true;
                }
            }
        }
    }
    syncPlaylistModes();
}

void SidebarDeckComponent::toggleLoopAll()
{
    // One field holds 0 for no loop, 1 for repeat-one and 2 for loop-all, so switching one on
    // switches the other off.
    loopMode_ = loopMode_ == 2 ? 0 : 2;
    syncPlaylistModes();
}

void SidebarDeckComponent::toggleRepeatOne()
{
    loopMode_ = loopMode_ == 1 ? 0 : 1;
    syncPlaylistModes();
}

void SidebarDeckComponent::togglePlaylistMode()
{
    playlistMode_ = ! playlistMode_;
    syncPlaylistModes();
}

void SidebarDeckComponent::setAutomixMode (deck::DeckAutomixMode mode)
{
    automixMode_ = mode;
    syncPlaylistModes();
}

void SidebarDeckComponent::setAutomixSeconds (double seconds)
{
    // At 0 the automix has no crossfade and becomes a hard cut.
    automixSeconds_ = std::max (seconds, 0.0);
    syncPlaylistModes();
}

void SidebarDeckComponent::syncPlaylistModes()
{
    playlist_->setModes ({ loopMode_, playlistMode_, automixEnabled_, automixMode_, automixSeconds_ });
}

// --- queue operations ---------------------------------------------------------------------------

void SidebarDeckComponent::removeRows (const std::vector<int>& ascendingRows)
{
    if (queueStore_ == nullptr)
        return;
    // Goes from the bottom up so that the lower indices stay valid. Removing rows 1 and 3 while
    // row 4 is loaded takes currentRow_ to 3 and then to 2.
    for (auto it = ascendingRows.rbegin(); it != ascendingRows.rend(); ++it)
    {
        const int row = *it;
        if (! inRows (row, rows_))
            continue;
        // Only a removal the store kept moves the loaded row.
        if (! queueStore_->removeAt (row))
            continue;
        if (currentRow_ >= 0)
        {
            if (currentRow_ == row)
                currentRow_ = -1;
            else if (row < currentRow_)
                --currentRow_;
        }
    }
    reloadPlaylist();
}

void SidebarDeckComponent::moveRow (int from, int to)
{
    if (queueStore_ == nullptr || ! inRows (from, rows_) || ! inRows (to, rows_))
        return;
    if (! queueStore_->move (from, to))
        return;
    // The loaded row shifts when the move passes over it. With row 3 loaded, moving 1 to 4 makes
    // it 2, and moving 4 to 1 makes it 4.
    if (currentRow_ >= 0)
    {
        if (currentRow_ == from)
            currentRow_ = to;
        else if (from < currentRow_ && currentRow_ <= to)
            --currentRow_;
        else if (to <= currentRow_ && currentRow_ < from)
            ++currentRow_;
    }
    reloadPlaylist();
}

void SidebarDeckComponent::playNext (int row)
{
    if (queueStore_ == nullptr || ! inRows (row, rows_) || row == currentRow_)
        return;
    int target;
    if (currentRow_ < 0)
    {
        if (row == 0)
            return;
        target = 0;
    }
    else if (row > currentRow_)
    {
        if (row == currentRow_ + 1)
            return;
        target = currentRow_ + 1;
    }
    else
    {
        // Taking out a row above the loaded one shifts that one up, so its old index is the place
        // after it. With row 3 loaded, row 1 moves to 3 and the loaded row becomes 2.
        target = currentRow_;
    }
    if (! queueStore_->move (row, target))
        return;
    if (currentRow_ >= 0 && row < currentRow_)
        --currentRow_;
    reloadPlaylist();
}

void SidebarDeckComponent::duplicateRows (const std::vector<int>& ascendingRows)
{
    if (queueStore_ == nullptr)
        return;
    // Index the next added copy will have, as add puts it at the end; it is then moved to just
    // below its original.
    int appended = (int) rows_.size();
    for (auto it = ascendingRows.rbegin(); it != ascendingRows.rend(); ++it)
    {
        const int row = *it;
        if (! inRows (row, rows_))
            continue;
        // A failed add ends the loop, but the copies made so far stay and the playlist is still
        // reloaded.
        if (! queueStore_->add (rows_[(size_t) row].assetId))
            break;
        queueStore_->move (appended, row + 1);
        ++appended;
        if (currentRow_ >= 0 && row < currentRow_)
            ++currentRow_;
    }
    reloadPlaylist();
}

void SidebarDeckComponent::clearQueue()
{
    if (queueStore_ == nullptr)
        return;
    queueStore_->clear();
    currentRow_ = -1;
    reloadPlaylist();
}

// "Title" sorts without regard to case; other column names sort by duration.
void SidebarDeckComponent::sortPlaylist (const juce::String& column, bool ascending)
{
    const int n = (int) rows_.size();
    if (queueStore_ == nullptr || n < 2)
        return;
    std::vector<int32_t> order ((size_t) n);
    std::iota (order.begin(), order.end(), 0);
    std::vector<juce::String> keys;
    if (column == "Title")
        for (const auto& r : rows_)
            keys.push_back (r.title.toUpperCase());
    auto compare = [&] (int32_t a, int32_t b) {
        if (column == "Title")
            return keys[(size_t) a].compare (keys[(size_t) b]);
        const double da = rows_[(size_t) a].durationSeconds, db = rows_[(size_t) b].durationSeconds;
        return da < db ? -1 : (da > db ? 1 : 0);
    };
    // Descending order swaps the test instead of reversing the result, so rows with equal keys
    // keep their order both ways.
    std::stable_sort (order.begin(), order.end(), [&] (int32_t a, int32_t b) {
        const int c = compare (a, b);
        return ascending ? c < 0 : c > 0;
    });
    if (! queueStore_->reorder (order))
        return;
    if (currentRow_ >= 0)
    {
        // order[new] holds the old index, so the position of the old index is the new row. With
        // order 2, 0, 1 a loaded row 0 becomes row 1.
        const auto it = std::find (order.begin(), order.end(), currentRow_);
        currentRow_ = it == order.end() ? -1 : (int) (it - order.begin());
    }
    reloadPlaylist();
}

// Shuffles the other rows around the loaded one, which keeps its place, so currentRow_ needs no
// change.
void SidebarDeckComponent::shufflePlaylist()
{
    const int n = (int) rows_.size();
    if (queueStore_ == nullptr || n < 2)
        return;
    std::vector<int32_t> others;
    for (int i = 0; i < n; ++i)
        if (i != currentRow_)
            others.push_back (i);
    if (others.size() >= 2)
    {
        auto& random = juce::Random::getSystemRandom();
        // nextInt (j + 1) gives 0 to j, so an element may stay where it is, as an even shuffle
        // needs.
        for (int j = (int) others.size() - 1; j >= 1; --j)
            std::swap (others[(size_t) j], others[(size_t) random.nextInt (j + 1)]);
    }
    std::vector<int32_t> order;
    order.reserve ((size_t) n);
    size_t next = 0;
    // With row 1 loaded and the others shuffled to 3, 0, 2, the order becomes 3, 1, 0, 2.
    for (int i = 0; i < n; ++i)
        order.push_back (i == currentRow_ ? (int32_t) i : others[next++]);
    if (queueStore_->reorder (order))
        reloadPlaylist();
}

void SidebarDeckComponent::removeAssetRows (const juce::StringArray& assetIds)
{
    if (queueStore_ == nullptr || assetIds.isEmpty())
        return;
    bool removed = false;
    // rows_ is not reloaded inside the loop. Going down keeps its lower indices in step with the
    // store after a removal.
    for (int row = (int) rows_.size() - 1; row >= 0; --row)
    {
        if (! assetIds.contains (rows_[(size_t) row].assetId) || ! queueStore_->removeAt (row))
            continue;
        removed = true;
        if (currentRow_ == row)
            currentRow_ = -1;
        else if (currentRow_ > row)
            --currentRow_;
    }
    if (removed)
        reloadPlaylist();
}
} // namespace plinova
