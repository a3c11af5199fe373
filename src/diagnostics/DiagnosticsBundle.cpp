/*
 * Gathers diagnostics into a ZIP whose entries are first built in memory, then written to a
 * temporary file and moved to the requested place. A summary travels through the steps and
 * collects entry names and warnings, so the manifest and the README are built from it near the
 * end. Sources that fail add a warning or an error entry and the export goes on, while destination
 * and writing errors end it. A cancel flag in the request is polled between steps and between log
 * files, and a cancelled run leaves the destination as it was.
 */
#include "diagnostics/DiagnosticsBundle.h"

#include "diagnostics/DiagnosticsFolder.h"
#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/RandomUuid.h"

#include <algorithm>
#include <vector>

namespace plinova
{
namespace
{
constexpr int bundleCompressionLevel = 6;
const char* const bundleCancelledError = "Diagnostics export was cancelled.";

// A request without a flag cannot be cancelled.
bool bundleCancelled (const DiagnosticsBundleRequest& request)
{
    return request.cancelFlag != nullptr && request.cancelFlag->load();
}

juce::var crashDumpStatusToJson (const CrashDumpRegistrationStatus& s)
{
    // The var returned below takes a counted reference to this object, so the plain new needs no
    // matching delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("checked", s.checked);
    o->setProperty ("registered", s.registered);
    o->setProperty ("write_attempted", s.writeAttempted);
    o->setProperty ("write_ok", s.writeOk);
    o->setProperty ("dump_folder", s.dumpFolder);
    o->setProperty ("dump_type", s.dumpType);
    o->setProperty ("dump_count", s.dumpCount);
    o->setProperty ("error", s.error);
    return juce::var (o);
}

juce::var crashDumpEntryToJson (const CrashDumpEntry& e)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("path", e.path);
    // A double holds whole numbers exactly up to 2^53, far above the size of a real dump file.
    o->setProperty ("size_bytes", (double) e.sizeBytes);
    o->setProperty ("modified", e.modified);
    o->setProperty ("sha256", e.sha256);
    return juce::var (o);
}

juce::var stringsToJson (const juce::StringArray& strings)
{
    juce::Array<juce::var> items;
    for (const auto& s : strings)
        items.add (s);
    return juce::var (items);
}
} // namespace

juce::File appDataRootFolder() { return appDataFolder(); }

// The time has a resolution of one second. Two exports in the same second get the same name, and
// the later one then replaces the earlier.
juce::String defaultDiagnosticsZipName()
{
    return "Plinova-diagnostics-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + "-v"
           + diagnosticsAppVersion + "-build" + juce::String (diagnosticsBuildNumber) + ".zip";
}

juce::File defaultDiagnosticsZipFile() { return childFileWithin (diagnosticsFolder(), defaultDiagnosticsZipName()); }

// Fields not set here, such as the providers and the file limits, keep the defaults of the request
// type.
DiagnosticsBundleRequest makeDiagnosticsBundleRequest()
{
    DiagnosticsBundleRequest request;
    request.zipFile = defaultDiagnosticsZipFile();
    request.appDataRoot = appDataRootFolder();
    request.crashDumpFolder = crashDumpsFolder();
    request.executablePath = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    return request;
}

// Reduces a name to its last path part and replaces characters that Windows forbids in file names,
// so the ZIP can be unpacked there. Backslashes count as separators: "x\a:b.log" becomes
// "a_b.log".
juce::String sanitiseArtifactName (const juce::String& fileName)
{
    auto name = fileName.replaceCharacter ('\\', '/');
    if (name.containsChar ('/'))
        name = name.fromLastOccurrenceOf ("/", false, false);
    // Both strings must have the same length, seven here, because characters are replaced by
    // position.
    return name.replaceCharacters (":*?\"<>|", "_______");
}

// Adds one entry and records its name in the summary, which is where the manifest gets its list of
// artifacts.
void addTextArtifact (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                      const juce::String& name, const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    // The builder owns the stream and reads it when the ZIP is written, long after the text and
    // the temporary block are gone. The true argument therefore makes the stream keep its own
    // copy. It also means the uncompressed text of the entries stays in memory until then.
    zip.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (utf8, text.getNumBytesAsUTF8()), true),
                  bundleCompressionLevel, name, juce::Time::getCurrentTime());
    summary.artifacts.addIfNotAlreadyThere (name);
}

// Adds a file as escaped and redacted text. A missing file is skipped silently because these files
// are optional, while one that exists but cannot be opened leaves a warning. The whole file is
// read into memory.
void addRedactedFileArtifact (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                              const juce::File& file, const juce::String& name)
{
    if (! file.existsAsFile())
        return;
    OpenedFileInputStream in (file);
    if (! in.openedOk())
    {
        summary.warnings.add ("Could not read " + file.getFullPathName());
        return;
    }
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);
    // Escaping must come first, as redaction needs text without zero bytes. The bytes of
    // "token=ab" plus a zero byte become "token=ab<NUL>" and then "token=<redacted>".
    addTextArtifact (zip, summary, name, redactDiagnosticText (escapeDiagnosticBytes (bytes.getData(), bytes.getSize())));
}

namespace
{
// Adds the newest logs, then the coordination log, the session files and the lock files. With a
// null request there is no cancellation. When cancelled it just returns with what was added so
// far, so the caller has to test the flag again and drop the ZIP.
void addLogArtifactsChecked (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                             const juce::File& appDataRoot, int maxLogFiles, const DiagnosticsBundleRequest* request)
{
    const auto stop = [request] { return request != nullptr && bundleCancelled (*request); };
    const auto logs = appDataRoot.getChildFile ("logs");
    if (logs.isDirectory())
    {
        std::vector<juce::File> files;
        for (const auto& f : logs.findChildFiles (juce::File::findFiles, false, "*.log"))
            files.push_back (f);
        // Newest first, so that the limit below drops the oldest logs. The stable sort leaves
        // files with equal times in the order in which the folder listing gave them.
        std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
            return a.getLastModificationTime() > b.getLastModificationTime();
        });
        // Without the clamp a negative limit such as -1 would turn into a huge unsigned number and
        // keep the whole folder.
        const auto keep = (size_t) juce::jmax (0, maxLogFiles);
        for (size_t i = 0; i < files.size() && i < keep && ! stop(); ++i)
            addRedactedFileArtifact (zip, summary, files[i], "logs/" + sanitiseArtifactName (files[i].getFileName()) + ".txt");
    }
    else
        addTextArtifact (zip, summary, "logs/README.txt", "No Plinova logs folder was found.\n");

    if (stop())
        return;
    addRedactedFileArtifact (zip, summary, appDataRoot.getChildFile ("coordination.log"), "coordination/coordination.log.txt");

    const auto instances = appDataRoot.getChildFile ("instances");
    if (! instances.isDirectory())
        return;
    for (const auto& f : instances.findChildFiles (juce::File::findFiles, false, "*.session.json"))
    {
        if (stop())
            return;
        addRedactedFileArtifact (zip, summary, f, "instances/sessions/" + sanitiseArtifactName (f.getFileName()) + ".txt");
    }
    const auto locks = instances.getChildFile ("locks");
    if (! locks.isDirectory())
        return;
    for (const auto& f : locks.findChildFiles (juce::File::findFiles, false, "*"))
    {
        if (stop())
            return;
        addRedactedFileArtifact (zip, summary, f, "instances/locks/" + sanitiseArtifactName (f.getFileName()) + ".txt");
    }
}
} // namespace

// Runs without a request and so to the end, with no cancel test between files.
void addLogArtifacts (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                      const juce::File& appDataRoot, int maxLogFiles)
{
    addLogArtifactsChecked (zip, summary, appDataRoot, maxLogFiles, nullptr);
}

// Writes event-log.xml on success or event-log-error.txt on failure, so the bundle shows which of
// the two happened. A failed query is also a warning and does not stop the export.
void addEventLogArtifact (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                          const DiagnosticsBundleRequest& request)
{
    const auto r = request.eventLogProvider != nullptr ? request.eventLogProvider() : queryCrashEventLog();
    if (r.ok)
    {
        // An empty result is a success with no matches. The entry then holds a plain sentence
        // instead of XML.
        addTextArtifact (zip, summary, "event-log.xml",
                         r.xml.isNotEmpty() ? r.xml : juce::String ("No matching Plinova journal entries were found.\n"));
        return;
    }
    const auto e = r.error.isNotEmpty() ? r.error : juce::String ("Journal collection failed.");
    addTextArtifact (zip, summary, "event-log-error.txt", e + "\n");
    summary.warnings.add ("Journal collection failed: " + e);
}

// Writes key=value lines for status.txt. The error line appears only when there is an error.
juce::String formatCrashDumpStatus (const CrashDumpRegistrationStatus& s)
{
    const auto flag = [] (bool b) { return juce::String (b ? "true" : "false"); };
    juce::String text;
    text << "checked=" << flag (s.checked) << "\n"
         << "registered=" << flag (s.registered) << "\n"
         << "write_attempted=" << flag (s.writeAttempted) << "\n"
         << "write_ok=" << flag (s.writeOk) << "\n"
         << "dump_folder=" << s.dumpFolder << "\n"
         << "dump_type=" << juce::String (s.dumpType) << "\n"
         << "dump_count=" << juce::String (s.dumpCount) << "\n";
    if (s.error.isNotEmpty())
        text << "error=" << s.error << "\n";
    return text;
}

juce::String formatCrashDumpInventory (const CrashDumpInventory& inventory)
{
    juce::String text;
    text << "folder=" << inventory.folder << "\n"
         << "folder_exists=" << (inventory.folderExists ? "true" : "false") << "\n"
         << "note=" << inventory.note << "\n";
    for (const auto& d : inventory.dumps)
        text << d.path << " | bytes=" << juce::String (d.sizeBytes) << " | modified=" << d.modified
             << " | sha256=" << d.sha256 << "\n";
    return text;
}

// Describes the summary as it stands at the time of the call. Names and warnings added later do
// not appear, so callers should add the other artifacts first.
juce::String buildDiagnosticsManifest (const DiagnosticsBundleSummary& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("schema_version", 1);
    o->setProperty ("exported_at", s.exportedAt);
    o->setProperty ("app_version", s.appVersion);
    o->setProperty ("build_number", s.buildNumber);
    o->setProperty ("os_description", s.osDescription);
    o->setProperty ("os_is_64_bit", s.osIs64Bit);
    o->setProperty ("process_is_64_bit", s.processIs64Bit);
    o->setProperty ("install_path", s.installPath);
    o->setProperty ("appdata_root", s.appDataRoot);
    o->setProperty ("appdata_exists", s.appDataExists);
    o->setProperty ("local_dumps", crashDumpStatusToJson (s.crashDumpStatus));
    juce::Array<juce::var> dumps;
    for (const auto& d : s.crashDumps.dumps)
        dumps.add (crashDumpEntryToJson (d));
    o->setProperty ("crash_dumps", dumps);
    o->setProperty ("crash_dump_note", s.crashDumps.note);
    o->setProperty ("artifacts", stringsToJson (s.artifacts));
    o->setProperty ("warnings", stringsToJson (s.warnings));
    // The true argument puts the JSON on a single line, and 15 is the largest number of decimal
    // places for doubles.
    return juce::JSON::toString (juce::var (o), true, 15);
}

// Builds the text for the person who sends the bundle. It reads the dump inventory, the capture
// status and the warnings, so these must be filled in before the call.
juce::String buildDiagnosticsReadme (const DiagnosticsBundleSummary& s)
{
    juce::String t;
    t << "Plinova diagnostics bundle\n"
      << "Exported: " << s.exportedAt << "\n"
      << "Version: " << s.appVersion << " build " << juce::String (s.buildNumber) << "\n\n"
      << "What is included\n"
      << "- Plinova version/build, OS, process bitness, install path, and selected app-data metadata.\n"
      << "- Recent Plinova diagnostic logs, coordination log, session files, and lock metadata as redacted text when present.\n"
      << "- Recent systemd journal entries related to Plinova crashes (its errors and systemd-coredump records), or an error file if journal access failed.\n"
      << "- Crash record capture status and the list of crash records (path, size, time and SHA-256 of each).\n\n"
      << "What is not included\n"
      << "- Media files are not included. Audio files, uploads, cache folders, media.db, package staging, and full document folders are excluded.\n"
      << "- Crash record files are not copied into this bundle automatically; each holds a stack backtrace of the crash.\n\n"
      << "Privacy note\n"
      << "- Some file paths may include your user name and Plinova Set file names.\n\n";
    if (s.crashDumps.dumps.empty())
    {
        // The inventory's note says why there are none; when it only says
        // that there are none, the line says it once.
        const juce::String noneFound ("No crash records were found.");
        t << "Crash records\n- " << noneFound;
        if (s.crashDumps.note.isNotEmpty() && s.crashDumps.note.trim() != noneFound)
            t << " " << s.crashDumps.note;
        t << "\n";
    }
    else
    {
        // The inventory is sorted newest first, so the front entry is the latest. The count below
        // covers the listed dumps and so cannot exceed the limit used for collecting them.
        const auto& newest = s.crashDumps.dumps.front();
        t << "Crash records\n- Found " << juce::String ((int) s.crashDumps.dumps.size()) << " crash record(s). Newest:\n"
          << "  " << newest.path << "\n"
          << "  bytes=" << juce::String (newest.sizeBytes) << "\n"
          << "  sha256=" << newest.sha256 << "\n";
    }
    t << "\nCrash capture\n"
      << "- Crash record capture registered: " << (s.crashDumpStatus.registered ? "yes" : "no") << "\n"
      << "- Crash record folder: " << s.crashDumpStatus.dumpFolder << "\n";
    if (s.crashDumpStatus.error.isNotEmpty())
        t << "- Registration/status error: " << s.crashDumpStatus.error << "\n";
    t << "\nHow to send it\n"
      << "- Send this ZIP to Plinova support. If a crash record is listed above and support asks for it, send that file separately.\n";
    if (! s.warnings.isEmpty())
    {
        t << "\nWarnings\n";
        for (const auto& w : s.warnings)
            t << "- " << w << "\n";
    }
    return t;
}

// Collects, builds, writes and moves in that order. On failure the result carries the destination
// and an error, and its summary stays at its default. It hashes whole dump files on the way, so it
// belongs on a worker thread.
bool writeDiagnosticsBundle (const DiagnosticsBundleRequest& request, DiagnosticsBundleResult& result)
{
    // Clears what an earlier run may have left in a reused result.
    result = DiagnosticsBundleResult();
    result.zipFile = request.zipFile;
    if (request.zipFile.getFullPathName().isEmpty())
    {
        result.error = "No diagnostics ZIP destination was provided.";
        return false;
    }
    const auto folder = request.zipFile.getParentDirectory();
    // This also creates missing parent folders. It has to succeed before the collecting starts, so
    // that a bad destination fails early.
    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
    {
        result.error = "Could not create diagnostics folder: " + folder.getFullPathName();
        return false;
    }

    DiagnosticsBundleSummary s;
    s.exportedAt = juce::Time::getCurrentTime().toISO8601 (true);
    s.appVersion = request.appVersion.isNotEmpty() ? request.appVersion : juce::String (diagnosticsAppVersion);
    // Build numbers start at 1; zero or a negative value selects the number of this build.
    s.buildNumber = request.buildNumber >= 1 ? request.buildNumber : diagnosticsBuildNumber;
    s.osDescription = juce::SystemStats::getOperatingSystemName();
    s.osIs64Bit = juce::SystemStats::isOperatingSystem64Bit();
    s.processIs64Bit = true;
    s.installPath = request.executablePath.isNotEmpty()
                        ? request.executablePath
                        : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    s.appDataRoot = request.appDataRoot.getFullPathName();
    s.appDataExists = request.appDataRoot.exists();
    // The provider, when set, replaces the read of the real registration record. The same pattern
    // serves the journal and the process list.
    s.crashDumpStatus = request.crashDumpStatusProvider != nullptr ? request.crashDumpStatusProvider() : readCrashDumpRegistration();
    // Besides answering, this stores the cancel message in the result, so a caller only has to
    // return false.
    const auto cancelled = [&] {
        if (! bundleCancelled (request))
            return false;
        result.error = bundleCancelledError;
        return true;
    };
    if (cancelled())
        return false;
    // Hashing the dumps can take long and has no cancel test inside, hence the tests just before
    // and after it.
    s.crashDumps = collectCrashDumpInventory (request.crashDumpFolder, crashDumpExecutableName, request.maxCrashDumps);

    juce::ZipFile::Builder zip;
    if (cancelled())
        return false;
    addTextArtifact (zip, s, "appdata/metadata.txt", describeAppDataFolder (request.appDataRoot));
    addLogArtifactsChecked (zip, s, request.appDataRoot, request.maxLogFiles, &request);
    // The log step may have stopped halfway on a cancel. This test keeps such a partial set from
    // going further.
    if (cancelled())
        return false;
    addEventLogArtifact (zip, s, request);
    if (cancelled())
        return false;
    addTextArtifact (zip, s, "processes.csv",
                     request.processListProvider != nullptr ? request.processListProvider() : listProcessesCsv());
    addTextArtifact (zip, s, "local-dumps/status.txt", formatCrashDumpStatus (s.crashDumpStatus));
    addTextArtifact (zip, s, "local-dumps/inventory.txt", formatCrashDumpInventory (s.crashDumps));
    // The manifest text is built before its own name is recorded, so its artifact list holds
    // neither manifest.json nor README.txt. The summary returned to the caller holds both. Log and
    // journal steps must come earlier, since their warnings are printed in both documents.
    addTextArtifact (zip, s, "manifest.json", buildDiagnosticsManifest (s));
    addTextArtifact (zip, s, "README.txt", buildDiagnosticsReadme (s));
    if (cancelled())
        return false;

    // The temporary file sits in the destination folder so that the final move stays on one file
    // system. The random part keeps two exports to the same name apart: "a.zip" is written as
    // "a.tmp-<uuid>.zip".
    const auto temp = childFileNamed (folder, request.zipFile.getFileNameWithoutExtension() + ".tmp-" + makeRandomUuid() + ".zip");
    // FileOutputStream writes at the end of an existing file, so a leftover of this name would end
    // up in front of the ZIP data.
    temp.deleteFile();
    {
        // The inner block closes the stream before the finished file is moved.
        juce::FileOutputStream out (temp, 16384);
        if (! out.openedOk())
        {
            result.error = "Could not open diagnostics ZIP for write: " + out.getStatus().getErrorMessage();
            temp.deleteFile();
            return false;
        }
        if (! zip.writeToStream (out, nullptr))
        {
            result.error = "ZIP writer failed.";
            out.flush();
            temp.deleteFile();
            return false;
        }
        // Up to 16384 bytes may still be in the stream's buffer after the ZIP writer returns.
        // Flushing before the status test lets a full disk show up here as an error.
        out.flush();
        if (out.getStatus().failed())
        {
            result.error = "ZIP writer failed.";
            temp.deleteFile();
            return false;
        }
    }
    // The last point at which a cancel has an effect; from here on the destination is replaced.
    if (cancelled())
    {
        temp.deleteFile();
        return false;
    }
    // A ZIP from an earlier export is removed once the new one is complete, so the failures and
    // cancels above leave it in place.
    request.zipFile.deleteFile();
    if (! temp.moveFileTo (request.zipFile))
    {
        result.error = "Could not move diagnostics ZIP into place.";
        temp.deleteFile();
        return false;
    }
    result.ok = true;
    // The summary is moved out as the last step and must not be read from s afterwards.
    result.summary = std::move (s);
    return true;
}
} // namespace plinova
