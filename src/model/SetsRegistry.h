#pragma once

#include "model/SQLiteDatabase.h"

#include <juce_core/juce_core.h>

#include <set>
#include <vector>

namespace plinova
{
class SetModel;
struct SetDuplicateMatch;

// The per-user list of known Set files (sets.db): path, display name and
// fingerprint as last seen, plus the user's list choices (pinned, manual
// order, removed from the sidebar, deleted). The Set files stay the
// authority for Set content. Message thread only.
class SetsRegistry
{
public:
    struct Entry
    {
        juce::String stableSetId;
        juce::File file;
        juce::String displayName;
        juce::String contentFingerprint;
        juce::String sourcePackageId;
        juce::String lastOpenedAt;
        juce::String deletedAt;
        juce::String createdAt;
        juce::String updatedAt;
        bool pinned = false; // filled only by listForSidebar
    };

    struct LookupResult
    {
        bool found = false;
        bool deleted = false;
        bool removedFromSidebar = false;
        juce::File file;
    };

    struct RemoveResult
    {
        bool ok = false;
        bool found = false;
        juce::String stableSetId;
        juce::File file;
        juce::String displayName;
    };

    static constexpr int schemaVersion = 2;

    SetsRegistry() = default;

    // Opens (creating) sets.db in the given folder and brings its schema up to
    // date; logs "SetsRegistry open failed: " with the reason on failure.
    bool open (const juce::File& folder);
    void close();
    bool isOpen() const noexcept { return db.isOpen(); }

    bool ensureSchema();
    std::set<juce::String> readColumns();

    // The lists, the look-up and the column read answer nothing (empty, not
    // found) when a step fails part way (busy, I/O error, damaged file), and
    // log "SetsRegistry read failed: " with the reason; lastReadFailed() tells
    // such an answer from a true empty one until the next read.
    std::vector<Entry> listAll();
    std::vector<Entry> listActive();
    std::vector<Entry> listDeleted();
    std::vector<Entry> listForSidebar();

    LookupResult lookup (const juce::String& stableSetId);
    bool lastReadFailed() const noexcept { return lastReadFailed_; }

    bool upsertFromModel (const SetModel& model, const juce::String& filePath, bool markOpened);
    void recordOpenedInPlace (const juce::String& filePath, const juce::String& stableSetId,
                              const juce::String& displayName, const juce::String& contentFingerprint);
    // Many files at once, in one transaction with one prepared statement.
    struct InPlaceRecord
    {
        juce::String filePath, stableSetId, displayName, contentFingerprint;
    };
    void recordOpenedInPlace (const std::vector<InPlaceRecord>& records);
    bool rename (const juce::String& stableSetId, const juce::String& displayName);
    bool restoreDeleted (const juce::String& stableSetId);
    RemoveResult removeFromSidebar (const juce::File& file, const juce::String& stableSetId);

    // Duplicate detection and adopted copies (SetsRegistryDuplicates.cpp).
    // findDuplicate compares paths in their canonical form, case kept;
    // empty id, fingerprint or name skip their rules.
    SetDuplicateMatch findDuplicate (const juce::File& file, const juce::String& stableSetId,
                                     const juce::String& contentFingerprint, const juce::String& displayName);
    // Registers a copy made inside the Sets folder from a file outside it
    // (source_kind 'adopted_copy'); nothing when closed or the id is empty.
    bool recordAdoptedCopy (const juce::String& stableSetId, const juce::File& target, const juce::String& displayName,
                            const juce::String& contentFingerprint, const juce::File& source);

    // The registry's connection, for the other writers of the table (pins,
    // manual order, deletion marks, adopted copies, restores).
    SQLiteDatabase& database() noexcept { return db; }
    juce::String lastErrorMessage() const { return db.lastErrorMessage(); }

    juce::File file;

private:
    std::vector<Entry> runList (const juce::String& sql, bool withPinned);
    // Records whether a read's statement ended in an error, and logs it.
    bool noteReadEnd (const SQLiteStatement& statement);

    SQLiteDatabase db;
    bool lastReadFailed_ = false;
};
} // namespace plinova
