#include "engine/OggFileFrames.h"

#include "platform/OpenedFileInputStream.h"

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
// Capture patterns tried for each of the last two pages.
constexpr int kOggMaxTailCandidates = 16;
// The walk over every page checks each page's CRC, and gives up once it has
// checked this many times the file's size (a file of capture patterns whose
// pages overlap): the file is then bounded by its bytes alone.
constexpr int64_t kOggMaxCheckedBytesPerByte = 64;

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

    // Each page is looked for among a few capture patterns only: a file made
    // of little but patterns would otherwise take time in the square of its
    // size.
    auto findPageEndingAt = [&] (int64_t end, OggPage& page) -> int64_t
    {
        int tried = 0;
        for (int64_t p = end - 27; p >= 0 && tried < kOggMaxTailCandidates; --p)
        {
            if (tail[(size_t) p] != 'O' || std::memcmp (tail.data() + p, "OggS", 4) != 0)
                continue;
            ++tried;
            if (parseOggPage (tail.data() + p, end - p, page) && p + page.bytes == end)
                return p;
        }
        return -1;
    };

    OggPage last, before;
    const int64_t lastStart = findPageEndingAt (window, last);
    if (lastStart < 0 || last.granule < 0 || findPageEndingAt (lastStart, before) < 0)
        return false;
    return before.serial == last.serial && before.granule >= 0
           && last.granule <= before.granule + last.completed * packetFrames;
}

// The bytes of the page whose header starts `b` (27 bytes and its lacing
// values readable), 0 when they are not there.
int64_t oggPageBytes (const uint8_t* b, int64_t avail)
{
    if (avail < 27 || avail < 27 + b[26])
        return 0;
    int64_t bytes = 27 + b[26];
    for (int i = 0; i < b[26]; ++i)
        bytes += b[27 + i];
    return bytes;
}

// The position of the next capture pattern "OggS" from `pos` on; the end of
// the file when there is none.
int64_t nextOggCapture (juce::InputStream& in, int64_t pos, int64_t fileSize)
{
    std::vector<uint8_t> chunk ((size_t) 1 << 16);
    while (pos + 4 <= fileSize)
    {
        const int count = (int) std::min<int64_t> ((int64_t) chunk.size(), fileSize - pos);
        if (! readOggBytesAt (in, pos, chunk.data(), count))
            break;
        for (int i = 0; i + 4 <= count; ++i)
            if (chunk[(size_t) i] == 'O' && std::memcmp (chunk.data() + i, "OggS", 4) == 0)
                return pos + i;
        pos += count - 3;
    }
    return fileSize;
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

    int64_t hashed = 0;
    int64_t pos = 0;
    while (pos + 27 <= fileSize)
    {
        if (hashed > kOggMaxCheckedBytesPerByte * fileSize)
            return fileSize * kVorbisMaxPacketFrames;

        // The header and its lacing values, then the page as long as they say.
        OggPage p;
        const int head = (int) std::min<int64_t> (27 + 255, fileSize - pos);
        bool whole = readOggBytesAt (buffered, pos, page.data(), head) && std::memcmp (page.data(), "OggS", 4) == 0;
        if (whole)
        {
            const int64_t bytes = oggPageBytes (page.data(), head);
            whole = bytes > 0 && pos + bytes <= fileSize && readOggBytesAt (buffered, pos, page.data(), (int) bytes);
            if (whole)
            {
                hashed += bytes;
                whole = parseOggPage (page.data(), bytes, p);
            }
        }
        if (! whole)
        {
            // Not a whole page here: the decoder looks for the next one.
            pos = nextOggCapture (buffered, pos + 1, fileSize);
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

int64_t oggVorbisFramesInFile (const juce::File& file, int64_t announced, bool mayWalk)
{
    if (announced <= 0)
        return -1;
    OpenedFileInputStream in (file);
    return in.openedOk() ? oggVorbisFramesInStream (in, announced, mayWalk) : -1;
}

int64_t oggVorbisFramesInStream (juce::InputStream& in, int64_t announced, bool mayWalk)
{
    if (announced <= 0)
        return -1;
    const int64_t fileSize = in.getTotalLength();

    const int64_t packetFrames = vorbisLongBlockHalf (in, fileSize);
    if (packetFrames <= 0)
        return -1;
    if (announced / kOggPlausibleFramesPerByte <= fileSize && lastOggPagesAgree (in, fileSize, packetFrames))
        return announced;
    if (! mayWalk)
        return -2;
    return boundOggPages (in, fileSize, packetFrames);
}
} // namespace plinova
