#pragma once

namespace plinova
{
// Runs a re-analysis of library media on workers. Stand-in until re-analysis
// is built; made on demand, its destructor would join its workers.
class MediaReanalysisCoordinator
{
public:
    bool isRunning() const noexcept { return false; }
};
} // namespace plinova
