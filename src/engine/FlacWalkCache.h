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
#include <vector>

namespace plinova
{
// What a walk of a FLAC file's frames found (flacStreamLength walks them
// with the decode the program's reader plays them with, FlacFrameDecoder;
// a whole decode of the file is such a walk too). The samples between two
// places a walk keeps (and a reader of the file keeps of its own).
constexpr int64_t kFlacPlaceSpacing = (int64_t) 1 << 16;

struct FlacWalk
{
    // The samples of every frame the decode takes, in order.
    int64_t frames = 0;
    // False when the walk stopped before the frames ended: `frames` and
    // `places` go as far as it came, and nothing says where the frames end.
    bool whole = true;
    // Whether the walk could take long. One that could not (for the message
    // thread, which stops sooner), or one given up before its end (its
    // thread was asked to stop), is taken up from its last place by the next
    // long walk of the file; a long walk that ran out of its work is as far
    // as the file is walked.
    bool longWalk = true;
    // Places between frames, one every kFlacPlaceSpacing samples or a little
    // more, in order, the first frame's first.
    std::vector<FlacFramePlace> places;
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
// where it got to when its walker gives it up; a whole decode of the file
// walks it as it decodes, and a walk under way stops once a whole decode has
// kept the file's walk. Any thread.
class FlacWalkCache
{
public:
    static FlacWalkCache& instance();

    FlacWalkCache() = default;
    ~FlacWalkCache();
    FlacWalkCache (const FlacWalkCache&) = delete;
    FlacWalkCache& operator= (const FlacWalkCache&) = delete;

    // The walk kept for the file (whole, or stopped short); null when none.
    std::shared_ptr<const FlacWalk> find (const OpenedFileIdentity& file);
    // Keeps the file's walk (replacing the one kept). A walk under way of the
    // file is told, when this one is whole or a long walk's, that it is no
    // longer needed, and whoever waits for it has this one.
    void keep (const OpenedFileIdentity& file, std::shared_ptr<const FlacWalk> walk);
    // The places known of the file: the walk kept, or the walk under way as
    // far as it has told (Claim::progress) where that is further.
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

        // The places found so far, for readers of the file.
        void progress (std::shared_ptr<const FlacWalk> soFar);
        // The file's walk was kept by another meanwhile (a whole decode of
        // it reached the end first): this one can stop.
        bool keptElsewhere() const noexcept;
        // The walk made, kept as keep keeps it; whoever waits has it.
        void finish (std::shared_ptr<const FlacWalk> walk);
        // The walk ends before the frames do, not for its work (its thread
        // was asked to stop, its decode was refused): what it came to (null:
        // nothing) is kept for the next walk of the file to take up.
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

    // Walks begun since the process started (claims given), whole decodes
    // that walk as they decode among them.
    uint64_t walksBegun() const noexcept { return walksBegun_.load(); }
    // Callers waiting now for a walk under way.
    int waitingForWalks() const noexcept { return waiting_.load(); }

    // Tests: called on the walking thread each time a claim to walk a file
    // is given (in beginWalk, before the walk's first frame: a test holds
    // the walk there).
    void setWalkStartHook (std::function<void()> hook);

    // Whether the walking thread, or the pool job it runs, was asked to stop:
    // a walk then gives up (Claim::giveUp), and a wait for one ends.
    static bool walkerAskedToStop();

    static constexpr size_t maxEntries = 256;
    // 16 MiB of places: a two-hour file at 48 kHz has about 5,300.
    static constexpr size_t maxPlaces = (size_t) 1 << 20;

private:
    std::mutex mutex_;
    std::condition_variable walkEnded_;
    KeptWalks<FlacWalk> walks_ { maxEntries, maxPlaces };
    std::map<OpenedFileIdentity, std::shared_ptr<Walking>> walking_;
    std::atomic<uint64_t> walksBegun_ { 0 };
    std::atomic<int> waiting_ { 0 };
    std::mutex hookMutex_;
    std::function<void()> walkStartHook_;
};
} // namespace plinova
