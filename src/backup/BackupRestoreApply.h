#pragma once

#include "backup/BackupBundlePackage.h"
#include "backup/RestoreApplyJournal.h"

#include <array>

namespace plinova
{
// The files one apply touched, in the order it touched them, and the journal
// that names each one before it is touched (none: a crash leaves the files
// as they are).
struct RestoreRollbackList
{
    std::vector<RestoreRollbackEntry> entries;
    RestoreApplyJournal* journal = nullptr;

    // Writes `entry` to the journal ahead of the change it describes; false
    // (with the reason in `error`) when the journal cannot be written.
    bool announce (const RestoreRollbackEntry& entry, juce::String& error);
};

// The file routines of the restore's apply step. Each failure is a
// user-readable text in `error`.

// Copies `staged` over `target`, moving an existing target aside first.
bool restoreStagedFile (const juce::File& staged, const juce::File& target, RestoreRollbackList& rollback,
                        juce::String& error);
// Moves an existing `target` aside to its ".rollback-" name; nothing there is fine.
bool protectExistingRestoreTarget (const juce::File& target, RestoreRollbackList& rollback, juce::String& error);
// Undoes `rollback`, newest first, removes its journal and sets `error` to
// `message`. A moved-aside file that cannot be put back stays under its
// ".rollback-" name and is named in the error. Always false.
bool rollBackRestore (juce::String& error, RestoreRollbackList& rollback, const juce::String& message);
// "-wal", "-shm" and "-journal" beside a database.
std::array<juce::File, 3> sqliteSidecarFiles (const juce::File& database);
// Installs a SQLite file: its old side files are moved aside with it, so
// SQLite never replays an old log into the restored file.
bool restoreSqliteDatabaseFile (const juce::File& staged, const juce::File& target, RestoreRollbackList& rollback,
                                juce::String& error);
bool restoreMediaDatabaseFile (const juce::File& staged, const juce::File& target, RestoreRollbackList& rollback,
                               juce::String& error);
// Where a restored Set goes in `setsFolder`: the name it had where the backup
// was made, made unique against `usedPaths` (full paths, compared without case).
juce::File restoredSetFileFor (const juce::File& setsFolder, const BackupBundlePackage::FileRow& row,
                               const juce::StringArray& usedPaths);
juce::File uniqueRestoredSetFile (const juce::File& folder, const juce::String& fileName);
// The Set files an apply of `plan` would write (plan order), so a caller can
// check and close them before anything is touched.
std::vector<juce::File> plannedRestoredSetFiles (const BackupBundlePackage::ImportPlan& plan,
                                                 const juce::File& setsFolder);
// A restored Set's file name from its source path (after the last "/" or "\").
juce::String sourcePathFileName (const juce::String& sourcePath);
} // namespace plinova
