/*
 * Checks the planner's rules for its data without starting its work: how a config is forced into
 * range, how host memory and free memory become byte budgets, when a region of audio may be
 * allocated, and how cues get their slots. Byte counts are followed through shared counters that a
 * region adds to when allocated and takes from when destroyed. The last test pins a slot in each
 * residency state, as a reader must before it uses the head, and checks that a refused pin leaves
 * no count behind.
 */
#include "residency/PlannerRig.h"

#include "common/ScopedWholeDecodeLimit.h"

#include "residency/PlannerMemoryBudget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plinova::test
{
namespace
{
constexpr uint64_t mib = 1ull << 20;
constexpr uint64_t gib = 1ull << 30;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST (PlannerConfigTest, NormalisesEveryFieldToItsRange)
{
    PlannerConfig odd;
    odd.sampleRate = nan;
    odd.decodeWorkers = 0;
    odd.channels = 9;
    odd.cueCapacity = 0;
    odd.decodeChunkFrames = 10;
    // NaN has no nearest bound, so the rate becomes 48000. The other four are finite and move to
    // the nearest end of their range: 0 workers to 1, 9 channels to 8, a capacity of 0 to 1 and a
    // chunk of 10 frames to 64.
    const auto c = PreloadPlanner::normaliseConfig (odd);
    EXPECT_EQ (c.sampleRate, 48000.0);
    EXPECT_EQ (c.decodeWorkers, 1);
    EXPECT_EQ (c.channels, 8);
    EXPECT_EQ (c.cueCapacity, 1);
    EXPECT_EQ (c.decodeChunkFrames, 64);

    struct Case
    {
        const char* what;
        std::function<void (PlannerConfig&)> set;
        std::function<bool (const PlannerConfig&)> holds;
    };
    // An infinite value is treated like NaN and takes a fallback, not the nearest bound: a rate of
    // inf gives 48000, while 1e6 gives the upper bound 384000. Likewise -inf for maxFullSeconds
    // gives 120, while 0 gives 1. The reservedCount is passed through as it is, even when
    // negative.
    const Case cases[] = {
        { "rate inf", [] (auto& p) { p.sampleRate = inf; }, [] (auto& p) { return p.sampleRate == 48000.0; } },
        { "rate low", [] (auto& p) { p.sampleRate = 100; }, [] (auto& p) { return p.sampleRate == 8000.0; } },
        { "rate high", [] (auto& p) { p.sampleRate = 1e6; }, [] (auto& p) { return p.sampleRate == 384000.0; } },
        { "rate kept", [] (auto& p) { p.sampleRate = 44100; }, [] (auto& p) { return p.sampleRate == 44100.0; } },
        { "channels 0", [] (auto& p) { p.channels = 0; }, [] (auto& p) { return p.channels == 1; } },
        { "head nan", [] (auto& p) { p.headSeconds = nan; }, [] (auto& p) { return p.headSeconds == 3.0; } },
        { "head tiny", [] (auto& p) { p.headSeconds = 0; }, [] (auto& p) { return p.headSeconds == 0.01; } },
        { "head long", [] (auto& p) { p.headSeconds = 99; }, [] (auto& p) { return p.headSeconds == 30.0; } },
        { "full -inf", [] (auto& p) { p.maxFullSeconds = -inf; }, [] (auto& p) { return p.maxFullSeconds == 120.0; } },
        { "full 0", [] (auto& p) { p.maxFullSeconds = 0; }, [] (auto& p) { return p.maxFullSeconds == 1.0; } },
        { "full huge", [] (auto& p) { p.maxFullSeconds = 1e9; }, [] (auto& p) { return p.maxFullSeconds == 36000.0; } },
        { "headroom nan", [] (auto& p) { p.headroomFraction = nan; }, [] (auto& p) { return p.headroomFraction == 0.2; } },
        { "headroom 2", [] (auto& p) { p.headroomFraction = 2; }, [] (auto& p) { return p.headroomFraction == 1.0; } },
        { "chunk huge", [] (auto& p) { p.decodeChunkFrames = 1 << 30; }, [] (auto& p) { return p.decodeChunkFrames == 1048576; } },
        { "workers 99", [] (auto& p) { p.decodeWorkers = 99; }, [] (auto& p) { return p.decodeWorkers == 64; } },
        { "deadline nan", [] (auto& p) { p.contractDeadlineSeconds = nan; }, [] (auto& p) { return p.contractDeadlineSeconds == 5.0; } },
        { "deadline -1", [] (auto& p) { p.contractDeadlineSeconds = -1; }, [] (auto& p) { return p.contractDeadlineSeconds == 0.0; } },
        { "deadline 1e4", [] (auto& p) { p.contractDeadlineSeconds = 1e4; }, [] (auto& p) { return p.contractDeadlineSeconds == 600.0; } },
        { "capacity huge", [] (auto& p) { p.cueCapacity = 1 << 20; }, [] (auto& p) { return p.cueCapacity == 65536; } },
        { "reserved kept", [] (auto& p) { p.reservedCount = -5; }, [] (auto& p) { return p.reservedCount == -5; } },
    };
    for (const auto& c2 : cases)
    {
        // A fresh default config for each case, so that one field alone is out of range and a
        // failure points to it.
        PlannerConfig p;
        c2.set (p);
        EXPECT_TRUE (c2.holds (PreloadPlanner::normaliseConfig (p))) << c2.what;
    }
}

TEST (PlannerConfigTest, MemoryTierFollowsTotalBytes)
{
    // Each upper bound belongs to the lower tier: exactly 8 GiB is still tier 0, and one byte more
    // is tier 1. A total of 0 also lands in tier 0.
    const std::pair<uint64_t, uint8_t> cases[] = {
        { 0, 0 },           { 512 * mib, 0 },      { 8 * gib, 0 },      { 8 * gib + 1, 1 },
        { 16 * gib, 1 },    { 16 * gib + 1, 2 },   { 32 * gib, 2 },     { 32 * gib + 1, 3 },
    };
    for (const auto& [total, tier] : cases)
        EXPECT_EQ (PlannerMemoryBudget::tierForTotalBytes (total), tier) << total;
}

TEST (PlannerConfigTest, PressureLevelsScaleTheTierBudgets)
{
    struct Case
    {
        uint8_t tier;
        double free;
        double maxFull;
        uint8_t level;
        uint64_t full;
        uint64_t head;
        double seconds;
        bool relaxed;
        bool pressure;
    };
    // The free fraction picks the level, with 0.16 still at level 1 and 0.15 already at 2. Full
    // budgets scale by 1, 0.8, 0.6 and 0.5 over the levels, head budgets by 1, 0.8, 0.5 and 0.25:
    // tier 3 at level 3 has 2 GiB / 2 and 768 MiB / 4. At level 0 the seconds are the smaller of
    // the caller's limit and the tier's own, so tier 2 asked for 500 gives 180. Pressure is
    // reported from level 2 on, and relaxed at level 0 alone.
    const Case cases[] = {
        { 0, 0.9, 120, 0, 256 * mib, 96 * mib, 60, true, false },
        { 0, 0.25, 120, 1, 256 * mib * 8 / 10, 96 * mib * 8 / 10, 60, false, false },
        { 0, 0.16, 120, 1, 256 * mib * 8 / 10, 96 * mib * 8 / 10, 60, false, false },
        { 0, 0.15, 120, 2, 256 * mib * 6 / 10, 48 * mib, 30, false, true },
        { 0, 0.05, 120, 3, 128 * mib, 24 * mib, 30, false, true },
        { 1, 0.5, 120, 0, 512 * mib, 192 * mib, 120, true, false },
        { 2, 0.5, 120, 0, 1 * gib, 384 * mib, 120, true, false },
        { 2, 0.5, 500, 0, 1 * gib, 384 * mib, 180, true, false },
        { 3, 0.5, 500, 0, 2 * gib, 768 * mib, 240, true, false },
        { 3, 0.1, 500, 2, 2 * gib * 6 / 10, 384 * mib, 120, false, true },
        { 3, 0.0, 500, 3, 1 * gib, 192 * mib, 30, false, true },
    };
    for (const auto& c : cases)
    {
        const auto b = PlannerMemoryBudget::compute (c.tier, c.free, c.maxFull);
        SCOPED_TRACE (testing::Message() << "tier " << int (c.tier) << " free " << c.free);
        EXPECT_EQ (b.level, c.level);
        EXPECT_EQ (b.fullBudget, c.full);
        EXPECT_EQ (b.headBudget, c.head);
        EXPECT_DOUBLE_EQ (b.fullSecondsLimit, c.seconds);
        EXPECT_EQ (b.relaxed, c.relaxed);
        EXPECT_EQ (b.underPressure, c.pressure);
    }
}

TEST (PlannerConfigTest, RegionAllocationRefusals)
{
    ResidentBytes counters;
    struct Case
    {
        const char* what;
        int64_t frames;
        int32_t channels;
    };
    // Samples take 4 bytes, so the byte size is frames * channels * 4. In the last case that
    // product is beyond 64 bits, so the refusal has to come from a check that does not rely on the
    // multiplied result.
    const Case refused[] = {
        { "no frames", 0, 2 },
        { "negative frames", -5, 2 },
        { "no channels", 100, 0 },
        { "nine channels", 100, 9 },
        { "over 2 GiB", (int64_t (1) << 29) + 1, 1 }, // 2^31 + 4 bytes
        { "overflow", std::numeric_limits<int64_t>::max() / 2, 2 },
    };
    for (const auto& c : refused)
        EXPECT_EQ (PreloadPlanner::allocateRegion (c.frames, c.channels, AudioRegion::fullKind, counters), nullptr) << c.what;

    // The caller's own check can refuse a region whose size is fine. After this and the refusals
    // above the counters must still be at 0, or bytes would stay counted for regions that were
    // never made.
    EXPECT_EQ (PreloadPlanner::allocateRegion (100, 2, AudioRegion::headKind, counters,
                                               [] (uint8_t, int64_t) { return false; }),
               nullptr);
    EXPECT_EQ (counters.total(), 0);

    {
        auto region = PreloadPlanner::allocateRegion (1000, 2, AudioRegion::headKind, counters);
        ASSERT_NE (region, nullptr);
        // 1000 frames * 2 channels * 4 bytes. The whole capacity is counted at once, while
        // filledFrames is still 0.
        EXPECT_EQ (region->bytes, 8000);
        EXPECT_EQ (region->capacityFrames, 1000);
        EXPECT_EQ (region->filledFrames, 0);
        EXPECT_EQ (counters.byKind[AudioRegion::headKind].load(), 8000);
    }
    // The region died with the block above and gave its bytes back. It reports to these counters
    // when it goes, so they have to outlive it.
    EXPECT_EQ (counters.byKind[AudioRegion::headKind].load(), 0);

    // A full region is a whole decode: it takes its share of the whole
    // decodes' total before it is allocated and gives it back when it goes.
    // A head takes none.
    const auto held = WholeDecodeLimit::heldBytes();
    // Both limits allow 16000 bytes, the total measured on top of what the process already holds,
    // so that decodes left by other tests do not shift the result.
    ScopedWholeDecodeLimit limit (16000);
    ScopedWholeDecodeTotal total (held + 16000);
    auto full = PreloadPlanner::allocateRegion (1000, 2, AudioRegion::fullKind, counters);
    ASSERT_NE (full, nullptr);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + 8000);
    // 1001 * 2 * 4 = 8008 bytes is within the limit for one decode, but with the 8000 already held
    // it makes 16008, over the total.
    EXPECT_EQ (PreloadPlanner::allocateRegion (1001, 2, AudioRegion::fullKind, counters), nullptr);
    // A head of 16000 bytes would not fit beside the 8000 held if heads were counted there.
    EXPECT_NE (PreloadPlanner::allocateRegion (2000, 2, AudioRegion::headKind, counters), nullptr);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + 8000);
    full.reset();
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);
    // With the first region gone the full 16000 fits exactly. This region is a temporary that dies
    // at the end of the statement, which is why the held bytes are back at the start value on the
    // next line.
    EXPECT_NE (PreloadPlanner::allocateRegion (2000, 2, AudioRegion::fullKind, counters), nullptr);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);
}

TEST (PlannerConfigTest, PlannerTakesItsTierFromTheHostOnce)
{
    // The third argument is the host's total memory, here set on both sides of the border between
    // tiers 0 and 1.
    EXPECT_EQ (PlannerRig ({}, {}, 8ull << 30).planner->memoryTier(), 0);
    EXPECT_EQ (PlannerRig ({}, {}, (8ull << 30) + 1).planner->memoryTier(), 1);
}

TEST (PlannerRegistryTest, FillsSlotsInOrderAndRefusesBeyondCapacity)
{
    PlannerRig rig; // never started
    auto& planner = *rig.planner;
    // Fills the rig's 4096 slots. The returned index is the slot number, so id 1000 sits in slot 0
    // and id 1000 + 4095 in slot 4095.
    for (uint64_t id = 0; id < 4096; ++id)
        ASSERT_EQ (planner.registerCue ({ 1000 + id, 7, 0, 480, 0 }), static_cast<int32_t> (id));

    EXPECT_EQ (planner.registerCue ({ 999999, 7, 0, 480, 0 }), -1);
    EXPECT_EQ (planner.statsSnapshot().registrationsRefused, 1u);
    // The registry is full here, yet a known id is still answered, as it needs no new slot. For
    // the same reason the count of refusals stays at 1 below.
    EXPECT_EQ (planner.registerCue ({ 1000 + 17, 9, 5, 99, 1 }), 17) << "an existing id keeps its slot";
    EXPECT_EQ (planner.slots()[17].lengthFrames, 480) << "and its registration";
    EXPECT_EQ (planner.statsSnapshot().registrationsRefused, 1u);

    EXPECT_EQ (planner.findCue (1000 + 4095), 4095);
    EXPECT_EQ (planner.findCue (999999), -1);
    EXPECT_EQ (planner.registeredCount(), 4096);
    EXPECT_EQ (planner.residencyOf (0), toByte (ResidencyState::Empty));
    // Indices just outside the slots, on either side, are answered with 0.
    EXPECT_EQ (planner.residencyOf (-1), 0);
    EXPECT_EQ (planner.residencyOf (4096), 0);
}

TEST (PlannerRegistryTest, NegativeStartRegistersAtZero)
{
    PlannerRig rig;
    const auto index = rig.planner->registerCue ({ 5, 7, -100, 480, 0 });
    EXPECT_EQ (rig.planner->slots()[index].startFrame, 0);
}

TEST (CueSlotReadTest, PinsOnlyUsableStates)
{
    ResidentBytes counters;
    auto head = PreloadPlanner::allocateRegion (10, 1, AudioRegion::headKind, counters);

    CueSlot slot;
    // The slot holds a raw pointer; the region stays owned by the local variable, which has to
    // outlive each read.
    slot.head.store (head.get());
    const std::pair<ResidencyState, bool> cases[] = {
        { ResidencyState::Empty, false },     { ResidencyState::MetaOnly, false },
        { ResidencyState::HeadReady, true },  { ResidencyState::Promoting, true },
        { ResidencyState::StreamArmed, true }, { ResidencyState::FullReady, true },
        { ResidencyState::Faulted, false },
    };
    for (const auto& [state, accepted] : cases)
    {
        slot.state.store (toByte (state));
        CueSlotRead read;
        EXPECT_EQ (slot.pinAndRead (read), accepted) << int (toByte (state));
        // A refused pin leaves the count at 0, so a caller must unpin only after pinAndRead has
        // returned true. An extra unpin would take the count below the number of real readers.
        EXPECT_EQ (slot.pins.load(), accepted ? 1 : 0);
        if (accepted)
        {
            EXPECT_EQ (read.head, head.get());
            EXPECT_EQ (read.state, toByte (state));
            slot.unpin();
        }
    }

    slot.state.store (toByte (ResidencyState::HeadReady));
    // HeadReady was accepted in the loop above, so here the sequence value alone causes the
    // refusal, and the pin count has to return to 0 in this case too.
    slot.publishSeq.store (1); // the planner is half-way through a publish
    CueSlotRead read;
    EXPECT_FALSE (slot.pinAndRead (read));
    EXPECT_EQ (slot.pins.load(), 0);
    slot.head.store (nullptr);
}
} // namespace
} // namespace plinova::test
