#pragma once

#include "model/AppSettingsFile.h"
#include "platform/CancelToken.h"
#include "platform/UserInterProcessLock.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

namespace plinova
{
// Typed access to the per-user settings file (Plinova.settings). Reads are plain
// look-ups in the loaded file. Every write takes the per-user lock
// "Plinova-AppSettings" for at most one second, re-reads the file (so keys other
// instances saved survive), changes it and saves at once; a write that cannot
// take the lock changes nothing, not even in memory.
//
// The file is read and written here (readAppSettingsFile, writeAppSettingsFile),
// through one checked open: the PropertiesFile the store hands out holds the
// values in memory only, and the framework never opens the path itself. A
// settings file that cannot be read (a FIFO, a folder under its name) leaves
// the defaults in force (loadProblem says why) and is never replaced.
// A read given up at the start (`stop` set: the program is ending) leaves
// the defaults in force too, and the store then saves nothing. A value the
// read leaves out (XML past the reader's bounds) is logged and reads as
// absent; the other values are kept.
class AppSettingsStore
{
public:
    // (key, lock wait ms, total ms, saved). Called after every write that got as
    // far as the lock, on the writing thread.
    using TimingCallback = std::function<void (const juce::String& key, double lockWaitMs, double totalMs, bool ok)>;
    using BatchWriter = std::function<void (juce::PropertiesFile&)>;

    static constexpr const char* lockName = "Plinova-AppSettings";
    static constexpr int lockTimeoutMs = 1000;
    static constexpr const char* batchKey = "(batch)";
    // A settings file that cannot be read is set aside under its name, this
    // and the time ("Plinova.settings.unreadable-20250101-120000"); the
    // newest few are kept.
    static constexpr const char* unreadableSuffix = ".unreadable-";
    static constexpr int unreadableFilesKept = 3;

    explicit AppSettingsStore (juce::ApplicationProperties& properties, const CancelToken& stop = {});
    virtual ~AppSettingsStore();

    AppSettingsStore (const AppSettingsStore&) = delete;
    AppSettingsStore& operator= (const AppSettingsStore&) = delete;

    juce::String getString (const juce::String& key, const juce::String& defaultValue = {}) const;
    bool getBool (const juce::String& key, bool defaultValue) const;
    int getInt (const juce::String& key, int defaultValue) const;
    // "sidebar.deck.stream.enabled": the deck streams long files (default true).
    bool isDeckStreamEnabled() const;

    bool setString (const juce::String& key, const juce::String& value);
    bool setBool (const juce::String& key, bool value);
    bool setInt (const juce::String& key, int value);

    // Runs the writer on the freshly re-read file under the lock, then saves.
    // An empty writer gives false at once.
    virtual bool applyBatch (const BatchWriter& writer);

    // The user settings file, or null when it is not available (the
    // properties were not set up when the store was made).
    juce::PropertiesFile* getSettingsFile() const;
    // Where it is kept; empty when it is not available.
    const juce::File& settingsFilePath() const noexcept { return path_; }
    // Why the file could not be read when the store was made (empty when it
    // was read, or was not there).
    const juce::String& loadProblem() const noexcept { return loadProblem_; }

    TimingCallback timingCallback;

private:
    bool writeLocked (const juce::String& reportKey, const BatchWriter& change);
    static void logLeftOutValues (const juce::StringArray& leftOut);
    // Moves a settings file that cannot be read out of the way of the next
    // write ("Plinova.settings.unreadable-<time>"); false when it could not.
    bool setUnreadableFileAside();
    void pruneUnreadableFilesSetAside();
    void reportTiming (const juce::String& key, double lockWaitMs, double totalMs, bool ok) const;

    juce::ApplicationProperties* properties_;
    UserInterProcessLock lock_;
    juce::File path_;
    bool saveSuppressed_ = false; // the options' doNotSave
    std::unique_ptr<juce::PropertiesFile> file_;
    juce::String loadProblem_;
    bool notRead_ = false; // the read at the start was given up
    // What the last read or write of the file saw: a write re-reads a file
    // only when it holds something else.
    AppSettingsFileSeen seen_;
};

// True for the settings keys that travel in backups.
bool isAllowlistedAppSettingKey (const juce::String& key);

// The key as it may appear in one log line: each run of blanks and control
// characters becomes "_", more than 48 characters are cut to 48 plus "~", and an
// empty key is "-".
juce::String logSafeSettingsKey (const juce::String& key);

// The detail text of a "settings.write" diagnostics entry:
// "result=ok lock_wait_ms=12.3 key=<log-safe key>".
juce::String settingsWriteDetail (const juce::String& key, double lockWaitMs, bool ok);

// Whether a settings write is worth a diagnostics entry: every failure, and
// successes that took 25 ms or more.
bool isSettingsWriteWorthReporting (double totalMs, bool ok);

// A timing callback that adds ("settings.write", total ms, detail) through
// addEntry for the writes worth reporting.
AppSettingsStore::TimingCallback makeSettingsWriteReporter (
    std::function<void (const juce::String& name, double totalMs, const juce::String& detail)> addEntry);
} // namespace plinova
