/*
 * Decides whether a WAVE file is well formed and counts the exact frames of its audio data. Two
 * separate walks step through the chunks from byte 12. The strict one stops at the first problem
 * and returns it as text; the counting one cuts chunk sizes to the bytes left in the file and
 * looks for a format that matches the reader, the 64-bit data size and the data itself. Both seek
 * to each chunk header by a computed position, so whatever was read inside a chunk does not
 * disturb the next step.
 */
#include "analysis/WavFileChecks.h"

#include "engine/ProgramAudioFormats.h"
#include "platform/OpenedFileInputStream.h"

#include <cstring>

namespace plinova
{
namespace
{
    bool isWavExtension (const juce::File& file)
    {
        // Lower-casing first lets ".WAV" match as well.
        const auto ext = file.getFileExtension().toLowerCase();
        return ext == ".wav" || ext == ".bwf";
    }

    // Compares exactly four bytes without a terminator, so text needs at least four characters;
    // "fmt " keeps its trailing space.
    bool idIs (const char (&id)[4], const char* text) noexcept
    {
        return std::memcmp (id, text, 4) == 0;
    }

    bool readId (juce::InputStream& in, char (&id)[4])
    {
        return in.read (id, 4) == 4;
    }

    uint16_t le16 (const uint8_t* p) noexcept
    {
        // The bytes 0x44 0xAC give 0xAC44, which is 44100.
        return (uint16_t) (p[0] | (p[1] << 8));
    }

    uint32_t le32 (const uint8_t* p) noexcept
    {
        // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
        // be shifted into the sign bit.
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    // Sub-formats of WAVE_FORMAT_EXTENSIBLE whose samples are plain PCM or
    // float: KSDATAFORMAT_SUBTYPE_PCM, _IEEE_FLOAT and the ambisonic B-format
    // PCM subtype, as stored (GUID fields little-endian).
    constexpr uint8_t kAcceptedSubFormats[3][16] = {
        { 0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 },
        { 0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 },
        { 0x01, 0, 0, 0, 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0, 0, 0 },
    };

    // Reads the 12-byte header of the open file; rf64 tells the form.
    bool openWave (juce::InputStream& in, int64_t& length, bool& rf64, uint32_t& riffSize)
    {
        // length is set before anything can fail, because wavHeaderProblem uses it to tell a short
        // file from one that is not a WAVE file.
        length = in.getTotalLength();
        char id[4], form[4];
        if (length < 12 || ! readId (in, id) || ! readLittleEndian32 (in, riffSize) || ! readId (in, form))
            return false;
        rf64 = idIs (id, "RF64");
        return idIs (form, "WAVE") && (rf64 || idIs (id, "RIFF"));
    }

    // The 8-byte header of the chunk at pos.
    bool readChunkHeader (juce::InputStream& in, int64_t pos, char (&id)[4], uint32_t& size)
    {
        return in.setPosition (pos) && readId (in, id) && readLittleEndian32 (in, size);
    }

    // Running total of metadata bytes for one strict walk, shared by the top-level chunks and the
    // LIST sub-chunks. A refused chunk is not added.
    struct MetadataBudget
    {
        int64_t total = 0;

        bool add (int64_t bytes) noexcept
        {
            // Comparing with what is left, rather than adding first, keeps total from ever passing
            // the limit.
            if (bytes > kWavMaxMetadataChunkBytes || bytes > kWavMaxMetadataBytes - total)
                return false;
            total += bytes;
            return true;
        }
    };

    // A chunk id from the file as text: printable ASCII as it is, any other
    // byte as \xNN.
    juce::String chunkIdText (const char (&id)[4])
    {
        static const char* const hexDigits = "0123456789ABCDEF";
        juce::String text;
        for (const char c : id)
        {
            // Through unsigned char, a byte such as 0xE9 gives the digits E and 9; a negative char
            // would index outside the table.
            const auto b = (unsigned char) c;
            if (b >= 0x20 && b < 0x7f)
                text += juce::String::charToString ((juce::juce_wchar) b);
            else
                text << "\\x" << juce::String::charToString ((juce::juce_wchar) hexDigits[b >> 4])
                     << juce::String::charToString ((juce::juce_wchar) hexDigits[b & 0x0f]);
        }
        return "\"" + text + "\"";
    }

    // Repeats the first test of MetadataBudget::add to tell which limit was hit, so the two must
    // stay in step.
    juce::String metadataOverBudget (const char (&id)[4], int64_t bytes)
    {
        return bytes > kWavMaxMetadataChunkBytes ? "metadata chunk " + chunkIdText (id) + " is over 1 MiB"
                                                 : juce::String ("its metadata chunks are over 4 MiB in all");
    }

    // The sub-chunks of a LIST from `start` to `end`: each non-empty, not a
    // LIST, within the list and the budgets, ending exactly at its end. Empty
    // when they are, else what is wrong.
    juce::String listProblem (juce::InputStream& in, int64_t start, int64_t end, int& chunks, MetadataBudget& budget)
    {
        int64_t pos = start;
        while (pos < end)
        {
            // chunks is the caller's counter, so sub-chunks and top-level chunks draw on one
            // limit.
            if (++chunks > kWavMaxChunks)
                return "it has more than " + juce::String (kWavMaxChunks) + " chunks";
            if (end - pos < 8)
                return "a \"LIST\" chunk does not end where its sub-chunks end";
            char id[4];
            uint32_t size = 0;
            if (! in.setPosition (pos) || ! readId (in, id) || ! readLittleEndian32 (in, size))
                return "it cannot be read";
            const int64_t body = pos + 8;
            if (idIs (id, "LIST"))
                return "a \"LIST\" chunk holds another";
            if (size == 0)
                return "\"LIST\" sub-chunk " + chunkIdText (id) + " is empty";
            if ((int64_t) size > end - body)
                return "\"LIST\" sub-chunk " + chunkIdText (id) + " runs past the end of its list";
            if (! budget.add (size))
                return metadataOverBudget (id, size);
            // An odd size is followed by a pad byte. If that byte falls outside the list, pos ends
            // one past end and the check after the loop reports it: a 9-byte body at 91 in a list
            // ending at 100 leads to 101.
            pos = body + size + (size & 1);
        }
        if (pos != end)
            return "a \"LIST\" chunk does not end where its sub-chunks end";
        return {};
    }
} // namespace

bool readLittleEndian32 (juce::InputStream& stream, uint32_t& value)
{
    uint8_t b[4];
    if (stream.read (b, 4) != 4)
        return false;
    value = le32 (b);
    return true;
}

bool readLittleEndian64 (juce::InputStream& stream, uint64_t& value)
{
    uint8_t b[8];
    if (stream.read (b, 8) != 8)
        return false;
    // The low word comes first in the file.
    value = (uint64_t) le32 (b) | ((uint64_t) le32 (b + 4) << 32);
    return true;
}

juce::String wavHeaderProblem (juce::InputStream& in)
{
    int64_t length = 0;
    bool rf64 = false;
    uint32_t riffSize = 0;
    if (! openWave (in, length, rf64, riffSize))
        return length < 12 ? "it is too short for a WAVE file" : "it is not a RIFF WAVE file";
    // The RIFF size leaves out the 8 bytes of the id and the size field. For RF64 the field is not
    // compared, since the real sizes are in "ds64".
    if (! rf64 && (int64_t) riffSize > length - 8)
        return "its RIFF size runs past the end of the file";
    // The 12-byte header and one 8-byte chunk header need 20 bytes.
    if (length < 20)
        return "it is too short for a WAVE file";

    int chunks = 0;
    MetadataBudget budget;
    bool haveDs64 = false, haveData = false;
    uint64_t ds64DataSize = 0;
    int64_t pos = 12;
    // Fewer than 8 trailing bytes cannot hold a chunk header and are ignored.
    while (length - pos >= 8)
    {
        char id[4];
        uint32_t size = 0;
        if (++chunks > kWavMaxChunks)
            return "it has more than " + juce::String (kWavMaxChunks) + " chunks";
        if (! readChunkHeader (in, pos, id, size))
            return "it cannot be read";
        const int64_t body = pos + 8;
        const int64_t rest = length - body;
        const bool isData = idIs (id, "data");

        int64_t span = size;
        // 0xFFFFFFFF is a marker and not a length. It stands only for the "data" size given by an
        // earlier "ds64", which must fit in the rest of the file; that check also makes the cast
        // to a signed value lossless.
        if (size == 0xFFFFFFFFu)
        {
            if (! (rf64 && isData))
                return "chunk " + chunkIdText (id) + " runs past the end of the file";
            if (! (haveDs64 && ds64DataSize <= (uint64_t) rest))
                return "its RF64 \"data\" chunk has no \"ds64\" size that fits in the file";
            span = (int64_t) ds64DataSize;
        }
        else if (span > rest)
        {
            return "chunk " + chunkIdText (id) + " runs past the end of the file";
        }
        if (span == 0)
            return "chunk " + chunkIdText (id) + " is empty";
        // The pad byte of an odd chunk must be in the file too: 5 bytes of data with only 5 left
        // is refused.
        if (span + (span & 1) > rest)
            return "chunk " + chunkIdText (id) + " runs past the end of the file";

        // Only metadata counts against the budget; "data" may be as large as the file, and "fmt "
        // is exempt as well.
        if (! isData && ! idIs (id, "fmt ") && ! budget.add (span))
            return metadataOverBudget (id, span);

        if (rf64 && idIs (id, "ds64"))
        {
            uint64_t riff64 = 0;
            // The fixed part of "ds64" is three 64-bit values and a 32-bit table length, 28 bytes.
            // The stream already stands at the body, so the two reads below get the RIFF size and
            // then the data size.
            if (span < 28)
                return "its \"ds64\" chunk is too short";
            if (! readLittleEndian64 (in, riff64) || ! readLittleEndian64 (in, ds64DataSize))
                return "it cannot be read";
            haveDs64 = true;
        }
        else if (idIs (id, "LIST"))
        {
            if (span < 4)
                return "its \"LIST\" chunk is too short";
            // The sub-chunks start after the 4-byte list type.
            if (const auto problem = listProblem (in, body + 4, body + span, chunks, budget); problem.isNotEmpty())
                return problem;
        }
        haveData = haveData || isData;
        pos = body + span + (span & 1);
    }
    return haveData ? juce::String() : juce::String ("it has no \"data\" chunk");
}

juce::String wavHeaderProblem (const juce::File& file)
{
    OpenedFileInputStream in (file);
    if (! in.openedOk())
        return "it cannot be opened";
    return wavHeaderProblem (in);
}

bool validateRiffWaveHeader (const juce::File& file)
{
    return wavHeaderProblem (file).isEmpty();
}

// Needs a "fmt " chunk that agrees with the reader on channels, bits and block align, so the
// frames are counted in the layout the reader uses. frames is 0 whenever this returns false.
bool countWavDataFrames (const juce::File& file, const juce::AudioFormatReader& reader, int64_t& frames)
{
    frames = 0;
    const auto stream = openReaderFile (file, reader);
    if (stream == nullptr)
        return false;
    auto& in = *stream;
    int64_t length = 0;
    bool rf64 = false;
    uint32_t riffSize = 0;
    if (! openWave (in, length, rf64, riffSize))
        return false;
    // Bits per frame rounded up to whole bytes: 24-bit stereo is 48 bits, so 6 bytes. Zero is
    // refused because framesOf divides by it.
    const int64_t expectedAlign = ((int64_t) reader.bitsPerSample * (int64_t) reader.numChannels + 7) / 8;
    if (expectedAlign == 0)
        return false;

    const auto framesOf = [&] (int64_t bytes)
    {
        // With 4 bytes per frame, 1000 bytes are 250 frames, while 1002 are refused and leave
        // frames at 0.
        if (bytes <= 0 || bytes % expectedAlign != 0)
            return false;
        frames = bytes / expectedAlign;
        return true;
    };

    bool fmtAccepted = false;
    int64_t earlyDataBytes = -1;
    uint64_t ds64DataSize = 0;
    int64_t pos = 12;
    for (int chunks = 0;; )
    {
        char id[4];
        uint32_t size = 0;
        if (length - pos < 8 || ++chunks > kWavMaxChunks || ! readChunkHeader (in, pos, id, size))
            return false;
        const int64_t body = pos + 8;
        const int64_t left = length - body;
        // A size that runs past the end of the file is cut to what is there, where the strict walk
        // would refuse it.
        const int64_t usable = std::min<int64_t> (size, left);

        if (rf64 && idIs (id, "ds64") && usable >= 28)
        {
            uint64_t riff64 = 0;
            if (! readLittleEndian64 (in, riff64) || ! readLittleEndian64 (in, ds64DataSize))
                return false;
        }
        else if (idIs (id, "fmt ") && usable >= 16)
        {
            uint8_t f[40] {};
            // The plain format takes 16 bytes and the extensible one 40; anything longer is not
            // needed here.
            const int want = (int) std::min<int64_t> (usable, 40);
            if (in.read (f, want) != want)
                return false;
            const auto tag = le16 (f);
            bool known = tag == 1 || tag == 3;
            // The extensible tag says nothing of the sample type. The sub-format GUID at bytes 24
            // to 39 does, so all 40 bytes must be present.
            if (tag == 0xFFFE && usable >= 40)
                for (const auto& guid : kAcceptedSubFormats)
                    known = known || std::memcmp (f + 24, guid, 16) == 0;
            if (known && le16 (f + 2) == reader.numChannels && le16 (f + 14) == reader.bitsPerSample
                && le16 (f + 12) == expectedAlign)
                fmtAccepted = true;
        }
        else if (idIs (id, "data"))
        {
            // In RF64 a non-zero "ds64" size replaces the chunk's own. It is capped at INT64_MAX
            // before the cast so that it cannot turn negative, then cut to the bytes left.
            const int64_t bytes = rf64 && ds64DataSize != 0 ? std::min<int64_t> ((int64_t) std::min<uint64_t> (ds64DataSize, (uint64_t) INT64_MAX), left)
                                                            : usable;
            if (fmtAccepted)
                return framesOf (bytes);
            earlyDataBytes = bytes;
        }

        const int64_t next = body + (int64_t) size + (size & 1);
        if (next > length)
            return fmtAccepted && earlyDataBytes >= 0 && framesOf (earlyDataBytes);
        pos = next;
    }
}

bool readExactWavFrameCount (const juce::File& file, const juce::AudioFormatReader& reader, int64_t& frames)
{
    frames = 0;
    return isWavExtension (file) && countWavDataFrames (file, reader, frames);
}

juce::String analysableAudioFileProblem (const juce::File& file)
{
    // One open, checked through its descriptor: the walk below reads the
    // file found to be a regular one.
    OpenedFileInputStream in (file);
    if (! in.openedOk())
    {
        // The cases are told apart by the wording of the failure reason, so a change to those
        // texts in OpenedFileInputStream changes the answer here.
        const auto& why = in.failureReason();
        if (why.startsWith ("file not found") || why == "no file given")
            return "file not found";
        if (why.startsWith ("not a regular file"))
            return "not a regular file";
        return isWavExtension (file) ? juce::String ("not a well-formed WAVE file: it cannot be opened") : juce::String();
    }
    // The contents of other file types are not looked at, so the empty-file test below applies to
    // WAVE files alone.
    if (! isWavExtension (file))
        return {};
    if (in.getTotalLength() == 0)
        return "empty file";
    if (const auto problem = wavHeaderProblem (in); problem.isNotEmpty())
        return "not a well-formed WAVE file: " + problem;
    return {};
}

bool isAnalysableAudioFile (const juce::File& file)
{
    return analysableAudioFileProblem (file).isEmpty();
}
} // namespace plinova
