#include "platform/SecondStartHandover.h"

#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "platform/RealFolderWithin.h"
#include "platform/Utf8Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr int ioTimeoutMs = 2000;

bool makeAddress (const juce::File& socketFile, sockaddr_un& address)
{
    const auto path = socketFile.getFullPathName().toStdString();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, path.c_str(), path.size());
    return true;
}

bool peerIsSameUser (int fd)
{
    ucred credentials {};
    socklen_t length = sizeof (credentials);
    if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof (credentials))
        return false;
    return credentials.uid == ::getuid();
}

void setTimeouts (int fd)
{
    timeval tv { ioTimeoutMs / 1000, (ioTimeoutMs % 1000) * 1000 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof (tv));
}

juce::File socketFileFor (const juce::File& folder, const juce::String& name)
{
    return childFileWithin (folder, juce::File::createLegalFileName (name) + ".sock");
}

bool makePrivateFolder (const juce::File& folder)
{
    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;
    struct stat info {};
    const auto path = folder.getFullPathName().toRawUTF8();
    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod (path, 0700) != 0)
        return false;
    return true;
}
} // namespace

juce::File secondStartHandoverFolder()
{
    return appDataFolder().getChildFile ("instances").getChildFile ("handover");
}

SecondStartHandoverServer::SecondStartHandoverServer (MessageCallback callback) : callback_ (std::move (callback)) {}

SecondStartHandoverServer::~SecondStartHandoverServer()
{
    stop();
}

bool SecondStartHandoverServer::start (const juce::File& folder, const juce::String& name, const juce::File& profile)
{
    stop();
    if (! makePrivateFolder (folder) || ! mayRemoveWithin (folder, profile, "[app] the second-start folder"))
        return false;

    socketFile_ = socketFileFor (folder, name);
    sockaddr_un address {};
    if (! makeAddress (socketFile_, address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // The caller holds the per-user instance lock, so a socket left here
    // belongs to a copy that is gone.
    ::unlink (address.sun_path);
    const auto oldMask = ::umask (077);
    const bool bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    ::umask (oldMask);
    if (! bound || ::listen (fd, 4) != 0)
    {
        ::close (fd);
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
        ::unlink (socketFile_.getFullPathName().toRawUTF8());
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
    if (! peerIsSameUser (fd))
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
            return; // oversize: not a list of paths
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

bool sendToRunningInstance (const juce::File& folder, const juce::String& name, const SecondStartMessage& message)
{
    sockaddr_un address {};
    if (! makeAddress (socketFileFor (folder, name), address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    setTimeouts (fd);

    bool delivered = false;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && peerIsSameUser (fd))
    {
        juce::StringArray lines (message.paths);
        for (const auto& notice : message.notices)
            lines.add (SecondStartHandoverServer::noticePrefix + notice);
        const auto text = lines.joinIntoString ("\n") + "\n";
        const auto* bytes = text.toRawUTF8();
        auto remaining = (size_t) std::strlen (bytes);
        delivered = true;
        while (remaining > 0)
        {
            const auto sent = ::send (fd, bytes, remaining, MSG_NOSIGNAL);
            if (sent <= 0)
            {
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
