#include "platform/SecondStartHandover.h"

#include "platform/Utf8Text.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace plinova
{
namespace
{
constexpr int ioTimeoutMs = 2000;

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

bool peerRunsAs (int fd, uid_t owner)
{
    ucred credentials {};
    socklen_t length = sizeof (credentials);
    if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof (credentials))
        return false;
    return credentials.uid == owner;
}

void setTimeouts (int fd)
{
    timeval tv { ioTimeoutMs / 1000, (ioTimeoutMs % 1000) * 1000 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof (tv));
}

juce::String socketErrorText (int error)
{
    return juce::String (std::strerror (error));
}
} // namespace

juce::String secondStartHandoverAddress (const juce::File& profile, juce::String& problem)
{
    const auto path = profile.getFullPathName().toStdString();
    char real[PATH_MAX];
    if (path.empty() || ::realpath (path.c_str(), real) == nullptr)
    {
        problem = "the real path of the profile folder cannot be found (" + socketErrorText (errno) + ")";
        return {};
    }
    return "plinova-handover-" + juce::String ((juce::int64) ::getuid()) + "-"
           + juce::SHA256 (real, std::strlen (real)).toHexString();
}

SecondStartHandoverServer::SecondStartHandoverServer (MessageCallback callback) : callback_ (std::move (callback)) {}

SecondStartHandoverServer::~SecondStartHandoverServer()
{
    stop();
}

bool SecondStartHandoverServer::start (const juce::String& address, juce::String& problem)
{
    stop();
    sockaddr_un socketAddress {};
    socklen_t length = 0;
    if (! makeAbstractAddress (address, socketAddress, length))
    {
        problem = "no socket address can be made of \"" + address + "\"";
        return false;
    }

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        problem = "no socket can be made (" + socketErrorText (errno) + ")";
        return false;
    }
    if (::bind (fd, reinterpret_cast<sockaddr*> (&socketAddress), length) != 0 || ::listen (fd, 4) != 0)
    {
        const int error = errno;
        ::close (fd);
        problem = error == EADDRINUSE ? "its address \"" + address + "\" is taken by another process"
                                      : "its address \"" + address + "\" cannot be listened at (" + socketErrorText (error) + ")";
        return false;
    }

    listenFd_ = fd;
    stopping_ = false;
    thread_ = std::thread ([this] { run(); });
    return true;
}

void SecondStartHandoverServer::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
    {
        ::close (listenFd_);
        listenFd_ = -1;
    }
}

void SecondStartHandoverServer::run()
{
    juce::Thread::setCurrentThreadName ("Plinova second-start handover");
    while (! stopping_)
    {
        pollfd entry { listenFd_, POLLIN, 0 };
        const int ready = ::poll (&entry, 1, 100);
        if (ready <= 0 || (entry.revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4 (listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serveConnection (fd);
        ::close (fd);
    }
}

void SecondStartHandoverServer::serveConnection (int fd)
{
    if (! peerRunsAs (fd, ::getuid()))
        return;
    setTimeouts (fd);

    juce::MemoryBlock data;
    char buffer[2048];
    for (;;)
    {
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got <= 0)
            break;
        data.append (buffer, (size_t) got);
        if ((int) data.getSize() > maxMessageBytes)
            return; // oversize: a second start keeps within the bound, so this is no list of paths
    }

    // Anything of this user may connect: a message that is not UTF-8 text is no list of paths.
    const auto message = textFromUtf8 (static_cast<const char*> (data.getData()), data.getSize());
    if (! message.has_value())
        return;
    const auto parsed = parseMessage (*message);
    if ((! parsed.paths.isEmpty() || ! parsed.notices.isEmpty()) && callback_)
        callback_ (parsed);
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

bool sendToRunningInstance (const juce::String& address, const SecondStartMessage& message, juce::String& problem, uid_t owner)
{
    sockaddr_un socketAddress {};
    socklen_t length = 0;
    if (! makeAbstractAddress (address, socketAddress, length))
    {
        problem = "no socket address can be made of \"" + address + "\"";
        return false;
    }

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        problem = "no socket can be made (" + socketErrorText (errno) + ")";
        return false;
    }
    setTimeouts (fd);

    bool delivered = false;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&socketAddress), length) != 0)
        problem = "the running copy cannot be reached (" + socketErrorText (errno) + ")";
    else if (! peerRunsAs (fd, owner))
        problem = "the process at \"" + address + "\" runs as another user";
    else
    {
        const auto text = SecondStartHandoverServer::messageText (message);
        const auto* bytes = text.toRawUTF8();
        auto remaining = (size_t) std::strlen (bytes);
        delivered = true;
        while (remaining > 0)
        {
            const auto sent = ::send (fd, bytes, remaining, MSG_NOSIGNAL);
            if (sent <= 0)
            {
                problem = "the message could not be sent (" + (sent < 0 ? socketErrorText (errno) : juce::String ("nothing was taken")) + ")";
                delivered = false;
                break;
            }
            bytes += sent;
            remaining -= (size_t) sent;
        }
        ::shutdown (fd, SHUT_WR);
    }
    ::close (fd);
    return delivered;
}
} // namespace plinova
