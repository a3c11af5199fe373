// The instance layer's work on the message thread, against its budget of 3 % of
// one 33 ms tick (0.99 ms): the heartbeat with 4 held Set locks and 8 peers, a
// linked stop sent to 8 peers, and a drain of 10 commands. Then the time from
// one instance's send to another's applied stop, with the receiver draining
// every 100 ms as the main component's timer does.

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceCommandBus.h"
#include "setlifecycle/InstanceCoordinator.h"
#include "setlifecycle/InstanceFiles.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceLayer.h"
#include "setlifecycle/LinkedPlayback.h"
#include "setlifecycle/SetLockService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace plinova;

namespace
{
// Times the instance layer with several instances living in one process and sharing one temporary
// root. Folder creates that root under a random name, and each Instance starts its own layer on
// it. The first three cases add up the time of one call per iteration and pass the total to
// reportShareOfTick; the latency case instead runs the receiver on a second thread and compares
// timestamps. A Folder must be declared before the Instances that use it, so that they are
// destroyed before the root is deleted.
struct Folder
{
    Folder() { root.createDirectory(); }
    ~Folder() { root.deleteRecursively(); }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("plinova-bench-instances-"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    // Reads root, so it must stay declared after it.
    InstanceLayerFolders paths { root };
};

// One instance's layer, started as the main component starts it.
struct Instance : InstanceLayer
{
    // The layer has to be started before its session is configured and written. The same action
    // and group go into the session and into context, so what the instance publishes matches what
    // its linked playback calls use.
    Instance (const Folder& folder, CoordinationAction action, const juce::String& group)
    {
        start (folder.root);
        session.setCoordination (action, group, InstanceProtectionLevel::Normal);
        session.writeNow();
        context.commandsFolder = folder.paths.commands;
        context.action = action;
        context.group = group;
    }

    // Built from members of the InstanceLayer base, which is constructed before this field.
    LinkedPlaybackContext context { bus, coordinator, log, identity };
};

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The measured call's mean wall time and its share of one 33 ms tick.
void reportShareOfTick (benchmark::State& state, double totalMs)
{
    // The max avoids dividing by zero when no iteration has run.
    const auto mean = totalMs / (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["ms_per_call"] = mean;
    // A mean of 0.99 ms comes out as 3.0, the figure in budget_pct. The budget is printed for
    // comparison and doesn't fail the run.
    state.counters["pct_of_tick"] = mean / 33.0 * 100.0;
    state.counters["budget_pct"] = 3.0;
}

void BM_HeartbeatWithFourLocksAndEightPeers (benchmark::State& state)
{
    Folder folder;
    std::vector<std::unique_ptr<Instance>> peers;
    // The peers stay in scope for the whole case, so all eight are present in the shared root
    // during each heartbeat.
    for (int i = 0; i < 8; ++i)
        peers.push_back (std::make_unique<Instance> (folder, CoordinationAction::StatusOnly, "Main Show"));
    Instance self (folder, CoordinationAction::StopOthers, "Main Show");

    // Four different Set files with ids s0 to s3, acquired before the loop so that only the
    // heartbeat is timed.
    for (int i = 0; i < 4; ++i)
        self.locks.acquire (folder.root.getChildFile ("sets/Set " + juce::String (i) + ".plinova"), "s" + juce::String (i),
                            SetLockService::LockMode::ReadWrite);

    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = nowMs();
        self.coordinator.heartbeat();
        total += nowMs() - start;
    }

    reportShareOfTick (state, total);
}
BENCHMARK (BM_HeartbeatWithFourLocksAndEightPeers)->Unit (benchmark::kMicrosecond);

void BM_LinkedStopSentToEightPeers (benchmark::State& state)
{
    Folder folder;
    std::vector<std::unique_ptr<Instance>> peers;
    for (int i = 0; i < 8; ++i)
        peers.push_back (std::make_unique<Instance> (folder, CoordinationAction::StatusOnly, "Main Show"));
    Instance self (folder, CoordinationAction::StopOthers, "Main Show");

    int sent = 0;
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = nowMs();
        // sent keeps the last call's count, which the counter reports so that a reader can check
        // that all 8 peers were reached.
        sent = applyLinkedPlaybackOnLocalStart (self.context, 1, "user").sent;
        total += nowMs() - start;

        // Each peer's inbox is drained outside the timed span, so commands from earlier iterations
        // don't pile up.
        state.PauseTiming();
        for (auto& p : peers)
            p->bus.drainInbox (p->bus.inbox());
        state.ResumeTiming();
    }

    state.counters["sent"] = sent;
    reportShareOfTick (state, total);
}
BENCHMARK (BM_LinkedStopSentToEightPeers)->Unit (benchmark::kMicrosecond);

void BM_DrainOfTenCommands (benchmark::State& state)
{
    Folder folder;
    Instance receiver (folder, CoordinationAction::StatusOnly, "Main Show");
    Instance sender (folder, CoordinationAction::StopOthers, "Main Show");
    // Taken once and used as the address for every send.
    const auto target = receiver.session.snapshot();
    // Lives outside the loop, so the sequences accepted in one drain are still known in the next;
    // each send therefore takes a fresh number from nextSequence.
    AcceptedSequenceByGroup accepted;
    int stops = 0;
    juce::int64 commands = 0;
    double total = 0.0;

    for (auto _ : state)
    {
        // Queuing the ten commands is setup; only the drain that follows is measured.
        state.PauseTiming();
        for (int i = 0; i < 10; ++i)
            sender.bus.send (folder.paths.commands, target, "Main Show", sender.bus.nextSequence(), "latest_playback_started");
        state.ResumeTiming();

        const auto start = nowMs();
        const auto drained = drainLinkedPlaybackInbox (receiver.context, true, accepted, [&] { ++stops; });
        total += nowMs() - start;
        commands += drained.count;
    }

    state.counters["commands_per_drain"] = (double) commands / (double) state.iterations();
    // Counts calls of the stop callback, apart from commands_per_drain, because ten commands need
    // not lead to ten stops.
    state.counters["stops_per_drain"] = (double) stops / (double) state.iterations();
    reportShareOfTick (state, total);
}
BENCHMARK (BM_DrainOfTenCommands)->Unit (benchmark::kMicrosecond);

// From the sender's "remote_stop.sent" to the receiver's "remote_stop.applied".
void BM_SentToAppliedLatency (benchmark::State& state)
{
    Folder folder;
    Instance receiver (folder, CoordinationAction::StatusOnly, "Main Show");
    Instance sender (folder, CoordinationAction::StopOthers, "Main Show");

    std::atomic<bool> running { true };
    // Written by the receiver thread and read by this one, hence atomic. 0.0 means that no stop
    // has been applied yet.
    std::atomic<double> appliedAt { 0.0 };
    std::thread receiverTimer ([&]
    {
        AcceptedSequenceByGroup accepted;
        while (running)
        {
            drainLinkedPlaybackInbox (receiver.context, true, accepted,
                                      [&] { appliedAt = juce::Time::getMillisecondCounterHiRes(); });
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    });

    std::vector<double> latencies;
    juce::Random random (7);
    for (auto _ : state)
    {
        // Starts fall anywhere within the receiver's drain period.
        std::this_thread::sleep_for (std::chrono::milliseconds (random.nextInt (100)));
        // Cleared before the send, or the previous round's timestamp would end the wait at once.
        appliedAt = 0.0;
        const auto sentAt = juce::Time::getMillisecondCounterHiRes();
        applyLinkedPlaybackOnLocalStart (sender.context, 1, "user");
        // Polling each millisecond doesn't blur the result, because the latency uses the time
        // stored by the receiver's callback and not the moment this loop notices it.
        while (appliedAt == 0.0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        latencies.push_back (appliedAt - sentAt);
    }

    // The receiver sees this after at most one more sleep and drain. The join must come before the
    // locals it captured by reference are destroyed.
    running = false;
    receiverTimer.join();

    std::sort (latencies.begin(), latencies.end());
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    // With 60 samples, 59 * 0.95 is 56.05, so this picks index 56, the 57th smallest; the median
    // above picks index 30.
    state.counters["p95_ms"] = latencies[(size_t) ((double) (latencies.size() - 1) * 0.95)];
    state.counters["budget_p95_ms"] = 150.0;
}
// Wall time is reported because this thread spends most of each iteration asleep, which CPU time
// would hide.
BENCHMARK (BM_SentToAppliedLatency)->Iterations (60)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

