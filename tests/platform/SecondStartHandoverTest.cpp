#include "platform/SecondStartHandover.h"

#include "common/TestSupport.h"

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
#include <unistd.h>
#include <vector>

namespace plinova
{
namespace
{
// What one server received, read from the test's thread.
class ReceivedMessages
{
public:
    SecondStartHandoverServer::MessageCallback callback()
    {
        return [this] (const SecondStartMessage& message) {
            const std::lock_guard<std::mutex> lock (mutex_);
            messages_.push_back (message);
        };
    }

    // Waits for the count-th message and answers a copy of them all.
    std::vector<SecondStartMessage> waitFor (size_t count)
    {
        EXPECT_TRUE (test::pollUntil ([&] {
            const std::lock_guard<std::mutex> lock (mutex_);
            return messages_.size() >= count;
        }));
        const std::lock_guard<std::mutex> lock (mutex_);
        return messages_;
    }

    std::vector<SecondStartMessage> all()
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<SecondStartMessage> messages_;
};

// A session's runtime folder ($XDG_RUNTIME_DIR: the user's own, 0700), the
// private folder the program keeps in it, and a profile folder.
class HandoverFolders
{
public:
    HandoverFolders()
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
        SecondStartHandoverServer server (received.callback());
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
        ASSERT_TRUE (sendToRunningInstance (address, { juce::StringArray ("/tmp/My Show.plinova", "relative.plinova"), juce::StringArray (notice) },
                                            problem))
            << problem;
        const auto messages = received.waitFor (1);
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].paths.joinIntoString ("|"), "/tmp/My Show.plinova");
        EXPECT_EQ (messages[0].notices.joinIntoString ("|"), notice);

        server.stop();
        EXPECT_FALSE (file.exists() || file.isSymbolicLink());
        EXPECT_FALSE (sendToRunningInstance (address, { juce::StringArray ("/tmp/x.plinova"), {} }, problem));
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
            SecondStartHandoverServer first ([] (const SecondStartMessage&) {});
            ASSERT_TRUE (first.start (address, problem)) << problem;
            SecondStartHandoverServer second ([] (const SecondStartMessage&) {});
            EXPECT_FALSE (second.start (address, problem));
            EXPECT_EQ (problem, "its socket " + address.describe() + " is taken by another process");
        }

        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback());
        ASSERT_TRUE (server.start (address, problem)) << problem;
        EXPECT_FALSE (sendToRunningInstance (address, { juce::StringArray ("/tmp/Stranger.plinova"), {} }, problem, ::getuid() + 1));
        EXPECT_EQ (problem, "the process at " + address.describe() + " runs as another user");
        ASSERT_TRUE (sendToRunningInstance (address, { juce::StringArray ("/tmp/Own.plinova"), {} }, problem)) << problem;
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
        SecondStartHandoverServer server (received.callback());
        ASSERT_TRUE (server.start (address, problem)) << problem;
        ASSERT_TRUE (sendToRunningInstance (address, { juce::StringArray ("/tmp/After.plinova"), {} }, problem)) << problem;
        EXPECT_EQ (received.waitFor (1)[0].paths, juce::StringArray ("/tmp/After.plinova"));
    }

    ASSERT_TRUE (file.replaceWithText ("not a socket"));
    SecondStartHandoverServer server ([] (const SecondStartMessage&) {});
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
        SecondStartHandoverServer server ([] (const SecondStartMessage&) {});
        EXPECT_FALSE (server.start (address, problem));
        EXPECT_EQ (problem, expected);
        EXPECT_FALSE (sendToRunningInstance (address, { juce::StringArray ("/tmp/x.plinova"), {} }, problem));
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
    HandoverFolders folders;
    for (const auto& folder : { folders.temp.path(), folders.runtime })
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    juce::String problem;

    {
        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback());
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
        ASSERT_TRUE (sendToRunningInstance (address, { juce::StringArray ("/tmp/Own.plinova"), {} }, problem)) << problem;
        EXPECT_EQ (received.waitFor (1).size(), 1u);
    }

    {
        ReceivedMessages received;
        SecondStartHandoverServer server (received.callback());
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
        ASSERT_TRUE (sendToRunningInstance (address, { juce::StringArray ("/tmp/Own.plinova"), {} }, problem)) << problem;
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
        SecondStartHandoverServer server ([] (const SecondStartMessage&) {});
        EXPECT_FALSE (server.start (address, problem));
        EXPECT_EQ (problem, expected);
        EXPECT_FALSE (sendToRunningInstance (address, { juce::StringArray ("/tmp/x.plinova"), {} }, problem));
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
// message and closes, and a copy given a message it does not take (too
// long, not UTF-8 text, nothing in it to take), answer nothing.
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
        ASSERT_TRUE (sendAll (slow, "/tmp/Sl"));
        ASSERT_TRUE (sendToRunningInstance (address, { juce::StringArray ("/tmp/Next.plinova"), {} }, problem)) << problem;
        EXPECT_EQ (received.waitFor (1)[0].paths, juce::StringArray ("/tmp/Next.plinova"));

        ASSERT_TRUE (sendAll (slow, "ow.plinova\n"));
        ::shutdown (slow, SHUT_WR);
        EXPECT_EQ (answerOf (slow), SecondStartHandoverServer::acknowledgement);
        ::close (slow);
        const auto messages = received.waitFor (2);
        ASSERT_EQ (messages.size(), 2u);
        EXPECT_EQ (messages[1].paths, juce::StringArray ("/tmp/Slow.plinova"));

        const std::string refused[] = { "/tmp/" + std::string ((size_t) SecondStartHandoverServer::maxMessageBytes, 'x') + ".plinova\n",
                                        "/tmp/\xc0\x80.plinova\n", "relative.plinova\n--switch\n" };
        for (const auto& bytes : refused)
        {
            const int fd = rawSocketAt (address, false);
            ASSERT_GE (fd, 0);
            ASSERT_TRUE (sendAll (fd, bytes));
            ::shutdown (fd, SHUT_WR);
            EXPECT_EQ (answerOf (fd), "") << bytes.substr (0, 40);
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
    EXPECT_FALSE (sendToRunningInstance (address, { juce::StringArray ("/tmp/Unheard.plinova"), {} }, problem));
    EXPECT_EQ (problem, "the running copy did not take the message");
    silent.join();
    ::close (listener);
}

TEST (SecondStartHandover, OnlyAbsolutePathsAndNoticesWithoutControlCharactersAreTaken)
{
    const auto message = SecondStartHandoverServer::parseMessage (
        "/a/b.plinova\n--plinova-wait-old-pid\nrel/x\n/c\x01.plinova\n\n/d e.plinova\nnotice: refused \"x\"\nnotice:\x1b[2J\nnotice:   \n");
    EXPECT_EQ (message.paths.joinIntoString ("|"), "/a/b.plinova|/d e.plinova");
    EXPECT_EQ (message.notices.joinIntoString ("|"), "refused \"x\"");

    juce::String many;
    for (int i = 0; i < 40; ++i)
        many << "/f" << i << "\nnotice:" << juce::String::repeatedString ("n", 5000) << "\n";
    const auto bounded = SecondStartHandoverServer::parseMessage (many);
    EXPECT_EQ (bounded.paths.size(), SecondStartHandoverServer::maxPaths);
    EXPECT_EQ (bounded.notices.size(), SecondStartHandoverServer::maxNotices);
    EXPECT_EQ (bounded.notices[0].length(), SecondStartHandoverServer::maxNoticeLength);
}

// The sender keeps within the bound the running copy takes: a notice is cut
// to its longest, lines past the bound are left out whole, and the path
// always goes first. A long notice arrives cut rather than the whole message
// being dropped.
TEST (SecondStartHandover, TheSenderKeepsItsMessageWithinTheBound)
{
    const auto longest = SecondStartHandoverServer::maxNoticeLength;
    const auto path = "/" + juce::String::repeatedString ("p", 4000) + ".plinova";
    SecondStartMessage message { juce::StringArray (path), {} };
    // Two bytes a character: sixteen such notices hold twice the bound.
    for (int i = 0; i < SecondStartHandoverServer::maxNotices; ++i)
        message.notices.add (juce::String (i) + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 3000));

    const auto text = SecondStartHandoverServer::messageText (message);
    EXPECT_LE (text.getNumBytesAsUTF8(), (size_t) SecondStartHandoverServer::maxMessageBytes);
    const auto parsed = SecondStartHandoverServer::parseMessage (text);
    EXPECT_EQ (parsed.paths, juce::StringArray (path));
    ASSERT_EQ (parsed.notices.size(), 6); // (16384 - 4010) / (7 + 1 + 1023 * 2 + 1) whole notice lines
    for (int i = 0; i < parsed.notices.size(); ++i)
        EXPECT_EQ (parsed.notices[i], message.notices[i].substring (0, longest));

    HandoverFolders folders;
    const auto address = folders.address();
    juce::String problem;
    ReceivedMessages received;
    SecondStartHandoverServer server (received.callback());
    ASSERT_TRUE (server.start (address, problem)) << problem;
    const auto notice = "Could not open launch file: " + juce::String::repeatedString ("x", 20 * 1024);
    ASSERT_TRUE (sendToRunningInstance (address, { juce::StringArray ("/tmp/Show.plinova"), juce::StringArray (notice) }, problem))
        << problem;
    const auto messages = received.waitFor (1);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].paths, juce::StringArray ("/tmp/Show.plinova"));
    EXPECT_EQ (messages[0].notices, juce::StringArray (notice.substring (0, longest)));
}
} // namespace
} // namespace plinova
