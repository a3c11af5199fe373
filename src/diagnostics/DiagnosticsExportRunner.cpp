/*
 * Runs the ZIP writer on a separate thread and lets the owner give up on it after a bounded wait.
 * Each start makes a new Shared block and a new cancel flag, and the thread holds its own pointers
 * to both, so it can outlive the runner. The thread reports its end through Shared::finished,
 * which the other methods read to decide whether it can be joined. The runner's own members have
 * no lock, so its methods belong on one calling thread.
 */
#include "diagnostics/DiagnosticsExportRunner.h"

#include <system_error>

namespace plinova
{
namespace
{
void removeExportTempFiles (const juce::File& zipFile)
{
    if (zipFile.getFullPathName().isEmpty())
        return;
    for (const auto& f : zipFile.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                      zipFile.getFileNameWithoutExtension() + ".tmp-*.zip"))
        f.deleteFile();
}
} // namespace

DiagnosticsExportRunner::~DiagnosticsExportRunner()
{
    cancelAndWait (5000);
}

// Stays true for a thread that was detached after a timeout, because shared_ still points to its
// block; start then answers busy until that thread ends.
bool DiagnosticsExportRunner::isRunning() const
{
    if (shared_ == nullptr)
        return false;
    std::lock_guard<std::mutex> lock (shared_->mutex);
    return ! shared_->finished;
}

void DiagnosticsExportRunner::reapFinishedThread()
{
    if (thread_.joinable() && ! isRunning())
        thread_.join();
}

DiagnosticsExportRunner::StartResult DiagnosticsExportRunner::start (DiagnosticsBundleRequest request, Completion onDone,
                                                                     Writer writer, Launcher launcher)
{
    if (isRunning())
        return StartResult::busy;
    reapFinishedThread();
    if (thread_.joinable())
        thread_.detach(); // an abandoned thread of an earlier cancel; it ends by itself

    cancelFlag_ = std::make_shared<std::atomic<bool>> (false);
    request.cancelFlag = cancelFlag_;
    // Kept before request is moved into the thread's function, since cancelAndWait needs the path
    // later.
    zipFile_ = request.zipFile;
    shared_ = std::make_shared<Shared>();
    if (! writer)
        writer = [] (const DiagnosticsBundleRequest& r, DiagnosticsBundleResult& result) { return writeDiagnosticsBundle (r, result); };
    if (! launcher)
        launcher = [] (std::function<void()> body) { return std::thread (std::move (body)); };

    try
    {
        thread_ = launcher ([shared = shared_, cancel = cancelFlag_, request = std::move (request),
                             onDone = std::move (onDone), writer = std::move (writer)]
        {
            DiagnosticsBundleResult result;
            writer (request, result);
            if (cancel->load())
                removeExportTempFiles (request.zipFile);
            else if (onDone)
                onDone (std::move (result));
            // Set after the writer and the callback have returned, so a waiter that sees finished
            // knows neither is still running and the join will be short.
            std::lock_guard<std::mutex> lock (shared->mutex);
            shared->finished = true;
            shared->ended.notify_all();
        });
    }
    catch (const std::system_error&)
    {
        // Out of threads (or memory for one): the export does not run, and
        // the runner is as idle as before.
        shared_.reset();
        cancelFlag_.reset();
        zipFile_ = juce::File();
        return StartResult::threadFailed;
    }
    return StartResult::started;
}

bool DiagnosticsExportRunner::cancelAndWait (int timeoutMs)
{
    if (shared_ == nullptr)
        return true;
    // cancelFlag_ is set and reset together with shared_, so it is not null here.
    cancelFlag_->store (true);
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock (shared_->mutex);
        ended = shared_->ended.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                                         [this] { return shared_->finished; });
    }
    if (ended)
    {
        if (thread_.joinable())
            thread_.join();
    }
    else if (thread_.joinable())
        thread_.detach(); // it holds only its own copies and stops at the next check
    // After a timeout the thread may still create a temporary file; it removes that itself once
    // the writer returns and it sees the cancel flag.
    removeExportTempFiles (zipFile_);
    return ended;
}
} // namespace plinova
