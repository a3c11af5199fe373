/*
 * Keeps decoded cues in two maps, full_ and heads_, and moves what leaves them onto retired_ with
 * a time stamp; reapRetired later hands the buffers that are old enough and no longer held to the
 * reaper thread. Installing, evicting, demoting and rate changes all share that path. A worker
 * thread decodes through loadOrDecodeFull, which tries the disk cache first and touches none of
 * the maps; its result enters the store through installFull, which may also queue the disk write.
 * Settings that cross threads are read and set under configLock_.
 */
#include "residency/SampleCache.h"

#include "engine/ProgramAudioFormats.h"
#include "platform/DriveSpace.h"
#include "platform/RegularFile.h"
#include "residency/CueDecoder.h"
#include "residency/HotStartHead.h"
#include "residency/MediaCache.h"
#include "residency/SampleCacheBufferReaper.h"
#include "residency/SampleCacheDiskWriter.h"

#include <cmath>

namespace plinova
{
const char* demoteResultName (DemoteResult result)
{
    switch (result)
    {
        case DemoteResult::demoted: return "demoted";
        case DemoteResult::noFull: return "noFull";
        case DemoteResult::noHead: return "noHead";
        case DemoteResult::alreadyHeadOnly: return "alreadyHeadOnly";
        case DemoteResult::protectedFullPlaying: return "protectedFullPlaying";
        case DemoteResult::protectedHeadPlaying: return "protectedHeadPlaying";
        case DemoteResult::cannotSynthesizeHead: return "cannotSynthesizeHead";
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return "unknown";
}

size_t CartIdHash::operator() (int32_t cartId) const noexcept
{
    uint64_t hash = 0xcbf29ce484222325ull;
    // The unsigned copy makes the shifts bring in zeros for negative ids too: -1 is hashed as four
    // 0xff bytes.
    auto value = (uint32_t) cartId;
    for (int i = 0; i < 4; ++i)
    {
        hash ^= (uint64_t) (value & 0xffu);
        hash *= 0x100000001b3ull;
        value >>= 8;
    }
    return (size_t) hash;
}

namespace
{
// Asks about voices only, whereas isHeld also covers a disk write. A buffer that is being written
// can therefore still be demoted; it then waits on the retired list. Null counts as not playing.
bool isPlaying (const SampleBuffer* buffer) noexcept
{
    return buffer != nullptr && buffer->activeVoices.load (std::memory_order_acquire) > 0;
}
} // namespace

SampleCache::SampleCache()
{
    registerProgramAudioFormats (formats_);
}

SampleCache::~SampleCache()
{
    reaper_.reset();
    diskWriter_.reset();

    // The engine is shut down before the cache goes, and the writer has
    // let go of its buffers above, so nothing should still hold a buffer.
    // Should one still be marked as played (a command that never ran, a voice
    // never released), leaving it allocated is the only safe choice: freeing
    // it could pull audio out from under a voice.
    auto release = [] (std::unique_ptr<SampleBuffer>& buffer) {
        // Gives up ownership without freeing, so the reset that follows has nothing left to
        // delete.
        if (buffer != nullptr && buffer->isHeld())
            (void) buffer.release();
        buffer.reset();
    };
    for (auto& entry : retired_)
        release (entry.buffer);
    for (auto& [id, buffer] : full_)
        release (buffer);
    for (auto& [id, buffer] : heads_)
        release (buffer);
}

uint32_t SampleCache::nowMs() const
{
    return clock_ ? clock_() : juce::Time::getMillisecondCounter();
}

void SampleCache::setMillisecondClock (std::function<uint32_t()> clock)
{
    clock_ = std::move (clock);
}

bool SampleCache::rateAcceptable (double rate) const noexcept
{
    // The bounds are included: at 48000 Hz a buffer of 48001 Hz passes and one of 48001.5 Hz does
    // not.
    return std::abs (rate - sampleRate_) <= 1.0;
}

void SampleCache::retire (std::unique_ptr<SampleBuffer> buffer, uint32_t stamp)
{
    if (buffer != nullptr)
        retired_.push_back ({ std::move (buffer), stamp });
}

void SampleCache::retireFrom (BufferMap& map, int cartId, uint32_t stamp)
{
    const auto it = map.find ((int32_t) cartId);
    if (it == map.end())
        return;
    // Moved out before the erase, which would otherwise destroy the buffer on the spot while a
    // voice may still read it.
    auto buffer = std::move (it->second);
    map.erase (it);
    retire (std::move (buffer), stamp);
}

void SampleCache::setSampleRate (double rate)
{
    // The comparison is with the last rate taken over, so small steps add up: from 48000, a change
    // to 48000.8 is ignored, and 48001.6 after it retires everything.
    if (rate <= 0.0 || std::abs (rate - sampleRate_) <= 1.0)
        return;
    sampleRate_ = rate;
    retireAll();
}

// The pointer is borrowed. The cache keeps ownership, and once the buffer is retired the pointer
// lasts only until reapRetired passes it on.
SampleBuffer* SampleCache::findFull (int cartId) const
{
    const auto it = full_.find ((int32_t) cartId);
    return it != full_.end() ? it->second.get() : nullptr;
}

SampleBuffer* SampleCache::findHead (int cartId) const
{
    const auto it = heads_.find ((int32_t) cartId);
    return it != heads_.end() ? it->second.get() : nullptr;
}

SampleBuffer* SampleCache::getOrLoadFull (int cartId, const juce::File& file, juce::String* failureReason, HoldRefusal* refusal)
{
    if (refusal != nullptr)
        *refusal = HoldRefusal::none;
    // The file is part of the test because a cart id can be given another file; the buffer held
    // for the old one is then a miss.
    if (auto* held = findFull (cartId); held != nullptr && held->sourceFile == file && rateAcceptable (held->sampleRate))
        return held;

    // This return leaves failureReason untouched and refusal at none.
    if (! isRegularFile (file))
        return nullptr;

    auto decoded = currentFullDecoder (failureReason, refusal) (formats_, file, sampleRate_);
    if (decoded == nullptr)
        return nullptr;

    const auto stamp = nowMs();
    retireFrom (full_, cartId, stamp);
    // The head goes too, so that a head of an earlier file cannot stay beside the new full buffer.
    retireFrom (heads_, cartId, stamp);
    // Taken before the move, which leaves `decoded` null.
    auto* result = decoded.get();
    full_[(int32_t) cartId] = std::move (decoded);
    return result;
}

SampleBuffer* SampleCache::installFull (int cartId, std::unique_ptr<SampleBuffer> buffer)
{
    if (buffer == nullptr)
        return nullptr;
    // A decode started before a rate change can arrive after it; taking it would bring back audio
    // at the rate that setSampleRate has just retired.
    if (! rateAcceptable (buffer->sampleRate))
    {
        freeUnusedBuffer (std::move (buffer)); // no voice has seen it
        return nullptr;
    }

    // The writer writes from the installed buffer itself: installing is the
    // hand-over of a pointer, whatever the cue's length.
    const auto root = getDiskCacheFolder();
    // Has to come before `buffer` is moved into the map below, since the move leaves it null.
    if (root != juce::File() && buffer->cacheKey.isNotEmpty() && ! pcmCachePath (root, buffer->cacheKey).exists())
        queueDiskWrite (*buffer);

    const auto stamp = nowMs();
    retireFrom (full_, cartId, stamp);
    retireFrom (heads_, cartId, stamp);
    auto* result = buffer.get();
    full_[(int32_t) cartId] = std::move (buffer);
    return result;
}

SampleBuffer* SampleCache::installHead (int cartId, std::unique_ptr<SampleBuffer> buffer)
{
    if (buffer == nullptr)
        return nullptr;
    // A refused head is freed here with the parameter, not through the reaper.
    if (! rateAcceptable (buffer->sampleRate))
        return nullptr;

    // The full buffer stays: a cart may hold both.
    retireFrom (heads_, cartId, nowMs());
    auto* result = buffer.get();
    heads_[(int32_t) cartId] = std::move (buffer);
    return result;
}

SampleBuffer* SampleCache::getOrDecodeHead (int cartId,
                                            const juce::File& file,
                                            int maxHeadFrames,
                                            int trimStartMs,
                                            int trimEndMs,
                                            double thresholdSeconds,
                                            bool* beyondPressRead)
{
    // Cleared first, so that a held head returned below does not leave a stale true from an
    // earlier call.
    if (beyondPressRead != nullptr)
        *beyondPressRead = false;
    // Trims and head length are not compared: a held head is returned as it was cut until it is
    // evicted or replaced.
    if (auto* held = findHead (cartId); held != nullptr && held->sourceFile == file && held->headFrames > 0
                                        && held->audio.getNumSamples() > 0 && rateAcceptable (held->sampleRate))
        return held;

    auto head = decodeHeadBuffer (formats_, file, sampleRate_, maxHeadFrames, trimStartMs, trimEndMs, thresholdSeconds, nullptr,
                                  HeadLengthWalk::forPress, beyondPressRead);
    if (head == nullptr)
        return nullptr;
    return installHead (cartId, std::move (head));
}

void SampleCache::evict (int cartId)
{
    const auto stamp = nowMs();
    retireFrom (full_, cartId, stamp);
    retireFrom (heads_, cartId, stamp);
}

void SampleCache::evictHead (int cartId)
{
    retireFrom (heads_, cartId, nowMs());
}

void SampleCache::retireAll()
{
    const auto stamp = nowMs();
    retired_.reserve (retired_.size() + full_.size() + heads_.size());
    for (auto& [id, buffer] : full_)
        retire (std::move (buffer), stamp);
    for (auto& [id, buffer] : heads_)
        retire (std::move (buffer), stamp);
    // The loops above left null pointers under their keys; clearing removes those entries.
    full_.clear();
    heads_.clear();
}

void SampleCache::reapRetired()
{
    if (retired_.empty())
        return;

    const uint32_t now = nowMs();
    std::vector<std::unique_ptr<SampleBuffer>> toFree;
    std::vector<RetiredBuffer> kept;
    kept.reserve (retired_.size());

    for (auto& entry : retired_)
    {
        if (entry.buffer == nullptr)
            continue;

        // A buffer stamped at 4294967290 and looked at when the clock reads 10 has waited 16 ms.
        const uint32_t elapsed = now - entry.retiredAtMs; // unsigned: safe across the counter's wrap
        // With a grace of 200 ms an entry is kept at 200 and may go at 201; a held one is kept
        // however old it is. A negative grace counts as 0, since the cast would turn it into a
        // huge wait.
        if (elapsed <= (uint32_t) std::max (retireGraceMs_, 0) || entry.buffer->isHeld())
            kept.push_back (std::move (entry));
        else
            toFree.push_back (std::move (entry.buffer));
    }
    // Afterwards `kept` has the old list, whose buffers have all been moved out, so nothing is
    // freed when it goes out of scope.
    retired_.swap (kept);

    if (toFree.empty())
        return;

    freeUnusedBuffers (std::move (toFree));
}

void SampleCache::freeUnusedBuffer (std::unique_ptr<SampleBuffer> buffer)
{
    if (buffer == nullptr)
        return;
    std::vector<std::unique_ptr<SampleBuffer>> one;
    one.push_back (std::move (buffer));
    freeUnusedBuffers (std::move (one));
}

void SampleCache::freeUnusedBuffers (std::vector<std::unique_ptr<SampleBuffer>>&& buffers)
{
    if (buffers.empty())
        return;
    // Created on first use and without a lock, so this has to stay on the message thread.
    if (reaper_ == nullptr)
        reaper_ = std::make_unique<BufferReaper>();
    reaper_->hand (std::move (buffers));
}

SampleCacheStats SampleCache::stats() const
{
    SampleCacheStats s;
    auto add = [&s] (const SampleBuffer* buffer, uint64_t& groupBytes, int32_t& groupCount, bool retired) {
        if (buffer == nullptr)
            return;
        const auto bytes = (uint64_t) buffer->sizeBytes();
        groupBytes += bytes;
        ++groupCount;
        if (isPlaying (buffer))
        {
            s.playingBytes += bytes;
            ++s.playingCount;
            if (retired)
                s.playingRetiredBytes += bytes;
        }
    };

    for (const auto& [id, buffer] : full_)
        add (buffer.get(), s.fullBytes, s.fullCount, false);
    for (const auto& [id, buffer] : heads_)
        add (buffer.get(), s.headBytes, s.headCount, false);
    for (const auto& entry : retired_)
        add (entry.buffer.get(), s.retiredBytes, s.retiredCount, true);

    // The playing bytes are left out because they are already part of a group: 100 full, 10 head
    // and 40 retired bytes give 150, even when the full buffer is playing.
    s.totalBytes = s.fullBytes + s.headBytes + s.retiredBytes;
    return s;
}

// Makes sure a head is in place before the full buffer is retired. Each refusal returns before
// either map changes, so a failed call leaves the cart as it was.
DemoteResult SampleCache::demoteFullToHead (int cartId, int trimStartMs, int trimEndMs, int maxHeadFrames)
{
    auto* full = findFull (cartId);
    auto* head = findHead (cartId);

    if (full == nullptr)
        return head != nullptr ? DemoteResult::alreadyHeadOnly : DemoteResult::noFull;
    if (isPlaying (full))
        return DemoteResult::protectedFullPlaying;

    // An existing head is kept as it is; the trims and maxHeadFrames matter only when a new one
    // has to be cut.
    if (head != nullptr)
    {
        if (isPlaying (head))
            return DemoteResult::protectedHeadPlaying;
    }
    else
    {
        auto cut = synthesizeHeadFromFull (*full, trimStartMs, trimEndMs, maxHeadFrames);
        if (cut == nullptr)
            return DemoteResult::cannotSynthesizeHead;
        heads_[(int32_t) cartId] = std::move (cut);
    }

    retireFrom (full_, cartId, nowMs());
    return DemoteResult::demoted;
}

// Applies the playing checks of demoteFullToHead but cuts nothing and only asks whether the window
// is valid. It asks this even when a head exists, a case in which the demotion itself needs no
// window.
bool SampleCache::canSynthesizeHead (int cartId, int trimStartMs, int trimEndMs, int maxHeadFrames) const
{
    const auto* full = findFull (cartId);
    if (full == nullptr || isPlaying (full))
        return false;
    if (isPlaying (findHead (cartId)))
        return false;
    return computeHeadWindow (full->sampleRate, full->audio.getNumSamples(), trimStartMs, trimEndMs, maxHeadFrames).valid;
}

// Disk cache -----------------------------------------------------------------

void SampleCache::setDiskCacheFolder (const juce::File& root)
{
    if (root == juce::File())
    {
        // Done before the lock is taken, so threads that read the root do not wait while the
        // writer goes away.
        diskWriter_.reset();
        const juce::ScopedLock sl (configLock_);
        diskRoot_ = juce::File();
        return;
    }

    // The folders are made before diskRoot_ is set, so a thread that sees the new root does not
    // get there ahead of them.
    root.createDirectory();
    root.getChildFile ("audio").createDirectory();
    root.getChildFile ("waveforms").createDirectory();
    root.getChildFile ("meta").createDirectory();
    {
        const juce::ScopedLock sl (configLock_);
        diskRoot_ = root;
    }
    // A running writer is kept when the root changes, as queueDiskWrite passes it the root on each
    // call.
    if (diskWriter_ == nullptr)
        diskWriter_ = std::make_unique<DiskWriter>();
}

juce::File SampleCache::getDiskCacheFolder() const
{
    const juce::ScopedLock sl (configLock_);
    // Returned by value: the caller works on its own copy after the lock is released.
    return diskRoot_;
}

void SampleCache::queueDiskWrite (SampleBuffer& buffer)
{
    if (diskWriter_ == nullptr || buffer.cacheKey.isEmpty())
        return;
    // Copied under the lock and handed on, so the source can later be called without configLock_
    // being held.
    std::function<juce::int64 (const juce::File&)> freeBytesOf;
    {
        const juce::ScopedLock sl (configLock_);
        freeBytesOf = driveFreeBytes_;
    }
    diskWriter_->enqueue (getDiskCacheFolder(), std::move (freeBytesOf), DiskWriteJob (buffer));
}

void SampleCache::setDriveFreeBytesSource (std::function<juce::int64 (const juce::File&)> source)
{
    const juce::ScopedLock sl (configLock_);
    driveFreeBytes_ = std::move (source);
}

int SampleCache::pendingDiskWrites() const
{
    return diskWriter_ != nullptr ? diskWriter_->pending() : 0;
}

bool SampleCache::stopDiskWriterWithin (int timeoutMs)
{
    // Having no writer counts as stopped. The answer is stored first because the reset below drops
    // the object that gave it.
    const bool stopped = diskWriter_ == nullptr || diskWriter_->stopWithin (timeoutMs);
    diskWriter_.reset();
    return stopped;
}

void SampleCache::setFullDecoder (FullDecodeFunction decoder)
{
    const juce::ScopedLock sl (configLock_);
    fullDecoder_ = std::move (decoder);
}

FullDecodeFunction SampleCache::currentFullDecoder (juce::String* failureReason, HoldRefusal* refusal,
                                                   const std::function<bool()>* stop) const
{
    {
        const juce::ScopedLock sl (configLock_);
        // Returned as a copy, so the decode runs outside the lock. A decoder set this way gets
        // only the formats, file and rate; failureReason, refusal and stop do not reach it.
        if (fullDecoder_)
            return fullDecoder_;
    }
    // Captures the bare pointers, so the function must be called while the caller's objects still
    // exist; both callers in the cache use it before they return.
    return [failureReason, refusal, stop] (juce::AudioFormatManager& formats, const juce::File& file, double rate) {
        return decodeFullBuffer (formats, file, rate, failureReason, 0, refusal, stop != nullptr ? *stop : std::function<bool()> {});
    };
}

// Uses the caller's format manager instead of formats_ and leaves the maps alone, which keeps a
// worker's decode apart from the message thread's state.
std::unique_ptr<SampleBuffer> SampleCache::loadOrDecodeFull (const juce::File& file,
                                                             double rate,
                                                             juce::AudioFormatManager& formats,
                                                             juce::String* failureReason,
                                                             HoldRefusal* refusal,
                                                             const std::function<bool()>& stop) const
{
    if (refusal != nullptr)
        *refusal = HoldRefusal::none;
    // Only regular files: a FIFO or a device would block the key read for ever.
    if (! isRegularFile (file))
        return nullptr;

    const auto decode = currentFullDecoder (failureReason, refusal, &stop);
    const auto root = getDiskCacheFolder();
    if (root == juce::File())
        return decode (formats, file, rate);

    const auto key = mediaCacheKey (file);
    // Without a key the cache can be neither searched nor filled, so the file is simply decoded.
    if (key.isEmpty())
        return decode (formats, file, rate);

    if (auto cached = readMediaCacheEntry (root, key, file, rate))
        return cached;

    auto decoded = decode (formats, file, rate);
    // With the key set, installFull can later queue this decode for writing.
    if (decoded != nullptr)
        decoded->cacheKey = key;
    return decoded;
}

uint64_t SampleCache::diskCacheBytes() const
{
    const auto root = getDiskCacheFolder();
    if (root == juce::File() || ! root.isDirectory())
        return 0;

    uint64_t total = 0;
    // Goes through all subfolders, so the time grows with the number of files. A negative size
    // counts as 0, because the cast would make it huge.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        total += (uint64_t) std::max<juce::int64> (entry.getFileSize(), 0);
    return total;
}

void SampleCache::clearDiskCache()
{
    const auto root = getDiskCacheFolder();
    if (root == juce::File())
        return;

    // Only these three folders are emptied; other files in the root stay. They are created again
    // at once, since setDiskCacheFolder makes them only when a root is set.
    for (const auto* name : { "audio", "waveforms", "meta" })
    {
        auto folder = root.getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
    }
}

uint64_t SampleCache::buffersFreed() const
{
    // The reaper exists only after the first buffers were handed over, so no reaper means a count
    // of 0.
    return reaper_ != nullptr ? reaper_->freedCount() : 0;
}
} // namespace plinova
