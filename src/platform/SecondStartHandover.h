#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
// start sends only to a copy of its own user.
//
// Only absolute file paths travel, each whole (any bytes a file name holds
// but NUL), and notices for the operator (why a file given to the second
// start could not be handed over); nothing else: no switches, no commands.
// A message is a row of frames, each a kind byte ('P' a path, 'N' a notice),
// the length of its text in four bytes (most significant first) and the
// text's UTF-8 bytes; the second start then shuts its sending side.
//
// The copy acts on a message only while its sender still waits for the
// answer. When it takes a message up it first sends the byte 't'; that send
// fails once the sender has given up (it shuts its reading side before it
// says so), and then nothing is done with the message. After acting it
// sends a frame without a kind byte: the length and the text of what came
// of it (empty: the file was opened; otherwise why not, as its window
// says). A message the copy does not act on at all (its window is not up
// yet) is answered 'r' and such a frame saying why.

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

// One message a second start sent, while the running copy decides what to do
// with it. Shared by the connection's thread, which waits for the answer, and
// whoever acts on the message (any thread, one at a time).
class SecondStartRequest
{
public:
    ~SecondStartRequest();
    SecondStartRequest (const SecondStartRequest&) = delete;
    SecondStartRequest& operator= (const SecondStartRequest&) = delete;

    const SecondStartMessage message;

    // Takes the message up to act on it. True only while its sender still
    // waits for the answer, which then learns at once that it has been taken
    // up; false once the sender has given up (at its deadline, or by ending)
    // or the copy has stopped serving it: the message is then not acted on.
    bool takeUp();

    // The answer. After takeUp: what came of the message, empty when its
    // file was opened, otherwise why not (as the window says it).
    // Without takeUp: why the copy does not act on it at all. Only the first
    // answer counts; one longer than maxAnswerBytes is cut.
    void answer (const juce::String& text);

private:
    friend class SecondStartHandoverServer;
    enum class State { waiting, takenUp, answered, abandoned };

    SecondStartRequest (SecondStartMessage received, int fd);

    // The connection's side: once it stops waiting (the sender has gone, its
    // deadline has passed, the server stops), the message can no longer be
    // taken up. Answers the state it found.
    State abandon();

    std::mutex mutex_;
    State state_ = State::waiting;
    bool takenUp_ = false;
    juce::String answer_;
    const int fd_;        // the connection, used here only while waiting
    int answeredEvent_;   // readable once answered
};

// The listening side, run by the copy that holds the per-user instance lock.
// Each connection is read on a thread of its own, within its own deadline,
// so a peer that is slow to send holds up no other; a few are served at
// once, the next ones wait in the socket's queue.
class SecondStartHandoverServer
{
public:
    static constexpr int maxMessageBytes = 64 * 1024;
    static constexpr int maxPaths = 16;
    static constexpr int maxNotices = 16;
    static constexpr int maxNoticeLength = 1024; // characters
    static constexpr int maxAnswerBytes = 16 * 1024;
    static constexpr int maxConnectionsServed = 4;
    static constexpr int connectionDeadlineMs = 5000;
    // How long a second start waits for the answer: long enough for the
    // copy to serve the connections queued before it, each within its own
    // deadline.
    static constexpr int answerDeadlineMs = 3 * connectionDeadlineMs;

    // Called on a connection's thread with what a peer sent (never with
    // nothing), possibly on several threads at once; the receiver posts to
    // the thread that acts on it itself. The connection waits for the
    // answer, at most answerDeadlineMs.
    using MessageCallback = std::function<void (std::shared_ptr<SecondStartRequest> request)>;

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
    // Stops listening, stops waiting for answers (a message not yet taken
    // up can no longer be), waits for the connections being served, and
    // removes the socket file this server made.
    void stop();
    bool isRunning() const noexcept { return listenFd_ >= 0; }

    // What one message holds, or nothing when it is not one a second start
    // sends: a frame cut short or of another kind, a path longer than any
    // path here, not absolute or not UTF-8 text, a notice longer than
    // maxNoticeLength characters can be or not UTF-8 text, a NUL byte in
    // any text, more than maxPaths paths or maxNotices notices. Each notice
    // is made one line (logLineText) and trimmed; an empty one is dropped.
    static std::optional<SecondStartMessage> parseMessage (const char* data, size_t size);

    // The bytes a second start sends: the first maxPaths paths, each whole
    // (one that is not absolute or is longer than any path here is left
    // out), then the first maxNotices notices, each cut to maxNoticeLength
    // characters; a frame that would take it past maxMessageBytes is left
    // out whole.
    static std::string messageBytes (const SecondStartMessage& message);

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

// What the running copy made of a message a second start sent.
struct SecondStartReply
{
    bool takenUp = false; // it acted on the message
    juce::String answer;  // then: empty when its file was opened, else what the copy said instead
    juce::String problem; // otherwise: why it was not handed over
};

// The second start's side: sends the message to the copy listening at
// `address`, only when that copy runs as `owner` (this user; tests name
// another) and, for a socket file, only through a private folder of this
// user's, and waits for its answer for at most `deadlineMs` (tests give a
// shorter time). Once that time has passed the copy can no longer take the
// message up: it never acts on a message whose sender has given up.
SecondStartReply sendToRunningInstance (const SecondStartHandoverAddress& address, const SecondStartMessage& message,
                                        uid_t owner = ::getuid(),
                                        int deadlineMs = SecondStartHandoverServer::answerDeadlineMs);
} // namespace plinova
