// A second program that runs one package operation and holds it open: it
// begins a journal entry in the given app-data folder, prints its id, and
// holds it until it is killed (at most a minute).
#include "packages/PackageOperationJournal.h"
#include "platform/AppDataPaths.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;


    const juce::File appData (juce::String::fromUTF8 (argv[1]));
    plinova::setAppDataFolderOverride (appData);

    plinova::PackageOperationJournal journal;
    journal.initialise (appData.getChildFile ("package-operations"));
    journal.setSafeCleanupRoot (appData.getChildFile ("staging"));
    const auto id = journal.begin (plinova::PackageOperationJournal::OperationType::setExport, "/tmp/peer.plinovapkg",
                                   "plinova.package.set");
    std::cout << id << std::endl;

    // Hold the operation until killed; give up after a minute so no stray process outlives a failed test.
    for (int i = 0; i < 600; ++i)
        juce::Thread::sleep (100);
    journal.complete (id);
    return 0;
}
