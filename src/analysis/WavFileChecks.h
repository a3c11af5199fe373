#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace plinova
{
// Limits of the strict chunk walk.
constexpr int kWavMaxChunks = 8192;
constexpr int64_t kWavMaxMetadataChunkBytes = 1048576;
constexpr int64_t kWavMaxMetadataBytes = 4194304;

// Exactly 4 or 8 bytes as a little-endian value; false on a short read.
bool readLittleEndian32 (juce::InputStream& stream, uint32_t& value);
bool readLittleEndian64 (juce::InputStream& stream, uint64_t& value);

// A strict walk of a RIFF or RF64 WAVE file's chunks (at most 8192, metadata
// chunks at most 1 MiB each and 4 MiB together, LIST sub-chunks checked, a
// 0xFFFFFFFF size only for RF64 "data" after "ds64"); true when it is well
// formed and holds a "data" chunk. Reads only chunk headers.
bool validateRiffWaveHeader (const juce::File& file);
// The same walk; empty when it passes, else what is wrong, as a clause
// ("it has no \"data\" chunk", "chunk \"LIST\" runs past the end of the
// file"; chunk ids from the file escaped).
juce::String wavHeaderProblem (const juce::File& file);
// The same for a stream of the file from its start.
juce::String wavHeaderProblem (juce::InputStream& in);

// The exact frame count of the "data" chunk: its bytes over the block align of
// a "fmt " chunk matching the reader's channels and bits (PCM, float or their
// extensible forms); false when there is none or it does not divide exactly.
// The file read is the reader's own open file where it has one
// (openReaderFile).
bool countWavDataFrames (const juce::File& file, const juce::AudioFormatReader& reader, int64_t& frames);

// countWavDataFrames for ".wav" and ".bwf" files; false for other extensions.
bool readExactWavFrameCount (const juce::File& file, const juce::AudioFormatReader& reader, int64_t& frames);

// The file exists and, for ".wav" and ".bwf", passes validateRiffWaveHeader.
bool isAnalysableAudioFile (const juce::File& file);
// Empty when isAnalysableAudioFile holds, else the reason a rejected import
// gives: "file not found", "not a regular file", "empty file" or "not a
// well-formed WAVE file: " and what the walk found wrong.
juce::String analysableAudioFileProblem (const juce::File& file);
} // namespace plinova
