/*
 * Keeps the log files and the text in them within bounds. Part of it works on files, deleting the
 * oldest logs and moving a full log aside; the rest are pure functions that clean labels, build
 * log lines and grade the length of a stall. Nothing here holds state or a lock, so a caller that
 * rotates a log must itself keep other writers off it.
 */
#include "diagnostics/DiagnosticsLogNames.h"

#include "platform/ChildFileWithin.h"

#include <algorithm>
#include <vector>

namespace plinova
{
namespace
{
constexpr juce::int64 rotationLimitBytes = 2097152;
}

int pruneOldLogs (const RealFolderHandle& folder, const juce::String& prefix, int keep)
{
    if (! folder.isOpen() || prefix.isEmpty() || keep < 0)
        return 0;

    std::vector<RealFolderHandle::Entry> logs;
    for (auto& entry : folder.list())
        if (entry.kind == RealFolderHandle::Kind::file && entry.name.startsWith (prefix) && entry.name.endsWith (".log"))
            logs.push_back (std::move (entry));
    // Newest first, so the entries from index keep onwards are the ones to delete; keep 0 deletes
    // them all.
    std::sort (logs.begin(), logs.end(), [] (const auto& a, const auto& b) { return a.modified > b.modified; });

    int deleted = 0;
    for (size_t i = (size_t) keep; i < logs.size(); ++i)
        if (folder.removeFile (logs[i].name))
            ++deleted;
    return deleted;
}

juce::String sanitiseInstanceLabel (const juce::String& instanceId)
{
    if (instanceId.isEmpty())
        return "-";
    // Eight characters cannot reach the limit of 16, so a shortened id gets no "~".
    return sanitiseLogLabel (instanceId.substring (0, 8), 16);
}

// The "_" for a run counts towards the limit too: "ab  cd" with limit 4 keeps a, b, _ and c and
// gives "ab_c~".
juce::String sanitiseLogLabel (const juce::String& text, int limit)
{
    if (text.isEmpty())
        return "-";
    juce::String out;
    bool inRun = false;
    int kept = 0;
    for (auto c : text)
    {
        if (c <= 32)
        {
            if (! inRun)
            {
                out << "_";
                ++kept;
            }
            inRun = true;
            continue;
        }
        inRun = false;
        out << juce::String::charToString (c);
        ++kept;
        if (kept >= limit)
        {
            out << "~";
            break;
        }
    }
    return out.isEmpty() ? juce::String ("-") : out;
}

juce::String formatDiagLine (const juce::String& timestamp, const char* name, const juce::String& details)
{
    juce::String line;
    line.preallocateBytes ((size_t) (timestamp.getNumBytesAsUTF8() + details.getNumBytesAsUTF8() + 48));
    line << timestamp << " [" << name << "]";
    if (details.isNotEmpty())
    {
        line << " ";
        bool clean = true;
        for (auto c : details)
            if (c < 32)
            {
                clean = false;
                break;
            }
        if (clean)
            line << details;
        else
            for (auto c : details)
                line << juce::String::charToString (c < 32 ? (juce::juce_wchar) ' ' : c);
    }
    return line;
}

int stallSeverityForGap (double gapMs)
{
    if (gapMs >= 3000.0)
        return 3;
    if (gapMs >= 1000.0)
        return 2;
    if (gapMs >= 250.0)
        return 1;
    return 0;
}

const char* stallSeverityName (int level)
{
    switch (level)
    {
        case 1: return "warning";
        case 2: return "severe";
        case 3: return "critical";
        default: return "none";
    }
}

int risenStallSeverity (int current, int level)
{
    // Makes a stall report each level once on its way up: from 1 to 2 gives 2, while 2 to 2 or 3
    // to 2 gives 0.
    return level > current ? level : 0;
}

juce::int64 roundGapMs (double gapMs)
{
    return (juce::int64) (gapMs + 0.5);
}

bool shouldRotateLog (juce::int64 size, juce::int64 incoming)
{
    // An empty or absent log is not rotated, however large the incoming text. The limit itself
    // still fits: 2097100 bytes plus 52 stay, plus 53 rotate.
    return size >= 1 && size + incoming > rotationLimitBytes;
}

bool rotateLogIfLarge (const juce::File& file, juce::int64 incoming)
{
    if (! shouldRotateLog (file.getSize(), incoming))
        return false;
    const auto folder = file.getParentDirectory();
    const auto stem = file.getFileNameWithoutExtension();
    const auto ext = file.getFileExtension();
    const auto rotated = childFileWithin (folder, stem + ".1" + ext);
    const auto temporary = childFileWithin (folder, stem + ".rotating" + ext);
    // A leftover of an interrupted rotation would be in the way of the move.
    temporary.deleteFile();
    if (! file.moveFileTo (temporary))
        return false;
    // The older rotated log is deleted only now that the live log has been moved, so a failed
    // first move costs no history.
    rotated.deleteFile();
    temporary.moveFileTo (rotated);
    return true;
}
} // namespace plinova
