#pragma once

#include "engine/SampleBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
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

// One queued write of the disk writer: a copy of everything the three files hold.
struct DiskWriteJob
{
    juce::String cacheKey;
    juce::AudioBuffer<float> audio;
    std::vector<float> peakMin;
    std::vector<float> peakMax;
    double sampleRate = 48000.0;
    double lengthSeconds = 0.0;
    juce::File sourceFile;
    float peakDb = 0.0f;
    float rmsDb = 0.0f;
    float lufsDb = 0.0f;
    float truePeakDb = 0.0f;

    static DiskWriteJob fromBuffer (const SampleBuffer& buffer);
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

// Writes the three files of a job under root (audio, waveform, meta, in that
// order; the waveform only when both peak arrays are non-empty and of equal
// length; the meta file also when the audio file could not be written).
// Failures are silent: a target keeps its former content or stays missing.
void writeMediaCacheEntry (const juce::File& root, const DiskWriteJob& job);

// Reads the entry of `key` under root for the requested rate. Null when any of
// the three files is missing, malformed, not exactly the size its header
// announces, or at a rate more than 1 Hz away. The buffer has sourceFile =
// file and cacheKey = key; sourceLengthSeconds stays 0.
std::unique_ptr<SampleBuffer> readMediaCacheEntry (const juce::File& root,
                                                   const juce::String& key,
                                                   const juce::File& file,
                                                   double requestedRate);
} // namespace plinova
