#include "platform/SecondStartHandover.h"

#include "common/TestSupport.h"
#include "platform/PathLength.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace plinova
{
namespace
{
// What one server received, read from the test's thread. Each message is
// acted on as `act` says, on the connection's thread, before it is kept:
// by default taken up and answered "" (its file was opened). The servers
// that take these messages give each connection all the time it needs to
// send (the test's own deadline): on two busy cores the program's 5 s may
// pass before a connection's thread has its turn.
class ReceivedMessages
{
public:
    using Act = std::function<void (SecondStartRequest&)>;

    // Takes the message up and answers that its file was opened.
    static void takeUpAndOpen (SecondStartRequest& request)
    {
        if (request.takeUp())
            request.answer ({});
    }

    explicit ReceivedMessages (Act act = takeUpAndOpen) : act_ (std::move (act)) {}

    SecondStartHandoverServer::MessageCallback callback()
    {
        return [this] (std::shared_ptr<SecondStartRequest> request) {
            if (act_)
                act_ (*request);
            const std::lock_guard<std::mutex> lock (mutex_);
            requests_.push_back (std::move (request));
        };
    }

    // Waits for the count-th message and answers a copy of them all.
    std::vector<SecondStartMessage> waitFor (size_t count)
    {
        EXPECT_TRUE (test::pollUntil ([&] {
            const std::lock_guard<std::mutex> lock (mutex_);
            return requests_.size() >= count;
        }));
        return all();
    }

    std::vector<SecondStartMessage> all()
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        std::vector<SecondStartMessage> messages;
        for (const auto& request : requests_)
            messages.push_back (request->message);
        return messages;
    }

    // The count-th request, once it has come.
    std::shared_ptr<SecondStartRequest> request (size_t count)
    {
        waitFor (count);
        const std::lock_guard<std::mutex> lock (mutex_);
        return requests_.size() >= count ? requests_[count - 1] : nullptr;
    }

private:
    Act act_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<SecondStartRequest>> requests_;
};

// A session's runtime folder ($XDG_RUNTIME_DIR: the user's own, 0700), the
// private folder the program keeps in it, and a profile folder.
class HandoverFolders
{
public:
    // `otherUsersReach`: the temporary folder lies where another user can
    // reach it (for the tests that run a process as one).
    explicit HandoverFolders (bool otherUsersReach = false)
        : temp (otherUsersReach ? test::TempFolder::otherUsersReach : test::TempFolder::ownUserOnly)
    {
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        profile.createDirectory();
    }

    SecondStartHandoverAddress address (bool socketFile = true)
    {
        juce::String problem;
        const auto answer = secondStartHandoverAddress (profile, socketFile ? privateFolder : juce::File(), problem);
        EXPECT_FALSE (answer.isEmpty()) << problem;
        return answer;
    }

    test::TempFolder temp;
    const juce::File runtime = temp.path().getChildFile ("run");
    const juce::File privateFolder = runtime.getChildFile ("plinova");
    const juce::File profile = temp.path().getChildFile ("profile");
};

// A copy listening in fresh folders at a socket file, acting on what it
// gets as `act` says.
struct ListeningCopy
{
    explicit ListeningCopy (ReceivedMessages::Act act = ReceivedMessages::takeUpAndOpen) : received (std::move (act))
    {
        juce::String problem;
        EXPECT_TRUE (server.start (address, problem)) << problem;
    }

    HandoverFolders folders;
    const SecondStartHandoverAddress address = folders.address();
    ReceivedMessages received;
    SecondStartHandoverServer server { received.callback(), test::stateWaitMs };
};

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}

// A socket of the test's own at `address`, bound (and listening) or
// connected there as the program does it, through the private folder's
// descriptor. -1 when that cannot be done.
int rawSocketAt (const SecondStartHandoverAddress& address, bool listen)
{
    sockaddr_un socketAddress {};
    socketAddress.sun_family = AF_UNIX;
    socklen_t length = 0;
    int folderFd = -1;
    if (address.isAbstract())
    {
        const auto name = address.name.toStdString();
        std::memcpy (socketAddress.sun_path + 1, name.data(), name.size());
        length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size());
    }
    else
    {
        folderFd = ::open (address.folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto path = "/proc/self/fd/" + std::to_string (folderFd) + "/" + address.name.toStdString();
        std::memcpy (socketAddress.sun_path, path.data(), path.size());
        length = (socklen_t) (offsetof (sockaddr_un, sun_path) + path.size() + 1);
    }
    int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto* name = reinterpret_cast<const sockaddr*> (&socketAddress);
    if (fd >= 0 && (listen ? ::bind (fd, name, length) != 0 || ::listen (fd, 4) != 0 : ::connect (fd, name, length) != 0))
    {
        ::close (fd);
        fd = -1;
    }
    if (folderFd >= 0)
        ::close (folderFd);
    return fd;
}

bool sendAll (int fd, const std::string& bytes)
{
    return ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t) bytes.size();
}

// Everything a peer answers until it closes the connection.
std::string answerOf (int fd)
{
    std::string answer;
    char buffer[64];
    for (ssize_t got; (got = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
        answer.append (buffer, (size_t) got);
    return answer;
}

// Hands `message` over as a second start does: true when the copy took it
// up (its answer then in `said`), otherwise false with the reason there.
bool handOver (const SecondStartHandoverAddress& address, const SecondStartMessage& message, juce::String& said,
               uid_t owner = ::getuid())
{
    const auto reply = sendToRunningInstance (address, message, owner);
    said = reply.takenUp ? reply.answer : reply.problem;
    return reply.takenUp;
}

// A message's bytes, as a second start sends them.
std::string bytesOf (const juce::StringArray& paths, const juce::StringArray& notices = {})
{
    return SecondStartHandoverServer::messageBytes ({ paths, notices });
}

// One frame: a kind byte, four length bytes and the bytes themselves.
std::string frame (char kind, const std::string& bytes)
{
    std::string out (1, kind);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((char) ((bytes.size() >> shift) & 0xff));
    return out + bytes;
}

// The address depends on the profile folder, not on its path's length: a
// profile some hundred bytes deep is reached as a short one is, also by
// another spelling of its path (through a link), with a socket file in the
// private folder (made 0700 when missing, the file removed at the end) and
// with an abstract address where there is no private folder. Nothing is made
// in the profile.
TEST (SecondStartHandover, PathsAndNoticesReachTheCopyOfTheProfileHoweverDeepItIs)
{
    for (const bool socketFile : { true, false })
    {
        SCOPED_TRACE (socketFile ? "socket file" : "abstract address");
        HandoverFolders folders;
        const auto profile = folders.profile.getChildFile (juce::String::repeatedString ("deep", 30)).getChildFile ("Plinova");
        ASSERT_TRUE (profile.createDirectory());
        ASSERT_GT (profile.getFullPathName().getNumBytesAsUTF8(), 150u);
        const auto spelledThroughLink = folders.temp.path().getChildFile ("link");
        ASSERT_TRUE (profile.createSymbolicLink (spelledThroughLink, false));
        const auto privateFolder = socketFile ? folders.privateFolder : juce::File();

        juce::String problem;
        const auto address = secondStartHandoverAddress (profile, privateFolder, problem);
        ASSERT_FALSE (address.isEmpty()) << problem;
        EXPECT_EQ (address.isAbstract(), ! socketFile);
        const auto throughLink = secondStartHandoverAddress (spelledThroughLink, privateFolder, problem);
        EXPECT_EQ (throughLink.name, address.name);
        EXPECT_EQ (throughLink.folder, address.folder);
        EXPECT_NE (secondStartHandoverAddress (folders.temp.path(), privateFolder, problem).name, address.name);

        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback(), test::stateWaitMs);
        ASSERT_TRUE (server.start (address, problem)) << problem;
        EXPECT_EQ (profile.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        const auto file = folders.privateFolder.getChildFile (address.name);
        if (socketFile)
        {
            EXPECT_EQ (modeOf (folders.privateFolder), (mode_t) (S_IFDIR | 0700));
            EXPECT_TRUE (S_ISSOCK (modeOf (file))) << file.getFullPathName();
            EXPECT_EQ (address.describe(), "\"" + file.getFullPathName() + "\"");
        }

        const juce::String notice ("Could not open launch file \"/tmp/a\\xC0\\x80.plinova\": its name is not UTF-8 text");
        ASSERT_TRUE (handOver (address, { juce::StringArray ("/tmp/My Show.plinova", "relative.plinova"), juce::StringArray (notice) },
                                            problem))
            << problem;
        const auto messages = received.waitFor (1);
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].paths.joinIntoString ("|"), "/tmp/My Show.plinova");
        EXPECT_EQ (messages[0].notices.joinIntoString ("|"), notice);

        server.stop();
        EXPECT_FALSE (file.exists() || file.isSymbolicLink());
        EXPECT_FALSE (handOver (address, { juce::StringArray ("/tmp/x.plinova"), {} }, problem));
        EXPECT_TRUE (problem.startsWith ("the running copy cannot be reached")) << problem;
    }
}

// An address another process listens at: no hand-over, and the reason. A
// second start sends nothing to a copy that does not run as the user it
// expects; the server, of this user, then gets only what a start of its
// own user sends.
TEST (SecondStartHandover, AnAddressTakenOrHeldByAnotherUserIsNotUsed)
{
    for (const bool socketFile : { true, false })
    {
        SCOPED_TRACE (socketFile ? "socket file" : "abstract address");
        HandoverFolders folders;
        const auto address = folders.address (socketFile);
        juce::String problem;
        {
            SecondStartHandoverServer first ([] (std::shared_ptr<SecondStartRequest>) {});
            ASSERT_TRUE (first.start (address, problem)) << problem;
            SecondStartHandoverServer second ([] (std::shared_ptr<SecondStartRequest>) {});
            EXPECT_FALSE (second.start (address, problem));
            EXPECT_EQ (problem, "its socket " + address.describe() + " is taken by another process");
        }

        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback(), test::stateWaitMs);
        ASSERT_TRUE (server.start (address, problem)) << problem;
        EXPECT_FALSE (handOver (address, { juce::StringArray ("/tmp/Stranger.plinova"), {} }, problem, ::getuid() + 1));
        EXPECT_EQ (problem, "the process at " + address.describe() + " runs as another user");
        ASSERT_TRUE (handOver (address, { juce::StringArray ("/tmp/Own.plinova"), {} }, problem)) << problem;
        const auto messages = received.waitFor (1);
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].paths.joinIntoString ("|"), "/tmp/Own.plinova");
    }
}

// A copy that ended without removing its socket file (killed, say) leaves
// it behind: nothing listens there, and the next copy replaces it. Anything
// else in its place is left alone, and no hand-over is offered.
TEST (SecondStartHandover, ASocketFileLeftByAnEndedCopyIsReplacedAndNothingElseIs)
{
    HandoverFolders folders;
    const auto address = folders.address();
    ASSERT_TRUE (folders.privateFolder.createDirectory());
    ASSERT_EQ (::chmod (folders.privateFolder.getFullPathName().toRawUTF8(), 0700), 0);
    const auto file = folders.privateFolder.getChildFile (address.name);

    const int ended = rawSocketAt (address, true);
    ASSERT_GE (ended, 0);
    ::close (ended);
    ASSERT_TRUE (S_ISSOCK (modeOf (file)));

    juce::String problem;
    {
        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback(), test::stateWaitMs);
        ASSERT_TRUE (server.start (address, problem)) << problem;
        ASSERT_TRUE (handOver (address, { juce::StringArray ("/tmp/After.plinova"), {} }, problem)) << problem;
        EXPECT_EQ (received.waitFor (1)[0].paths, juce::StringArray ("/tmp/After.plinova"));
    }

    ASSERT_TRUE (file.replaceWithText ("not a socket"));
    SecondStartHandoverServer server ([] (std::shared_ptr<SecondStartRequest>) {});
    EXPECT_FALSE (server.start (address, problem));
    EXPECT_EQ (problem, address.describe() + " is in the way and is not a socket");
    EXPECT_EQ (file.loadFileAsString(), "not a socket");
}

// The private folder must be the user's own, closed to everyone else and not
// a link: otherwise the copy offers no hand-over and a second start sends
// nothing there, each with the reason. Where the folder is a link, nothing
// is made where it points.
TEST (SecondStartHandover, APrivateFolderThatIsNotTheUsersOwnIsRefused)
{
    struct Case
    {
        const char* what;
        std::function<bool (const HandoverFolders&)> make;
        juce::String reason; // after the folder's quoted path
        bool needsRoot;
    };
    const auto elsewhere = [] (const HandoverFolders& f) { return f.temp.path().getChildFile ("elsewhere"); };
    const Case cases[] = {
        { "open to others",
          [] (const HandoverFolders& f) {
              return f.privateFolder.createDirectory().wasOk() && ::chmod (f.privateFolder.getFullPathName().toRawUTF8(), 0755) == 0;
          },
          " is open to other users (permissions 0755)", false },
        { "a link to a private folder",
          [elsewhere] (const HandoverFolders& f) {
              return elsewhere (f).createDirectory().wasOk() && ::chmod (elsewhere (f).getFullPathName().toRawUTF8(), 0700) == 0
                     && ::symlink (elsewhere (f).getFullPathName().toRawUTF8(), f.privateFolder.getFullPathName().toRawUTF8()) == 0;
          },
          " is not a folder (a link or a file is in its place)", false },
        { "a file", [] (const HandoverFolders& f) { return f.privateFolder.replaceWithText ("x"); },
          " is not a folder (a link or a file is in its place)", false },
        { "another user's",
          [] (const HandoverFolders& f) {
              return f.privateFolder.createDirectory().wasOk() && ::chmod (f.privateFolder.getFullPathName().toRawUTF8(), 0700) == 0
                     && ::chown (f.privateFolder.getFullPathName().toRawUTF8(), 65534, 65534) == 0;
          },
          " belongs to another user", true },
    };
    for (const auto& c : cases)
    {
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root gives a folder to another user
        SCOPED_TRACE (c.what);
        HandoverFolders folders;
        const auto address = folders.address();
        ASSERT_TRUE (c.make (folders));
        const auto shown = "\"" + folders.privateFolder.getFullPathName() + "\"";
        const auto expected = juce::String (c.reason.startsWith (" is not") ? "" : "the folder ") + shown + c.reason;

        juce::String problem;
        SecondStartHandoverServer server ([] (std::shared_ptr<SecondStartRequest>) {});
        EXPECT_FALSE (server.start (address, problem));
        EXPECT_EQ (problem, expected);
        EXPECT_FALSE (handOver (address, { juce::StringArray ("/tmp/x.plinova"), {} }, problem));
        EXPECT_EQ (problem, "the running copy cannot be reached (" + expected + ")");
        EXPECT_EQ (elsewhere (folders).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// Starts `work` in a child process as the user nobody; its exit code is
// what it answers. The child makes no allocation: it only calls the system
// with what the parent prepared.
pid_t startAsNobody (const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (::setgroups (0, nullptr) != 0 || ::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0)
            ::_exit (100);
        ::_exit (work());
    }
    return pid;
}

// The child's exit code once it has ended (-1 when it did not end normally).
int exitCodeOf (pid_t pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid (pid, &status, 0) != pid || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

int runAsNobody (const std::function<int()>& work)
{
    return exitCodeOf (startAsNobody (work));
}

// Another local user can neither reach the copy nor take its address: the
// private folder keeps it out even where the runtime folder is open to it;
// a copy listening at an abstract address (no private folder) drops what
// another user sends and does not answer it; and a private folder another
// user made first, in a runtime folder open to all, is not used.
TEST (SecondStartHandover, AnotherUserNeitherReachesTheCopyNorTakesItsAddress)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root runs a process as another user";
    HandoverFolders folders (true);
    for (const auto& folder : { folders.temp.path(), folders.runtime })
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    juce::String problem;

    {
        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback(), test::stateWaitMs);
        const auto address = folders.address();
        ASSERT_TRUE (server.start (address, problem)) << problem;
        const auto runtime = folders.runtime.getFullPathName().toStdString();
        const auto relative = "plinova/" + address.name.toStdString();
        sockaddr_un socketAddress {};
        socketAddress.sun_family = AF_UNIX;
        std::memcpy (socketAddress.sun_path, relative.data(), relative.size());
        const int outcome = runAsNobody ([&] {
            if (::chdir (runtime.c_str()) != 0)
                return 10; // the runtime folder itself is out of reach: no finding
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            if (::connect (fd, reinterpret_cast<const sockaddr*> (&socketAddress), sizeof (socketAddress)) == 0)
                return 1;
            return errno == EACCES ? 0 : 2;
        });
        EXPECT_EQ (outcome, 0) << "0: refused by the private folder, 1: connected, 2: another failure, 10: no way to the runtime folder";
        ASSERT_TRUE (handOver (address, { juce::StringArray ("/tmp/Own.plinova"), {} }, problem)) << problem;
        EXPECT_EQ (received.waitFor (1).size(), 1u);
    }

    {
        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback(), test::stateWaitMs);
        const auto address = folders.address (false);
        ASSERT_TRUE (server.start (address, problem)) << problem;
        const auto name = address.name.toStdString();
        sockaddr_un socketAddress {};
        socketAddress.sun_family = AF_UNIX;
        std::memcpy (socketAddress.sun_path + 1, name.data(), name.size());
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size());
        const int outcome = runAsNobody ([&] {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            if (::connect (fd, reinterpret_cast<const sockaddr*> (&socketAddress), length) != 0)
                return 2;
            // The copy may have dropped it before a byte was sent: the send
            // then meets the closed end.
            static const char line[] = "/tmp/Stranger.plinova\n";
            if (::send (fd, line, sizeof (line) - 1, MSG_NOSIGNAL) != (ssize_t) sizeof (line) - 1)
                return errno == EPIPE || errno == ECONNRESET ? 0 : 3;
            ::shutdown (fd, SHUT_WR);
            // Closed unread: the end of the stream, or a reset.
            char answer[8];
            const auto got = ::recv (fd, answer, sizeof (answer), 0);
            return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : got > 0 ? 1 : 4;
        });
        EXPECT_EQ (outcome, 0) << "0: dropped without an answer, 1: answered, 2: not connected, 3: not sent for another reason, 4: not read";
        // The stranger's connection has ended: what the server took so far is all it took of it.
        ASSERT_TRUE (handOver (address, { juce::StringArray ("/tmp/Own.plinova"), {} }, problem)) << problem;
        const auto messages = received.waitFor (1);
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].paths, juce::StringArray ("/tmp/Own.plinova"));
    }

    const auto shared = folders.temp.path().getChildFile ("shared");
    ASSERT_TRUE (shared.createDirectory());
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
    const auto privateFolder = shared.getChildFile ("plinova");
    juce::String ignored;
    const auto address = secondStartHandoverAddress (folders.profile, privateFolder, ignored);
    const auto sharedPath = shared.getFullPathName().toStdString();
    const auto relative = "plinova/" + address.name.toStdString();
    sockaddr_un socketAddress {};
    socketAddress.sun_family = AF_UNIX;
    std::memcpy (socketAddress.sun_path, relative.data(), relative.size());
    // The stranger says when it listens, and listens until told to end (or
    // until the test ends, which closes the other end of its pipe).
    int ready[2], release[2];
    ASSERT_EQ (::pipe2 (ready, O_CLOEXEC), 0);
    ASSERT_EQ (::pipe2 (release, O_CLOEXEC), 0);
    const pid_t stranger = startAsNobody ([&] {
        ::close (ready[0]);
        ::close (release[1]);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (::chdir (sharedPath.c_str()) != 0 || ::mkdir ("plinova", 0700) != 0
            || ::bind (fd, reinterpret_cast<const sockaddr*> (&socketAddress), sizeof (socketAddress)) != 0 || ::listen (fd, 4) != 0)
            return 1;
        const char byte = 1;
        if (::write (ready[1], &byte, 1) != 1)
            return 2;
        char done = 0;
        [[maybe_unused]] const auto got = ::read (release[0], &done, 1);
        return 0;
    });
    ::close (ready[1]);
    ::close (release[0]);
    char byte = 0;
    const bool strangerListens = ::read (ready[0], &byte, 1) == 1;
    ::close (ready[0]);
    if (strangerListens)
    {
        const auto expected = "the folder \"" + privateFolder.getFullPathName() + "\" belongs to another user";
        SecondStartHandoverServer server ([] (std::shared_ptr<SecondStartRequest>) {});
        EXPECT_FALSE (server.start (address, problem));
        EXPECT_EQ (problem, expected);
        EXPECT_FALSE (handOver (address, { juce::StringArray ("/tmp/x.plinova"), {} }, problem));
        EXPECT_EQ (problem, "the running copy cannot be reached (" + expected + ")");
    }
    ::close (release[1]);
    EXPECT_TRUE (strangerListens);
    EXPECT_EQ (exitCodeOf (stranger), 0);
}

// Each connection is served on its own: a peer that has sent only part of
// its message does not hold up the next start, which is answered while the
// first still sends; the first is then answered too. A second start says it
// handed over only on the running copy's answer: a peer that reads the
// message and closes, and a copy given bytes that are no message of a second
// start (or nothing to act on), answer nothing.
TEST (SecondStartHandover, EachStartIsAnsweredOnItsOwnOnceItsMessageIsTaken)
{
    HandoverFolders folders;
    const auto address = folders.address();
    juce::String problem;
    {
        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback(), test::stateWaitMs);
        ASSERT_TRUE (server.start (address, problem)) << problem;

        const int slow = rawSocketAt (address, false);
        ASSERT_GE (slow, 0);
        const auto slowBytes = bytesOf ({ "/tmp/Slow.plinova" });
        ASSERT_TRUE (sendAll (slow, slowBytes.substr (0, 8)));
        ASSERT_TRUE (handOver (address, { juce::StringArray ("/tmp/Next.plinova"), {} }, problem)) << problem;
        EXPECT_EQ (problem, "");
        EXPECT_EQ (received.waitFor (1)[0].paths, juce::StringArray ("/tmp/Next.plinova"));

        ASSERT_TRUE (sendAll (slow, slowBytes.substr (8)));
        ::shutdown (slow, SHUT_WR);
        EXPECT_EQ (answerOf (slow), std::string ("t") + std::string (4, '\0'));
        ::close (slow);
        const auto messages = received.waitFor (2);
        ASSERT_EQ (messages.size(), 2u);
        EXPECT_EQ (messages[1].paths, juce::StringArray ("/tmp/Slow.plinova"));

        const std::string path = "/tmp/Show.plinova";
        std::string paths;
        for (int i = 0; i <= SecondStartHandoverServer::maxPaths; ++i)
            paths += frame ('P', path);
        const std::pair<const char*, std::string> refused[] = {
            { "over the bound", std::string ((size_t) SecondStartHandoverServer::maxMessageBytes + 1, 'P') },
            { "a path longer than any", frame ('P', "/" + std::string ((size_t) maxPathBytes, 'x')) },
            { "a path not UTF-8 text", frame ('P', "/tmp/\xc0\x80.plinova") },
            { "a path with a NUL", frame ('P', std::string ("/tmp/a\0b.plinova", 16)) },
            { "a relative path", frame ('P', "relative.plinova") },
            { "a notice not UTF-8 text", frame ('P', path) + frame ('N', "refused \xff") },
            { "a notice too long", frame ('N', std::string ((size_t) SecondStartHandoverServer::maxNoticeLength + 1, 'n')) },
            { "a frame of another kind", frame ('P', path) + frame ('C', "quit") },
            { "a frame cut short", frame ('P', path).substr (0, 10) },
            { "a length cut short", frame ('P', path) + std::string ("P\0\0", 3) },
            { "too many paths", paths },
            { "nothing", "" },
            { "only an empty notice", frame ('N', "   ") },
            { "lines of text", "/tmp/Show.plinova\n" },
        };
        for (const auto& [what, bytes] : refused)
        {
            SCOPED_TRACE (what);
            const int fd = rawSocketAt (address, false);
            ASSERT_GE (fd, 0);
            ASSERT_TRUE (sendAll (fd, bytes) || bytes.empty());
            ::shutdown (fd, SHUT_WR);
            EXPECT_EQ (answerOf (fd), "");
            ::close (fd);
        }
        EXPECT_EQ (received.all().size(), 2u);
    }

    // A peer of this test's own that reads what it is sent and closes.
    const int listener = rawSocketAt (address, true);
    ASSERT_GE (listener, 0);
    std::thread silent ([listener] {
        const int fd = ::accept (listener, nullptr, nullptr);
        if (fd >= 0)
        {
            answerOf (fd);
            ::close (fd);
        }
    });
    EXPECT_FALSE (handOver (address, { juce::StringArray ("/tmp/Unheard.plinova"), {} }, problem));
    EXPECT_EQ (problem, "the running copy did not take the message");
    silent.join();
    ::close (listener);
}

// A path goes over whole, whatever bytes it holds but NUL: a line break
// inside it (where the part before it names another Set, or nothing), a
// tab, other control bytes, bytes that are names elsewhere, a path as long
// as any here. Each arrives as the one path it is, with the notices
// (one line each, whatever they held).
TEST (SecondStartHandover, EveryPathArrivesWhole)
{
    ListeningCopy copy;
    juce::String problem;

    auto longest = juce::String ("/") + juce::String::repeatedString ("d/", (maxPathBytes - 20) / 2);
    longest << juce::String::repeatedString ("s", maxPathBytes - (int) longest.getNumBytesAsUTF8() - 8) << ".plinova";
    ASSERT_EQ ((int) longest.getNumBytesAsUTF8(), maxPathBytes);
    const std::pair<const char*, juce::String> cases[] = {
        { "a line break inside, before it another Set", "/tmp/Other.plinova\nNext.plinova" },
        { "a line break inside, before it nothing", "/tmp/Late\nShow.plinova" },
        { "a line break alone", "/tmp/\n.plinova" },
        { "a tab", "/tmp/Late\tShow.plinova" },
        { "other control bytes", juce::String::fromUTF8 ("/tmp/\x01\x1b[2J\x7f\xc2\x85 Show.plinova") },
        { "a carriage return at the end", "/tmp/Show.plinova\r" },
        { "a backslash", "/tmp/Late\\Show.plinova" },
        { "a drive-like name", "/tmp/A:.plinova" },
        { "a tilde", "/tmp/~x.plinova" },
        { "spaces around", "/tmp/ Show.plinova " },
        { "quotes", "/tmp/\"Show\".plinova" },
        { "the longest path", longest },
    };
    size_t count = 0;
    for (const auto& [what, path] : cases)
    {
        SCOPED_TRACE (what);
        const juce::String notice ("Could not open launch file \"x\x1b[2J\": it is not a regular file");
        ASSERT_TRUE (handOver (copy.address, { juce::StringArray (path), juce::StringArray (notice) }, problem)) << problem;
        const auto messages = copy.received.waitFor (++count);
        ASSERT_EQ (messages.size(), count);
        ASSERT_EQ (messages.back().paths.size(), 1);
        EXPECT_EQ (messages.back().paths[0], path);
        EXPECT_EQ (messages.back().notices, juce::StringArray ("Could not open launch file \"x\\x1B[2J\": it is not a regular file"));
    }
}

// The copy acts on a message only while its sender still waits for the
// answer. A sender that has given up (its deadline passed, or it ended)
// says it could not hand over, and the message can no longer be taken up;
// one the copy does not act on at all is told why; one it acted on is told
// what came of it (cut to the bound, between characters).
TEST (SecondStartHandover, OnlyAMessageWhoseSenderStillWaitsIsActedOn)
{
    HandoverFolders folders;
    const auto address = folders.address();
    juce::String problem;
    const SecondStartMessage message { juce::StringArray ("/tmp/Show.plinova"), {} };

    {
        ReceivedMessages held (nullptr);
        SecondStartHandoverServer server (held.callback(), test::stateWaitMs);
        ASSERT_TRUE (server.start (address, problem)) << problem;

        const auto reply = sendToRunningInstance (address, message, ::getuid(), 100);
        EXPECT_FALSE (reply.takenUp);
        EXPECT_EQ (reply.problem, "the running copy did not answer within 0.1 s");
        auto request = held.request (1);
        ASSERT_NE (request, nullptr);
        EXPECT_FALSE (request->takeUp());
        request->answer ("too late"); // nothing to answer, nothing happens

        // A sender that ended while its message waited.
        const int fd = rawSocketAt (address, false);
        ASSERT_GE (fd, 0);
        ASSERT_TRUE (sendAll (fd, bytesOf ({ "/tmp/Gone.plinova" })));
        ::shutdown (fd, SHUT_WR);
        request = held.request (2);
        ::close (fd);
        ASSERT_NE (request, nullptr);
        EXPECT_FALSE (request->takeUp());

        // A message the server has stopped serving.
        std::thread sender ([&] { sendToRunningInstance (address, message); });
        request = held.request (3);
        server.stop();
        sender.join();
        ASSERT_NE (request, nullptr);
        EXPECT_FALSE (request->takeUp());
    }

    const auto accented = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), SecondStartHandoverServer::maxAnswerBytes);
    const std::pair<ReceivedMessages::Act, SecondStartReply> cases[] = {
        { [] (SecondStartRequest& r) { r.answer ("the running copy is still starting"); },
          { false, {}, "the running copy is still starting" } },
        { [] (SecondStartRequest& r) {
              if (r.takeUp())
                  r.answer ("Could not open launch file \"/tmp/Show.plinova\": it is not there");
          },
          { true, "Could not open launch file \"/tmp/Show.plinova\": it is not there", {} } },
        { [accented] (SecondStartRequest& r) {
              if (r.takeUp())
                  r.answer ("x" + accented);
          },
          { true, "x" + accented.substring (0, SecondStartHandoverServer::maxAnswerBytes / 2 - 1), {} } },
    };
    for (const auto& [act, expected] : cases)
    {
        SCOPED_TRACE (expected.answer.substring (0, 40) + expected.problem);
        ListeningCopy copy (act);
        const auto reply = sendToRunningInstance (copy.address, message);
        EXPECT_EQ (reply.takenUp, expected.takenUp);
        EXPECT_EQ (reply.answer, expected.answer);
        EXPECT_EQ (reply.problem, expected.problem);
    }
}

// The sender keeps within the bound the running copy takes: a notice is cut
// to its longest, notices past the bound or past their count are left out
// whole, and the path always goes first, whole; a path the copy would not
// take (relative, or longer than any path here) is left out.
TEST (SecondStartHandover, TheSenderKeepsItsMessageWithinTheBound)
{
    const auto longest = SecondStartHandoverServer::maxNoticeLength;
    const auto path = "/" + juce::String::repeatedString ("p", 4000) + ".plinova";
    // Forty notices of three thousand characters: of two bytes each, the
    // first sixteen fit; of four bytes each, the bound holds fifteen
    // (4014 + 10 * 4098 + 5 * 4095 bytes).
    for (const auto& [character, fitting] : { std::pair { "\xc3\xa9", 16 }, std::pair { "\xf0\x9f\x8e\xb5", 15 } })
    {
        SecondStartMessage message { juce::StringArray (path, "relative.plinova", "/" + juce::String::repeatedString ("x", maxPathBytes)), {} };
        for (int i = 0; i < 40; ++i)
            message.notices.add (juce::String (i) + juce::String::repeatedString (juce::String::fromUTF8 (character), 3000));

        const auto bytes = SecondStartHandoverServer::messageBytes (message);
        EXPECT_LE (bytes.size(), (size_t) SecondStartHandoverServer::maxMessageBytes);
        const auto parsed = SecondStartHandoverServer::parseMessage (bytes.data(), bytes.size());
        ASSERT_TRUE (parsed.has_value());
        EXPECT_EQ (parsed->paths, juce::StringArray (path));
        ASSERT_EQ (parsed->notices.size(), fitting);
        for (int i = 0; i < parsed->notices.size(); ++i)
            EXPECT_EQ (parsed->notices[i], message.notices[i].substring (0, longest));
    }

    ListeningCopy copy;
    juce::String problem;
    const auto notice = "Could not open launch file: " + juce::String::repeatedString ("x", 20 * 1024);
    ASSERT_TRUE (handOver (copy.address, { juce::StringArray ("/tmp/Show.plinova"), juce::StringArray (notice) }, problem)) << problem;
    const auto messages = copy.received.waitFor (1);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].paths, juce::StringArray ("/tmp/Show.plinova"));
    EXPECT_EQ (messages[0].notices, juce::StringArray (notice.substring (0, longest)));
}
} // namespace
} // namespace plinova
