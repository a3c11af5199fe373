#include "backup/PendingRestoreAttempt.h"

#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "platform/ProcessLiveness.h"

namespace plinova
{
juce::File PendingRestoreAttempt::fileFor (const juce::File& marker)
{
    return siblingFileWithin (marker, marker.getFileNameWithoutExtension() + ".attempt");
}

PendingRestoreAttempt::Found PendingRestoreAttempt::check (const juce::File& marker)
{
    Found found;
    const auto file = fileFor (marker);
    if (! file.existsAsFile())
        return found;
    // A record that cannot be read was still being written when its start
    // ended: that start touched nothing yet, but it counts as one.
    const auto record = file.getSize() <= 4096 ? boundedJson::parseOrVoid (file.loadFileAsString()) : juce::var();
    const int pid = (int) record["pid"];
    const auto started = (juce::int64) record["process_start"];
    if (pid > 0 && pid != currentProcessId() && isProcessAlive (pid)
        && (started == 0 || processStartTime (pid) == started))
    {
        found.stillRunning = true;
        return found;
    }
    found.unfinished = juce::jlimit (1, maxAttempts, (int) record["attempt"]);
    return found;
}

bool PendingRestoreAttempt::begin (const juce::File& marker, int attempt)
{
    auto* object = new juce::DynamicObject();
    juce::var record (object);
    object->setProperty ("attempt", attempt);
    object->setProperty ("pid", currentProcessId());
    object->setProperty ("process_start", (juce::int64) processStartTime (currentProcessId()));
    object->setProperty ("started_at", juce::Time::getCurrentTime().toISO8601 (true));
    const auto file = fileFor (marker);
    return file.replaceWithText (juce::JSON::toString (record, true)) && file.existsAsFile();
}

void PendingRestoreAttempt::end (const juce::File& marker)
{
    fileFor (marker).deleteFile();
}
} // namespace plinova
