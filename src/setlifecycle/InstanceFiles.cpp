#include "setlifecycle/InstanceFiles.h"

#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "platform/OpenedRegularFile.h"
#include "platform/ProcessLiveness.h"
#include "platform/Utf8Text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova::instancefiles
{
namespace
{
std::atomic<juce::int64> clockOffset { 0 };

constexpr juce::int64 maximumFileBytes = 1 << 20;

// The text up to the first zero byte, parsed.
juce::var jsonUpToZero (const char* bytes, size_t size)
{
    if (size == 0)
        return {};
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size)))
        size = (size_t) (zero - bytes);
    const auto text = textFromUtf8 (bytes, size);
    if (size == 0 || ! text.has_value())
        return {};
    return boundedJson::parseOrVoid (*text);
}

juce::File temporarySibling (const juce::File& target)
{
    // The name never ends in the kind's own suffix, so no listing of session,
    // command or profile files picks up a write in progress. The number comes
    // from a generator of this call's own: the session writer and the message
    // thread write at the same time, and the shared one is not thread-safe.
    return siblingFileWithin (target, target.getFileNameWithoutExtension() + "_temp"
                                      + juce::String::toHexString (juce::Random().nextInt64())
                                      + target.getFileExtension() + ".tmp");
}

// Runs read() or write() until the whole buffer is done; answers the bytes moved.
template <typename Transfer>
size_t transferAll (Transfer&& transfer, char* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const auto n = transfer (data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    return done;
}

// One write of the whole text and its zero byte. No fsync: these files describe
// running processes and are rewritten every few seconds, so the page cache is
// enough, and a sync per heartbeat would stall the message thread on a busy disk.
// Profiles, which outlive a power cut, ask for it. Answers 0, or the system's
// error number.
int writeTextWithZero (const juce::File& file, const juce::var& value, bool durable)
{
    auto bytes = toJsonLine (value).toStdString();
    bytes += '\0';

    // A FIFO or a device under the name is refused, never waited on.
    const int fd = openWithoutBlocking (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644, false);
    if (fd < 0)
        return errno;

    errno = 0;
    const auto done = transferAll ([fd] (char* p, size_t n) { return ::write (fd, p, n); }, bytes.data(), bytes.size());
    int error = done == bytes.size() ? 0 : (errno != 0 ? errno : ENOSPC); // a write that takes nothing: the disk is full
    if (error == 0 && durable && ::fsync (fd) != 0)
        error = errno;
    if (::close (fd) != 0 && error == 0)
        error = errno;
    return error;
}

void report (int* error, int value)
{
    if (error != nullptr)
        *error = value;
}
} // namespace

juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis() + clockOffset.load (std::memory_order_relaxed);
}

void setClockOffsetForTesting (juce::int64 offsetMs)
{
    clockOffset.store (offsetMs, std::memory_order_relaxed);
}

juce::String timeText (juce::int64 ms)
{
    return juce::Time (ms).toISO8601 (true);
}

juce::int64 parseTimeText (const juce::String& text)
{
    if (text.trim().isEmpty())
        return 0;
    return juce::Time::fromISO8601 (text).toMilliseconds();
}

bool isStale (juce::int64 heartbeatMs, juce::int64 now)
{
    return now - heartbeatMs > staleAgeMs - 1;
}

bool isSameHost (const juce::String& a, const juce::String& b)
{
    return a.isEmpty() || b.isEmpty() || a.equalsIgnoreCase (b);
}

juce::String computerName()
{
    return juce::SystemStats::getComputerName();
}

bool isProcessAlive (juce::int64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<int>::max())
        return false;
    return plinova::isProcessAlive ((int) pid);
}

juce::String toJsonLine (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

juce::var readJsonFile (const juce::File& file)
{
    // Plain POSIX calls: these small files are read on the message thread at every
    // heartbeat, so one open, one fstat and one read are all it takes.
    if (file == juce::File())
        return {};

    // Never waiting for a FIFO put under the name: only a regular file opens.
    const int fd = openWithoutBlocking (file.getFullPathName().toRawUTF8(), O_RDONLY, 0, false);
    if (fd < 0)
        return {};

    struct stat info {};
    std::string bytes;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maximumFileBytes)
    {
        bytes.resize ((size_t) info.st_size);
        bytes.resize (transferAll ([fd] (char* p, size_t n) { return ::read (fd, p, n); }, bytes.data(), bytes.size()));
    }
    ::close (fd);
    return jsonUpToZero (bytes.data(), bytes.size());
}

juce::var readJsonFileIn (const RealFolderHandle& folder, const juce::String& name)
{
    const auto bytes = folder.readFile (name, maximumFileBytes);
    if (! bytes.has_value())
        return {};
    return jsonUpToZero (static_cast<const char*> (bytes->getData()), bytes->getSize());
}

bool writeJsonAtomically (const juce::File& target, const juce::var& value, bool durable, int* error)
{
    report (error, 0);
    if (target == juce::File())
    {
        report (error, EINVAL);
        return false;
    }

    const auto temporary = temporarySibling (target);
    if (const int failed = writeTextWithZero (temporary, value, durable); failed != 0)
    {
        // Most often the folder is missing: create it once and try again.
        ::unlink (temporary.getFullPathName().toRawUTF8());
        target.getParentDirectory().createDirectory();
        if (const int again = writeTextWithZero (temporary, value, durable); again != 0)
        {
            report (error, again);
            ::unlink (temporary.getFullPathName().toRawUTF8());
            return false;
        }
    }

    // rename() replaces the target in one step; a busy target gets a few more tries.
    bool replaced = false;
    for (int attempt = 0; attempt < 5 && ! replaced; ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (100);
        replaced = ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
        if (! replaced)
            report (error, errno);
        if (! replaced && errno != EBUSY && errno != ETXTBSY)
            break;
    }

    if (! replaced)
        ::unlink (temporary.getFullPathName().toRawUTF8());
    else
        report (error, 0);
    return replaced;
}

ExclusiveWrite writeJsonExclusively (const juce::File& target, const juce::var& value, int* error)
{
    report (error, 0);
    if (target == juce::File())
    {
        report (error, EINVAL);
        return ExclusiveWrite::failed;
    }

    target.getParentDirectory().createDirectory();

    const auto temporary = temporarySibling (target);
    auto result = ExclusiveWrite::failed;
    if (const int failed = writeTextWithZero (temporary, value, false); failed != 0)
        report (error, failed);
    else if (::link (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        result = ExclusiveWrite::created;
    else if (errno == EEXIST)
        result = ExclusiveWrite::exists;
    else
        report (error, errno);
    ::unlink (temporary.getFullPathName().toRawUTF8());
    return result;
}

juce::String readString (const juce::var& object, const juce::Identifier& key, const juce::String& fallback)
{
    if (auto* o = object.getDynamicObject(); o != nullptr && o->hasProperty (key))
        return o->getProperty (key).toString();
    return fallback;
}

juce::int64 readInt64 (const juce::var& object, const juce::Identifier& key, juce::int64 fallback)
{
    if (auto* o = object.getDynamicObject(); o != nullptr && o->hasProperty (key))
        return (juce::int64) o->getProperty (key);
    return fallback;
}

int readInt (const juce::var& object, const juce::Identifier& key, int fallback)
{
    if (auto* o = object.getDynamicObject(); o != nullptr && o->hasProperty (key))
        return (int) o->getProperty (key);
    return fallback;
}
} // namespace plinova::instancefiles
