/*
 * Walks the drafts folder once and puts each "*.plinova" file through a chain of checks that ends
 * with reading the database itself. The first check a file fails logs the reason and moves on to
 * the next file; a draft that passes them all is logged as a candidate. Each line goes both to the
 * JUCE logger and into the returned array.
 */
#include "setlifecycle/OrphanDraftScan.h"

#include "model/SQLiteSetStore.h"
#include "platform/ChildFileWithin.h"
#include "setlifecycle/SetLockService.h"

namespace plinova
{
namespace
{
// The "7d" in the "too recent" line is written out by hand and has to follow this value.
constexpr double minimumAgeDays = 7.0;
constexpr double msPerDay = 24.0 * 60.0 * 60.0 * 1000.0;
} // namespace

juce::StringArray scanOrphanDrafts (const juce::File& draftsFolder, const juce::File& activeSetFile,
                                    const SetLockService& locks, juce::Time now)
{
    juce::StringArray lines;
    auto log = [&lines] (const juce::String& line) {
        lines.add (line);
        juce::Logger::writeToLog (line);
    };

    if (! draftsFolder.isDirectory())
    {
        log ("[drafts.orphan] dry-run: no drafts folder; nothing to scan");
        return lines;
    }

    int scanned = 0;
    int candidates = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (draftsFolder, false, "*.plinova", juce::File::findFiles))
    {
        const auto draft = entry.getFile();
        const auto path = draft.getFullPathName();
        ++scanned;

        if (activeSetFile != juce::File() && activeSetFile == draft)
        {
            log ("[drafts.orphan] skip (active Set): " + path);
            continue;
        }
        // Tested before the date, the lock and the identity, so none of them is read through a
        // link.
        if (draft.isSymbolicLink())
        {
            log ("[drafts.orphan] skip (symlink/reparse point): " + path);
            continue;
        }
        // The cast keeps fractions: 561,600,000 ms is 6.5 days and is skipped. A modification time
        // in the future gives a negative age, which also counts as too recent.
        const double ageDays = (double) (now - draft.getLastModificationTime()).inMilliseconds() / msPerDay;
        if (ageDays < minimumAgeDays)
        {
            log ("[drafts.orphan] skip (too recent, " + juce::String (ageDays, 1) + "d < 7d): " + path);
            continue;
        }
        const auto lock = locks.readLock (draft);
        // A lock without an instance id counts as no lock, and a stale one does not protect the
        // draft.
        if (lock.instanceId.isNotEmpty() && ! locks.isStale (lock))
        {
            log ("[drafts.orphan] skip (locked by live instance"
                 + (lock.instanceName.isNotEmpty() ? " " + lock.instanceName : juce::String()) + "): " + path);
            continue;
        }
        // The siblings as found: reading the identity below may add an -shm.
        juce::String extras;
        if (siblingFileWithin (draft, draft.getFileName() + "-wal").exists())
            extras << " +wal";
        if (siblingFileWithin (draft, draft.getFileName() + "-shm").exists())
            extras << " +shm";

        juce::String id, fingerprint, name;
        if (! SQLiteSetStore::readFileIdentity (draft, id, fingerprint, name) || id.isEmpty())
        {
            log ("[drafts.orphan] Skipped unreadable draft candidate: uncertain/corrupt; not eligible for cleanup: " + path);
            continue;
        }

        // Reached only when no check has left the loop, which is why the summary can derive
        // skipped as scanned minus candidates.
        ++candidates;
        log ("[drafts.orphan] would-cleanup (age " + juce::String (ageDays, 1) + "d, name=\"" + name + "\"" + extras
             + "): " + path + juce::String (juce::CharPointer_UTF8 ("  [DRY RUN \xe2\x80\x94 not deleted]")));
    }

    log ("[drafts.orphan] dry-run complete: scanned=" + juce::String (scanned) + " candidates=" + juce::String (candidates)
         + " skipped=" + juce::String (scanned - candidates) + " (deleted 0 " + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"))
         + " dry run)");
    return lines;
}
} // namespace plinova
