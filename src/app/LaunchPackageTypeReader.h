#pragma once

#include "platform/EndSignalledThreads.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// Reads launch packages' types (readLaunchPackageType) off the message
// thread: each read runs on a thread of its own ("Plinova launch read"),
// which holds only the file, the read and the answer, and posts the answer
// to the message thread. A read stuck in the file (a package on a share that
// no longer answers) is left running: it touches nothing of its owner, and
// its answer, when it comes, goes to what the answer itself holds.
class LaunchPackageTypeReader
{
public:
    // On the message thread, with the package's type (empty when unread).
    using Answer = std::function<void (const juce::String& packageType)>;

    LaunchPackageTypeReader() = default;
    // Waits for the reads within stopTimeoutMs unless a stop came before;
    // a read still running then is left running.
    ~LaunchPackageTypeReader();

    LaunchPackageTypeReader (const LaunchPackageTypeReader&) = delete;
    LaunchPackageTypeReader& operator= (const LaunchPackageTypeReader&) = delete;

    // Starts the read of `package`; false, and no answer, when no thread
    // can be started.
    bool read (const juce::File& package, Answer answer);

    // The program's end: waits for the reads within `timeoutMs` (at once for
    // 0); false when one still runs then. Answers still come.
    bool stopWithin (int timeoutMs);

    // Tests: called on the read's thread with the package before it is read.
    void setReadHook (std::function<void (const juce::File&)> hook) { readHook_ = std::move (hook); }

    static constexpr int stopTimeoutMs = 4000;

private:
    struct Read;

    EndSignalledThreads<Read> running_;
    std::function<void (const juce::File&)> readHook_;
    bool stopped_ = false;
};
} // namespace plinova
