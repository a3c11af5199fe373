#include "common/ScopedWholeDecodeLimit.h"
#include "engine/SampleBuffer.h"
#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace plinova
{
constexpr uint64_t mib = 1ull << 20;
constexpr uint64_t gib = 1ull << 30;

// One decode may hold a quarter of the machine's memory, never below 1 GiB
// nor past what a buffer indexes; all of them together half of it, never
// below the limit of one.
TEST (WholeDecodeLimit, IsAQuarterOfTheMachinesMemoryAndAtLeastOneGiB)
{
    struct Case
    {
        uint64_t physical;
        uint64_t limit;
        uint64_t total;
    };
    for (const auto& c : { Case { 0, gib, gib }, Case { 2 * gib, gib, gib }, Case { 4 * gib, gib, 2 * gib },
                           Case { 8 * gib, 2 * gib, 4 * gib }, Case { 24 * gib, 6 * gib, 12 * gib },
                           Case { 256 * gib, WholeDecodeLimit::indexableBytes, 128 * gib } })
    {
        SCOPED_TRACE (c.physical);
        EXPECT_EQ (WholeDecodeLimit::bytesForMemory (c.physical), c.limit);
        EXPECT_EQ (WholeDecodeLimit::totalBytesForMemory (c.physical), c.total);
    }

    // In force from the start, from this machine's memory.
    const auto status = readSystemMemoryStatus();
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (WholeDecodeLimit::physicalMemoryBytes(), status->totalBytes);
    EXPECT_EQ (WholeDecodeLimit::bytes(), WholeDecodeLimit::bytesForMemory (status->totalBytes));
    EXPECT_EQ (WholeDecodeLimit::totalBytes(), WholeDecodeLimit::totalBytesForMemory (status->totalBytes));
    EXPECT_GE (WholeDecodeLimit::bytes(), WholeDecodeLimit::minimumBytes);
}

TEST (WholeDecodeLimit, CountsFramesOfFloatChannelsAndNamesTheReason)
{
    {
        test::ScopedWholeDecodeLimit limit (256 * mib);
        EXPECT_EQ (WholeDecodeLimit::frames (2), (int64_t) (256 * mib) / 8);
        EXPECT_EQ (WholeDecodeLimit::frames (6), (int64_t) (256 * mib) / 24);
        EXPECT_EQ (WholeDecodeLimit::tooLongText (7200.0, 2764800000ull),
                   "too long to hold in memory (2:00:00 of audio needs 2637 MB, the limit is 256 MB)");
        EXPECT_EQ (WholeDecodeLimit::tooLongText (330.5, 126912000ull),
                   "too long to hold in memory (5:30 of audio needs 121 MB, the limit is 256 MB)");

        // No more frames than a buffer indexes, however large the limit.
        WholeDecodeLimit::set (64 * WholeDecodeLimit::indexableBytes);
        EXPECT_EQ (WholeDecodeLimit::frames (1), (int64_t) std::numeric_limits<int>::max());
    }
    // 0 puts the machine's back.
    WholeDecodeLimit::set (0);
    EXPECT_EQ (WholeDecodeLimit::bytes(), WholeDecodeLimit::bytesForMemory (WholeDecodeLimit::physicalMemoryBytes()));
}

// What whole decodes hold together stays within the total: a reservation
// that would pass it is refused with the reason, and the bytes come back
// when the reservation goes, wherever it was moved to.
TEST (WholeDecodeLimit, TheTotalRefusesWhatItCannotHoldUntilBytesAreGivenBack)
{
    const auto before = WholeDecodeLimit::heldBytes();
    test::ScopedWholeDecodeLimit limit (6 * mib);
    test::ScopedWholeDecodeTotal total (before + 10 * mib);

    auto first = WholeDecodeLimit::reserve (6 * mib);
    ASSERT_TRUE (first);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before + 6 * mib);

    juce::String refusal;
    auto second = WholeDecodeLimit::reserve (6 * mib, 1200.0, &refusal);
    EXPECT_FALSE (second);
    EXPECT_EQ (second.bytes(), 0u);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before + 6 * mib);
    EXPECT_EQ (refusal, "too long to hold in memory now (20:00 of audio needs 6 MB, whole decodes hold "
                            + WholeDecodeLimit::megabytesText (before + 6 * mib) + " of the "
                            + WholeDecodeLimit::megabytesText (before + 10 * mib) + " limit)");
    // What is left still fits.
    EXPECT_TRUE (WholeDecodeLimit::reserve (4 * mib));

    // Moved into a buffer, the bytes are given back when the buffer is freed.
    auto buffer = std::make_unique<SampleBuffer>();
    buffer->reservation = std::move (first);
    EXPECT_FALSE (first);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before + 6 * mib);
    EXPECT_FALSE (WholeDecodeLimit::reserve (6 * mib));
    buffer.reset();
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before);

    second = WholeDecodeLimit::reserve (6 * mib);
    EXPECT_TRUE (second);
    second.release();
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before);

    // Never below the limit of one decode.
    test::ScopedWholeDecodeTotal tiny (1);
    EXPECT_EQ (WholeDecodeLimit::totalBytes(), 6 * mib);
}
// A reservation made for what a file claimed keeps only what its decode
// holds once the buffer is cut: the rest is given back at once, and the
// rest again when the reservation goes. It never grows.
TEST (WholeDecodeLimit, AReservationShrinksToWhatTheDecodeHolds)
{
    const auto before = WholeDecodeLimit::heldBytes();
    test::ScopedWholeDecodeLimit limit (6 * mib);
    test::ScopedWholeDecodeTotal total (before + 10 * mib);

    auto claimed = WholeDecodeLimit::reserve (6 * mib);
    ASSERT_TRUE (claimed);
    claimed.shrinkTo (1 * mib);
    EXPECT_EQ (claimed.bytes(), 1 * mib);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before + 1 * mib);
    EXPECT_TRUE (WholeDecodeLimit::reserve (9 * mib));
    claimed.shrinkTo (2 * mib);
    EXPECT_EQ (claimed.bytes(), 1 * mib);
    claimed.release();
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before);

    WholeDecodeLimit::Reservation none;
    none.shrinkTo (0);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), before);
}
} // namespace plinova
