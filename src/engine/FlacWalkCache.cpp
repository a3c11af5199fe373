/*
 * Lets one walker at a time walk a FLAC file and shares what it finds with other threads.
 * beginWalk and beginWalkTo look at the kept walk and the walk under way in one locked pass, then
 * answer, wait a slice and look again, or register a Walking entry and hand out its Claim. The
 * claim's holder publishes through progress and ends through finish or giveUp, which removes the
 * entry, may keep the walk and wakes the waiters. Walks are shared as const objects and replaced
 * whole, so a reader can go on using one without the lock.
 */
#include "engine/FlacWalkCache.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace plinova
{
// A walk of a file under way: what its walker told of it so far, and
// whether another kept the file's walk meanwhile.
struct FlacWalkCache::Walking
{
    // Atomic because keep sets it under the mutex while the walker polls it through its claim
    // without locking.
    std::atomic<bool> keptElsewhere { false };
    std::shared_ptr<const FlacWalk> progress; // under the cache's mutex
    // The thread that is given the claim makes this entry. beginWalkTo compares the id so that a
    // walker reading far into its own file does not wait for itself.
    std::thread::id walker = std::this_thread::get_id();
};

namespace
{
// A walk as the cache keeps it: one under way is kept as given up.
std::shared_ptr<const FlacWalk> asKept (std::shared_ptr<const FlacWalk> walk)
{
    // The walk is const and others may hold it, so the change of reach is made on a copy. Null
    // passes through, which Claim::end relies on.
    if (walk != nullptr && walk->reach() == FlacWalkReach::underWay)
        return std::make_shared<const FlacWalk> (FlacWalkReach::givenUp, *walk);
    return walk;
}

// How often one waiting for a walk asks whether it should stop waiting.
constexpr auto kWaitSlice = std::chrono::milliseconds (50);

// The thread, or the pool job it runs, was asked to stop.
bool currentThreadAskedToStop()
{
    // A pool job can be told to exit while its thread runs on, so the job is asked as well as the
    // thread.
    if (const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
        return true;
    return juce::Thread::currentThreadShouldExit();
}

// Of a walk under way and the walk kept for the file, the one that has come
// further (the kept one when they have come as far).
std::shared_ptr<const FlacWalk> furtherOf (const std::shared_ptr<const FlacWalk>& progress,
                                           const std::shared_ptr<const FlacWalk>& known)
{
    // Walks of one file hold the same places in the same order, so the longer list has come
    // further: 12 places told beat 9 kept, while 9 against 9 gives the kept walk.
    return progress != nullptr && (known == nullptr || progress->places.size() > known->places.size()) ? progress : known;
}
} // namespace

FlacWalkCache& FlacWalkCache::instance()
{
    static FlacWalkCache cache;
    return cache;
}

FlacWalkCache::~FlacWalkCache() = default;

std::shared_ptr<const FlacWalk> FlacWalkCache::find (const OpenedFileIdentity& file)
{
    if (! file.isKnown())
        return nullptr;
    const std::lock_guard<std::mutex> lock (mutex_);
    return walks_.find (file);
}

void FlacWalkCache::keep (const OpenedFileIdentity& file, std::shared_ptr<const FlacWalk> walk)
{
    if (! file.isKnown() || walk == nullptr)
        return;
    walk = asKept (std::move (walk));
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        // Read before the move below leaves `walk` null.
        const bool final = walk->final();
        walks_.keep (file, std::move (walk));
        if (const auto it = walking_.find (file); it != walking_.end() && final)
            it->second->keptElsewhere = true;
    }
    walkChanged_.notify_all();
}

std::shared_ptr<const FlacWalk> FlacWalkCache::soFar (const OpenedFileIdentity& file)
{
    if (! file.isKnown())
        return nullptr;
    const std::lock_guard<std::mutex> lock (mutex_);
    return soFarLocked (file);
}

std::shared_ptr<const FlacWalk> FlacWalkCache::soFarLocked (const OpenedFileIdentity& file)
{
    // The caller holds mutex_, which guards both maps and the progress pointer.
    auto known = walks_.find (file);
    if (const auto it = walking_.find (file); it != walking_.end())
        return furtherOf (it->second->progress, known);
    return known;
}

bool FlacWalkCache::waitASliceLocked (std::unique_lock<std::mutex>& lock)
{
    ++waiting_;
    // A request to stop does not signal this condition, so the wait is cut into slices. It may
    // also end early or for another file's walk, so callers look everything up again afterwards.
    walkChanged_.wait_for (lock, kWaitSlice);
    lock.unlock();
    const bool stopNow = currentThreadAskedToStop();
    lock.lock();
    --waiting_;
    return stopNow;
}

FlacWalkCache::Turn FlacWalkCache::beginWalk (const OpenedFileIdentity& file, bool longWalk, bool wait)
{
    Turn turn;
    if (! file.isKnown())
        return turn;
    // The message thread waits for no walk: a live control waits for nothing.
    const bool mayWait = wait && ! juce::MessageManager::existsAndIsCurrentThread();
    {
        std::unique_lock<std::mutex> lock (mutex_);
        for (;;)
        {
            auto known = walks_.find (file);
            // A walk given up answers a short walk only; a long one goes on to claim the file and
            // take it up.
            if (known != nullptr && (known->final() || ! longWalk))
            {
                turn.walk = std::move (known);
                return turn;
            }
            const auto it = walking_.find (file);
            if (it == walking_.end())
            {
                auto walking = std::make_shared<Walking>();
                walking_[file] = walking;
                ++walksBegun_;
                turn.walk = std::move (known);
                turn.claim = Claim (*this, file, std::move (walking));
                // Leaves the locked scope before the start hook runs, since a hook may block or
                // call back into the cache.
                break;
            }
            if (! mayWait)
            {
                turn.walk = furtherOf (it->second->progress, known);
                return turn;
            }
            if (waitASliceLocked (lock))
            {
                turn.walk = walks_.find (file);
                return turn;
            }
        }
    }

    claimGiven();
    return turn;
}

FlacWalkCache::Turn FlacWalkCache::beginWalkTo (const OpenedFileIdentity& file, int64_t sample)
{
    Turn turn;
    if (! file.isKnown())
        return turn;
    const bool messageThread = juce::MessageManager::existsAndIsCurrentThread();
    {
        std::unique_lock<std::mutex> lock (mutex_);
        for (;;)
        {
            auto known = walks_.find (file);
            // With the last place at sample 131072, a read at 100000 is answered here; one at
            // 200000 goes on unless the kept walk is final.
            if (known != nullptr && known->reaches (sample))
            {
                turn.walk = std::move (known);
                return turn;
            }
            const auto it = walking_.find (file);
            if (it == walking_.end())
            {
                if (messageThread)
                {
                    turn.walk = std::move (known);
                    return turn;
                }
                auto walking = std::make_shared<Walking>();
                walking_[file] = walking;
                ++walksBegun_;
                turn.walk = std::move (known);
                turn.claim = Claim (*this, file, std::move (walking));
                break;
            }
            auto soFar = furtherOf (it->second->progress, known);
            // furtherOf returns `known` itself when the progress adds nothing, and `known` has
            // just failed the test above. When this is true, `soFar` is also sure not to be null.
            const bool further = soFar != known;
            if ((further && soFar->reaches (sample)) || messageThread || it->second->walker == std::this_thread::get_id())
            {
                turn.walk = std::move (soFar);
                return turn;
            }
            if (waitASliceLocked (lock))
            {
                turn.walk = soFarLocked (file);
                return turn;
            }
        }
    }
    claimGiven();
    return turn;
}

void FlacWalkCache::claimGiven()
{
    // The hook is copied out so that it runs without hookMutex_ held and can be replaced
    // meanwhile.
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock (hookMutex_);
        hook = walkStartHook_;
    }
    if (hook)
        hook();
}

void FlacWalkCache::setWalkStartHook (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex_);
    walkStartHook_ = std::move (hook);
}

void FlacWalkCache::setWalkProgressHook (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex_);
    walkProgressHook_ = std::move (hook);
}

bool FlacWalkCache::walkerAskedToStop()
{
    return currentThreadAskedToStop();
}

FlacWalkCache::Claim::Claim (Claim&& other) noexcept
    : cache_ (other.cache_), file_ (other.file_), walking_ (std::move (other.walking_))
{
}

FlacWalkCache::Claim& FlacWalkCache::Claim::operator= (Claim&& other) noexcept
{
    if (this != &other)
    {
        // The walk held so far is ended first; otherwise its entry would stay in the map and its
        // waiters would find it still under way.
        if (walking_ != nullptr)
            giveUp (nullptr);
        cache_ = other.cache_;
        file_ = other.file_;
        walking_ = std::move (other.walking_);
    }
    return *this;
}

FlacWalkCache::Claim::~Claim()
{
    if (walking_ != nullptr)
        giveUp (nullptr);
}

void FlacWalkCache::Claim::progress (std::vector<FlacFramePlace> places, int64_t framesSoFar, FlacWalkSpent spent)
{
    if (walking_ == nullptr)
        return;
    // Built before locking, so other threads are not held up by the allocation.
    auto soFar = std::make_shared<const FlacWalk> (FlacWalkReach::underWay, std::move (places), framesSoFar, spent);
    {
        const std::lock_guard<std::mutex> lock (cache_->mutex_);
        walking_->progress = std::move (soFar);
    }
    // Whoever waits for the walk to come to a place looks again.
    cache_->walkChanged_.notify_all();
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock (cache_->hookMutex_);
        hook = cache_->walkProgressHook_;
    }
    if (hook)
        hook();
}

bool FlacWalkCache::Claim::keptElsewhere() const noexcept
{
    return walking_ != nullptr && walking_->keptElsewhere.load();
}

void FlacWalkCache::Claim::finish (std::shared_ptr<const FlacWalk> walk)
{
    end (std::move (walk), true);
}

void FlacWalkCache::Claim::giveUp (std::shared_ptr<const FlacWalk> soFar)
{
    end (std::move (soFar), false);
}

void FlacWalkCache::Claim::end (std::shared_ptr<const FlacWalk> walk, bool finished)
{
    if (walking_ == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock (cache_->mutex_);
        // giveUp with null falls back on the last progress told, while finish with null keeps
        // nothing and just ends the walk.
        if (! finished && walk == nullptr)
            walk = walking_->progress;
        // Only this claim's own entry is erased, never one registered for another walker.
        if (const auto it = cache_->walking_.find (file_); it != cache_->walking_.end() && it->second == walking_)
            cache_->walking_.erase (it);
        if (walk != nullptr && ! finished && walk->reach() != FlacWalkReach::givenUp)
            // Taken up by the next walk of the file from its last place.
            walk = std::make_shared<const FlacWalk> (FlacWalkReach::givenUp, *walk);
        walk = asKept (std::move (walk));
        // What another kept meanwhile is kept rather than less of it.
        const auto known = cache_->walks_.find (file_);
        // Over a final walk only a whole one is kept: a walk given up is dropped, but a whole walk
        // replaces one that ran out of its work.
        const bool knownIsFinal = known != nullptr && known->final();
        if (walk != nullptr && ! (knownIsFinal && ! walk->whole()))
            cache_->walks_.keep (file_, std::move (walk));
        // Empties the claim, so its destructor or a second finish does nothing.
        walking_.reset();
    }
    // Waiters now find no entry, and either use the kept walk or claim the file themselves.
    cache_->walkChanged_.notify_all();
}
} // namespace plinova
