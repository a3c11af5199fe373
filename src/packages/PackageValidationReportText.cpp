/*
 * Turns a package validation report into a multi-line text, a JSON text or a short dialog message,
 * and writes a finished text to disk. The formatters only read the report and keep no state, so
 * they can be called in any order. The two full reports take the time as an argument, so a caller
 * can fix it. Saving goes through a temporary sibling that is moved onto the target only after a
 * complete write, and a failure comes back as a sentence to show.
 */
#include "packages/PackageValidationReportText.h"

#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "platform/ChildFileWithin.h"

#include <sys/stat.h>

namespace plinova
{
namespace
{
// Bounds the dialog only; the text and JSON reports list every affected file.
constexpr int dialogAffectedFileLimit = 8;

// Lets the dialog drop its counts line when a package failed before anything was counted, instead
// of showing four zeros.
bool anyValidationCount (const packageValidation::Report& r)
{
    return r.checkedFileCount > 0 || r.missingFileCount > 0 || r.mismatchedFileCount > 0 || r.invalidEntryCount > 0;
}
// A report file the user marked read-only is not replaced (checked on the
// mode bits, which also hold for a user who could write it anyway).
bool isReadOnlyReportFile (const juce::File& file)
{
    struct stat info {};
    // A path that cannot be queried counts as not read-only, which leaves the verdict to the move
    // itself.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    // Mode 0444 is refused by the first test even for root; a 0644 file of another user passes it
    // and is refused by the access test.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ! file.hasWriteAccess();
}
} // namespace

juce::String formatValidationReportText (const packageValidation::Report& r, const juce::String& appVersion,
                                         juce::Time generated)
{
    juce::String t;
    t << "Plinova Package Validation Report\n";
    t << "Generated: " << packageLayout::isoTimestamp (generated) << "\n";
    t << "App version: " << appVersion << "\n";
    t << "\n";
    t << "Package: " << r.packagePath << "\n";
    // The type and format version lines are left out when empty, whereas the package line above
    // stays even with a blank path.
    if (r.packageType.isNotEmpty())
        t << "Package type: " << r.packageType << "\n";
    if (r.packageFormatVersion.isNotEmpty())
        t << "Package format version: " << r.packageFormatVersion << "\n";
    t << "\n";
    t << "Validation status: " << packageValidation::validationStatus (r.category) << "\n";
    t << "Category: " << packageValidation::categoryName (r.category) << "\n";
    t << "Severity: " << packageValidation::severityName (r.severity) << "\n";
    t << "\n";
    if (r.userMessage.isNotEmpty())
        t << "User-facing message:\n" << r.userMessage << "\n\n";
    if (r.technicalMessage.isNotEmpty())
        t << "Technical details:\n" << r.technicalMessage << "\n\n";
    t << "Counts:\n";
    t << "  Checked: " << r.checkedFileCount << "\n";
    t << "  Missing: " << r.missingFileCount << "\n";
    t << "  Mismatched: " << r.mismatchedFileCount << "\n";
    t << "  Invalid entries: " << r.invalidEntryCount << "\n";
    if (! r.affectedFiles.isEmpty())
    {
        t << "\nAffected files:\n";
        for (const auto& file : r.affectedFiles)
            t << "  - " << file << "\n";
    }
    t << "\n";
    t << "Note: details may include local file paths.\n";
    return t;
}

juce::String validationReportToJson (const packageValidation::Report& r, const juce::String& appVersion,
                                     juce::Time generated)
{
    // The juce::var built at the end takes over this reference-counted object, so there is no
    // delete.
    auto* object = new juce::DynamicObject();
    // The object keeps its properties in the order they are set, so these calls fix the key order
    // of the report.
    object->setProperty ("report_type", "plinova.package_validation");
    object->setProperty ("exported_at", packageLayout::isoTimestamp (generated));
    object->setProperty ("app_version", appVersion);
    object->setProperty ("package_path", r.packagePath);
    object->setProperty ("package_type", r.packageType);
    object->setProperty ("package_format_version", r.packageFormatVersion);
    object->setProperty ("validation_status", r.category > 1 ? "failed" : "ok");
    object->setProperty ("category", packageValidation::categoryName (r.category));
    object->setProperty ("severity", packageValidation::severityName (r.severity));
    object->setProperty ("user_message", r.userMessage);
    object->setProperty ("technical_message", r.technicalMessage);
    object->setProperty ("checked_file_count", r.checkedFileCount);
    object->setProperty ("missing_file_count", r.missingFileCount);
    object->setProperty ("mismatched_file_count", r.mismatchedFileCount);
    object->setProperty ("invalid_entry_count", r.invalidEntryCount);
    // An empty list is still stored as an array, so a reader finds the same sixteen keys whatever
    // the report holds.
    juce::Array<juce::var> files;
    for (const auto& file : r.affectedFiles)
        files.add (file);
    object->setProperty ("affected_files", files);
    return PackageJson::toText (juce::var (object));
}

// The status line is the fixed word "failed" and is not derived from the category, so call this
// only for a report that did fail.
juce::String validationFailureDialogMessage (const packageValidation::Report& r)
{
    juce::String m;
    m << "Reason:\n" << (r.userMessage.isNotEmpty() ? r.userMessage : "This package cannot be imported safely.") << "\n";
    m << "\nValidation status: failed\n";
    m << "Category: " << packageValidation::categoryName (r.category) << "\n";
    if (anyValidationCount (r))
        m << "\nCounts: checked=" << r.checkedFileCount << ", missing=" << r.missingFileCount
          << ", mismatched=" << r.mismatchedFileCount << ", invalid=" << r.invalidEntryCount << "\n";
    if (! r.affectedFiles.isEmpty())
    {
        m << "\nDetails:\n" << r.affectedFiles.size() << " file(s) failed validation:\n";
        for (int i = 0; i < std::min (dialogAffectedFileLimit, r.affectedFiles.size()); ++i)
            m << "  " << r.affectedFiles[i] << "\n";
        // With 11 affected files the loop lists 8 and this line reports 3 more; with exactly 8 it
        // is absent. The ellipsis goes through fromUTF8 because String expects a plain char
        // literal to be ASCII.
        if (r.affectedFiles.size() > dialogAffectedFileLimit)
            m << "  " << juce::String::fromUTF8 ("\xe2\x80\xa6") << " and "
              << (r.affectedFiles.size() - dialogAffectedFileLimit) << " more (see Copy Details / Save Report)\n";
    }
    return m.trimEnd();
}

juce::File withValidationReportExtension (const juce::File& chosen)
{
    // "report.JSON" comes back untouched; "report.txt" or a name with no extension goes through
    // the helper.
    return chosen.getFileExtension().equalsIgnoreCase (".json")
               ? chosen
               : withFileExtensionWithin (chosen, ".json");
}

juce::String saveValidationReportFile (const juce::File& target, const juce::String& text)
{
    const auto temp = siblingFileWithin (target, target.getFileName() + ".tmp");
    // FileOutputStream opens an existing file at its end. A leftover is deleted here and, should
    // that fail, overwritten from position 0 and truncated below.
    temp.deleteFile();
    // Existing "\r\n" pairs are collapsed first, otherwise they would turn into "\r\r\n".
    const auto body = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    bool written = false;
    {
        // The inner block closes the stream before the temporary file is moved or deleted.
        juce::FileOutputStream out (temp);
        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            written = out.write (body.toRawUTF8(), body.getNumBytesAsUTF8());
            out.flush();
            // Written bytes may still sit in the stream's buffer, so a full disk can show up only
            // after the flush.
            written = written && out.getStatus().wasOk();
        }
    }
    if (! written)
    {
        temp.deleteFile();
        return "Could not write temporary report file.";
    }
    // Replacing a file by a move needs write permission on the folder, not on the file, so a
    // read-only report has to be turned down explicitly before the move.
    if (target.existsAsFile() && isReadOnlyReportFile (target))
    {
        temp.deleteFile();
        return "Could not replace existing report file.";
    }
    if (! temp.moveFileTo (target))
    {
        temp.deleteFile();
        return "Could not finalise report file.";
    }
    return {};
}
} // namespace plinova
