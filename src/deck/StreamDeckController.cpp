/*
 * Runs the deck's transport over two stream players, one slot for the current track and one for
 * the next. Commands act on the players directly, while tick() picks up finished loads, then
 * advances the crossfade, then the jog. loadNext fills the next slot and startTransition swaps the
 * slots as the fade begins, so during a fade the active slot is the incoming track and the next
 * slot the outgoing one. A position comes from the player once it has rendered since the last
 * seek, and from the slot's cursor until then.
 */
#include "deck/StreamDeckController.h"

#include "engine/DeckStreamPlayer.h"

#include <algorithm>
#include <cmath>

namespace plinova::deck
{
namespace
{
    int64_t now() noexcept { return juce::Time::getHighResolutionTicks(); }

    double perRate (double value, double rate) noexcept { return rate > 0.0 ? value / rate : 0.0; }
} // namespace

StreamDeckController::StreamDeckController (DeckStreamPlayer& player, double deviceRate, juce::String outputName, float gain)
    : outputLabel_ (std::move (outputName)), deviceRate_ (deviceRate)
{
    active_.player = &player;
    // A gain of 0.5 becomes about -6 dB. Zero or less has no logarithm and becomes -100, which
    // gainForDb turns into silence.
    volumeDb_ = gain > 0.0f ? juce::jlimit (-100.0f, 12.0f, 20.0f * std::log10 (gain)) : -100.0f;
    player.volumeGain.store (volumeGainNow());
    player.trackGain.store (1.0f);
    player.tempoRatio.store ((float) tempoRatio_);
}

float StreamDeckController::gainForDb (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

// With headphone listening on, the deck volume is bypassed and the players run at full gain.
float StreamDeckController::volumeGainNow() const noexcept
{
    return listenOnHeadphones_ ? 1.0f : gainForDb (volumeDb_);
}

bool StreamDeckController::streamingEnabled() const
{
    return active_.player->isEnabled();
}

// After a seek the player may still report timing from before it. Such timing is older than
// seekTicks, so the cursor, which holds the requested frame, is returned instead.
int64_t StreamDeckController::freshPosition (const DeckTrackSlot& slot) const
{
    if (! slot.player->isActive())
        return slot.cursor;
    const auto timing = slot.player->readTiming();
    return timing.renderTicks != 0 && timing.renderTicks >= slot.seekTicks ? timing.positionFrames : slot.cursor;
}

// Ends a jog before another transport command. Clearing jogSpinning_ also cuts off a wheel that is
// still running down.
void StreamDeckController::releaseJogFirst()
{
    if (jogActive_)
    {
        jogSpinning_ = false;
        releaseJog();
    }
}

void StreamDeckController::load (const juce::File& file)
{
    releaseJogFirst();
    cancelTransition();
    // snapshot() compares this number with the player's status, so a status left from an earlier
    // load is not shown as this file's.
    active_.generation = generationCounter_++;
    active_.cursor = 0;
    // Zero means not ready: seeks by fraction and jogging do nothing, and the snapshot shows
    // Loading, until pollPrimaryReady sets the length.
    active_.totalFrames = 0;
    active_.title = file.getFileNameWithoutExtension();
    active_.file = file;
    active_.trackGainDb = loadGainDb_;
    active_.player->trackGain.store (gainForDb (active_.trackGainDb));
    // The load gain serves one load; the next starts from 0 dB unless it is set again.
    loadGainDb_ = 0.0f;
    active_.player->load (file, active_.generation);
}

void StreamDeckController::setTrackGainDb (float db)
{
    active_.trackGainDb = db;
    active_.player->trackGain.store (gainForDb (db));
}

void StreamDeckController::tick()
{
    pollPrimaryReady();
    updateTransitions();
    updateJog();
}

void StreamDeckController::pollPrimaryReady()
{
    if (! active_.player->pollReady())
        return;
    const auto status = active_.player->statusSnapshot();
    active_.totalFrames = status.totalFrames;
    active_.sampleRate = status.sampleRate > 0.0 ? status.sampleRate : 48000.0;
}

void StreamDeckController::seekToFraction (double fraction)
{
    const int64_t length = active_.totalFrames;
    if (length <= 0)
        return;
    // The last frame is the limit: fraction 1.0 in a track of 480000 frames gives 479999.
    seekToFrame (std::min ((int64_t) ((double) length * std::clamp (fraction, 0.0, 1.0)), length - 1));
}

// Ends a running crossfade and keeps the incoming track. With a stopped player only the cursor
// moves, and play() starts from it.
void StreamDeckController::seekToFrame (int64_t frame)
{
    releaseJogFirst();
    if (transition_ == Transitioning)
        cancelTransition();
    if (! streamingEnabled())
        return;
    active_.cursor = std::max<int64_t> (frame, 0);
    if (active_.player->isActive())
    {
        // Stamped before the request, so that timing rendered earlier counts as stale.
        active_.seekTicks = now();
        active_.player->seek (active_.cursor);
    }
}

void StreamDeckController::setTempoRatio (double ratio)
{
    if (! std::isfinite (ratio))
        return;
    // Within 16 percent either way, the same range as the panel's tempo rail.
    tempoRatio_ = (double) juce::jlimit (0.84f, 1.16f, (float) ratio);
    active_.player->tempoRatio.store ((float) tempoRatio_);
}

// Refused during a jog or a crossfade, when the second player is missing or still in use. A next
// track that is loaded but not started is simply replaced.
bool StreamDeckController::loadNext (const juce::File& file)
{
    if (jogActive_ || next_.player == nullptr || transition_ == Transitioning)
        return false;
    next_.generation = generationCounter_++;
    next_.cursor = 0;
    next_.totalFrames = 0;
    next_.title = file.getFileNameWithoutExtension();
    next_.file = file;
    next_.trackGainDb = loadGainDb_;
    next_.player->trackGain.store (gainForDb (next_.trackGainDb));
    nextReady_ = false;
    loadGainDb_ = 0.0f;
    next_.player->load (file, next_.generation);
    transition_ = NextLoaded;
    return true;
}

// nextReady_ latches the first success, so the length and rate are read once for a load.
bool StreamDeckController::isNextReady()
{
    if (transition_ != NextLoaded || next_.player == nullptr)
        return false;
    if (nextReady_)
        return true;
    if (! next_.player->pollReady())
        return false;
    const auto status = next_.player->statusSnapshot();
    next_.totalFrames = status.totalFrames;
    next_.sampleRate = status.sampleRate > 0.0 ? status.sampleRate : 48000.0;
    nextReady_ = true;
    return true;
}

// Starts the second player and swaps the slots. On false they are not swapped and the current
// track plays on.
bool StreamDeckController::startTransition (double fadeSeconds, double startFraction, bool fadeIn)
{
    if (jogActive_ || transition_ == Transitioning || next_.player == nullptr || ! isNextReady())
        return false;

    int64_t startFrame = 0;
    if (next_.totalFrames >= 1)
        startFrame = std::min ((int64_t) ((double) next_.totalFrames * std::clamp (startFraction, 0.0, 1.0)), next_.totalFrames - 1);

    auto* incoming = next_.player;
    if (std::isfinite (tempoRatio_))
        incoming->tempoRatio.store ((float) std::clamp (tempoRatio_, 0.25, 1.25));
    // Set before the seek, which also starts the player, so that a fade-in does not begin with a
    // burst at full volume.
    incoming->volumeGain.store (fadeSeconds > 0.0 && fadeIn ? 0.0f : volumeGainNow());
    next_.cursor = startFrame;
    next_.seekTicks = now();
    incoming->seek (startFrame);
    // The player did not start. Its gain is restored and the state stays NextLoaded, so the call
    // can be repeated.
    if (! incoming->isActive())
    {
        incoming->volumeGain.store (volumeGainNow());
        return false;
    }

    // From here active_ is the incoming track, and next_ the outgoing one.
    std::swap (active_, next_);
    nextReady_ = false;
    if (fadeSeconds <= 0.0)
    {
        next_.player->stopPlayback();
        next_.player->volumeGain.store (volumeGainNow());
        outgoingGain_ = 0.0f;
        incomingGain_ = 1.0f;
        progress_ = 1.0;
        transition_ = Idle;
        return true;
    }
    // The fade is measured in frames rendered by the outgoing player, not in clock time, so it
    // stands still while the deck is paused.
    transitionStartFrame_ = next_.player->renderedPosition();
    progress_ = 0.0;
    outgoingGain_ = 1.0f;
    // 0.25 s at 44100 Hz gives 11025 frames.
    transitionLength_ = (int64_t) (fadeSeconds * next_.sampleRate);
    incomingGain_ = fadeIn ? 0.0f : 1.0f;
    fadeIn_ = fadeIn;
    transition_ = Transitioning;
    return true;
}

void StreamDeckController::updateTransitions()
{
    if (transition_ == NextLoaded)
        isNextReady();
    updateTransition();
}

void StreamDeckController::updateTransition()
{
    if (transition_ != Transitioning || next_.player == nullptr)
        return;
    auto* outgoing = next_.player;
    progress_ = transitionLength_ > 0
                    ? std::clamp ((double) (outgoing->renderedPosition() - transitionStartFrame_) / (double) transitionLength_, 0.0, 1.0)
                    : 1.0;
    // A quarter turn gives an equal-power fade: halfway through both gains are about 0.707 and
    // their squares add up to 1.
    const double angle = progress_ * 1.5707963267948966;
    outgoingGain_ = (float) std::cos (angle);
    incomingGain_ = fadeIn_ ? (float) std::sin (angle) : 1.0f;
    outgoing->volumeGain.store (outgoingGain_ * volumeGainNow());
    active_.player->volumeGain.store (volumeGainNow() * incomingGain_);
    // An outgoing track that reaches its own end stops advancing, so progress would stay below 1;
    // this ends the fade then. A paused player is not active and does not count.
    if (progress_ >= 1.0 || (outgoing->isActive() && ! outgoing->renderedPlaying()))
        finishTransition();
}

void StreamDeckController::finishTransition()
{
    // Stopped before its gain goes back up, or the faded-out track would be heard again. The gain
    // is restored for the next file in this player.
    next_.player->stopPlayback();
    next_.player->volumeGain.store (volumeGainNow());
    active_.player->volumeGain.store (volumeGainNow());
    outgoingGain_ = 0.0f;
    incomingGain_ = 1.0f;
    progress_ = 1.0;
    transition_ = Idle;
}

// Keeps the active slot at full volume and stops the other one: the preloaded track before a fade,
// the outgoing track during it.
void StreamDeckController::cancelTransition()
{
    if (transition_ == Idle)
        return;
    if (next_.player != nullptr)
    {
        next_.player->stopPlayback();
        next_.player->volumeGain.store (volumeGainNow());
    }
    active_.player->volumeGain.store (volumeGainNow());
    nextReady_ = false;
    progress_ = 0.0;
    outgoingGain_ = 1.0f;
    incomingGain_ = 1.0f;
    transition_ = Idle;
}

void StreamDeckController::jogBegin()
{
    auto* player = active_.player;
    // Catching a spinning wheel goes on with the same jog. The target starts at the present
    // position, and wasPlayingAtJog_ still holds the state from before the first touch.
    if (jogActive_ && jogSpinning_)
    {
        jogSpinning_ = false;
        jogTargetSeconds_ = perRate ((double) (player->isActive() ? player->renderedPosition() : active_.cursor), active_.sampleRate);
        jogPreviousError_ = 0.0;
        jogTicks_ = 0;
        return;
    }
    if (jogActive_ || active_.totalFrames <= 0 || ! streamingEnabled())
        return;

    cancelTransition();
    bool playingMirror = false;
    const auto timing = player->readTiming (&playingMirror);
    const bool fresh = timing.renderTicks != 0 && timing.renderTicks >= active_.seekTicks;
    // An active player that has not rendered since its last seek counts as playing, as its mirror
    // may date from before the seek.
    wasPlayingAtJog_ = player->isActive() && (! fresh || playingMirror);
    const int64_t start = player->isActive() && timing.renderTicks >= active_.seekTicks ? timing.positionFrames : active_.cursor;
    jogPreviousError_ = 0.0;
    jogVelocity_ = 0.0f;
    jogVelocityOut_ = 0.0f;
    jogTicks_ = 0;
    jogTargetSeconds_ = perRate ((double) start, active_.sampleRate);
    // Velocity is zeroed before jog mode goes on, so that a speed left from an earlier jog is not
    // used.
    player->jogVelocity.store (0.0f);
    player->jogMode.store (true);
    // Jogging needs a running player, so a stopped one is started at the cursor. If it does not
    // start, jog mode is taken back and jogActive_ stays false.
    if (! player->isActive())
    {
        active_.cursor = start;
        active_.seekTicks = now();
        player->seek (start);
        if (! player->isActive())
        {
            player->jogMode.store (false);
            return;
        }
    }
    jogActive_ = true;
}

void StreamDeckController::jogMove (double targetSeconds)
{
    if (! jogActive_ || jogSpinning_ || active_.totalFrames <= 0)
        return;
    jogTargetSeconds_ = std::clamp (targetSeconds, 0.0, perRate ((double) active_.totalFrames, active_.sampleRate));
    // Restarts the count that lets updateJog damp the first ticks after a new target.
    jogTicks_ = 0;
}

void StreamDeckController::jogEnd()
{
    if (! jogActive_ || jogSpinning_)
        return;
    // A wheel let go above 2.5 times normal speed spins on; a slower one is released at once.
    if (std::abs (jogVelocityOut_) > 2.5f)
        jogSpinning_ = true;
    else
        releaseJog();
}

void StreamDeckController::updateJog()
{
    if (! jogActive_)
        return;
    auto* player = active_.player;
    if (jogSpinning_)
    {
        const float rest = std::max (wasPlayingAtJog_ ? (float) std::abs (tempoRatio_) : 0.01f, 0.01f);
        // Scaled so that a velocity of 100 would fall to rest in 60 ticks, one second at 60 ticks
        // a second. With a rest of 1 the factor is about 0.926, and a velocity of 10 gets there in
        // about 30 ticks.
        jogVelocity_ *= std::pow (rest / 100.0f, 1.0f / 60.0f);
        jogVelocityOut_ = std::clamp (jogVelocity_, -100.0f, 100.0f);
        player->jogVelocity.store (jogVelocityOut_);
        if (std::abs (jogVelocity_) < rest)
            releaseJog();
        return;
    }

    jogTicks_ = std::min (jogTicks_ + 1, 1000);
    const int64_t position = freshPosition (active_);
    // The velocity that would close the gap in one 60 Hz tick. A gap of 0.05 s gives 3, and the
    // 0.3 share below makes that a command of 0.9.
    const double error = (jogTargetSeconds_ - perRate ((double) position, active_.sampleRate)) * 60.0;
    double command = 0.3 * error;
    if (jogTicks_ <= 3)
        command -= 0.15 * (error - jogPreviousError_);
    jogPreviousError_ = error;
    // Speeding up is smoothed, clear slowing is not, so the sound stops with the hand. At velocity
    // 1 a command of 2 becomes 1.4, while 0.5 is taken as it is.
    if (std::abs (command) - std::abs ((double) jogVelocity_) > -0.1)
        command = 0.4 * command + 0.6 * (double) jogVelocity_;
    jogVelocity_ = (float) command;
    if (std::abs (jogVelocity_) < 0.01f)
        jogVelocity_ = 0.0f;
    jogVelocityOut_ = std::clamp (jogVelocity_, -100.0f, 100.0f);
    player->jogVelocity.store (jogVelocityOut_);
}

void StreamDeckController::releaseJog()
{
    auto* player = active_.player;
    // Cleared before play() or pause() below, since both call releaseJogFirst and would otherwise
    // come back here.
    jogActive_ = false;
    jogSpinning_ = false;
    // Read while the player is active, because play() restarts from the cursor.
    if (player->isActive())
        active_.cursor = std::clamp<int64_t> (freshPosition (active_), 0, active_.totalFrames);
    player->jogVelocity.store (0.0f);
    player->jogMode.store (false);
    jogVelocity_ = 0.0f;
    jogVelocityOut_ = 0.0f;
    if (wasPlayingAtJog_)
        play();
    else
        pause();
}

void StreamDeckController::returnToStart()
{
    releaseJogFirst();
    if (transition_ == Transitioning)
        cancelTransition();
    if (! streamingEnabled())
        return;
    active_.cursor = 0;
    if (active_.player->isActive())
    {
        active_.seekTicks = now();
        active_.player->seek (0);
    }
}

void StreamDeckController::togglePlayPause()
{
    releaseJogFirst();
    auto* player = active_.player;
    bool playingMirror = false;
    const auto timing = player->readTiming (&playingMirror);
    const bool fresh = timing.renderTicks != 0 && timing.renderTicks >= active_.seekTicks;
    // An active player whose fresh render shows it not playing is started again, not paused.
    if (! player->isActive() || (fresh && ! playingMirror))
        play();
    else
        pause();
}

// Seeking to the cursor is what starts the player. In a paused crossfade the outgoing player is
// restarted too, so the fade can go on.
void StreamDeckController::play()
{
    releaseJogFirst();
    if (transition_ == Transitioning && next_.player != nullptr && ! next_.player->isActive())
    {
        next_.seekTicks = now();
        next_.player->seek (next_.cursor);
    }
    active_.seekTicks = now();
    active_.player->seek (active_.cursor);
}

// Positions are saved before the players stop, since freshPosition gives the old cursor for an
// inactive one.
void StreamDeckController::pause()
{
    releaseJogFirst();
    if (transition_ == Transitioning && next_.player != nullptr && next_.player->isActive())
    {
        next_.cursor = freshPosition (next_);
        next_.player->stopPlayback();
    }
    if (active_.player->isActive())
        active_.cursor = freshPosition (active_);
    active_.player->stopPlayback();
}

void StreamDeckController::stop()
{
    releaseJogFirst();
    cancelTransition();
    active_.player->stopPlayback();
    active_.cursor = 0;
}

void StreamDeckController::setVolumeDb (float db)
{
    // -99.5 dB and below snaps to -100, which is full silence.
    volumeDb_ = db <= -99.5f ? -100.0f : std::min (db, 12.0f);
    active_.player->volumeGain.store (volumeGainNow());
}

void StreamDeckController::setListenOnHeadphones (bool on)
{
    if (on == listenOnHeadphones_)
        return;
    listenOnHeadphones_ = on;
    active_.player->volumeGain.store (volumeGainNow());
    // The outgoing track keeps its fade level under the new volume.
    if (transition_ == Transitioning && next_.player != nullptr)
        next_.player->volumeGain.store (volumeGainNow() * outgoingGain_);
}

void StreamDeckController::setNextPlayer (DeckStreamPlayer* player)
{
    // With a null player loadNext and startTransition return false.
    next_.player = player;
    if (player != nullptr)
    {
        player->volumeGain.store (volumeGainNow());
        player->tempoRatio.store ((float) tempoRatio_);
    }
}

DeckSnapshot StreamDeckController::snapshot()
{
    auto* player = active_.player;
    const bool underrun = player->renderedUnderrun();
    const auto status = player->statusSnapshot();
    const bool isActive = player->isActive();
    const bool enabled = streamingEnabled();

    DeckSnapshot s;
    if (active_.generation == 0 || active_.generation != status.generation || status.state == DeckStreamStatus::Idle)
        s.state = DeckSnapshot::Empty;
    else if (status.state == DeckStreamStatus::Error)
        s.state = DeckSnapshot::Error;
    else if (active_.totalFrames <= 0)
        s.state = DeckSnapshot::Loading;
    else if (isActive && underrun)
        s.state = DeckSnapshot::Buffering;
    else
        s.state = DeckSnapshot::Ready;

    bool playingMirror = false;
    const auto timing = player->readTiming (&playingMirror);
    const bool fresh = timing.renderTicks >= active_.seekTicks;
    const int64_t position = isActive && fresh ? timing.positionFrames : active_.cursor;
    const int64_t ticks = fresh ? timing.renderTicks : 0;
    // An active player without fresh timing is reported as playing, so a seek does not look like a
    // pause.
    s.playing = isActive && (ticks == 0 || playingMirror);

    if (s.state == DeckSnapshot::Error)
    {
        s.title = "Can't read file";
        s.detail = active_.title;
        s.errorText = status.errorText;
    }
    else
    {
        s.title = s.state != DeckSnapshot::Empty && active_.title.isNotEmpty() ? active_.title : juce::String ("No track loaded");
    }
    s.outputLabel = outputLabel_;

    const double rate = active_.sampleRate;
    s.volumeDb = volumeDb_;
    s.tempoPercent = (float) ((tempoRatio_ - 1.0) * 100.0);
    s.tempoRatio = tempoRatio_;
    s.positionSeconds = perRate ((double) position, rate);
    // Zero tells the reader that no render time belongs to this position.
    s.renderTimeMs = isActive && fresh && ticks != 0 ? juce::Time::highResolutionTicksToSeconds (ticks) * 1000.0 : 0.0;
    if (isActive && fresh)
    {
        s.blockAdvanceSeconds = perRate ((double) timing.advanceFrames, rate);
        s.blockSeconds = (double) timing.blockMicros * 0.000001;
    }
    s.durationSeconds = perRate ((double) active_.totalFrames, rate);
    s.transportEnabled = s.gainEnabled = s.tempoEnabled = enabled && active_.totalFrames > 0;
    s.streamEnabled = enabled;
    return s;
}
} // namespace plinova::deck
