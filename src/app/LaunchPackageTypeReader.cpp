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
    juce::WaitableEvent ended { true }; // stays signalled once the thread is done

    void run()
    {
        juce::Thread::setCurrentThreadName ("Plinova launch read");
        if (hook)
            hook (package);
        const auto type = readLaunchPackageType (package);
        juce::MessageManager::callAsync ([answer = std::move (answer), type] {
            if (answer)
                answer (type);
        });
        ended.signal();
    }
};

LaunchPackageTypeReader::~LaunchPackageTypeReader()
{
    stopWithin (stopped_ ? 0 : stopTimeoutMs);
    for (auto& r : running_)
    {
        juce::Logger::writeToLog ("[launch] package read left running: " + r.read->package.getFileName());
        r.thread.detach();
    }
}

bool LaunchPackageTypeReader::read (const juce::File& package, Answer answer)
{
    joinEnded (0);
    auto read = std::make_shared<Read>();
    read->package = package;
    read->answer = std::move (answer);
    read->hook = readHook_;
    try
    {
        std::thread thread ([read] { read->run(); });
        running_.push_back ({ std::move (read), std::move (thread) });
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
    return joinEnded (timeoutMs);
}

bool LaunchPackageTypeReader::joinEnded (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (auto it = running_.begin(); it != running_.end();)
    {
        const auto left = (int) std::max (0.0, deadline - juce::Time::getMillisecondCounterHiRes());
        if (! it->read->ended.wait (left))
        {
            ++it;
            continue;
        }
        it->thread.join(); // it has signalled its end: at once
        it = running_.erase (it);
    }
    return running_.empty();
}
} // namespace plinova
