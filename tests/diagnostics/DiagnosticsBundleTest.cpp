/*
 * Checks how a diagnostics ZIP is written and how its texts are formatted. The fixture fills a
 * request with temporary folders and stub providers; a test adjusts them, calls
 * writeDiagnosticsBundle and then reads the finished archive back through the helpers. The entry
 * names and their order, the redaction, the manifest and the README are compared with fixed
 * expectations, so a change of wording or order in the writer must be made here too. The remaining
 * tests call the naming and formatting functions directly, without an archive.
 */
#include "diagnostics/DiagnosticsBundle.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Gives each test its own folder tree and a request that is complete but for the logs. The
// defaults describe a bare machine: an empty app data folder, no crash record folder and a journal
// that cannot be opened.
class DiagnosticsBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = temp.file ("appdata");
        root.createDirectory();
        // The out folder is not created here, so a test that does not make it relies on the writer
        // to do so.
        request.zipFile = temp.file ("out/bundle.zip");
        request.appDataRoot = root;
        request.crashDumpFolder = temp.file ("dumps");
        request.executablePath = "/opt/Plinova/Plinova";
        // Reads the member when the provider is called, so a test can change eventLog after SetUp,
        // or between two exports, and the next bundle sees it.
        request.eventLogProvider = [this] { return eventLog; };
        request.processListProvider = [] { return juce::String ("pid,process_name,path\n7,\"Plinova\",\"/opt/Plinova/Plinova\"\n"); };
        request.crashDumpStatusProvider = [] {
            CrashDumpRegistrationStatus s;
            s.checked = true;
            s.dumpFolder = "/dumps";
            return s;
        };
        eventLog.ok = false;
        eventLog.error = "sd_journal_open failed: No such file or directory";
    }

    // Twelve logs, log-00 the oldest; log-11 holds secrets.
    void seedLogs()
    {
        const auto now = juce::Time::getCurrentTime();
        for (int i = 0; i < 12; ++i)
        {
            const auto f = root.getChildFile ("logs/log-" + juce::String (i).paddedLeft ('0', 2) + ".log");
            f.getParentDirectory().createDirectory();
            f.replaceWithText (i == 11 ? "start\nsession_token=abc123\nuser_email=a@b.example\n" : "line " + juce::String (i) + "\n");
            // Set after the write, since writing would renew the time. The files lie one minute
            // apart, from 60 minutes ago for log-00 to 49 for log-11, so the newest-first order
            // does not depend on how fast they are written.
            f.setLastModificationTime (now - juce::RelativeTime::minutes (60 - i));
        }
        // Lies in the logs folder without being a log, and must stay out of the bundle.
        root.getChildFile ("logs/notes.txt").replaceWithText ("not a log");
    }

    // Keeps the order of the archive's own directory, which lets a test compare order as well as
    // content.
    juce::StringArray entryNames (const juce::File& zipFile)
    {
        juce::ZipFile zip (zipFile);
        juce::StringArray names;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.add (zip.getEntry (i)->filename);
        return names;
    }

    juce::String entryText (const juce::File& zipFile, const juce::String& name)
    {
        juce::ZipFile zip (zipFile);
        const int index = zip.getIndexOfFileName (name);
        // A marker in place of the text makes a comparison fail readably, where opening a stream
        // for index -1 could not work.
        if (index < 0)
            return "<missing>";
        // The caller owns the stream that createStreamForEntry returns.
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        return in->readEntireStreamAsString();
    }

    // Finds partly written archives by the .tmp- in their name; an empty list means the writer
    // left none behind.
    juce::StringArray tempFilesNextToZip()
    {
        juce::StringArray names;
        for (const auto& f : request.zipFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
            if (f.getFileName().contains (".tmp-"))
                names.add (f.getFileName());
        return names;
    }

    test::TempFolder temp;
    juce::File root;
    DiagnosticsBundleRequest request;
    EventLogQueryResult eventLog;
    DiagnosticsBundleResult result;
};
} // namespace

TEST_F (DiagnosticsBundleTest, WritesTheEntriesInOrderWithTheNewestLogsRedacted)
{
    seedLogs();
    root.getChildFile ("coordination.log").replaceWithText ("coord\x1b ok\naccessToken=zzz\n");
    root.getChildFile ("instances/locks").createDirectory();
    root.getChildFile ("instances/a.session.json").replaceWithText ("{\"pid\": 1}");
    // Does not end in .session.json, so it is expected to be left out, unlike a.session.json
    // beside it.
    root.getChildFile ("instances/other.json").replaceWithText ("{}");
    root.getChildFile ("instances/locks/lib.lock").replaceWithText ("pid=1");
    request.zipFile.getParentDirectory().createDirectory();
    // An existing file at the destination must be replaced by the new archive.
    request.zipFile.replaceWithText ("old bundle");

    ASSERT_TRUE (writeDiagnosticsBundle (request, result)) << result.error;
    EXPECT_TRUE (result.ok);
    EXPECT_TRUE (result.error.isEmpty());

    juce::StringArray expected { "appdata/metadata.txt" };
    // Eight of the twelve logs go in, newest first: log-11 down to log-04. The four oldest are
    // dropped.
    for (int i = 11; i >= 4; --i)
        expected.add ("logs/log-" + juce::String (i).paddedLeft ('0', 2) + ".log.txt");
    expected.addArray ({ "coordination/coordination.log.txt", "instances/sessions/a.session.json.txt",
                         "instances/locks/lib.lock.txt", "event-log-error.txt", "processes.csv",
                         "local-dumps/status.txt", "local-dumps/inventory.txt", "manifest.json", "README.txt" });
    EXPECT_EQ (entryNames (request.zipFile), expected);
    juce::ChildProcess unzip; // the archive reads the same with a common tool
    // With -Z1 unzip prints just the entry names, one to a line, in archive order.
    if (unzip.start (juce::StringArray { "unzip", "-Z1", request.zipFile.getFullPathName() }))
    {
        EXPECT_EQ (juce::StringArray::fromLines (unzip.readAllProcessOutput().trimEnd()), expected);
    }

    EXPECT_EQ (entryText (request.zipFile, "logs/log-11.log.txt"),
               "start\nsession_token=<redacted>\nuser_email=<redacted>\n");
    // Escaping and redaction both apply to the same file: the 0x1b byte turns into a marker, and
    // the token value on the next line is removed.
    EXPECT_EQ (entryText (request.zipFile, "coordination/coordination.log.txt"), "coord<0x1b> ok\naccessToken=<redacted>\n");
    EXPECT_EQ (entryText (request.zipFile, "event-log-error.txt"), eventLog.error + "\n");
    EXPECT_TRUE (entryText (request.zipFile, "processes.csv").startsWith ("pid,process_name,path\n"));
    EXPECT_TRUE (entryText (request.zipFile, "appdata/metadata.txt").contains ("dir=logs | bytes=n/a"));

    const auto manifest = juce::JSON::parse (entryText (request.zipFile, "manifest.json"));
    EXPECT_EQ ((int) manifest["schema_version"], 1);
    EXPECT_EQ (manifest["app_version"].toString(), "1.2.9");
    EXPECT_EQ ((int) manifest["build_number"], 18);
    EXPECT_EQ (manifest["install_path"].toString(), "/opt/Plinova/Plinova");
    const auto* artifacts = manifest["artifacts"].getArray();
    // getArray returns null when the value is not an array, so this has to stop the test before
    // the pointer is used.
    ASSERT_NE (artifacts, nullptr);
    // The manifest lists neither itself nor the README written after it: 18 entries in the
    // archive, 16 in the manifest.
    ASSERT_EQ (artifacts->size(), expected.size() - 2);
    EXPECT_EQ (artifacts->getLast().toString(), "local-dumps/inventory.txt");
    // The failed journal query is the one warning. The absent crash record folder is reported as a
    // note instead, checked below.
    ASSERT_EQ (manifest["warnings"].size(), 1);
    EXPECT_EQ (manifest["warnings"][0].toString(), "Journal collection failed: " + eventLog.error);
    EXPECT_EQ (manifest["crash_dump_note"].toString(), "Crash record folder not found.");

    const auto readme = entryText (request.zipFile, "README.txt");
    EXPECT_TRUE (readme.startsWith ("Plinova diagnostics bundle\nExported: "));
    EXPECT_TRUE (readme.contains ("Version: 1.2.9 build 18\n\n"));
    EXPECT_TRUE (readme.contains ("- No crash records were found. Crash record folder not found.\n"));
    EXPECT_TRUE (readme.endsWith ("\nWarnings\n- Journal collection failed: " + eventLog.error + "\n"));
    EXPECT_TRUE (tempFilesNextToZip().isEmpty());
    // Unlike the manifest, the summary handed back to the caller counts the manifest and the
    // README too, so all 18 names are there.
    EXPECT_EQ (result.summary.artifacts.size(), expected.size());
}

TEST_F (DiagnosticsBundleTest, WithoutLogsFolderOrJournalRecordsWritesPlaceholders)
{
    // A query that succeeds with no records still produces event-log.xml, holding a placeholder
    // sentence, and no event-log-error.txt is needed to explain it.
    eventLog.ok = true;
    eventLog.error.clear();
    // An existing but empty folder takes a different path from a missing one: the note no longer
    // says that the folder was not found.
    request.crashDumpFolder.createDirectory();

    ASSERT_TRUE (writeDiagnosticsBundle (request, result)) << result.error;
    const auto names = entryNames (request.zipFile);
    EXPECT_TRUE (names.contains ("logs/README.txt"));
    EXPECT_FALSE (names.contains ("coordination/coordination.log.txt"));
    EXPECT_EQ (entryText (request.zipFile, "logs/README.txt"), "No Plinova logs folder was found.\n");
    EXPECT_EQ (entryText (request.zipFile, "event-log.xml"), "No matching Plinova journal entries were found.\n");
    const auto readme = entryText (request.zipFile, "README.txt");
    EXPECT_TRUE (readme.contains ("Crash records\n- No crash records were found.\n\n"));
    // Equal first and last positions mean the sentence occurs once, so the note does not repeat
    // it. The check above has already shown that it is there.
    EXPECT_EQ (readme.indexOf ("No crash records were found."), readme.lastIndexOf ("No crash records were found."));
    EXPECT_FALSE (readme.contains ("Warnings"));

    // A second export with the same request and result replaces the first archive, and now the
    // journal text goes in unchanged. A log limit of zero must not make the export fail.
    eventLog.xml = "<Event>1</Event>\n";
    request.maxLogFiles = 0;
    ASSERT_TRUE (writeDiagnosticsBundle (request, result));
    EXPECT_EQ (entryText (request.zipFile, "event-log.xml"), "<Event>1</Event>\n");
}

TEST_F (DiagnosticsBundleTest, FailuresNameTheirCauseAndLeaveNoFile)
{
    request.zipFile = juce::File();
    EXPECT_FALSE (writeDiagnosticsBundle (request, result));
    EXPECT_EQ (result.error, "No diagnostics ZIP destination was provided.");

    // A regular file cannot have children, so creating a folder below it fails whatever rights the
    // user running the test has.
    const auto blocker = temp.file ("blocker");
    blocker.replaceWithText ("a file, not a folder");
    request.zipFile = blocker.getChildFile ("sub/bundle.zip");
    EXPECT_FALSE (writeDiagnosticsBundle (request, result));
    EXPECT_EQ (result.error, "Could not create diagnostics folder: " + blocker.getChildFile ("sub").getFullPathName());
    // The result names the intended destination even when the export failed.
    EXPECT_EQ (result.zipFile, request.zipFile);

    request.zipFile = temp.file ("out/bundle.zip");
    // The flag is already set before the export begins, so it must end with an error and with
    // neither the final nor a temporary file in the folder.
    request.cancelFlag = std::make_shared<std::atomic<bool>> (true);
    EXPECT_FALSE (writeDiagnosticsBundle (request, result));
    EXPECT_FALSE (result.error.isEmpty());
    EXPECT_FALSE (request.zipFile.exists());
    EXPECT_TRUE (tempFilesNextToZip().isEmpty());
}

TEST (DiagnosticsBundleNames, SanitisesArtifactNamesAndNamesTheDefaultZip)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    // Both kinds of slash separate folders, and just the last part is kept. In that part each of
    // the seven characters : * ? " < > | becomes an underscore.
    const Case cases[] = {
        { "mt-diagnostics-0a1b.log", "mt-diagnostics-0a1b.log" },
        { "C:\\logs\\a.log", "a.log" },
        { "dir/sub/b:c*d?e\"f<g>h|i.log", "b_c_d_e_f_g_h_i.log" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseArtifactName (c.input), juce::String (c.expected)) << c.input;

    const auto name = defaultDiagnosticsZipName();
    EXPECT_TRUE (name.startsWith ("Plinova-diagnostics-"));
    EXPECT_TRUE (name.endsWith ("-v1.2.9-build18.zip"));
    // The timestamp changes from run to run but has a fixed width, eight digits for the date and
    // six for the time, so comparing lengths checks its form without knowing its value.
    EXPECT_EQ (name.length(), juce::String ("Plinova-diagnostics-20260131-140509-v1.2.9-build18.zip").length());
    EXPECT_EQ (defaultDiagnosticsZipFile().getParentDirectory().getFileName(), "Plinova Diagnostics");
}

TEST (DiagnosticsBundleTexts, FormatsDumpStatusAndInventory)
{
    CrashDumpRegistrationStatus s;
    s.checked = s.registered = true;
    s.dumpFolder = "/d";
    s.dumpType = 2;
    s.dumpCount = 10;
    EXPECT_EQ (formatCrashDumpStatus (s),
               "checked=true\nregistered=true\nwrite_attempted=false\nwrite_ok=false\ndump_folder=/d\ndump_type=2\ndump_count=10\n");
    // The error line appears only when there is an error, and then comes last; the text compared
    // above has none.
    s.error = "bad";
    EXPECT_TRUE (formatCrashDumpStatus (s).endsWith ("dump_count=10\nerror=bad\n"));

    CrashDumpInventory inv;
    inv.folder = "/d";
    inv.folderExists = true;
    inv.note = "n";
    inv.dumps.push_back ({ "/d/Plinova-1.dmp", 42, "2026-01-31T14:05:09.123+01:00", juce::String::repeatedString ("a", 64) });
    EXPECT_EQ (formatCrashDumpInventory (inv),
               "folder=/d\nfolder_exists=true\nnote=n\n/d/Plinova-1.dmp | bytes=42 | modified=2026-01-31T14:05:09.123+01:00 | sha256="
                   + juce::String::repeatedString ("a", 64) + "\n");

    DiagnosticsBundleSummary summary;
    summary.crashDumps = inv;
    const auto readme = buildDiagnosticsReadme (summary);
    EXPECT_TRUE (readme.contains ("Crash records\n- Found 1 crash record(s). Newest:\n  /d/Plinova-1.dmp\n  bytes=42\n  sha256=")) << readme;
    const auto manifest = juce::JSON::parse (buildDiagnosticsManifest (summary));
    EXPECT_EQ (manifest["crash_dumps"][0]["path"].toString(), "/d/Plinova-1.dmp");
    // JUCE's parser turns a plain 42 into an integer, so this holds only while the size is written
    // as a floating-point number.
    EXPECT_TRUE (manifest["crash_dumps"][0]["size_bytes"].isDouble());
    // The manifest is compact JSON on a single line.
    EXPECT_FALSE (buildDiagnosticsManifest (summary).containsChar ('\n'));
}

TEST (DiagnosticsBundleTexts, TheReadmeNamesWhatALinuxBundleHolds)
{
    // One summary without records and one with a record, a registered handler, an error and a
    // warning, so that the wording is checked on both branches of the README.
    DiagnosticsBundleSummary none;
    none.crashDumps.note = "No crash records were found.";
    DiagnosticsBundleSummary some;
    some.crashDumps.dumps.push_back ({ "/d/Plinova.7.dmp", 42, "2026-01-31T14:05:09.123+01:00", juce::String::repeatedString ("a", 64) });
    some.crashDumpStatus.registered = true;
    some.crashDumpStatus.dumpFolder = "/d";
    some.crashDumpStatus.error = "Could not install the crash handler.";
    some.warnings.add ("Journal collection failed: sd_journal_open failed: Permission denied");

    for (const auto* summary : { &none, &some })
    {
        const auto readme = buildDiagnosticsReadme (*summary);
        EXPECT_TRUE (readme.contains ("- Recent systemd journal entries related to Plinova crashes")) << readme;
        EXPECT_TRUE (readme.contains ("- Crash record capture status and the list of crash records")) << readme;
        EXPECT_TRUE (readme.contains ("\nCrash records\n- ")) << readme;
        EXPECT_TRUE (readme.contains ("If a crash record is listed above and support asks for it, send that file separately.")) << readme;
        // The search term is ".dmp separately" and not ".dmp" alone, because the second summary
        // rightly lists the path /d/Plinova.7.dmp.
        for (const auto* windowsWord : { "Event Log", ".dmp separately", "Windows", "WER", "HKCU", "LocalDumps", "dump file", "Crash dumps" })
            EXPECT_FALSE (readme.contains (windowsWord)) << windowsWord << " in\n" << readme;
    }
    EXPECT_TRUE (buildDiagnosticsReadme (some).contains ("- Crash record capture registered: yes\n- Crash record folder: /d\n"));
}
