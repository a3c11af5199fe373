/*
 * Small helpers for a running import: one computes its progress fraction, the other discards a
 * list of staged copies.
 */
#include "import/pipeline/StagedImportDisposers.h"

#include <algorithm>

namespace plinova
{
double blendImportProgress (double overall, double stage, int committed, int total)
{
    const auto a = std::clamp (overall, 0.0, 1.0);
    const auto b = std::clamp (stage, 0.0, 1.0);
    const auto c = total > 0 ? std::clamp ((double) committed / (double) total, 0.0, 1.0) : 1.0;
    // Overall 0.3, stage 0.5 and 2 of 10 committed give max(0.3, 0.4 + 0.04) = 0.44.
    return std::max (a, 0.8 * b + 0.2 * c);
}

void discardStagedImports (const std::shared_ptr<std::vector<MediaLibrary::StagedImport>>& list)
{
    if (list == nullptr)
        return;
    for (auto& staged : *list)
        MediaLibrary::discardStagedImport (staged);
}
} // namespace plinova
