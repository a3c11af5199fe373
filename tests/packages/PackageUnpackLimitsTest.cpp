#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageReadSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

// A package's declared sizes against the limits and the free space where it
// unpacks. How much it shrank in the archive plays no part: silent or simple
// audio packs a thousandfold.
TEST (PackageUnpackLimits, DeclaredSizesDecideBeforeAnythingIsInflated)
{
    constexpr juce::int64 mib = 1 << 20;
    constexpr juce::int64 gib = juce::int64 (1) << 30;
    const struct
    {
        const char* what;
        juce::int64 declared, largestEntry, freeBytes;
        juce::String refusal;
    } cases[] = {
        { "audio that barely shrank", 900 * mib, 850 * mib, 100 * gib, {} },
        { "five minutes of silence in 200 KB", 55 * mib, 53 * mib, 100 * gib, {} },
        { "free space unknown", 900 * mib, 850 * mib, -1, {} },
        { "one file of 4 GiB", 4 * gib, 4 * gib, 100 * gib, {} },
        // Where the rounded sizes read the same, the exact bytes tell them apart.
        { "one file past 4 GiB", 5 * gib, 4 * gib + 1, 100 * gib,
          "This package holds a file of 4.0 GB (4294967297 bytes), more than the 4.0 GB (4294967296 bytes) a "
          "packaged file may have." },
        { "more than a package may hold", 17 * gib, gib, 100 * gib,
          "This package would unpack to 17.0 GB, more than the 16.0 GB a package may hold." },
        { "more than the drive holds", 3 * gib, gib, 2 * gib,
          "This package would unpack to 3.0 GB, more than the 2.0 GB free on the drive it unpacks to." },
        { "one byte more than the drive holds", 2 * gib + 1, gib, 2 * gib,
          "This package would unpack to 2.0 GB (2147483649 bytes), more than the 2.0 GB (2147483648 bytes) free on "
          "the drive it unpacks to." },
        // The drive keeps 256 MiB free for the program's own writing.
        { "fits, but fills the drive", 1900 * mib, gib, 2 * gib,
          "This package would unpack to 1.9 GB and leave less than 256.0 MB free on the drive it unpacks to (2.0 GB "
          "free now)." },
        { "fits with room to spare", 1792 * mib, gib, 2 * gib, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (packageRead::describeUnpackRefusal (c.declared, c.largestEntry, c.freeBytes), c.refusal) << c.what;
}

// The sizes of an archive: its entries' declared sizes, summed and the largest.
TEST (PackageUnpackLimits, AnArchiveIsMeasuredByItsDeclaredEntries)
{
    test::TempFolder temp;
    const auto package = temp.file ("p.zip");
    juce::MemoryBlock silence (3 * 1024, true);
    test::writeTestPackage (package, { { "a.bin", silence }, test::packageTextEntry ("b.txt", "hello") }, false);
    PackageArchiveReader archive;
    juce::String reason;
    ASSERT_EQ (archive.open (package, reason), PackageArchiveReader::OpenResult::ok) << reason;

    packageRead::UnpackLimits limits;
    EXPECT_EQ (packageRead::describeUnpackRefusal (archive, temp.file ("target"), limits), "");
    limits.maxEntryBytes = 2048;
    EXPECT_EQ (packageRead::describeUnpackRefusal (archive, temp.file ("target"), limits),
               "This package holds a file of 3.0 KB, more than the 2.0 KB a packaged file may have.");
    limits = {};
    limits.maxTotalBytes = 2048;
    EXPECT_EQ (packageRead::describeUnpackRefusal (archive, temp.file ("target"), limits),
               "This package would unpack to 3.0 KB, more than the 2.0 KB a package may hold.");

    // The free space is asked of the nearest folder that exists on the way
    // to the target.
    limits = {};
    juce::File askedAbout;
    limits.freeBytesOf = [&askedAbout] (const juce::File& folder)
    {
        askedAbout = folder;
        return juce::int64 (3076);
    };
    EXPECT_EQ (packageRead::describeUnpackRefusal (archive, temp.file ("not/yet/there"), limits),
               "This package would unpack to 3.0 KB (3077 bytes), more than the 3.0 KB (3076 bytes) free on the "
               "drive it unpacks to.");
    EXPECT_EQ (askedAbout, temp.path());
}
