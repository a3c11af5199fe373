#pragma once

#include "library/MediaLibrary.h"
#include "library/PlaybackMediaResolver.h"
#include "model/SetLoadDerivations.h"

#include <memory>
#include <vector>

namespace plinova
{
class SetModel;
struct Cart;

// The media of the open Set's carts, collected on the message thread so that
// the existence checks can run elsewhere.
//
// A pad plays its own file (the sample cache decodes the cart's path) or,
// when it is bound to a library asset, that asset's playable file (the
// preload planner decodes it). Its media resolves when one of the two is
// there; nothing else plays it: a library asset that merely came from the
// same source path does not.
struct MissingMediaProbe
{
    struct CartEntry
    {
        int32_t cartId = -1;
        juce::String assetId;
        juce::String filePath;
    };

    ResolvedAssetMap assets;
    std::vector<CartEntry> carts;  // every cart with a file path, in stored order
};

struct OpenSetMediaResolutionImport
{
    int32_t cartId = -1;
    juce::File sourceFile;
    juce::String title;
};

struct OpenSetMediaRepoint
{
    int32_t cartId = -1;
    juce::String filePath;
};

struct OpenSetMediaResolutionPlan
{
    std::vector<OpenSetMediaResolutionImport> imports;
    std::vector<OpenSetMediaRepoint> repoints;
    int32_t unchangedCount = 0;
    int32_t missingCount = 0;
    int32_t ambiguousCount = 0;
};

struct OpenSetMediaStagedImport
{
    int32_t cartId = -1;
    juce::File sourceFile;
    juce::String title;
    MediaLibrary::StagedImport staged;
};

struct OpenSetMediaCommitResult
{
    int32_t repointedCount = 0;
    int32_t committedCount = 0;
    int32_t failedCount = 0;
};

struct PackageMediaReference
{
    juce::String assetId;
    juce::String filePath;
};

struct PackageMediaAvailabilitySummary
{
    int32_t total = 0;
    int32_t available = 0;
    int32_t missing = 0;
    bool noneAvailable = false;
};

// Message thread.
MissingMediaProbe buildMissingMediaProbe (const MediaLibrary& library, const std::vector<std::unique_ptr<Cart>>& carts);
// Any thread: touches only the probe and the file system. The ids of the
// carts whose media does not resolve, in the probe's order, and their number.
std::vector<int32_t> findMissingMediaCarts (const MissingMediaProbe& probe, const FileExistsTest& exists);
int32_t countMissingMedia (const MissingMediaProbe& probe, const FileExistsTest& exists);

// Message thread: what to import, re-point, or count as missing for the
// Set's carts, searching the folders' direct children by file name.
OpenSetMediaResolutionPlan planOpenSetMediaResolution (const SetModel& model, const MediaLibrary& library,
                                                       const juce::Array<juce::File>& searchFolders);
// Worker thread, one import at a time.
MediaLibrary::StagedImport stageOpenSetMediaImport (const MediaLibrary& library, const OpenSetMediaResolutionImport& item,
                                                    const CancelToken& token);
// Message thread: applies the re-points and commits the staged imports,
// changing the carts in place (no save, no change message).
OpenSetMediaCommitResult commitOpenSetMediaImports (SetModel& model, MediaLibrary& library,
                                                    std::vector<OpenSetMediaStagedImport> staged,
                                                    const std::vector<OpenSetMediaRepoint>& repoints);

// Message thread: candidate paths per reference, in reference order.
std::vector<juce::StringArray> checkPackageMediaAvailability (const MediaLibrary& library,
                                                              const std::vector<PackageMediaReference>& references);
// Any thread.
PackageMediaAvailabilitySummary summarisePackageMediaAvailability (const std::vector<juce::StringArray>& candidates,
                                                                   const FileExistsTest& exists);
} // namespace plinova
