/*
 * Runs a polling thread that turns a request file into a queued reason string. Each round copies
 * the settings, tries to claim the file, queues the reason and then waits on an event. Settings
 * and reasons have separate locks, and neither is held during file work.
 */
#include "diagnostics/RuntimeMemoryDiagnosticRequestMonitor.h"

#include "platform/ChildFileWithin.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/Utf8Text.h"

namespace plinova
{
RuntimeMemoryDiagnosticRequestMonitor::RuntimeMemoryDiagnosticRequestMonitor()
    : juce::Thread ("Plinova runtime memory QA capture")
{
}

RuntimeMemoryDiagnosticRequestMonitor::~RuntimeMemoryDiagnosticRequestMonitor()
{
    if (! stop (2000))
        juce::Logger::writeToLog ("[runtime.memory] request-monitor stop timed out during destruction");
}

void RuntimeMemoryDiagnosticRequestMonitor::start (const juce::File& requestFile, int intervalMs)
{
    if (isThreadRunning())
        stop (2000);
    {
        const juce::ScopedLock lock (settingsLock_);
        requestFile_ = requestFile;
        intervalMs_ = juce::jlimit (50, 60000, intervalMs);
    }
    {
        const juce::ScopedLock lock (reasonsLock_);
        reasons_.clear();
    }
    startThread();
}

bool RuntimeMemoryDiagnosticRequestMonitor::stop (int timeoutMs)
{
    if (! isThreadRunning())
        return true;
    signalThreadShouldExit();
    // Ends the wait in run() at once; otherwise stopping could take a whole interval, up to 60
    // seconds.
    wake_.signal();
    return waitForThreadToExit (timeoutMs);
}

bool RuntimeMemoryDiagnosticRequestMonitor::popReason (juce::String& reason)
{
    const juce::ScopedLock lock (reasonsLock_);
    if (reasons_.empty())
        return false;
    reason = reasons_.front();
    reasons_.erase (reasons_.begin());
    return true;
}

void RuntimeMemoryDiagnosticRequestMonitor::run()
{
    while (! threadShouldExit())
    {
        juce::File file;
        int interval = 1000;
        {
            const juce::ScopedLock lock (settingsLock_);
            file = requestFile_;
            interval = intervalMs_;
        }
        juce::String reason;
        if (claimRequestFile (file, reason, 1024) && ! threadShouldExit())
        {
            const juce::ScopedLock lock (reasonsLock_);
            reasons_.push_back (reason);
        }
        wake_.wait (interval);
    }
}

// Hands out a reason only after the claimed file is deleted, so every false return leaves the
// caller's string unchanged.
bool claimRequestFile (const juce::File& requestFile, juce::String& reason, int maxBytes)
{
    if (! requestFile.existsAsFile())
        return false;
    const auto claimed = siblingFileWithin (requestFile, requestFile.getFileName() + ".claimed");
    // A leftover claimed file is removed first; a directory of that name ends the attempt with the
    // request still in place.
    if (claimed.exists())
    {
        if (! claimed.existsAsFile())
            return false;
        if (! claimed.deleteFile())
            return false;
    }
    // The rename takes the request away from the polled name, so the next round does not find it
    // again.
    if (! requestFile.moveFileTo (claimed))
        return false;

    juce::MemoryBlock bytes;
    const int limit = juce::jlimit (0, 1024, maxBytes);
    if (limit > 0)
    {
        // The stream lives only in this block and is gone before the delete below, which an open
        // handle could block on Windows.
        OpenedFileInputStream in (claimed);
        if (! in.openedOk())
        {
            claimed.deleteFile();
            return false;
        }
        in.readIntoMemoryBlock (bytes, limit);
    }
    // The reason is the first line, when it is UTF-8 text.
    const auto* data = static_cast<const char*> (bytes.getData());
    // For "slow\r\nmore" this stops at 5 bytes, and the trim below drops the carriage return,
    // leaving "slow".
    size_t lineBytes = 0;
    while (lineBytes < bytes.getSize() && data[lineBytes] != '\n')
        ++lineBytes;
    // Text that is not UTF-8 becomes empty here and so ends up as "request-file".
    auto text = textFromUtf8 (data, lineBytes).value_or (juce::String()).trim();
    if (text.isEmpty())
        text = "request-file";
    if (! claimed.deleteFile())
        return false;
    reason = text;
    return true;
}
} // namespace plinova
