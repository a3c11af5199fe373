/*
 * Drives the scheduler from queueing a job to the rows it leaves in a real library database. A job
 * runs on the scheduler's own thread, and its result then waits until publishCompleted is called
 * with the library, which checks it and writes the row. The usual order in a test is therefore
 * enqueue, wait for idle, publish, then read the row back. In the rows seen here status 1 is
 * ready, 2 failed and 3 canceled, and publishCompleted counts only the ready ones. Special
 * producers hold a job open so that stop can be tested while it runs.
 */
#include <gtest/gtest.h>

#include "analysis/ArtifactStore.h"
#include "analysis/IngestAnalysisRegistry.h"
#include "analysis/IngestAnalysisResultReader.h"
#include "analysis/IngestAnalysisScheduler.h"
#include "analysis/KeyAnalysisProducer.h"
#include "analysis/StemAnalysisProducer.h"
#include "common/AudioFixtures.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"

namespace plinova
{
namespace
{
// Threads of this process whose system name is the scheduler's.
int schedulerThreads()
{
    int n = 0;
    // Linux lists each thread as a directory here, with its name in comm. The kernel keeps 15
    // characters of a name, so the text compared is cut after the hyphen; trim removes the
    // newline. A thread that ends before its file is read gives an empty string and is not
    // counted.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        n += entry.getFile().getChildFile ("comm").loadFileAsString().trim() == "Plinova ingest-" ? 1 : 0;
    return n;
}

// Stages an artifact, then holds the job until the scheduler asks it to stop
// and answers Ready anyway.
class StallingProducer : public IngestAnalysisProducer
{
public:
    explicit StallingProducer (juce::File root) : store_ (std::move (root)) {}

    IngestAnalysisDescriptor descriptor() const override
    {
        return { "test.stalling", 1, IngestAnalysisOutputClass::Artifacts, "Stalling" };
    }
    // Answering Ready after a cancel is the point: the scheduler, not the producer, has to turn
    // the result into a canceled one and remove the staged directory.
    IngestAnalysisOutput analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel) override
    {
        juce::String error;
        const auto staging = store_.createStaging (job.mediaAssetId, "test.stalling", 1, error);
        staging.getChildFile ("a.bin").replaceWithText ("data");
        stagingPath = staging.getFullPathName();
        // Set only after stagingPath is written. The test reads that plain string from another
        // thread, and seeing this atomic as true is what makes the read valid.
        started = true;
        test::pollUntil ([&] { return isCancelRequested (cancel); });
        IngestAnalysisOutput out;
        out.status = IngestAnalysisStatus::Ready;
        out.outputClass = IngestAnalysisOutputClass::Artifacts;
        out.artifactPath = staging.getFullPathName();
        // Together with the root and the required files, this tells the scheduler that there is a
        // directory on disk to publish or delete.
        out.hasStagedArtifact = true;
        out.artifactRoot = store_.root().getFullPathName();
        out.requiredFiles = { "a.bin" };
        return out;
    }

    std::atomic<bool> started { false };
    juce::String stagingPath;

private:
    ArtifactStore store_;
};

// Writes one-letter text files under the two names it declares, which is enough for publishing, as
// no audio is decoded from them.
class TwoStemSeparator : public StemSeparator
{
public:
    juce::StringArray declaredOutputFiles() const override { return { "vocals.wav", "instrumental.wav" }; }
    bool separate (const IngestAnalysisJob&, const juce::File& dir, juce::String&, const IngestAnalysisCancel&) override
    {
        return dir.getChildFile ("vocals.wav").replaceWithText ("v") && dir.getChildFile ("instrumental.wav").replaceWithText ("i");
    }
};

class IngestAnalysisSchedulerTest : public ::testing::Test
{
protected:
    // A fatal failure in here keeps the test body from running. The asset is inserted with the
    // media path as its variant, which is what lets a later publish accept that file as the
    // asset's own input.
    void SetUp() override
    {
        ASSERT_TRUE (library.openAt (temp.file ("library"))) << library.lastError();
        registerBuiltinIngestAnalysisProducers (registry);
        // Two seconds of an A major triad.
        constexpr double rate = 8000.0;
        juce::AudioBuffer<float> audio (1, 16000);
        // The three tones are A, C sharp and E. At 0.2 each their sum stays within 0.6, so the
        // 16-bit file does not clip.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, (float) (0.2 * (std::sin (2 * juce::MathConstants<double>::pi * 220.0 * i / rate)
                                                   + std::sin (2 * juce::MathConstants<double>::pi * 277.18 * i / rate)
                                                   + std::sin (2 * juce::MathConstants<double>::pi * 329.63 * i / rate))));
        // The file lies in a subfolder of the temporary one, which has to exist before the WAV is
        // written.
        media.getParentDirectory().createDirectory();
        ASSERT_TRUE (test::writeWav (media, audio, rate, 16));

        MediaAsset asset;
        asset.id = assetId;
        asset.duration_ms = 2000;
        asset.sample_rate = 8000;
        asset.channels = 1;
        ASSERT_TRUE (test::insertLibraryAsset (library, asset,
                                               { test::libraryVariant ("original_copy", media.getFullPathName()) }));
    }

    // Ends the thread while the registry, the library and the temporary folder still exist.
    void TearDown() override { scheduler.stop (5000); }

    // Reads the database file through sqlite3 instead of the library under test. Columns come back
    // joined by | and rows by a newline, so an empty last column leaves a trailing |.
    juce::String row (const juce::String& table, const juce::String& columns)
    {
        return test::sqlite3Output (library.getDatabaseFile(),
                                    "SELECT " + columns + " FROM " + table + " WHERE media_asset_id = '" + assetId + "'")
            .trim();
    }

    // Idle means that the jobs have run, not that they are stored; the results still wait for
    // publishCompleted.
    bool runUntilIdle() { return test::pollUntil ([&] { return scheduler.isIdle(); }); }

    // The order of these members matters: media is built from temp and scheduler from registry,
    // and destruction runs in reverse, so the scheduler goes before the registry it uses.
    test::TempFolder temp;
    MediaLibrary library;
    IngestAnalysisRegistry registry;
    IngestAnalysisScheduler scheduler { registry };
    const juce::String assetId = "media_00000000000a";
    const juce::File media = temp.file ("media/song.wav");
};
} // namespace

TEST_F (IngestAnalysisSchedulerTest, ReadyKeyRowHoldsTheProducersJson)
{
    EXPECT_FALSE (scheduler.isThreadRunning());
    ASSERT_TRUE (scheduler.enqueue (assetId, media.getFullPathName(), "plinova.analysis.key"));
    ASSERT_TRUE (runUntilIdle());
    EXPECT_EQ (scheduler.publishCompleted (library), 1) << library.lastError();

    IngestAnalysisJob job;
    job.mediaAssetId = assetId;
    job.mediaPath = media.getFullPathName();
    // Running the producer directly on the same file gives the JSON to expect, so the row must
    // hold it unchanged.
    const auto expected = KeyAnalysisProducer().analyse (job, {}).scalarJson;
    EXPECT_TRUE (expected.contains ("\"key\":\"A major\"")) << expected;
    EXPECT_EQ (row ("media_analysis", "status, output_class, producer_id, producer_version, scalar_json, error"),
               "1|0|plinova.analysis.key|1|" + expected + "|");

    const auto read = IngestAnalysisResultReader (library).readScalar (assetId, "plinova.analysis.key", 1);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->value, expected);
    EXPECT_EQ (read->mediaAssetId, assetId);
    // A result is found only under the exact producer version, so a reader asking for version 2
    // does not get version 1 data.
    EXPECT_FALSE (IngestAnalysisResultReader (library).readScalar (assetId, "plinova.analysis.key", 2).has_value());

    EXPECT_EQ (scheduler.publishCompleted (library), 0) << "nothing queued";
}

TEST_F (IngestAnalysisSchedulerTest, RefusedJobsDoNotStartTheThread)
{
    // The built-in set lists stems with a descriptor but no producer, so there is nothing that
    // could run the job.
    EXPECT_FALSE (scheduler.enqueue (assetId, media.getFullPathName(), "plinova.analysis.stems")) << "descriptor only";
    EXPECT_FALSE (scheduler.enqueue ({}, media.getFullPathName(), "plinova.analysis.key"));
    EXPECT_FALSE (scheduler.enqueue (assetId, media.getFullPathName(), {}));
    EXPECT_FALSE (scheduler.isThreadRunning());
    EXPECT_TRUE (scheduler.isIdle());
}

TEST_F (IngestAnalysisSchedulerTest, ChangedOrForeignInputPublishesFailed)
{
    ASSERT_TRUE (scheduler.enqueue (assetId, media.getFullPathName(), "plinova.analysis.key"));
    ASSERT_TRUE (runUntilIdle());
    // The analysis has already succeeded at this point. Moving the file's time by 5 s makes its
    // result stale, and publishing must notice that.
    media.setLastModificationTime (media.getLastModificationTime() + juce::RelativeTime::seconds (5));
    EXPECT_EQ (scheduler.publishCompleted (library), 0);
    EXPECT_EQ (row ("media_analysis", "status, error"), "2|analysis input no longer matches scheduled media asset");

    // A file that is not one of the asset's variants.
    const auto other = temp.file ("media/other.wav");
    // The copy has the same content, so only its path can make it foreign.
    ASSERT_TRUE (media.copyFileTo (other));
    ASSERT_TRUE (scheduler.enqueue (assetId, other.getFullPathName(), "plinova.analysis.key"));
    ASSERT_TRUE (runUntilIdle());
    EXPECT_EQ (scheduler.publishCompleted (library), 0);
    // Still a single line: a new result for the same asset and producer replaces the old row.
    EXPECT_EQ (row ("media_analysis", "status, error"), "2|analysis input no longer matches scheduled media asset");

    // A missing file: the producer's own failure.
    ASSERT_TRUE (scheduler.enqueue (assetId, temp.file ("gone.wav").getFullPathName(), "plinova.analysis.bpm"));
    ASSERT_TRUE (runUntilIdle());
    EXPECT_EQ (scheduler.publishCompleted (library), 0);
    EXPECT_EQ (row ("media_analysis", "status, producer_id, error"), "2|plinova.analysis.bpm|BPM analysis media file is missing\n"
                                                                   "2|plinova.analysis.key|analysis input no longer matches scheduled media asset");
}

TEST_F (IngestAnalysisSchedulerTest, StopWhileRunningCancelsAndDeletesTheStaging)
{
    auto stalling = std::make_shared<StallingProducer> (temp.file ("artifacts"));
    ASSERT_TRUE (registry.registerProducer (stalling));
    ASSERT_TRUE (scheduler.enqueue (assetId, media.getFullPathName(), "test.stalling"));
    // Waiting for started makes sure that stop meets a running job and not one still in the queue.
    ASSERT_TRUE (test::pollUntil ([&] { return stalling->started.load(); }));
    EXPECT_FALSE (scheduler.isIdle());
    EXPECT_EQ (schedulerThreads(), 1);

    EXPECT_TRUE (scheduler.stop (10000));
    // The thread has ended; the system lists it a moment longer.
    EXPECT_TRUE (test::pollUntil ([] { return schedulerThreads() == 0; }));
    EXPECT_FALSE (juce::File (stalling->stagingPath).exists());
    EXPECT_EQ (scheduler.publishCompleted (library), 0);
    // The job answered Ready, yet the row says canceled; the 2 is the Artifacts output class.
    EXPECT_EQ (row ("media_analysis", "status, output_class, error"), "3|2|canceled before READY publication");
    EXPECT_EQ (row ("media_artifacts", "count(*)"), "0");
}

// A job stuck in the read of its file (a share that no longer answers; it
// does not see the cancel) holds the stop no longer than its time; once the
// read returns, the thread ends and the job publishes no READY row.
TEST_F (IngestAnalysisSchedulerTest, StopWaitsForAJobStuckInAReadOnlyItsTime)
{
    class StuckProducer final : public IngestAnalysisProducer
    {
    public:
        IngestAnalysisDescriptor descriptor() const override
        {
            return { "test.stuck", 1, IngestAnalysisOutputClass::Scalar, "Stuck" };
        }
        IngestAnalysisOutput analyse (const IngestAnalysisJob&, const IngestAnalysisCancel&) override
        {
            started = true;
            // Waits for released and ignores the cancel callback, so stop cannot hurry this job.
            test::pollUntil ([&] { return released.load(); });
            return makeReadyScalarOutput ("{}");
        }
        std::atomic<bool> started { false }, released { false };
    };
    auto stuck = std::make_shared<StuckProducer>();
    ASSERT_TRUE (registry.registerProducer (stuck));
    ASSERT_TRUE (scheduler.enqueue (assetId, media.getFullPathName(), "test.stuck"));
    ASSERT_TRUE (test::pollUntil ([&] { return stuck->started.load(); }));

    // 50 ms run out while the job is still held, and false reports that the thread has not ended.
    // A second stop may follow and waits anew.
    EXPECT_FALSE (scheduler.stop (50));
    stuck->released = true;
    EXPECT_TRUE (scheduler.stop (test::stateWaitMs));
    // The Ready answer came after the stop, so it is not counted as published.
    EXPECT_EQ (scheduler.publishCompleted (library), 0);
}

TEST_F (IngestAnalysisSchedulerTest, ResultsOfAnEarlierGenerationPublishAsCanceled)
{
    // Pushing results by hand fixes their generation at 0 without running a job. The path is the
    // asset's own file, so a mismatched input cannot be the cause of the outcome.
    IngestAnalysisResult ready;
    ready.mediaAssetId = assetId;
    ready.mediaPath = media.getFullPathName();
    ready.descriptor = { "plinova.analysis.bpm", 1, IngestAnalysisOutputClass::Scalar, "BPM Analysis Producer" };
    ready.output = makeReadyScalarOutput ("{}");
    ready.generation = 0;
    auto failed = ready;
    failed.descriptor.id = "plinova.analysis.key";
    failed.output = makeFailedOutput ("Could not estimate key");
    scheduler.pushCompleted (ready);
    scheduler.pushCompleted (failed);
    // Stopping begins a new generation, which leaves both pushed results in the old one.
    scheduler.stop (1000);

    EXPECT_EQ (scheduler.publishCompleted (library), 0);
    // Only the ready result turns into canceled; the failed one keeps its status and its own error
    // text.
    EXPECT_EQ (row ("media_analysis", "producer_id, status, error"),
               "plinova.analysis.bpm|3|canceled before READY publication\nplinova.analysis.key|2|Could not estimate key");

    // Queueing again after a stop starts the thread in the new generation.
    ASSERT_TRUE (scheduler.enqueue (assetId, media.getFullPathName(), "plinova.analysis.key"));
    ASSERT_TRUE (runUntilIdle());
    EXPECT_EQ (scheduler.publishCompleted (library), 1);
}

TEST_F (IngestAnalysisSchedulerTest, StemArtifactsArePublishedAsAGeneration)
{
    const auto root = temp.file ("artifacts");
    // The built-in stems descriptor is already registered, so this producer joins it and must
    // agree on version and output class.
    ASSERT_TRUE (registry.registerProducer (
        std::make_shared<StemAnalysisProducer> (StemAnalysisConfig { true, root.getFullPathName(), 0 },
                                                std::make_shared<TwoStemSeparator>())));
    // The same job twice gives two results for one asset, both published by the single call below.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (scheduler.enqueue (assetId, media.getFullPathName(), "plinova.analysis.stems"));
    ASSERT_TRUE (runUntilIdle());
    EXPECT_EQ (scheduler.publishCompleted (library), 2);

    const auto read = IngestAnalysisResultReader (library).readArtifact (assetId, "plinova.analysis.stems", 1);
    ASSERT_TRUE (read.has_value());
    const juce::File generation (read->value);
    EXPECT_TRUE (generation.getParentDirectory().getFileName() == "generations");
    EXPECT_TRUE (generation.getChildFile ("vocals.wav").existsAsFile());
    // Two directories show that the second publication did not overwrite the first, and the empty
    // staging root that both were moved out of it.
    EXPECT_EQ (generation.getParentDirectory().getNumberOfChildFiles (juce::File::findDirectories), 2);
    EXPECT_EQ (ArtifactStore (root).stagingRoot().getNumberOfChildFiles (juce::File::findDirectories), 0);

    // A published directory whose manifest is gone no longer resolves.
    generation.getChildFile ("plinova-analysis-artifact.json").deleteFile();
    EXPECT_FALSE (IngestAnalysisResultReader (library).readArtifact (assetId, "plinova.analysis.stems", 1).has_value());
}
} // namespace plinova
