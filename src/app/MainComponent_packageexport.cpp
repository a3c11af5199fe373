// MainComponent: the worker run the Set, Bank and Bank collection package
// exports share — autosave hold, progress, journal record and completion.
#include "app/MainComponent.h"
#include "packages/PackagePerfLog.h"

namespace plinova
{
void MainComponent::runPackageExport (PackageExportFlow flow, PackageExportWrite write, std::function<void()> onWritten)
{
    autoSaveHold_ = true;
    auto error = std::make_shared<juce::String>();
    auto succeeded = std::make_shared<bool> (false);
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    packageCancelFlag_ = cancelFlag;

    // The job begins the journal record before it writes anything: each
    // journal write is made durable (fsync), and three of them on the message
    // thread would hold the chooser's answer past a frame. The completion
    // reads the id after the job has returned.
    auto journalId = std::make_shared<juce::String>();
    auto* journal = &packageOperationJournal_;

    const juce::String stage = flow.includeMedia ? "Packing media..." : "Preparing...";
    beginPackageProgress (flow.progressTitle, stage, progress, 0.03, flow.cancelingText);

    auto* worker = &packageWorker_;
    auto job = [worker, journal, journalId, flow, write = std::move (write), error, succeeded, progress, cancelFlag] {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto path = flow.destination.getFullPathName();
        *journalId = journal->begin (flow.journalType, path, flow.packageType);
        journal->setDestinationPath (*journalId, path);
        journal->updateStage (*journalId, "staging", "staging");
        const CancelToken cancel (cancelFlag);
        juce::String detail;
        *succeeded = write (
            progress.get(), [worker] (const juce::String& text) { worker->setStage (text); }, cancel, *error, detail);
        logPackagePerf (flow.perfOperation, "worker_package_write", juce::Time::getMillisecondCounterHiRes() - start,
                        juce::String ("ok=") + (*succeeded ? "1" : "0") + " includeMedia="
                            + (flow.includeMedia ? "1" : "0") + detail);
    };

    auto complete = [safe = juce::WeakReference<MainComponent> (this), flow, onWritten = std::move (onWritten),
                     journalId, error, succeeded, cancelFlag] {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        self.autoSaveHold_ = false;
        self.endPackageProgress();
        if (*succeeded)
        {
            self.packageOperationJournal_.complete (*journalId);
            onWritten();
        }
        else
        {
            self.finishUnsuccessfulPackageExport (*journalId, cancelFlag, *error, flow.canceledStatus,
                                                  flow.failedStatusPrefix, flow.failedTitle, flow.failedMessagePrefix);
        }
        logPackagePerf (flow.perfOperation, "mt_complete", juce::Time::getMillisecondCounterHiRes() - start,
                        juce::String ("ok=") + (*succeeded ? "1" : "0"));
    };

    if (! startPackageJob (stage, std::move (job), std::move (complete), cancelFlag))
    {
        // Nothing runs: the program is left as it was before the export.
        autoSaveHold_ = false;
        endPackageProgress();
        juce::Logger::writeToLog ("[package.export] " + flow.perfOperation + " could not start");
        showStatusMessage (flow.failedStatusPrefix + "the export could not be started.");
        return;
    }
    showStatusMessage (flow.startedStatus);
}
} // namespace plinova
