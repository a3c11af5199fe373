/*
 * Keeps the audio of registered cues resident at the level the topology asks of them: metadata, a
 * decoded head, or a whole decode or armed stream. One planning thread is woken by triggers,
 * completions and commands; a plan pass turns the topology into a decision per cue and enqueues
 * jobs, and the worker pool hands the results back as completions for that thread to publish into
 * the slots. Readers pin a slot, so buffers taken out of a pinned slot are parked until reclaim()
 * finds it unpinned. A slot's version and generation tell an outdated result from a current one.
 */
#include "residency/PreloadPlanner.h"

#include "engine/WholeDecodeLimit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace plinova
{
namespace
{
// Slots hold their state as a byte. Tests such as state >= stHead depend on the order of the
// enumerators, so reordering them changes what the planner decides.
constexpr uint8_t stEmpty = toByte (ResidencyState::Empty);
constexpr uint8_t stMeta = toByte (ResidencyState::MetaOnly);
constexpr uint8_t stHead = toByte (ResidencyState::HeadReady);
constexpr uint8_t stPromoting = toByte (ResidencyState::Promoting);
constexpr uint8_t stStream = toByte (ResidencyState::StreamArmed);
constexpr uint8_t stFull = toByte (ResidencyState::FullReady);
constexpr uint8_t stFaulted = toByte (ResidencyState::Faulted);

// 2,147,483,648 bytes. A region of exactly this size still passes the test in allocateRegion; one
// frame more is refused.
constexpr int64_t maxRegionBytes = int64_t (1) << 31;

// A NaN passes through unchanged because both comparisons are false, which is why the
// floating-point settings go through an isfinite test first.
template <typename T>
T clampTo (T value, T low, T high)
{
    return value > high ? high : (value < low ? low : value);
}

double finiteOr (double value, double fallback)
{
    return std::isfinite (value) ? value : fallback;
}

// The division tests for overflow before the product is formed. A sum of sizes that is too large
// therefore stays at the maximum and fails a budget test, where a wrapped one could pass it.
uint64_t saturatingMul (uint64_t a, uint64_t b) noexcept
{
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return std::numeric_limits<uint64_t>::max();
    return a * b;
}

uint64_t saturatingAdd (uint64_t a, uint64_t b) noexcept
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Truncation of seconds x rate, kept inside int64.
int64_t framesOf (double seconds, double rate) noexcept
{
    const double frames = seconds * rate;
    // Written as a negated comparison so that NaN gives 0 frames, as zero and negative products
    // do.
    if (! (frames > 0.0))
        return 0;
    // 9.0e18 lies just under 2^63, so the cast below stays in range. For ordinary input, 3.0 s at
    // 48000 gives 144000 frames.
    if (frames >= 9.0e18)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t> (frames);
}

// While the stream of a stolen slot is on its way back to the armer, a
// waiter does not steal another one.
constexpr int64_t stealSettleNanos = 20'000'000;
} // namespace

// FNV-1a over the eight bytes of the id, lowest byte first, so ids that differ in a few bits still
// spread over the buckets.
size_t PreloadPlanner::CueIdHash::operator() (uint64_t id) const noexcept
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i)
    {
        h ^= (id >> (8 * i)) & 0xffu;
        h *= 0x100000001b3ull;
    }
    return static_cast<size_t> (h);
}

// Brings every setting here into a range the rest of the planner can divide, multiply and allocate
// with. A rate of 4000 becomes 8000 and an infinite one 48000; a cueCapacity of 0 becomes 1, so
// the slot array is not empty.
PlannerConfig PreloadPlanner::normaliseConfig (PlannerConfig c) noexcept
{
    c.sampleRate = std::isfinite (c.sampleRate) ? clampTo (c.sampleRate, 8000.0, 384000.0) : 48000.0;
    c.channels = clampTo (c.channels, 1, 8);
    c.headSeconds = clampTo (finiteOr (c.headSeconds, 3.0), 0.01, 30.0);
    c.maxFullSeconds = clampTo (finiteOr (c.maxFullSeconds, 120.0), 1.0, 36000.0);
    c.headroomFraction = clampTo (finiteOr (c.headroomFraction, 0.2), 0.0, 1.0);
    c.decodeChunkFrames = clampTo (c.decodeChunkFrames, 64, 1048576);
    c.decodeWorkers = clampTo (c.decodeWorkers, 1, 64);
    c.contractDeadlineSeconds = clampTo (finiteOr (c.contractDeadlineSeconds, 5.0), 0.0, 600.0);
    c.cueCapacity = clampTo (c.cueCapacity, 1, 65536);
    return c;
}

// Returns null for every refusal: a bad shape, a size over a limit, the gate, the whole-decode
// total or a failed allocation. Callers treat null as no memory and must not expect an exception.
AudioRegionPtr PreloadPlanner::allocateRegion (int64_t frames, int32_t channels, uint8_t kind, ResidentBytes& counters,
                                               const std::function<bool (uint8_t, int64_t)>& gate) noexcept
{
    if (frames <= 0 || channels < 1 || channels > 8)
        return nullptr;
    const int64_t bytesPerFrame = int64_t (channels) * 4;
    // Checked by division before multiplying. With 2 channels a frame is 8 bytes, so 144000 frames
    // come to 1,152,000 bytes.
    if (frames > std::numeric_limits<int64_t>::max() / bytesPerFrame)
        return nullptr;
    const int64_t bytes = frames * bytesPerFrame;
    if (bytes > maxRegionBytes || (kind == AudioRegion::fullKind && (uint64_t) bytes > WholeDecodeLimit::bytes()))
        return nullptr;

    // A full region is a whole decode: its bytes count in the total all
    // whole decodes hold from before it is allocated until it is freed. One
    // refused here plays from its head and a stream.
    WholeDecodeLimit::Reservation reservation;
    // The gate is a std::function and the refusal text is a string, so both can throw. The
    // function is noexcept, and an exception leaving it would end the program.
    try
    {
        if (gate && ! gate (kind, bytes))
            return nullptr;
        if (kind == AudioRegion::fullKind)
        {
            juce::String refusal;
            reservation = WholeDecodeLimit::reserve ((uint64_t) bytes, 0.0, &refusal);
            if (! reservation)
            {
                juce::Logger::writeToLog ("[planner] full region refused: " + refusal);
                return nullptr;
            }
        }
    }
    catch (...)
    {
        return nullptr;
    }

    std::unique_ptr<float[]> samples (new (std::nothrow) float[static_cast<size_t> (frames * channels)]);
    if (samples == nullptr)
        return nullptr;
    AudioRegionPtr region (new (std::nothrow) AudioRegion (std::move (samples), frames, channels, kind, bytes, &counters));
    // The reservation moves into the region and so lives as long as the samples do. On the null
    // paths it is a local and goes at return.
    if (region != nullptr)
        region->reservation = std::move (reservation);
    return region;
}

// The config is normalised before anything is sized from it. No thread starts here; until start()
// runs, commands posted are dropped because running_ is not yet set.
PreloadPlanner::PreloadPlanner (PlannerConfig config, ITopologySource& topology, IHeatProvider& heat,
                                IDecoderService& decoder, IStreamArmer& armer, IMetaSource& meta,
                                IHostInfo& hostInfo, IPlannerListener& listener, PlannerHooks hooks)
    : config_ (normaliseConfig (config)),
      topology_ (topology),
      heat_ (heat),
      decoder_ (decoder),
      armer_ (armer),
      meta_ (meta),
      hostInfo_ (hostInfo),
      listener_ (listener),
      hooks_ (std::move (hooks)),
      sampleRate_ (config_.sampleRate)
{
    tier_ = PlannerMemoryBudget::tierForTotalBytes (hostInfo_.totalBytes());
    // Computed as if all memory were free, to have a usable budget before the first plan pass
    // recomputes it from the host's free fraction.
    budget_ = PlannerMemoryBudget::compute (tier_, 1.0, config_.maxFullSeconds);
    // Allocated once at full capacity and not resized, so references to slots and the generation
    // pointers given to jobs stay valid.
    slots_ = std::make_unique<CueSlot[]> (static_cast<size_t> (config_.cueCapacity));
    registry_.reserve (static_cast<size_t> (config_.cueCapacity));
    streamWaiters_.reserve (64);

    pool_ = std::make_unique<DecodeWorkerPool> (
        config_, resident_, decoder_, armer_, meta_,
        [this] (Completion&& completion)
        {
            {
                // Runs on the thread that finished the job. It just queues the result and wakes
                // the planning thread, which alone publishes results into the slots while the
                // planner runs.
                std::lock_guard lock (completionMutex_);
                completions_.push_back (std::move (completion));
            }
            wake_.signal();
        },
        hooks_);
}

PreloadPlanner::~PreloadPlanner()
{
    // The threads have to be gone first, because releaseAllResidency empties the slots without
    // looking at pins. No reader may hold a slot by this time.
    stop();
    releaseAllResidency();
}

// A second call starts nothing and reports whether the planner is running. After a failed start or
// a stop it stays false for good, with the reason for a failed start in disabledReason_.
bool PreloadPlanner::start()
{
    if (started_)
        return running_.load();
    started_ = true;

    // Set before the threads exist, since the planning thread leaves its loop as soon as it reads
    // false.
    running_.store (true);
    try
    {
        pool_->startWorkers();
        planningThread_ = makePlannerThread (hooks_.threadFactory, [this] { runPlanningThread(); });
    }
    catch (const std::exception& e)
    {
        disabledReason_ = std::string ("PreloadPlanner disabled \xe2\x80\x94 could not start a thread: ") + e.what();
        // Some workers may already run when a later thread fails to start, so the failure takes
        // the full stop path.
        stop();
        return false;
    }
    return true;
}

// The order matters: the planning thread ends before the pool so that it enqueues nothing more,
// and the pool ends before the leftover completions are collected so that late results are among
// them.
void PreloadPlanner::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    started_ = true; // a stopped planner never starts again

    {
        // postCommand tests running_ under the same mutex, so a command is either queued before
        // this point or dropped.
        std::lock_guard lock (commandMutex_);
        running_.store (false);
    }
    wake_.signal();
    // A thread cannot join itself, so a stop made from the planning thread leaves the join out.
    if (planningThread_.joinable() && planningThread_.get_id() != std::this_thread::get_id())
        planningThread_.join();

    pool_->shutdown();

    std::deque<Completion> left;
    {
        std::lock_guard lock (completionMutex_);
        left.swap (completions_);
    }
    // Unhandled results may own stream handles, which go back to the armer here; dropping the
    // completion alone would not return them.
    for (auto& completion : left)
        releaseCompletion (completion);
}

// A cue already known gets its old index back and its stored region is left as it is;
// buildCandidates compares the region and updates it. Slots are given out in rising order and are
// not reused, so an index stays with its cue. Returns -1 when the capacity is used up.
int32_t PreloadPlanner::registerCue (const TopologyEntry& entry)
{
    std::lock_guard lock (registryMutex_);
    if (const auto found = registry_.find (entry.cueId); found != registry_.end())
        return found->second;

    const auto count = registered_.load (std::memory_order_relaxed);
    if (count >= config_.cueCapacity)
    {
        counters_.registrationsRefused.fetch_add (1);
        return -1;
    }

    auto& slot = slots_[static_cast<size_t> (count)];
    slot.cueId = entry.cueId;
    slot.mediaRef = entry.mediaRef;
    slot.startFrame = std::max<int64_t> (0, entry.startFrame);
    slot.lengthFrames = entry.lengthFrames;
    slot.loop = entry.loop;
    registry_.emplace (entry.cueId, count);
    // Stored last and with release order, so a thread that sees the new count with acquire order
    // also sees the slot filled in.
    registered_.store (count + 1, std::memory_order_release);
    return count;
}

int32_t PreloadPlanner::findCue (uint64_t cueId) const
{
    std::lock_guard lock (registryMutex_);
    const auto found = registry_.find (cueId);
    return found == registry_.end() ? -1 : found->second;
}

uint8_t PreloadPlanner::residencyOf (int32_t index) const noexcept
{
    if (index < 0 || index >= registeredCount())
        return 0;
    return slots_[static_cast<size_t> (index)].state.load();
}

// Safe from any thread while the planner lives is not implied for a stopped one: commands posted
// then are dropped without notice.
void PreloadPlanner::postCommand (PlannerCommand command)
{
    {
        std::lock_guard lock (commandMutex_);
        if (! running_.load())
            return;
        const bool coalesces = command.kind == PlannerCommand::replan || command.kind == PlannerCommand::reclaimRetired
                               || command.kind == PlannerCommand::reclaimRetiredAlt;
        // Merges with the newest queued command alone, so order is kept. A replan behind a replan
        // adds nothing, while a replan behind a rateChange is queued, as it must run after it.
        if (! (coalesces && ! commands_.empty() && commands_.back().kind == command.kind))
            commands_.push_back (command);
    }
    wake_.signal();
}

size_t PreloadPlanner::queuedCommandCount() const
{
    std::lock_guard lock (commandMutex_);
    return commands_.size();
}

bool PreloadPlanner::isIdle() const
{
    if (! running_.load())
        return true;
    // Whatever is handed to the planning thread wakes it first: a command,
    // a completion (its job still counted) or a trigger is seen here even
    // when the thread has not yet woken for it.
    return waitingForWork_.load (std::memory_order_acquire) && jobsOutstanding_.load() == 0
        && triggerRead_.load (std::memory_order_acquire) == triggerWrite_.load (std::memory_order_acquire)
        && queuedCommandCount() == 0;
}

// The counters are read one after another, so a snapshot taken while the planner works can mix
// values of neighbouring moments. Times are kept in microseconds: 2500 is given as 2.5 ms.
PlannerStats PreloadPlanner::statsSnapshot() const noexcept
{
    PlannerStats s;
    s.registrationsRefused = counters_.registrationsRefused.load();
    s.metaFailures = counters_.metaFailures.load();
    s.triggerOverflows = counters_.triggerOverflows.load();
    s.staleCompletions = counters_.staleCompletions.load();
    s.allocFailures = counters_.allocFailures.load();
    s.streamSteals = counters_.streamSteals.load();
    s.streamWaitsWithoutVictim = counters_.streamWaitsWithoutVictim.load();
    s.contractsDegraded = counters_.contractsDegraded.load();
    s.faults = counters_.faults.load();
    s.contractsReady = counters_.contractsReady.load();
    s.lastReadyMs = double (counters_.lastReadyMicros.load()) / 1000.0;
    s.maxReadyMs = double (counters_.maxReadyMicros.load()) / 1000.0;
    return s;
}

// The producing side of a ring with one producer and one consumer; two threads must not push at
// once, since the write count is read and stored without a compare. It takes no lock here and
// reports false, with the overflow counted, when the ring is full.
bool PreloadPlanner::pushTrigger (int32_t index) noexcept
{
    const auto write = triggerWrite_.load (std::memory_order_relaxed);
    const auto read = triggerRead_.load (std::memory_order_acquire);
    // Both counts run on past the ring size and the modulo picks the cell, so their difference is
    // the number of triggers still unread.
    if (write - read >= triggerRingSize)
    {
        counters_.triggerOverflows.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    triggerRing_[write % triggerRingSize] = index;
    // The release store comes after the cell is written, so the planning thread cannot read an
    // index that is not there yet.
    triggerWrite_.store (write + 1, std::memory_order_release);
    wake_.signal();
    return true;
}

// ---- planning thread --------------------------------------------------------

void PreloadPlanner::runPlanningThread()
{
    // A round goes triggers, stream waiters, consumed streams, completions, commands, deadline.
    // Triggers come first because they stem from cues being played, and commands come after
    // completions so that a replan posted by a completion runs in the same round.
    while (running_.load())
    {
        waitForWork();
        if (! running_.load())
            break;

        for (;;)
        {
            const auto read = triggerRead_.load (std::memory_order_relaxed);
            if (read == triggerWrite_.load (std::memory_order_acquire))
                break;
            const auto index = triggerRing_[read % triggerRingSize];
            // The index is copied out before the cell is given back, because the producer may
            // overwrite the cell as soon as the read count moves.
            triggerRead_.store (read + 1, std::memory_order_release);
            handleTrigger (index);
        }

        serviceStreamWaiters();
        retireConsumedStreams();

        for (;;)
        {
            Completion completion;
            {
                // The lock covers just the removal; workers can deliver further results while this
                // one is handled, and the loop picks those up too.
                std::lock_guard lock (completionMutex_);
                if (completions_.empty())
                    break;
                completion = std::move (completions_.front());
                completions_.pop_front();
            }
            handleCompletion (std::move (completion));
        }

        for (;;)
        {
            PlannerCommand command;
            {
                std::lock_guard lock (commandMutex_);
                if (commands_.empty())
                    break;
                command = commands_.front();
                commands_.pop_front();
            }
            if (command.kind == PlannerCommand::reclaimRetired || command.kind == PlannerCommand::reclaimRetiredAlt)
                reclaim();
            else if (command.kind == PlannerCommand::rateChange)
            {
                // A rate that is unusable or unchanged returns false, and then no new contract is
                // opened for it.
                if (applyRateChange (command.rate))
                    planPass (PlannerCommand::rateChange);
            }
            else
                planPass (command.kind);
        }

        // Reports a contract once when its deadline passes with urgent jobs still open. It can
        // still be reported ready later, when the last of them is done, since contractReadyFired_
        // stays 0.
        if (contractReadyFired_ == 0 && contractDegradedFired_ == 0 && pendingUrgent_ > 0
            && config_.contractDeadlineSeconds > 0.0 && nowNanos() >= deadline_)
        {
            contractDegradedFired_ = 1;
            counters_.contractsDegraded.fetch_add (1);
            listener_.onContractDegraded (contractEpoch_.load(), static_cast<uint64_t> (pendingUrgent_));
            // Demotions normally wait for the contract to be met; once it is late they are carried
            // out anyway, which gives memory back for the jobs still open.
            reclaim();
        }
    }
}

void PreloadPlanner::waitForWork()
{
    // Cues waiting for a stream slot are looked at every millisecond: a slot
    // comes free, or the voice that waits ends, without a signal.
    if (! streamWaiters_.empty())
    {
        wake_.waitFor (std::chrono::milliseconds (1));
        return;
    }
    // An open contract is reported degraded at its deadline.
    if (contractReadyFired_ == 0 && contractDegradedFired_ == 0 && pendingUrgent_ > 0 && config_.contractDeadlineSeconds > 0.0)
    {
        const auto left = deadline_ - nowNanos();
        // With the deadline already past there is no wait, and the loop goes straight on to the
        // degraded test.
        if (left > 0)
            wake_.waitFor (std::chrono::nanoseconds (left));
        return;
    }
    // The flag covers just this untimed wait. While cues wait for a stream or an undegraded
    // contract with a deadline is open, isIdle reports false.
    waitingForWork_.store (true, std::memory_order_release);
    wake_.wait();
    waitingForWork_.store (false, std::memory_order_release);
}

// Upgrades a cue that was triggered with just its head, or with a used-up stream, so that the rest
// is there to play. Cues with a whole decode, an unconsumed stream or nothing playable are left
// alone.
void PreloadPlanner::handleTrigger (int32_t index)
{
    if (index < 0 || index >= registeredCount())
        return;
    auto& slot = slots_[static_cast<size_t> (index)];
    const auto state = slot.state.load();
    if (state == stFaulted || state == stEmpty || state == stMeta || state == stFull)
        return;
    if (state == stStream)
    {
        const auto handle = slot.stream.load();
        if (handle == 0 || armer_.isConsumed (handle) == 0)
            return;
    }
    // A job already under way for this cue is left to finish; replacing it would throw away its
    // work.
    if (slot.jobInFlight != 0)
        return;

    slot.wantLevel = 3;
    slot.pendingDemote = 0;
    slot.state.exchange (stPromoting);

    // A stream needs a slot at the armer, so the cue queues as a waiter instead of enqueuing at
    // once. With a limit of 120 s at 48000, and no lower whole-decode cap, 5,760,000 frames go to
    // a stream and 5,759,999 are decoded whole.
    if (slot.streamFallback != 0 || slot.lengthFrames >= longestFullFrames())
    {
        slot.wantMode = 2;
        addWaiter (index);
    }
    else
    {
        slot.wantMode = 1;
        enqueueJob (slot, index, DecodeJob::fullDecode, 0, contractEpoch_.load(), false);
    }
}

// Turns the topology into one decision per cue. A replaced topology or a new rate opens a
// contract: the jobs its active cues need are urgent, and it is met when the last of them is
// settled. Other kinds replan within the current contract and leave its epoch and deadline alone.
void PreloadPlanner::planPass (uint8_t kind)
{
    const bool newContract = kind == PlannerCommand::topologyReplaced || kind == PlannerCommand::topologyReplacedAlt
                             || kind == PlannerCommand::rateChange;

    // Read afresh on each pass because free memory changes; under pressure the visible cues are
    // asked for metadata instead of heads.
    budget_ = PlannerMemoryBudget::compute (tier_, hostInfo_.freeFraction(), config_.maxFullSeconds);

    TopologySnapshot snapshot;
    topology_.snapshot (snapshot);

    if (newContract)
    {
        // Urgent jobs of the previous contract carry the old epoch, so from here on their
        // completions no longer count towards pendingUrgent_.
        contractEpoch_.fetch_add (1);
        pendingUrgent_ = 0;
        contractReadyFired_ = 0;
    }
    const auto epoch = contractEpoch_.load();

    std::vector<PlanCandidate> active, visible, spare, other;
    buildCandidates (snapshot.active, 3, active);
    buildCandidates (snapshot.visible, budget_.underPressure ? 1 : 2, visible);
    buildCandidates (snapshot.spare, 2, spare);
    buildCandidates (snapshot.other, 1, other);

    // The list is sorted hottest first, so whole decodes go to the hottest cues. One that does not
    // fit becomes a stream, and smaller ones after it may still fit: with a budget of 100, sizes
    // 60, 50 and 30 give full, stream, full, for a sum of 90.
    uint64_t fullSum = 0;
    for (auto& c : active)
    {
        if (c.mode != 1)
            continue;
        if (saturatingAdd (fullSum, c.bytes) > budget_.fullBudget)
        {
            c.mode = 2;
            c.bytes = 0;
        }
        else
            fullSum += c.bytes;
    }

    const auto headSize = static_cast<uint64_t> (headBytes());
    uint64_t headSum = 0;
    for (auto& c : visible)
    {
        if (c.level != 2)
            continue;
        // Every head is budgeted at the same size, even for a cue shorter than a head; visible
        // cues beyond the budget go down to metadata.
        if (saturatingAdd (headSum, headSize) > budget_.headBudget)
            c.level = 1;
        else
            headSum += headSize;
    }

    if (budget_.relaxed && ! budget_.underPressure)
    {
        // Streams for visible cues are an extra, given only when the heads of all visible and
        // spare cues fit beside the reserve. With a head budget of 100 and a headroomFraction of
        // 0.2, those heads may take at most 80.
        const auto reserve = static_cast<uint64_t> (double (budget_.headBudget) * config_.headroomFraction);
        const auto wanted = saturatingAdd (reserve, saturatingMul (headSize, visible.size() + spare.size()));
        if (wanted <= budget_.headBudget)
        {
            for (size_t i = 0; i < visible.size() && i < 4; ++i)
            {
                // The list falls in heat, so the first cue without any ends the search.
                if (! (visible[i].heat > 0.0f))
                    break;
                visible[i].level = 3;
                visible[i].mode = 2;
            }
        }
    }

    // A cue listed in several tiers must get a single decision; a second one from a lower tier
    // would mark for demotion what the first asked for. The order below sets who wins: active,
    // spare, visible, other.
    std::vector<uint8_t> seen (static_cast<size_t> (config_.cueCapacity), 0);
    auto dedupe = [&seen] (std::vector<PlanCandidate>& list)
    {
        list.erase (std::remove_if (list.begin(), list.end(),
                                    [&seen] (const PlanCandidate& c)
                                    {
                                        auto& mark = seen[static_cast<size_t> (c.index)];
                                        const bool duplicate = mark != 0;
                                        mark = 1;
                                        return duplicate;
                                    }),
                    list.end());
    };
    dedupe (active);
    dedupe (spare);
    dedupe (visible);
    dedupe (other);

    // Counts the urgent jobs this pass queues. It becomes pendingUrgent_ after all decisions, so
    // cues that are already ready do not hold the contract up.
    int urgentQueued = 0;
    for (const auto& c : active)
        applyDecision (c.index, c.level, c.mode, newContract ? 1 : 2, newContract, urgentQueued);
    for (const auto& c : spare)
        applyDecision (c.index, c.level, c.mode, 2, newContract, urgentQueued);
    for (const auto& c : visible)
        applyDecision (c.index, c.level, c.mode, 2, newContract, urgentQueued);
    for (const auto& c : other)
        applyDecision (c.index, c.level, c.mode, 3, newContract, urgentQueued);

    if (newContract)
    {
        pendingUrgent_ = urgentQueued;
        contractDegradedFired_ = 0;
        // The ready time and the deadline are measured from here, when the decisions have been
        // made and the jobs queued.
        passStart_ = nowNanos();
        // Nothing had to be queued as urgent, so the contract is met at once and no completion
        // will have to do it.
        if (urgentQueued == 0)
        {
            if (contractReadyFired_ == 0)
                contractMet (epoch);
        }
        else if (config_.contractDeadlineSeconds > 0.0)
        {
            deadline_ = passStart_ + static_cast<int64_t> (config_.contractDeadlineSeconds * 1.0e9);
        }
    }
}

// Registers the cues of one tier, brings changed regions up to date in their slots and returns
// candidates sorted by heat. Empty cues and cues refused for lack of capacity are left out.
void PreloadPlanner::buildCandidates (const std::vector<TopologyEntry>& entries, uint8_t level,
                                      std::vector<PlanCandidate>& out)
{
    const auto longest = longestFullFrames();
    out.reserve (entries.size());
    for (auto entry : entries)
    {
        if (entry.lengthFrames <= 0)
            continue;
        // registerCue stores the start clamped the same way. Without this, an entry starting at -5
        // would differ from its stored 0 on each pass and raise the version every time.
        entry.startFrame = std::max<int64_t> (0, entry.startFrame);

        const auto index = registerCue (entry);
        if (index < 0)
            continue;

        auto& slot = slots_[static_cast<size_t> (index)];
        if (slot.startFrame != entry.startFrame || slot.lengthFrames != entry.lengthFrames || slot.loop != entry.loop)
        {
            // Has to come before the version goes up: the job in flight will return as stale and
            // would then never be taken off the open contract.
            settleUrgent (slot);
            slot.startFrame = entry.startFrame;
            slot.lengthFrames = entry.lengthFrames;
            slot.loop = entry.loop;
            // Marks the resident audio and any job in flight as belonging to the old region.
            ++slot.version;
        }

        PlanCandidate c;
        c.index = index;
        c.level = level;
        c.heat = heat_.heatOf (entry.cueId);
        if (level == 3)
        {
            if (entry.lengthFrames < longest)
            {
                c.mode = 1;
                // For example, 5 s at 48000 in stereo is 240000 frames of 8 bytes, or 1,920,000
                // bytes.
                c.bytes = saturatingMul (static_cast<uint64_t> (entry.lengthFrames),
                                         static_cast<uint64_t> (config_.channels) * 4u);
            }
            else
                c.mode = 2;
        }
        out.push_back (c);
    }
    // The stable sort keeps the topology's own order among cues of equal heat, so plans do not
    // change from pass to pass without cause.
    std::stable_sort (out.begin(), out.end(), [] (const PlanCandidate& a, const PlanCandidate& b) { return a.heat > b.heat; });
}

// Lets a pass keep a job that already does the same work on the same version. Urgent requests do
// not reuse one, because the job in flight carries an older epoch and would not count for the new
// contract.
bool PreloadPlanner::alreadyQueued (const CueSlot& slot, uint8_t type, uint8_t priority) const noexcept
{
    return priority != 1 && slot.jobInFlight != 0 && slot.inflightType == type && slot.inflightVersion == slot.version;
}

// Compares what a slot has with what is wanted. Level 1 wants metadata, 2 a head, 3 a whole decode
// (mode 1) or a stream with a head (mode 2). Upgrades are queued as jobs; downgrades are only
// marked here and are carried out by reclaim().
void PreloadPlanner::applyDecision (int32_t index, uint8_t level, uint8_t mode, uint8_t priority, bool newContract,
                                    int& urgentQueued)
{
    auto& slot = slots_[static_cast<size_t> (index)];
    const auto epoch = contractEpoch_.load();

    // A new contract forgets that memory ran out earlier, so a cue that fell back to a stream may
    // try a whole decode again.
    slot.wantLevel = level;
    if (newContract)
        slot.streamFallback = 0;
    const uint8_t effectiveMode = (level == 3 && slot.streamFallback != 0) ? 2 : mode;
    slot.wantMode = effectiveMode;

    // The cue is wanted at least as high as it was to be lowered to, so the earlier demotion is
    // withdrawn; the branches below mark a new one where it is still due.
    if (slot.pendingDemote != 0 && level >= slot.pendingDemoteLevel)
        slot.pendingDemote = 0;

    const auto state = slot.state.load();
    // A faulted cue is tried again by a new contract and not by a replan; otherwise a cue that
    // cannot be decoded would fail on each one.
    if (state == stFaulted && ! newContract)
        return;

    const bool versionCurrent = slot.headVersion == slot.version;

    auto queue = [&] (uint8_t type, bool needHead)
    {
        if (alreadyQueued (slot, type, priority))
            return;
        enqueueJob (slot, index, type, priority, epoch, needHead);
        if (priority == 1)
            ++urgentQueued;
    };
    auto markDemote = [&slot] (uint8_t target)
    {
        slot.pendingDemoteLevel = target;
        slot.pendingDemote = 1;
    };

    if (level <= 1)
    {
        if (state == stMeta)
        {
            cancelJob (slot);
            return;
        }
        // More is resident than wanted. Work in flight would add to it, so it is cancelled before
        // the demotion is marked.
        if (state >= stHead)
        {
            cancelJob (slot);
            markDemote (1);
            return;
        }
        queue (DecodeJob::metadata, false);
        return;
    }

    if (level == 2)
    {
        if (state == stHead && versionCurrent)
        {
            cancelJob (slot);
            return;
        }
        // The head needed here can be part of what the cue already has, so no job is queued;
        // demote() keeps it or cuts it from the full region.
        if (state == stPromoting || state == stStream || state == stFull)
        {
            cancelJob (slot);
            markDemote (2);
            return;
        }
        queue (DecodeJob::head, false);
        return;
    }

    if (effectiveMode == 1)
    {
        if (state == stFull && versionCurrent)
        {
            cancelJob (slot);
            return;
        }
        // Promoting is used where the slot already has audio. An empty or metadata-only slot keeps
        // its state until the result arrives.
        if (state == stHead || state == stPromoting || state == stStream || state == stFull)
            slot.state.exchange (stPromoting);
        queue (DecodeJob::fullDecode, false);
        return;
    }

    if (state == stStream)
    {
        if (versionCurrent)
        {
            cancelJob (slot);
            return;
        }
        slot.state.exchange (stPromoting);
    }
    else if (state == stHead || state == stPromoting)
        slot.state.exchange (stPromoting);
    else if (state == stFull)
        markDemote (3);
    // The job decodes a head as well unless the slot has a current one, since a stream is played
    // after its head.
    queue (DecodeJob::streamArm, ! headCurrent (slot));
}

// Publishes a finished job into its slot, or disposes of it when the slot has moved on. Whatever
// the outcome, what the completion still owns at the end is released and its urgent share is
// settled.
void PreloadPlanner::handleCompletion (Completion c)
{
    jobsOutstanding_.fetch_sub (1);
    if (c.index < 0 || c.index >= registeredCount())
    {
        releaseCompletion (c);
        counters_.staleCompletions.fetch_add (1);
        return;
    }

    auto& slot = slots_[static_cast<size_t> (c.index)];
    const bool urgent = c.priority == 1 && c.epoch == contractEpoch_.load();
    // Cancelling or replacing a job raises the slot's generation. A late result of the old job
    // then must not clear jobInFlight, which may belong to its successor.
    const bool sameGeneration = c.generation == slot.generation.load();
    // The generation can match while the version does not, when the cue's region changed with the
    // job still running.
    const bool stale = ! sameGeneration || c.version != slot.version;
    if (sameGeneration)
        slot.jobInFlight = 0;

    bool fault = false;
    if (stale || c.status == Completion::cancelled)
    {
        releaseCompletion (c);
        counters_.staleCompletions.fetch_add (1);
    }
    else if (c.status == Completion::noMemory)
    {
        releaseCompletion (c);
        counters_.allocFailures.fetch_add (1);
        // The replan reads free memory again and lets the budgets follow it.
        postCommand ({ PlannerCommand::replan, 0.0 });
        // The first shortage on a cue wanted at level 3 is answered with a stream, which needs far
        // less memory than a whole decode. A second one finds streamFallback set and faults the
        // cue.
        if (slot.streamFallback == 0 && slot.wantLevel == 3
            && (c.type == DecodeJob::fullDecode || c.type == DecodeJob::streamArm))
        {
            slot.streamFallback = 1;
            if (c.type == DecodeJob::fullDecode)
                slot.wantMode = 2;
            enqueueJob (slot, c.index, DecodeJob::streamArm, c.priority, c.epoch, ! headCurrent (slot));
            // The replacement inherits the urgent share. The settlement at the end takes one off
            // for the failed job, so a count of 3 goes to 4 and back to 3.
            if (urgent)
                ++pendingUrgent_;
        }
        else
            fault = true;
    }
    else if (c.status == Completion::failed)
    {
        // A metadata failure does not fault the cue. Its state is unchanged, so a later pass can
        // ask again.
        if (c.type == DecodeJob::metadata)
        {
            releaseCompletion (c);
            // With no free slot at the armer the failure is a matter of supply, not of the media,
            // so the cue keeps or takes its head and is not faulted.
            counters_.metaFailures.fetch_add (1);
        }
        else if (c.type == DecodeJob::streamArm && (c.head != nullptr || headCurrent (slot)) && armer_.freeSlots() == 0)
        {
            AudioRegion* oldHead = nullptr;
            // The counter goes up before and after a change to the slot, so a reader that compares
            // it around its own read can tell that the two overlapped.
            slot.publishSeq.fetch_add (1);
            if (c.head != nullptr)
            {
                oldHead = slot.head.exchange (c.head.release());
                slot.headVersion = c.version;
            }
            const auto state = slot.state.load();
            if (state != stStream && state != stFull)
                slot.state.exchange (stHead);
            slot.publishSeq.fetch_add (1);
            disposeRegion (slot, oldHead);
            releaseCompletion (c);

            const auto now = slot.state.load();
            // Waits for a stream slot only if a trigger or a waiter asked for this job and the cue
            // is still pinned by a reader.
            if (c.priority == 0 && slot.pins.load() != 0 && now >= stHead && now != stFaulted)
                addWaiter (c.index);
        }
        else
        {
            releaseCompletion (c);
            fault = true;
        }
    }
    else
    {
        if (c.type == DecodeJob::fullDecode)
            slot.streamFallback = 0;

        switch (c.type)
        {
            case DecodeJob::metadata:
                // Adds the difference, so metadata read twice is counted once: 0 to 200 bytes adds
                // 200, and 200 again adds 0.
                resident_.byKind[ResidentBytes::metadata].fetch_add (c.metaBytes - slot.metaBytes);
                slot.metaBytes = c.metaBytes;
                if (slot.state.load() == stEmpty)
                    slot.state.exchange (stMeta);
                break;

            case DecodeJob::head:
            {
                slot.publishSeq.fetch_add (1);
                auto* old = slot.head.exchange (c.head.release());
                const auto state = slot.state.load();
                // A slot that is promoting, streaming or full keeps its state; a head arriving
                // late must not lower it.
                if (state < stHead || state == stFaulted)
                {
                    slot.state.exchange (stHead);
                    slot.headVersion = c.version;
                }
                else if (state == stHead)
                    slot.headVersion = c.version;
                slot.publishSeq.fetch_add (1);
                disposeRegion (slot, old);
                break;
            }

            case DecodeJob::fullDecode:
            {
                slot.publishSeq.fetch_add (1);
                auto* oldFull = slot.full.exchange (c.full.release());
                const auto oldStream = slot.stream.exchange (0);
                // headVersion vouches for the whole published content, the full region or stream
                // included, not for the head alone.
                slot.headVersion = c.version;
                slot.state.exchange (stFull);
                slot.publishSeq.fetch_add (1);
                // Disposed of after the swap: a reader that pins from now on finds the new
                // pointers, and one that pinned earlier makes the old ones go to the retired
                // lists.
                disposeRegion (slot, oldFull);
                disposeStream (slot, oldStream);
                break;
            }

            case DecodeJob::streamArm:
            {
                slot.publishSeq.fetch_add (1);
                AudioRegion* oldHead = nullptr;
                if (c.head != nullptr)
                    oldHead = slot.head.exchange (c.head.release());
                const auto oldStream = slot.stream.exchange (c.stream);
                // The slot owns the stream now. Without this, the releaseCompletion below would
                // release the handle just published.
                c.stream = 0;
                slot.headVersion = c.version;
                slot.state.exchange (stStream);
                slot.publishSeq.fetch_add (1);
                disposeRegion (slot, oldHead);
                disposeStream (slot, oldStream);
                break;
            }

            default:
                releaseCompletion (c);
                break;
        }
        releaseCompletion (c);
    }

    if (fault)
        faultCue (slot);

    // Stale results are left out because settleUrgent already took their share when the job was
    // cancelled, replaced or outdated; counting them again would report the contract too early.
    if (urgent && ! stale && c.status != Completion::cancelled && pendingUrgent_ > 0)
    {
        if (--pendingUrgent_ == 0 && contractReadyFired_ == 0)
            contractMet (c.epoch);
    }
}

// Lowers a slot to the target level: 3 keeps stream and head, 2 keeps the head, 1 or less keeps
// metadata. If the slot is pinned, the state may change but the buffers stay and pendingDemote is
// left as it was, so that a marked demotion is finished by a later reclaim().
void PreloadPlanner::demote (CueSlot& slot, uint8_t target)
{
    const auto state = slot.state.load();
    // A faulted cue gives up all its audio whatever the target, and stays faulted.
    if (state == stFaulted)
    {
        if (slot.pins.load() != 0)
            return;
        slot.publishSeq.fetch_add (1);
        auto* head = slot.head.exchange (nullptr);
        auto* full = slot.full.exchange (nullptr);
        const auto handle = slot.stream.exchange (0);
        slot.publishSeq.fetch_add (1);
        disposeRegion (slot, head);
        disposeRegion (slot, full);
        disposeStream (slot, handle);
        slot.pendingDemote = 0;
        return;
    }

    // Nothing to go down to: a slot that lost its stream keeps what it has.
    if (target == 3 && slot.stream.load() == 0)
    {
        slot.pendingDemote = 0;
        return;
    }

    // A whole decode has no separate head, so one is copied from its start to save a new decode.
    // At 3 s and 48000 that is 144000 frames, or fewer if the region holds fewer. If the copy is
    // refused, the slot falls back to metadata or empty.
    if (target == 2 && slot.head.load() == nullptr && slot.headVersion == slot.version)
    {
        if (auto* full = slot.full.load(); full != nullptr)
        {
            const auto frames = std::min (full->filledFrames, headFrames());
            if (auto cut = allocateRegion (frames, full->channels, AudioRegion::headKind, resident_, hooks_.regionGate))
            {
                std::memcpy (cut->samples.get(), full->samples.get(),
                             static_cast<size_t> (frames * full->channels) * sizeof (float));
                cut->filledFrames = frames;
                cut->sampleRate = full->sampleRate;
                slot.publishSeq.fetch_add (1);
                auto* old = slot.head.exchange (cut.release());
                slot.publishSeq.fetch_add (1);
                disposeRegion (slot, old);
            }
        }
    }

    // Taken after the copy above, which may just have supplied the head.
    const bool current = headCurrent (slot);
    uint8_t newState = emptyOrMeta (slot);
    if (target == 2 && current)
        newState = stHead;
    else if (target == 3)
        newState = stStream;

    // The state is lowered before the pins are read, so that new readers are turned away from the
    // upper level before its buffers are taken out.
    slot.state.exchange (newState);
    if (slot.pins.load() != 0)
        return;

    slot.publishSeq.fetch_add (1);
    AudioRegion* full = slot.full.exchange (nullptr);
    uint64_t handle = 0;
    AudioRegion* head = nullptr;
    if (target <= 2)
        handle = slot.stream.exchange (0);
    if (target <= 1 || (target == 2 && ! current))
        head = slot.head.exchange (nullptr);
    slot.publishSeq.fetch_add (1);
    disposeRegion (slot, full);
    disposeRegion (slot, head);
    disposeStream (slot, handle);
    slot.pendingDemote = 0;
}

// Frees what was parked while slots were pinned and carries out marked demotions. Pinned slots are
// passed over and need another call after they are let go.
void PreloadPlanner::reclaim()
{
    const auto count = registeredCount();
    for (int32_t i = 0; i < count; ++i)
    {
        auto& slot = slots_[static_cast<size_t> (i)];
        if (slot.pins.load() != 0)
            continue;

        if (! slot.retiredRegions.empty())
            slot.retiredRegions.clear();
        if (! slot.retiredStreams.empty())
        {
            for (const auto handle : slot.retiredStreams)
                armer_.release (handle);
            slot.retiredStreams.clear();
        }

        // A job in flight may be bringing the very stream a demotion to level 3 waits for, so the
        // slot is left until it is done.
        if (slot.pendingDemote != 0 && slot.jobInFlight == 0 && slot.pins.load() == 0)
            demote (slot, slot.pendingDemoteLevel);
    }
}

// Gives stream slots to played cues that have just a head. If none is free, the coldest unpinned
// stream is taken from its cue, and the waiter stays listed until a later round finds the slot
// free.
void PreloadPlanner::serviceStreamWaiters()
{
    if (streamWaiters_.empty())
        return;

    auto free = armer_.freeSlots();
    const auto count = registeredCount();
    const auto epoch = contractEpoch_.load();

    for (size_t w = 0; w < streamWaiters_.size();)
    {
        const auto index = streamWaiters_[w];
        // Erasing moves the next waiter to position w, so w is not advanced after a drop.
        auto drop = [&] { streamWaiters_.erase (streamWaiters_.begin() + static_cast<std::ptrdiff_t> (w)); };

        if (index < 0 || index >= count)
        {
            drop();
            continue;
        }
        auto& slot = slots_[static_cast<size_t> (index)];
        const auto state = slot.state.load();
        // The cue has been upgraded, lowered or faulted, or nobody holds it any more, so it needs
        // no slot.
        if ((state != stHead && state != stPromoting) || slot.pins.load() == 0)
        {
            drop();
            continue;
        }
        if (slot.jobInFlight != 0)
        {
            ++w;
            continue;
        }

        if (free > 0)
        {
            enqueueJob (slot, index, DecodeJob::streamArm, 0, epoch, ! headCurrent (slot));
            // The armer's own count need not change until a worker arms the stream, so slots are
            // counted down here. With 2 free and 3 waiters, two jobs are queued and the third
            // waiter looks for a victim.
            --free;
            drop();
            continue;
        }

        const auto now = nowNanos();
        // One steal at a time: a slot takes time to come back, and without this pause the waiter
        // would take another stream on each round of about a millisecond.
        if (lastStealNanos_ != 0 && now - lastStealNanos_ < stealSettleNanos)
        {
            ++w;
            continue;
        }

        CueSlot* victim = nullptr;
        float victimHeat = 0.0f;
        for (int32_t i = 0; i < count; ++i)
        {
            if (i == index)
                continue;
            auto& other = slots_[static_cast<size_t> (i)];
            // Only a stream nobody is using or changing can be taken; of equally cold ones the
            // lowest index goes.
            if (other.state.load() != stStream || other.stream.load() == 0 || other.pins.load() != 0
                || other.jobInFlight != 0 || other.pendingDemote != 0)
                continue;
            const auto heat = heat_.heatOf (other.cueId);
            if (victim == nullptr || heat < victimHeat)
            {
                victim = &other;
                victimHeat = heat;
            }
        }

        if (victim != nullptr)
        {
            victim->pendingDemoteLevel = 2;
            victim->pendingDemote = 0;
            // The victim goes down to its head rather than to nothing, so it can still start at
            // once when its head is current.
            demote (*victim, 2);
            counters_.streamSteals.fetch_add (1);
            lastStealNanos_ = now;
        }
        else
            counters_.streamWaitsWithoutVictim.fetch_add (1);
        ++w;
    }

    // The stolen slot has come back, so the next steal need not wait out the 20 ms.
    if (armer_.freeSlots() > 0)
        lastStealNanos_ = 0;
}

// Takes played-out streams off cues that nobody holds, which frees their slots at the armer. A cue
// still wanted at level 3 is back at its head and is armed again by the replan; one replan serves
// all cues found in a round.
void PreloadPlanner::retireConsumedStreams()
{
    bool replan = false;
    const auto count = registeredCount();
    for (int32_t i = 0; i < count; ++i)
    {
        auto& slot = slots_[static_cast<size_t> (i)];
        if (slot.state.load() != stStream)
            continue;
        const auto handle = slot.stream.load();
        if (handle == 0 || slot.pins.load() != 0 || slot.jobInFlight != 0 || slot.pendingDemote != 0
            || armer_.isConsumed (handle) == 0)
            continue;

        const bool current = headCurrent (slot);
        slot.publishSeq.fetch_add (1);
        slot.state.exchange (current ? stHead : emptyOrMeta (slot));
        const auto taken = slot.stream.exchange (0);
        slot.publishSeq.fetch_add (1);
        disposeStream (slot, taken);
        if (current && slot.wantLevel == 3)
            replan = true;
    }
    if (replan)
        postCommand ({ PlannerCommand::replan, 0.0 });
}

// Everything resident was decoded at the old rate, so all of it is dropped and all jobs are
// cancelled. The caller then runs a plan pass to fill the slots again. Returns false, with nothing
// changed, for zero, negative, NaN or the present rate.
bool PreloadPlanner::applyRateChange (double rate)
{
    if (! (rate > 0.0) || rate == sampleRate_.load())
        return false;

    sampleRate_.store (rate);
    // The pool gets the rate before that pass queues jobs, so that those are decoded at the new
    // one.
    pool_->setSampleRate (rate);

    const auto count = registeredCount();
    for (int32_t i = 0; i < count; ++i)
    {
        auto& slot = slots_[static_cast<size_t> (i)];
        ++slot.version;
        if (slot.jobInFlight != 0)
            cancelJob (slot);

        if (slot.head.load() != nullptr || slot.full.load() != nullptr || slot.stream.load() != 0)
        {
            slot.state.exchange (emptyOrMeta (slot));
            slot.publishSeq.fetch_add (1);
            auto* head = slot.head.exchange (nullptr);
            auto* full = slot.full.exchange (nullptr);
            const auto handle = slot.stream.exchange (0);
            slot.publishSeq.fetch_add (1);
            // Audio of a pinned cue moves to the retired lists instead of being freed, so a reader
            // can finish with it.
            disposeRegion (slot, head);
            disposeRegion (slot, full);
            disposeStream (slot, handle);
        }
        slot.pendingDemote = 0;
        slot.streamFallback = 0;
    }
    return true;
}

// Gives back everything without regard to pins, which is right only after the threads have stopped
// and all readers are gone.
void PreloadPlanner::releaseAllResidency()
{
    const auto count = registeredCount();
    for (int32_t i = 0; i < count; ++i)
    {
        auto& slot = slots_[static_cast<size_t> (i)];
        slot.retiredRegions.clear();
        for (const auto handle : slot.retiredStreams)
            armer_.release (handle);
        slot.retiredStreams.clear();

        slot.publishSeq.fetch_add (1);
        // Takes ownership from the slot; the region is freed at the end of this turn of the loop.
        AudioRegionPtr full (slot.full.exchange (nullptr));
        AudioRegionPtr head (slot.head.exchange (nullptr));
        const auto handle = slot.stream.exchange (0);
        slot.publishSeq.fetch_add (1);
        if (handle != 0)
            armer_.release (handle);

        if (slot.metaBytes != 0)
        {
            meta_.release (slot.cueId);
            resident_.byKind[ResidentBytes::metadata].fetch_sub (slot.metaBytes);
            slot.metaBytes = 0;
        }
    }
}

// ---- helpers ------------------------------------------------------------------

void PreloadPlanner::enqueueJob (CueSlot& slot, int32_t index, uint8_t type, uint8_t priority, uint64_t epoch,
                                 bool needHead)
{
    // A slot has one current job. The one being replaced is settled for its contract and its
    // generation outdated, so its result will be disposed of.
    if (slot.jobInFlight != 0)
    {
        settleUrgent (slot);
        slot.generation.fetch_add (1);
    }
    slot.jobInFlight = 1;
    slot.inflightType = type;
    slot.inflightVersion = slot.version;
    slot.inflightPriority = priority;
    slot.inflightEpoch = epoch;

    DecodeJob job;
    job.type = type;
    job.priority = priority;
    job.index = index;
    job.cueId = slot.cueId;
    job.mediaRef = slot.mediaRef;
    job.startFrame = slot.startFrame;
    job.lengthFrames = slot.lengthFrames;
    job.loop = slot.loop;
    job.generation = slot.generation.load();
    job.version = slot.version;
    job.epoch = epoch;
    job.needHead = needHead ? 1 : 0;
    // Lets the worker compare the slot's generation with the job's own and so notice a
    // cancellation while it runs.
    job.slotGeneration = &slot.generation;
    // Counted before the pool can see the job; otherwise its completion could be subtracted first,
    // and isIdle could miss work under way.
    jobsOutstanding_.fetch_add (1);
    pool_->enqueue (std::move (job));
}

// Takes an urgent job off the open contract when its result will no longer count. If it was the
// last one, the contract is met here: a count of 1 goes to 0 and the listener is told.
void PreloadPlanner::settleUrgent (CueSlot& slot)
{
    if (slot.jobInFlight == 0 || slot.inflightPriority != 1 || slot.inflightEpoch != contractEpoch_.load())
        return;
    // Keeps the same job from being settled twice.
    slot.inflightPriority = 0;
    if (pendingUrgent_ > 0 && --pendingUrgent_ == 0 && contractReadyFired_ == 0)
        contractMet (contractEpoch_.load());
}

// Does not stop the worker itself; it outdates the job's generation, so whatever comes back is
// released as stale.
void PreloadPlanner::cancelJob (CueSlot& slot)
{
    if (slot.jobInFlight == 0)
        return;
    settleUrgent (slot);
    slot.generation.fetch_add (1);
    slot.jobInFlight = 0;
}

// The flag is set first, so a contract is reported ready once. The demotions its plan marked are
// carried out last, when the new active cues no longer wait for anything.
void PreloadPlanner::contractMet (uint64_t epoch)
{
    contractReadyFired_ = 1;
    recordReadyTime();
    listener_.onContractReady (epoch);
    reclaim();
}

void PreloadPlanner::recordReadyTime()
{
    counters_.contractsReady.fetch_add (1);
    const auto micros = static_cast<uint64_t> (std::max<int64_t> (0, nowNanos() - passStart_) / 1000);
    counters_.lastReadyMicros.store (micros);
    auto seen = counters_.maxReadyMicros.load();
    // Keeps the larger value. A failed exchange reloads seen, so the loop ends once the stored
    // maximum is at least this time.
    while (micros > seen && ! counters_.maxReadyMicros.compare_exchange_weak (seen, micros))
    {
    }
}

// The buffers are left in the slot; demote() takes them out when the slot is lowered and unpinned.
void PreloadPlanner::faultCue (CueSlot& slot)
{
    slot.state.exchange (stFaulted);
    counters_.faults.fetch_add (1);
    listener_.onCueFaulted (slot.cueId);
}

// May be called twice on the same completion: the pointers are reset and the handle zeroed, so the
// second call does nothing. Parts already moved into a slot are no longer in it.
void PreloadPlanner::releaseCompletion (Completion& completion)
{
    completion.head.reset();
    completion.full.reset();
    if (completion.stream != 0)
    {
        armer_.release (completion.stream);
        completion.stream = 0;
    }
}

// The region must already be out of the slot. Readers have to pin before they read the pointer;
// then a pin count of 0 here means nobody can still reach it.
void PreloadPlanner::disposeRegion (CueSlot& slot, AudioRegion* region)
{
    if (region == nullptr)
        return;
    if (slot.pins.load() != 0)
        slot.retiredRegions.emplace_back (region);
    else
        delete region;
}

void PreloadPlanner::disposeStream (CueSlot& slot, uint64_t handle)
{
    if (handle == 0)
        return;
    if (slot.pins.load() != 0)
        slot.retiredStreams.push_back (handle);
    else
        armer_.release (handle);
}

// Listed once however often the cue is triggered, so it takes a single slot.
void PreloadPlanner::addWaiter (int32_t index)
{
    if (std::find (streamWaiters_.begin(), streamWaiters_.end(), index) == streamWaiters_.end())
        streamWaiters_.push_back (index);
}

// A head left from an earlier region or rate has an older version and does not count.
bool PreloadPlanner::headCurrent (const CueSlot& slot) const noexcept
{
    return slot.head.load() != nullptr && slot.headVersion == slot.version;
}

uint8_t PreloadPlanner::emptyOrMeta (const CueSlot& slot) const noexcept
{
    return slot.metaBytes != 0 ? stMeta : stEmpty;
}

int64_t PreloadPlanner::headFrames() const noexcept
{
    return framesOf (config_.headSeconds, sampleRate_.load());
}

// The size every head is budgeted at: 3 s at 48000 in stereo gives 1,152,000 bytes. Capped so that
// the signed result cannot turn negative.
int64_t PreloadPlanner::headBytes() const noexcept
{
    return static_cast<int64_t> (std::min<uint64_t> (
        saturatingMul (static_cast<uint64_t> (headFrames()), static_cast<uint64_t> (config_.channels) * 4u),
        static_cast<uint64_t> (std::numeric_limits<int64_t>::max())));
}

int64_t PreloadPlanner::longestFullFrames() const noexcept
{
    // No full region holds more than a whole decode may: a longer cue
    // plays from its head and a stream.
    return std::min (framesOf (budget_.fullSecondsLimit, sampleRate_.load()), WholeDecodeLimit::frames (config_.channels));
}

// A steady clock, so deadlines and ready times are not moved by changes to the system time.
int64_t PreloadPlanner::nowNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace plinova
