#include "packages/PackageReadSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

// A package's declared size against the limits, the package file's size and
// the free space where it unpacks.
TEST (PackageUnpackLimits, DeclaredSizeDecidesBeforeAnythingIsInflated)
{
    constexpr juce::int64 mib = 1 << 20;
    constexpr juce::int64 gib = juce::int64 (1) << 30;
    const struct
    {
        const char* what;
        juce::int64 declared, packageBytes, freeBytes;
        juce::String refusal;
    } cases[] = {
        { "audio that barely shrank", 900 * mib, 850 * mib, 100 * gib, {} },
        { "a small package of text", 10 * mib, 40 * 1024, 100 * gib, {} },
        { "free space unknown", 900 * mib, 850 * mib, -1, {} },
        { "a 4 GiB bomb in 4 MB", 4 * gib, 4400 * 1024, 100 * gib,
          "This package would unpack to 4.0 GB from a file of 4.3 MB; a package that expands this much is refused." },
        { "more than a package may hold", 17 * gib, 17 * gib, 100 * gib,
          "This package would unpack to 17.0 GB, more than the 16.0 GB a package may hold." },
        { "more than the drive holds", 3 * gib, 3 * gib, 2 * gib,
          "This package would unpack to 3.0 GB, more than the 2.0 GB free on the drive it unpacks to." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (packageRead::describeUnpackRefusal (c.declared, c.packageBytes, c.freeBytes), c.refusal) << c.what;
}
