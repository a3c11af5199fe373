#include "engine/OggFileFrames.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace plinova
{
namespace
{
// An announced length above this many frames per byte of the file is
// checked page by page (real music holds a few frames per byte).
constexpr int64_t kOggPlausibleFramesPerByte = 16;
// The largest page: 27 bytes of header, 255 lacing values of up to 255 bytes.
constexpr int64_t kOggMaxPageBytes = 27 + 255 + 255 * 255;
// Half the largest block Vorbis allows: the most a packet of any stream can
// decode to.
constexpr int64_t kVorbisMaxPacketFrames = 4096;

struct OggPage
{
    int64_t granule = -1;
    uint32_t serial = 0;
    int64_t bytes = 0;     // header, lacing values and body
    int completed = 0;     // packets that end on the page
    bool firstOfStream = false;
};

uint32_t oggCrc (uint32_t crc, const uint8_t* data, size_t count) noexcept
{
    static const auto table = []
    {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04c11db7u : c << 1;
            t[i] = c;
        }
        return t;
    }();

    for (size_t i = 0; i < count; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ data[i]];
    return crc;
}

uint32_t littleEndian32 (const uint8_t* b) noexcept
{
    return (uint32_t) b[0] | ((uint32_t) b[1] << 8) | ((uint32_t) b[2] << 16) | ((uint32_t) b[3] << 24);
}

// The page at the start of `b` (`avail` bytes readable), when it is whole
// there and its CRC holds.
bool parseOggPage (const uint8_t* b, int64_t avail, OggPage& page)
{
    if (avail < 27 || std::memcmp (b, "OggS", 4) != 0 || b[4] != 0)
        return false;
    const int segments = b[26];
    if (avail < 27 + segments)
        return false;
    int64_t body = 0;
    int completed = 0;
    for (int i = 0; i < segments; ++i)
    {
        body += b[27 + i];
        completed += b[27 + i] < 255 ? 1 : 0;
    }
    const int64_t bytes = 27 + segments + body;
    if (avail < bytes)
        return false;

    // The CRC runs over the whole page with its own field taken as zero.
    const uint8_t zero[4] = {};
    const auto crc = oggCrc (oggCrc (oggCrc (0, b, 22), zero, 4), b + 26, (size_t) (bytes - 26));
    if (crc != littleEndian32 (b + 22))
        return false;

    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | b[6 + i];
    page.granule = (int64_t) granule;
    page.serial = littleEndian32 (b + 14);
    page.bytes = bytes;
    page.completed = completed;
    page.firstOfStream = (b[5] & 0x02) != 0;
    return true;
}

bool readOggBytesAt (juce::InputStream& in, int64_t position, void* dest, int count)
{
    return in.setPosition (position) && in.read (dest, count) == count;
}

// Half the long block of the stream whose identification header opens the
// file ("\x01vorbis" in the first page); 0 when there is none.
int64_t vorbisLongBlockHalf (juce::InputStream& in, int64_t fileSize)
{
    std::vector<uint8_t> first ((size_t) std::min<int64_t> (fileSize, kOggMaxPageBytes));
    OggPage page;
    if (first.empty() || ! readOggBytesAt (in, 0, first.data(), (int) first.size())
        || ! parseOggPage (first.data(), (int64_t) first.size(), page) || ! page.firstOfStream)
        return 0;
    const uint8_t* packet = first.data() + 27 + first[26];
    if (page.bytes - 27 - first[26] < 30 || std::memcmp (packet, "\x01vorbis", 7) != 0)
        return 0;
    const int longExponent = packet[28] >> 4;
    if (longExponent < 6 || longExponent > 13)
        return 0;
    return ((int64_t) 1 << longExponent) / 2;
}

// True when the file's last page and the one before it are whole and
// agree: the last granule is no more than the one before plus what the last
// page's packets can decode to.
bool lastOggPagesAgree (juce::InputStream& in, int64_t fileSize, int64_t packetFrames)
{
    const int64_t window = std::min (fileSize, 2 * kOggMaxPageBytes);
    std::vector<uint8_t> tail ((size_t) window);
    if (! readOggBytesAt (in, fileSize - window, tail.data(), (int) window))
        return false;

    OggPage last, before;
    int64_t lastStart = -1;
    for (int64_t p = window - 27; p >= 0 && lastStart < 0; --p)
        if (tail[(size_t) p] == 'O' && parseOggPage (tail.data() + p, window - p, last) && p + last.bytes == window)
            lastStart = p;
    if (lastStart < 0 || last.granule < 0)
        return false;
    for (int64_t p = lastStart - 27; p >= 0; --p)
        if (tail[(size_t) p] == 'O' && parseOggPage (tail.data() + p, lastStart - p, before) && p + before.bytes == lastStart)
            return before.serial == last.serial && before.granule >= 0
                   && last.granule <= before.granule + last.completed * packetFrames;
    return false;
}

// The bound of the header comment over every page, front to back. Pages of
// a stream chained after the first count at the most any packet can give.
int64_t boundOggPages (juce::InputStream& in, int64_t fileSize, int64_t packetFrames)
{
    juce::BufferedInputStream buffered (in, 1 << 16);
    std::vector<uint8_t> page ((size_t) kOggMaxPageBytes);
    bool started = false;
    uint32_t serial = 0;
    int64_t length = 0;
    int64_t chained = 0;

    int64_t pos = 0;
    while (pos + 27 <= fileSize)
    {
        const int count = (int) std::min<int64_t> (kOggMaxPageBytes, fileSize - pos);
        if (! readOggBytesAt (buffered, pos, page.data(), count))
            break;
        OggPage p;
        if (! parseOggPage (page.data(), count, p))
        {
            // Not a whole page here: the decoder looks for the next one.
            int64_t next = 1;
            while (next + 4 <= count && std::memcmp (page.data() + next, "OggS", 4) != 0)
                ++next;
            pos += next + 4 <= count ? next : std::max<int64_t> (1, count - 3);
            continue;
        }
        pos += p.bytes;

        if (! started)
        {
            started = true;
            serial = p.serial;
        }
        if (p.serial != serial)
        {
            chained += p.completed * kVorbisMaxPacketFrames;
            continue;
        }
        const int64_t most = length + p.completed * packetFrames;
        length = p.granule >= 0 ? std::min (p.granule, most) : most;
    }
    return length + chained;
}
} // namespace

int64_t oggVorbisFramesInFile (const juce::File& file, int64_t announced)
{
    if (announced <= 0 || ! isRegularFile (file))
        return -1;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return -1;
    const int64_t fileSize = in.getTotalLength();

    const int64_t packetFrames = vorbisLongBlockHalf (in, fileSize);
    if (packetFrames <= 0)
        return -1;
    if (announced / kOggPlausibleFramesPerByte <= fileSize && lastOggPagesAgree (in, fileSize, packetFrames))
        return announced;
    return boundOggPages (in, fileSize, packetFrames);
}
} // namespace plinova
