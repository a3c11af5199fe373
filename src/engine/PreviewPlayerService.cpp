/*
 * Runs the preview player from the message thread: it gets a decoded buffer from the cache, hands
 * it to the PreviewMixer and keeps the player's state. A file not in the cache is decoded by a
 * preload thread, whose outcome comes back through the Outbox to completeAsyncLoad, or on the
 * calling thread when async loading is off. Preload threads share ownership of the cache and the
 * Outbox, so one stuck in a read can outlive the service. A timer polls the mixer for a natural
 * end and sends held-back seeks, and stops itself when there is nothing left to watch.
 */
#include "engine/PreviewPlayerService.h"

#include "engine/PreviewMixer.h"
#include "engine/SampleBuffer.h"
#include "engine/WholeDecodeLimit.h"
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace plinova
{
namespace
{
    juce::String oneDecimal (double v) { return juce::String (v, 1); }
    juce::String flag (bool b) { return b ? "true" : "false"; }
} // namespace

PreviewPlayerService::Dispatcher PreviewPlayerService::productionDispatcher()
{
    // Hands each task to the message thread, the only one on which completeAsyncLoad and the
    // service pointer of the Outbox may be used.
    return [] (Task task) { juce::MessageManager::callAsync (std::move (task)); };
}

// ---------------------------------------------------------------------------
// Preload threads

struct PreviewPlayerService::Outbox
{
    juce::CriticalSection lock;
    Dispatcher dispatcher;                    // under lock; empty once the service has gone
    PreviewPlayerService* service = nullptr; // message thread only

    // Any thread: the outcome of a preload, for the service if it is still there.
    void post (const juce::File& file, int32_t outcome, const std::shared_ptr<Outbox>& self)
    {
        // Copied under the lock and called outside it, so the lock is not held during the
        // dispatch. The task keeps the Outbox alive through self.
        Dispatcher post;
        {
            const juce::ScopedLock sl (lock);
            post = dispatcher;
        }
        if (post)
            post ([self, file, outcome] {
                // A task sent before the service went may run after it. The destructor clears this
                // pointer on the same thread, so the task then does nothing.
                if (self->service != nullptr)
                    self->service->completeAsyncLoad (file, outcome);
            });
    }
};

// One preload thread's work and queue. It holds no pointer to the service and reaches it only
// through the Outbox, which lets the thread go on after the service is destroyed.
struct PreviewPlayerService::Preloader
{
    Preloader (std::shared_ptr<PreviewSampleCache> cacheIn, std::shared_ptr<Outbox> outboxIn, std::vector<juce::File> queued)
        : cache (std::move (cacheIn)), outbox (std::move (outboxIn)), queue (queued.begin(), queued.end())
    {
    }

    // The thread: decodes the queued files one by one, until it is left.
    void run();

    const std::shared_ptr<PreviewSampleCache> cache;
    const std::shared_ptr<Outbox> outbox;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<juce::File> queue; // under mutex
    juce::File busyWith;          // under mutex: the file being decoded
    bool left = false;            // under mutex: ends after the file it is on
    bool stopped = false;         // under mutex: and says nothing more of it
};

// Takes one file per turn and decodes it with the mutex released, so that the message thread can
// still queue files or mark the thread as left during a long read.
void PreviewPlayerService::Preloader::run()
{
    juce::Thread::setCurrentThreadName ("PreviewPreload");
    for (;;)
    {
        juce::File file;
        size_t backlog = 0;
        {
            std::unique_lock<std::mutex> lock (mutex);
            // An empty busyWith tells queueForPreload that this thread is waiting and can take an
            // urgent file at once.
            busyWith = juce::File();
            wake.wait (lock, [this] { return left || ! queue.empty(); });
            // Checked before the queue: a thread that was left takes no further file, even if one
            // is queued.
            if (left)
                break;
            file = queue.front();
            queue.pop_front();
            backlog = queue.size();
            busyWith = file;
        }

        // Asked before the preload, which would itself put the file in the cache; it only serves
        // the log line.
        const bool wasCached = cache->find (file) != nullptr;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        int32_t outcome = 0;
        auto* buffer = cache->preload (file, &outcome);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // A stopped thread ends without a word. One that was merely left still reports the
            // file it was on, then ends at its next turn.
            if (stopped)
                break;
        }
        auto line = "[preview-preload] file=" + file.getFileName() + " cacheHit=" + flag (wasCached) + " decodeMs="
                    + oneDecimal (juce::Time::getMillisecondCounterHiRes() - start) + " backlog=" + juce::String ((int) backlog);
        if (buffer == nullptr)
            line << " result=" << loadOutcomeName (outcome);
        juce::Logger::writeToLog (line);
        outbox->post (file, outcome, outbox);
    }
}

PreviewPlayerService::PreviewPlayerService (PreviewMixer& mixer) : mixer_ (mixer), outbox_ (std::make_shared<Outbox>())
{
    // The test captures this service, so the destructor has to take it away from the cache, which
    // a preload thread may keep alive.
    cache_->setInUseTest ([this] (const SampleBuffer* buffer) { return isHeldByMixer (buffer); });
    mixer_.onCompletion = [] {};
    outbox_->dispatcher = productionDispatcher();
    outbox_->service = this;
    startTimer (pollMs);
}

PreviewPlayerService::~PreviewPlayerService()
{
    // The order matters: first the timer and the dispatcher are shut off so that nothing new comes
    // in, then the preload threads are stopped, and only then is the mixer told to drop its
    // buffer.
    stopTimer();
    mixer_.onCompletion = nullptr;
    {
        const juce::ScopedLock sl (outbox_->lock);
        outbox_->dispatcher = nullptr;
    }
    outbox_->service = nullptr;
    pendingLoad_ = juce::File();
    pendingAutoPlay_ = false;
    // Threads a stop has already waited for are not waited for again.
    const bool stopped = std::all_of (preloads_.begin(), preloads_.end(), [] (const auto& preload) {
        const std::lock_guard<std::mutex> lock (preload.worker().mutex);
        return preload.worker().stopped;
    });
    // With no preload threads at all the test above is also true, and nothing is waited for.
    stopPreloadsWithin (stopped ? 0 : preloadStopWaitMs);
    // A preload thread left stuck in a read still holds the cache: from here
    // on it asks nothing of this service.
    cache_->setInUseTest (nullptr);
    for (const auto& preload : preloads_)
    {
        juce::File file;
        {
            const std::lock_guard<std::mutex> lock (preload.worker().mutex);
            file = preload.worker().busyWith;
        }
        juce::Logger::writeToLog ("[preview-preload] left running, stuck in a read path=" + file.getFileName());
    }
    preloads_.leaveRunning();
    {
        const juce::ScopedLock sl (stateLock_);
        loadedBuffer_ = nullptr;
    }
    unloadMixer();
    cache_->release();
}

// Tells every thread to stop before waiting for any, so that they wind down side by side. Queued
// files are dropped; a decode under way is not interrupted, which is why the wait has a limit.
bool PreviewPlayerService::stopPreloadsWithin (int timeoutMs)
{
    for (const auto& preload : preloads_)
    {
        auto& preloader = preload.worker();
        {
            const std::lock_guard<std::mutex> lock (preloader.mutex);
            preloader.queue.clear();
            preloader.left = true;
            preloader.stopped = true;
        }
        preloader.wake.notify_all();
    }
    return preloads_.joinEnded (timeoutMs);
}

int PreviewPlayerService::runningPreloads() const
{
    return preloads_.running();
}

void PreviewPlayerService::startPreloader (std::vector<juce::File> queue)
{
    // Clears away threads that have already ended, with no waiting time, before another is added.
    preloads_.joinEnded (0);
    preloads_.start (std::make_shared<Preloader> (cache_, outbox_, std::move (queue)), &Preloader::run);
}

// Gives a file to the latest thread, or to a new one when `now` is set and that thread is busy.
// With a.wav being decoded and b and c queued, an urgent d starts a thread with d, b, c, and the
// old thread ends after a.wav.
void PreviewPlayerService::queueForPreload (const juce::File& file, bool now)
{
    if (! file.existsAsFile() || cache_->find (file) != nullptr)
        return;
    // A file a thread is decoding already (one left behind included) comes
    // from there once its read returns.
    for (const auto& preload : preloads_)
    {
        const std::lock_guard<std::mutex> lock (preload.worker().mutex);
        // A stopped thread does not count: it would finish the read but never report it.
        if (preload.worker().busyWith == file && ! preload.worker().stopped)
            return;
    }
    if (preloads_.empty())
    {
        startPreloader ({ file });
        return;
    }
    auto& current = preloads_.latest().worker();
    std::vector<juce::File> handedOver;
    {
        const std::lock_guard<std::mutex> lock (current.mutex);
        if (std::find (current.queue.begin(), current.queue.end(), file) != current.queue.end())
            return;
        if (! current.left && ! (now && current.busyWith != juce::File()))
        {
            current.queue.push_back (file);
            current.wake.notify_one();
            return;
        }
        // The thread is busy with another file, and may stay so for good (a
        // read that hangs): a new one takes this file first, then the queue.
        handedOver.push_back (file);
        if (! current.left)
            handedOver.insert (handedOver.end(), current.queue.begin(), current.queue.end());
        current.queue.clear();
        // Only left, not stopped, so the file this thread is on is still reported when its read
        // returns.
        current.left = true;
    }
    current.wake.notify_one();
    startPreloader (std::move (handedOver));
}

// ---------------------------------------------------------------------------
// Operations

void PreviewPlayerService::load (const juce::File& file, bool autoPlay)
{
    // Tries the cache first, then either starts an async load and returns in the Loading state, or
    // decodes here and blocks the caller until it is done.
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    throttledSeek_.reset(); // meant for what was loaded before

    if (! file.existsAsFile())
    {
        {
            const juce::ScopedLock sl (stateLock_);
            currentFile_ = file;
            loadedBuffer_ = nullptr;
        }
        failLoad();
        juce::Logger::writeToLog ("[preview-load] error=missing path=" + file.getFileName());
        return;
    }

    double seconds = 0.0;
    int32_t outcome = 0;
    // The false asks only for what the cache already holds; nothing is decoded by this call.
    if (auto* hit = cache_->acquire (file, false, &outcome, &seconds))
    {
        // Forgets an async load still under way, so its late outcome is taken as stale and does
        // not replace this buffer.
        pendingLoad_ = juce::File();
        pendingAutoPlay_ = false;
        adoptBuffer (hit, file);
        juce::Logger::writeToLog ("[preview-load] ready path=" + file.getFileName() + " cacheHit=true decodeMs=0.0 totalMs="
                                  + oneDecimal (juce::Time::getMillisecondCounterHiRes() - t0) + " seconds=" + oneDecimal (seconds));
    }
    else if (useAsyncLoad_)
    {
        {
            const juce::ScopedLock sl (stateLock_);
            currentFile_ = file;
            loadedBuffer_ = nullptr;
        }
        // completeAsyncLoad accepts only the file noted here. A second load before the first is
        // done overwrites it, and the first file's outcome is then ignored.
        pendingLoad_ = file;
        pendingAutoPlay_ = autoPlay;
        // The mixer is handed null before the cache is told to release, so that the mixer is
        // already being moved off the old buffer.
        unloadMixer();
        cache_->release();
        setState (PreviewState::Loading);
        queueForPreload (file, true);
        juce::Logger::writeToLog ("[preview-load] async-start path=" + file.getFileName() + " autoPlay=" + flag (autoPlay));
        return;
    }
    else
    {
        const auto decodeStart = juce::Time::getMillisecondCounterHiRes();
        auto* buffer = cache_->acquire (file, true, &outcome, &seconds);
        const auto decodeMs = juce::Time::getMillisecondCounterHiRes() - decodeStart;
        if (buffer == nullptr)
        {
            {
                const juce::ScopedLock sl (stateLock_);
                // Unlike a missing file, which stays the current file, one that fails to decode
                // leaves no current file.
                currentFile_ = juce::File();
                loadedBuffer_ = nullptr;
            }
            failLoad();
            juce::Logger::writeToLog ("[preview-load] error=" + loadOutcomeName (outcome) + " path=" + file.getFileName()
                                      + " decodeMs=" + oneDecimal (decodeMs));
            reportRefusal (file, outcome);
            return;
        }
        adoptBuffer (buffer, file);
        juce::Logger::writeToLog ("[preview-load] ready path=" + file.getFileName() + " cacheHit=false decodeMs=" + oneDecimal (decodeMs)
                                  + " totalMs=" + oneDecimal (juce::Time::getMillisecondCounterHiRes() - t0)
                                  + " seconds=" + oneDecimal (seconds) + " mode=sync");
    }

    if (autoPlay)
        autoPlayIfReady();
}

void PreviewPlayerService::autoPlayIfReady()
{
    // Play is taken up only from Ready, Paused or Stopped: while Loading, after an Error or when
    // already Playing, the call changes nothing.
    const auto s = state_.load();
    bool loaded;
    {
        const juce::ScopedLock sl (stateLock_);
        loaded = loadedBuffer_ != nullptr;
    }
    if ((s == PreviewState::Ready || s == PreviewState::Paused || s == PreviewState::Stopped) && loaded)
    {
        // An end the poll has not taken yet belongs to the playback before.
        mixer_.endedNaturally.store (false, std::memory_order_relaxed);
        mixer_.play();
        setState (PreviewState::Playing);
        keepPolling();
    }
}

void PreviewPlayerService::play()
{
    autoPlayIfReady();
}

void PreviewPlayerService::pause()
{
    if (state_.load() != PreviewState::Playing)
        return;
    mixer_.pause();
    setState (PreviewState::Paused);
}

void PreviewPlayerService::stop()
{
    throttledSeek_.reset();
    // Also calls off a load still being decoded: the thread goes on, but its outcome finds no
    // pending file and playback does not start.
    pendingLoad_ = juce::File();
    pendingAutoPlay_ = false;
    mixer_.stop();
    if (state_.load() != PreviewState::Idle)
        setState (PreviewState::Stopped);
}

void PreviewPlayerService::commitSeek (double fraction)
{
    // The first seek of a tick goes out at once; later ones overwrite each other until the timer
    // sends the last. Of 0.2, 0.4 and 0.6 within one tick, 0.2 is sent now and 0.6 at the next
    // tick.
    if (seekThrottled_ && seekSentThisTick_)
    {
        throttledSeek_ = fraction;
        keepPolling();
        return;
    }
    sendSeek (fraction);
}

void PreviewPlayerService::keepPolling()
{
    if (! isTimerRunning())
        startTimer (pollMs);
}

void PreviewPlayerService::sendSeek (double fraction)
{
    seekSentThisTick_ = true;
    keepPolling();
    if (deviceRate_ <= 0.0)
        return;
    const double lengthSeconds = (double) mixer_.lengthFrames.load() / deviceRate_;
    if (lengthSeconds <= 0.0)
        return;

    const auto total = (int64_t) (deviceRate_ * lengthSeconds);
    // For 480000 frames at 48000 Hz, 0.25 gives frame 120000. A fraction of 1.0 gives 480000,
    // which the next line brings back to the last frame, 479999.
    const auto target = (int64_t) ((double) total * juce::jlimit (0.0, 1.0, fraction));
    const int64_t frame = target < 0 ? 0 : std::min (target, total - 1);
    const auto generation = nextSeekGeneration_++;
    // Stored before the frame, whose release store publishes both: the audio thread that takes the
    // frame reads this generation or a newer one.
    mixer_.seekGeneration.store (generation, std::memory_order_relaxed);
    mixer_.seekFrame.store (frame, std::memory_order_release);
    juce::Logger::writeToLog ("[seek] commit gen=" + juce::String (generation) + " frame=" + juce::String (frame)
                              + " durSec=" + juce::String (lengthSeconds, 2));
}

void PreviewPlayerService::setVolume (float linearGain)
{
    mixer_.setVolume (juce::jlimit (0.0f, 2.0f, linearGain));
}

void PreviewPlayerService::setDeviceSampleRate (double rate)
{
    // The floor of 8000 Hz keeps a zero or negative rate out of the divisions below. The cache is
    // told only when the rate really changes.
    deviceRate_ = std::max (rate, 8000.0);
    if (deviceRate_ != cache_->deviceRate())
        cache_->setDeviceRate (deviceRate_);
}

void PreviewPlayerService::enqueuePreload (const juce::File& file)
{
    queueForPreload (file, false);
}

double PreviewPlayerService::getPositionSeconds() const
{
    // The mixer counts frames at the device rate: position 24000 at 48000 Hz is 0.5 seconds.
    return deviceRate_ > 0.0 ? (double) mixer_.positionFrames.load() / deviceRate_ : 0.0;
}

double PreviewPlayerService::getDurationSeconds() const
{
    return deviceRate_ > 0.0 ? (double) mixer_.lengthFrames.load() / deviceRate_ : 0.0;
}

juce::File PreviewPlayerService::getCurrentFile() const
{
    const juce::ScopedLock sl (stateLock_);
    return currentFile_;
}

bool PreviewPlayerService::isPlayingOrPaused() const
{
    // Paused is known only to the service, while playing comes from the mixer, so just after
    // play() this stays false until the audio thread has rendered a block.
    return state_.load() == PreviewState::Paused || mixer_.playing.load();
}

// ---------------------------------------------------------------------------
// Loads

void PreviewPlayerService::adoptBuffer (SampleBuffer* buffer, const juce::File& file)
{
    {
        // File and buffer change together under the lock. The callback comes last, outside the
        // lock and with the state already Ready, so it may call back into the service.
        const juce::ScopedLock sl (stateLock_);
        currentFile_ = file;
        loadedBuffer_ = buffer;
    }
    giveToMixer (buffer);
    setState (PreviewState::Ready);
    if (onDurationKnown)
        onDurationKnown (file, buffer->lengthSeconds);
}

void PreviewPlayerService::unloadMixer()
{
    giveToMixer (nullptr);
}

void PreviewPlayerService::giveToMixer (SampleBuffer* buffer)
{
    // The order serves isHeldByMixer, which may run on another thread: the old buffer is noted as
    // the previous one, with the generation, before it stops being the handed one, so at no moment
    // is it in neither field.
    previousHandedBuffer_.store (handedBuffer_.load());
    handOverGeneration_.store (mixer_.loadGeneration.load (std::memory_order_acquire));
    handedBuffer_.store (buffer);
    mixer_.load (buffer);
}

bool PreviewPlayerService::isHeldByMixer (const SampleBuffer* buffer) const
{
    // A buffer counts as in use while it is the mixer's current or pending
    // one, and whenever the mixer is switching buffers (odd or moving load
    // generation). The mixer's current buffer is the audio thread's own
    // field; the service knows it as the buffer it handed over last, or the
    // one before while that hand-over is not yet applied.
    const auto generation = mixer_.loadGeneration.load (std::memory_order_acquire);
    if ((generation & 1) != 0)
        return true;
    // The previous buffer is held until the mixer has made both increments of the switch. Handed
    // over at generation 6, it counts as in use at 6 and 7, and no longer at 8.
    const bool held = buffer == handedBuffer_.load() || buffer == mixer_.pendingBuffer.load (std::memory_order_acquire)
                      || (buffer == previousHandedBuffer_.load() && generation < handOverGeneration_.load() + 2);
    // If the generation moved while the fields were compared, the answer may be out of date, so
    // the buffer is taken as in use.
    return held || mixer_.loadGeneration.load (std::memory_order_acquire) != generation;
}

void PreviewPlayerService::failLoad()
{
    pendingLoad_ = juce::File();
    pendingAutoPlay_ = false;
    unloadMixer();
    cache_->release();
    setState (PreviewState::Error);
}

void PreviewPlayerService::completeAsyncLoad (const juce::File& file, int32_t outcome)
{
    if (pendingLoad_ == juce::File() || pendingLoad_ != file)
    {
        juce::Logger::writeToLog ("[preview-load] async-stale path=" + file.getFileName());
        return;
    }

    double seconds = 0.0;
    int32_t lookup = 0;
    // Looked up afresh, since the task carries only the file and the outcome: the buffer may have
    // left the cache between the decode and this call.
    if (auto* buffer = cache_->acquire (file, false, &lookup, &seconds))
    {
        // Taken and cleared before adoptBuffer, whose callback may start another load with a
        // setting of its own.
        const bool autoPlay = std::exchange (pendingAutoPlay_, false);
        pendingLoad_ = juce::File();
        adoptBuffer (buffer, file);
        juce::Logger::writeToLog ("[preview-load] async-ready path=" + file.getFileName() + " seconds=" + oneDecimal (seconds)
                                  + " autoPlay=" + flag (autoPlay));
        if (autoPlay)
            autoPlayIfReady();
        return;
    }

    int32_t logged = outcome;
    // Any other outcome, success included, does not explain why the lookup found nothing. The log
    // then says the rate was stale if the lookup says so, and otherwise that the buffer was not
    // resident.
    if (outcome != PreviewSampleCache::decodeFailed && outcome != PreviewSampleCache::missing && outcome != PreviewSampleCache::rateStale
        && outcome != PreviewSampleCache::tooLong && outcome != PreviewSampleCache::tooLongNow)
        logged = lookup == PreviewSampleCache::rateStale ? PreviewSampleCache::rateStale : PreviewSampleCache::notResident;
    {
        const juce::ScopedLock sl (stateLock_);
        loadedBuffer_ = nullptr;
    }
    // The mixer needs no unloading here: load() handed it null when it began the async load.
    pendingLoad_ = juce::File();
    pendingAutoPlay_ = false;
    setState (PreviewState::Error);
    juce::Logger::writeToLog ("[preview-load] async-error=" + loadOutcomeName (logged) + " path=" + file.getFileName());
    reportRefusal (file, logged);
}

void PreviewPlayerService::reportRefusal (const juce::File& file, int32_t outcome)
{
    // Only the two refusals for length reach the user as a message; for other outcomes this
    // returns without calling onLoadRefused.
    juce::String why;
    if (outcome == PreviewSampleCache::tooLong)
        why = "too long to hold in memory (the preview holds at most "
              + WholeDecodeLimit::megabytesText ((uint64_t) std::max<int64_t> (cache_->budgetBytes(), 0)) + " of decoded audio)";
    else if (outcome == PreviewSampleCache::tooLongNow)
        why = "too long to hold in memory now (" + WholeDecodeLimit::heldText() + ")";
    else
        return;
    if (onLoadRefused)
        onLoadRefused (file, "\"" + file.getFileName() + "\" cannot be previewed: it is " + why + ".");
}

void PreviewPlayerService::timerCallback()
{
    // Sending a held seek sets seekSentThisTick_ again, so a steady drag sends one seek per tick.
    // The flag clears at the first tick that has none to send.
    if (throttledSeek_.has_value())
        sendSeek (*std::exchange (throttledSeek_, std::nullopt));
    else
        seekSentThisTick_ = false;

    if (mixer_.endedNaturally.exchange (false, std::memory_order_acq_rel))
    {
        setState (PreviewState::Stopped);
        if (onPlaybackFinished)
            onPlaybackFinished();
    }

    // Stays on for one more tick after a seek, so that the flag is cleared before polling ends.
    // keepPolling starts the timer again when a play or a seek needs it.
    if (state_.load() != PreviewState::Playing && ! throttledSeek_.has_value() && ! seekSentThisTick_)
        stopTimer();
}
} // namespace plinova
