/*
 * Checks the texts made from a validation report (dialog message, plain text report, one-line
 * JSON) and the saving of such text to disk. Hand-filled reports go into the formatters. The JSON
 * is read back through PackageJson, so it has to parse and not just look right. The dialog
 * shortens a long file list; the two exports do not.
 */
#include "common/TestSupport.h"
#include "packages/PackageJson.h"
#include "packages/PackageValidationReportText.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Ten mismatched files, f0 to f9, are two more than the dialog lists, so its cut-off can be seen.
packageValidation::Report tenFileReport()
{
    packageValidation::Report r;
    r.category = 5;
    r.severity = 2;
    r.userMessage = "Checksums failed.";
    r.packagePath = "/tmp/x.plinovapkg";
    r.packageType = "plinova.package.set";
    r.checkedFileCount = 12;
    r.mismatchedFileCount = 10;
    for (int i = 0; i < 10; ++i)
        r.affectedFiles.add ("media/assets/f" + juce::String (i) + ".wav");
    return r;
}
} // namespace

TEST (ValidationReportText, DialogShowsEightFilesWhileReportsListAll)
{
    const auto r = tenFileReport();
    const auto message = validationFailureDialogMessage (r);
    EXPECT_TRUE (message.startsWith ("Reason:\nChecksums failed.\n\nValidation status: failed\nCategory: "));
    EXPECT_TRUE (message.contains ("\nCounts: checked=12, missing=0, mismatched=10, invalid=0\n"));
    EXPECT_TRUE (message.contains ("\nDetails:\n10 file(s) failed validation:\n  media/assets/f0.wav\n"));
    EXPECT_TRUE (message.contains ("  media/assets/f7.wav\n"));
    EXPECT_FALSE (message.contains ("f8.wav"));
    // Ten files less the eight shown leave "2 more". fromUTF8 is needed because the literal holds
    // non-ASCII bytes, which juce::String's plain constructor does not decode.
    EXPECT_TRUE (message.endsWith (juce::String::fromUTF8 ("  \xe2\x80\xa6 and 2 more (see Copy Details / Save Report)")));

    const auto text = formatValidationReportText (r, "1.2.9");
    EXPECT_TRUE (text.contains ("  - media/assets/f9.wav\n"));
    juce::var json;
    juce::String error;
    ASSERT_TRUE (PackageJson::parse (validationReportToJson (r, "1.2.9"), json, error)) << error;
    EXPECT_EQ (json["affected_files"].size(), 10);
}

TEST (ValidationReportText, StructuralFailureWithoutMessageOrCounts)
{
    packageValidation::Report r;
    r.category = 14;
    r.severity = 2;
    r.packagePath = "/p.plinovapkg";
    // An empty user message falls back to a stock sentence. The dialog drops blocks that have
    // nothing to tell, whereas the text report below prints its counts even when they are 0.
    const auto message = validationFailureDialogMessage (r);
    EXPECT_TRUE (message.startsWith ("Reason:\nThis package cannot be imported safely.\n"));
    EXPECT_FALSE (message.contains ("Counts:"));
    EXPECT_FALSE (message.contains ("Details:"));

    // juce::Time counts months from 0, so 2 is March and the report reads 2025-03-01.
    const auto generated = juce::Time (2025, 2, 1, 14, 5, 9, 123, true);
    const auto text = formatValidationReportText (r, "1.2.9", generated);
    juce::StringArray lines;
    // addTokens keeps empty tokens, so blank lines count, and the newline ending the report gives
    // the last empty string of the expected list.
    lines.addTokens (text, "\n", "");
    const juce::StringArray expected {
        "Plinova Package Validation Report", "Generated: " + lines[1].fromFirstOccurrenceOf ("Generated: ", false, false),
        "App version: 1.2.9", "", "Package: /p.plinovapkg", "", "Validation status: failed",
        "Category: " + packageValidation::categoryName (14), "Severity: error", "", "Counts:", "  Checked: 0",
        "  Missing: 0", "  Mismatched: 0", "  Invalid entries: 0", "", "Note: details may include local file paths.", ""
    };
    EXPECT_EQ (lines, expected);
    EXPECT_TRUE (lines[1].startsWith ("Generated: 2025-03-01T14:05:09.123"));
}

TEST (ValidationReportText, JsonKeysInOrder)
{
    const auto text = validationReportToJson (tenFileReport(), "1.2.9");
    EXPECT_FALSE (text.containsChar ('\n'));
    juce::var json;
    juce::String error;
    ASSERT_TRUE (PackageJson::parse (text, json, error));
    // A JUCE object keeps its properties in the order they were added, so this list also pins the
    // order of the keys.
    juce::StringArray keys;
    for (const auto& p : json.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, (juce::StringArray { "report_type", "exported_at", "app_version", "package_path", "package_type",
                                          "package_format_version", "validation_status", "category", "severity",
                                          "user_message", "technical_message", "checked_file_count",
                                          "missing_file_count", "mismatched_file_count", "invalid_entry_count",
                                          "affected_files" }));
    EXPECT_EQ (json["report_type"].toString(), "plinova.package_validation");
    EXPECT_EQ (json["validation_status"].toString(), "failed");
}

TEST (ValidationReportText, SaveGoesThroughTmpAndRespectsReadOnlyTarget)
{
    test::TempFolder temp;
    EXPECT_EQ (withValidationReportExtension (temp.file ("report.txt")), temp.file ("report.json"));
    EXPECT_EQ (withValidationReportExtension (temp.file ("report.JSON")), temp.file ("report.JSON"));

    const auto target = temp.file ("report.json");
    // An empty answer means success. The text goes in with \n and lies on disk with \r\n.
    EXPECT_EQ (saveValidationReportFile (target, "{\"a\": 1}\n"), "");
    EXPECT_EQ (target.loadFileAsString(), "{\"a\": 1}\r\n");
    EXPECT_FALSE (temp.file ("report.json.tmp").exists());

    // A refused replacement has to leave the old content whole and no .tmp file behind.
    target.setReadOnly (true);
    EXPECT_EQ (saveValidationReportFile (target, "new"), "Could not replace existing report file.");
    EXPECT_EQ (target.loadFileAsString(), "{\"a\": 1}\r\n");
    EXPECT_FALSE (temp.file ("report.json.tmp").exists());
    // Windows does not delete read-only files, so a flag left set could keep the temporary folder
    // from being removed.
    target.setReadOnly (false);
}
