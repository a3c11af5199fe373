#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace plinova
{
// How a second start of the program hands its launch file to the running
// copy: a Unix stream socket. Where the session has a private runtime folder
// ($XDG_RUNTIME_DIR) the socket is a file in a folder of its own there,
// "plinova", which only this user may enter (0700, owned by the user, not a
// link: anything else is refused); only without that variable is it an
// abstract address, which any local user could take first. Either way the
// running copy accepts only peers of its own user (SO_PEERCRED), and a second
// start sends only to a copy of its own user. Only a short list of lines
// travels: absolute file paths, and notices for the operator ("notice:" and a
// text: why a file given to the second start could not be handed over).
// Nothing else: no switches, no commands. The running copy answers "ok" once
// it has taken the whole message.

// Where the copy that keeps a profile listens.
struct SecondStartHandoverAddress
{
    juce::File folder; // the private folder holding the socket file; none: `name` is an abstract address
    juce::String name; // the socket file's name in `folder`, or the abstract address

    bool isEmpty() const noexcept { return name.isEmpty(); }
    bool isAbstract() const noexcept { return folder == juce::File(); }
    // For messages: the socket file's path, or the abstract address, quoted.
    juce::String describe() const;
};

// The private folder for the sockets: "plinova" in the folder
// $XDG_RUNTIME_DIR names. None when that variable is not set, or is not an
// absolute path of UTF-8 text (such a value is not used, as the runtime
// folder convention asks).
juce::File secondStartHandoverFolder();

// The address of the copy that keeps `profile`, named by the SHA-256 of the
// profile folder's real path (so every spelling of the same folder meets at
// one address, and each profile has its own): the socket file "<hash>.sock"
// in `privateFolder`, or, with no private folder, the abstract address
// "plinova-handover-<uid>-<hash>". Empty, with the reason in `problem`, when
// the folder's real path cannot be found.
SecondStartHandoverAddress secondStartHandoverAddress (const juce::File& profile, const juce::File& privateFolder,
                                                       juce::String& problem);

// What a second start hands over.
struct SecondStartMessage
{
    juce::StringArray paths;   // absolute paths of launch files
    juce::StringArray notices; // texts for the operator
};

// The listening side, run by the copy that holds the per-user instance lock.
// Each connection is read on a thread of its own, within its own deadline,
// so a peer that is slow to send holds up no other; a few are served at
// once, the next ones wait in the socket's queue.
class SecondStartHandoverServer
{
public:
    static constexpr int maxMessageBytes = 16 * 1024;
    static constexpr int maxPaths = 16;
    static constexpr int maxNotices = 16;
    static constexpr int maxNoticeLength = 1024;
    static constexpr int maxConnectionsServed = 4;
    static constexpr int connectionDeadlineMs = 5000;
    static constexpr const char* noticePrefix = "notice:";
    static constexpr const char* acknowledgement = "ok\n";

    // Called on a connection's thread with what a peer sent (never with
    // nothing), possibly on several threads at once; the receiver posts to
    // the message thread itself.
    using MessageCallback = std::function<void (const SecondStartMessage& message)>;

    // `deadlineMs`: how long one connection may take to send its whole
    // message (tests give a peer all the time it needs).
    explicit SecondStartHandoverServer (MessageCallback callback, int deadlineMs = connectionDeadlineMs);
    ~SecondStartHandoverServer();

    SecondStartHandoverServer (const SecondStartHandoverServer&) = delete;
    SecondStartHandoverServer& operator= (const SecondStartHandoverServer&) = delete;

    // Listens at `address` (secondStartHandoverAddress). A socket file is
    // made in the private folder, which is made when missing; one left by a
    // copy that ended without removing it (nothing listens there) is
    // replaced. False, with the reason in `problem`, when it cannot listen:
    // the private folder is not the user's own, or is open to others, or is
    // a link; the address is taken by another process (the caller holds the
    // instance lock, so no copy of this user's); or no socket can be made.
    bool start (const SecondStartHandoverAddress& address, juce::String& problem);
    // Stops listening, waits for the connections being served, and removes
    // the socket file this server made.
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
    struct Connection;

    void run();
    void serve (int fd);
    void removeSocketFile();

    MessageCallback callback_;
    const int deadlineMs_;
    int listenFd_ = -1;
    int folderFd_ = -1;     // the private folder, while a socket file of this server is in it
    juce::String fileName_; // that socket file's name
    dev_t fileDevice_ = 0;  // and its identity, so only that file is removed
    ino_t fileInode_ = 0;
    int stopEvent_ = -1;    // readable once stop() is called
    int finishedEvent_ = -1; // readable when a connection's thread has finished
    std::list<std::unique_ptr<Connection>> connections_; // the accepting thread's own
    std::thread thread_;
};

// The second start's side: sends the message to the copy listening at
// `address`, only when that copy runs as `owner` (this user; tests name
// another) and, for a socket file, only through a private folder of this
// user's, and waits for its answer. True when the running copy answered that
// it has taken the whole message; otherwise the reason is in `problem`.
bool sendToRunningInstance (const SecondStartHandoverAddress& address, const SecondStartMessage& message,
                            juce::String& problem, uid_t owner = ::getuid());
} // namespace plinova
