#pragma once

#include "library/MediaLibrary.h"
#include "platform/CancelToken.h"

#include <functional>
#include <vector>

namespace plinova
{
// Where a batch import stands: files decided so far (counting this one), of total.
struct ImportProgress
{
    int done = 0;
    int total = 0;
    juce::String fileName;
};

// Imports audio files into the media library on the calling thread (the
// message thread: it writes the library) and tells, file by file, what
// happened.
class ImportService
{
public:
    enum class Outcome : int32_t
    {
        Imported = 0,
        Duplicate = 1,
        Unsupported = 2,
        Inaccessible = 3,
        Failed = 4
    };

    struct FileOutcome
    {
        Outcome outcome = Outcome::Failed;
        juce::String path;
        juce::String assetId;
    };

    struct Result
    {
        int32_t imported = 0;
        int32_t duplicate = 0;
        int32_t unsupported = 0;
        int32_t inaccessible = 0;
        int32_t failed = 0;
        std::vector<FileOutcome> files;

        void count (const FileOutcome& outcome);
    };

    struct BatchOptions
    {
        int workerCount = 0;    // 0: automatic
        int queuedJobLimit = 0; // 0: automatic
        bool serial = false;
    };

    using ProgressFunction = std::function<void (const ImportProgress&)>;

    explicit ImportService (MediaLibrary& library) : library_ (library) {}

    FileOutcome importOne (const juce::File& file, const juce::String& parentFolderPath);

    // Stages the new files in parallel and commits them in file order here; a
    // file listed twice is staged once. Every staged copy is committed or
    // discarded before the call returns.
    Result importFiles (const juce::Array<juce::File>& files, const juce::String& parentFolderPath);
    Result importFiles (const juce::Array<juce::File>& files, const juce::String& parentFolderPath,
                        const CancelToken& cancel, const ProgressFunction& progress);
    Result importFiles (const juce::Array<juce::File>& files, const juce::String& parentFolderPath,
                        const CancelToken& cancel, const ProgressFunction& progress, const BatchOptions& options);

private:
    MediaLibrary& library_;
};
} // namespace plinova
