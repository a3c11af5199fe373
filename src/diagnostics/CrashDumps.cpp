/*
 * Prepares crash recording for the profile and lists the dumps found on disk.
 * registerCrashDumpCapture opens the dump folder, writes a small key=value record, installs the
 * signal handler and prunes old dumps; then it reads the record back, so the status reflects the
 * disk and not the intention. collectCrashDumpInventory works separately and only reads, giving
 * path, size, time and digest of the newest dumps.
 */
#include "diagnostics/CrashDumps.h"

#include "platform/AppDataPaths.h"
#include "platform/CngSha256Provider.h"
#include "platform/FatalSignalDumps.h"
#include "platform/OpenedFileInputStream.h"
#include "platform/RealFolderHandle.h"
#include "platform/RegularFile.h"

#include <algorithm>

namespace plinova
{
namespace
{
const juce::String zeroDigest = juce::String::repeatedString ("0", 64);

// The registration is three short lines.
constexpr juce::int64 registrationMaxBytes = 64 * 1024;

// Looks in the folder itself, not below it. Dumps with equal times keep the order in which they
// were found.
std::vector<juce::File> dumpFilesNewestFirst (const juce::File& folder, const juce::String& executableName)
{
    std::vector<juce::File> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false,
                                                executableName + "*.dmp"))
        files.push_back (f);
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });
    return files;
}

// Takes the number at the start of the text and ignores what follows: "2 full" gives 2, while "x2"
// and a lone "-" give 0.
int leadingInteger (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! (juce::CharacterFunctions::isDigit (t[0]) || ((t[0] == '-' || t[0] == '+') && t.length() > 1)))
        return 0;
    return t.getIntValue();
}

// A file that can't be opened or hashed gets 64 zeros, so its entry stays in the inventory with a
// digest of the usual length.
juce::String hashFile (const juce::File& file)
{
    OpenedFileInputStream in (file);
    if (! in.openedOk())
        return zeroDigest;
    juce::String hex;
    if (packageIntegrity::sha256HexWithCng (in, hex, {}) != packageIntegrity::CngHashResult::ok)
        return zeroDigest;
    return hex;
}
} // namespace

juce::File crashDumpsFolder()
{
    return appDataFolder().getChildFile ("crash-dumps");
}

juce::File crashDumpRegistrationFile()
{
    return appDataFolder().getChildFile ("crash-dumps.registration");
}

CrashDumpRegistrationStatus readCrashDumpRegistrationFrom (const juce::File& record, bool handlerInstalled)
{
    juce::StringPairArray values;
    juce::StringArray lines;
    juce::String text, why;
    bool missing = false;
    // A missing record isn't logged; any other read failure is. Both go on with no values, which
    // ends as not registered.
    if (readWholeTextFile (record, registrationMaxBytes, text, why, &missing))
        lines.addLines (text);
    else if (! missing)
        juce::Logger::writeToLog ("[crash-dumps] registration not read: " + why);
    // Only the first "=" splits a line, so a folder such as "/data/a=b" survives whole. Lines
    // without one are skipped.
    for (const auto& line : lines)
        if (line.containsChar ('='))
            values.set (line.upToFirstOccurrenceOf ("=", false, false).trim(), line.fromFirstOccurrenceOf ("=", false, false));

    CrashDumpRegistrationStatus status;
    status.checked = true;
    status.dumpFolder = values.getValue ("DumpFolder", {});
    status.dumpType = leadingInteger (values.getValue ("DumpType", "0"));
    status.dumpCount = leadingInteger (values.getValue ("DumpCount", "0"));
    // The record alone isn't enough: it stays on disk after the process ends, while a signal
    // handler lasts no longer than its process. A missing or unreadable number reads as 0 and
    // fails the test.
    status.registered = handlerInstalled && status.dumpFolder.isNotEmpty() && status.dumpType == 2 && status.dumpCount >= 1;
    return status;
}

CrashDumpRegistrationStatus readCrashDumpRegistration()
{
    return readCrashDumpRegistrationFrom (crashDumpRegistrationFile(), isFatalSignalDumpWriterInstalled());
}

CrashDumpRegistrationStatus registerCrashDumpCapture (const juce::File& folder)
{
    bool writeOk = false;
    juce::String error;
    RealFolderHandle dumps;
    if (! folder.createDirectory())
    {
        error = "Could not create the crash dump folder.";
    }
    else
    {
        // The records go only into the profile's own folder, opened here
        // once: through a link the handler would write and prune in another
        // place.
        dumps = RealFolderHandle::openToRemove (folder, folder.getParentDirectory(), "[crash-dumps] the crash record folder");
        if (! dumps.isOpen())
            error = "Could not use the crash dump folder: it is not a real folder of the profile.";
    }

    if (dumps.isOpen())
    {
        const auto text = "DumpFolder=" + folder.getFullPathName() + "\nDumpType=2\nDumpCount=" + juce::String (crashDumpsKept) + "\n";
        const auto record = crashDumpRegistrationFile();
        juce::String written, why;
        bool missing = false;
        // An unchanged record isn't written again, but the handler is still installed below.
        const bool same = readWholeTextFile (record, registrationMaxBytes, written, why, &missing) && written == text;
        // Something else under the name (a FIFO, a device) is the user's
        // and stays: the registration is then not written.
        const bool replaceable = same || missing || isRegularFile (record);
        if (! replaceable)
            juce::Logger::writeToLog ("[crash-dumps] registration not written: " + why);
        // The explicit "\n" matters: JUCE writes "\r\n" by default, and the record could then
        // differ from text at the next comparison.
        if (same || (replaceable && record.replaceWithText (text, false, false, "\n")))
        {
            if (installFatalSignalDumpWriter (dumps, crashDumpExecutableName, crashDumpsKept))
                writeOk = true;
            else
                error = "Could not install the crash handler.";
        }
        else
        {
            error = "Could not write the crash dump registration.";
        }

        // Only the newest dumps are kept (the handler prunes likewise as it
        // writes a new one).
        std::vector<RealFolderHandle::Entry> records;
        // Pruning runs even when the record or the handler failed. Kind, prefix and suffix must
        // all match, so other files and folders here are left alone.
        for (auto& entry : dumps.list())
            if (entry.kind == RealFolderHandle::Kind::file && entry.name.startsWith (crashDumpExecutableName)
                && entry.name.endsWith (".dmp"))
                records.push_back (std::move (entry));
        std::stable_sort (records.begin(), records.end(), [] (const auto& a, const auto& b) { return a.modified > b.modified; });
        // The newest come first, so the tail goes: with a limit of 3 and 5 dumps, indexes 3 and 4
        // are removed.
        for (size_t i = crashDumpsKept; i < records.size(); ++i)
            dumps.removeFile (records[i].name);
    }

    // An earlier registration can still show as registered here although this attempt failed;
    // writeOk and error tell the two apart.
    auto status = readCrashDumpRegistration();
    status.writeAttempted = true;
    status.writeOk = writeOk;
    status.error = error;
    return status;
}

CrashDumpInventory collectCrashDumpInventory (const juce::File& folder, const juce::String& executableName, int maxDumps)
{
    CrashDumpInventory inventory;
    inventory.folder = folder.getFullPathName();
    inventory.folderExists = folder.isDirectory();
    if (! inventory.folderExists)
    {
        inventory.note = "Crash record folder not found.";
        return inventory;
    }

    const auto files = dumpFilesNewestFirst (folder, executableName);
    // The limit applies after sorting, so the newest dumps are the ones listed. It also bounds the
    // hashing, which is done for each listed file.
    for (size_t i = 0; i < files.size() && (int) i < maxDumps; ++i)
    {
        const auto& f = files[i];
        CrashDumpEntry entry;
        entry.path = f.getFullPathName();
        entry.sizeBytes = juce::jmax ((juce::int64) 0, f.getSize());
        entry.modified = f.getLastModificationTime().toISO8601 (true);
        entry.sha256 = hashFile (f);
        inventory.dumps.push_back (std::move (entry));
    }
    inventory.note = inventory.dumps.empty()
                       ? "No crash records were found."
                       : "Crash records were found. The bundle includes their list only; send a record itself when support asks for it.";
    return inventory;
}
} // namespace plinova
