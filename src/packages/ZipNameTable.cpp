/*
 * Works out the name each central directory entry is filed under, hashes it, and counts how many
 * names share a slot. forEachDirectoryEntry walks the raw bytes and hands entries to a visitor:
 * mostNamesInOneSlot collects hashes that way and folds them by slotsForEntries, while
 * firstEntryWithNulInName stops at its first match. fileNameOfEntry works in a fixed order: NUL
 * bytes to spaces, then the Unicode path field, then the encoding guess. Apart from the CRC table,
 * which is built once, no state outlives a call.
 */
#include "packages/ZipNameTable.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace plinova::zipNameTable
{
namespace
{
// Joining the bytes by shifts makes the result independent of the machine's byte order and of
// alignment: 0x75 0x70 gives 0x7075. The caller must already know that two bytes are there.
std::uint16_t nameTableLe16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }
std::uint32_t nameTableLe32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

constexpr std::uint32_t djb2Start = 5381;
constexpr std::uint16_t unicodePathFieldId = 0x7075;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50u;
constexpr size_t centralHeaderSize = 46;

// Code page 437 to Unicode, as libzip converts names.
constexpr std::uint16_t cp437ToUnicode[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0
};

// libzip's guess at a name's encoding: plain ASCII (printable, tab, CR,
// LF), "looks like UTF-8" (every other byte starts a two- to four-byte
// sequence whose following bytes are continuation bytes; overlong forms and
// surrogates pass), or CP437 for anything else.
bool isTakenAsCp437 (const unsigned char* text, size_t length)
{
    // An empty name never enters the loop and so counts as plain text.
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t')
            continue;
        size_t following = 0;
        if ((c & 0xe0) == 0xc0)
            following = 1;
        else if ((c & 0xf0) == 0xe0)
            following = 2;
        else if ((c & 0xf8) == 0xf0)
            following = 3;
        else
            return true;
        // The last byte of the sequence must lie inside the text, and this test keeps the reads
        // below in range. A lone 0xC3 at the end of a name gives i + 1 == length, so the name is
        // CP437.
        if (i + following >= length)
            return true;
        for (size_t j = 1; j <= following; ++j)
            if ((text[i + j] & 0xc0) != 0x80)
                return true;
        // Skips the continuation bytes just checked; the loop's own ++i steps over the lead byte.
        i += following;
    }
    return false;
}

std::uint32_t hashBytes (const std::string& bytes)
{
    auto value = djb2Start;
    // The cast keeps bytes from 0x80 up positive where char is signed; without it they would be
    // subtracted and the hash would differ. Unsigned arithmetic wraps at 32 bits. For "a" the
    // result is 5381 * 33 + 97 = 177670.
    for (const auto c : bytes)
        value = value * 33u + (unsigned char) c;
    return value;
}

// The name converted from CP437 to UTF-8.
std::string cp437AsUtf8 (const unsigned char* name, size_t length)
{
    std::string utf8;
    // The table holds 16-bit values, so a byte grows to at most three.
    utf8.reserve (length * 3);
    for (size_t i = 0; i < length; ++i)
    {
        const std::uint32_t codePoint = cp437ToUnicode[name[i]];
        if (codePoint < 0x80)
            utf8 += (char) codePoint;
        else if (codePoint < 0x800)
        {
            // Two-byte form: 0x82 maps to U+00E9, which becomes 0xC3 0xA9.
            utf8 += (char) (0xc0 | (codePoint >> 6));
            utf8 += (char) (0x80 | (codePoint & 0x3f));
        }
        else
        {
            utf8 += (char) (0xe0 | (codePoint >> 12));
            utf8 += (char) (0x80 | ((codePoint >> 6) & 0x3f));
            utf8 += (char) (0x80 | (codePoint & 0x3f));
        }
    }
    return utf8;
}

std::array<std::uint32_t, 256> makeCrc32Table()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n)
    {
        auto c = n;
        // One step per bit of n, lowest bit first, so the table fits the right-shifting loop in
        // crc32Of.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The zip format's CRC-32 (as zlib's crc32 computes it).
std::uint32_t crc32Of (const unsigned char* bytes, size_t length)
{
    // Built on the first call and only read afterwards; the language makes that first construction
    // thread-safe.
    static const auto table = makeCrc32Table();
    std::uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// The data of the first Unicode path field among the extra fields, or null.
const unsigned char* unicodePathField (const unsigned char* extra, size_t extraLength, size_t& fieldLength)
{
    // Each field is a two-byte id, a two-byte data length and then the data. One to three bytes
    // left at the end cannot hold a field header and are ignored.
    size_t at = 0;
    while (at + 4 <= extraLength)
    {
        const auto id = nameTableLe16 (extra + at);
        const size_t length = nameTableLe16 (extra + at + 2);
        if (at + 4 + length > extraLength)
            return nullptr; // libzip refuses the entry: its hash does not matter
        if (id == unicodePathFieldId)
        {
            // Set only when a field is returned, so callers must look at the pointer first. Later
            // fields with the same id are not looked at.
            fieldLength = length;
            return extra + at + 4;
        }
        at += 4 + length;
    }
    return nullptr;
}

// Calls visit (index, name, nameLength, extra, extraLength) for each entry
// of the central directory, in order, as long as whole entries follow.
template <typename Visit>
void forEachDirectoryEntry (const unsigned char* directory, size_t size, Visit&& visit)
{
    size_t at = 0;
    // The size test comes first, because reading the signature needs the bytes to be there. Any
    // other signature ends the walk, so records after the entries are not visited.
    for (std::int64_t index = 0; at + centralHeaderSize <= size && nameTableLe32 (directory + at) == centralHeaderSignature;
         ++index)
    {
        const auto* header = directory + at;
        const size_t nameLength = nameTableLe16 (header + 28);
        const size_t extraLength = nameTableLe16 (header + 30);
        // The comment length at offset 32 counts towards the entry's size although visitors do not
        // get the comment; without it the next header would be looked for too early. Three 16-bit
        // lengths plus 46 make at most 196651, and at least 46, so the walk always advances.
        const size_t entrySize = centralHeaderSize + nameLength + extraLength + nameTableLe16 (header + 32);
        // Checked before the visitor runs, so name and extra fields handed to it lie wholly inside
        // the directory.
        if (at + entrySize > size)
            return;
        const auto* name = header + centralHeaderSize;
        if (! visit (index, name, nameLength, name + nameLength, extraLength))
            return;
        at += entrySize;
    }
}
} // namespace

std::string fileNameOfEntry (const unsigned char* name, size_t nameLength, const unsigned char* extra,
                             size_t extraLength)
{
    // libzip reads a stored name with each NUL byte as a space, and checks a
    // Unicode path field's CRC-32 against the name so read.
    std::string stored (reinterpret_cast<const char*> (name), nameLength);
    std::replace (stored.begin(), stored.end(), '\0', ' ');
    // Taken after the replacement; stored is not changed again, so the pointer stays valid.
    const auto* storedBytes = reinterpret_cast<const unsigned char*> (stored.data());

    // The field's data is one version byte, four CRC bytes and the name, so more than 5 bytes
    // means a name of at least one byte. That length test must precede the reads of field[0] and
    // field + 1. A NUL inside the field's name makes isTakenAsCp437 true, so such a field is
    // passed over and the result holds no NUL.
    size_t fieldLength = 0;
    if (const auto* field = unicodePathField (extra, extraLength, fieldLength);
        field != nullptr && fieldLength > 5 && field[0] == 1
        && nameTableLe32 (field + 1) == crc32Of (storedBytes, stored.size())
        && ! isTakenAsCp437 (field + 5, fieldLength - 5))
        return std::string (reinterpret_cast<const char*> (field + 5), fieldLength - 5);

    return isTakenAsCp437 (storedBytes, stored.size()) ? cp437AsUtf8 (storedBytes, stored.size()) : stored;
}

std::uint32_t hashOfEntryName (const unsigned char* name, size_t nameLength, const unsigned char* extra,
                               size_t extraLength)
{
    return hashBytes (fileNameOfEntry (name, nameLength, extra, extraLength));
}

std::uint32_t slotsForEntries (std::uint64_t entries)
{
    // No entries means no slots, so a caller must not take a hash modulo this result without
    // checking.
    if (entries == 0)
        return 0;
    // For 7 entries this is 9.33, cut to 9; the rounding below then gives 16 slots.
    const double needed = (double) entries / 0.75;
    std::uint32_t v = needed > 4294967295.0 ? 0xffffffffu : (std::uint32_t) needed;
    // 0x80000000 is the highest power of two in 32 bits; rounding up anything above it would wrap
    // to 0.
    if (v > 0x80000000u)
        return 0x80000000u;
    // The next power of two at or above v.
    --v;
    // Copies the highest set bit into every lower one, so adding 1 gives a power of two. The
    // decrement before it keeps exact powers as they are: 8 becomes 7 and returns to 8, while 9
    // becomes 8, then 15, then 16.
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

size_t mostNamesInOneSlot (const unsigned char* directory, size_t size)
{
    std::vector<std::uint32_t> hashes;
    forEachDirectoryEntry (directory, size,
                  [&hashes] (std::int64_t, const unsigned char* name, size_t nameLength, const unsigned char* extra,
                             size_t extraLength)
                  {
                      hashes.push_back (hashOfEntryName (name, nameLength, extra, extraLength));
                      return true;
                  });
    if (hashes.empty())
        return 0;

    // Sorted, not hashed again: the values come from outside.
    const auto slots = slotsForEntries (hashes.size());
    // Different hashes can share a slot: with 8 slots, 5 and 13 both go to slot 5. The early
    // return for no entries keeps slots above 0 here.
    for (auto& h : hashes)
        h %= slots;
    std::sort (hashes.begin(), hashes.end());
    size_t most = 0;
    // After sorting, each slot's names form one run from i up to j: slots 1, 1, 3 give runs of 2
    // and 1, so the answer is 2. Entries with the same name count separately.
    for (size_t i = 0; i < hashes.size();)
    {
        size_t j = i + 1;
        while (j < hashes.size() && hashes[j] == hashes[i])
            ++j;
        most = std::max (most, j - i);
        i = j;
    }
    return most;
}

std::int64_t firstEntryWithNulInName (const unsigned char* directory, size_t size)
{
    std::int64_t found = -1;
    forEachDirectoryEntry (directory, size,
                  [&found] (std::int64_t index, const unsigned char* name, size_t nameLength, const unsigned char*, size_t)
                  {
                      // Looks at the raw bytes, since fileNameOfEntry would already have turned
                      // the NUL into a space. Returning true goes on to the next entry.
                      if (std::find (name, name + nameLength, (unsigned char) 0) == name + nameLength)
                          return true;
                      found = index;
                      return false;
                  });
    return found;
}
} // namespace plinova::zipNameTable
