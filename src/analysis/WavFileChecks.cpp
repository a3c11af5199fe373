#include "analysis/WavFileChecks.h"

namespace plinova
{
namespace
{
struct WavLayout
{
    bool valid = false;
    int blockAlign = 0;
    int64_t dataBytes = 0;
};

uint32_t readLE32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// Walks the chunk list of a RIFF/RF64 WAVE file up to its "data" chunk.
WavLayout walkWav (const juce::File& file)
{
    WavLayout layout;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return layout;

    const auto fileSize = in.getTotalLength();
    uint8_t header[12] {};
    if (fileSize < 12 || in.read (header, 12) != 12)
        return layout;

    const auto tag = juce::String::fromUTF8 ((const char*) header, 4);
    const bool rf64 = tag == "RF64" || tag == "BW64";
    if ((tag != "RIFF" && ! rf64) || juce::String::fromUTF8 ((const char*) header + 8, 4) != "WAVE")
        return layout;

    int64_t ds64DataSize = -1;
    bool haveFmt = false;
    int64_t pos = 12;
    while (pos + 8 <= fileSize)
    {
        uint8_t chunk[8] {};
        if (! in.setPosition (pos) || in.read (chunk, 8) != 8)
            return layout;
        const auto id = juce::String::fromUTF8 ((const char*) chunk, 4);
        int64_t size = readLE32 (chunk + 4);
        const auto body = pos + 8;

        if (id == "ds64" && rf64 && size >= 16)
        {
            uint8_t ds[16] {};
            if (in.read (ds, 16) != 16)
                return layout;
            ds64DataSize = (int64_t) readLE32 (ds + 8) | ((int64_t) readLE32 (ds + 12) << 32);
        }
        else if (id == "fmt ")
        {
            uint8_t fmt[16] {};
            if (size < 16 || in.read (fmt, 16) != 16)
                return layout;
            layout.blockAlign = (int) (fmt[12] | (fmt[13] << 8));
            haveFmt = layout.blockAlign > 0;
        }
        else if (id == "data")
        {
            if (! haveFmt)
                return layout;
            if (rf64 && size == 0xffffffff)
                size = ds64DataSize;
            if (size < 0)
                return layout;
            layout.dataBytes = std::min<int64_t> (size, fileSize - body);
            layout.valid = true;
            return layout;
        }

        if (size == 0xffffffff)
            return layout;
        pos = body + size + (size & 1);
    }
    return layout;
}
} // namespace

bool validateRiffWaveHeader (const juce::File& file)
{
    return walkWav (file).valid;
}

int64_t countWavDataFrames (const juce::File& file)
{
    const auto layout = walkWav (file);
    if (! layout.valid)
        return -1;
    return layout.dataBytes / layout.blockAlign;
}
} // namespace plinova
