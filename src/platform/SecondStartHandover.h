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
// (SO_PEERCRED) and only a short list of lines: absolute file paths, and
// notices for the operator ("notice:" and a text: why a file given to the
// second start could not be handed over). Nothing else travels: no
// switches, no commands.

// <app-data>/instances/handover, created 0700 (and tightened to it when it
// exists with wider access).
juce::File secondStartHandoverFolder();

// What a second start hands over.
struct SecondStartMessage
{
    juce::StringArray paths;   // absolute paths of launch files
    juce::StringArray notices; // texts for the operator
};

// The listening side, run by the copy that holds the per-user instance lock.
class SecondStartHandoverServer
{
public:
    static constexpr int maxMessageBytes = 16 * 1024;
    static constexpr int maxPaths = 16;
    static constexpr int maxNotices = 16;
    static constexpr int maxNoticeLength = 1024;
    static constexpr const char* noticePrefix = "notice:";

    // Called on the server's own thread with what a peer sent (never with
    // nothing); the receiver posts to the message thread itself.
    using MessageCallback = std::function<void (const SecondStartMessage& message)>;

    explicit SecondStartHandoverServer (MessageCallback callback);
    ~SecondStartHandoverServer();

    SecondStartHandoverServer (const SecondStartHandoverServer&) = delete;
    SecondStartHandoverServer& operator= (const SecondStartHandoverServer&) = delete;

    // Binds <folder>/<name>.sock (a stale socket of a dead copy is replaced,
    // unless a folder between `profile` and `folder` is a symbolic link:
    // mayRemoveWithin) and starts listening. False when the socket cannot be
    // made.
    bool start (const juce::File& folder, const juce::String& name, const juce::File& profile);
    void stop();
    bool isRunning() const noexcept { return listenFd_ >= 0; }
    const juce::File& socketFile() const noexcept { return socketFile_; }

    // What one message holds: lines that are absolute paths (at most
    // maxPaths) and notice lines (at most maxNotices, each cut to
    // maxNoticeLength characters), without NUL or control characters;
    // anything else is dropped.
    static SecondStartMessage parseMessage (const juce::String& message);

private:
    void run();
    void serveConnection (int fd);

    MessageCallback callback_;
    juce::File socketFile_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_ { false };
    std::thread thread_;
};

// The second start's side: sends the message to the copy listening at
// <folder>/<name>.sock, after checking that it runs as the same user.
// True when the message was delivered.
bool sendToRunningInstance (const juce::File& folder, const juce::String& name, const SecondStartMessage& message);
} // namespace plinova
