/*
 * Pins the numeric codes of package validation to their names, severities and status, and checks
 * how the VerifyResult of an integrity check becomes a report. The results are filled in by hand,
 * so no archive is read. reportFromIntegrity settles on one category even when several problems
 * are present; the counts in the report still tell of the others.
 */
#include "packages/PackageValidationReport.h"

#include <gtest/gtest.h>

using namespace plinova;
using namespace plinova::packageValidation;
using plinova::packageIntegrity::VerifyResult;
using plinova::packageIntegrity::VerifyStatus;

TEST (PackageValidationReport, CategoriesAndNames)
{
    EXPECT_EQ (categoryName (0), "valid");
    EXPECT_EQ (categoryName (9), "unsafe_archive_path");
    EXPECT_EQ (categoryName (14), "package_incomplete_or_damaged");
    // Category codes end at 14, so 15 is the first past the end; it shares one fallback name with
    // negative and far larger codes.
    for (int code : { 15, -1, 99 })
        EXPECT_EQ (categoryName (code), "unknown_error");
    EXPECT_EQ (severityName (1), "warning");
    EXPECT_EQ (severityName (7), "info");
    EXPECT_EQ (validationStatus (1), "ok");
    EXPECT_EQ (validationStatus (8), "failed");

    // Structural errors are told apart by their wording, handed over in lower case; wording that
    // matches nothing counts as 14.
    EXPECT_EQ (categoryForStructuralError (juce::String ("This package type is not supported by this version of Plinova.").toLowerCase()), 4);
    EXPECT_EQ (categoryForStructuralError (juce::String ("This package was created by a newer Plinova package format and cannot be imported safely.").toLowerCase()), 5);
    EXPECT_EQ (categoryForStructuralError ("something else entirely"), 14);
}

TEST (PackageValidationReport, FromIntegrity)
{
    VerifyResult mixed;
    mixed.status = VerifyStatus::failed;
    mixed.checkedCount = 4;
    mixed.mismatchedPaths = { "a", "b" };
    mixed.missingPaths = { "c" };
    mixed.message = "2 file(s) failed checksum; 1 file(s) missing from package";
    // Mismatched files outrank missing ones: the category is 8 and only a and b are listed, while
    // c shows up just in the missing count.
    auto report = reportFromIntegrity (mixed);
    EXPECT_EQ (report.category, 8);
    EXPECT_EQ (report.severity, 2);
    EXPECT_EQ (report.userMessage, "This package appears damaged or modified. 2 file(s) failed checksum verification.");
    EXPECT_EQ (report.affectedFiles, juce::StringArray ({ "a", "b" }));
    EXPECT_EQ (report.mismatchedFileCount, 2);
    EXPECT_EQ (report.missingFileCount, 1);
    EXPECT_EQ (report.checkedFileCount, 4);

    VerifyResult missing;
    missing.status = VerifyStatus::failed;
    missing.missingPaths = { "c" };
    EXPECT_EQ (reportFromIntegrity (missing).category, 7);

    VerifyResult invalid;
    invalid.status = VerifyStatus::failed;
    invalid.invalidEntries = { "bad line" };
    report = reportFromIntegrity (invalid);
    EXPECT_EQ (report.category, 9);
    EXPECT_EQ (report.affectedFiles, juce::StringArray ({ "bad line" }));

    VerifyResult unlisted;
    unlisted.status = VerifyStatus::failed;
    unlisted.unlistedMediaPaths = { "media/assets/x" };
    unlisted.message = "1 unlisted media file(s) in package";
    // The unlisted path does not reach affectedFiles; the verifier's message, kept as the
    // technical message, tells of it.
    report = reportFromIntegrity (unlisted);
    EXPECT_EQ (report.category, 14);
    EXPECT_TRUE (report.affectedFiles.isEmpty());
    EXPECT_EQ (report.technicalMessage, "1 unlisted media file(s) in package");

    VerifyResult legacy;
    legacy.status = VerifyStatus::noChecksums;
    // A package without checksums gets a warning, yet its status stays ok.
    report = reportFromIntegrity (legacy);
    EXPECT_EQ (report.category, 1);
    EXPECT_EQ (report.severity, 1);
    EXPECT_EQ (validationStatus (report.category), "ok");

    VerifyResult good;
    good.status = VerifyStatus::verified;
    EXPECT_EQ (reportFromIntegrity (good).userMessage, "Package integrity verified.");
}
