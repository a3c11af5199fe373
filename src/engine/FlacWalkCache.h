#pragma once

#include "engine/FlacFrameDecoder.h"
#include "engine/KeptWalks.h"
#include "platform/OpenedRegularFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plinova
{
// The samples between two places a walk of a FLAC file keeps (and a reader
// of the file keeps of its own).
constexpr int64_t kFlacPlaceSpacing = (int64_t) 1 << 16;

// How far a walk of a FLAC file came. Every walk says which from its
// making (FlacWalk has no default): a copy of a walk still going is one
// under way, never a whole one.
enum class FlacWalkReach
{
    // Still going: the places its walker found so far (Claim::progress),
    // for readers that go far into the file (FlacWalkCache::soFar).
    underWay,
    // Ended before the frames did, not for its work: its thread was asked to
    // stop, its decode was stopped or could not read the file, its walker (a
    // read far into the file) came as far as it needed, or a short walk (for
    // the message thread) ran out of its small work. The next walk of the
    // file takes it up from its last place.
    givenUp,
    // A long walk that ran out of its work: as far as the file is walked,
    // and nothing says where the frames end.
    outOfWork,
    // To the end of the frames: where they end is known.
    whole
};

// What a walk of a file has spent of its work so far, however many walkers
// took it up one after the other: the work weighed against its bound
// (FlacFrameDecoder::weighedWork), and the samples of a channel whose audio
// was allowed (FlacFrameDecoder::allowAudio). The walker that takes it up
// has only what is left.
struct FlacWalkSpent
{
    int64_t work = 0;
    int64_t audio = 0;
};

// What a walk of a FLAC file's frames found (flacStreamLength walks them
// with the decode the program's reader plays them with, FlacFrameDecoder;
// a whole decode of the file is such a walk too).
class FlacWalk
{
public:
    // `frames`: the samples of every frame the walk took, in order, as far as
    // it came (for a whole walk, where the frames end).
    FlacWalk (FlacWalkReach reach, std::vector<FlacFramePlace> placesFound, int64_t frames, FlacWalkSpent spentSoFar = {})
        : places (std::move (placesFound)), reach_ (reach), frames_ (frames), spent_ (spentSoFar) {}

    // The same places and frames, reached as `reach` says (a walk under way
    // kept for the next to take up is given up).
    FlacWalk (FlacWalkReach reach, const FlacWalk& other)
        : places (other.places), reach_ (reach), frames_ (other.frames_), spent_ (other.spent_) {}

    FlacWalkReach reach() const noexcept { return reach_; }
    // The walk went to the end of the frames.
    bool whole() const noexcept { return reach_ == FlacWalkReach::whole; }
    // No walk of the file goes further: whole, or a long walk that ran out
    // of its work.
    bool final() const noexcept { return reach_ == FlacWalkReach::whole || reach_ == FlacWalkReach::outOfWork; }

    // Where the frames end: only a whole walk knows it.
    std::optional<int64_t> framesEnd() const noexcept
    {
        return whole() ? std::optional<int64_t> (frames_) : std::nullopt;
    }
    // The frames the walk took, as far as it came: the file holds at least
    // so many (all of them for a whole walk).
    int64_t framesTaken() const noexcept { return frames_; }
    // Whether a read at `sample` finds a place of the walk near before it: a
    // place at or past the sample was found (so the last one before it is
    // less than kFlacPlaceSpacing and a frame before it), or no walk of the
    // file goes further (final).
    bool reaches (int64_t sample) const noexcept { return final() || (! places.empty() && places.back().sample >= sample); }
    const FlacWalkSpent& spent() const noexcept { return spent_; }

    // Places between frames, one every kFlacPlaceSpacing samples or a little
    // more, in order, the first frame's first: the same in every walk of
    // the file, however far it came.
    const std::vector<FlacFramePlace> places;

private:
    FlacWalkReach reach_;
    int64_t frames_;
    FlacWalkSpent spent_;
};

// The walks of FLAC files made by this process, by the identity of the
// file walked (OpenedFileIdentity: device, inode, size, modification and
// change time, from its open descriptor): a file is walked once however many
// readers, decodes and probes open it, and a reader of it, on any thread,
// reaches any place from the walk's last place before it. Bounded in
// entries and in the places held; the walks used least lately go first.
//
// One walk of a file runs at a time: whoever comes to walk a file while
// another walks it waits for that walk (beginWalk), and takes it up from
// where it got to when its walker gives it up; a reader that must go far
// into the file waits for the walk under way only until it comes there
// (beginWalkTo), or takes the walk up itself as far as it needs. A whole
// decode of the file walks it as it decodes, and a walk under way stops
// once a whole decode has kept the file's walk. Any thread.
class FlacWalkCache
{
public:
    static FlacWalkCache& instance();

    FlacWalkCache() = default;
    ~FlacWalkCache();
    FlacWalkCache (const FlacWalkCache&) = delete;
    FlacWalkCache& operator= (const FlacWalkCache&) = delete;

    // The walk kept for the file (whole, or one that ran out of its work or
    // was given up: FlacWalk::reach says); null when none. Never a walk
    // under way.
    std::shared_ptr<const FlacWalk> find (const OpenedFileIdentity& file);
    // Keeps the file's walk (replacing the one kept); a walk under way is
    // kept as given up, for the next walk to take up. A walk under way of
    // the file is told, when this one is final (FlacWalk::final), that it is
    // no longer needed, and whoever waits for it has this one.
    void keep (const OpenedFileIdentity& file, std::shared_ptr<const FlacWalk> walk);
    // The places known of the file: the walk kept, or the walk under way as
    // far as it has told (Claim::progress, a walk of reach underWay) where
    // that is further.
    std::shared_ptr<const FlacWalk> soFar (const OpenedFileIdentity& file);

private:
    struct Walking;

public:

    // The right to walk a file, held by the one walking it; given up when it
    // goes unless the walk was finished.
    class Claim
    {
    public:
        Claim() noexcept = default;
        Claim (Claim&& other) noexcept;
        Claim& operator= (Claim&& other) noexcept;
        ~Claim();

        explicit operator bool() const noexcept { return walking_ != nullptr; }

        // The places found so far, and the frames taken up to there (and
        // the walk's work spent), for readers of the file: a walk under way
        // (FlacWalkReach::underWay), never taken for a whole one.
        void progress (std::vector<FlacFramePlace> places, int64_t framesSoFar, FlacWalkSpent spent = {});
        // The file's walk was kept by another meanwhile (a whole decode of
        // it reached the end first): this one can stop.
        bool keptElsewhere() const noexcept;
        // The walk made (whole, out of its work, or a short walk's that ran
        // out of its work: given up), kept as keep keeps it; whoever waits
        // has it.
        void finish (std::shared_ptr<const FlacWalk> walk);
        // The walk ends before the frames do, not for its work (its thread
        // was asked to stop, its decode was stopped or could not read the
        // file): what it came to (null: the progress it told, if any) is kept
        // as given up, whatever its reach, for the next walk of the file to
        // take up.
        void giveUp (std::shared_ptr<const FlacWalk> soFar);

    private:
        friend class FlacWalkCache;
        Claim (FlacWalkCache& cache, OpenedFileIdentity file, std::shared_ptr<Walking> walking) noexcept
            : cache_ (&cache), file_ (file), walking_ (std::move (walking)) {}
        void end (std::shared_ptr<const FlacWalk> walk, bool finished);

        FlacWalkCache* cache_ = nullptr;
        OpenedFileIdentity file_;
        std::shared_ptr<Walking> walking_;
    };

    // How a caller about to walk a file stands.
    struct Turn
    {
        // With a claim: the walk to take up from its last place (null: walk
        // from the start). Without: the file's walk (null when none is
        // known, or the wait for the one under way was stopped).
        std::shared_ptr<const FlacWalk> walk;
        Claim claim;
    };

    // For one about to walk the file (a long walk, or a short one for the
    // message thread): a walk kept that is whole, or one a long walk ran out
    // on, or for a short walk any walk kept, is the answer. Else, while
    // another walks the file: with `wait`, its walk is waited for (until the
    // waiting thread is asked to stop, walkerAskedToStop) and the answer is
    // then as above, or the claim to take it up when it was given up;
    // without, the answer is the walk so far (soFar) and no claim. Else the
    // caller has the claim to walk the file, with the walk to take up if
    // any. The message thread never waits: there `wait` is not heeded.
    Turn beginWalk (const OpenedFileIdentity& file, bool longWalk, bool wait);

    // For one about to read the file at `sample`, past every place it knows
    // (FlacWalk::reaches): the walk kept when it comes there; else, while
    // another walks the file, that walk once it has come there (waited for:
    // its progress, then its end, until the waiting thread is asked to stop,
    // walkerAskedToStop), or the claim to take it up when it ended short of
    // there; else the claim to walk the file on from the walk kept (null:
    // from the start). Whoever has the claim walks as far as it needs and
    // gives the walk up there for the next to take up. The message thread,
    // and the thread that walks the file, never wait: they have the walk so
    // far (soFar) and no claim.
    Turn beginWalkTo (const OpenedFileIdentity& file, int64_t sample);

    // Walks begun since the process started (claims given), whole decodes
    // that walk as they decode among them.
    uint64_t walksBegun() const noexcept { return walksBegun_.load(); }
    // Callers waiting now for a walk under way.
    int waitingForWalks() const noexcept { return waiting_.load(); }

    // Tests: called on the walking thread each time a claim to walk a file
    // is given (in beginWalk, before the walk's first frame: a test holds
    // the walk there).
    void setWalkStartHook (std::function<void()> hook);
    // Tests: called on the walking thread each time a walk has told its
    // progress (Claim::progress, after it is told: a test holds the walk
    // there, half done).
    void setWalkProgressHook (std::function<void()> hook);

    // Whether the walking thread, or the pool job it runs, was asked to stop:
    // a walk then gives up (Claim::giveUp), and a wait for one ends.
    static bool walkerAskedToStop();

    static constexpr size_t maxEntries = 256;
    // 16 MiB of places: a two-hour file at 48 kHz has about 5,300.
    static constexpr size_t maxPlaces = (size_t) 1 << 20;

private:
    // The hook of a claim just given (on the walker's thread, outside the lock).
    void claimGiven();
    // soFar, under the lock.
    std::shared_ptr<const FlacWalk> soFarLocked (const OpenedFileIdentity& file);
    // Waits under `lock` a slice of time for a walk to change, counted among
    // the waiting; true when the thread was asked to stop meanwhile.
    bool waitASliceLocked (std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    // Told when a walk ends, is kept, or tells its progress.
    std::condition_variable walkChanged_;
    KeptWalks<FlacWalk> walks_ { maxEntries, maxPlaces };
    std::map<OpenedFileIdentity, std::shared_ptr<Walking>> walking_;
    std::atomic<uint64_t> walksBegun_ { 0 };
    std::atomic<int> waiting_ { 0 };
    std::mutex hookMutex_;
    std::function<void()> walkStartHook_;
    std::function<void()> walkProgressHook_;
};
} // namespace plinova
