#include "engine/PcmFileFrames.h"

#include "engine/ProgramAudioFormats.h"

#include <algorithm>
#include <cstring>

namespace plinova
{
namespace
{
// Chunks looked at before the walk gives up (the start of the file is then
// taken as the start of the data, which still bounds the frames).
constexpr int kPcmMaxChunks = 8192;

uint32_t pcmChunkSize (const uint8_t* b, bool bigEndian) noexcept
{
    return bigEndian ? ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | (uint32_t) b[3]
                     : (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
}

// Where the samples of the first data chunk start: the body of a RIFF/RF64
// "data" chunk, or for AIFF the "SSND" body after its offset and block size
// plus the offset. 0 when no such chunk is found.
int64_t pcmDataStart (juce::InputStream& in, int64_t fileSize)
{
    uint8_t head[12];
    if (fileSize < 12 || ! in.setPosition (0) || in.read (head, 12) != 12)
        return 0;

    const bool riff = std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0;
    const bool aiff = std::memcmp (head, "FORM", 4) == 0;
    if (! riff && ! aiff)
        return 0;

    int64_t pos = 12;
    for (int chunk = 0; chunk < kPcmMaxChunks && fileSize - pos >= 8; ++chunk)
    {
        uint8_t header[8];
        if (! in.setPosition (pos) || in.read (header, 8) != 8)
            return 0;
        const int64_t size = pcmChunkSize (header + 4, aiff);
        if (riff && std::memcmp (header, "data", 4) == 0)
            return pos + 8;
        if (aiff && std::memcmp (header, "SSND", 4) == 0)
        {
            uint8_t offset[4];
            if (in.read (offset, 4) != 4)
                return 0;
            // The reader takes the offset as a signed number.
            return std::max<int64_t> (0, pos + 16 + (int32_t) pcmChunkSize (offset, true));
        }
        pos += 8 + size + (size & 1);
    }
    return 0;
}
} // namespace

int64_t pcmFramesInFile (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    if (format != "WAV file" && format != "AIFF file")
        return -1;

    // The reader's own bytes per frame is at least this (it may be larger for
    // an odd header), so the count below never falls short of what it reads.
    const int64_t bytesPerFrame = std::max<int64_t> (1, (int64_t) reader.numChannels * (int64_t) reader.bitsPerSample / 8);

    const auto in = openReaderFile (file, reader);
    if (in == nullptr)
        return 0;
    const int64_t fileSize = in->getTotalLength();
    if (fileSize <= 0)
        return 0;

    const int64_t start = std::min (pcmDataStart (*in, fileSize), fileSize);
    return (fileSize - start) / bytesPerFrame;
}
} // namespace plinova
