// The preload planner over a decoder that makes synthetic ramps (no file
// reading, so the figures are the planner's own scheduling and copying),
// 48 kHz stereo, two decode workers:
// - contract-ready time of a 24-cue active Bank of 30 s cues;
// - trigger-to-decode-start: from a pad trigger to the first read of its
//   full decode while the workers are busy with background decodes;
// - 16 streams drained in real time by a simulated audio callback, counting
//   underruns;
// - the CPU one idle planner (planning thread, two workers, fill thread)
//   takes, in percent of one core, with 24 active cues and 0, 960 or 4000
//   more registered.

#include "../tests/residency/PlannerRig.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{
using namespace plinova;
using namespace plinova::test;
using Clock = std::chrono::steady_clock;

// Remembers when a media was first opened for a full decode.
class TimedDecoder final : public IDecoderService
{
public:
    explicit TimedDecoder (RampDecoder& inner) : inner_ (inner) {}

    // Takes the time before passing the call on, so the inner decoder's own opening cost stays out
    // of the figure. Requests of 144000 frames or fewer (3 s at 48 kHz) go through unstamped, so a
    // short read of the watched media is not mistaken for its full decode.
    std::unique_ptr<IRegionDecode> openRegion (uint64_t mediaRef, int64_t start, int64_t frames) override
    {
        if (mediaRef == watched.load() && frames > 144000)
            openedAt.store (Clock::now().time_since_epoch().count());
        return inner_.openRegion (mediaRef, start, frames);
    }
    std::unique_ptr<IRegionDecode> openLoopRegion (uint64_t mediaRef, const LoopRegion& r) override
    {
        return inner_.openLoopRegion (mediaRef, r);
    }

    // Media ids in these benchmarks start at 1, so 0 matches none of them. Atomic because the
    // benchmark thread sets it while decode threads may be inside openRegion.
    std::atomic<uint64_t> watched { 0 };
    // Steady clock ticks since its epoch; 0 means no matching open has been seen yet.
    std::atomic<int64_t> openedAt { 0 };

private:
    // Held by reference, so the wrapped decoder must outlive this object.
    RampDecoder& inner_;
};

void BM_PlannerContractReady24Cues (benchmark::State& state)
{
    for (auto _ : state)
    {
        PlannerRig rig (PlannerRig::defaultConfig(), {}, 16ull << 30); // 512 MiB full budget: all 24 fit
        TopologySnapshot t;
        for (uint64_t id = 1; id <= 24; ++id)
            t.active.push_back (rig.cue (id, 30.0));
        // The snapshot has to be in place before topologyReplaced is posted, since that command is
        // what announces it to the planner.
        rig.topology.set (t);
        rig.planner->start();
        rig.post (PlannerCommand::topologyReplaced);
        if (! pollUntil ([&] { return rig.listener.readyFor (1); }, 60000))
            state.SkipWithError ("contract not met");
        // The planner's own figure is used, so building the rig and the polling interval do not
        // count. SetIterationTime takes seconds: 250 ms is passed as 0.25.
        state.SetIterationTime (rig.planner->statsSnapshot().lastReadyMs / 1000.0);
        // Assigned rather than added up, so the counter shows the last iteration while the
        // reported time covers them all.
        state.counters["ready_ms"] = rig.planner->statsSnapshot().lastReadyMs;
    }
    // 24 cues of 30 s at 48000 frames, 8 bytes a frame (two float channels): 276,480,000 bytes,
    // about 263.7 MiB.
    state.counters["audio_MiB"] = 24.0 * 30 * 48000 * 8 / (1 << 20);
}
BENCHMARK (BM_PlannerContractReady24Cues)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_PlannerTriggerToDecodeStart (benchmark::State& state)
{
    for (auto _ : state)
    {
        RampDecoder ramps (2);
        TimedDecoder decoder (ramps);
        FakeTopology topology;
        FakeHeat heat;
        FakeHostInfo host (16ull << 30);
        FakeMeta meta;
        RecordingListener listener;
        auto config = PlannerRig::defaultConfig();
        host::StreamArmerService armer (decoder, 2, [] { return int64_t (144000); });
        auto planner = std::make_unique<PreloadPlanner> (config, topology, heat, decoder, armer, meta, host, listener);

        TopologySnapshot t;
        for (uint64_t id = 1; id <= 24; ++id) // background: 24 full decodes of 100 s
        {
            ramps.addMedia (id, { 4800000, false, false, nullptr });
            t.active.push_back ({ id, id, 0, 4800000, 0 });
        }
        // Cue 100 is visible, not active, and 20 s long: its 960000 frames are well over the
        // decoder's 144000 threshold, so opening it whole gets stamped.
        ramps.addMedia (100, { 960000, false, false, nullptr });
        t.visible.push_back ({ 100, 100, 0, 960000, 0 });
        topology.set (t);
        planner->start();
        planner->postCommand ({ PlannerCommand::topologyReplaced, 0.0 });
        // Looked up afresh at each use, because the index is negative until the planner has
        // registered the cue; the wait below tests for that before asking for its residency.
        const auto index = [&] { return planner->findCue (100); };
        pollUntil ([&] { return index() >= 0 && planner->residencyOf (index()) == toByte (ResidencyState::HeadReady); });
        pollUntil ([&] { return ramps.framesRead() > 4800000; }); // background decodes under way

        // Set only after the cue's head is ready, so earlier opens of media 100 leave openedAt at
        // 0 and cannot end the wait early.
        decoder.watched.store (100);
        const auto pressed = Clock::now();
        planner->pushTrigger (index());
        if (! pollUntil ([&] { return decoder.openedAt.load() != 0; }))
            state.SkipWithError ("trigger never reached a decoder");
        // The stamp was taken on the decoding side with the same clock as pressed, so the delay of
        // the polling loop does not enter the difference.
        const auto started = Clock::time_point (Clock::duration (decoder.openedAt.load()));
        state.SetIterationTime (std::chrono::duration<double> (started - pressed).count());
        // 1 when cue 24, the last one added to the background, is still not fully decoded, which
        // shows that the trigger competed with other work.
        state.counters["background_busy"] = planner->residencyOf (planner->findCue (24)) != toByte (ResidencyState::FullReady);
        // Ends the planner while the decoder, armer and fakes given to its constructor still
        // exist.
        planner.reset();
    }
}
BENCHMARK (BM_PlannerTriggerToDecodeStart)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);

void BM_PlannerSixteenStreamsRealTime (benchmark::State& state)
{
    constexpr int blockFrames = 256;
    constexpr double seconds = 3.0;
    for (auto _ : state)
    {
        RampDecoder decoder (2);
        host::StreamArmerService armer (decoder, 2, [] { return int64_t (144000); });
        std::vector<uint64_t> handles;
        for (uint64_t id = 1; id <= 16; ++id)
        {
            decoder.addMedia (id, { 48000 * 60, false, false, nullptr });
            // Each stream is 60 s long, so none reaches its end within the 3 s run and a short
            // read cannot be the end of the media.
            handles.push_back (armer.arm (id, 0, 48000 * 60));
        }

        // The audio callback: every block period, 256 frames from each stream.
        std::vector<float> buffer (blockFrames * 2);
        int64_t underruns = 0, blocks = 0;
        const auto period = std::chrono::duration<double> (blockFrames / 48000.0);
        auto next = Clock::now();
        const auto end = next + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
        while (Clock::now() < end)
        {
            // A short read counts as one underrun however many frames are missing. The streams
            // share one buffer because the samples are not looked at.
            for (const auto h : handles)
                if (host::StreamSlot::fromHandle (h)->read (buffer.data(), blockFrames) < blockFrames)
                    ++underruns;
            ++blocks;
            // Counted from the previous deadline, not from now, so a late wake-up does not push
            // back later blocks. 256 frames last about 5.33 ms, which gives about 563 blocks in 3
            // s.
            next += std::chrono::duration_cast<Clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
        state.counters["underruns"] = double (underruns);
        // Reads over all 16 streams, the total to set underruns against: 563 blocks make 9008.
        state.counters["stream_blocks"] = double (blocks * 16);
        for (const auto h : handles)
            armer.release (h);
    }
}
BENCHMARK (BM_PlannerSixteenStreamsRealTime)->Unit (benchmark::kSecond)->Iterations (1);

// CPU time of all threads in the process, so the planner's threads are included without being
// known here.
double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double (ts.tv_sec) + double (ts.tv_nsec) / 1e9;
}

void BM_PlannerIdleCpu (benchmark::State& state)
{
    for (auto _ : state)
    {
        PlannerRig rig;
        TopologySnapshot t;
        for (uint64_t id = 1; id <= 24; ++id)
            t.active.push_back (rig.cue (id, 5.0));
        const auto others = static_cast<uint64_t> (state.range (0));
        // Ids from 100 up keep clear of the active cues 1 to 24.
        for (uint64_t id = 100; id < 100 + others; ++id)
            t.other.push_back (rig.cue (id, 5.0));
        rig.topology.set (t);
        rig.planner->start();
        rig.post (PlannerCommand::topologyReplaced);
        // Idle here means the contract is met and each other cue has had its metadata looked up,
        // 960 lookups for 960 cues.
        pollUntil ([&] { return rig.listener.readyFor (1) && rig.planner->statsSnapshot().contractsReady == 1
                              && rig.meta.lookups.load() == int (others); });
        // With no other cues the id would be 99, which is not registered, so that case is let
        // through first.
        pollUntil ([&] { return others == 0 || rig.state (100 + others - 1) == ResidencyState::MetaOnly; });

        const auto cpu0 = processCpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for (std::chrono::seconds (2));
        const auto cpu = processCpuSeconds() - cpu0;
        // The measured time is the divisor because a sleep may overrun its 2 s. 0.01 s of CPU over
        // 2 s gives 0.5 percent.
        const auto wall = std::chrono::duration<double> (Clock::now() - wall0).count();
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["registered_cues"] = rig.planner->registeredCount();
    }
}
BENCHMARK (BM_PlannerIdleCpu)->Arg (0)->Arg (960)->Arg (4000)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace
