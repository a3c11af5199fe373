#include "setlifecycle/InstanceFiles.h"

#include "platform/ProcessLiveness.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <unistd.h>

namespace plinova::instancefiles
{
namespace
{
std::atomic<juce::int64> clockOffset { 0 };

constexpr juce::int64 maximumFileBytes = 1 << 20;

juce::File temporarySibling (const juce::File& target)
{
    // The name never ends in the kind's own suffix, so no listing of session,
    // command or profile files picks up a write in progress.
    return target.getSiblingFile (target.getFileNameWithoutExtension() + "_temp"
                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                  + target.getFileExtension() + ".tmp");
}

bool writeTextWithZero (const juce::File& file, const juce::var& value)
{
    juce::FileOutputStream out (file, 16384);
    if (! out.openedOk())
        return false;

    const auto text = toJsonLine (value);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return out.getStatus().wasOk();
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
    if (! file.existsAsFile() || file.getSize() > maximumFileBytes)
        return {};

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};

    const auto* bytes = static_cast<const char*> (data.getData());
    size_t length = 0;
    while (length < data.getSize() && bytes[length] != 0)
        ++length;

    juce::var parsed;
    if (juce::JSON::parse (juce::String::fromUTF8 (bytes, (int) length), parsed).failed())
        return {};
    return parsed;
}

bool writeJsonAtomically (const juce::File& target, const juce::var& value)
{
    if (target == juce::File())
        return false;

    target.getParentDirectory().createDirectory();

    juce::TemporaryFile temporary (target, temporarySibling (target));
    if (! writeTextWithZero (temporary.getFile(), value))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

ExclusiveWrite writeJsonExclusively (const juce::File& target, const juce::var& value)
{
    if (target == juce::File())
        return ExclusiveWrite::failed;

    target.getParentDirectory().createDirectory();

    juce::TemporaryFile temporary (target, temporarySibling (target));
    if (! writeTextWithZero (temporary.getFile(), value))
        return ExclusiveWrite::failed;

    if (::link (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return ExclusiveWrite::created;
    return errno == EEXIST ? ExclusiveWrite::exists : ExclusiveWrite::failed;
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
