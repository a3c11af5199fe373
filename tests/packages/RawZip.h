/*
 * Writes a zip archive into memory from a list of entries, without checking that they make sense.
 * The add methods append entries with a correct CRC, and build lays out the local headers with
 * their data, then the central directory, then the end record. The entry list is public, so a test
 * can alter an entry between adding it and calling build. Both headers of an entry come from the
 * same fields, so a false value shows up in both.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace plinova::test
{
// Builds zip archives byte by byte, so tests can write what no honest writer
// would: lying sizes, duplicate names, link entries, a directory offset past the end.
class RawZip
{
public:
    struct Entry
    {
        juce::String name;
        juce::MemoryBlock stored;     // the bytes as they lie in the archive
        // Only a label for the header: build writes the stored bytes as they are and compresses
        // nothing.
        int method = 0;               // 0 stored, 8 deflated
        juce::uint32 crc = 0;
        juce::uint32 uncompressedSize = 0;
        // The upper 16 bits hold a Unix mode, here a regular file with rw-r--r--: octal 0100644 is
        // 0x81A4, giving 0x81A40000. A mode of 0120777 would mark a symbolic link instead.
        juce::uint32 externalAttributes = (0100644u << 16);
        std::string nameBytes; // when set, the name as these bytes, UTF-8 or not
        juce::uint16 flags = 0x0800;  // general purpose flags: the name is UTF-8
        std::string extra;            // extra fields, in the local and the central header
    };

    static juce::uint32 crcOf (const void* data, size_t size)
    {
        return (juce::uint32) crc32 (0, static_cast<const Bytef*> (data), (uInt) size);
    }

    static juce::MemoryBlock rawDeflate (const juce::MemoryBlock& input)
    {
        // The negative window size of -15 gives a bare deflate stream without zlib header and
        // checksum, which is the form zip method 8 holds.
        z_stream z {};
        deflateInit2 (&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case, so that the single deflate call with Z_FINISH can write the
        // whole stream. The block is cut to the bytes really written afterwards.
        juce::MemoryBlock out (deflateBound (&z, (uLong) input.getSize()) + 64);
        z.next_in = (Bytef*) input.getData();
        z.avail_in = (uInt) input.getSize();
        z.next_out = (Bytef*) out.getData();
        z.avail_out = (uInt) out.getSize();
        deflate (&z, Z_FINISH);
        out.setSize (z.total_out);
        deflateEnd (&z);
        return out;
    }

    void addStored (const juce::String& name, const juce::String& text)
    {
        Entry e;
        e.name = name;
        e.stored = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
        e.crc = crcOf (e.stored.getData(), e.stored.getSize());
        e.uncompressedSize = (juce::uint32) e.stored.getSize();
        entries.push_back (e);
    }

    // A stored entry whose name is the bytes given.
    void addStoredNamed (const std::string& nameBytes, const juce::String& text)
    {
        addStored ({}, text);
        entries.back().nameBytes = nameBytes;
    }

    // The CRC is that of the uncompressed data, as zip requires, while declaredSize goes into the
    // headers unchecked. Passing 10 for 1000 bytes of data gives an entry whose size is false but
    // whose CRC is right.
    void addDeflated (const juce::String& name, const juce::MemoryBlock& data, juce::uint32 declaredSize)
    {
        Entry e;
        e.name = name;
        e.method = 8;
        e.stored = rawDeflate (data);
        e.crc = crcOf (data.getData(), data.getSize());
        e.uncompressedSize = declaredSize;
        entries.push_back (e);
    }

    // Both parameters change only what the end record says; the directory itself stays where it
    // is. With a directory at byte 100, a shift of 1000 declares it at 1100. A negative declared
    // size means the real one is written, while 0 is taken as a declared size.
    juce::MemoryBlock build (juce::int64 directoryOffsetShift = 0, juce::int64 declaredDirectorySize = -1) const
    {
        juce::MemoryOutputStream out;
        std::vector<juce::uint32> offsets;
        for (const auto& e : entries)
        {
            // Taken before the signature is written, as the central directory must point at the
            // start of the local header.
            offsets.push_back ((juce::uint32) out.getPosition());
            out.writeInt (0x04034b50);
            writeCommonFields (out, e);
            out.write (nameOf (e).data(), nameOf (e).size());
            out.write (e.extra.data(), e.extra.size());
            out.write (e.stored.getData(), e.stored.getSize());
        }
        const auto directoryStart = (juce::uint32) out.getPosition();
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& e = entries[i];
            out.writeInt (0x02014b50);
            // The high byte 3 names Unix as the host system, which is why readers take the upper
            // half of the external attributes as a file mode.
            out.writeShort ((short) (0x0300 | 20));
            writeCommonFields (out, e);
            // Comment length, disk number and internal attributes, all zero, must fill these
            // places for the fields after them to line up.
            out.writeShort (0);
            out.writeShort (0);
            out.writeShort (0);
            out.writeInt ((int) e.externalAttributes);
            out.writeInt ((int) offsets[i]);
            out.write (nameOf (e).data(), nameOf (e).size());
            out.write (e.extra.data(), e.extra.size());
        }
        // Must be computed before the end record is written, since that moves the position on.
        const auto directorySize = (juce::uint32) out.getPosition() - directoryStart;
        out.writeInt (0x06054b50);
        out.writeShort (0);
        out.writeShort (0);
        out.writeShort ((short) entries.size());
        out.writeShort ((short) entries.size());
        out.writeInt ((int) (declaredDirectorySize >= 0 ? (juce::uint32) declaredDirectorySize : directorySize));
        out.writeInt ((int) (directoryStart + directoryOffsetShift));
        out.writeShort (0);
        return out.getMemoryBlock();
    }

    std::vector<Entry> entries;

private:
    // Gives both the length field and the name bytes, so the two agree even for a name that is not
    // UTF-8.
    static std::string nameOf (const Entry& e)
    {
        return e.nameBytes.empty() ? e.name.toStdString() : e.nameBytes;
    }

    // Version needed, flags, method, time, date, CRC, sizes, name and extra lengths.
    static void writeCommonFields (juce::MemoryOutputStream& out, const Entry& e)
    {
        out.writeShort (20);
        out.writeShort ((short) e.flags);
        out.writeShort ((short) e.method);
        out.writeShort (0);
        // The DOS date for 1 January 1980: day 1 plus month 1 shifted left by 5 gives 33, or 0x21.
        // A zero would mean month 0 and day 0.
        out.writeShort (0x21);
        out.writeInt ((int) e.crc);
        out.writeInt ((int) e.stored.getSize());
        out.writeInt ((int) e.uncompressedSize);
        out.writeShort ((short) nameOf (e).size());
        out.writeShort ((short) e.extra.size());
    }
};
} // namespace plinova::test
