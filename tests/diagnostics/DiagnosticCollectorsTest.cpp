/*
 * Checks the functions that collect and clean text for a diagnostics bundle: byte escaping,
 * redaction, crash event filtering, journal queries, the process list and the app data listing.
 * The text functions run over tables of input and expected output. The file-based ones read small
 * trees built in a temporary folder, so their results do not hang on the machine. Two calls
 * without arguments read the real system, and for those just the shape of the result is checked.
 */
#include "diagnostics/DiagnosticCollectors.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace plinova;

namespace
{
// Builds the string one code point at a time, so 0xc3 becomes a single character and is not read
// as the first byte of a UTF-8 sequence.
juce::String collectorsLatin1 (std::initializer_list<int> codes)
{
    juce::String s;
    for (int c : codes)
        s << juce::String::charToString ((juce::juce_wchar) c);
    return s;
}
} // namespace

TEST (DiagnosticCollectors, EscapesBytesAsLatin1WithControlMarkers)
{
    struct Case
    {
        // Passed on with its size, because the first case has a zero byte in the middle that would
        // end a C string early.
        std::vector<unsigned char> bytes;
        juce::String expected;
    };
    // Tab, CR, LF and 0x7f pass through unchanged, zero becomes <NUL>, and the other control codes
    // tried here become hex markers. The edge lies between 0x1f, which is marked, and 0x20, which
    // stays a space.
    const Case cases[] = {
        { { 0x41, 0x00, 0x42, 0x07, 0x0a }, "A<NUL>B<0x07>\n" },
        { { 0x1b, 0x5b }, "<0x1b>[" },
        { { 0x09, 0x0d, 0x0a, 0x7f }, collectorsLatin1 ({ 9, 13, 10, 0x7f }) },
        { { 0xc3, 0xa9 }, collectorsLatin1 ({ 0xc3, 0xa9 }) }, // UTF-8 "é" stays two characters
        { { 0x1f, 0x20 }, "<0x1f> " },
        { {}, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (escapeDiagnosticBytes (c.bytes.data(), c.bytes.size()), c.expected) << c.expected;

    EXPECT_EQ (escapeDiagnosticBytes (juce::String ("a\x01z")), "a<0x01>z");
}

TEST (DiagnosticCollectors, RedactsTokenAndEmailLines)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    // The key is kept and the text after the first equals sign goes, so accessToken=x=y keeps
    // nothing of x=y. A matching line without an equals sign is replaced whole. CR, LF and CRLF
    // each end a line and come out as LF.
    const Case cases[] = {
        { "session_token=abc123", "session_token=<redacted>" },
        { "accessToken=x=y", "accessToken=<redacted>" },
        { "user_email=a@b.example", "user_email=<redacted>" },
        { "please email me", "<redacted>" },
        { "TOKEN: 42", "<redacted>" },
        { "device=Speakers password-free", "device=Speakers password-free" },
        { "one\ntwo\n", "one\ntwo\n" },
        { "one\r\ntwo\r\n", "one\ntwo\n" },
        { "a\rtoken=1\rb", "a\ntoken=<redacted>\nb" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (redactDiagnosticText (c.input), juce::String (c.expected)) << c.input;
}

TEST (DiagnosticCollectors, KeepsProgramEventsAndRuntimeEventsOfNoOtherProgram)
{
    struct Case
    {
        const char* xml;
        bool relevant;
    };
    // A runtime library name is enough to make an event relevant, unless another Data element
    // names a different program, as with other.exe beside vcruntime140.dll.
    const Case cases[] = {
        { "<Event><Data Name=\"_EXE\">/opt/Plinova/Plinova</Data></Event>", true },
        { "<Event><Data>Faulting application name: other.exe</Data><Data>vcruntime140.dll</Data></Event>", false },
        { "<Event><Data Name=\"param1\">other.exe</Data>\n<Data>msvcp140.dll</Data></Event>", false },
        { "<Event><Data>vcruntime140.dll crashed</Data></Event>", true },
        { "<Event><Data>unrelated.exe</Data></Event>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isRelevantCrashEvent (c.xml), c.relevant) << c.xml;

    EXPECT_FALSE (namesOtherFaultingApplication ("Faulting application name: Plinova.exe"));
    EXPECT_TRUE (namesOtherFaultingApplication ("<data>P1: x.exe"));
}

TEST (DiagnosticCollectors, JournalThatCannotBeOpenedGivesTheErrorResult)
{
    test::TempFolder temp;
    const auto r = queryCrashEventLog (temp.file ("no-journal-here"), "/opt/Plinova/Plinova");
    EXPECT_FALSE (r.ok);
    EXPECT_TRUE (r.xml.isEmpty());
    EXPECT_TRUE (r.error.startsWith ("sd_journal_open failed: ")) << r.error;

    // This folder exists but holds no journal, which must count as an error and not as a
    // successful query without records.
    const auto empty = queryCrashEventLog (temp.path(), "/opt/Plinova/Plinova");
    EXPECT_FALSE (empty.ok);
    EXPECT_TRUE (empty.error.isNotEmpty());

    // This machine's own journal: records or a reason, never both and never neither.
    const auto own = queryCrashEventLog();
    EXPECT_NE (own.ok, own.error.isNotEmpty()) << own.error;
}

TEST (DiagnosticCollectors, ErrorTextIsTheSystemMessage)
{
    EXPECT_EQ (windowsErrorText (ENOENT), "No such file or directory");
}

TEST (DiagnosticCollectors, ListsRunningCopiesOfTheProgramAsCsv)
{
    test::TempFolder proc;
    // Mimics one /proc entry: comm ends in a newline, as the kernel writes it, and exe is a
    // symbolic link. The link target need not exist, because creating or reading a link does not
    // open what it points to.
    const auto addProcess = [&] (const char* pid, const char* comm, const juce::String& exe) {
        auto dir = proc.file (pid);
        dir.createDirectory();
        dir.getChildFile ("comm").replaceWithText (juce::String (comm) + "\n", false, false, "\n");
        if (exe.isNotEmpty())
        {
            ASSERT_EQ (::symlink (exe.toRawUTF8(), dir.getChildFile ("exe").getFullPathName().toRawUTF8()), 0);
        }
    };
    addProcess ("101", "Plinova", "/opt/a/Plinova");
    addProcess ("202", "Plinova", "/opt/say \"hi\"/Plinova");
    addProcess ("303", "bash", "/usr/bin/bash");
    addProcess ("404", "plinova", ""); // exe unreadable: the path stays empty
    proc.file ("self").createDirectory();

    const auto csv = listProcessesCsv (proc.path(), "Plinova");
    juce::StringArray rows;
    rows.addLines (csv.trimEnd());
    // The order of a directory listing is not fixed, so the rows are sorted. Digits sort before
    // letters, which puts the header last, at rows[3].
    rows.sort (false);
    EXPECT_TRUE (csv.startsWith ("pid,process_name,path\n"));
    // The header plus three processes: bash has another name and self is not a process number,
    // while plinova in lower case still matches.
    ASSERT_EQ (rows.size(), 4) << csv;
    EXPECT_EQ (rows[0], "101,\"Plinova\",\"/opt/a/Plinova\"");
    EXPECT_EQ (rows[1], "202,\"Plinova\",\"/opt/say \"\"hi\"\"/Plinova\"");
    EXPECT_EQ (rows[2], "404,\"plinova\",\"\"");
    EXPECT_EQ (rows[3], "pid,process_name,path");

    EXPECT_TRUE (listProcessesCsv().startsWith ("pid,process_name,path\n"));
}

TEST (DiagnosticCollectors, DescribesTheAppDataFolderAndMarksExcludedNames)
{
    test::TempFolder temp;
    const auto missing = temp.file ("missing");
    EXPECT_EQ (describeAppDataFolder (missing), "appdata_root=" + missing.getFullPathName() + "\nexists=false\n");

    const auto root = temp.file ("root");
    root.getChildFile ("Cache").createDirectory();
    root.getChildFile ("sets").createDirectory();
    root.getChildFile ("sets/inner.txt").replaceWithText ("hidden below");
    root.getChildFile ("media.db").replaceWithText ("12345");
    root.getChildFile (".hidden").replaceWithText ("ab");

    juce::StringArray lines;
    lines.addLines (describeAppDataFolder (root).trimEnd());
    // Two header lines plus Cache, sets, media.db and .hidden. Hidden files are listed, but
    // inner.txt is not, because the listing stays at the top level.
    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[0], "appdata_root=" + root.getFullPathName());
    EXPECT_EQ (lines[1], "exists=true");
    // The space and bar after the prefix force a match on the whole name, so a longer name with
    // the same start is not taken.
    const auto lineFor = [&] (const juce::String& prefix) {
        for (const auto& l : lines)
            if (l.startsWith (prefix + " |"))
                return l;
        return juce::String();
    };
    EXPECT_TRUE (lineFor ("dir=Cache").contains (" | bytes=n/a | modified=")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lineFor ("dir=Cache").endsWith (" | excluded"));
    EXPECT_TRUE (lineFor ("file=media.db").contains (" | bytes=5 | "));
    EXPECT_TRUE (lineFor ("file=media.db").endsWith (" | excluded"));
    EXPECT_FALSE (lineFor ("dir=sets").contains ("excluded"));
    EXPECT_TRUE (lineFor ("file=.hidden").contains (" | bytes=2 | "));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("inner.txt"));
}
