#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <vector>

namespace plinova
{
class SQLiteDatabase;

// One watched folder: a folder on disk registered as a reusable import
// source, with the supported audio files found directly inside it.
struct WatchedFolder
{
    juce::String id;
    juce::File folder;
    juce::String displayName;
    bool enabled = true;
    bool recursive = true;
    juce::Time lastScan;
    juce::Array<juce::File> files;
};

// The watched folders kept in media.db's watched_folders table, each with
// the audio files of its last scan (in memory only). Imports nothing itself.
// Message thread only; scans run synchronously (one directory listing each).
class WatchedFolders : public juce::ChangeBroadcaster
{
public:
    // ".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg", ".m4a", ".aac", ".m4b"
    // (compared in lower case).
    static bool isSupportedAudioFile (const juce::File& file);
    static bool isSupportedExtension (const juce::String& lowerCaseExtension);

    // Stores the connection (not owned; may be null) and reloads the list.
    void setDatabase (SQLiteDatabase* database);
    SQLiteDatabase* database() const noexcept { return database_; }

    // The entry's index; the existing one for a folder already watched (same
    // path key); -1 for a path that is not a folder or without a database.
    int addFolder (const juce::File& folder);
    void removeFolder (int index);
    void refreshFolder (int index);
    void refreshAll();
    // Rebuilds the list from the database and rescans every entry.
    void reload();

    int size() const noexcept { return (int) folders_.size(); }
    const WatchedFolder& operator[] (int index) const { return folders_[(size_t) index]; }
    const std::vector<WatchedFolder>& getFolders() const noexcept { return folders_; }
    int totalFileCount() const;

private:
    static void scan (WatchedFolder& entry);
    void stamp (const WatchedFolder& entry);

    SQLiteDatabase* database_ = nullptr;
    std::vector<WatchedFolder> folders_;
};
} // namespace plinova
