#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace plinova
{
// How a second start of the program hands its launch file to the running
// copy: a Unix stream socket with an abstract address (no file: nothing to
// make or clean in the profile, and the same short address however long the
// profile's path is). The running copy accepts only peers of its own user
// (SO_PEERCRED), and a second start sends only to a copy of its own user:
// another user may take the address first. Only a short list of lines
// travels: absolute file paths, and notices for the operator ("notice:" and
// a text: why a file given to the second start could not be handed over).
// Nothing else: no switches, no commands.

// The abstract address of the copy that keeps `profile`:
// "plinova-handover-<uid>-" and the SHA-256 of the profile folder's real path
// (so every spelling of the same folder meets at one address). Empty, with
// the reason in `problem`, when the folder's real path cannot be found.
juce::String secondStartHandoverAddress (const juce::File& profile, juce::String& problem);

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

    // Listens at the abstract `address` (secondStartHandoverAddress). False,
    // with the reason in `problem`, when it cannot: the address is taken by
    // another process (the caller holds the instance lock, so no copy of
    // this user's), or no socket can be made.
    bool start (const juce::String& address, juce::String& problem);
    void stop();
    bool isRunning() const noexcept { return listenFd_ >= 0; }

    // What one message holds: lines that are absolute paths (at most
    // maxPaths) and notice lines (at most maxNotices, each cut to
    // maxNoticeLength characters), without NUL or control characters;
    // anything else is dropped.
    static SecondStartMessage parseMessage (const juce::String& message);

    // The text a second start sends: the paths, then the notices, each cut
    // to maxNoticeLength characters, one a line; lines that would take it
    // past maxMessageBytes are left out whole (a path is never cut).
    static juce::String messageText (const SecondStartMessage& message);

private:
    void run();
    void serveConnection (int fd);

    MessageCallback callback_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_ { false };
    std::thread thread_;
};

// The second start's side: sends the message to the copy listening at the
// abstract `address`, only when that copy runs as `owner` (this user; tests
// name another). True when the message was delivered; otherwise the reason
// is in `problem`.
bool sendToRunningInstance (const juce::String& address, const SecondStartMessage& message, juce::String& problem,
                            uid_t owner = ::getuid());
} // namespace plinova
