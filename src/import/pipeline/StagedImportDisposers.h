#pragma once

#include "library/MediaLibrary.h"

#include <memory>
#include <vector>

namespace plinova
{
// The fraction the progress badge shows while an import runs: the larger of
// overall and 0.8 x stage + 0.2 x committed / total (each share clamped to
// 0..1; with total 0 or less the committed share counts as 1).
double blendImportProgress (double overall, double stage, int committed, int total);

// Discards every staged import of a shared list (an empty pointer is ignored).
void discardStagedImports (const std::shared_ptr<std::vector<MediaLibrary::StagedImport>>& list);

// Discards the staged import carried by each record of a shared list; the
// record names its staged import through the member pointer.
template <typename Record>
void discardStagedImportRecords (const std::shared_ptr<std::vector<Record>>& list,
                                 MediaLibrary::StagedImport Record::*member)
{
    if (list == nullptr)
        return;
    for (auto& record : *list)
        MediaLibrary::discardStagedImport (record.*member);
}
} // namespace plinova
