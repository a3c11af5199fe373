#pragma once

#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageMediaItem.h"
#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova
{
// The construction every package writer shares: media discovery, the media
// section, the checksum manifest as last entry, the temporary sibling, the zip
// write, verification of the finished file and publishing over the destination.
// A writer adds its own entries between discoverMedia and finish.
class PackageExportSequence
{
public:
    using StageFunction = std::function<void (const juce::String&)>;
    using TimingFunction = std::function<void (const juce::String& phase, double ms, const juce::String& detail)>;

    // The running program's version for a descriptor's "app_version"; empty
    // without an application object (tests, benchmarks).
    static juce::String runningAppVersion();

    struct Hooks
    {
        StageFunction stage;
        TimingFunction timing;
        double* progress = nullptr;
        CancelToken cancel;
        juce::String cancelText; // e.g. "Set package export canceled"
        // "Could not open temp package for write" goes on with ": " and the
        // system's reason (the Set writer's text).
        bool openFailureWithReason = false;
    };

    // The counters every ExportResult carries.
    struct Counters
    {
        int copiedMediaCount = 0;
        int missingMediaCount = 0;
        bool mediaIncluded = false;
    };

    PackageExportSequence (Hooks hooks, bool includeMedia);

    // Media discovery over the references in order (empty references are skipped),
    // then the "Writing manifest..." stage; every writer calls it first, with or
    // without media. False with the cancel text when canceled.
    bool discoverMedia (const juce::StringArray& references, Counters& counters, juce::String& error);

    const std::vector<PackageMediaItem>& mediaItems() const noexcept { return media_; }
    juce::int64 mediaByteTotal() const noexcept { return mediaBytes_; }

    // The writer's own entries, in writing order.
    void addText (const juce::String& archivePath, const juce::String& text);
    void addFile (const juce::String& archivePath, const juce::File& file);

    // The rest of the sequence: media section, checksum manifest, zip write to a
    // temporary sibling, verification, publishing. Media files are stored instead
    // of deflated when storeMedia is set (backup audio).
    bool finish (const juce::File& destination, const juce::String& manifestBuildDetail, Counters& counters,
                 juce::String& error, bool storeMedia = false);

    // "media/media-manifest.json" for the items.
    static juce::String mediaManifestText (const std::vector<PackageMediaItem>& items);

    // The stage and the phase report, through the hooks.
    void sendStage (const juce::String& text) const;
    void reportPhase (const juce::String& phase, double startMs, const juce::String& detail) const;

private:
    bool canceled() const { return hooks_.cancel.isCanceled(); }

    Hooks hooks_;
    bool includeMedia_ = false;
    double exportStartMs_ = 0.0;
    std::vector<PackageMediaItem> media_;
    juce::int64 mediaBytes_ = 0;
    PackageArchiveWriter writer_;
    std::vector<packageIntegrity::ChecksumEntry> checksumEntries_;
};
} // namespace plinova
