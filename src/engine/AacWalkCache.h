#pragma once

#include "engine/KeptWalks.h"
#include "platform/FfmpegAudioSource.h"
#include "platform/OpenedRegularFile.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace plinova
{
// The walks of raw ADTS files made by this process (FfmpegStreamWalk: the
// frames a decode to the end counted, and the places its runs start at), by
// the identity of the open file they were made of (OpenedFileIdentity, its
// change time with it: a file rewritten in place is walked anew). A file is
// walked once however many readers open it: one that asks while another
// thread walks it waits for that walk instead of making its own. Bounded in
// entries and in the places held; the walks used least lately go first.
// Any thread.
class AacWalkCache
{
public:
    using Key = OpenedFileIdentity;

    static AacWalkCache& instance();

    // The walk kept for the file; null when there is none.
    std::shared_ptr<const FfmpegStreamWalk> find (const Key& key);

    // The walk kept for the file, or the one another thread is making
    // (waited for), or else the one `walk` makes here (kept when it gives
    // one); null when none could be made.
    std::shared_ptr<const FfmpegStreamWalk> findOrWalk (const Key& key,
                                                        const std::function<std::shared_ptr<const FfmpegStreamWalk>()>& walk);

    static constexpr size_t maxEntries = 256;
    // 16 MiB of places: a two-hour stream at 48 kHz has about 2,700.
    static constexpr size_t maxPlaces = (size_t) 1 << 20;

private:
    std::mutex mutex_;
    std::condition_variable walked_;
    KeptWalks<FfmpegStreamWalk> walks_ { maxEntries, maxPlaces };
    std::set<Key> walking_; // files a thread walks now
};
} // namespace plinova
