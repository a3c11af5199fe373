#pragma once

#include "residency/PlannerConfig.h"
#include "residency/PreloadPlanner.h"
#include "residency/host/CueTopologyProvider.h"
#include "residency/host/FileDecoderService.h"
#include "residency/host/HeatLedger.h"
#include "residency/host/IAudioFileReaderFactory.h"
#include "residency/host/IClock.h"
#include "residency/host/IMessagePoster.h"
#include "residency/host/IMetaBackend.h"
#include "residency/host/MetaStore.h"
#include "residency/host/PortableHostInfo.h"
#include "residency/host/SmoothedHostInfo.h"
#include "residency/host/StreamArmerService.h"
#include "residency/host/TrampolineListener.h"
#include "platform/SeededStringHash.h"

#include <mutex>
#include <unordered_map>

namespace plinova::host
{
// One preload planner with the services it plans through: topology, heat,
// metadata, decoding, streams, memory and a listener that moves events to
// the message thread; plus the registry of media and cue identities.
class alignas (64) PlinovaPlannerHost
{
public:
    struct Deps
    {
        IAudioFileReaderFactory* readers = nullptr;
        IMetaBackend* meta = nullptr;
        IMessagePoster* poster = nullptr;
        IPlannerListener* uiListener = nullptr;
        IClock* clock = nullptr;
        IHostInfo* hostInfo = nullptr; // optional
    };

    struct CueRegistered
    {
        int32_t slotIndex = -1;
        uint64_t cueId = 0;
    };

    PlinovaPlannerHost (PlannerConfig config, Deps deps);
    ~PlinovaPlannerHost();

    PlinovaPlannerHost (const PlinovaPlannerHost&) = delete;
    PlinovaPlannerHost& operator= (const PlinovaPlannerHost&) = delete;

    // The media id of a key, given one when new.
    uint64_t registerMediaKey (const juce::String& mediaKey);
    // Registers a cue under its key hash (a known key with the same media
    // keeps its cue id), writes its topology record and registers it with
    // the planner.
    CueRegistered registerCue (uint64_t cueKeyHash, const juce::String& mediaKey, int64_t startFrame,
                               int64_t lengthFrames, double rate, bool loop);
    // Forgets the cue key and drops its cue from the topology.
    void forgetCue (uint64_t cueKeyHash, uint64_t cueId);
    juce::String mediaKeyOfCue (uint64_t cueId) const;

    const PlannerConfig& config() const noexcept { return config_; }
    PreloadPlanner& planner() noexcept { return planner_; }
    CueTopologyProvider& topology() noexcept { return topology_; }
    StreamArmerService& armer() noexcept { return armer_; }
    MetaStore& metaStore() noexcept { return metaStore_; }
    TrampolineListener& trampoline() noexcept { return trampoline_; }

private:
    struct IdHash
    {
        size_t operator() (uint64_t id) const noexcept { return (size_t) fnv1aOfId (id); }
    };
    struct CueEntry
    {
        uint64_t cueId = 0;
        uint64_t mediaId = 0;
    };

    PlannerConfig config_;
    double rate_;

    mutable std::mutex registryMutex_;
    std::unordered_map<juce::String, uint64_t, SeededStringHash> mediaIdOfKey_;
    std::unordered_map<uint64_t, juce::String, IdHash> keyOfMediaId_;
    std::unordered_map<uint64_t, CueEntry, IdHash> cueOfKeyHash_;
    std::unordered_map<uint64_t, uint64_t, IdHash> mediaOfCueId_;
    uint64_t nextMediaId_ = 1;
    uint64_t nextCueId_ = 1;

    CueTopologyProvider topology_;
    HeatLedger heat_;
    MetaStore metaStore_;
    FileDecoderService decoder_;
    StreamArmerService armer_;
    PortableHostInfo portable_;
    SmoothedHostInfo smoothed_;
    TrampolineListener trampoline_;
    PreloadPlanner planner_;
};
} // namespace plinova::host
