#pragma once

#include "diagnostics/DiagnosticsBundle.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plinova
{
// Runs one diagnostics export at a time on its own thread and keeps hold of
// that thread, so the owner can stop it before it goes away: cancelAndWait
// raises the export's cancel flag, waits a bounded time for the thread and
// removes the export's temporary ZIP files.
class DiagnosticsExportRunner
{
public:
    using Writer = std::function<bool (const DiagnosticsBundleRequest&, DiagnosticsBundleResult&)>;
    // Called on the export thread with the result, unless the export was cancelled.
    using Completion = std::function<void (DiagnosticsBundleResult)>;

    DiagnosticsExportRunner() = default;
    ~DiagnosticsExportRunner();

    // Creates the export thread running the given function; throws
    // std::system_error when no thread can be created, as std::thread does.
    using Launcher = std::function<std::thread (std::function<void()>)>;

    enum class StartResult
    {
        started,
        busy,         // one is still running; nothing started
        threadFailed  // no thread could be created; nothing started, nothing left behind
    };

    // Starts the export. An empty writer means writeDiagnosticsBundle, an
    // empty launcher a std::thread.
    StartResult start (DiagnosticsBundleRequest request, Completion onDone, Writer writer = {}, Launcher launcher = {});
    bool isRunning() const;

    // Cancels a running export and waits up to `timeoutMs` for its thread;
    // true when no export thread is left running. Temporary files of the
    // export ("<zip name>.tmp-*.zip" next to the ZIP) are removed either way.
    bool cancelAndWait (int timeoutMs);

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
    };

    void reapFinishedThread();

    std::thread thread_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> cancelFlag_;
    juce::File zipFile_;

    JUCE_DECLARE_NON_COPYABLE (DiagnosticsExportRunner)
};
} // namespace plinova
