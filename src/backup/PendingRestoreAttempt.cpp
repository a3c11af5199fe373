#include "backup/PendingRestoreAttempt.h"

#include "packages/PackageIntegrity.h"
#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/ProcessLiveness.h"

namespace plinova
{
namespace
{
// A record is a few short values.
constexpr juce::int64 recordMaxBytes = 4096;

// The marker's SHA-256 as hex; empty, with the reason in `why`, when it
// cannot be read.
juce::String identityOfMarker (const juce::File& marker, juce::String& why)
{
    OpenedFileInputStream in (marker);
    juce::String hex;
    why = in.failureReason();
    if (! in.openedOk() || ! packageIntegrity::sha256HexOfStream (in, hex, {}))
        return {};
    return hex;
}
} // namespace

juce::File PendingRestoreAttempt::fileFor (const juce::File& marker)
{
    return siblingFileWithin (marker, marker.getFileNameWithoutExtension() + ".attempt");
}

juce::String PendingRestoreAttempt::identityOf (const juce::File& marker)
{
    juce::String why;
    return identityOfMarker (marker, why);
}

PendingRestoreAttempt::Found PendingRestoreAttempt::check (const juce::File& marker)
{
    Found found;
    const auto file = fileFor (marker);
    if (! file.existsAsFile())
        return found;
    // A record that cannot be read, or names no marker, cannot say whose it
    // is: it counts as one start, so the restore is still tried.
    juce::String text, why;
    const auto record = readWholeTextFile (file, recordMaxBytes, text, why) ? boundedJson::parseOrVoid (text) : juce::var();
    const auto identity = record["marker_sha256"].toString();
    const int pid = (int) record["pid"];
    const auto started = (juce::int64) record["process_start"];
    if (pid > 0 && pid != currentProcessId() && isProcessAlive (pid)
        && (started == 0 || processStartTime (pid) == started))
    {
        found.stillRunning = true;
        return found;
    }
    if (identity.isEmpty())
    {
        found.unfinished = 1;
        return found;
    }
    if (identity != identityOf (marker))
    {
        found.stale = true;
        return found;
    }
    found.unfinished = juce::jlimit (1, maxAttempts, (int) record["attempt"]);
    return found;
}

bool PendingRestoreAttempt::begin (const juce::File& marker, int attempt, juce::String& error)
{
    juce::String unreadable;
    const auto identity = identityOfMarker (marker, unreadable);
    if (identity.isEmpty())
    {
        error = "could not read " + marker.getFullPathName() + (unreadable.isNotEmpty() ? " (" + unreadable + ")" : juce::String());
        return false;
    }
    auto* object = new juce::DynamicObject();
    juce::var record (object);
    object->setProperty ("attempt", attempt);
    object->setProperty ("marker_sha256", identity);
    object->setProperty ("pid", currentProcessId());
    object->setProperty ("process_start", (juce::int64) processStartTime (currentProcessId()));
    object->setProperty ("started_at", juce::Time::getCurrentTime().toISO8601 (true));
    const auto text = juce::JSON::toString (record, true);
    const auto file = fileFor (marker);
    // Written to a temporary file and renamed: a record is whole or absent.
    juce::String written, why;
    if (! file.replaceWithText (text) || ! readWholeTextFile (file, recordMaxBytes, written, why) || written != text)
    {
        error = "could not write " + file.getFullPathName();
        return false;
    }
    return true;
}

void PendingRestoreAttempt::end (const juce::File& marker)
{
    fileFor (marker).deleteFile();
}
} // namespace plinova
