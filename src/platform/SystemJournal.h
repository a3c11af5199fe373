#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// What to read from the systemd journal: entries newer than `maxAgeMs` written by
// the executable at priority "err" or worse, and the systemd-coredump records
// that name it.
struct SystemJournalQuery
{
    juce::String executablePath;
    juce::int64 maxAgeMs = 604800000; // 7 days
    juce::File directory;             // a journal folder to read instead of the system's (tests)
};

struct SystemJournalResult
{
    bool ok = false;
    juce::String xml;   // the kept records, newest first, each an <Event> element and a line feed
    juce::String error; // why the journal could not be read; empty when ok
};

// Reads the matching entries newest first; each is rendered as an XML <Event>
// element (its fields XML-escaped) and kept when `accept` agrees, up to `limit`
// kept records. A journal that cannot be opened, or holds no journal files at
// all, gives ok = false with the reason.
SystemJournalResult readSystemJournal (const SystemJournalQuery& query, int limit,
                                       const std::function<bool (const juce::String&)>& accept);

// Writes one line at priority "err" to the systemd journal, as this
// executable's: for what must be said where no log of the program's own can
// be written. False when the journal cannot be reached.
bool writeErrorToSystemJournal (const juce::String& message);

// Text fit for an XML attribute or element: & < > " ' become entities and
// control characters other than tab and line feed are dropped.
juce::String escapeXmlText (const juce::String& text);
} // namespace plinova
