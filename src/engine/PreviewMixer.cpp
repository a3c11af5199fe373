/*
 * Plays one preview buffer through a single voice that is steered by atomic requests. The message
 * thread only stores requests; the audio thread takes each with an exchange at the start of
 * render, in the fixed order load, stop, pause, play, seek, whatever order they were made in. It
 * then mixes the voice and publishes the playing state, the position and a natural end. The voice,
 * currentBuffer and the resume fields are worked on by the audio thread, and the atomics carry
 * what crosses between the threads.
 */
#include "engine/PreviewMixer.h"

#include "engine/SampleBuffer.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
PreviewMixer::PreviewMixer()
{
    voice.voiceIndex = -1;
}

void PreviewMixer::load (SampleBuffer* buffer) noexcept
{
    // The pointer goes in before the flag, so an audio thread that sees the flag also sees the
    // pointer. Of two loads made before one block only the later is taken up.
    pendingBuffer.store (buffer, std::memory_order_release);
    loadRequested.store (true, std::memory_order_release);
}

void PreviewMixer::seek (int64_t frame) noexcept
{
    seekGeneration.fetch_add (1, std::memory_order_relaxed);
    seekFrame.store (frame, std::memory_order_release);
}

void PreviewMixer::prepare (double newRate) noexcept
{
    rate = newRate;
    voice.setRates (newRate);
}

void PreviewMixer::startAt (int64_t frame) noexcept
{
    // The voice's buffer count is taken here: the service, not a command,
    // keeps the preview buffer alive.
    currentBuffer->activeVoices.fetch_add (1, std::memory_order_acq_rel);
    voice.startFromBuffer (currentBuffer, -1, volume.load (std::memory_order_relaxed), 0, (int32_t) std::lround (rate * 0.02),
                           false, 0, frame, -1, 0, 0, false);
}

void PreviewMixer::applyPendingRequests() noexcept
{
    if (loadRequested.exchange (false, std::memory_order_acq_rel))
    {
        // Odd from here to the second increment, say 4, 5, 6: the service takes every buffer as in
        // use while the number is odd, since currentBuffer is changing.
        loadGeneration.fetch_add (1, std::memory_order_acq_rel);
        voice.stopNow();
        currentBuffer = pendingBuffer.load (std::memory_order_acquire);
        lengthFrames.store (currentBuffer != nullptr ? currentBuffer->audio.getNumSamples() : 0, std::memory_order_relaxed);
        loadGeneration.fetch_add (1, std::memory_order_acq_rel);
        resumeFrame = 0;
        hasResumeFrame = false;
        stoppedByRequest = false;
        wasSounding = false;
    }

    if (stopRequested.exchange (false, std::memory_order_acq_rel))
    {
        // Marks the coming silence as asked for, so that render does not report it as a natural
        // end.
        if (! voice.isIdle())
            stoppedByRequest = true;
        voice.release();
        resumeFrame = 0;
        hasResumeFrame = false;
    }

    if (pauseRequested.exchange (false, std::memory_order_acq_rel) && ! voice.isIdle())
    {
        resumeFrame = voice.currentPosition();
        hasResumeFrame = true;
        voice.release();
    }

    if (playRequested.exchange (false, std::memory_order_acq_rel) && currentBuffer != nullptr)
    {
        voice.stopNow();
        const int64_t frames = currentBuffer->audio.getNumSamples();
        // A resume frame at or past the end falls back to the last frame: 1000 in a buffer of 1000
        // frames starts at 999.
        const int64_t start = (hasResumeFrame && resumeFrame >= 0) ? std::min (resumeFrame, frames - 1) : 0;
        startAt (start);
        hasResumeFrame = false;
        stoppedByRequest = false;
    }

    const auto seekTo = seekFrame.exchange (-1, std::memory_order_acq_rel);
    if (seekTo >= 0 && currentBuffer != nullptr)
    {
        // Read before stopNow, after which it could not be told. When the voice was not playing,
        // the seek only moves the frame the next play starts from.
        const bool wasPlaying = voice.state.load (std::memory_order_relaxed) == Voice::playing;
        voice.stopNow();
        const int64_t frame = std::min (seekTo, (int64_t) currentBuffer->audio.getNumSamples() - 1);
        if (wasPlaying)
        {
            startAt (std::max<int64_t> (0, frame));
            hasResumeFrame = false;
        }
        else
        {
            resumeFrame = frame;
            hasResumeFrame = true;
        }
        seekGenerationDone.store (seekGeneration.load (std::memory_order_relaxed), std::memory_order_release);
    }

    // The 10 ms ramp starts when the target changes, and only then: started
    // again every block it would never land on the target.
    const float target = std::max (0.0f, volume.load (std::memory_order_relaxed));
    if (! voice.isIdle() && target != voice.gainTarget)
        voice.setGainTarget (target, rate);
}

void PreviewMixer::render (juce::AudioBuffer<float>& work, int left, int right, int frames) noexcept
{
    applyPendingRequests();

    const int channels = work.getNumChannels();
    Voice::Destination destination;
    destination.busLeft = (left >= 0 && left < channels) ? left : -1;
    // A right channel equal to the left is dropped, so the voice is not sent to one channel twice.
    destination.busRight = (right >= 0 && right < channels && right != left) ? right : -1;
    if (destination.busLeft < 0 && destination.busRight >= 0)
        std::swap (destination.busLeft, destination.busRight);
    // A voice started in this block (say, on the last frame) may also end in it.
    const bool soundingAtStart = ! voice.isIdle();
    // Without a channel the voice still advances, silently.
    voice.render (work, 0, frames, destination);

    const bool idleNow = voice.isIdle();
    // Silence is a natural end only when the voice sounded in this block or the one before, and no
    // stop or pause, taken or still waiting, accounts for it.
    if ((wasSounding || soundingAtStart) && idleNow && ! stopRequested.load (std::memory_order_acquire)
        && ! pauseRequested.load (std::memory_order_acquire) && ! hasResumeFrame && ! stoppedByRequest)
        endedNaturally.store (true, std::memory_order_release);
    if (idleNow)
        stoppedByRequest = false;

    wasSounding = ! idleNow;
    playing.store (voice.state.load (std::memory_order_relaxed) == Voice::playing, std::memory_order_relaxed);
    positionFrames.store (voice.currentPosition(), std::memory_order_relaxed);
}
} // namespace plinova
