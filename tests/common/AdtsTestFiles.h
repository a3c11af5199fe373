#pragma once

// Raw AAC (ADTS) streams taken apart and put together again, for tests of
// damaged files, and the count of frames ffmpeg decodes of a file.

#include "common/AudioFixtures.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova::test
{
// The frame length an ADTS header (at `h`) gives, header included.
inline int adtsFrameLength (const uint8_t* h)
{
    return ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
}

// The frames of a clean ADTS stream, one after another from its start;
// empty when its bytes are not such a stream.
inline std::vector<juce::MemoryBlock> adtsFrames (const juce::MemoryBlock& stream)
{
    std::vector<juce::MemoryBlock> frames;
    const auto* b = static_cast<const uint8_t*> (stream.getData());
    size_t at = 0;
    while (at + 7 <= stream.getSize())
    {
        const int length = adtsFrameLength (b + at);
        if (b[at] != 0xFF || (b[at + 1] & 0xF0) != 0xF0 || length < 7 || at + (size_t) length > stream.getSize())
            return {};
        frames.emplace_back (b + at, (size_t) length);
        at += (size_t) length;
    }
    return frames;
}

// The 7-byte header of `frame` (protection absent) with its frame length
// set to `length`: 7 for a bare header, below 7 for one no frame can have.
inline juce::MemoryBlock adtsHeaderOfLength (const juce::MemoryBlock& frame, int length)
{
    juce::MemoryBlock header (frame.getData(), 7);
    auto* h = static_cast<uint8_t*> (header.getData());
    h[3] = (uint8_t) ((h[3] & 0xFC) | ((length >> 11) & 0x03));
    h[4] = (uint8_t) ((length >> 3) & 0xFF);
    h[5] = (uint8_t) ((h[5] & 0x1F) | ((length & 0x07) << 5));
    return header;
}

// The frames ffmpeg's own decode of `file` gives (`ffmpeg -i file -f s16le`),
// counted through `scratch`; -1 when ffmpeg failed.
inline int64_t ffmpegDecodedFrames (const juce::File& file, int channels, const juce::File& scratch)
{
    scratch.deleteFile();
    // Quiet: a damaged file makes ffmpeg say something of each bad frame.
    // Every frame it cannot decode is let go, however many there are.
    if (! runFfmpeg ({ "-v", "quiet", "-max_error_rate", "1", "-i", file.getFullPathName(), "-f", "s16le", "-c:a", "pcm_s16le",
                       scratch.getFullPathName() }))
        return -1;
    return scratch.getSize() / (2 * channels);
}
} // namespace plinova::test
