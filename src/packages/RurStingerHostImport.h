#pragma once

#include "import/pipeline/ParallelStageJobs.h"
#include "library/MediaLibrary.h"
#include "packages/RurStingerBankFile.h"
#include "packages/RurStingerBankLayout.h"
#include "packages/RurStingerMediaResolution.h"
#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace plinova
{
class PackageWorker;
class SetModel;

// Outcome codes shared by every step of a RUR Stinger bank import.
struct RurStingerImportStatus
{
    static constexpr int ok = 0;               // nothing wrong so far
    static constexpr int prepared = 1;         // Bank and Carts built, media registered
    static constexpr int bankLimit = 2;        // the open Set cannot take one more Bank
    static constexpr int canceled = 3;
    static constexpr int nothingToImport = 4;  // no placed button has resolved media
    static constexpr int nothingRegistered = 5; // no media could be registered: no Bank built
};

// What the import command hands over once the operator confirmed the preview.
struct RurStingerHostImportRequest
{
    juce::File stgFile;
    RurStingerBankFile bankFile;
    RurStingerMediaResolution resolution;
    RurStingerGridLayout layout;
};

struct RurStingerHostImportStart
{
    int status = RurStingerImportStatus::ok;
    std::vector<juce::File> sources;              // distinct by canonical path key
    std::map<int32_t, juce::File> fileByNumber;   // placed, resolved buttons
};

// Made on the package worker: one staged import per source, in source order.
struct RurStingerHostStageResult
{
    int status = RurStingerImportStatus::ok;
    std::vector<MediaLibrary::StagedImport> staged;
    ParallelStageStats stats;
};

struct RurStingerHostPreparedImport
{
    int status = RurStingerImportStatus::ok;
    int registeredSourceCount = 0;
    int sourceCount = 0;
    int missingCount = 0;
    juce::String bankName;
    juce::File stgFile;
    std::map<juce::String, juce::String> pathMap; // playable file of a registered asset -> source path
    juce::StringArray newAssetIds;                 // assets this import created, in registration order
    RurStingerBankBuild build;
};

// Callbacks of the import; each may be empty.
struct RurStingerWorkerImportHooks
{
    std::function<void()> onBegin;                              // message thread, just before the job starts
    std::function<void (const juce::String&)> onStage;          // message thread
    std::function<void (int, int)> onProgress;                  // package worker: done, total
    std::function<bool()> shouldCancel;                         // package worker
    std::function<void()> onCancel;                             // the job was canceled from outside
    std::function<void (RurStingerHostPreparedImport&&)> onPrepared; // message thread
};

struct RurStingerWorkerImportLaunch
{
    bool started = false;
    bool busy = false;
    int status = RurStingerImportStatus::ok;
};

// Message thread: refuses when the Set cannot take a Bank, or when no placed
// button has its audio; else lists what to stage.
RurStingerHostImportStart beginRurStingerBankHostImport (const SetModel& setModel,
                                                         const RurStingerHostImportRequest& request);

// Package worker: copies the sources into the library's staging one after
// the other; a cancel discards every staged copy.
RurStingerHostStageResult stageRurStingerBankHostImportMedia (const MediaLibrary& library,
                                                              const RurStingerHostImportStart& start,
                                                              const CancelToken& cancel,
                                                              const std::function<void (int, int)>& onProgress,
                                                              const std::function<bool()>& shouldCancel);

// Message thread: registers the staged media and builds the Bank. New assets
// are removed again when no Cart can be built; assets the library had before
// are never removed. Staged copies that are not committed are deleted.
RurStingerHostPreparedImport finishRurStingerBankHostImport (const SetModel& setModel, MediaLibrary& library,
                                                             const RurStingerHostImportRequest& request,
                                                             const RurStingerHostImportStart& start,
                                                             RurStingerHostStageResult& stageResult,
                                                             const CancelToken& cancel);

// Message thread: begin, then the staging on the package worker, then the
// finishing step in its completion.
RurStingerWorkerImportLaunch runRurStingerBankHostImportWorker (PackageWorker& worker, SetModel& setModel,
                                                                MediaLibrary& library,
                                                                const RurStingerHostImportRequest& request,
                                                                const CancelToken& cancel,
                                                                RurStingerWorkerImportHooks hooks);
} // namespace plinova
