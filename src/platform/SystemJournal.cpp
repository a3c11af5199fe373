/*
 * Reads an executable's recent errors and crash records from the systemd journal, and writes error
 * lines to it. A read opens the journal, sets matches, then walks from the newest entry back,
 * rendering each as a small XML event that the caller's filter may reject. The journal handle
 * belongs to one call and is closed on each path after a successful open. Without systemd support,
 * reading reports an error and writing returns false.
 */
#include "platform/SystemJournal.h"
#include "platform/SystemErrorText.h"

#include "platform/Utf8Text.h"

#include <cerrno>
#include <cstring>

#if PLINOVA_HAVE_SYSTEMD
 #include <syslog.h>
 #include <systemd/sd-journal.h>
#endif

namespace plinova
{
juce::String escapeXmlText (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        switch (c)
        {
            case '&': out << "&amp;"; break;
            case '<': out << "&lt;"; break;
            case '>': out << "&gt;"; break;
            case '"': out << "&quot;"; break;
            case '\'': out << "&apos;"; break;
            default:
                // XML 1.0 forbids these control characters even when escaped, so they are dropped;
                // a carriage return goes too.
                if (c < 0x20 && c != '\t' && c != '\n')
                    break;
                out << juce::String::charToString (c);
        }
    }
    return out;
}

#if PLINOVA_HAVE_SYSTEMD
namespace
{
const char* const journalEventFields[] = { "PRIORITY", "SYSLOG_IDENTIFIER", "_PID", "_COMM", "_EXE", "MESSAGE",
                                           "COREDUMP_EXE", "COREDUMP_PID", "COREDUMP_SIGNAL_NAME", "COREDUMP_FILENAME" };

juce::String journalField (sd_journal* j, const char* field)
{
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data (j, field, &data, &length) < 0 || data == nullptr)
        return {};
    // The journal returns "FIELD=value" without a terminating NUL, so the value is cut out by
    // length: for "_PID=42" the prefix is 5 and 2 bytes remain.
    const auto prefix = std::strlen (field) + 1; // "FIELD="
    if (length < prefix)
        return {};
    // Any program writes to the journal: a field that is not UTF-8 text reads as empty.
    return textFromUtf8 (static_cast<const char*> (data) + prefix, length - prefix).value_or (juce::String());
}

juce::String renderJournalEvent (sd_journal* j, uint64_t realtimeUs)
{
    juce::String xml;
    xml << "<Event><TimeCreated SystemTime=\""
        << juce::Time ((juce::int64) (realtimeUs / 1000)).toISO8601 (true) << "\"/>";
    for (const char* field : journalEventFields)
    {
        const auto value = journalField (j, field);
        if (value.isNotEmpty())
            xml << "<Data Name=\"" << field << "\">" << escapeXmlText (value) << "</Data>";
    }
    xml << "</Event>";
    return xml;
}
} // namespace

SystemJournalResult readSystemJournal (const SystemJournalQuery& query, int limit,
                                       const std::function<bool (const juce::String&)>& accept)
{
    SystemJournalResult result;
    sd_journal* j = nullptr;
    const int opened = query.directory == juce::File()
                           ? sd_journal_open (&j, SD_JOURNAL_LOCAL_ONLY)
                           : sd_journal_open_directory (&j, query.directory.getFullPathName().toRawUTF8(), 0);
    if (opened < 0 || j == nullptr)
    {
        // sd-journal returns a negated errno value, so the sign is turned back for the text.
        result.error = "sd_journal_open failed: " + systemErrorText (-opened);
        return result;
    }
    uint64_t usage = 0;
    // Opening can succeed with no journal files there; reporting that as an error keeps it apart
    // from a search that matched nothing.
    if (sd_journal_get_usage (j, &usage) < 0 || usage == 0)
    {
        sd_journal_close (j);
        result.error = "sd_journal_open failed: no journal files are available";
        return result;
    }

    const auto exe = query.executablePath.toStdString();
    // Matches on one field are alternatives, different fields must all hold, and the disjunction
    // starts a new group: (_EXE and priority 0 to 3) or COREDUMP_EXE. The order of these calls
    // therefore matters.
    sd_journal_add_match (j, ("_EXE=" + exe).c_str(), 0);
    for (const char* p : { "PRIORITY=0", "PRIORITY=1", "PRIORITY=2", "PRIORITY=3" })
        sd_journal_add_match (j, p, 0);
    sd_journal_add_disjunction (j);
    sd_journal_add_match (j, ("COREDUMP_EXE=" + exe).c_str(), 0);

    const auto nowUs = (uint64_t) juce::Time::currentTimeMillis() * 1000;
    // Journal times are in microseconds; a negative age counts as 0.
    const auto cutoffUs = nowUs - (uint64_t) juce::jmax ((juce::int64) 0, query.maxAgeMs) * 1000;
    int kept = 0;
    if (sd_journal_seek_tail (j) >= 0)
    {
        while (kept < limit && sd_journal_previous (j) > 0)
        {
            uint64_t realtime = 0;
            if (sd_journal_get_realtime_usec (j, &realtime) < 0)
                continue;
            // The walk runs backwards in time, so the first entry that is too old ends it.
            if (realtime < cutoffUs)
                break;
            const auto xml = renderJournalEvent (j, realtime);
            // Rejected events do not count towards the limit.
            if (accept == nullptr || accept (xml))
            {
                result.xml << xml << "\n";
                ++kept;
            }
        }
    }
    sd_journal_close (j);
    result.ok = true;
    return result;
}

bool writeErrorToSystemJournal (const juce::String& message)
{
    // The message goes in as an argument, so a percent sign in it is not read as a format. LOG_ERR
    // is priority 3, within what readSystemJournal matches.
    return sd_journal_print (LOG_ERR, "%s", message.toRawUTF8()) == 0;
}
#else
bool writeErrorToSystemJournal (const juce::String&)
{
    return false;
}

SystemJournalResult readSystemJournal (const SystemJournalQuery&, int, const std::function<bool (const juce::String&)>&)
{
    SystemJournalResult result;
    result.error = "sd_journal_open failed: this build has no systemd journal support";
    return result;
}
#endif
} // namespace plinova
