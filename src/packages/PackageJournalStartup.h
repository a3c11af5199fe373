#pragma once

#include "packages/PackageOperationJournal.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// The status text that start-up shows for a recovery, or empty when nothing
// unfinished was found.
juce::String packageRecoveryStatusText (const PackageOperationJournal::RecoverySummary& summary);

// Start-up of the package operation journal, for MainComponent's constructor
// (message thread, after the file logger, before a pending backup restore is
// applied): initialises the journal at <app-data>/package-operations with the
// cleanup root <app-data>/staging and, unless restorePending() answers true,
// recovers unfinished operations. When there is something to say, the text is
// posted to the message thread and handed to showStatus there, unless
// ownerAlive() answers false by then (MainComponent passes a SafePointer test).
// Answers the text it posted (empty when none).
juce::String initialisePackageOperationJournalAtStartup (PackageOperationJournal& journal,
                                                         const juce::File& appData,
                                                         const std::function<bool()>& restorePending,
                                                         std::function<bool()> ownerAlive,
                                                         std::function<void (const juce::String&)> showStatus);
} // namespace plinova
