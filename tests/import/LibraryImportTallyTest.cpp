/*
 * Checks the texts that tell how an import went: the status built from a tally, the log line for
 * an import refused while the worker is busy, and the message about rejected files. The first
 * three tests run tables of inputs against the exact expected text. Nothing is shared between
 * tests, so a changed wording fails just the cases that contain it.
 */
#include "import/LibraryImportTally.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
TEST (LibraryImportTallyTest, DescribesOnlyTheCountsAboveZeroInOrder)
{
    struct Case
    {
        LibraryImportTally tally;
        const char* expected;
    };
    // The tallies are filled by position: imported, duplicate, unsupported, inaccessible, failed,
    // then fields left empty. A new field placed among the first five would shift the counts
    // without a compile error.
    const Case cases[] = {
        { {}, "Media Library: nothing imported" },
        { { 0, 0, 2, 0, 0, {}, 0, {} }, "Media Library: 2 unsupported" },
        { { 1, 1, 0, 0, 0, {}, 0, {} }, "Media Library: 1 imported, 1 duplicate" },
        { { 3, 0, 0, 0, 1, {}, 0, {} }, "Media Library: 3 imported, 1 failed" },
        { { 7, 4, 0, 1, 0, {}, 0, {} }, "Media Library: 7 imported, 4 duplicate, 1 inaccessible" },
        { { 1, 2, 3, 4, 5, {}, 0, {} }, "Media Library: 1 imported, 2 duplicate, 3 unsupported, 4 inaccessible, 5 failed" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeImportTally ("Media Library", c.tally), c.expected);
}

// Files skipped for a name that is not UTF-8 are counted and named, so the
// operator knows why they are not in the library.
TEST (LibraryImportTallyTest, NamesFilesSkippedForANameThatIsNotUtf8)
{
    // Sets the fields by name, so these cases do not depend on the order of the struct.
    const auto tallyOf = [] (int32_t imported, int32_t skipped, juce::StringArray paths) {
        LibraryImportTally tally;
        tally.imported = imported;
        tally.notUtf8Names = skipped;
        tally.notUtf8Paths = std::move (paths);
        return tally;
    };
    struct Case
    {
        LibraryImportTally tally;
        const char* expected;
    };
    // The skipped count and the list of paths are separate. In the last case 250 files were
    // skipped but four paths are given: three names are shown and the rest is 250 - 3 = 247, taken
    // from the count and not from the list. The folder part of each path is dropped, and "\\xE9"
    // is plain text with a backslash, not a raw byte.
    const Case cases[] = {
        { tallyOf (2, 1, { "/music/lat\\xE9.wav" }), "Media Library: 2 imported, 1 skipped, name not UTF-8 (lat\\xE9.wav)" },
        { tallyOf (0, 2, { "/a/x\\xFF.wav", "/b/y\\xFE" }),
          "Media Library: 2 skipped, name not UTF-8 (x\\xFF.wav, y\\xFE)" },
        { tallyOf (0, 250, { "/a/1\\xFF", "/a/2\\xFF", "/a/3\\xFF", "/a/4\\xFF" }),
          "Media Library: 250 skipped, name not UTF-8 (1\\xFF, 2\\xFF, 3\\xFF and 247 more)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeImportTally ("Media Library", c.tally), c.expected);
}

TEST (LibraryImportTallyTest, BusyLineNamesTheSourceAndClampsTheCount)
{
    struct Case
    {
        ImportBusySource source;
        int count;
        const char* expected;
    };
    // Two cases lie outside the normal range: a count of -4 is written as 0, and the value 42,
    // which is no named source, falls back to "library".
    const Case cases[] = {
        { ImportBusySource::cueGrid, 3, "[import.busy] source=cue-grid reason=worker-busy action=denied count=3" },
        { ImportBusySource::library, -4, "[import.busy] source=library reason=worker-busy action=denied count=0" },
        { ImportBusySource::watchedRefresh, 1, "[import.busy] source=watched-refresh reason=worker-busy action=denied count=1" },
        { ImportBusySource::resetLibrary, 1, "[import.busy] source=reset-library reason=worker-busy action=denied count=1" },
        { ImportBusySource::orphanCleanup, 1, "[import.busy] source=orphan-cleanup reason=worker-busy action=denied count=1" },
        { (ImportBusySource) 42, 2, "[import.busy] source=library reason=worker-busy action=denied count=2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (importBusyLogLine (c.source, c.count), c.expected);
    // These three sources are not in the table, so their names are checked directly.
    EXPECT_EQ (importBusySourceName (ImportBusySource::addFolder), "add-folder");
    EXPECT_EQ (importBusySourceName (ImportBusySource::sidebarAsset), "sidebar-asset");
    EXPECT_EQ (importBusySourceName (ImportBusySource::deck), "deck");
}

TEST (LibraryImportTallyTest, RejectionMessageIsSingularOrPluralWithTheDay)
{
    const juce::Time day (2026, 2, 7, 9, 30); // 7 March 2026
    const auto one = importRejectionsMessage (1, day);
    EXPECT_TRUE (one.startsWith ("1 file couldn't be imported ")) << one;
    // The day passed in, not today's date, appears in the text, with month and day padded to two
    // digits.
    EXPECT_TRUE (one.contains ("\"bad media\" folder (dated 2026-03-07).\n\nChoose Check now to review them and re-import once fixed."))
        << one;
    EXPECT_TRUE (importRejectionsMessage (2, day).startsWith ("2 files couldn't be imported "));
}
} // namespace
} // namespace plinova
