#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The manifest every published generation directory holds.
inline constexpr const char* kArtifactManifestFileName = "plinova-analysis-artifact.json";

struct ArtifactPublishResult
{
    bool ok = false;
    juce::String path;  // the generation directory
    juce::String error;
    int64_t publishedBytes = 0;
    int32_t evictedCount = 0;
    int64_t evictedBytes = 0;
};

struct ArtifactEvictionStats
{
    int64_t bytesBefore = 0;
    int64_t bytesAfter = 0;
    int32_t evictedCount = 0;
    int64_t evictedBytes = 0;
};

// A tree of analysis artifacts under one root: producers write into a private
// staging directory (ROOT/.tmp/ASSET-PRODUCER-vN-UUID), publication adds the
// manifest and moves it to ROOT/ASSET/PRODUCER/vN/generations/gen-UUID, and
// the oldest generations go when the tree exceeds a byte budget. No lock:
// publications into one root must not overlap.
class ArtifactStore
{
public:
    explicit ArtifactStore (juce::File root) : root_ (std::move (root)) {}

    const juce::File& root() const { return root_; }
    juce::File stagingRoot() const { return root_.getChildFile (".tmp"); }

    juce::File producerDirectory (const juce::String& mediaAssetId, const juce::String& producerId, int32_t version) const;
    // A new empty staging directory, or no file with the error set.
    juce::File createStaging (const juce::String& mediaAssetId, const juce::String& producerId, int32_t version,
                              juce::String& error) const;
    // An existing directory strictly below the staging root.
    bool isStagingDirectory (const juce::File& path) const;
    // Deletes a staging directory (links are not followed); nothing else.
    bool discardStaging (const juce::File& path) const;
    ArtifactPublishResult publishGeneration (const juce::String& mediaAssetId, const juce::String& producerId, int32_t version,
                                             const juce::File& stagingDirectory, const juce::StringArray& requiredFiles,
                                             int64_t byteBudget, const IngestAnalysisCancel& cancel) const;
    // Deletes the oldest generation directories (by manifest time) until the
    // tree fits the budget; keep is never deleted. Links are neither counted
    // nor followed, and only generation directories inside the root outside
    // the staging root are candidates.
    ArtifactEvictionStats evictToBudget (int64_t byteBudget, const juce::File& keep) const;

private:
    juce::File root_;
};

// Letters, digits, '-' and '_' stay; every other code point becomes '_';
// an empty result becomes "empty".
juce::String sanitiseArtifactPathComponent (const juce::String& text);
bool isSafeArtifactFileName (const juce::String& name);
// The path's comparison form.
juce::String artifactPathKey (const juce::String& path);
// True when path equals root or lies below it (comparison forms).
bool isPathWithin (const juce::String& path, const juce::String& root);
// A file's size, or the sizes of every regular file below a directory;
// symbolic links below it are neither counted nor followed.
int64_t directorySizeBytes (const juce::File& file);

bool writeArtifactManifest (const juce::File& directory, const juce::String& mediaAssetId, const juce::String& producerId,
                            int32_t version, const juce::StringArray& requiredFiles, juce::String& error);
bool readArtifactManifest (const juce::File& directory, const juce::String& mediaAssetId, const juce::String& producerId,
                           int32_t version);
// A non-empty file (only when no directory is required) or a directory whose
// manifest matches.
bool resolveAnalysisArtifactPath (const juce::String& path, const juce::String& mediaAssetId, const juce::String& producerId,
                                  int32_t version, bool directoryRequired);
} // namespace plinova
