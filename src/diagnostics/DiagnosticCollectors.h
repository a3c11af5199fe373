#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace plinova
{
// The crash reports of the system journal, or why they could not be read.
struct EventLogQueryResult
{
    bool ok = false;
    juce::String xml;   // the kept <Event> records, newest first, each followed by "\n"
    juce::String error; // empty when ok
};

// The app-data entries the diagnostics bundle never copies (compared ignoring case).
const juce::StringArray& excludedAppDataNames();

// Raw bytes as text: a zero byte becomes "<NUL>", other control bytes except
// tab, line feed and carriage return "<0xhh>", every other byte the character
// of the same value (ISO 8859-1, not decoded as UTF-8).
juce::String escapeDiagnosticBytes (const void* data, size_t size);
juce::String escapeDiagnosticBytes (const juce::String& text);

// Every line naming a token or an email loses what follows its first "="
// (the whole line when it has none); lines are joined with "\n".
juce::String redactDiagnosticText (const juce::String& text);

// The program's crash reports of the last 7 days from the systemd journal
// (its own entries at priority "err" or worse and the coredump records naming
// it), newest first, at most 80.
EventLogQueryResult queryCrashEventLog();
// The same against a given journal folder and executable (tests).
EventLogQueryResult queryCrashEventLog (const juce::File& journalFolder, const juce::String& executablePath);

bool isRelevantCrashEvent (const juce::String& xml);
bool namesOtherFaultingApplication (const juce::String& text);

// The system's text for an error number.
juce::String windowsErrorText (int code);

// "pid,process_name,path" and one row per running copy of the program.
juce::String listProcessesCsv();
juce::String listProcessesCsv (const juce::File& procRoot, const juce::String& executableName);

// The entries directly inside the app-data root with their sizes and times.
juce::String describeAppDataFolder (const juce::File& root);
} // namespace plinova
