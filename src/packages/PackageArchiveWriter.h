#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// The one way packages and backups are written: a zip archive whose entries are
// streamed from files or memory (never loaded whole), deflated at level 6 or
// stored, in the order added, stamped with the given times, with Zip64 records
// wherever sizes need them. Writing polls a cancel predicate before every read
// and advances a progress value to (i + 0.5) / n before entry i and to 1 when done.
class PackageArchiveWriter
{
public:
    enum class Compression
    {
        deflate6,
        stored
    };

    void addText (const juce::String& archivePath, const juce::String& text,
                  juce::Time stamp = juce::Time::getCurrentTime());
    void addMemory (const juce::String& archivePath, std::shared_ptr<const juce::MemoryBlock> data,
                    juce::Time stamp = juce::Time::getCurrentTime());
    void addFile (const juce::String& archivePath, const juce::File& file,
                  Compression compression = Compression::deflate6);

    // Entries added as text or memory keep their bytes here, for the checksum manifest.
    std::shared_ptr<const juce::MemoryBlock> dataOf (int index) const { return entries_[(size_t) index].data; }
    int getNumEntries() const noexcept { return (int) entries_.size(); }

    // Writes Zip64 size records even for small entries (for tests and tools that check them).
    void setForceZip64 (bool force) noexcept { forceZip64_ = force; }

    // Called on the writing thread with the byte count of every source read, so a
    // caller can show progress by bytes rather than by entries.
    void setReadObserver (std::function<void (juce::int64)> observer) { readObserver_ = std::move (observer); }

    // Writes the archive to target (replaced as a whole: nothing is left there on
    // failure). False with a reason on failure or cancel.
    bool writeTo (const juce::File& target, double* progress, const std::function<bool()>& shouldCancel,
                  juce::String& error);

    // After a writeTo that could not open its target: the system's reason
    // ("Permission denied"); empty after any other outcome.
    const juce::String& openFailureReason() const noexcept { return openFailure_; }

    struct PendingEntry
    {
        juce::String archivePath;
        juce::File file;
        std::shared_ptr<const juce::MemoryBlock> data;
        juce::Time stamp;
        Compression compression = Compression::deflate6;
    };

private:
    std::vector<PendingEntry> entries_;
    bool forceZip64_ = false;
    std::function<void (juce::int64)> readObserver_;
    juce::String openFailure_;
};
} // namespace plinova
