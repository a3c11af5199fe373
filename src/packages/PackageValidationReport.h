#pragma once

#include "packages/PackageIntegrity.h"

#include <juce_core/juce_core.h>

namespace plinova::packageValidation
{
// Why a package may or may not be imported.
struct Report
{
    int category = 0;
    int severity = 0; // 0 info, 1 warning, 2 error
    juce::String userMessage;
    juce::String technicalMessage;
    juce::String packagePath;
    juce::String packageType;
    juce::String packageFormatVersion;
    int checkedFileCount = 0;
    int missingFileCount = 0;
    int mismatchedFileCount = 0;
    int invalidEntryCount = 0;
    juce::StringArray affectedFiles;
};

// "valid" … "package_incomplete_or_damaged" for 0 to 14, else "unknown_error".
juce::String categoryName (int category);

// "info", "warning" or "error"; any other value reads as "info".
juce::String severityName (int severity);

// "ok" for categories 0 and 1, "failed" for every other.
juce::String validationStatus (int category);

// From a structural error text, already lower-cased by the caller.
int categoryForStructuralError (const juce::String& lowerCaseError);

Report reportFromIntegrity (const packageIntegrity::VerifyResult& result);
} // namespace plinova::packageValidation
