#pragma once

#include "platform/RealFolderHandle.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// One small JSON file per running package or backup operation, so a run that
// dies in the middle leaves a trace that the next start-up cleans up. Entries
// carry the owner's process id and start time after the common keys; recovery
// leaves the entries of owners that still run (another instance's operation)
// alone.
class PackageOperationJournal
{
public:
    enum class OperationType
    {
        setExport = 0,
        setImport = 1,
        bankExport = 2,
        bankImport = 3,
        bankCollectionExport = 4,
        bankCollectionImport = 5,
        backupExport = 6,
        backupImport = 7
    };

    static juce::String operationTypeText (OperationType type);
    static OperationType operationTypeFromText (const juce::String& text);

    struct Record
    {
        juce::String operationId;
        OperationType operationType = OperationType::setExport;
        juce::String packagePath;
        juce::String tempPath;
        juce::String stagingPath;
        juce::String destinationPath;
        juce::String targetSetPath;
        juce::String targetSetId;
        juce::String sourcePackageId;
        juce::String packageType;
        juce::String stage;
        juce::String status;
        juce::Time startedAt;
        juce::Time updatedAt;
        juce::Time completedAt;
        juce::String errorMessage;
        juce::String cleanupHint;
        int ownerPid = 0;
        long long ownerStartTime = 0;
        juce::File file; // where it was read from; not written
    };

    struct RecoverySummary
    {
        int unfinished = 0;
        int cleaned = 0;
        int skipped = 0;
        int journalsRemoved = 0;
        int ownerRunning = 0; // entries of live owners, left in place
        juce::StringArray messages;
    };

    void initialise (const juce::File& folder);
    void setSafeCleanupRoot (const juce::File& folder);

    juce::String begin (OperationType type, const juce::String& packagePath, const juce::String& packageType);
    void setTempPath (const juce::String& id, const juce::String& path);
    void setDestinationPath (const juce::String& id, const juce::String& path);
    void setTargetSetPath (const juce::String& id, const juce::String& path);
    void updateStage (const juce::String& id, const juce::String& stage, const juce::String& status);
    void complete (const juce::String& id);
    void fail (const juce::String& id, const juce::String& message);
    void cancel (const juce::String& id);

    RecoverySummary recoverUnfinished();

    bool isSafeCleanupTarget (const juce::File& target) const;

    juce::File getFolder() const;
    juce::File entryFile (const juce::String& id) const;

    static juce::String recordToText (const Record& record);
    static Record readRecord (const juce::File& file);

private:
    static constexpr juce::int64 maxEntryBytes = 1024 * 1024;
    static Record recordFromJson (const juce::var& json);
    bool isPlainCleanupTarget (const juce::File& target) const;
    RealFolderHandle openCleanupFolder (const juce::File& target) const;

    bool writeRecord (const Record& record);
    template <typename Change>
    void changeEntry (const juce::String& id, Change change);
    bool finishEntry (const juce::String& id, const juce::String& logLine);
    void cleanUpTempPath (const Record& record, RecoverySummary& summary);
    void note (RecoverySummary& summary, const juce::String& text);

    mutable juce::CriticalSection lock_;
    juce::File folder_;
    juce::File safeCleanupRoot_;
    bool initialised_ = false;
};
} // namespace plinova
