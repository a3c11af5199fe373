/*
 * Decides from the command line and a marker file whether this process replaces an older one to
 * apply a restore, and if so waits for the older one to end. A positive process id and a valid
 * marker are both required, so the switch alone causes no wait. The marker check narrows step by
 * step from the file to one manifest entry, and the first failed step answers false. Nothing is
 * kept between calls, so an answer can change once the marker is gone.
 */
#include "packages/RelaunchWait.h"

#include "platform/AppDataPaths.h"
#include "platform/BoundedJson.h"
#include "platform/ProcessWait.h"

namespace plinova
{
namespace
{
// A whole decimal number (an optional sign and digits only).
bool parseWholeNumber (const juce::String& text, juce::int64& out)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    auto digits = trimmed;
    if (digits.startsWithChar ('-') || digits.startsWithChar ('+'))
        digits = digits.substring (1);
    // At most 18 digits, because any such number fits a signed 64-bit integer, whose largest value
    // has 19. " 42 " and "-7" pass; "4x", "1.5" and a lone "-" do not.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 18)
        return false;
    out = trimmed.getLargeIntValue();
    return true;
}

bool isInside (const juce::File& folder, const juce::File& root)
{
    return folder.isAChildOf (root);
}
} // namespace

juce::File pendingRestoreMarkerFile() { return appDataFolder().getChildFile ("backup-restore-pending.json"); }
juce::File restoreStagingRoot() { return appDataFolder().getChildFile ("staging"); }

int relaunchOldProcessId (const juce::StringArray& arguments)
{
    // Only the first switch counts; if its value is unusable, a later one is not tried.
    const int index = arguments.indexOf (waitOldPidSwitch);
    if (index < 0 || index + 1 >= arguments.size())
        return 0;
    juce::int64 value = 0;
    // The range is tested before the narrowing cast, so 5000000000 gives 0 and not a wrapped id of
    // some other process.
    if (! parseWholeNumber (arguments[index + 1], value) || value > std::numeric_limits<int>::max()
        || value < std::numeric_limits<int>::min())
        return 0;
    // A negative number passes through as it is; the callers accept only ids above 0.
    return (int) value;
}

int relaunchWaitTimeoutMs (const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] != waitTimeoutSwitch)
            continue;
        if (i + 1 >= arguments.size())
            continue;
        juce::int64 value = 0;
        if (! parseWholeNumber (arguments[i + 1], value))
            value = 0; // read as an integer: no number reads as 0
        // A value that is present but unusable, such as "abc" or "-5", gives the shortest wait and
        // not the default.
        if (value <= 0)
            return 1;
        // 5000 stays 5000 and 60000 becomes 20000, so the argument can only shorten the wait; the
        // limit also makes the cast fit.
        return (int) juce::jmin<juce::int64> (value, relaunchWaitDefaultMs);
    }
    return relaunchWaitDefaultMs;
}

bool isPendingRestoreMarkerValid (const juce::File& markerFile, const juce::File& stagingRoot)
{
    if (! markerFile.existsAsFile())
        return false;

    juce::var parsed;
    juce::String unreadable;
    boundedJson::parseFile (markerFile, parsed, unreadable);
    // The read is judged by its result alone: anything but a JSON object is turned down here.
    auto* object = parsed.getDynamicObject();
    if (object == nullptr || parsed.isArray())
        return false;

    const auto kind = object->getProperty ("kind");
    if (! kind.isString() || kind.toString() != "plinova.backup.pending_restore")
        return false;

    const auto version = object->getProperty ("format_version");
    // Takes 1 and 1.0 alike, but not the text "1" or true.
    if (! (version.isInt() || version.isInt64() || version.isDouble()) || (double) version != 1.0)
        return false;

    const auto stagingDirValue = object->getProperty ("staging_dir");
    if (! stagingDirValue.isString())
        return false;
    const auto stagingDirText = stagingDirValue.toString();
    // juce::File expects an absolute path, so the text is tested before a File is built from it.
    if (stagingDirText.isEmpty() || ! juce::File::isAbsolutePath (stagingDirText))
        return false;
    const juce::File stagingDir (stagingDirText);
    // The staging root itself does not count as inside; a folder at any depth below it does. The
    // name prefix is case-sensitive.
    if (! stagingDir.isDirectory() || ! isInside (stagingDir, stagingRoot)
        || ! stagingDir.getFileName().startsWith ("backup-import-"))
        return false;

    const auto* manifest = object->getProperty ("stage_manifest").getArray();
    if (manifest == nullptr)
        return false;

    // One good entry is enough: entries of another shape or path are passed over, and an
    // incomplete one does not end the search.
    for (const auto& entry : *manifest)
    {
        auto* item = entry.getDynamicObject();
        if (item == nullptr || entry.isArray())
            continue;
        if (! item->getProperty ("path").isString() || item->getProperty ("path").toString() != "backup/backup.json")
            continue;
        const auto sizeValue = item->getProperty ("size_bytes");
        // A void value would convert to 0 and pass the test below, so a missing size is turned
        // into -1.
        const juce::int64 size = sizeValue.isVoid() ? -1 : (juce::int64) sizeValue;
        const auto sha = item->getProperty ("sha256");
        // Only the form is tested here: 64 characters is the length of a SHA-256 in hex. The
        // backup file is not opened.
        if (size >= 0 && sha.isString() && sha.toString().length() == 64)
            return true;
    }
    return false;
}

bool waitForPreviousInstanceIfRestoring (const juce::StringArray& arguments, const juce::File& markerFile,
                                         const juce::File& stagingRoot)
{
    const int oldPid = relaunchOldProcessId (arguments);
    // The id is tested first, so an ordinary start without the switch does not read the marker.
    if (oldPid <= 0 || ! isPendingRestoreMarkerValid (markerFile, stagingRoot))
        return false;

    const int timeoutMs = relaunchWaitTimeoutMs (arguments);
    const auto outcome = waitForProcessExit (oldPid, timeoutMs);
    juce::Logger::writeToLog ("[relaunch] waited for old process pid=" + juce::String (oldPid) + " timeoutMs="
                              + juce::String (timeoutMs) + " outcome="
                              + (outcome == ProcessWaitOutcome::exited     ? "exited"
                                 : outcome == ProcessWaitOutcome::timedOut ? "timed_out"
                                                                           : "not_running"));
    // True also after a time-out, so the caller must not take it as proof that the old process has
    // ended.
    return true;
}

bool waitForPreviousInstanceIfRestoring (const juce::StringArray& arguments)
{
    return waitForPreviousInstanceIfRestoring (arguments, pendingRestoreMarkerFile(), restoreStagingRoot());
}

// The same decision without the wait. It reads the marker anew, so ask while the marker is still
// in place.
bool isRestoreRelaunch (const juce::StringArray& arguments)
{
    return relaunchOldProcessId (arguments) > 0
           && isPendingRestoreMarkerValid (pendingRestoreMarkerFile(), restoreStagingRoot());
}
} // namespace plinova
