/*
 * Checks how a file's size is rounded up to the drive's blocks, and that a path that does not
 * exist gives a negative free space and a block size of 0.
 */
#include "platform/DriveSpace.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace plinova
{
TEST (DriveSpace, AFileTakesWholeBlocks)
{
    // Rounding this up to a multiple of 4096 would overflow, so the result must stay at the
    // maximum. An ordinary size goes up to the next block: 4097 takes 8192.
    constexpr auto most = std::numeric_limits<juce::int64>::max();
    const struct
    {
        juce::int64 bytes, blockBytes, taken;
    } cases[] = {
        { 0, 4096, 0 },       { 1, 4096, 4096 },       { 4096, 4096, 4096 }, { 4097, 4096, 8192 },
        { 1, 65536, 65536 },  { 5, 0, 5 },             { 5, 1, 5 },          { -3, 4096, 0 },
        { most, 4096, most },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bytesInBlocks (c.bytes, c.blockBytes), c.taken) << c.bytes << " bytes, blocks of " << c.blockBytes;
}

TEST (DriveSpace, ADriveIsAskedOnlyWhereItIs)
{
    test::TempFolder temp;
    EXPECT_GE (freeBytesOnDrive (temp.path()), 0);
    EXPECT_GT (blockBytesOnDrive (temp.path()), 0);
    EXPECT_LT (freeBytesOnDrive (temp.file ("not-there")), 0);
    EXPECT_EQ (blockBytesOnDrive (temp.file ("not-there")), 0);
    EXPECT_LT (freeBytesOnDrive (juce::File()), 0);
}
} // namespace plinova
