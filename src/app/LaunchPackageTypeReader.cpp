/*
 * Runs each package read on a thread that works from its own copies of the file, answer and hook,
 * then passes the resulting text to the message thread through callAsync.
 */
#include "app/LaunchPackageTypeReader.h"

#include "app/LaunchFile.h"

#include <juce_events/juce_events.h>

#include <system_error>

namespace plinova
{
struct LaunchPackageTypeReader::Read
{
    juce::File package;
    Answer answer;
    std::function<void (const juce::File&)> hook;

    void run()
    {
        juce::Thread::setCurrentThreadName ("Plinova launch read");
        if (hook)
            hook (package);
        const auto type = readLaunchPackageType (package);
        // The lambda takes the answer with it and captures no this, so it stays valid once the
        // Read is gone.
        juce::MessageManager::callAsync ([answer = std::move (answer), type] {
            if (answer)
                answer (type);
        });
    }
};

LaunchPackageTypeReader::~LaunchPackageTypeReader()
{
    // After an earlier stopWithin the wait is 0 ms instead of 4000, so a stuck read is not waited
    // for twice.
    stopWithin (stopped_ ? 0 : stopTimeoutMs);
    for (const auto& r : running_)
        juce::Logger::writeToLog ("[launch] package read left running: " + r.worker().package.getFileName());
}

bool LaunchPackageTypeReader::read (const juce::File& package, Answer answer)
{
    // Joins reads that have ended, without waiting for one still running.
    running_.joinEnded (0);
    auto read = std::make_shared<Read>();
    read->package = package;
    read->answer = std::move (answer);
    read->hook = readHook_;
    try
    {
        running_.start (std::move (read), &Read::run);
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

bool LaunchPackageTypeReader::stopWithin (int timeoutMs)
{
    stopped_ = true;
    return running_.joinEnded (timeoutMs);
}
} // namespace plinova
