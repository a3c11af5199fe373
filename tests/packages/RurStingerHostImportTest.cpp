/*
 * Runs the import of a button bank into a media library in a temporary folder and checks what it
 * delivers and what stays on disk after success, failure and cancel. The work has three steps:
 * begin picks the distinct source files, stage copies them, and finish hands back the Bank, its
 * carts and the ids of the new assets. The steps run on the test thread, directly or through
 * runSerially, except in the last test, where PackageWorker drives them and a pumped queue
 * delivers its callbacks. Runs within one test share the fixture's library and SetModel, so a
 * later run sees the assets of an earlier one.
 */
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "model/SetModel.h"
#include "packages/PackageWorker.h"
#include "packages/RurStingerHostImport.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

using namespace plinova;

namespace
{
// The test thread plays the message thread for the package worker.
struct RurStingerTestQueue
{
    std::mutex mutex;
    std::deque<std::function<void()>> items;

    // The returned function keeps a pointer to this queue, so the queue must outlive the worker
    // that posts through it. It reports each job as accepted.
    PackageWorker::Poster poster()
    {
        return [this] (std::function<void()> f) {
            std::lock_guard<std::mutex> lock (mutex);
            items.push_back (std::move (f));
            return true;
        };
    }

    void pump()
    {
        // The jobs are swapped out and run without the lock. A job that posts another would
        // otherwise lock the same std::mutex twice on one thread, which is undefined behaviour.
        // What it posts waits for the next pump.
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock (mutex);
            now.swap (items);
        }
        for (auto& f : now)
            f();
    }
};

struct RurStingerHostImportTest : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    // The default of 24000 frames at 48000 Hz lasts half a second. The length matters because it
    // decides between single and multi.
    juce::File wav (const juce::String& name, int frames = 24000)
    {
        const auto file = temp.file ("Audio/" + name);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (test::writeWav (file, test::makeSine (1, frames, 48000.0, 330.0, 0.3f), 48000.0, 16));
        return file;
    }

    // The file exists and is given an audio extension by its callers, so an import has to fail on
    // its content.
    juce::File notAudio (const juce::String& name)
    {
        const auto file = temp.file ("Audio/" + name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("not audio at all");
        return file;
    }

    // A request whose buttons all resolved to the given files.
    RurStingerHostImportRequest request (const std::vector<std::pair<int32_t, juce::File>>& buttons)
    {
        RurStingerHostImportRequest r;
        r.stgFile = temp.file ("Banks/morning.stg");
        r.bankFile.ok = true;
        r.bankFile.bankName = "morning";
        for (const auto& [number, file] : buttons)
        {
            RurStingerButton b;
            b.number = number;
            b.fileText = file.getFileName();
            b.caption = "Cue " + juce::String (number);
            b.color = 255;
            r.bankFile.buttons.push_back (b);
            r.resolution.resolved.push_back ({ b, file });
        }
        // The layout indexes into bankFile.buttons, so it is made once that list is complete.
        r.layout = layoutRurStingerButtons (r.bankFile.buttons);
        return r;
    }

    // Asset folders and staged copies under the media root.
    int mediaFolders() const
    {
        int n = 0;
        // Searches all levels below the media root, so a media_ folder left at any depth is
        // counted.
        for (const auto& entry : juce::RangedDirectoryIterator (library.getMediaRoot(), true, "media_*",
                                                                juce::File::findDirectories))
            n += entry.getFile().isDirectory() ? 1 : 0;
        return n;
    }

    RurStingerHostPreparedImport runSerially (const RurStingerHostImportRequest& r, const CancelToken& cancel,
                                              const std::function<bool()>& shouldCancel = {})
    {
        // Staging needs the source list from begin, and finish needs both earlier results.
        // shouldCancel reaches the staging step alone, while the token reaches staging and finish.
        const auto start = beginRurStingerBankHostImport (setModel, r);
        auto staged = stageRurStingerBankHostImportMedia (library, start, cancel, {}, shouldCancel);
        return finishRurStingerBankHostImport (setModel, library, r, start, staged, cancel);
    }

    // Declared first and so destroyed last, after the library whose root lies inside it.
    test::TempFolder temp;
    MediaLibrary library;
    SetModel setModel;
};
} // namespace

TEST_F (RurStingerHostImportTest, BuildsTheBankFromPlacedDistinctSources)
{
    const auto a = wav ("a.wav", 48000 * 4); // 4 s: single
    const auto b = wav ("b.wav", 48000);     // 1 s: multi
    const auto surplusFile = wav ("surplus.wav");
    // Numbers 0 and 577 share file a, and 40 has no place in the grid, so four buttons give three
    // carts and two sources.
    auto r = request ({ { 0, a }, { 577, a }, { 10, b }, { 40, surplusFile } });

    const auto start = beginRurStingerBankHostImport (setModel, r);
    ASSERT_EQ (start.status, RurStingerImportStatus::ok);
    EXPECT_EQ (start.sources, (std::vector<juce::File> { a, b }));

    std::vector<std::pair<int, int>> progress;
    auto staged = stageRurStingerBankHostImportMedia (library, start, CancelToken::makeNew(),
                                                      [&] (int done, int total) { progress.push_back ({ done, total }); }, {});
    ASSERT_EQ (staged.status, RurStingerImportStatus::ok);
    // Progress counts distinct sources, not buttons or carts.
    EXPECT_EQ (progress, (std::vector<std::pair<int, int>> { { 1, 2 }, { 2, 2 } }));

    const auto prepared = finishRurStingerBankHostImport (setModel, library, r, start, staged, CancelToken::makeNew());
    ASSERT_EQ (prepared.status, RurStingerImportStatus::prepared);
    EXPECT_EQ (prepared.registeredSourceCount, 2);
    EXPECT_EQ (prepared.sourceCount, 2);
    EXPECT_EQ (prepared.newAssetIds.size(), 2);
    EXPECT_EQ (prepared.pathMap.size(), 2u);
    EXPECT_EQ (prepared.bankName, "morning");
    EXPECT_EQ (prepared.build.bank.gridRows, 8);
    EXPECT_EQ (prepared.build.bank.gridCols, 9);

    const auto& carts = prepared.build.carts;
    ASSERT_EQ (carts.size(), 3u);
    struct Expect { int slot; juce::String asset; int concurrency; };
    // The slot is row times 9 plus column: 577 - 576 = 1 is row 4, column 1, hence 37, and 10 is
    // row 1, column 1. File a has 192000 frames, which is 4000 ms and above the 3000 ms limit for
    // multi; b has 1000 ms. Carts keep the button order, so 37 comes before 10.
    const std::vector<Expect> expected { { 0, prepared.newAssetIds[0], CartConcurrency::single },
                                         { 37, prepared.newAssetIds[0], CartConcurrency::single },
                                         { 10, prepared.newAssetIds[1], CartConcurrency::multi } };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (carts[i].slot, expected[i].slot);
        EXPECT_EQ (carts[i].mediaAssetId, expected[i].asset);
        EXPECT_TRUE (juce::File (carts[i].filePath).existsAsFile());
        EXPECT_EQ (carts[i].colour, 0xFFFF0000u);
        EXPECT_EQ (carts[i].playback.concurrencyState, SettingState::override);
        EXPECT_EQ (carts[i].playback.concurrencyOverride, expected[i].concurrency);
    }
    EXPECT_EQ (mediaFolders(), 2); // the surplus file was never staged
}

TEST_F (RurStingerHostImportTest, KeepsAssetsTheLibraryHadAndRemovesOnlyNewOnesWhenNothingRegisters)
{
    const auto known = wav ("known.wav");
    const auto knownId = library.importFile (known, {});
    ASSERT_TRUE (knownId.isNotEmpty()) << library.lastError();

    const auto prepared = runSerially (request ({ { 0, known }, { 1, wav ("fresh.wav") } }), CancelToken::makeNew());
    ASSERT_EQ (prepared.status, RurStingerImportStatus::prepared);
    // Both sources count as registered, yet newAssetIds holds the fresh one alone. An asset the
    // library already had must stay out of that list, which tells what this import added.
    EXPECT_EQ (prepared.registeredSourceCount, 2);
    ASSERT_EQ (prepared.newAssetIds.size(), 1);
    EXPECT_NE (prepared.newAssetIds[0], knownId);
    EXPECT_EQ (prepared.build.carts[0].mediaAssetId, knownId);

    // Every source fails: no Bank, and nothing new stays behind.
    const int before = mediaFolders();
    const auto failed = runSerially (request ({ { 0, notAudio ("broken.wav") }, { 1, notAudio ("bad.wav") } }),
                                     CancelToken::makeNew());
    EXPECT_EQ (failed.status, RurStingerImportStatus::nothingRegistered);
    EXPECT_TRUE (failed.newAssetIds.isEmpty());
    EXPECT_TRUE (failed.build.carts.empty());
    EXPECT_EQ (mediaFolders(), before);
    EXPECT_NE (library.findAsset (knownId), nullptr);
}

TEST_F (RurStingerHostImportTest, CancelingLeavesNoStagedCopy)
{
    const auto r = request ({ { 0, wav ("a.wav") }, { 1, wav ("b.wav") }, { 2, wav ("c.wav") } });
    struct Case { const char* name; bool cancelFirst; int cancelAfterPolls; };
    // A count of -1 turns polling off. With 3, the first three polls answer false and the fourth
    // answers true, so staging has to poll at least four times for the second case to end as
    // canceled.
    for (const auto& c : std::vector<Case> { { "before the run", true, -1 }, { "during the run", false, 3 } })
    {
        SCOPED_TRACE (c.name);
        const auto cancel = CancelToken::makeNew();
        if (c.cancelFirst)
            cancel.cancel();
        std::atomic<int> polls { 0 };
        const auto prepared = runSerially (r, cancel, [&] { return c.cancelAfterPolls >= 0 && ++polls > c.cancelAfterPolls; });
        EXPECT_EQ (prepared.status, RurStingerImportStatus::canceled);
        EXPECT_EQ (mediaFolders(), 0);
        EXPECT_TRUE (library.getAssets().empty());
    }
}

TEST_F (RurStingerHostImportTest, WorkerLaunchRefusesOrDeliversThePreparedImport)
{
    RurStingerTestQueue queue;
    PackageWorker worker (queue.poster());

    bool began = false;
    RurStingerWorkerImportHooks idle;
    idle.onBegin = [&] { began = true; };
    // A request without buttons is turned down before the worker starts. The caller learns this
    // from the returned status, and onBegin stays silent.
    const auto nothing = runRurStingerBankHostImportWorker (worker, setModel, library, request ({}), CancelToken::makeNew(), idle);
    EXPECT_FALSE (nothing.started);
    EXPECT_EQ (nothing.status, RurStingerImportStatus::nothingToImport);
    EXPECT_FALSE (began);

    juce::StringArray stages;
    std::optional<RurStingerHostPreparedImport> delivered;
    RurStingerWorkerImportHooks hooks;
    hooks.onBegin = [&] { began = true; };
    hooks.onStage = [&] (const juce::String& s) { stages.add (s); };
    hooks.onPrepared = [&] (RurStingerHostPreparedImport&& p) { delivered = std::move (p); };
    const auto launch = runRurStingerBankHostImportWorker (worker, setModel, library, request ({ { 3, wav ("a.wav") } }),
                                                           CancelToken::makeNew(), hooks);
    ASSERT_TRUE (launch.started);
    // No pump has run yet, so onBegin must have been called by the time the launch returned.
    EXPECT_TRUE (began);
    // The result arrives as a job in the queue, so each poll has to pump; waiting alone would
    // never fill delivered.
    ASSERT_TRUE (test::pollUntil ([&] {
        queue.pump();
        return delivered.has_value();
    }));
    EXPECT_EQ (delivered->status, RurStingerImportStatus::prepared);
    EXPECT_EQ (delivered->build.carts.size(), 1u);
    EXPECT_TRUE (stages.contains ("Copying media..."));
}
