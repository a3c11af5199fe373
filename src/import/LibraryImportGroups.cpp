/*
 * Turns import groups into a list of staging jobs without repeats. The caller first takes a
 * snapshot of the library's source keys and a map of requested folder names; the scan then reads
 * both and never touches the library itself. The scan first collects candidates from all groups,
 * then compares their canonical keys with the snapshot and with each other. Cancel, progress and
 * tracing all come in through optional hooks.
 */
#include "import/LibraryImportGroups.h"

#include "import/pipeline/AudioFolderScanner.h"
#include "library/MediaAsset.h"
#include "platform/PathKey.h"
#include "platform/Utf8Text.h"

namespace plinova
{
// Assets without a source key are left out, since an empty key identifies no file. The set is a
// copy, so assets added to the library afterwards are not seen by a scan that uses it.
SourceKeySet makeExistingKeySnapshot (const std::vector<MediaAsset>& assets)
{
    SourceKeySet keys;
    keys.reserve (assets.size());
    for (const auto& asset : assets)
        if (asset.source_path_key.isNotEmpty())
            keys.insert (asset.source_path_key.toStdString());
    return keys;
}

FolderNameByPath makeFolderNameByPath (const std::vector<LibraryImportGroup>& groups)
{
    FolderNameByPath names;
    // The key is the path exactly as the group holds it, not the canonical form, because the scan
    // looks it up with the same string. A folder missing at this moment gets no entry.
    for (const auto& group : groups)
        if (group.libraryFolderName.isNotEmpty() && group.folder != juce::File() && group.folder.isDirectory())
            names[group.folder.getFullPathName().toStdString()] = group.libraryFolderName;
    return names;
}

LibraryGroupScan scanLibraryImportGroups (const std::vector<LibraryImportGroup>& groups, const juce::String& parentFolderPath,
                                          const SourceKeySet& existingKeys, const FolderNameByPath& folderNameByPath,
                                          const LibraryGroupScanHooks& hooks)
{
    const auto cancelled = [&hooks] { return hooks.cancel != nullptr && hooks.cancel->load(); };
    LibraryGroupScan out;
    if (hooks.trace != nullptr)
        hooks.trace->markScanStarted (ImportPerformanceTrace::now());

    // 1. Scan: candidates in group order, each with its parent folder path.
    std::vector<ImportStageWorkItem> candidates;
    for (const auto& group : groups)
    {
        if (cancelled())
        {
            out.cancelled = true;
            break;
        }
        // A group whose folder is unset or no longer a directory falls through to its loose files.
        if (group.folder != juce::File() && group.folder.isDirectory())
        {
            const auto folderPath = group.folder.getFullPathName();
            const auto folderName = group.folder.getFileName();
            // Each folder group gets its own scanner, so the limits start afresh per group and a
            // stop request ends with that scan.
            AudioFolderScanner scanner (hooks.fileLimit, hooks.folderLimit);
            // The badge's line follows the scan at most every 100 ms: a deep
            // tree reports after every folder it lists.
            double lastStageMs = -1.0e9;
            const auto scan = scanner.scan (group.folder, group.recursive, [&] (int, int filesSeen) {
                // This callback is how a cancel reaches a scan already under way: it passes the
                // flag on to the scanner.
                if (cancelled())
                    scanner.stop.store (true);
                const auto nowMs = juce::Time::getMillisecondCounterHiRes();
                if (hooks.setStage && nowMs - lastStageMs >= 100.0)
                {
                    lastStageMs = nowMs;
                    hooks.setStage ("Scanning \"" + folderName + "\"... " + juce::String (filesSeen) + " files");
                }
            });
            out.unsupported += scan.nonAudioFiles;
            out.notUtf8Names += scan.notUtf8Names;
            // The cap holds across all groups, while notUtf8Names keeps the full count.
            for (const auto& path : scan.notUtf8Paths)
                if (out.notUtf8Paths.size() < AudioFolderScanner::maxNamedNotUtf8)
                    out.notUtf8Paths.add (path);
            out.limitReached = out.limitReached || scan.limitReached;
            juce::Logger::writeToLog ("[library.scan] drop(groups) folder=\"" + escapedText (folderPath) + "\" dirs=" + juce::String (scan.dirs)
                                      + " filesSeen=" + juce::String (scan.filesSeen) + " candidates="
                                      + juce::String (scan.files.size()) + " skippedLinks=" + juce::String (scan.skippedLinks)
                                      + (scan.cancelled ? " cancelled=1" : "") + (scan.limitReached ? " limitReached=1" : ""));
            const auto pathKey = folderPath.toStdString();
            // Stays null when no library folder was asked for. Otherwise the lookup creates the
            // entry, so a folder without audio still gets an empty list. The pointer stays valid
            // because std::map does not move its elements.
            auto* keys = folderNameByPath.count (pathKey) != 0 ? &out.sourceKeysByFolder[pathKey] : nullptr;
            for (const auto& file : scan.files)
            {
                // Recorded before the duplicate check, so files already in the library are listed
                // for the folder too.
                if (keys != nullptr)
                    keys->add (canonicalisePathKey (file.getFullPathName()));
                candidates.push_back ({ file, folderPath });
            }
            // Checked after the files found so far were added, so a cancelled scan still counts
            // them as candidates.
            if (scan.cancelled)
            {
                out.cancelled = true;
                break;
            }
        }
        else
        {
            for (const auto& file : group.files)
            {
                if (isSupportedAudioFile (file))
                    candidates.push_back ({ file, parentFolderPath });
                else
                    ++out.unsupported;
            }
        }
    }
    out.candidates = (int32_t) candidates.size();

    if (hooks.trace != nullptr)
    {
        // One time stamp ends the scan and starts the duplicate check, leaving no gap between the
        // two phases.
        const auto now = ImportPerformanceTrace::now();
        hooks.trace->markScanFinished (now, out.candidates);
        hooks.trace->markDedupStarted (now);
        hooks.trace->setTotal (out.candidates);
    }

    // 2. Duplicate check: hash lookups against the snapshot and this run.
    std::unordered_map<std::string, int, SeededStringHash> jobByKey;
    jobByKey.reserve (candidates.size());
    const auto n = candidates.size();
    for (size_t i = 0; i < n; ++i)
    {
        if (cancelled())
        {
            out.cancelled = true;
            break;
        }
        auto key = canonicalisePathKey (candidates[i].file.getFullPathName()).toStdString();
        if (existingKeys.count (key) != 0)
        {
            ++out.duplicates;
        }
        else
        {
            // The size before the push is the index the new job will get. The first candidate with
            // a key wins and keeps its parent folder path; later ones only raise that job's count.
            const auto [found, inserted] = jobByKey.try_emplace (std::move (key), (int) out.items.size());
            if (inserted)
            {
                out.items.push_back (std::move (candidates[i]));
                // Pushed together with the item so that both vectors keep the same indexes.
                out.duplicatesPerJob.push_back (0);
            }
            else
            {
                ++out.duplicatesPerJob[(size_t) found->second];
            }
        }
        // The check fills the first fifth of the staging bar: the third of four candidates gives
        // 0.15.
        if (hooks.setStageProgress)
            hooks.setStageProgress (0.2 * (double) (i + 1) / (double) (n < 2 ? 1 : n));
    }

    if (hooks.trace != nullptr)
        hooks.trace->markDedupFinished (ImportPerformanceTrace::now(), (int) out.items.size());
    return out;
}

// Counts are written even when 0, while the two flags appear only when set.
juce::String libraryGroupsLogLine (const juce::String& sourceLabel, int32_t imported, int32_t duplicate, int32_t unsupported,
                                   int32_t inaccessible, int32_t failed, bool canceled, bool limitReached)
{
    return "[library.import] " + sourceLabel + " async(groups) imported=" + juce::String (imported) + " duplicate="
           + juce::String (duplicate) + " unsupported=" + juce::String (unsupported) + " inaccessible="
           + juce::String (inaccessible) + " failed=" + juce::String (failed) + (canceled ? " canceled=1" : "")
           + (limitReached ? " limitReached=1" : "");
}
} // namespace plinova
