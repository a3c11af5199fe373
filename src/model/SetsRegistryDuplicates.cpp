/*
 * Finds the registered Set that a file most resembles, and records a copy adopted into the Sets
 * folder. The search loads the rows once through listAll and passes over them rule by rule,
 * strongest evidence first, so a weak match on an early row cannot hide a strong one further down.
 * The write goes to the same connection as an upsert keyed by the stable id. Both need an open
 * registry.
 */
#include "model/SetDuplicateMatch.h"
#include "model/SetsRegistry.h"

#include "platform/PathKey.h"

namespace plinova
{
namespace
{
// One time value, ?6, fills four columns of a new row. When the id already exists, columns the
// update does not name, created_at among them, keep their old values.
const char* const adoptedCopySql =
    "INSERT INTO sets     (stable_set_id, file_path, display_name, content_fingerprint,      source_kind, "
    "original_source_path, adopted_at,      last_known_exists_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
    "'adopted_copy', ?5, ?6, ?6, ?6, ?6) ON CONFLICT(stable_set_id) DO UPDATE SET     file_path            = "
    "excluded.file_path,     display_name         = excluded.display_name,     content_fingerprint  = "
    "excluded.content_fingerprint,     source_kind          = 'adopted_copy',     original_source_path = "
    "excluded.original_source_path,     adopted_at           = excluded.adopted_at,     last_known_exists_at = "
    "excluded.last_known_exists_at,     updated_at           = excluded.updated_at;";

bool isDeleted (const SetsRegistry::Entry& entry) { return entry.deletedAt.isNotEmpty(); }
} // namespace

juce::String normaliseSetNameForMatch (const juce::String& displayName)
{
    // "My-Set (2)" and "my set 2" both become "myset2". A name made up of these characters alone
    // gives an empty key, which switches the name rule off.
    return displayName.toLowerCase().removeCharacters (" \t\r\n-_.()[]{}");
}

SetDuplicateMatch SetsRegistry::findDuplicate (const juce::File& file, const juce::String& stableSetId,
                                               const juce::String& contentFingerprint, const juce::String& displayName)
{
    if (! isOpen())
        return {};

    const auto pathKey = canonicalisePathKey (file.getFullPathName());
    const auto nameKey = normaliseSetNameForMatch (displayName);
    const auto rows = listAll();

    // This rule asks neither whether the file exists nor whether the row is marked deleted, so a
    // deleted row at this path still answers SamePath.
    for (const auto& row : rows)
        if (canonicalisePathKey (row.file.getFullPathName()) == pathKey)
            return { SetDuplicateMatch::Kind::SamePath, row };

    if (stableSetId.isNotEmpty())
        for (const auto& row : rows)
            if (row.stableSetId == stableSetId && row.file.existsAsFile())
                return { isDeleted (row) ? SetDuplicateMatch::Kind::DeletedIdentity : SetDuplicateMatch::Kind::ExactIdentity, row };

    if (contentFingerprint.isNotEmpty())
        for (const auto& row : rows)
            if (row.contentFingerprint == contentFingerprint && row.stableSetId != stableSetId && row.file.existsAsFile())
                return { isDeleted (row) ? SetDuplicateMatch::Kind::DeletedContent : SetDuplicateMatch::Kind::ExactContent, row };

    if (nameKey.isNotEmpty())
        for (const auto& row : rows)
            if (! isDeleted (row) && normaliseSetNameForMatch (row.displayName) == nameKey && row.file.existsAsFile())
                return { SetDuplicateMatch::Kind::LikelyName, row };

    // A failed listAll also ends here, as it gives no rows; lastReadFailed() tells the two cases
    // apart.
    return {};
}

bool SetsRegistry::recordAdoptedCopy (const juce::String& stableSetId, const juce::File& target,
                                      const juce::String& displayName, const juce::String& contentFingerprint,
                                      const juce::File& source)
{
    if (! isOpen() || stableSetId.isEmpty())
        return false;
    auto statement = db.prepare (adoptedCopySql);
    if (! statement.isValid())
        return false;
    statement.bindText (1, stableSetId);
    statement.bindText (2, target.getFullPathName());
    statement.bindText (3, displayName);
    statement.bindText (4, contentFingerprint);
    statement.bindText (5, source.getFullPathName());
    statement.bindText (6, juce::Time::getCurrentTime().toISO8601 (true));
    statement.step();
    return ! statement.failed();
}
} // namespace plinova
