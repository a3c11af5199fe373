#pragma once

#include "PlannerFakes.h"

#include "residency/PreloadPlanner.h"
#include "residency/host/StreamArmerService.h"

#include <memory>

namespace plinova::test
{
// A preload planner over the fakes and a real stream armer, at 48 kHz stereo
// with 3 s heads.
struct PlannerRig
{
    static constexpr double rate = 48000.0;

    static PlannerConfig defaultConfig()
    {
        PlannerConfig c;
        c.sampleRate = rate;
        c.channels = 2;
        return c;
    }

    explicit PlannerRig (PlannerConfig cfg = defaultConfig(), PlannerHooks hooks = {}, uint64_t totalBytes = 8ull << 30)
        : config (PreloadPlanner::normaliseConfig (cfg)),
          host (totalBytes),
          decoder (config.channels),
          armer (decoder, config.channels, [this] { return int64_t (rawPlanner->sampleRate() * config.headSeconds); })
    {
        planner = std::make_unique<PreloadPlanner> (config, topology, heat, decoder, armer, meta, host, listener,
                                                    std::move (hooks));
        rawPlanner = planner.get();
    }

    ~PlannerRig()
    {
        for (auto* gate : gates)
            gate->open();
        planner.reset();
    }

    // A cue of that many seconds (its media has exactly those frames after start).
    TopologyEntry cue (uint64_t id, double seconds, int64_t start = 0, bool loop = false, Gate* gate = nullptr)
    {
        const auto frames = static_cast<int64_t> (seconds * rate);
        RampDecoder::Media media;
        media.sourceFrames = start + frames;
        media.gate = gate;
        if (gate != nullptr)
            gates.push_back (gate);
        decoder.addMedia (id, media);
        return { id, id, start, frames, uint8_t (loop ? 1 : 0) };
    }

    // Hands the planner this topology, starts it and opens the first contract.
    void startWith (const TopologySnapshot& t)
    {
        topology.set (t);
        planner->start();
        post (PlannerCommand::topologyReplaced);
    }

    void post (uint8_t kind, double newRate = 0.0) { planner->postCommand ({ kind, newRate }); }
    int32_t index (uint64_t id) { return planner->findCue (id); }
    ResidencyState state (uint64_t id) { return static_cast<ResidencyState> (planner->residencyOf (index (id))); }
    CueSlot& slot (uint64_t id) { return planner->slots()[index (id)]; }
    bool reaches (uint64_t id, ResidencyState s, int timeoutMs = stateWaitMs)
    {
        return pollUntil ([&] { return index (id) >= 0 && state (id) == s; }, timeoutMs);
    }
    // What a reader holding a pin sees of a cue's regions (frames -1 and
    // rate 0 for none, or when the slot cannot be pinned).
    struct RegionView
    {
        int64_t capacity = -1;
        int64_t filled = -1;
        double rate = 0.0;
    };
    RegionView view (uint64_t id, bool full)
    {
        RegionView v;
        CueSlotRead read;
        if (index (id) < 0 || ! slot (id).pinAndRead (read))
            return v;
        if (const auto* region = full ? read.full : read.head)
            v = { region->capacityFrames, region->filledFrames, region->sampleRate };
        slot (id).unpin();
        return v;
    }
    RegionView full (uint64_t id) { return view (id, true); }
    RegionView head (uint64_t id) { return view (id, false); }

    int64_t resident (uint8_t kind) { return planner->residentBytes().byKind[kind].load(); }

    PlannerConfig config;
    FakeTopology topology;
    FakeHeat heat;
    FakeHostInfo host;
    RampDecoder decoder;
    FakeMeta meta;
    RecordingListener listener;
    host::StreamArmerService armer;
    std::unique_ptr<PreloadPlanner> planner;
    PreloadPlanner* rawPlanner = nullptr; // for the armer, which may ask while the planner winds down
    std::vector<Gate*> gates;
};
} // namespace plinova::test
