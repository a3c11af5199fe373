// A second program that runs one package operation and holds it open: it
// begins a journal entry in the given app-data folder, prints its id, and
// waits until its standard input closes (or it is killed).
#include "packages/PackageOperationJournal.h"
#include "platform/AppDataPaths.h"

#include <iostream>
#include <string>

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

    std::string line;
    while (std::getline (std::cin, line)) {}
    journal.complete (id);
    return 0;
}
