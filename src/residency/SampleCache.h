#pragma once

#include "engine/SampleBuffer.h"
#include "residency/CueDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace plinova
{
// Byte and count figures of the cache; bytes of a buffer are channels x frames x 4.
struct SampleCacheStats
{
    uint64_t totalBytes = 0;          // full + head + retired
    uint64_t fullBytes = 0;
    uint64_t headBytes = 0;
    uint64_t retiredBytes = 0;
    int32_t fullCount = 0;
    int32_t headCount = 0;
    int32_t retiredCount = 0;
    uint64_t playingBytes = 0;        // held or retired buffers a voice is bound to
    uint64_t playingRetiredBytes = 0; // the retired part of those
    int32_t playingCount = 0;
};

// Outcome of SampleCache::demoteFullToHead.
enum class DemoteResult : int32_t
{
    demoted = 0,
    noFull = 1,
    noHead = 2,
    alreadyHeadOnly = 3,
    protectedFullPlaying = 4,
    protectedHeadPlaying = 5,
    cannotSynthesizeHead = 6
};

// The name of a result as log lines print it ("demoted", "noFull", ...).
const char* demoteResultName (DemoteResult result);

// Hash of a cart id: 64-bit FNV-1a over its four bytes, lowest byte first.
struct CartIdHash
{
    size_t operator() (int32_t cartId) const noexcept;
};

// Decodes a whole file at a rate (decodeFullBuffer by default; tests and
// tools may put another in its place).
using FullDecodeFunction =
    std::function<std::unique_ptr<SampleBuffer> (juce::AudioFormatManager&, const juce::File&, double)>;

// The store of the older residency path: per cart id at most one full buffer
// and at most one hot-start head. Buffers that leave it are never freed on the
// spot: they wait on a retired list for at least the grace time and until no
// engine voice uses them and no disk-cache write reads them
// (SampleBuffer::isHeld), then the reaper thread frees them.
//
// Everything but loadOrDecodeFull (and the disk writer's own thread) runs on
// the message thread. Decoded buffers reach it through installFull/installHead.
class SampleCache
{
public:
    class DiskWriter;
    class BufferReaper;

    struct RetiredBuffer
    {
        std::unique_ptr<SampleBuffer> buffer;
        uint32_t retiredAtMs = 0;
    };

    static constexpr int kDefaultRetireGraceMs = 200;

    SampleCache();
    ~SampleCache();

    SampleCache (const SampleCache&) = delete;
    SampleCache& operator= (const SampleCache&) = delete;

    // Device rate. A change of more than 1 Hz retires every held buffer.
    void setSampleRate (double rate);
    double getSampleRate() const noexcept { return sampleRate_; }

    SampleBuffer* findFull (int cartId) const;
    SampleBuffer* findHead (int cartId) const;

    // The held full buffer when it is of this file at the current rate; else a
    // synchronous decode (no disk cache) that replaces the cart's buffers. Null
    // when the decode fails (nothing changes then); the program's own decoder
    // then says why in failureReason and refusal (decodeFullBuffer). The
    // decode takes as long as the cue: the trigger path never calls this (a
    // press starts from a head, getOrDecodeHead, and the whole decode runs on
    // the preload worker); tests and tools do.
    SampleBuffer* getOrLoadFull (int cartId, const juce::File& file, juce::String* failureReason = nullptr,
                                 HoldRefusal* refusal = nullptr);

    // Stores a decoded full buffer (retiring the cart's full and head). A
    // buffer more than 1 Hz off the current rate is freed (on the reaper
    // thread) and null returned.
    // Queues a disk-cache write when the buffer has a key and the cache has no
    // audio file for it yet.
    SampleBuffer* installFull (int cartId, std::unique_ptr<SampleBuffer> buffer);

    // Stores a head (retiring the previous head only); same rate check.
    SampleBuffer* installHead (int cartId, std::unique_ptr<SampleBuffer> buffer);

    // The held head when it is of this file at the current rate; else a
    // synchronous head decode that is installed. Null when no head can be had.
    // What the decode costs is bounded by the head and the threshold, never
    // by the file's length (HeadLengthWalk::forPress: a trim start far into a
    // FLAC file not walked yet gives no head here, and *beyondPressRead says
    // so): the trigger path calls it on the message thread.
    SampleBuffer* getOrDecodeHead (int cartId,
                                   const juce::File& file,
                                   int maxHeadFrames,
                                   int trimStartMs,
                                   int trimEndMs,
                                   double thresholdSeconds,
                                   bool* beyondPressRead = nullptr);

    void evict (int cartId);
    void evictHead (int cartId);
    void retireAll();
    void clear() { retireAll(); }

    // Hands retired buffers past the grace time and not played by any voice to
    // the reaper thread. Called by the 30 Hz UI timer.
    void reapRetired();

    // Frees buffers that no voice and no cache entry holds (decodes dropped by
    // a cancel or not taken) on the reaper thread instead of the calling one:
    // freeing a long cue's buffer takes time that grows with its length.
    void freeUnusedBuffers (std::vector<std::unique_ptr<SampleBuffer>>&& buffers);
    void freeUnusedBuffer (std::unique_ptr<SampleBuffer> buffer);

    SampleCacheStats stats() const;

    DemoteResult demoteFullToHead (int cartId, int trimStartMs, int trimEndMs, int maxHeadFrames);
    bool canSynthesizeHead (int cartId, int trimStartMs, int trimEndMs, int maxHeadFrames) const;

    // Disk cache ---------------------------------------------------------------

    // An empty root turns the disk cache off (the writer stops; queued writes
    // are dropped). Otherwise creates root/audio, root/waveforms, root/meta and
    // starts the writer.
    void setDiskCacheFolder (const juce::File& root);
    juce::File getDiskCacheFolder() const;

    // Queues the buffer itself for the disk writer (no writer or no key:
    // nothing); the write holds it (SampleBuffer::writerHolds) until its files
    // are written, so the buffer is not freed before. No copy is made: the
    // call costs the same whatever the cue's length.
    void queueDiskWrite (SampleBuffer& buffer);

    // Any thread: the entry of the file's content at `rate` from the disk
    // cache, else a decode (whose cacheKey is set when the cache was consulted).
    // Null when the file is not a regular file or cannot be decoded; the
    // program's own decoder then says why in failureReason and, for a cue
    // refused for its length or the memory, in refusal (decodeFullBuffer),
    // and ends early when `stop` answers true.
    std::unique_ptr<SampleBuffer> loadOrDecodeFull (const juce::File& file,
                                                    double rate,
                                                    juce::AudioFormatManager& formats,
                                                    juce::String* failureReason = nullptr,
                                                    HoldRefusal* refusal = nullptr,
                                                    const std::function<bool()>& stop = {}) const;

    uint64_t diskCacheBytes() const;
    void clearDiskCache();

    // Writes queued or in progress (0 when there is no writer).
    int pendingDiskWrites() const;

    // The program's end: the disk writer drops its queued writes and is
    // waited for within `timeoutMs`; false when a write still runs then
    // (stuck on a drive that no longer answers): it is left running, its
    // buffer held (never freed by the cache), and the cache has no writer.
    bool stopDiskWriterWithin (int timeoutMs);

    // Tuning and test seams ---------------------------------------------------

    void setRetireGraceMs (int graceMs) { retireGraceMs_ = graceMs; }
    int getRetireGraceMs() const noexcept { return retireGraceMs_; }

    // The 32-bit millisecond clock used for retire stamps (JUCE's millisecond
    // counter by default).
    void setMillisecondClock (std::function<uint32_t()> clock);

    // The free bytes of the drive holding a folder, as the disk writer asks
    // before each write (freeBytesOnDrive by default; negative: unknown).
    void setDriveFreeBytesSource (std::function<juce::int64 (const juce::File&)> source);

    // Replaces the full decoder used by getOrLoadFull and loadOrDecodeFull.
    void setFullDecoder (FullDecodeFunction decoder);

    // Buffers the reaper thread has freed so far.
    uint64_t buffersFreed() const;

    juce::AudioFormatManager& formatManager() noexcept { return formats_; }

private:
    using BufferMap = std::unordered_map<int32_t, std::unique_ptr<SampleBuffer>, CartIdHash>;

    bool rateAcceptable (double rate) const noexcept;
    uint32_t nowMs() const;
    void retire (std::unique_ptr<SampleBuffer> buffer, uint32_t stamp);
    void retireFrom (BufferMap& map, int cartId, uint32_t stamp);
    // The decoder set by setFullDecoder, else decodeFullBuffer reporting into
    // failureReason and refusal.
    FullDecodeFunction currentFullDecoder (juce::String* failureReason = nullptr, HoldRefusal* refusal = nullptr,
                                           const std::function<bool()>* stop = nullptr) const;

    juce::AudioFormatManager formats_;
    BufferMap full_;
    BufferMap heads_;
    std::vector<RetiredBuffer> retired_;
    double sampleRate_ = 48000.0;
    int retireGraceMs_ = kDefaultRetireGraceMs;
    juce::File diskRoot_;
    std::unique_ptr<DiskWriter> diskWriter_;
    std::unique_ptr<BufferReaper> reaper_;

    // Guards diskRoot_, fullDecoder_ and driveFreeBytes_ against the worker
    // and writer threads' reads.
    mutable juce::CriticalSection configLock_;
    FullDecodeFunction fullDecoder_;
    std::function<juce::int64 (const juce::File&)> driveFreeBytes_;
    std::function<uint32_t()> clock_;
};
} // namespace plinova
