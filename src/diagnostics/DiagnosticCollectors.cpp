/*
 * Turns raw machine state into plain text for a diagnostics export: journal crash records, the
 * process list, the app-data listing, and file bytes made printable and redacted. The overloads
 * without parameters fill in the real locations and forward to the ones that take them. Crash
 * records pass through a text filter that is handed to the journal reader as a callback. Escaping
 * comes before redaction when both are applied, because redaction works on lines of text and not
 * on raw bytes.
 */
#include "diagnostics/DiagnosticCollectors.h"

#include "diagnostics/CrashDumps.h"
#include "platform/ProcessTable.h"
#include "platform/SystemJournal.h"

#include <cstring>

namespace plinova
{
namespace
{
constexpr int collectorsMaxCrashEvents = 80;
} // namespace

const juce::StringArray& excludedAppDataNames()
{
    static const juce::StringArray names { "uploads", "cache", "staging", "package-operations", "media.db" };
    return names;
}

juce::String escapeDiagnosticBytes (const void* data, size_t size)
{
    // Building UTF-32 with one code point per plain byte means malformed UTF-8 in a log cannot
    // fail to decode. Byte 0x1b becomes "<0x1b>" from its high and low half, and the two bytes
    // 0xc3 0xa9 become two characters.
    static const char* const hexDigits = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*> (data);
    std::u32string out;
    out.reserve (size);
    for (size_t i = 0; i < size; ++i)
    {
        const unsigned char b = bytes[i];
        if (b == 0)
            out += U"<NUL>";
        else if (b < 0x20 && b != 0x09 && b != 0x0a && b != 0x0d)
        {
            out += U"<0x";
            out += (char32_t) hexDigits[b >> 4];
            out += (char32_t) hexDigits[b & 0x0f];
            out += U'>';
        }
        else
            out += (char32_t) b;
    }
    // The conversion stops at the first zero code point. There is none before the terminator,
    // since zero bytes were replaced by "<NUL>" above.
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (out.c_str())));
}

juce::String escapeDiagnosticBytes (const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    return escapeDiagnosticBytes (utf8, std::strlen (utf8));
}

juce::String redactDiagnosticText (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    juce::StringArray lines;
    lines.addLines (text);
    for (auto& line : lines)
    {
        // The match ignores case and may fall anywhere in the line. "Token=ab=cd" becomes
        // "Token=<redacted>", cut at the first "=", and "email: x" becomes "<redacted>".
        const auto lower = line.toLowerCase();
        if (! lower.contains ("token") && ! lower.contains ("email"))
            continue;
        const int eq = line.indexOfChar ('=');
        line = eq >= 0 ? line.substring (0, eq + 1) + "<redacted>" : juce::String ("<redacted>");
    }
    return lines.joinIntoString ("\n");
}

EventLogQueryResult queryCrashEventLog (const juce::File& journalFolder, const juce::String& executablePath)
{
    SystemJournalQuery query;
    query.executablePath = executablePath;
    query.directory = journalFolder;
    const auto read = readSystemJournal (query, collectorsMaxCrashEvents,
                                         [] (const juce::String& xml) { return isRelevantCrashEvent (xml); });
    EventLogQueryResult result;
    result.ok = read.ok;
    result.xml = read.xml;
    result.error = read.error;
    return result;
}

EventLogQueryResult queryCrashEventLog()
{
    // The empty File leaves the journal folder of the query unset.
    return queryCrashEventLog ({}, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
}

bool namesOtherFaultingApplication (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    return lower.contains (".exe")
           && (lower.contains ("faulting application name") || lower.contains ("<data name=\"param1\">") || lower.contains ("<data>p1:"))
           && ! lower.contains ("plinova");
}

// The order of tests decides. The program's own name accepts the record at once, otherwise it must
// mention one of the two C++ runtime names, and a record that names another faulting executable is
// then dropped.
bool isRelevantCrashEvent (const juce::String& xml)
{
    const auto lower = xml.toLowerCase();
    if (lower.contains ("plinova"))
        return true;
    if (! lower.contains ("msvcp140") && ! lower.contains ("vcruntime140"))
        return false;
    if (namesOtherFaultingApplication (xml))
        return false;
    juce::StringArray lines;
    lines.addLines (xml);
    for (const auto& line : lines)
        if (namesOtherFaultingApplication (line))
            return false;
    return true;
}

juce::String windowsErrorText (int code)
{
    char buffer[256] = {};
    // This uses the returned pointer because the GNU strerror_r may return a static string and
    // leave the buffer untouched.
    const juce::String text = juce::String (strerror_r (code, buffer, sizeof (buffer))).trim();
    return text.isNotEmpty() ? text : "Windows error " + juce::String (code);
}

juce::String listProcessesCsv (const juce::File& procRoot, const juce::String& executableName)
{
    juce::String csv ("pid,process_name,path\n");
    // The error row keeps the three columns of the header, so a CSV reader still gets a valid
    // table.
    if (! procRoot.isDirectory())
        return csv + "error,process table unreadable,\n";
    for (const auto& p : readProcessTable (procRoot))
    {
        // A process counts as a match by its name or by the last part of its executable path, so
        // one of the two is enough.
        const auto exeName = p.executablePath.fromLastOccurrenceOf ("/", false, false);
        if (! p.name.equalsIgnoreCase (executableName) && ! exeName.equalsIgnoreCase (executableName))
            continue;
        // Quotes inside a field are doubled as CSV requires: a"b is written as "a""b".
        csv << juce::String (p.pid) << ",\"" << p.name.replace ("\"", "\"\"") << "\",\""
            << p.executablePath.replace ("\"", "\"\"") << "\"\n";
    }
    return csv;
}

juce::String listProcessesCsv()
{
    return listProcessesCsv (juce::File ("/proc"), crashDumpExecutableName);
}

juce::String describeAppDataFolder (const juce::File& root)
{
    juce::String text;
    text << "appdata_root=" << root.getFullPathName() << "\n"
         << "exists=" << (root.exists() ? "true" : "false") << "\n";
    // A missing root still yields the two header lines, with exists=false.
    if (! root.isDirectory())
        return text;
    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*",
                                                            juce::File::findFilesAndDirectories))
    {
        const auto& f = entry.getFile();
        const bool isDir = entry.isDirectory();
        text << (isDir ? "dir=" : "file=") << f.getFileName()
             << " | bytes=" << (isDir ? juce::String ("n/a") : juce::String (entry.getFileSize()))
             << " | modified=" << entry.getModificationTime().toISO8601 (true);
        // Excluded entries are still listed with size and time; the mark tells the reader that
        // their content is left out.
        if (excludedAppDataNames().contains (f.getFileName(), true))
            text << " | excluded";
        text << "\n";
    }
    return text;
}
} // namespace plinova
