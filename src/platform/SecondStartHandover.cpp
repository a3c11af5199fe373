#include "platform/SecondStartHandover.h"
#include "platform/SystemErrorText.h"

#include "platform/Utf8Text.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace plinova
{
// One connection being served, on its own thread.
struct SecondStartHandoverServer::Connection
{
    std::thread thread;
    std::atomic<bool> finished { false };
};

namespace
{
// How long a second start waits for the running copy's answer: long enough
// for the copy to serve the connections queued before it, each within its
// own deadline.
constexpr int answerDeadlineMs = 3 * SecondStartHandoverServer::connectionDeadlineMs;

using Clock = std::chrono::steady_clock;

int millisecondsUntil (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return (int) juce::jlimit<long long> (0, INT_MAX, (long long) left);
}

// Waits until `fd` has `events`, the deadline passes or `stopFd` (when there
// is one) becomes readable. True only for the first.
bool waitFor (int fd, short events, Clock::time_point deadline, int stopFd = -1)
{
    for (;;)
    {
        const int left = millisecondsUntil (deadline);
        if (left <= 0)
            return false;
        pollfd entries[2] { { fd, events, 0 }, { stopFd, POLLIN, 0 } };
        const int ready = ::poll (entries, stopFd >= 0 ? 2 : 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (stopFd >= 0 && (entries[1].revents & POLLIN) != 0))
            return false;
        if (entries[0].revents != 0)
            return true;
    }
}

void signalEvent (int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
}

void clearEvent (int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read (fd, &count, sizeof (count));
}

void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// The socket address of an abstract name: a NUL, then the name's bytes (no
// terminating NUL); `length` is what bind and connect take.
bool makeAbstractAddress (const juce::String& name, sockaddr_un& address, socklen_t& length)
{
    const auto bytes = name.toStdString();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    if (bytes.empty() || bytes.size() + 1 > sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path + 1, bytes.data(), bytes.size());
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + bytes.size());
    return true;
}

// The address of the socket file `name` in the folder open as `folderFd`,
// reached through that descriptor: the path is short however deep the
// folder lies, and names the folder that was checked, whatever its path
// names meanwhile.
bool makeFileAddress (int folderFd, const juce::String& name, sockaddr_un& address, socklen_t& length)
{
    const auto path = "/proc/self/fd/" + std::to_string (folderFd) + "/" + name.toStdString();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.containsChar ('/') || path.size() + 1 > sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, path.data(), path.size());
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// The private folder opened, never through a link, and checked through its
// descriptor: a folder of this user that no one else may enter. Made (0700)
// when `create` is set and it is not there. -1, with the reason in
// `problem`, otherwise.
int openPrivateFolder (const juce::File& folder, bool create, juce::String& problem)
{
    const auto shown = "\"" + escapedText (folder.getFullPathName()) + "\"";
    const auto parentPath = folder.getParentDirectory().getFullPathName();
    const int parent = ::open (parentPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
    {
        problem = "the runtime folder \"" + escapedText (parentPath) + "\" cannot be opened (" + systemErrorText (errno) + ")";
        return -1;
    }

    const auto name = folder.getFileName().toStdString();
    bool made = false;
    if (create)
    {
        if (::mkdirat (parent, name.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
        {
            problem = "the folder " + shown + " cannot be made (" + systemErrorText (errno) + ")";
            ::close (parent);
            return -1;
        }
    }
    const int fd = ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close (parent);
    if (fd < 0)
    {
        if (openError == ENOENT)
            problem = "the folder " + shown + " is not there";
        else if (openError == ELOOP || openError == ENOTDIR)
            problem = shown + " is not a folder (a link or a file is in its place)";
        else
            problem = "the folder " + shown + " cannot be opened (" + systemErrorText (openError) + ")";
        return -1;
    }

    // The umask may have taken bits the owner needs.
    if (made)
        ::fchmod (fd, 0700);
    struct stat info {};
    if (::fstat (fd, &info) != 0)
        problem = "the folder " + shown + " cannot be checked (" + systemErrorText (errno) + ")";
    else if (info.st_uid != ::geteuid())
        problem = "the folder " + shown + " belongs to another user";
    else if ((info.st_mode & 077) != 0)
        problem = "the folder " + shown + " is open to other users (permissions "
                  + juce::String (std::to_string ((info.st_mode >> 9) & 7) + std::to_string ((info.st_mode >> 6) & 7)
                                  + std::to_string ((info.st_mode >> 3) & 7) + std::to_string (info.st_mode & 7))
                  + ")";
    else
        return fd;
    ::close (fd);
    return -1;
}

bool peerRunsAs (int fd, uid_t owner)
{
    ucred credentials {};
    socklen_t length = sizeof (credentials);
    if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof (credentials))
        return false;
    return credentials.uid == owner;
}
} // namespace

juce::String SecondStartHandoverAddress::describe() const
{
    if (isAbstract())
        return "\"" + escapedText (name) + "\"";
    return "\"" + escapedText (folder.getFullPathName() + "/" + name) + "\"";
}

juce::File secondStartHandoverFolder()
{
    const char* value = std::getenv ("XDG_RUNTIME_DIR");
    if (value == nullptr)
        return {};
    const auto text = textFromUtf8 (value, std::strlen (value));
    if (! text.has_value() || ! text->startsWithChar ('/'))
        return {};
    return juce::File (*text).getChildFile ("plinova");
}

SecondStartHandoverAddress secondStartHandoverAddress (const juce::File& profile, const juce::File& privateFolder,
                                                       juce::String& problem)
{
    const auto path = profile.getFullPathName().toStdString();
    char real[PATH_MAX];
    if (path.empty() || ::realpath (path.c_str(), real) == nullptr)
    {
        problem = "the real path of the profile folder cannot be found (" + systemErrorText (errno) + ")";
        return {};
    }
    const auto hash = juce::SHA256 (real, std::strlen (real)).toHexString();
    if (privateFolder != juce::File())
        return { privateFolder, hash + ".sock" };
    return { {}, "plinova-handover-" + juce::String ((juce::int64) ::getuid()) + "-" + hash };
}

SecondStartHandoverServer::SecondStartHandoverServer (MessageCallback callback, int deadlineMs)
    : callback_ (std::move (callback)), deadlineMs_ (deadlineMs)
{
}

SecondStartHandoverServer::~SecondStartHandoverServer()
{
    stop();
}

bool SecondStartHandoverServer::start (const SecondStartHandoverAddress& address, juce::String& problem)
{
    stop();
    const auto shown = address.describe();
    int folderFd = -1;
    if (! address.isAbstract())
    {
        folderFd = openPrivateFolder (address.folder, true, problem);
        if (folderFd < 0)
            return false;
    }
    const auto fail = [&] (const juce::String& why, int fd) {
        problem = why;
        if (fd >= 0)
            ::close (fd);
        if (folderFd >= 0)
            ::close (folderFd);
        return false;
    };

    sockaddr_un socketAddress {};
    socklen_t length = 0;
    if (! (address.isAbstract() ? makeAbstractAddress (address.name, socketAddress, length)
                                : makeFileAddress (folderFd, address.name, socketAddress, length)))
        return fail ("no socket address can be made of " + shown, -1);

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail ("no socket can be made (" + systemErrorText (errno) + ")", -1);

    const auto* socketName = reinterpret_cast<const sockaddr*> (&socketAddress);
    bool bound = ::bind (fd, socketName, length) == 0;
    int error = errno;
    if (! bound && error == EADDRINUSE && folderFd >= 0)
    {
        // A socket file is there already. Where nothing listens on it, a
        // copy ended without removing it: it is replaced. A copy that is
        // still listening keeps it.
        const auto fileName = address.name.toStdString();
        struct stat info {};
        if (::fstatat (folderFd, fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISSOCK (info.st_mode))
            return fail (shown + " is in the way and is not a socket", fd);
        const int probe = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0)
            return fail ("no socket can be made (" + systemErrorText (errno) + ")", fd);
        const bool listening = ::connect (probe, socketName, length) == 0 || errno != ECONNREFUSED;
        ::close (probe);
        if (listening)
            return fail ("its socket " + shown + " is taken by another process", fd);
        if (::unlinkat (folderFd, fileName.c_str(), 0) != 0 && errno != ENOENT)
            return fail ("the socket " + shown + " left by an ended copy cannot be removed (" + systemErrorText (errno) + ")", fd);
        bound = ::bind (fd, socketName, length) == 0;
        error = errno;
    }
    if (! bound)
        return fail (error == EADDRINUSE ? "its socket " + shown + " is taken by another process"
                                         : "its socket " + shown + " cannot be made (" + systemErrorText (error) + ")",
                     fd);

    if (folderFd >= 0)
    {
        struct stat info {};
        if (::fstatat (folderFd, address.name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            fileDevice_ = info.st_dev;
            fileInode_ = info.st_ino;
        }
        folderFd_ = folderFd;
        fileName_ = address.name;
    }
    listenFd_ = fd;
    const auto undo = [&] (const juce::String& why) {
        problem = why;
        stop();
        return false;
    };
    if (::listen (fd, 16) != 0)
        return undo ("its socket " + shown + " cannot be listened at (" + systemErrorText (errno) + ")");

    stopEvent_ = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    finishedEvent_ = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent_ < 0 || finishedEvent_ < 0)
        return undo ("no event can be made (" + systemErrorText (errno) + ")");
    try
    {
        thread_ = std::thread ([this] { run(); });
    }
    catch (const std::system_error& e)
    {
        return undo (juce::String ("no thread can be started (") + e.what() + ")");
    }
    return true;
}

void SecondStartHandoverServer::stop()
{
    if (stopEvent_ >= 0)
        signalEvent (stopEvent_);
    if (thread_.joinable())
        thread_.join();
    closeIfOpen (listenFd_);
    removeSocketFile();
    closeIfOpen (stopEvent_);
    closeIfOpen (finishedEvent_);
}

// The socket file this server made, only while it is still that file.
void SecondStartHandoverServer::removeSocketFile()
{
    if (folderFd_ < 0)
        return;
    const auto name = fileName_.toStdString();
    struct stat info {};
    if (::fstatat (folderFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK (info.st_mode)
        && info.st_dev == fileDevice_ && info.st_ino == fileInode_)
        ::unlinkat (folderFd_, name.c_str(), 0);
    closeIfOpen (folderFd_);
    fileName_ = {};
}

void SecondStartHandoverServer::run()
{
    juce::Thread::setCurrentThreadName ("Plinova second-start handover");
    constexpr int restMs = 100;
    bool resting = false;
    for (;;)
    {
        for (auto it = connections_.begin(); it != connections_.end();)
        {
            if ((*it)->finished)
            {
                (*it)->thread.join();
                it = connections_.erase (it);
            }
            else
                ++it;
        }

        // With as many connections served as there may be, the next ones
        // wait in the socket's queue until one has finished. After a
        // connection could not be taken (no descriptor or thread left), the
        // next try waits a moment rather than spinning.
        const bool accepting = (int) connections_.size() < maxConnectionsServed && ! resting;
        pollfd entries[3] { { stopEvent_, POLLIN, 0 }, { finishedEvent_, POLLIN, 0 }, { accepting ? listenFd_ : -1, POLLIN, 0 } };
        const int ready = ::poll (entries, 3, resting ? restMs : -1);
        resting = false;
        if (ready < 0 && errno != EINTR)
            break; // the system cannot wait here: no more hand-overs rather than a busy loop
        if (ready <= 0)
            continue;
        if ((entries[0].revents & POLLIN) != 0)
            break;
        if ((entries[1].revents & POLLIN) != 0)
            clearEvent (finishedEvent_);
        if (! accepting || (entries[2].revents & POLLIN) == 0)
            continue;

        const int fd = ::accept4 (listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            resting = errno != EAGAIN && errno != EINTR && errno != ECONNABORTED;
            continue;
        }
        auto& connection = connections_.emplace_back (std::make_unique<Connection>());
        try
        {
            connection->thread = std::thread ([this, fd, state = connection.get()] {
                serve (fd);
                ::close (fd);
                state->finished = true;
                signalEvent (finishedEvent_);
            });
        }
        catch (const std::system_error&)
        {
            ::close (fd);
            connections_.pop_back();
            resting = true;
        }
    }

    for (auto& connection : connections_)
        connection->thread.join();
    connections_.clear();
}

void SecondStartHandoverServer::serve (int fd)
{
    if (! peerRunsAs (fd, ::getuid()))
        return;

    const auto deadline = Clock::now() + std::chrono::milliseconds (deadlineMs_);
    juce::MemoryBlock data;
    char buffer[2048];
    for (;;)
    {
        if (! waitFor (fd, POLLIN, deadline, stopEvent_))
            return;
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return;
        }
        data.append (buffer, (size_t) got);
        if ((int) data.getSize() > maxMessageBytes)
            return; // oversize: a second start keeps within the bound, so this is no list of paths
    }

    // Anything of this user may connect: a message that is not UTF-8 text is no list of paths.
    const auto message = textFromUtf8 (static_cast<const char*> (data.getData()), data.getSize());
    if (! message.has_value())
        return;
    // Answered only when something of it was taken: a second start then
    // says it handed its file over.
    const auto parsed = parseMessage (*message);
    if (parsed.paths.isEmpty() && parsed.notices.isEmpty())
        return;
    if (callback_)
        callback_ (parsed);
    [[maybe_unused]] const auto sent = ::send (fd, acknowledgement, std::strlen (acknowledgement), MSG_NOSIGNAL);
}

SecondStartMessage SecondStartHandoverServer::parseMessage (const juce::String& message)
{
    SecondStartMessage parsed;
    for (const auto& line : juce::StringArray::fromLines (message))
    {
        bool clean = true;
        for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                clean = false;
        if (line.isEmpty() || ! clean)
            continue;
        if (line.startsWith (noticePrefix))
        {
            const auto notice = line.substring ((int) std::strlen (noticePrefix), (int) std::strlen (noticePrefix) + maxNoticeLength).trim();
            if (notice.isNotEmpty() && parsed.notices.size() < maxNotices)
                parsed.notices.add (notice);
        }
        else if (juce::File::isAbsolutePath (line) && parsed.paths.size() < maxPaths)
            parsed.paths.add (line);
    }
    return parsed;
}

juce::String SecondStartHandoverServer::messageText (const SecondStartMessage& message)
{
    juce::StringArray lines (message.paths);
    for (const auto& notice : message.notices)
        lines.add (noticePrefix + notice.substring (0, maxNoticeLength));

    juce::String text;
    size_t bytes = 0;
    for (const auto& line : lines)
    {
        const auto lineBytes = line.getNumBytesAsUTF8() + 1;
        if (bytes + lineBytes > (size_t) maxMessageBytes)
            continue;
        text << line << "\n";
        bytes += lineBytes;
    }
    return text;
}

bool sendToRunningInstance (const SecondStartHandoverAddress& address, const SecondStartMessage& message, juce::String& problem,
                            uid_t owner)
{
    const auto shown = address.describe();
    const auto deadline = Clock::now() + std::chrono::milliseconds (answerDeadlineMs);
    int folderFd = -1;
    if (! address.isAbstract())
    {
        juce::String why;
        folderFd = openPrivateFolder (address.folder, false, why);
        if (folderFd < 0)
        {
            problem = "the running copy cannot be reached (" + why + ")";
            return false;
        }
    }

    sockaddr_un socketAddress {};
    socklen_t length = 0;
    const bool addressMade = address.isAbstract() ? makeAbstractAddress (address.name, socketAddress, length)
                                                  : makeFileAddress (folderFd, address.name, socketAddress, length);
    int fd = addressMade ? ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (! addressMade)
        problem = "no socket address can be made of " + shown;
    else if (fd < 0)
        problem = "no socket can be made (" + systemErrorText (errno) + ")";
    else
    {
        // A copy busy with other starts queues this one: the wait is bounded.
        timeval tv { answerDeadlineMs / 1000, (answerDeadlineMs % 1000) * 1000 };
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof (tv));
        if (::connect (fd, reinterpret_cast<const sockaddr*> (&socketAddress), length) != 0)
        {
            problem = "the running copy cannot be reached (" + systemErrorText (errno) + ")";
            closeIfOpen (fd);
        }
    }
    closeIfOpen (folderFd);
    if (fd < 0)
        return false;
    if (! peerRunsAs (fd, owner))
    {
        problem = "the process at " + shown + " runs as another user";
        ::close (fd);
        return false;
    }

    const auto text = SecondStartHandoverServer::messageText (message).toStdString();
    size_t done = 0;
    while (done < text.size())
    {
        const auto sent = ::send (fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
        {
            problem = "the message could not be sent (" + (sent < 0 ? systemErrorText (errno) : juce::String ("nothing was taken")) + ")";
            ::close (fd);
            return false;
        }
        done += (size_t) sent;
    }
    ::shutdown (fd, SHUT_WR);

    // Handed over only once the running copy says it has the whole message.
    std::string answer;
    const std::string expected (SecondStartHandoverServer::acknowledgement);
    bool ended = false;
    while (! ended && answer.size() < expected.size() && waitFor (fd, POLLIN, deadline))
    {
        char buffer[16];
        const auto got = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            ended = true;
        else
            answer.append (buffer, (size_t) got);
    }
    ::close (fd);
    if (answer == expected)
        return true;
    problem = ended || answer.size() >= expected.size()
                  ? juce::String ("the running copy did not take the message")
                  : "the running copy did not answer within " + juce::String (answerDeadlineMs / 1000) + " s";
    return false;
}
} // namespace plinova
