/*
 * Prepares the package operation journal, lets it recover what an earlier run left unfinished and
 * turns the outcome into one status line. The folders are set before recovery runs, and a pending
 * restore ends the work ahead of it. The text goes back to the caller at once and to showStatus
 * later, through the message queue.
 */
#include "packages/PackageJournalStartup.h"

#include <juce_events/juce_events.h>

namespace plinova
{
juce::String packageRecoveryStatusText (const PackageOperationJournal::RecoverySummary& summary)
{
    if (summary.unfinished <= 0)
        return {};
    if (summary.cleaned > 0 && summary.skipped == 0)
        return "Cleaned up unfinished package operation.";
    if (summary.cleaned == 0 && summary.skipped > 0)
        return "Found unfinished package operation; skipped unsafe cleanup.";
    if (summary.cleaned > 0 && summary.skipped > 0)
        return "Cleaned up unfinished package operation; some unsafe paths skipped.";
    // Reached when operations were unfinished but nothing was cleaned or skipped.
    return "Some temporary package files could not be cleaned up.";
}

juce::String initialisePackageOperationJournalAtStartup (PackageOperationJournal& journal,
                                                         const juce::File& appData,
                                                         const std::function<bool()>& restorePending,
                                                         std::function<bool()> ownerAlive,
                                                         std::function<void (const juce::String&)> showStatus)
{
    journal.initialise (appData.getChildFile ("package-operations"));
    journal.setSafeCleanupRoot (appData.getChildFile ("staging"));

    // A staged backup restore lives under the staging folder: leave everything for it.
    if (restorePending && restorePending())
        return {};

    const auto text = packageRecoveryStatusText (journal.recoverUnfinished());
    if (text.isEmpty())
        return {};

    // Runs after this function has returned, so the lambda owns its copies.
    juce::MessageManager::callAsync ([text, ownerAlive = std::move (ownerAlive), showStatus = std::move (showStatus)]
    {
        // Tested on delivery, as the owner may go away while the message waits. An empty
        // ownerAlive counts as alive.
        if (ownerAlive && ! ownerAlive())
            return;
        if (showStatus)
            showStatus (text);
    });
    return text;
}
} // namespace plinova
