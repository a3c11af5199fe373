#pragma once

#include "engine/SampleBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
class AppSettingsStore;

// The decoded-audio disk cache: for every source file decoded in full, three
// files named by the content key of the source:
//   <root>/audio/<key>.pcm      decoded samples at the device rate
//   <root>/waveforms/<key>.wf   overview waveform
//   <root>/meta/<key>.json      measured levels
// Every file comes into being by replacing its target with a finished
// temporary file, so a reader sees either no file or a complete one.

// Limits a cache file must respect before anything is allocated from it.
// Cache folders travel in backup bundles, so their files are outside input.
constexpr int32_t kMediaCacheMaxChannels = 64;
constexpr int64_t kMediaCacheMaxFrames = 0x7fffffff - 64;  // AudioBuffer counts frames in int
constexpr int32_t kMediaCacheMaxPeakBins = 1 << 24;
constexpr int64_t kMediaCacheMaxMetaBytes = 1 << 20;

// One queued write of the disk writer: the installed buffer itself, never a
// copy of it. From the moment it is made until it goes (the files are
// written, or the write is dropped) the job holds the buffer
// (SampleBuffer::writerHolds), so the cache keeps a retired buffer until then.
class DiskWriteJob
{
public:
    DiskWriteJob() noexcept = default;
    explicit DiskWriteJob (SampleBuffer& buffer) noexcept;
    ~DiskWriteJob() { release(); }
    DiskWriteJob (DiskWriteJob&& other) noexcept;
    DiskWriteJob& operator= (DiskWriteJob&& other) noexcept;
    DiskWriteJob (const DiskWriteJob&) = delete;
    DiskWriteJob& operator= (const DiskWriteJob&) = delete;

    const SampleBuffer* buffer() const noexcept { return buffer_; }
    // Lets go of the buffer now.
    void release() noexcept;

private:
    SampleBuffer* buffer_ = nullptr;
};

// Content key of a source file: 64-bit FNV-1a over every byte, then the file
// size XORed in and one more multiply by the prime, as 16 lowercase hex
// digits. Empty when the file is missing, is not a regular file (a FIFO or a
// device would block or never end) or cannot be opened.
juce::String mediaCacheKey (const juce::File& file);

// The key of bytes already in memory (same rule; used by the tests and the benchmark).
juce::String mediaCacheKeyOfBytes (const void* data, size_t size);

// <app-data>/cache: the root used when the "media.cachePath" setting is empty.
juce::File defaultCacheFolder();

// The settings key that names the cache root.
constexpr const char* kMediaCachePathKey = "media.cachePath";

// The root to use for a value of the "media.cachePath" setting: empty means
// defaultCacheFolder(); a relative path is taken under the app-data folder.
juce::File cacheFolderForSetting (const juce::String& cachePathSetting);

// The root the settings name (the value given to SampleCache::setDiskCacheFolder
// at start-up and whenever the setting changes).
juce::File diskCacheFolderFromSettings (const AppSettingsStore& settings);

juce::File pcmCachePath (const juce::File& root, const juce::String& key);
juce::File waveformCachePath (const juce::File& root, const juce::String& key);
juce::File metaCachePath (const juce::File& root, const juce::String& key);

// Writes the three files of the entry of an installed full buffer (its
// cacheKey names them) under root: audio, waveform, meta, in that order; the
// waveform only when both peak arrays are non-empty and of equal length; the
// meta file also when the audio file could not be written. The samples are
// read from the buffer itself, a slice at a time. `stop`, when given, is asked
// between slices: answering true abandons the entry (its temporary files go),
// so a long write never holds up a shutdown. Failures are silent: a target
// keeps its former content or stays missing.
void writeMediaCacheEntry (const juce::File& root, const SampleBuffer& buffer, const std::function<bool()>& stop = {});

// The bytes the three files of `buffer`'s entry take on a drive whose files
// take whole blocks of `blockBytes` (the bytes as they are when 0 or less).
juce::int64 mediaCacheEntryBytes (const SampleBuffer& buffer, juce::int64 blockBytes);

// Reads the entry of `key` under root for the requested rate. Null when any of
// the three files is missing, malformed, not exactly the size its header
// announces, or at a rate more than 1 Hz away. The buffer has sourceFile =
// file and cacheKey = key; sourceLengthSeconds stays 0.
std::unique_ptr<SampleBuffer> readMediaCacheEntry (const juce::File& root,
                                                   const juce::String& key,
                                                   const juce::File& file,
                                                   double requestedRate);
} // namespace plinova
