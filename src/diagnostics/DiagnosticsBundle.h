#pragma once

#include "diagnostics/CrashDumps.h"
#include "diagnostics/DiagnosticCollectors.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
inline constexpr const char* diagnosticsAppVersion = "1.2.9";
inline constexpr int diagnosticsBuildNumber = 18;

// What one diagnostics export collects and where the ZIP goes.
struct DiagnosticsBundleRequest
{
    juce::File zipFile;
    juce::File appDataRoot;
    juce::File crashDumpFolder;
    juce::String appVersion { diagnosticsAppVersion };
    int buildNumber = diagnosticsBuildNumber;
    juce::String executablePath;
    int maxLogFiles = 8;
    int maxCrashDumps = 10;
    // Stand-ins for the journal, the process table and the dump registration (tests).
    std::function<EventLogQueryResult()> eventLogProvider;
    std::function<juce::String()> processListProvider;
    std::function<CrashDumpRegistrationStatus()> crashDumpStatusProvider;
    // Checked between the artefacts: once set, the export stops and leaves no file.
    std::shared_ptr<std::atomic<bool>> cancelFlag;
};

struct DiagnosticsBundleSummary
{
    juce::String exportedAt;
    juce::String appVersion;
    int buildNumber = 0;
    juce::String osDescription;
    bool osIs64Bit = false;
    bool processIs64Bit = false;
    juce::String installPath;
    juce::String appDataRoot;
    bool appDataExists = false;
    CrashDumpInventory crashDumps;
    CrashDumpRegistrationStatus crashDumpStatus;
    juce::StringArray artifacts;
    juce::StringArray warnings;
};

struct DiagnosticsBundleResult
{
    bool ok = false;
    juce::File zipFile;
    juce::String error;
    DiagnosticsBundleSummary summary;
};

juce::File appDataRootFolder();
juce::String defaultDiagnosticsZipName();
juce::File defaultDiagnosticsZipFile();
DiagnosticsBundleRequest makeDiagnosticsBundleRequest();

// Builds the ZIP in memory, writes it to a temporary sibling and moves that
// over the destination. Worker threads only; shows and logs nothing.
bool writeDiagnosticsBundle (const DiagnosticsBundleRequest& request, DiagnosticsBundleResult& result);

juce::String formatCrashDumpStatus (const CrashDumpRegistrationStatus& status);
juce::String formatCrashDumpInventory (const CrashDumpInventory& inventory);
juce::String buildDiagnosticsManifest (const DiagnosticsBundleSummary& summary);
juce::String buildDiagnosticsReadme (const DiagnosticsBundleSummary& summary);

void addTextArtifact (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                      const juce::String& name, const juce::String& text);
void addRedactedFileArtifact (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                              const juce::File& file, const juce::String& name);
void addLogArtifacts (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                      const juce::File& appDataRoot, int maxLogFiles);
void addEventLogArtifact (juce::ZipFile::Builder& zip, DiagnosticsBundleSummary& summary,
                          const DiagnosticsBundleRequest& request);
// The last path element of a name, with : * ? " < > | made underscores.
juce::String sanitiseArtifactName (const juce::String& fileName);
} // namespace plinova
