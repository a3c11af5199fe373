#pragma once

#include "engine/FlacFrameDecoder.h"
#include "platform/OpenedRegularFile.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova
{
// What a walk of a FLAC file's frames found (flacStreamLength walks them
// with the decode the program's reader plays them with, FlacFrameDecoder).
// The samples between two places a walk keeps (and a reader of the file
// keeps of its own).
constexpr int64_t kFlacPlaceSpacing = (int64_t) 1 << 16;

struct FlacWalk
{
    // The samples of every frame the decode takes, in order.
    int64_t frames = 0;
    // False when the walk's work ran out before the frames ended: `frames`
    // and `places` go as far as it came.
    bool whole = true;
    // Whether the walk could take long (else it was one for the message
    // thread, which stops sooner).
    bool longWalk = true;
    // Every frame's number gave the sample the decode counts it at (what
    // libFLAC's seek goes by).
    bool numbersRunOn = true;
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
// Any thread.
class FlacWalkCache
{
public:
    static FlacWalkCache& instance();

    std::shared_ptr<const FlacWalk> find (const OpenedFileIdentity& file);
    void keep (const OpenedFileIdentity& file, std::shared_ptr<const FlacWalk> walk);

    static constexpr size_t maxEntries = 256;
    // 16 MiB of places: a two-hour file at 48 kHz has about 5,300.
    static constexpr size_t maxPlaces = (size_t) 1 << 20;

private:
    struct Entry
    {
        std::shared_ptr<const FlacWalk> walk;
        std::list<OpenedFileIdentity>::iterator used;
    };

    void dropLeastUsed();

    std::mutex mutex_;
    std::map<OpenedFileIdentity, Entry> entries_;
    std::list<OpenedFileIdentity> usedOrder_; // the most lately used first
    size_t places_ = 0;
};
} // namespace plinova
