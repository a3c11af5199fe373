/*
 * Resolves the media of an opened Set from the search folders kept under that Set's path, and
 * gives imports a shared busy test and cancel chip. Planned repoints are committed and saved at
 * once. Planned imports are staged by the import worker into a shared job, then committed and
 * saved in the completion step. A cancel, a change of Set or a failed start discards the staged
 * files instead. The job holds the cancel flag and the progress value, so the badge, the worker
 * and the completion step all work on the same ones.
 */
#include "app/MainComponent.h"

#include "app/OpenSetMediaResultText.h"
#include "library/OpenSetMediaResolution.h"
#include "platform/PathKey.h"

#include <thread>

namespace plinova
{
namespace
{
    // State shared by the message thread and the import worker for one
    // open-Set media resolution.
    struct ResolutionJob
    {
        std::vector<OpenSetMediaResolutionImport> imports;
        // The worker appends here without a lock, so nothing else may touch the list until the job
        // has ended.
        std::vector<OpenSetMediaStagedImport> staged;
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>> (false);
        std::shared_ptr<std::atomic<double>> progress = std::make_shared<std::atomic<double>> (0.0);
        juce::String setKey;
        int64_t switchSequence = 0;
        int32_t missing = 0;
        int32_t ambiguous = 0;
        int32_t repointed = 0;

        void discardAll()
        {
            for (auto& item : staged)
                MediaLibrary::discardStagedImport (item.staged);
        }
    };
} // namespace

bool MainComponent::isImportBusy() const
{
    // A delivery can still be assigning pads after the worker has gone idle, so the worker alone
    // does not tell whether an import is running.
    return importWorker_.isBusy() || (activeImportDelivery_ != nullptr && activeImportDelivery_->isActive())
           || padDropDialogOpen_;
}

void MainComponent::showImportCancelChip()
{
    // The badge and its callback live no longer than this component.
    importBadge_.setOnCancel ([this] {
        // The flag is looked up at the click, so the chip cancels whichever import set
        // importCancelFlag_ last.
        if (importCancelFlag_ != nullptr)
            importCancelFlag_->store (true);
        importBadge_.setDetail ("Canceling import...");
        showStatusMessage ("Canceling import...");
    });
}

void MainComponent::hideImportCancelChip() { importBadge_.setOnCancel ({}); }

void MainComponent::startOpenSetMediaResolutionIfNeeded (const juce::File& setFile, int64_t switchSequence)
{
    juce::Array<juce::File> folders;
    if (setFile != juce::File())
    {
        const auto found = mediaSearchFolders_.find (canonicalisePathKey (setFile.getFullPathName()));
        if (found != mediaSearchFolders_.end())
        {
            // Taken out and erased, so the folders serve one attempt: a second call for the same
            // file finds none and returns, even if this attempt ends early.
            folders = std::move (found->second);
            mediaSearchFolders_.erase (found);
        }
    }
    if (folders.isEmpty() || ! mediaLibrary_.isOpen())
        return;

    const auto key = canonicalisePathKey (setFile.getFullPathName());
    // The path and the switch number must both match, so the same file under another switch number
    // does not count as current.
    const auto isCurrent = [this, key, switchSequence] {
        return setStore_.isOpen() && canonicalisePathKey (setStore_.file().getFullPathName()) == key
            && switchSequence_ == switchSequence;
    };
    if (! isCurrent())
        return;

    auto plan = planOpenSetMediaResolution (setModel_, mediaLibrary_, folders);
    if (plan.imports.empty() && plan.repoints.empty())
        return;

    // Saves the Set after carts changed; false (with the message shown) when the save failed.
    const auto saveAfterChange = [this] (bool preload) {
        const bool saved = setStore_.store->save (setModel_);
        if (saved)
        {
            editState_.clearDirty();
            refreshCurrentSetLabel();
        }
        setModel_.sendChangeMessage();
        refreshPadButtons();
        refreshMissingMediaIndicator();
        if (preload)
            schedulePreloads();
        if (! saved)
            showStatusMessage ("Resolved Set media, but could not save Set: " + setStore_.store->lastErrorMessage);
        return saved;
    };

    int32_t repointed = 0;
    if (! plan.repoints.empty())
        repointed = commitOpenSetMediaImports (setModel_, mediaLibrary_, {}, plan.repoints).repointedCount;
    // A failed save ends the whole resolution here, which leaves its error message showing and
    // starts no imports.
    if (repointed > 0 && isCurrent() && ! saveAfterChange (false))
        return;

    if (plan.imports.empty())
    {
        if (repointed > 0)
            showStatusMessage ("Resolved " + juce::String (repointed) + (repointed == 1 ? " Set media file." : " Set media files."));
        return;
    }

    // Tested only after the repoints, which need no worker and so are kept even when the imports
    // are skipped.
    if (isImportBusy())
    {
        showStatusMessage ("Opened Set. Media resolution skipped because another import is running.");
        return;
    }

    auto job = std::make_shared<ResolutionJob>();
    job->imports = std::move (plan.imports);
    job->setKey = key;
    job->switchSequence = switchSequence;
    job->missing = plan.missingCount;
    job->ambiguous = plan.ambiguousCount;
    job->repointed = repointed;
    const auto n = (int32_t) job->imports.size();

    importCancelFlag_ = job->cancel;
    importBadge_.show ("Resolving Set Media");
    importBadge_.setProgress (job->progress, 0.0);
    importBadge_.setDetail (openSetMediaStageText (0, n));
    importBadge_.toFront (false);
    showImportCancelChip();

    juce::Component::SafePointer<MainComponent> safe (this);

    // The test of safe must come first: isCurrent and saveAfterChange hold a plain this and may
    // run only while the component exists.
    const auto complete = [safe, job, isCurrent, saveAfterChange, n] {
        if (safe == nullptr)
        {
            job->discardAll();
            return;
        }
        auto& self = *safe;
        self.importBadge_.setOnCancel ({});
        self.importBadge_.hide();
        job->progress->store (1.0);
        // A cancel discards the files even if all of them were staged in time. Repoints committed
        // earlier stay in the Set.
        if (job->cancel->load())
        {
            job->discardAll();
            self.showStatusMessage ("Canceled Set media resolution.");
            return;
        }
        if (! isCurrent())
        {
            job->discardAll();
            return;
        }
        const auto result = commitOpenSetMediaImports (self.setModel_, self.mediaLibrary_, std::move (job->staged), {});
        // Clearing the moved-from list leaves discardAll() nothing to discard once the commit has
        // taken the files.
        job->staged.clear();
        const auto committed = result.committedCount;
        const auto total = committed + job->repointed;
        // Earlier repoints count too: with 2 repointed and 0 committed, the Set is saved again and
        // its preloads are scheduled.
        if (total > 0 && ! saveAfterChange (true))
            return;
        // Imports that were never committed count as failed even if the commit did not report
        // them: n = 5, 3 committed and failedCount 1 shows max (1, 2) = 2.
        const auto failedShown = juce::jmax (0, juce::jmax (result.failedCount, n - committed));
        self.showStatusMessage (composeOpenSetMediaResultText (total, failedShown, job->missing, job->ambiguous));
    };

    const MediaLibrary& library = mediaLibrary_;
    auto* worker = &importWorker_;
    const bool started = importWorker_.start (
        "Resolving Set Media",
        [safe] (const juce::String& text) {
            if (safe != nullptr)
                safe->importBadge_.setDetail (text);
        },
        [job, &library, worker, n, starting = openSetMediaJobStartingForTest] {
            if (starting)
                starting (*job->cancel);
            const CancelToken token (job->cancel);
            for (int32_t i = 0; i < n && ! token.isCanceled(); ++i)
            {
                worker->setStage (openSetMediaStageText (i + 1, n));
                const auto& item = job->imports[(size_t) i];
                job->staged.push_back ({ item.cartId, item.sourceFile, item.title, stageOpenSetMediaImport (library, item, token) });
                job->progress->store ((double) (i + 1) / (double) (n < 2 ? 1 : n));
            }
        },
        complete,
        [job] { job->cancel->store (true); },
        [job] { job->discardAll(); });

    if (! started)
    {
        job->discardAll();
        importBadge_.setOnCancel ({});
        importBadge_.hide();
        showStatusMessage ("Opened Set. Media resolution could not start because another import is running.");
    }
}
} // namespace plinova
