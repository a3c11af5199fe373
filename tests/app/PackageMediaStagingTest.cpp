/*
 * Stages package media into a real MediaLibrary opened in a temp folder and checks what comes
 * back. A test builds its own StagingFixture, hands its registrations to
 * stagePackageMediaRegistrations, and reads the outcome from the staged records and, in two of the
 * tests, the returned stats. Records are matched to registrations by index, so order is part of
 * the contract even though the jobs run in parallel. The tests that stage successfully discard the
 * records again.
 */
#include "app/PackageMediaStaging.h"
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "packages/PackageMediaExtraction.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
struct StagingFixture
{
    // Declared before the library, so it is destroyed after it: the library's root lies inside
    // this folder.
    test::TempFolder temp;
    MediaLibrary library;
    std::vector<PackageMediaRegistration> registrations;

    StagingFixture()
    {
        EXPECT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();
        // The loop writes 14400, 9600 and 4800 frames, so the first item is the longest job.
        for (int i = 0; i < 3; ++i)
        {
            const auto file = temp.file ("cache/item" + juce::String (i) + ".wav");
            file.getParentDirectory().createDirectory();
            // Lengths differ so the jobs finish in no particular order.
            EXPECT_TRUE (test::writeWav (file, test::makeSine (1, 4800 * (3 - i), 48000.0, 300.0 + i * 100, 0.5f), 48000.0, 16));
            // The first path is only text and the second is the file on disk, so a check on
            // sourcePath shows which of the two a record carries.
            registrations.push_back ({ "C:\\Audio\\item" + juce::String (i) + ".wav", file, "item" + juce::String (i) + ".wav",
                                       "Item " + juce::String (i) });
        }
    }
};
} // namespace

TEST (PackageMediaStaging, StagesEveryRegistrationInOrderInPlace)
{
    StagingFixture f;
    // Two records for three registrations: appending would give five, so the size check tells
    // replacing from appending.
    std::vector<MediaLibrary::StagedImport> staged (2); // old records go
    const auto stats = stagePackageMediaRegistrations (f.library, f.registrations, staged, CancelToken::makeNew(),
                                                       [] { return false; }, {});
    ASSERT_EQ (staged.size(), 3u);
    for (size_t i = 0; i < staged.size(); ++i)
    {
        EXPECT_TRUE (staged[i].ok) << i;
        EXPECT_EQ (staged[i].sourcePath, f.registrations[i].originalPath);
        EXPECT_EQ (staged[i].title, f.registrations[i].title);
        EXPECT_TRUE (f.registrations[i].localFile.existsAsFile());
    }
    EXPECT_FALSE (stats.cancelled);
    for (auto& record : staged)
        MediaLibrary::discardStagedImport (record);
    EXPECT_TRUE (f.registrations[0].localFile.existsAsFile()); // the cache file is never the staging's to delete

    // staged still holds the three discarded records here, so an empty list has to clear it too.
    std::vector<PackageMediaRegistration> none;
    const auto empty = stagePackageMediaRegistrations (f.library, none, staged, CancelToken::makeNew(), {}, {});
    EXPECT_TRUE (staged.empty());
    EXPECT_EQ (empty.stageCalls, 0);
    EXPECT_FALSE (empty.cancelled);
}

TEST (PackageMediaStaging, StopFromThePredicateStopsEveryJob)
{
    StagingFixture f;
    std::vector<MediaLibrary::StagedImport> staged;
    const auto token = CancelToken::makeNew();
    stagePackageMediaRegistrations (f.library, f.registrations, staged, token, [] { return true; }, {});
    // Nothing here cancels the token directly; the predicate's answer has to reach the caller's
    // own copy.
    EXPECT_TRUE (token.isCanceled());
    for (const auto& record : staged)
        EXPECT_FALSE (record.ok);
}

// The caller's worker count is the one used; the records keep their order whatever it is.
TEST (PackageMediaStaging, TheGivenWorkerCountBoundsTheParallelJobs)
{
    StagingFixture f;
    for (const int workers : { 1, 2 })
    {
        std::vector<MediaLibrary::StagedImport> staged;
        ParallelStageOptions options;
        options.workerCount = workers;
        const auto stats = stagePackageMediaRegistrations (f.library, f.registrations, staged, CancelToken::makeNew(),
                                                           {}, {}, options);
        ASSERT_EQ (staged.size(), f.registrations.size()) << workers;
        // With one worker the two bounds together force exactly 1. With two, 1 also passes, since
        // short jobs need not overlap.
        EXPECT_GE (stats.maxActive, 1) << workers;
        EXPECT_LE (stats.maxActive, workers) << workers;
        for (size_t i = 0; i < staged.size(); ++i)
            EXPECT_EQ (staged[i].sourcePath, f.registrations[i].originalPath) << workers << " " << i;
        for (auto& record : staged)
            MediaLibrary::discardStagedImport (record);
    }
}
} // namespace plinova
