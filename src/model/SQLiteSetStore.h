#pragma once

#include "model/CueUsageRow.h"
#include "model/DeckQueueRow.h"
#include "model/SQLiteDatabase.h"
#include "model/SetFileIdentity.h"
#include "model/SetSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace plinova
{
class SetModel;
struct OutgoingSetContent;

// The connection to one Set file (.plinova) with the operations that open and
// migrate it, load a Set from it, save a SetModel into it, keep its cue usage
// and meta keys and change its display name; plus static operations on Set
// files that are not open (each opens and closes its own connection).
//
// One thread at a time. Two stores on one file (the open Set's, the loader's)
// rely on WAL and the busy timeout.
class SQLiteSetStore
{
public:
    enum OpenMode : int32_t
    {
        ReadWrite = 0, // creates the parent folder; runs the schema script and the migration
        ReadOnly = 1   // only files of the current schema version or later
    };

    // Values of lastError after open().
    enum OpenError : int32_t
    {
        openErrorNone = 0,
        openErrorConnection = 1, // no connection, damaged file, or the schema could not be prepared
        openErrorOldSchema = 2,  // read-only open of a file below the current version
        openErrorNewerSchema = 3, // read-write open of a file written by a newer version
        openErrorTooLargeToSave = 4 // read-write open of a file holding a row no save can write back
    };

    SQLiteSetStore() = default;
    ~SQLiteSetStore();
    SQLiteSetStore (const SQLiteSetStore&) = delete;
    SQLiteSetStore& operator= (const SQLiteSetStore&) = delete;

    // Opens (closing first). On failure lastError, schemaVersion and
    // lastErrorMessage say why.
    bool open (const juce::File& fileToOpen, int32_t mode);
    // Closes the connection. A read-write connection first copies its log
    // into the file (SQLiteDatabase::checkpointLog), so the closed file holds
    // the whole Set even while another connection (a reader looking at the
    // Sets folder) still has it open; a log it cannot fold in is logged. The
    // -wal and -shm siblings are left to SQLite, which removes them when the
    // file's last connection closes.
    void close();
    bool isOpen() const noexcept { return db.isOpen(); }
    int32_t currentSchemaVersion() const noexcept;

    // Reads the whole Set. False when closed, cancelled or when a row could not
    // be read (lastErrorMessage says which); true with out.ok false when the
    // file holds no Banks.
    bool loadSet (SetSnapshot& out, const juce::String& setId, const std::function<bool()>& shouldCancel);
    bool loadInto (SetModel& model);
    // Puts read content into the model; the model's previous Banks and Carts
    // go to `outgoing` when given (see SetModel::replaceContent).
    bool applyLoadedContent (SetModel& model, SetSnapshot&& content, OutgoingSetContent* outgoing = nullptr);

    // One transaction; stamps missing stable ids, fingerprints and times into
    // the model. On failure the file and the model's identity stay as they were.
    bool save (SetModel& model);

    bool loadCueUsage (std::vector<CueUsageRow>& out);
    bool saveCueUsage (const std::vector<CueUsageRow>& rows);
    bool loadDeckQueue (std::vector<DeckQueueRow>& out);
    bool saveDeckQueue (const std::vector<DeckQueueRow>& rows);

    juce::String getMeta (const juce::String& key, const juce::String& fallback);
    bool setMeta (const juce::String& key, const juce::String& value);
    bool deleteMeta (const juce::String& key);

    bool setDisplayName (const juce::String& setId, const juce::String& name, juce::String& error);

    // Operations on Set files that are not open --------------------------------
    static bool markFileDeleted (const juce::File& file, juce::String& error, juce::String& stableSetId);
    static bool restoreDeletedFile (const juce::File& file, juce::String& error, juce::String& stableSetId);
    static bool isFileMarkedDeleted (const juce::File& file);
    // 0 not deleted, 1 deleted, 2 cannot tell.
    static int32_t probeFileDeletedState (const juce::File& file);
    // True when the file's Set table has the deleted_at column (older files
    // have none until they are opened for writing).
    static bool hasDeletedMarkColumn (const juce::File& file);
    static bool readFileIdentity (const juce::File& file, juce::String& stableSetId,
                                  juce::String& contentFingerprint, juce::String& name);
    static bool readCartDefaultsFromFile (const juce::File& file, SetCartDefaults& out, juce::String& error);
    static bool readOutputRoutingDefaultsFromFile (const juce::File& file, SetOutputRoutingDefaults& out, juce::String& error);
    static bool readKeyboardOverrideFromFile (const juce::File& file, SetKeyboardOverride& out, juce::String& error);
    static bool writeCartDefaultsToFile (const juce::File& file, SetCartDefaults defaults, juce::String& error,
                                         SetFileIdentity* identity);
    static bool writeOutputRoutingDefaultsToFile (const juce::File& file, SetOutputRoutingDefaults routing,
                                                  juce::String& error, SetFileIdentity* identity);
    static bool writeKeyboardOverrideToFile (const juce::File& file, const SetKeyboardOverride& keyboard, juce::String& error);
    static bool writeDisplayNameToFile (const juce::File& file, const juce::String& name, juce::String& error,
                                        juce::String* stableSetId);

    // State read by callers --------------------------------------------------
    SQLiteDatabase db;
    juce::File file;
    int32_t openMode = 0;      // 1 read-only, 0 otherwise
    int32_t lastError = 0;     // OpenError of the last open()
    int32_t schemaVersion = 0; // version a read-only open found
    juce::String lastErrorMessage; // reason of the last failed open, load or save

private:
    enum class UsageRead { ok, noTable, failed };
    UsageRead readCueUsage (std::vector<CueUsageRow>& out);
    bool failLoad (const juce::String& what, SQLiteStatement* statement);
    // Why a row of the cart query cannot be kept (a Bank that was not loaded,
    // an id or slot out of range); empty when it can.
    static juce::String cartRowProblem (const SQLiteStatement& row, const std::vector<Bank>& banks);

    static void stampIdentity (SetModel& model, const juce::String& now);
};
} // namespace plinova
