/*
 * Decides whether a file can be analysed and counts the frames of a WAV file by walking its RIFF
 * chunks instead of asking a decoder. Both entry points choose the walk by file extension and
 * share one walker, which opens the file anew on each call and keeps no state between calls. The
 * data size a file claims is checked against its real length, so a truncated recording still
 * yields the frames that are present.
 */
#include "analysis/AnalysableAudioFile.h"

#include "platform/RegularFile.h"

namespace plinova
{
namespace
{
    bool isWavExtension (const juce::File& file)
    {
        const auto ext = file.getFileExtension().toLowerCase();
        return ext == ".wav" || ext == ".bwf";
    }

    bool readTag (juce::InputStream& in, char (&tag)[4])
    {
        return in.read (tag, 4) == 4;
    }

    bool tagIs (const char (&tag)[4], const char* text)
    {
        return std::memcmp (tag, text, 4) == 0;
    }

    // Walks the chunks; true with the data frame count when a fmt chunk with
    // a usable block alignment and a data chunk were found inside the file.
    bool walkWav (const juce::File& file, int64_t& framesOut)
    {
        framesOut = 0;
        if (! isRegularFile (file))
            return false;
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return false;

        const int64_t fileSize = in.getTotalLength();
        char tag[4];
        if (! readTag (in, tag))
            return false;
        const bool rf64 = tagIs (tag, "RF64") || tagIs (tag, "BW64");
        if (! rf64 && ! tagIs (tag, "RIFF"))
            return false;
        in.readInt(); // RIFF size; the walk is bounded by the file itself
        if (! readTag (in, tag) || ! tagIs (tag, "WAVE"))
            return false;

        int64_t ds64DataSize = -1;
        int blockAlign = 0;
        int64_t dataSize = -1;

        // A chunk header takes 8 bytes; fewer bytes left over at the end are ignored, not treated
        // as an error.
        while (in.getPosition() + 8 <= fileSize)
        {
            if (! readTag (in, tag))
                return false;
            // Read as unsigned so that chunks of 2 GB and more do not turn negative.
            const auto size32 = (uint32_t) in.readInt();
            const int64_t bodyStart = in.getPosition();
            int64_t size = (int64_t) size32;

            if (tagIs (tag, "ds64"))
            {
                if (size < 16 || bodyStart + 16 > fileSize)
                    return false;
                in.readInt64(); // RIFF size
                ds64DataSize = in.readInt64();
            }
            else if (tagIs (tag, "fmt "))
            {
                if (size < 14 || bodyStart + 14 > fileSize)
                    return false;
                in.readShort(); // format tag
                const int channels = (uint16_t) in.readShort();
                in.readInt();   // rate
                in.readInt();   // bytes per second
                blockAlign = (uint16_t) in.readShort();
                if (channels < 1 || blockAlign < 1)
                    return false;
            }
            else if (tagIs (tag, "data"))
            {
                // 0xffffffff in a 64-bit file means that the real size is in ds64, which must
                // therefore come before data. In a plain RIFF file the same value is taken as a
                // size and cut to the bytes present.
                if (rf64 && size32 == 0xffffffffu)
                {
                    if (ds64DataSize < 0)
                        return false;
                    size = ds64DataSize;
                }
                // A writer that never closed its file leaves a larger size:
                // only the bytes present count.
                dataSize = juce::jmin (size, fileSize - bodyStart);
                // When data comes before fmt the walk goes on, since the frame size is still
                // unknown.
                if (blockAlign > 0)
                    break;
            }

            if (size < 0)
                return false;
            // Chunk bodies are padded to an even length: a size of 5 moves the walk on by 6.
            const int64_t next = bodyStart + size + (size & 1);
            if (next <= bodyStart - 8 || ! in.setPosition (juce::jmin (next, fileSize)))
                return false;
            if (next >= fileSize)
                break;
        }

        if (blockAlign < 1 || dataSize < 0)
            return false;
        // A partial last frame is dropped: 1003 bytes at 4 bytes per frame give 250. An empty data
        // chunk gives 0 and still succeeds.
        framesOut = dataSize / blockAlign;
        return true;
    }
} // namespace

bool isAnalysableAudioFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return false;
    if (! isWavExtension (file))
        return true;
    int64_t frames = 0;
    return walkWav (file, frames);
}

bool readExactWavFrameCount (const juce::File& file, const juce::AudioFormatReader*, int64_t& countOut)
{
    countOut = 0;
    if (! isWavExtension (file))
        return false;
    return walkWav (file, countOut);
}
} // namespace plinova
