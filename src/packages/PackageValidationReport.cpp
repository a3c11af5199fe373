/*
 * Turns the outcome of a package check into a report with numeric category and severity codes, and
 * turns those codes into stable text. The codes tie the functions together: a checksum result or a
 * refusal text is mapped to a category, which the name and status lookups then read. Nothing here
 * touches the package or keeps state.
 */
#include "packages/PackageValidationReport.h"

namespace plinova::packageValidation
{
juce::String categoryName (int category)
{
    // The position is the category code, so entries must keep their order, and the range check
    // below must grow with the table.
    static const char* const names[] = {
        "valid", "legacy_no_checksums", "missing_manifest", "malformed_manifest",
        "unsupported_package_type", "unsupported_package_format_version", "missing_required_file",
        "checksum_missing", "checksum_mismatch", "unsafe_archive_path", "malformed_json",
        "unreadable_archive", "extraction_failed", "media_manifest_invalid", "package_incomplete_or_damaged"
    };
    if (category < 0 || category > 14)
        return "unknown_error";
    return names[category];
}

juce::String severityName (int severity)
{
    switch (severity)
    {
        case 1: return "warning";
        case 2: return "error";
        default: return "info";
    }
}

juce::String validationStatus (int category)
{
    // A package without checksums (1) still passes; only its warning severity sets it apart from a
    // verified one (0).
    return (category == 0 || category == 1) ? "ok" : "failed";
}

// Matches phrases of the refusal texts newerFormatText and unsupportedTypeText, so rewording those
// changes the category. The search is case-sensitive, hence the lower-case input; damagedText
// matches neither phrase and gives 14.
int categoryForStructuralError (const juce::String& lowerCaseError)
{
    if (lowerCaseError.contains ("newer plinova package format"))
        return 5;
    if (lowerCaseError.contains ("package type is not supported"))
        return 4;
    return 14;
}

Report reportFromIntegrity (const packageIntegrity::VerifyResult& result)
{
    using packageIntegrity::VerifyStatus;

    Report report;
    report.checkedFileCount = result.checkedCount;
    report.missingFileCount = result.missingPaths.size();
    report.mismatchedFileCount = result.mismatchedPaths.size();
    report.invalidEntryCount = result.invalidEntries.size();
    report.technicalMessage = result.message;

    switch (result.status)
    {
        case VerifyStatus::verified:
            report.category = 0;
            report.severity = 0;
            report.userMessage = "Package integrity verified.";
            break;

        case VerifyStatus::noChecksums:
            report.category = 1;
            report.severity = 1;
            // The dash is written as UTF-8 bytes, which a plain juce::String literal would not
            // decode.
            report.userMessage = juce::String::fromUTF8 (
                "Legacy package \xe2\x80\x94 no checksums. Plinova can validate the package structure, "
                "but cannot verify file integrity.");
            break;

        case VerifyStatus::failed:
            report.severity = 2;
            // The first non-empty list decides category, message and affected files, while the
            // counts above cover all three. With 2 mismatched and 1 missing, the category is 8,
            // and the missing file shows only in missingFileCount.
            if (! result.mismatchedPaths.isEmpty())
            {
                report.category = 8;
                report.userMessage = "This package appears damaged or modified. "
                                     + juce::String (result.mismatchedPaths.size())
                                     + " file(s) failed checksum verification.";
                report.affectedFiles = result.mismatchedPaths;
            }
            else if (! result.missingPaths.isEmpty())
            {
                report.category = 7;
                report.userMessage = "This package is missing files listed in its checksum manifest. "
                                     + juce::String (result.missingPaths.size())
                                     + " file(s) referenced but not present.";
                report.affectedFiles = result.missingPaths;
            }
            else if (! result.invalidEntries.isEmpty())
            {
                report.category = 9;
                report.userMessage = "This package contains unsafe file paths and cannot be imported safely.";
                report.affectedFiles = result.invalidEntries;
            }
            else
            {
                report.category = 14;
                report.userMessage = "This package failed integrity validation and cannot be imported safely.";
            }
            break;

        default:
            // Lies past the name table, so categoryName gives "unknown_error".
            report.category = 15;
            report.severity = 2;
            break;
    }
    return report;
}
} // namespace plinova::packageValidation
