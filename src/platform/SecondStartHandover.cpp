/*
 * Passes paths and notices from a second start to the copy already running, over a Unix stream
 * socket, and brings back how it went. The server accepts on one thread and serves each connection
 * on another: it reads to the end of the message, parses it, hands a SecondStartRequest to the
 * callback and waits for its answer. The sender writes frames, shuts its writing side and reads a
 * status byte and a text. The request's state, kept under its mutex, settles whether the message
 * was taken up or given up, and stop() wakes the waiting threads through an eventfd.
 */
#include "platform/SecondStartHandover.h"
#include "platform/PathLength.h"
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
    // Set by the serving thread after its descriptor is closed and just before it signals
    // finishedEvent_, so run() can join it with hardly any wait.
    std::atomic<bool> finished { false };
};

namespace
{
using Clock = std::chrono::steady_clock;

int millisecondsUntil (Clock::time_point deadline)
{
    // The cast drops fractions, so 0.9 ms left counts as 0, which callers take as time over. A
    // negative value must not reach poll(), which would then wait without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return (int) juce::jlimit<long long> (0, INT_MAX, (long long) left);
}

// Waits until `fd` has `events`, the deadline passes or `stopFd` (when there
// is one) becomes readable. True only for the first.
bool waitFor (int fd, short events, Clock::time_point deadline, int stopFd = -1)
{
    for (;;)
    {
        // Worked out anew on each turn, so a wait broken by a signal goes on with the time that is
        // left and not with the full time.
        const int left = millisecondsUntil (deadline);
        if (left <= 0)
            return false;
        pollfd entries[2] { { fd, events, 0 }, { stopFd, POLLIN, 0 } };
        const int ready = ::poll (entries, stopFd >= 0 ? 2 : 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        // The stop wins when both descriptors are ready: a server being stopped reads no further.
        if (ready <= 0 || (stopFd >= 0 && (entries[1].revents & POLLIN) != 0))
            return false;
        // A hang-up or an error counts as ready too; the recv that follows then reports it.
        if (entries[0].revents != 0)
            return true;
    }
}

void signalEvent (int fd)
{
    // An eventfd takes an eight-byte number and adds it to its counter; it stays readable until
    // the counter is read.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
}

void clearEvent (int fd)
{
    // One read sets the counter back to 0 however many signals came, so whoever wakes must look
    // through the state and not count wake-ups.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read (fd, &count, sizeof (count));
}

void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    // The -1 makes a second call do nothing, so clean-up paths may overlap.
    fd = -1;
}

// The socket address of an abstract name: a NUL, then the name's bytes (no
// terminating NUL); `length` is what bind and connect take.
bool makeAbstractAddress (const juce::String& name, sockaddr_un& address, socklen_t& length)
{
    const auto bytes = name.toStdString();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    // The extra byte is the leading NUL that marks an abstract name. An empty name is refused:
    // secondStartHandoverAddress returns one when it fails.
    if (bytes.empty() || bytes.size() + 1 > sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path + 1, bytes.data(), bytes.size());
    // Every byte counted here belongs to an abstract name, so zeros after it must stay out or the
    // two sides would mean different sockets. For user 1000 the name has 22 + 64 = 86 bytes; with
    // the NUL and the two bytes of the family the length is 89.
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + bytes.size());
    return true;
}

// The address of the socket file `name` in the folder open as `folderFd`,
// reached through that descriptor: the path is short however deep the
// folder lies, and names the folder that was checked, whatever its path
// names meanwhile.
bool makeFileAddress (int folderFd, const juce::String& name, sockaddr_un& address, socklen_t& length)
{
    // The path holds only while `folderFd` is open in this process, so the caller closes it after
    // bind or connect. With descriptor 12 it takes 17 bytes, and a hash with ".sock" 69 more: 86,
    // and 87 with the ending NUL.
    const auto path = "/proc/self/fd/" + std::to_string (folderFd) + "/" + name.toStdString();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    // A '/' would let the name lead out of the folder that was checked.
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
    // Links on the way to the parent are followed; only the last folder has to be a real one.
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
        // A folder that is there already is no failure here: it goes through the same checks below
        // as a new one.
        if (::mkdirat (parent, name.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
        {
            problem = "the folder " + shown + " cannot be made (" + systemErrorText (errno) + ")";
            ::close (parent);
            return -1;
        }
    }
    // Opened from the same parent descriptor that mkdirat used, so both steps act in one place
    // even if the parent's path changes between them.
    const int fd = ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Kept because the close that follows may change errno.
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
    // The checks read the open descriptor, so they describe the folder that is returned. Any bit
    // for group or others refuses it: 0700 passes, while 0750 leaves 050 under the mask 077 and is
    // shown as 0750.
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

// A message is a run of frames: one of these kind bytes, four bytes of length, then that many
// bytes of UTF-8. An answer is a status byte, a length and a text.
constexpr char pathFrame = 'P';
constexpr char noticeFrame = 'N';
// Sent by takeUp() on its own, ahead of the length and text that serve() sends later.
constexpr char takenUpByte = 't';
constexpr char refusedByte = 'r';
constexpr size_t lengthBytes = 4;

void appendLength (std::string& bytes, size_t length)
{
    // Highest byte first: 300 goes out as 00 00 01 2c. Only 32 bits are kept, which the callers'
    // size limits stay within.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((char) ((length >> shift) & 0xff));
}

size_t readLength (const char* data)
{
    size_t length = 0;
    // The caller must have four bytes there. Without the unsigned cast a byte from 0x80 up would
    // be widened as a negative number and spoil the length.
    for (size_t i = 0; i < lengthBytes; ++i)
        length = (length << 8) | (unsigned char) data[i];
    return length;
}

// The UTF-8 bytes of `text`, cut to at most `maxBytes` between characters.
std::string utf8Bytes (const juce::String& text, size_t maxBytes)
{
    std::string bytes = text.toStdString();
    if (bytes.size() > maxBytes)
    {
        size_t end = maxBytes;
        // bytes[end] is the first byte to be dropped; while it continues a character, the cut
        // moves back. "aé" is 61 c3 a9: with a limit of 2, a9 moves the cut to 1, c3 starts a
        // character, and "a" is left.
        while (end > 0 && ((unsigned char) bytes[end] & 0xc0) == 0x80)
            --end;
        bytes.resize (end);
    }
    return bytes;
}

// Text of outside bytes: UTF-8 without a NUL (which no juce::String holds).
std::optional<juce::String> frameText (const char* data, size_t size)
{
    if (std::memchr (data, 0, size) != nullptr)
        return std::nullopt;
    return textFromUtf8 (data, size);
}

// Sends all of `bytes` (a message or an answer, within the socket's buffer
// on any system; a blocking socket's send is bounded by its time-out).
bool sendAllBytes (int fd, const std::string& bytes, juce::String& problem)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error; otherwise SIGPIPE could end
        // the whole program. A send may take only part, hence the loop.
        const auto sent = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
        {
            problem = sent < 0 ? systemErrorText (errno) : juce::String ("nothing was taken");
            return false;
        }
        done += (size_t) sent;
    }
    return true;
}

bool peerRunsAs (int fd, uid_t owner)
{
    // The kernel fills these in: for an accepted socket the user at connect, for a connecting one
    // the user at listen.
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
    // An unset, relative or non-UTF-8 value gives an empty File, for which
    // secondStartHandoverAddress picks an abstract name.
    const auto text = textFromUtf8 (value, std::strlen (value));
    if (! text.has_value() || ! text->startsWithChar ('/'))
        return {};
    return juce::File (*text).getChildFile ("plinova");
}

SecondStartHandoverAddress secondStartHandoverAddress (const juce::File& profile, const juce::File& privateFolder,
                                                       juce::String& problem)
{
    const auto path = profile.getFullPathName().toStdString();
    // The real path makes both starts arrive at the same hash when one reaches the profile through
    // a link or by another spelling.
    char real[PATH_MAX];
    if (path.empty() || ::realpath (path.c_str(), real) == nullptr)
    {
        problem = "the real path of the profile folder cannot be found (" + systemErrorText (errno) + ")";
        return {};
    }
    const auto hash = juce::SHA256 (real, std::strlen (real)).toHexString();
    if (privateFolder != juce::File())
        return { privateFolder, hash + ".sock" };
    // Abstract names are shared by all users of the system, so the user's number is part of the
    // name; a socket file needs none, as its folder is private.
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
    // A server that is already running is ended first, so start() may be called again with another
    // address.
    stop();
    const auto shown = address.describe();
    int folderFd = -1;
    if (! address.isAbstract())
    {
        folderFd = openPrivateFolder (address.folder, true, problem);
        if (folderFd < 0)
            return false;
    }
    // For failures before the members own the descriptors: it closes the local ones. From the
    // listen step on, `undo` is used, because stop() then closes them.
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
    // Only a socket file can outlast its process; an abstract name goes with its socket, so there
    // EADDRINUSE means a live holder.
    if (! bound && error == EADDRINUSE && folderFd >= 0)
    {
        // A socket file is there already. Where nothing listens on it, a
        // copy ended without removing it: it is replaced. A copy that is
        // still listening keeps it.
        const auto fileName = address.name.toStdString();
        struct stat info {};
        // The entry is looked at without following a link, and anything but a socket stays where
        // it is.
        if (::fstatat (folderFd, fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISSOCK (info.st_mode))
            return fail (shown + " is in the way and is not a socket", fd);
        // Without blocking, a full queue gives EAGAIN at once, which counts as listening below.
        const int probe = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0)
            return fail ("no socket can be made (" + systemErrorText (errno) + ")", fd);
        // Only a refused connection shows that nobody listens. Any other error is taken as a live
        // copy, so that its socket is not removed in doubt.
        const bool listening = ::connect (probe, socketName, length) == 0 || errno != ECONNREFUSED;
        ::close (probe);
        if (listening)
            return fail ("its socket " + shown + " is taken by another process", fd);
        if (::unlinkat (folderFd, fileName.c_str(), 0) != 0 && errno != ENOENT)
            return fail ("the socket " + shown + " left by an ended copy cannot be removed (" + systemErrorText (errno) + ")", fd);
        // Tried once more only: if another start made its socket in between, this gives EADDRINUSE
        // again and start() reports it as taken.
        bound = ::bind (fd, socketName, length) == 0;
        error = errno;
    }
    if (! bound)
        return fail (error == EADDRINUSE ? "its socket " + shown + " is taken by another process"
                                         : "its socket " + shown + " cannot be made (" + systemErrorText (error) + ")",
                     fd);

    if (folderFd >= 0)
    {
        // The device and inode identify this very file, so removeSocketFile() can tell it from one
        // that a later copy put under the same name.
        struct stat info {};
        if (::fstatat (folderFd, address.name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            fileDevice_ = info.st_dev;
            fileInode_ = info.st_ino;
        }
        // From here the folder descriptor belongs to the server and stays open, because the socket
        // file is removed through it.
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

    // Both events must exist before the thread starts, as run() polls them at once. They do not
    // block, so clearEvent() returns even when the counter is 0.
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

// Must not be called from the callback: that runs on a connection's thread, which run() joins
// before it ends, so both would wait for each other. A callback still running is waited for. With
// nothing started, each step does nothing.
void SecondStartHandoverServer::stop()
{
    if (stopEvent_ >= 0)
        signalEvent (stopEvent_);
    if (thread_.joinable())
        thread_.join();
    // Closed only after the join, since run() polls this descriptor. The events go last, because
    // connection threads signal finishedEvent_ right up to their end.
    closeIfOpen (listenFd_);
    removeSocketFile();
    closeIfOpen (stopEvent_);
    closeIfOpen (finishedEvent_);
}

// The socket file this server made, only while it is still that file.
void SecondStartHandoverServer::removeSocketFile()
{
    // Nothing to remove for an abstract address, or when start() failed before it had made the
    // socket.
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
        // poll() skips an entry of -1. Were the listening socket left in while nothing is
        // accepted, a queued connection would make each poll return at once.
        pollfd entries[3] { { stopEvent_, POLLIN, 0 }, { finishedEvent_, POLLIN, 0 }, { accepting ? listenFd_ : -1, POLLIN, 0 } };
        const int ready = ::poll (entries, 3, resting ? restMs : -1);
        resting = false;
        if (ready < 0 && errno != EINTR)
            break; // the system cannot wait here: no more hand-overs rather than a busy loop
        if (ready <= 0)
            continue;
        // The stop event is left uncleared on purpose: it has to stay readable for the connection
        // threads that wait on it as well.
        if ((entries[0].revents & POLLIN) != 0)
            break;
        // Cleared before the next look through the connections. `finished` is set before the
        // signal, so a thread that ends after this point wakes the poll again and is not missed.
        if ((entries[1].revents & POLLIN) != 0)
            clearEvent (finishedEvent_);
        if (! accepting || (entries[2].revents & POLLIN) == 0)
            continue;

        const int fd = ::accept4 (listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            // These three errors concern a single connection or a broken call, so the next try
            // comes at once; others, such as no descriptors left, wait 100 ms.
            resting = errno != EAGAIN && errno != EINTR && errno != ECONNABORTED;
            continue;
        }
        // Each Connection sits behind a pointer, so the address its thread keeps stays good while
        // others are added to or erased from connections_.
        auto& connection = connections_.emplace_back (std::make_unique<Connection>());
        try
        {
            // The order matters: the descriptor is closed before `finished` is set, and the signal
            // comes last, so whoever joins finds nothing left to tidy.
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
            // No thread was started, so the entry must go: nothing would ever set its `finished`.
            connections_.pop_back();
            resting = true;
        }
    }

    // The connection threads watch the stop event too and leave their waits, so these joins wait
    // mainly for callbacks that are still running.
    for (auto& connection : connections_)
        connection->thread.join();
    connections_.clear();
}

void SecondStartHandoverServer::serve (int fd)
{
    if (! peerRunsAs (fd, ::getuid()))
        return;

    // One deadline for the whole message, not for each read, so a sender that trickles bytes
    // cannot hold its place any longer.
    const auto deadline = Clock::now() + std::chrono::milliseconds (deadlineMs_);
    std::string data;
    char buffer[4096];
    for (;;)
    {
        if (! waitFor (fd, POLLIN, deadline, stopEvent_))
            return;
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        // The sender marks the end of its message by shutting its writing side; there is no total
        // length in front.
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return;
        }
        data.append (buffer, (size_t) got);
        if (data.size() > (size_t) maxMessageBytes)
            return; // oversize: a second start keeps within the bound, so this is no message of one
    }

    // Anything of this user may connect: what is no message of a second
    // start, or holds nothing to act on, is not answered.
    auto message = parseMessage (data.data(), data.size());
    if (! message.has_value() || (message->paths.isEmpty() && message->notices.isEmpty()))
        return;
    // Shared with the callback, which may keep the request and answer it later from another
    // thread, even after this connection has ended.
    const std::shared_ptr<SecondStartRequest> request (new SecondStartRequest (std::move (*message), fd));
    // Without an event no answer could wake this thread. The connection closes with no reply, and
    // the sender reports that its message was not taken.
    if (request->answeredEvent_ < 0 || ! callback_)
        return;
    callback_ (request);

    // The answer, while the sender waits for it: until it has given up (its
    // reading side shut, or it ended: a hang-up here), the deadline or the stop.
    const auto answerDeadline = Clock::now() + std::chrono::milliseconds (answerDeadlineMs);
    for (;;)
    {
        const int left = millisecondsUntil (answerDeadline);
        // The connection is polled for no events, yet poll() still reports a hang-up or an error.
        // The shut writing side alone is no hang-up; it takes both sides shut.
        pollfd entries[3] { { request->answeredEvent_, POLLIN, 0 }, { fd, 0, 0 }, { stopEvent_, POLLIN, 0 } };
        const int ready = left > 0 ? ::poll (entries, 3, left) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && (entries[0].revents & POLLIN) != 0)
            break;
        // Settles a race with answer(): an answer that came just now is still sent. Otherwise a
        // waiting request becomes abandoned, so a later takeUp() fails and does not touch the
        // descriptor, which is about to be closed.
        if (request->abandon() != SecondStartRequest::State::answered)
            return;
        break;
    }

    std::string reply;
    std::string text;
    {
        const std::lock_guard<std::mutex> lock (request->mutex_);
        // After takeUp() the status byte is already with the sender. An answer without it is a
        // refusal, whose text the sender shows as its problem. Taken up and answered "ok", the
        // sender gets t, 00 00 00 02, 6f 6b in all.
        if (! request->takenUp_)
            reply.push_back (refusedByte);
        text = utf8Bytes (request->answer_, (size_t) maxAnswerBytes);
    }
    appendLength (reply, text.size());
    reply += text;
    juce::String ignored;
    sendAllBytes (fd, reply, ignored);
}

// All or nothing: one malformed frame refuses the whole message. Empty input gives an empty
// message, which serve() then leaves unanswered.
std::optional<SecondStartMessage> SecondStartHandoverServer::parseMessage (const char* data, size_t size)
{
    SecondStartMessage message;
    size_t at = 0;
    while (at < size)
    {
        if (size - at < 1 + lengthBytes)
            return std::nullopt;
        const char kind = data[at];
        const size_t length = readLength (data + at + 1);
        at += 1 + lengthBytes;
        // A character is at most four bytes.
        const size_t most = kind == pathFrame ? (size_t) maxPathBytes : kind == noticeFrame ? (size_t) maxNoticeLength * 4 : 0;
        // An unknown kind has the limit 0 and is refused. The length is compared with what is
        // left, not added to `at`, so a huge value cannot overflow.
        if (most == 0 || length > most || length > size - at)
            return std::nullopt;
        const auto text = frameText (data + at, length);
        at += length;
        if (! text.has_value())
            return std::nullopt;
        if (kind == pathFrame)
        {
            if (! text->startsWithChar ('/') || message.paths.size() >= maxPaths)
                return std::nullopt;
            message.paths.add (*text);
        }
        else
        {
            // The limit above counts four bytes for a character, so plain ASCII could pass it with
            // four times the characters allowed; hence this second check.
            if (text->length() > maxNoticeLength || message.notices.size() >= maxNotices)
                return std::nullopt;
            // A notice that is blank once cleaned is left out without refusing the message, and
            // does not count towards maxNotices.
            if (const auto notice = logLineText (*text).trim(); notice.isNotEmpty())
                message.notices.add (notice);
        }
    }
    return message;
}

// Leaves out whatever parseMessage() would refuse, since one such frame would lose the rest as
// well.
std::string SecondStartHandoverServer::messageBytes (const SecondStartMessage& message)
{
    std::string bytes;
    const auto add = [&bytes] (char kind, const std::string& text) {
        // An item that would pass the total is skipped, but a shorter one after it may still fit.
        if (bytes.size() + 1 + lengthBytes + text.size() > (size_t) maxMessageBytes)
            return false;
        bytes.push_back (kind);
        appendLength (bytes, text.size());
        bytes += text;
        return true;
    };
    int paths = 0;
    for (const auto& path : message.paths)
    {
        const auto text = path.toStdString();
        // add() stands last because it writes the frame: it must run only for a path that passed
        // the other tests.
        if (paths < maxPaths && path.startsWithChar ('/') && text.size() <= (size_t) maxPathBytes && add (pathFrame, text))
            ++paths;
    }
    int notices = 0;
    // A notice that is too long is cut, whereas a long path is left out whole, as a cut path would
    // name something else.
    for (const auto& notice : message.notices)
        if (notices < maxNotices && add (noticeFrame, notice.substring (0, maxNoticeLength).toStdString()))
            ++notices;
    return bytes;
}

SecondStartRequest::SecondStartRequest (SecondStartMessage received, int fd)
    : message (std::move (received)), fd_ (fd), answeredEvent_ (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

SecondStartRequest::~SecondStartRequest()
{
    // Only the event is owned here; the connection's descriptor belongs to the serving thread,
    // which closes it.
    closeIfOpen (answeredEvent_);
}

// The caller may act on the message only after true. It is given at most once, as the state is
// then no longer waiting.
bool SecondStartRequest::takeUp()
{
    // Held during the send too: abandon() needs the same mutex, so serve() cannot give up and
    // close the descriptor in the middle of it.
    const std::lock_guard<std::mutex> lock (mutex_);
    if (state_ != State::waiting)
        return false;
    // The sender shuts its reading side before it says it has given up (and
    // an ended sender has no reading side): this send then fails, and the
    // message is left. The descriptor stays open while the state is waiting.
    const char byte = takenUpByte;
    if (::send (fd_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
    {
        state_ = State::abandoned;
        return false;
    }
    state_ = State::takenUp;
    // Kept apart from the state, which answer() overwrites, so serve() still knows whether the
    // status byte went out.
    takenUp_ = true;
    return true;
}

void SecondStartRequest::answer (const juce::String& text)
{
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        // The first answer counts; a second one, or one after the request was abandoned, is
        // dropped.
        if (state_ != State::waiting && state_ != State::takenUp)
            return;
        state_ = State::answered;
        answer_ = text;
    }
    signalEvent (answeredEvent_);
}

SecondStartRequest::State SecondStartRequest::abandon()
{
    // Returns the state as it is afterwards. A request already taken up or answered is left so,
    // since its receiver may be acting on it.
    const std::lock_guard<std::mutex> lock (mutex_);
    if (state_ == State::waiting)
        state_ = State::abandoned;
    return state_;
}

namespace
{
juce::String secondsText (int ms)
{
    // 2000 gives "2" and 1500 gives "1.5".
    return ms % 1000 == 0 ? juce::String (ms / 1000) : juce::String (ms / 1000.0, 1);
}

// What the running copy answered, read from `fd` until the deadline. A
// second start that has not heard that the copy took its message up by
// then gives up: it shuts its reading side first, so the copy can no longer
// take it up, and reads what came before.
SecondStartReply readReply (int fd, Clock::time_point deadline, int deadlineMs)
{
    std::string bytes;
    // The status byte, the length and the longest text allowed; a reply that runs past this ends
    // the reading.
    const size_t most = 1 + lengthBytes + (size_t) SecondStartHandoverServer::maxAnswerBytes;
    const auto complete = [&bytes] {
        // The size is tested first, so the length is read only once all five leading bytes are
        // there.
        return bytes.size() >= 1 + lengthBytes && bytes.size() >= 1 + lengthBytes + readLength (bytes.data() + 1);
    };
    const auto readSome = [&] {
        char buffer[4096];
        const auto got = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (got > 0)
            bytes.append (buffer, (size_t) got);
        return got;
    };

    bool ended = false;
    while (! ended && ! complete() && bytes.size() <= most && waitFor (fd, POLLIN, deadline))
    {
        const auto got = readSome();
        // A closed connection or a real error ends the reading; that is told apart from a
        // time-out, which alone leads to giving up below.
        ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (! ended && ! complete() && bytes.size() <= most)
    {
        ::shutdown (fd, SHUT_RD);
        // Once the reading side is shut no new byte can arrive, so either the status byte is
        // already queued and found here, or takeUp() fails at the other end. Both sides thus agree
        // on who deals with the message.
        while (readSome() > 0 && bytes.size() <= most)
        {
        }
    }

    SecondStartReply reply;
    const bool takenUp = ! bytes.empty() && bytes[0] == takenUpByte;
    const bool refused = ! bytes.empty() && bytes[0] == refusedByte;
    std::optional<juce::String> text;
    // A text that is cut short, too long or not valid stays unset, and a general sentence takes
    // its place.
    if ((takenUp || refused) && complete() && readLength (bytes.data() + 1) <= (size_t) SecondStartHandoverServer::maxAnswerBytes)
        text = frameText (bytes.data() + 1 + lengthBytes, readLength (bytes.data() + 1));
    if (takenUp)
    {
        // The status byte alone decides this: the other copy is already acting on the message,
        // even if its text did not arrive.
        reply.takenUp = true;
        reply.answer = text.has_value() ? *text : "the running copy took it up but did not say within " + secondsText (deadlineMs)
                                                      + " s how it went";
    }
    else if (refused && text.has_value() && text->isNotEmpty())
        reply.problem = *text;
    else if (bytes.empty() && ! ended)
        reply.problem = "the running copy did not answer within " + secondsText (deadlineMs) + " s";
    else
        reply.problem = "the running copy did not take the message";
    return reply;
}
} // namespace

SecondStartReply sendToRunningInstance (const SecondStartHandoverAddress& address, const SecondStartMessage& message, uid_t owner,
                                        int deadlineMs)
{
    SecondStartReply reply;
    auto& problem = reply.problem;
    const auto shown = address.describe();
    // Taken before connecting, so time spent in the queue or on sending leaves less for the reply.
    const auto deadline = Clock::now() + std::chrono::milliseconds (deadlineMs);
    int folderFd = -1;
    if (! address.isAbstract())
    {
        juce::String why;
        // The sender does not make the folder: if it is missing, no copy can be listening in it.
        folderFd = openPrivateFolder (address.folder, false, why);
        if (folderFd < 0)
        {
            problem = "the running copy cannot be reached (" + why + ")";
            return reply;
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
        timeval tv { deadlineMs / 1000, (deadlineMs % 1000) * 1000 };
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof (tv));
        if (::connect (fd, reinterpret_cast<const sockaddr*> (&socketAddress), length) != 0)
        {
            problem = "the running copy cannot be reached (" + systemErrorText (errno) + ")";
            closeIfOpen (fd);
        }
    }
    // Needed up to the connect only, as a socket file's address leads through this descriptor.
    closeIfOpen (folderFd);
    if (fd < 0)
        return reply;
    // Checked before anything is sent, so the paths and notices do not reach another user's
    // process that holds the name.
    if (! peerRunsAs (fd, owner))
    {
        problem = "the process at " + shown + " runs as another user";
        ::close (fd);
        return reply;
    }

    juce::String why;
    if (! sendAllBytes (fd, SecondStartHandoverServer::messageBytes (message), why))
    {
        problem = "the message could not be sent (" + why + ")";
        ::close (fd);
        return reply;
    }
    ::shutdown (fd, SHUT_WR);
    // The shut writing side has just told serve() that the message is complete; without it,
    // serve() would read on until its deadline and never answer.
    reply = readReply (fd, deadline, deadlineMs);
    ::close (fd);
    return reply;
}
} // namespace plinova
