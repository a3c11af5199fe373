// MainComponent: the diagnostics bundle export of the maintenance page and the
// audio report of the audio diagnostics view.

#include "app/MainComponent.h"

#include "diagnostics/DiagnosticsBundle.h"
#include "platform/RevealInFileManager.h"
#include "settings/AudioReport.h"

namespace plinova
{
// Writes two kinds of diagnostic output and reports each result in both the log and the status
// line. The bundle is built by a background runner, and its result returns to the message thread
// before any member is touched. The diagnosticsExportRunning_ flag spans that whole trip, so each
// way out has to release it. The audio report is gathered and written directly within the call.
void MainComponent::exportFatalErrorDiagnosticsBundle()
{
    // exchange() tests and claims the flag in one step: the first caller gets false and goes on, a
    // second gets true and leaves without clearing a flag it does not own.
    if (diagnosticsExportRunning_.exchange (true))
    {
        showStatusMessage ("Diagnostics export is already running.");
        return;
    }

    auto request = makeDiagnosticsBundleRequest();
    // Read before the request is moved into start(), after which its contents can't be relied on.
    const auto zipPath = request.zipFile.getFullPathName();
    showStatusMessage ("Exporting diagnostics bundle...");
    juce::Logger::writeToLog ("fatal.diagnostics.export_start " + zipPath);

    juce::Component::SafePointer<MainComponent> safe (this);
    const auto started = diagnosticsExport_.start (std::move (request), [safe] (DiagnosticsBundleResult result)
    {
        // The completion may arrive on the runner's thread, so the flag, the status line and the
        // file manager are left to the message thread.
        juce::MessageManager::callAsync ([safe, result = std::move (result)]
        {
            auto* self = safe.getComponent();
            // The component may be gone by the time the message runs; the result is then dropped.
            if (self == nullptr)
                return;
            self->diagnosticsExportRunning_.store (false);
            const auto path = result.zipFile.getFullPathName();
            if (result.ok)
            {
                juce::Logger::writeToLog ("fatal.diagnostics.export_success " + path);
                self->showStatusMessage ("Diagnostics bundle exported: " + path);
                // A callback set in openFolderInFileManager takes the place of the platform's own
                // reveal.
                if (self->openFolderInFileManager)
                    self->openFolderInFileManager (result.zipFile);
                else
                    revealInFileManager (result.zipFile);
                return;
            }
            const auto error = result.error.isNotEmpty() ? result.error : juce::String ("unknown error");
            juce::Logger::writeToLog ("fatal.diagnostics.export_failed " + error);
            self->showStatusMessage ("Diagnostics export failed: " + error);
        });
    }, diagnosticsBundleWriter, diagnosticsThreadLauncher);

    if (started == DiagnosticsExportRunner::StartResult::busy) // an export abandoned at an earlier cancel is still winding down
    {
        // No completion will clear the flag for a refused start, so it is released here; otherwise
        // later exports would be turned away as already running.
        diagnosticsExportRunning_.store (false);
        showStatusMessage ("Diagnostics export is already running.");
    }
    else if (started == DiagnosticsExportRunner::StartResult::threadFailed)
    {
        diagnosticsExportRunning_.store (false);
        juce::Logger::writeToLog ("fatal.diagnostics.export_failed no thread");
        showStatusMessage ("Diagnostics export failed: no thread could be started for it.");
    }
}

// Waits for a running export no longer than the shutdown limit. If the export has not ended by
// then, that is logged and shutdown goes on.
void MainComponent::stopDiagnosticsExport()
{
    if (! diagnosticsExport_.cancelAndWait (diagnosticsExportShutdownWaitMs))
        juce::Logger::writeToLog ("fatal.diagnostics.export_abandoned");
}

void MainComponent::exportAudioReport (const juce::File& target, bool asJson)
{
    AudioReport report;
    report.exportedAt = juce::Time::getCurrentTime();
    // With no JUCE application instance the version keeps the report's default.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        report.appVersion = app->getApplicationVersion();
    report.osDescription = juce::SystemStats::getOperatingSystemName();
    auto& coordinator = audioSession_.coordinator();
    report.status = coordinator.status();
    // The log is optional; without one the report carries no events from it.
    if (auto* log = coordinator.diagnosticsLog())
        report.events = log->snapshot();

    const auto outcome = writeAudioReportFile (target, asJson ? report.toJson() : report.toText());
    switch (outcome.kind)
    {
        case AudioReportWriteOutcome::written:
            juce::Logger::writeToLog ("audio.diagnostics.export_success " + target.getFullPathName());
            // The literal holds bytes beyond ASCII, which a plain juce::String constructor does
            // not accept, hence fromUTF8.
            showStatusMessage (juce::String::fromUTF8 ("Audio report exported \xe2\x86\x92 ") + target.getFullPathName());
            break;
        case AudioReportWriteOutcome::openFailed:
            juce::Logger::writeToLog ("audio.diagnostics.export_failed " + outcome.error);
            showStatusMessage ("Audio report export failed: " + outcome.error);
            break;
        // This case and the next log a fixed reason; only openFailed passes on the error text of
        // the outcome.
        case AudioReportWriteOutcome::couldNotReplace:
            juce::Logger::writeToLog ("audio.diagnostics.export_failed could_not_replace_existing");
            showStatusMessage ("Audio report export failed: could not replace existing file");
            break;
        case AudioReportWriteOutcome::moveFailed:
            juce::Logger::writeToLog ("audio.diagnostics.export_failed move_failed");
            showStatusMessage ("Audio report export failed: could not finalise output");
            break;
    }
}
} // namespace plinova
