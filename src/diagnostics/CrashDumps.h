#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// Whether crash-dump capture is in force: the per-user registration record
// (folder, type 2, count 10) and the fatal-signal handler that writes the dumps.
struct CrashDumpRegistrationStatus
{
    bool checked = false;
    bool registered = false;     // record reads back complete and the handler is installed
    bool writeAttempted = false; // a registration was written in this call
    bool writeOk = false;
    juce::String dumpFolder;
    int dumpType = 0;
    int dumpCount = 0;
    juce::String error;
};

struct CrashDumpEntry
{
    juce::String path;
    juce::int64 sizeBytes = 0;
    juce::String modified; // ISO 8601, local time with milliseconds and offset
    juce::String sha256;   // 64 lower-case hex digits; all zeros when unreadable
};

struct CrashDumpInventory
{
    bool folderExists = false;
    juce::String folder;
    juce::String note;
    std::vector<CrashDumpEntry> dumps; // newest first
};

// The program's executable name, the first part of its dump files' names.
inline constexpr const char* crashDumpExecutableName = "Plinova";
inline constexpr int crashDumpsKept = 10;

// "crash-dumps" in the per-user app-data folder.
juce::File crashDumpsFolder();
// The per-user registration record, beside the dumps folder.
juce::File crashDumpRegistrationFile();

// Creates the folder, writes the record, installs the fatal-signal handler
// and prunes dumps beyond the newest ten (each crash record the handler
// writes later prunes the same way); answers the state read back. A folder
// that is not a real folder of the profile (a symbolic link to another
// place) gets no handler and loses nothing: the reason is logged.
CrashDumpRegistrationStatus registerCrashDumpCapture (const juce::File& folder);
CrashDumpRegistrationStatus readCrashDumpRegistration();
// The record of the given file; `handlerInstalled` is this process's handler state.
CrashDumpRegistrationStatus readCrashDumpRegistrationFrom (const juce::File& record, bool handlerInstalled);

// The newest `maxDumps` files "<executableName>*.dmp" directly in the folder,
// each with its size, time and SHA-256. Reads every listed file whole: worker
// threads only.
CrashDumpInventory collectCrashDumpInventory (const juce::File& folder, const juce::String& executableName, int maxDumps);
} // namespace plinova
