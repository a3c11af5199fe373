#pragma once

#include "platform/CancelToken.h"
#include "platform/OpenedRegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace plinova
{
// Copy chunk of the staging copy and the output stream buffer.
constexpr int kImportCopyChunkBytes = 262144;
constexpr int kImportOutputBufferBytes = 16384;
// MP3 files above this size may have their analysis deferred.
constexpr int64_t kDeferredMp3Bytes = 268435456;

// Streams the source into the destination through one 256 KiB buffer, asking
// the token before, between chunks and after. Copies at most byteLimit bytes
// (a negative limit: to the end), so a file that grows while it is copied, or
// one that never ends, cannot fill the disk. Only a regular source is copied
// (opened as OpenedRegularFile opens it). A false result may leave a partial
// destination behind.
bool copyFileCancellable (const juce::File& source, const juce::File& destination, const CancelToken& token,
                          int64_t byteLimit = -1);
// The same for a source already open.
bool copyFileCancellable (const OpenedRegularFile& source, const juce::File& destination, const CancelToken& token,
                          int64_t byteLimit = -1);

// Duration of frames at the rate, rounded to milliseconds; false when the
// values are out of range or the duration is not above 0.
bool durationMsFromFrames (int64_t frames, double rate, int32_t& msOut);

// -1 for a file that is not ".wav"/".bwf"; else the chunk-walk frame count
// when the walk succeeds and gives at least the reader's length, else 0.
int64_t wavExactFrameCount (const juce::File& file, const juce::AudioFormatReader& reader);
} // namespace plinova
