#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace plinova
{
// How a second start of the program hands its launch file to the running
// copy: a Unix stream socket in a private (0700) folder under the per-user
// app-data folder. The running copy accepts only peers of its own user
// (SO_PEERCRED) and only a short list of absolute file paths, one a line.
// Nothing else travels: no switches, no commands.

// <app-data>/instances/handover, created 0700 (and tightened to it when it
// exists with wider access).
juce::File secondStartHandoverFolder();

// The listening side, run by the copy that holds the per-user instance lock.
class SecondStartHandoverServer
{
public:
    static constexpr int maxMessageBytes = 16 * 1024;
    static constexpr int maxPaths = 16;

    // Called on the server's own thread with the paths a peer sent; the
    // receiver posts to the message thread itself.
    using PathsCallback = std::function<void (const juce::StringArray& paths)>;

    explicit SecondStartHandoverServer (PathsCallback callback);
    ~SecondStartHandoverServer();

    SecondStartHandoverServer (const SecondStartHandoverServer&) = delete;
    SecondStartHandoverServer& operator= (const SecondStartHandoverServer&) = delete;

    // Binds <folder>/<name>.sock (a stale socket of a dead copy is replaced)
    // and starts listening. False when the socket cannot be made.
    bool start (const juce::File& folder, const juce::String& name);
    void stop();
    bool isRunning() const noexcept { return listenFd_ >= 0; }
    const juce::File& socketFile() const noexcept { return socketFile_; }

    // The paths of one message: lines that are absolute paths, without NUL
    // or control characters, at most maxPaths; anything else is dropped.
    static juce::StringArray parseMessage (const juce::String& message);

private:
    void run();
    void serveConnection (int fd);

    PathsCallback callback_;
    juce::File socketFile_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_ { false };
    std::thread thread_;
};

// The second start's side: sends the paths to the copy listening at
// <folder>/<name>.sock, after checking that it runs as the same user.
// True when the message was delivered.
bool sendPathsToRunningInstance (const juce::File& folder, const juce::String& name, const juce::StringArray& paths);
} // namespace plinova
