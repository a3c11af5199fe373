/*
 * Picks the diagnostics folder by returning a process-wide override if one is set and the
 * documents subfolder otherwise; setting the override to an empty File restores the default.
 */
#include "diagnostics/DiagnosticsFolder.h"

namespace plinova
{
namespace
{
juce::File& diagnosticsFolderOverride()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File diagnosticsFolder()
{
    if (diagnosticsFolderOverride() != juce::File())
        return diagnosticsFolderOverride();
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Plinova Diagnostics");
}

void setDiagnosticsFolderOverride (const juce::File& folder) { diagnosticsFolderOverride() = folder; }
} // namespace plinova
