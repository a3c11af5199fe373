/*
 * Runs the stem producer's analyse() with a fake separator and a real ArtifactStore in a temporary
 * folder, then looks at the status, the error text and what is left in the staging root. The
 * fixture holds the job, the media file and the separator; producer() builds a new producer from
 * them on each call, so a test changes them first and calls afterwards. A successful run leaves
 * one staged directory for the caller to publish or discard, while failed and canceled runs must
 * leave none. Runs within one test share the separator and the cancel flag, so these have to be
 * reset in between.
 */
#include <gtest/gtest.h>

#include "analysis/ArtifactStore.h"
#include "analysis/StemAnalysisProducer.h"
#include "common/TestSupport.h"


namespace plinova
{
namespace
{
// Writes its declared files (or fails with a given text), optionally
// canceling the job while it runs.
class FakeStemSeparator : public StemSeparator
{
public:
    // Serves both as the declared list and as the list of files written, so the two cannot drift
    // apart. Cleared, it makes the producer refuse before separate() is called.
    juce::StringArray files { "vocals.wav", "instrumental.wav" };
    bool succeed = true;
    juce::String failure;
    // Borrowed from the test, which must keep the flag alive for as long as the separator may run.
    std::atomic<bool>* cancelWhileRunning = nullptr;
    int calls = 0;

    juce::StringArray declaredOutputFiles() const override { return files; }
    bool separate (const IngestAnalysisJob&, const juce::File& outputDirectory, juce::String& error,
                   const IngestAnalysisCancel&) override
    {
        ++calls;
        // Raised inside the call, so the producer's earlier cancel checks still see false and only
        // those after the separator see the stop.
        if (cancelWhileRunning != nullptr)
            *cancelWhileRunning = true;
        // The files are written even when the run is about to fail, so a failed run has a filled
        // staging directory that the producer must clean up.
        for (const auto& f : files)
            outputDirectory.getChildFile (f).replaceWithText ("stem");
        error = failure;
        return succeed;
    }
};

class StemAnalysisProducerTest : public ::testing::Test
{
public:
    // Also called by hand for each row of the check table, to bring back the media file and the
    // job fields that a row has deleted or cleared.
    void SetUp() override
    {
        media.replaceWithText ("audio");
        job.mediaAssetId = "media_1a2b";
        job.mediaPath = media.getFullPathName();
        job.producerId = "plinova.analysis.stems";
    }

    // An empty root means the store's own root, so this helper cannot produce a missing root; that
    // case builds its producer directly.
    StemAnalysisProducer producer (bool enabled = true, juce::String root = {})
    {
        return StemAnalysisProducer ({ enabled, root.isEmpty() ? store.root().getFullPathName() : root, 5000 }, separator);
    }

    int stagingCount() const { return store.stagingRoot().getNumberOfChildFiles (juce::File::findDirectories); }

    // Must stay ahead of media and store, whose initialisers call it; members are initialised in
    // the order of declaration.
    test::TempFolder temp;
    juce::File media = temp.file ("song.wav");
    ArtifactStore store { temp.file ("artifacts") };
    std::shared_ptr<FakeStemSeparator> separator = std::make_shared<FakeStemSeparator>();
    IngestAnalysisJob job;
};
} // namespace

TEST_F (StemAnalysisProducerTest, SuccessLeavesOneStagedDirectoryForPublication)
{
    const auto out = producer().analyse (job, {});
    ASSERT_EQ (out.status, IngestAnalysisStatus::Ready) << out.error;
    EXPECT_EQ (out.outputClass, IngestAnalysisOutputClass::Artifacts);
    EXPECT_TRUE (out.hasStagedArtifact);
    EXPECT_EQ (out.artifactRoot, store.root().getFullPathName());
    EXPECT_EQ (out.requiredFiles, separator->files);
    EXPECT_EQ (out.artifactByteBudget, 5000);
    EXPECT_TRUE (out.scalarJson.isEmpty() && out.error.isEmpty());

    const auto dirs = store.stagingRoot().findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (dirs.size(), 1);
    EXPECT_EQ (dirs[0].getFullPathName(), out.artifactPath);
    {
        const auto name = dirs[0].getFileName();
        // The name is made of the media id, the producer id with its dots turned into underscores,
        // "v1" and 32 lower-case hex digits.
        const juce::String prefix ("media_1a2b-plinova_analysis_stems-v1-");
        EXPECT_TRUE (name.startsWith (prefix) && name.length() == prefix.length() + 32
                     && name.substring (prefix.length()).containsOnly ("0123456789abcdef")) << name;
    }
    EXPECT_TRUE (dirs[0].getChildFile ("vocals.wav").existsAsFile());

    // out is const and discarding changes the object, hence the copy. The directory on disk is the
    // same one, so it is gone for both.
    auto copy = out;
    copy.discardStagedArtifact();
    EXPECT_EQ (stagingCount(), 0);
}

TEST_F (StemAnalysisProducerTest, ChecksRunInOrderAndLeaveNothingStaged)
{
    struct Case
    {
        const char* name;
        std::function<void (StemAnalysisProducerTest&)> arrange;
        bool enabled;
        IngestAnalysisStatus status;
        juce::String error;
        bool separatorRuns;
    };
    using S = IngestAnalysisStatus;
    // The "no separator" row also clears the media id, so two checks could object. Getting the
    // licensing text shows that the separator check comes before the input check.
    const std::vector<Case> cases {
        { "disabled", [] (auto&) {}, false, S::Failed, "stem analysis is disabled", false },
        { "no separator", [] (auto& t) { t.separator.reset(); t.job.mediaAssetId.clear(); }, true, S::Failed,
          "stem analysis blocked by model licensing", false },
        { "no media path", [] (auto& t) { t.job.mediaPath.clear(); }, true, S::Failed, "missing stem analysis input", false },
        { "media missing", [] (auto& t) { t.media.deleteFile(); }, true, S::Failed, "missing stem source media", false },
        { "no declared files", [] (auto& t) { t.separator->files.clear(); }, true, S::Failed,
          "stem separator declared no output files", false },
        { "separator fails silently", [] (auto& t) { t.separator->succeed = false; }, true, S::Failed,
          "stem separator failed", true },
        { "separator fails with text", [] (auto& t) { t.separator->succeed = false; t.separator->failure = "model broke"; },
          true, S::Failed, "model broke", true },
    };
    for (const auto& c : cases)
    {
        // gtest calls SetUp once per test, not per row. A new separator follows, because rows
        // empty its file list, make it fail or drop it.
        SetUp();
        separator = std::make_shared<FakeStemSeparator>();
        c.arrange (*this);
        const auto out = producer (c.enabled).analyse (job, {});
        EXPECT_EQ (out.status, c.status) << c.name;
        EXPECT_EQ (out.error, c.error) << c.name;
        EXPECT_FALSE (out.hasStagedArtifact) << c.name;
        EXPECT_EQ (stagingCount(), 0) << c.name;
        // The "no separator" row leaves the pointer null.
        if (separator != nullptr)
        {
            EXPECT_EQ (separator->calls > 0, c.separatorRuns) << c.name;
        }
    }

    const auto out = StemAnalysisProducer ({ true, {}, 0 }, separator).analyse (job, {});
    EXPECT_EQ (out.error, "missing artifact root");
}

TEST_F (StemAnalysisProducerTest, CancelTexts)
{
    auto out = producer().analyse (job, [] { return true; });
    EXPECT_EQ (out.status, IngestAnalysisStatus::Canceled);
    EXPECT_EQ (out.error, "canceled before stem analysis");

    std::atomic<bool> cancel { false };
    separator->cancelWhileRunning = &cancel;
    // Reads the flag by reference, so resetting it between the runs below takes effect without
    // building a new predicate.
    const IngestAnalysisCancel predicate = [&] { return cancel.load(); };

    // The separator succeeds but the flag went up while it ran, so finished output is dropped and
    // not offered for publication.
    out = producer().analyse (job, predicate);
    EXPECT_EQ (out.error, "canceled before stem artifact publish");
    EXPECT_EQ (out.status, IngestAnalysisStatus::Canceled);

    // The last run left the flag up; without this reset the next one would end at the up-front
    // check and never reach the separator.
    cancel = false;
    separator->succeed = false;
    out = producer().analyse (job, predicate);
    EXPECT_EQ (out.error, "canceled during stem analysis");

    cancel = false;
    // A text from the separator wins over the general "during" text, yet the status is still
    // Canceled, not Failed.
    separator->failure = "interrupted at chunk 3";
    out = producer().analyse (job, predicate);
    EXPECT_EQ (out.status, IngestAnalysisStatus::Canceled);
    EXPECT_EQ (out.error, "interrupted at chunk 3");
    EXPECT_EQ (stagingCount(), 0);
}
} // namespace plinova
