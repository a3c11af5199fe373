#pragma once

// Holds the library, folder and deck imports of a main component part-way:
// the files of a run from the number allowed on wait in their staging thread
// until more are allowed or the run is canceled. A test of something done
// while a run goes on holds the run so, whatever the machine's speed.

#include "app/MainComponent.h"
#include "common/TestSupport.h"

#include <atomic>
#include <limits>
#include <memory>

namespace plinova::test
{
class ImportStagingGate
{
public:
    ImportStagingGate (MainComponent& main, int allowedFiles) : allowed (std::make_shared<std::atomic<int>> (allowedFiles))
    {
        main.importFileStagingForTest = [allowed = allowed] (int file, const std::atomic<bool>& canceled) {
            pollUntil ([&] { return file < allowed->load() || canceled.load(); });
        };
    }

    // The gate may outlive the main component: it only lets every file go.
    ~ImportStagingGate() { open(); }

    ImportStagingGate (const ImportStagingGate&) = delete;
    ImportStagingGate& operator= (const ImportStagingGate&) = delete;

    // Lets the files of a run go up to (not including) the file of this place.
    void allow (int files) { allowed->store (files); }
    int allowedFiles() const { return allowed->load(); }
    void open() { allow (std::numeric_limits<int>::max()); }

private:
    std::shared_ptr<std::atomic<int>> allowed;
};
} // namespace plinova::test
