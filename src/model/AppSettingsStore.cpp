/*
 * Keeps the settings in a PropertiesFile that lives in memory only and writes them through to one
 * XML file that several instances may share. The constructor loads the file and the getters look
 * at memory alone, so another instance's change shows up here at this store's next write. The
 * setters and applyBatch go through writeLocked, which takes the inter-process lock, reads the
 * file again, applies the change and replaces the file, or puts memory back when that fails. seen_
 * links these reads and writes, so that unchanged bytes are not parsed again. The free functions
 * at the end check keys against a fixed list and word the timing report of a write.
 */
#include "model/AppSettingsStore.h"

#include "model/AppSettingsFile.h"
#include "platform/RegularFile.h"
#include "platform/SystemErrorText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace plinova
{
namespace
{
// Only differences between two calls mean anything: the counter runs from an arbitrary start and
// is not the time of day.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

AppSettingsStore::AppSettingsStore (juce::ApplicationProperties& properties, const CancelToken& stop)
    : properties_ (&properties),
      lock_ (lockName)
{
    const auto& options = properties_->getStorageParameters();
    // file_ stays null on this path, which the rest of the class relies on: getters give the
    // caller's default and writes return false.
    if (options.applicationName.isEmpty())
        return; // not set up: no file
    path_ = options.getDefaultFile();
    saveSuppressed_ = options.doNotSave;
    // Values in memory only: made on no file, the framework's object neither
    // reads nor saves one.
    auto inMemory = options;
    inMemory.doNotSave = true;
    // A negative delay means no save timer; zero would make the framework save at each change.
    inMemory.millisecondsBeforeSaving = -1;
    inMemory.processLock = nullptr;
    file_ = std::make_unique<juce::PropertiesFile> (juce::File(), inMemory);
    juce::StringArray leftOut;
    // The values go straight into the property map, not through setValue, so loading does not mark
    // them as needing a save. A missing file counts as a good read of no values. After a failed
    // read the map is still empty, and unless the start was cancelled the next write tries the
    // file again.
    if (! readAppSettingsFile (path_, file_->getAllProperties(), loadProblem_, stop, &leftOut, &seen_))
    {
        // What runs on the defaults of an ending start (the audio device it
        // opened, say) is not the operator's: none of it is saved.
        notRead_ = stop.isCanceled();
        juce::Logger::writeToLog ("[settings] " + loadProblem_ + ": starting with the default settings");
    }
    logLeftOutValues (leftOut);
}

void AppSettingsStore::logLeftOutValues (const juce::StringArray& leftOut)
{
    for (const auto& line : leftOut)
        juce::Logger::writeToLog ("[settings] " + line + "; the other settings are kept");
}

// Gives false only when an unreadable regular file is still in place, which tells writeLocked not
// to write over it. True means the write may be tried, also when there is nothing under the name.
bool AppSettingsStore::setUnreadableFileAside()
{
    // What is not a regular file (a FIFO, a folder) is left as it is, and
    // the write refuses it.
    if (! isRegularFile (path_))
        return true;
    const auto stem = path_.getFileName() + unreadableSuffix + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto aside = path_.getSiblingFile (stem);
    // The link test catches a dangling link, for which exists() is false and which a rename could
    // replace. The names tried are the stem, then "-2" up to "-99", so the search gives up once 99
    // names of the same second are taken.
    for (int n = 2; aside.exists() || aside.isSymbolicLink(); ++n)
    {
        if (n > 99)
        {
            juce::Logger::writeToLog ("[settings] change not saved: " + path_.getFullPathName()
                                      + " cannot be read and there is no free name to set it aside under");
            return false;
        }
        aside = path_.getSiblingFile (stem + "-" + juce::String (n));
    }
    if (std::rename (path_.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
    {
        juce::Logger::writeToLog ("[settings] change not saved: " + path_.getFullPathName()
                                  + " cannot be read and could not be set aside (" + systemErrorText (errno) + ")");
        return false;
    }
    juce::Logger::writeToLog ("[settings] " + path_.getFullPathName() + " could not be read; it was set aside as "
                              + aside.getFullPathName() + " and the settings are saved afresh");
    pruneUnreadableFilesSetAside();
    return true;
}

void AppSettingsStore::pruneUnreadableFilesSetAside()
{
    // The newest few are kept: a file set aside again and again (one a
    // program kept writing past what it reads) never fills the disk.
    auto aside = path_.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                            path_.getFileName() + unreadableSuffix + "*");
    // Newest first, judged by the time in the name and not by the file's date. The natural order
    // compares digits as numbers, so "-10" counts as newer than "-2" within one second.
    std::sort (aside.begin(), aside.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compareNatural (b.getFileName()) > 0; });
    for (int i = unreadableFilesKept; i < aside.size(); ++i)
    {
        if (! isRegularFile (aside[i]))
            continue;
        if (aside[i].deleteFile())
            juce::Logger::writeToLog ("[settings] removed " + aside[i].getFullPathName() + ": only the "
                                      + juce::String (unreadableFilesKept) + " newest unreadable settings files are kept");
        else
            juce::Logger::writeToLog ("[settings] could not remove " + aside[i].getFullPathName() + " ("
                                      + systemErrorText (errno) + ")");
    }
}

// Nothing is left to flush: a write that returned true is already on disk, and the in-memory
// object has no file to save to.
AppSettingsStore::~AppSettingsStore() = default;

juce::PropertiesFile* AppSettingsStore::getSettingsFile() const
{
    return file_.get();
}

juce::String AppSettingsStore::getString (const juce::String& key, const juce::String& defaultValue) const
{
    if (auto* file = getSettingsFile())
        return file->getValue (key, defaultValue);
    return defaultValue;
}

bool AppSettingsStore::getBool (const juce::String& key, bool defaultValue) const
{
    // The framework reads a stored value as a number here: "1" is true, while "0" or a word such
    // as "true" is false. The default serves only for a missing key.
    if (auto* file = getSettingsFile())
        return file->getBoolValue (key, defaultValue);
    return defaultValue;
}

bool AppSettingsStore::isDeckStreamEnabled() const
{
    return getBool ("sidebar.deck.stream.enabled", true);
}

int AppSettingsStore::getInt (const juce::String& key, int defaultValue) const
{
    // A stored value that is not a number reads as 0, not as the default.
    if (auto* file = getSettingsFile())
        return file->getIntValue (key, defaultValue);
    return defaultValue;
}

bool AppSettingsStore::setString (const juce::String& key, const juce::String& value)
{
    return writeLocked (key, [&] (juce::PropertiesFile& file) { file.setValue (key, value); });
}

bool AppSettingsStore::setBool (const juce::String& key, bool value)
{
    return writeLocked (key, [&] (juce::PropertiesFile& file) { file.setValue (key, value); });
}

bool AppSettingsStore::setInt (const juce::String& key, int value)
{
    return writeLocked (key, [&] (juce::PropertiesFile& file) { file.setValue (key, value); });
}

// All keys the writer sets share one read and one replacement of the file, so they are saved
// together or not at all. The timing report names batchKey in place of a single key.
bool AppSettingsStore::applyBatch (const BatchWriter& writer)
{
    if (! writer)
        return false;
    return writeLocked (batchKey, writer);
}

// Returns true only once the change is in the file on disk. The inter-process lock is taken before
// the content lock and held from the read to the write; otherwise two instances could start from
// the same content and the later one would drop the other's key.
bool AppSettingsStore::writeLocked (const juce::String& reportKey, const BatchWriter& change)
{
    auto* file = getSettingsFile();
    if (file == nullptr)
        return false;
    if (notRead_)
    {
        juce::Logger::writeToLog ("[settings] change not saved: " + loadProblem_);
        return false;
    }

    const double start = nowMs();
    const bool entered = lock_.enter (lockTimeoutMs);
    const double lockWaitMs = nowMs() - start;

    if (! entered)
    {
        juce::Logger::writeToLog ("AppSettingsStore: settings write lock timed out for key '" + reportKey
                                  + juce::String (juce::CharPointer_UTF8 ("' \xe2\x80\x94 change not saved.")));
        reportTiming (reportKey, lockWaitMs, nowMs() - start, false);
        return false;
    }

    bool saved = false;
    {
        // Other threads of this process see either the old or the new content.
        const juce::ScopedLock contentLock (file->getLock());

        // Start from what is on disk: keys that other instances saved (or removed)
        // since our last read count, and changes of ours that were never saved go.
        // A file that holds what this store last read or wrote is not parsed
        // again: the values in memory are what it holds.
        juce::String why;
        juce::StringArray leftOut;
        bool keptAside = true;
        // Unsaved changes mean memory no longer matches what seen_ describes. Forgetting it forces
        // a full parse; a matching hash would skip that and let those changes slip into this
        // write.
        if (file->needsToBeSaved())
            seen_ = {};
        if (! readAppSettingsFile (path_, file->getAllProperties(), why, {}, &leftOut, &seen_))
        {
            juce::Logger::writeToLog ("[settings] " + why + ": the settings in memory are kept");
            // The file on disk is not written over: the operator's settings
            // in it stay where they can be found.
            keptAside = setUnreadableFileAside();
        }
        logLeftOutValues (leftOut);

        // A copy, taken after the read and before the change, so a rollback returns to the content
        // just read and not to what memory held before the call.
        const auto snapshot = file->getAllProperties();

        // The callback runs with both locks held. Setting values takes the content lock a second
        // time, which works because it is re-entrant on one thread.
        change (*file);
        // Drops the reason of a failed read, which would otherwise be logged as the write's own
        // when the write below is not even tried.
        why.clear();
        // The writer resets seen_ before it does anything else, so a refused write would lose what
        // is known of the unchanged file and cost a needless parse next time.
        const auto seenBefore = seen_;
        saved = ! saveSuppressed_ && keptAside && writeAppSettingsFile (path_, file->getAllProperties(), why, &seen_);
        if (! saved)
            seen_ = keptAside ? seenBefore : AppSettingsFileSeen();
        if (saved)
            file->setNeedsToBeSaved (false);
        else if (why.isNotEmpty())
            juce::Logger::writeToLog ("[settings] change not saved: " + why);

        if (! saved)
        {
            // Memory must match the file on disk again.
            file->getAllProperties() = snapshot;
            // The change raised this flag and assigning the snapshot does not lower it. Left up,
            // it would make the next write discard seen_.
            file->setNeedsToBeSaved (false);
        }
    }

    // Released before the report, so a slow callback does not keep other instances waiting.
    lock_.exit();

    reportTiming (reportKey, lockWaitMs, nowMs() - start, saved);
    return saved;
}

void AppSettingsStore::reportTiming (const juce::String& key, double lockWaitMs, double totalMs, bool ok) const
{
    if (! timingCallback)
        return;

    try
    {
        timingCallback (key, lockWaitMs, totalMs, ok);
    }
    catch (...)
    {
        // A diagnostics hook must never break a settings write.
    }
}

// Matching is exact and case-sensitive, apart from the "bus." keys, where only the start and the
// end count: "bus.3.enabled" passes, "bus.3.name" does not.
bool isAllowlistedAppSettingKey (const juce::String& key)
{
    // The size has to follow the list: too small does not compile, too large leaves null pointers
    // at the end for the loop to compare with.
    static const std::array<const char*, 23> keys {
        "allowMultipleInstances",
        "app.master_volume",
        "app.phone_volume",
        "activeProfileId",
        "audio.outputChannelMode",
        "audioDeviceState",
        "cartwall.layout",
        "cue.rightClickStop.enabled",
        "hotkey.mode",
        "hotkeys.customLayout",
        "hotkeys.presetId",
        "media.cachePath",
        "mediaDeleteOnRemove",
        "mediaUploadsPath",
        "performance.cacheBudgetPercent",
        "preview.playlist",
        "preview.spectrum.windowSeconds",
        "preview.volume.linear",
        "set.triggers",
        "sets.defaultFolder",
        "sidebar.collapsed",
        "sidebar.right.collapsed",
        "sidebar.state",
    };

    for (const auto* allowed : keys)
        if (key == allowed)
            return true;

    // Per-bus routing keys; "bus.schema_version" is not one of them.
    return key.startsWith ("bus.")
           && (key.endsWith (".start_channel") || key.endsWith (".channel_count") || key.endsWith (".enabled"));
}

// Makes a key a single word on a single log line. Each run of blanks and control characters
// becomes one "_", so "a", tab, space, "b" gives "a_b"; an empty key gives "-".
juce::String logSafeSettingsKey (const juce::String& key)
{
    if (key.isEmpty())
        return "-";

    constexpr int maxLength = 48;

    juce::String safe;
    // The input's size is enough up to the cut, since a character is either copied or replaced by
    // at most one byte.
    safe.preallocateBytes ((size_t) key.getNumBytesAsUTF8());
    bool inRun = false;

    for (auto p = key.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool blankOrControl = juce::CharacterFunctions::isWhitespace (c) || c < 0x20 || (c >= 0x7f && c < 0xa0);

        if (blankOrControl)
        {
            if (! inRun)
                safe << '_';
            inRun = true;
        }
        else
        {
            safe << juce::String::charToString (c);
            inRun = false;
        }
    }

    // Measured after the runs are collapsed. A key of 60 characters comes out as 48 and "~", 49 in
    // all; one of exactly 48 stays whole.
    if (safe.length() > maxLength)
        safe = safe.substring (0, maxLength) + "~";

    return safe;
}

// For example "result=ok lock_wait_ms=3.3 key=hotkey.mode" for a wait of 3.26 ms.
juce::String settingsWriteDetail (const juce::String& key, double lockWaitMs, bool ok)
{
    return "result=" + juce::String (ok ? "ok" : "failed")
           + " lock_wait_ms=" + juce::String (lockWaitMs, 1)
           + " key=" + logSafeSettingsKey (key);
}

bool isSettingsWriteWorthReporting (double totalMs, bool ok)
{
    return ! ok || totalMs >= 25.0;
}

// The returned callback owns addEntry, and with an empty one it does nothing. The detail text is
// built only for writes that pass the filter.
AppSettingsStore::TimingCallback makeSettingsWriteReporter (
    std::function<void (const juce::String& name, double totalMs, const juce::String& detail)> addEntry)
{
    return [addEntry = std::move (addEntry)] (const juce::String& key, double lockWaitMs, double totalMs, bool ok)
    {
        if (addEntry && isSettingsWriteWorthReporting (totalMs, ok))
            addEntry ("settings.write", totalMs, settingsWriteDetail (key, lockWaitMs, ok));
    };
}
} // namespace plinova
