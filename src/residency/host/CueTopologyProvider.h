#pragma once

#include "residency/ITopologySource.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plinova::host
{
// The planner host's cue topology: cue records at their own rate and four
// tier lists of cue ids, written by the runtime on the message thread and
// rescaled to the planner's rate at every snapshot.
class CueTopologyProvider final : public ITopologySource
{
public:
    struct Record
    {
        uint64_t cueId = 0;
        uint64_t mediaRef = 0;
        int64_t startFrame = 0;
        int64_t lengthFrames = 0;
        double rate = 0.0;
        uint8_t loop = 0;
    };

    explicit CueTopologyProvider (double plannerRate) : rate_ (plannerRate) {}

    TopologySnapshot& snapshot (TopologySnapshot& out) override;

    void upsert (const Record& record);
    // Drops the cue's record and takes it out of all four lists.
    void drop (uint64_t cueId);
    void setLists (std::vector<uint64_t> active, std::vector<uint64_t> visible, std::vector<uint64_t> spare,
                   std::vector<uint64_t> other);
    size_t recordCount() const;

private:
    struct IdHash
    {
        size_t operator() (uint64_t id) const noexcept;
    };

    void fill (const std::vector<uint64_t>& keys, std::vector<TopologyEntry>& out) const;

    mutable std::mutex mutex_;
    const double rate_;
    std::unordered_map<uint64_t, Record, IdHash> records_;
    std::vector<uint64_t> active_, visible_, spare_, other_;
};

// 64-bit FNV-1a over the eight bytes of an id, least significant first.
uint64_t fnv1aOfId (uint64_t id) noexcept;
} // namespace plinova::host
