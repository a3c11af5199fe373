/*
 * Writes events to the history table and mirrors the newest ones in a list, newest first. append
 * adds a row and then its copy in memory, while loadLatest rebuilds the list from the table; both
 * tell listeners once the list has changed. The connection must be set before either can reach a
 * file.
 */
#include "model/SetHistoryLog.h"

#include "model/SQLiteDatabase.h"

namespace plinova
{
void SetHistoryLog::append (const juce::String& eventType, const juce::String& eventMessage, const juce::String& detailsJson)
{
    if (connection == nullptr)
        return;

    const auto createdAt = juce::Time::getCurrentTime().toISO8601 (true);
    auto statement = connection->prepare ("INSERT INTO set_history_logs (event_type, event_message, details_json, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (! statement.isValid())
        return;
    statement.bindText (1, eventType);
    statement.bindText (2, eventMessage);
    statement.bindText (3, detailsJson);
    statement.bindText (4, createdAt);
    statement.step();
    // The list gains an entry only once its row is stored, so it shows nothing the file lacks.
    if (statement.failed())
        return;

    Entry entry;
    entry.id = (int32_t) connection->lastInsertRowId();
    entry.eventType = eventType;
    entry.eventMessage = eventMessage;
    entry.detailsJson = detailsJson;
    entry.createdAt = createdAt;
    // Goes in front to match loadLatest's descending ids; with 200 entries held, the 201st pushes
    // out the oldest.
    entries.insert (entries.begin(), std::move (entry));
    if ((int) entries.size() > maxEntries)
        entries.resize ((size_t) maxEntries);
    sendChangeMessage();
}

void SetHistoryLog::loadLatest()
{
    // Cleared before the checks, so that no entries of an earlier Set remain when the connection
    // is null.
    entries.clear();
    if (connection == nullptr)
        return;

    auto statement = connection->prepare ("SELECT id, event_type, event_message, details_json, created_at FROM set_history_logs ORDER BY id DESC LIMIT ?1");
    if (! statement.isValid())
        return;
    statement.bindInt (1, maxEntries);
    while (statement.step())
    {
        Entry entry;
        entry.id = statement.columnInt (0);
        entry.eventType = statement.columnText (1);
        entry.eventMessage = statement.columnText (2);
        entry.detailsJson = statement.columnText (3);
        entry.createdAt = statement.columnText (4);
        entries.push_back (std::move (entry));
    }
    sendChangeMessage();
}

juce::String historyDetailsJson (const juce::NamedValueSet& details)
{
    // The var below takes shared ownership of the object, so it must not be deleted here.
    auto* object = new juce::DynamicObject();
    for (const auto& property : details)
        object->setProperty (property.name, property.value);
    return juce::JSON::toString (juce::var (object), true, 15);
}
} // namespace plinova
