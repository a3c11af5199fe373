/*
 * Collects the carts of a Set whose media is missing, turns them into a CSV or JSON report, and
 * separately indexes a folder's files by name. The rows are gathered and sorted first; the report
 * functions then build the whole text in memory and normalise its line ends. Writing goes to a
 * temporary sibling first, which is moved to the target's name once it is complete.
 */
#include "import/maintenance/MissingMediaReport.h"

#include "platform/Utf8Text.h"

#include "library/MediaLibrary.h"
#include "library/OpenSetMediaResolution.h"
#include "model/SetModel.h"
#include "model/PlaybackRanking.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace plinova
{
std::vector<MissingMediaEntry> collectMissingMediaEntries (const SetModel& model, const MediaLibrary& library)
{
    // The rule of the status bar's count, so the two always agree.
    const auto missing = findMissingMediaCarts (buildMissingMediaProbe (library, model.carts), playableFileExists);
    std::vector<MissingMediaEntry> entries;
    for (const auto cartId : missing)
    {
        const auto* cart = model.findCartById (cartId);
        // An id the model cannot find yields no row, so there can be fewer rows than missing ids.
        if (cart == nullptr)
            continue;
        MissingMediaEntry entry;
        entry.cartId = cart->id;
        entry.slotIndex = cart->slot;
        entry.cueName = cart->name;
        entry.originalPath = cart->filePath;
        // Backslashes count as separators too, so a path saved on Windows, such as C:\Music\a.wav,
        // gives a.wav on other platforms as well. A path without a separator is kept whole. An
        // overlong path gets a reason instead of a file name.
        if (fitsPathLength (cart->filePath))
            entry.fileName = cart->filePath.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
        else
            entry.reason = overlongPathReason (cart->filePath, "Its path");
        // The Bank's position is stored rather than its id, because the sort below orders the rows
        // by it. A cart whose Bank is not found keeps the entry's default Bank fields.
        for (int position = 0; position < (int) model.banks.size(); ++position)
            if (const auto* bank = model.findBank (position); bank != nullptr && bank->id == cart->bankId)
            {
                entry.bankIndex = position;
                entry.bankName = bank->name;
                entry.stableBankId = bank->stableBankId;
                break;
            }
        entries.push_back (std::move (entry));
    }
    // The sort is stable: rows with the same Bank position and slot keep the order in which the
    // missing carts were found.
    std::stable_sort (entries.begin(), entries.end(), [] (const MissingMediaEntry& a, const MissingMediaEntry& b) {
        return a.bankIndex != b.bankIndex ? a.bankIndex < b.bankIndex : a.slotIndex < b.slotIndex;
    });
    return entries;
}

juce::String csvEscapeField (const juce::String& text)
{
    if (! text.containsAnyOf (",\"\r\n"))
        return text;
    // Byte by byte, in one pass (a path from outside may be megabytes long):
    // a quote is never part of a longer UTF-8 sequence.
    std::string quoted ("\"");
    // The text a"b leaves this loop as "a""b, and the closing quote follows. Commas and line
    // breaks are copied unchanged, since the outer quotes already protect them.
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p == '"')
            quoted += '"';
        quoted += *p;
    }
    quoted += '"';
    // The text's own bytes with quotes doubled: still UTF-8.
    return textFromUtf8 (quoted.data(), quoted.size()).value_or (juce::String());
}

// Remembering the previous input byte keeps an existing CR LF from gaining a second CR: "a\nb\r\n"
// becomes "a\r\nb\r\n". A CR without a line feed stays as it is.
juce::String withCrLfLineEnds (const juce::String& text)
{
    // Byte by byte, in one pass, as csvEscapeField.
    const auto* bytes = text.toRawUTF8();
    std::string out;
    out.reserve (std::strlen (bytes) + 16);
    char previous = 0;
    for (const auto* p = bytes; *p != 0; ++p)
    {
        if (*p == '\n' && previous != '\r')
            out += '\r';
        out += *p;
        previous = *p;
    }
    return textFromUtf8 (out.data(), out.size()).value_or (juce::String());
}

juce::String missingMediaReportCsv (const std::vector<MissingMediaEntry>& rows)
{
    juce::String text ("bank_name,cue_name,slot_index,filename,original_path,status\r\n");
    for (const auto& row : rows)
        text << csvEscapeField (row.bankName) << "," << csvEscapeField (row.cueName) << "," << juce::String (row.slotIndex)
             << "," << csvEscapeField (row.fileName) << "," << csvEscapeField (row.originalPath) << ",missing\r\n";
    // The header and rows already end in CR LF, so this changes only lone line feeds inside quoted
    // fields, such as a cue name of two lines.
    return withCrLfLineEnds (text);
}

juce::String missingMediaReportJson (const std::vector<MissingMediaEntry>& rows, const MissingMediaReportSource& source,
                                     juce::Time exportedAt)
{
    juce::Array<juce::var> entries;
    for (const auto& row : rows)
    {
        // The raw pointer gets its owner when it is wrapped in a juce::var, which counts
        // references and frees the object with the last one. The same holds for the report object
        // below.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("bank_name", row.bankName);
        entry->setProperty ("stable_bank_id", row.stableBankId);
        entry->setProperty ("cue_name", row.cueName);
        entry->setProperty ("slot_index", row.slotIndex);
        entry->setProperty ("filename", row.fileName);
        entry->setProperty ("original_path", row.originalPath);
        entry->setProperty ("status", "missing");
        entries.add (juce::var (entry));
    }
    auto* report = new juce::DynamicObject();
    report->setProperty ("report_type", "plinova.missing_media");
    report->setProperty ("exported_at", exportedAt.toISO8601 (true));
    report->setProperty ("set_name", source.setName);
    report->setProperty ("stable_set_id", source.stableSetId);
    report->setProperty ("source_file", source.sourceFile);
    report->setProperty ("missing_count", (int) rows.size());
    report->setProperty ("entries", entries);
    // The argument true puts the whole report on a single line.
    return withCrLfLineEnds (juce::JSON::toString (juce::var (report), true));
}

juce::String writeMissingMediaReport (const std::vector<MissingMediaEntry>& rows, const juce::File& target,
                                      const MissingMediaReportSource& source)
{
    const bool csv = target.getFileExtension().equalsIgnoreCase (".csv");
    const auto text = csv ? missingMediaReportCsv (rows) : missingMediaReportJson (rows, source, juce::Time::getCurrentTime());

    // The random part keeps two exports to the same target from sharing a temporary file. The
    // target's extension stays at the end: for report.csv the name asked for is report.tmp-, 32
    // hex digits, then .csv.
    const auto uuid = juce::Uuid().toString().removeCharacters ("-");
    const auto temporary = siblingFileWithin (target, target.getFileNameWithoutExtension() + ".tmp-" + uuid
                                                      + target.getFileExtension());
    temporary.deleteFile();
    const auto utf8 = text.toRawUTF8();
    if (! temporary.replaceWithData (utf8, std::strlen (utf8)))
    {
        temporary.deleteFile();
        return "Could not write missing media report.";
    }
    // The old report is deleted only after the new text has been written completely, so a failed
    // write above returns with the old one still in place.
    if (target.exists() && ! target.deleteFile())
    {
        temporary.deleteFile();
        return "Could not replace existing report file.";
    }
    if (temporary.moveFileTo (target))
        return "Missing media report saved: " + target.getFileName();
    temporary.deleteFile();
    return "Could not finalise report file.";
}

// Names are lower-cased on the way in, so a lookup must lower-case its name too. Kick.wav in one
// folder and kick.WAV in another share the key "kick.wav" with two files, and scannedFiles counts
// both.
FolderFileIndex FolderFileIndex::build (const juce::File& folder, bool recursive)
{
    FolderFileIndex index;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, recursive, "*", juce::File::FollowSymlinks::noCycles))
    {
        index.byLowerName[file.getFileName().toLowerCase()].add (file);
        ++index.scannedFiles;
    }
    return index;
}
} // namespace plinova
