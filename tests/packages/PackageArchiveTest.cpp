#include "common/ArchiveNameBytes.h"
#include "common/TestSupport.h"
#include "packages/PackageArchiveEntryStream.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "packages/PackageTestSupport.h"
#include "packages/RawZip.h"
#include "packages/ZipNameTable.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace plinova;

namespace
{
juce::MemoryBlock pcmLike (size_t bytes, juce::uint32 seed)
{
    juce::MemoryBlock block (bytes);
    auto* p = static_cast<juce::int16*> (block.getData());
    juce::Random random ((juce::int64) seed);
    for (size_t i = 0; i < bytes / 2; ++i)
        p[i] = (juce::int16) (std::sin ((double) i * 0.01) * 12000.0 + random.nextInt (200));
    return block;
}

juce::String checksumManifestFor (PackageArchiveWriter& writer, const std::vector<packageIntegrity::ChecksumEntry>& entries)
{
    return packageIntegrity::buildChecksumManifest (entries, {});
}

struct OpenCase
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
};
} // namespace

TEST (PackageArchive, SharedWriterArchivesPassZipTools)
{
    test::TempFolder temp;
    const auto media = temp.file ("tone.wav");
    const auto pcm = pcmLike (300000, 1);
    media.replaceWithData (pcm.getData(), pcm.getSize());

    for (const auto compression : { PackageArchiveWriter::Compression::deflate6, PackageArchiveWriter::Compression::stored })
    {
        for (const bool zip64 : { false, true })
        {
            PackageArchiveWriter writer;
            writer.setForceZip64 (zip64);
            writer.addText ("manifest.json", "{\"package_format_version\": \"1\"}");
            writer.addFile ("media/assets/0000abcd/tone.wav", media, compression);
            const std::vector<packageIntegrity::ChecksumEntry> listed {
                { "manifest.json", {}, writer.dataOf (0) },
                { "media/assets/0000abcd/tone.wav", media, nullptr } };
            writer.addText (packageIntegrity::checksumManifestPath, checksumManifestFor (writer, listed));

            const auto archive = temp.file (juce::String ("p") + (zip64 ? "64" : "") + (compression == PackageArchiveWriter::Compression::stored ? "s" : "d") + ".zip");
            juce::String error;
            ASSERT_TRUE (writer.writeTo (archive, nullptr, {}, error)) << error;

            const auto q = test::shellQuote (archive.getFullPathName());
            juce::String out;
            EXPECT_EQ (test::runCommand ("zipinfo " + q, &out), 0) << out;
            EXPECT_TRUE (out.contains (compression == PackageArchiveWriter::Compression::stored ? "stor" : "defN")) << out;
            EXPECT_EQ (test::runCommand ("unzip -t " + q, &out), 0) << out;

            const auto extracted = temp.file ("x" + archive.getFileNameWithoutExtension());
            EXPECT_EQ (test::runCommand ("unzip -q -o " + q + " -d " + test::shellQuote (extracted.getFullPathName()), &out), 0) << out;
            EXPECT_EQ (test::runCommand ("cd " + test::shellQuote (extracted.getFullPathName())
                                             + " && sha256sum -c --strict checksums/files.sha256", &out), 0) << out;

            if (zip64)
            {
                // Every local header carries a Zip64 extra field (id 0x0001).
                juce::MemoryBlock bytes;
                archive.loadFileAsData (bytes);
                const auto* p = static_cast<const unsigned char*> (bytes.getData());
                int headers = 0, zip64Headers = 0;
                for (size_t i = 0; i + 30 < bytes.getSize(); ++i)
                {
                    if (p[i] != 'P' || p[i + 1] != 'K' || p[i + 2] != 3 || p[i + 3] != 4)
                        continue;
                    const int nameLength = p[i + 26] | (p[i + 27] << 8);
                    const int extraLength = p[i + 28] | (p[i + 29] << 8);
                    ++headers;
                    if (extraLength >= 4 && p[i + 30 + nameLength] == 1 && p[i + 31 + nameLength] == 0)
                        ++zip64Headers;
                }
                EXPECT_EQ (headers, 3);
                EXPECT_EQ (zip64Headers, 3);
            }
            EXPECT_EQ (packageIntegrity::verifyPackageFile (archive, nullptr, {}).status, packageIntegrity::VerifyStatus::verified);
        }
    }
}

// A package is read through the one open that checked it: a FIFO under its
// name is refused at once, naming it; one put there after the open changes
// nothing of what is read. A FIFO as an entry's source fails the write and
// the checksums at once.
TEST (PackageArchive, APackageIsReadThroughTheOpenThatCheckedIt)
{
    test::TempFolder temp;
    const auto fifo = temp.file ("pipe.plinovapkg");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    {
        PackageArchiveReader reader;
        juce::String reason;
        EXPECT_EQ (reader.open (fifo, reason), PackageArchiveReader::OpenResult::cannotOpenFile);
        EXPECT_EQ (reason, "cannot open " + fifo.getFullPathName() + ": not a regular file");

        PackageArchiveWriter writer;
        writer.addFile ("media/assets/pipe.wav", fifo);
        EXPECT_FALSE (writer.writeTo (temp.file ("out.zip"), nullptr, {}, reason));
        EXPECT_TRUE (packageIntegrity::buildChecksumManifest ({ { "media/assets/pipe.wav", fifo, nullptr } }, {}).isEmpty());
    }

    const auto package = temp.file ("show.plinovapkg");
    {
        PackageArchiveWriter writer;
        writer.addText ("manifest.json", "{\"package_format_version\": \"1\"}");
        juce::String error;
        ASSERT_TRUE (writer.writeTo (package, nullptr, {}, error)) << error;
    }
    PackageArchiveReader reader;
    juce::String reason;
    ASSERT_EQ (reader.open (package, reason), PackageArchiveReader::OpenResult::ok) << reason;
    ASSERT_EQ (std::rename (fifo.getFullPathName().toRawUTF8(), package.getFullPathName().toRawUTF8()), 0);
    juce::String text;
    EXPECT_TRUE (reader.readEntryAsText ("manifest.json", 1024, text, reason)) << reason;
    EXPECT_EQ (text, "{\"package_format_version\": \"1\"}");
}

TEST (PackageArchive, WriterCancelLeavesNothing)
{
    test::TempFolder temp;
    const auto media = temp.file ("big.wav");
    const auto pcm = pcmLike (4 << 20, 2);
    media.replaceWithData (pcm.getData(), pcm.getSize());

    PackageArchiveWriter writer;
    writer.addFile ("media/assets/big.wav", media);
    std::atomic<int> polls { 0 };
    juce::String error;
    const auto target = temp.file ("out.zip");
    EXPECT_FALSE (writer.writeTo (target, nullptr, [&polls] { return ++polls > 2; }, error));
    EXPECT_EQ (error, "canceled");
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (PackageArchive, HostileArchivesAreRefused)
{
    test::TempFolder temp;
    const auto zeros = [] (size_t n) { juce::MemoryBlock b (n, true); return b; };

    const OpenCase refusedAtOpen[] = {
        { "duplicate names", [] { test::RawZip z; z.addStored ("a.txt", "1"); z.addStored ("a.txt", "2"); return z.build(); } },
        { "symbolic link entry", [] { test::RawZip z; z.addStored ("link", "/etc/passwd"); z.entries.back().externalAttributes = (0120777u << 16); return z.build(); } },
        { "directory offset past the end", [] { test::RawZip z; z.addStored ("a.txt", "1"); return z.build (1 << 20); } },
        { "directory over 64 MiB", [] { test::RawZip z; z.addStored ("a.txt", "1"); return z.build (0, (juce::int64) 65 << 20); } },
    };
    for (const auto& c : refusedAtOpen)
    {
        const auto block = c.make();
        const auto file = temp.file (juce::String (c.name).replace (" ", "_") + ".zip");
        test::writeBytes (file, block);
        PackageArchiveReader reader;
        juce::String reason;
        EXPECT_EQ (reader.open (file, reason), PackageArchiveReader::OpenResult::damaged) << c.name;
        EXPECT_FALSE (reader.isOpen()) << c.name;
        EXPECT_EQ (packageIntegrity::verifyPackageFile (file, nullptr, {}).status, packageIntegrity::VerifyStatus::failed) << c.name;
    }

    // Entries that open but whose data lies about its size.
    test::RawZip bomb;
    bomb.addDeflated ("media/assets/bomb.wav", zeros (8 << 20), 1000);
    test::RawZip shortEntry;
    shortEntry.addDeflated ("media/assets/short.wav", zeros (1000), 5000);
    for (auto* z : { &bomb, &shortEntry })
    {
        const auto block = z->build();
        PackageArchiveReader reader;
        juce::String reason;
        ASSERT_EQ (reader.openFromMemory (block.getData(), block.getSize(), reason), PackageArchiveReader::OpenResult::ok) << reason;
        const auto extractTo = temp.file ("extract");
        EXPECT_FALSE (reader.extractEntry (0, extractTo, "out.wav", {}, reason));
        EXPECT_EQ (extractTo.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << reason;

        auto stream = reader.createStreamForEntry (0);
        ASSERT_NE (stream, nullptr);
        juce::String hex;
        EXPECT_EQ (packageIntegrity::sha256HexWithCng (*stream, hex, {}), packageIntegrity::CngHashResult::readFailed);
    }

    // Listed in a checksum manifest, such an entry fails the verification
    // with the reason it could not be hashed.
    const struct
    {
        test::RawZip* zip;
        const char* path;
        const char* reason;
    } lying[] = {
        { &bomb, "media/assets/bomb.wav", "entry inflates past its declared size" },
        { &shortEntry, "media/assets/short.wav", "entry ends before its declared size" },
    };
    for (const auto& l : lying)
    {
        auto listed = *l.zip;
        listed.addStored (packageIntegrity::checksumManifestPath,
                          juce::String::repeatedString ("0", 64) + "  " + l.path + "\n");
        const auto file = temp.file (juce::String (l.path).fromLastOccurrenceOf ("/", false, false) + ".zip");
        test::writeBytes (file, listed.build());
        const auto verified = packageIntegrity::verifyPackageFile (file, nullptr, {});
        EXPECT_EQ (verified.status, packageIntegrity::VerifyStatus::failed);
        EXPECT_EQ (verified.message, juce::String ("Could not hash package entry: ") + l.path + ": " + l.reason);
    }

    // Text entries are read only up to their limit.
    test::RawZip hugeJson;
    hugeJson.addDeflated ("manifest.json", zeros ((size_t) PackageJson::maxJsonBytes + 1), (juce::uint32) PackageJson::maxJsonBytes + 1);
    const auto block = hugeJson.build();
    PackageArchiveReader reader;
    juce::String reason, text;
    ASSERT_EQ (reader.openFromMemory (block.getData(), block.getSize(), reason), PackageArchiveReader::OpenResult::ok);
    EXPECT_FALSE (reader.readEntryAsText ("manifest.json", PackageJson::maxJsonBytes, text, reason));

    juce::var parsed;
    EXPECT_FALSE (PackageJson::parse (juce::String::repeatedString ("[", 100000), parsed, reason));

    // A checksum manifest that declares more than 64 MiB is not read: the package fails.
    test::RawZip hugeManifest;
    hugeManifest.addDeflated (packageIntegrity::checksumManifestPath, zeros (1000), (juce::uint32) (65 << 20));
    const auto manifestFile = temp.file ("huge-manifest.zip");
    test::writeBytes (manifestFile, hugeManifest.build());
    const auto verified = packageIntegrity::verifyPackageFile (manifestFile, nullptr, {});
    EXPECT_EQ (verified.status, packageIntegrity::VerifyStatus::failed);
    EXPECT_EQ (verified.message, "Could not read checksum manifest");
}

// An entry name becomes text only when it is UTF-8: an overlong form, a
// surrogate or a stray byte makes the archive damaged, with the entry's
// position as the reason, whether the name says it is UTF-8 or not. Names in
// any language stay readable.
TEST (PackageArchive, EntryNamesThatAreNotUtf8RefuseTheArchive)
{
    test::TempFolder temp;
    struct Case
    {
        const char* what;
        std::string name;
        bool markedUtf8;
        bool refused;
    };
    const Case cases[] = {
        { "overlong NUL", "media/assets/\xc0\x80.wav", true, true },
        { "overlong dots", "media/assets/\xc0\xae\xc0\xae/up.wav", true, true },
        { "overlong dots, not marked", "media/assets/\xc0\xae\xc0\xae/up.wav", false, true },
        { "a thousand overlong letters", test::overlongEntryName(), true, true },
        { "a thousand overlong letters, not marked", test::overlongEntryName(), false, true },
        { "surrogate", "media/assets/\xed\xa0\x80.wav", true, true },
        { "beyond U+10FFFF", "media/assets/\xf4\x90\x80\x80.wav", true, true },
        { "names in other scripts", "media/assets/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5.wav", true, false },
    };
    for (const auto& c : cases)
    {
        test::RawZip zip;
        zip.addStored ("manifest.json", "{}");
        zip.addStoredNamed (c.name, "RIFF");
        auto block = zip.build();
        if (! c.markedUtf8)
        {
            // Clear the UTF-8 flag (general purpose bit 11) of every header.
            auto* bytes = static_cast<unsigned char*> (block.getData());
            for (size_t i = 0; i + 8 <= block.getSize(); ++i)
            {
                const auto signature = (juce::uint32) bytes[i] | ((juce::uint32) bytes[i + 1] << 8)
                                       | ((juce::uint32) bytes[i + 2] << 16) | ((juce::uint32) bytes[i + 3] << 24);
                if (signature == 0x04034b50u)
                    bytes[i + 7] &= (unsigned char) ~0x08;
                else if (signature == 0x02014b50u)
                    bytes[i + 9] &= (unsigned char) ~0x08;
            }
        }
        const auto file = temp.file ("names.zip");
        test::writeBytes (file, block);
        PackageArchiveReader reader;
        juce::String reason;
        const auto opened = reader.open (file, reason);
        if (c.refused)
        {
            EXPECT_EQ (opened, PackageArchiveReader::OpenResult::damaged) << c.what;
            EXPECT_EQ (reason, "the name of entry 1 is not UTF-8 text") << c.what;
            EXPECT_EQ (packageIntegrity::verifyPackageFile (file, nullptr, {}).message,
                       "Package archive is damaged: the name of entry 1 is not UTF-8 text")
                << c.what;
        }
        else
        {
            ASSERT_EQ (opened, PackageArchiveReader::OpenResult::ok) << c.what << ": " << reason;
            EXPECT_EQ (reader.getEntry (1).name.toStdString(), c.name);
            EXPECT_EQ (reader.indexOf (reader.getEntry (1).name), 1);
        }
    }

    // A text entry is read as text only when it is UTF-8; its bytes can be read as they are.
    test::RawZip zip;
    zip.addStored ("manifest.json", {});
    auto& entry = zip.entries.back();
    entry.stored = juce::MemoryBlock ("[\"\xc0\xae\"]", 6);
    entry.crc = test::RawZip::crcOf (entry.stored.getData(), entry.stored.getSize());
    entry.uncompressedSize = (juce::uint32) entry.stored.getSize();
    const auto block = zip.build();
    PackageArchiveReader reader;
    juce::String reason, text = "untouched";
    ASSERT_EQ (reader.openFromMemory (block.getData(), block.getSize(), reason), PackageArchiveReader::OpenResult::ok);
    EXPECT_FALSE (reader.readEntryAsText ("manifest.json", 100, text, reason));
    EXPECT_EQ (reason, "entry manifest.json is not UTF-8 text");
    EXPECT_EQ (text, "untouched");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (reader.readEntryBytes ("manifest.json", 100, bytes, reason)) << reason;
    EXPECT_EQ (bytes, juce::MemoryBlock ("[\"\xc0\xae\"]", 6));
}

namespace
{
// djb2 over the bytes, as libzip hashes the UTF-8 name it files.
juce::uint32 djb2OfName (const std::string& bytes)
{
    juce::uint32 value = 5381;
    for (const auto c : bytes)
        value = value * 33u + (unsigned char) c;
    return value;
}

// count names, each the prefix, then one of two blocks per bit of its
// number, then the suffix: two blocks that add up the same in the hash give
// names that all share one hash value.
std::vector<std::string> namesFromTwoBlocks (int count, const std::string& first, const std::string& second)
{
    int bits = 0;
    while ((1 << bits) < count)
        ++bits;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        std::string name = "media/assets/";
        for (int bit = bits - 1; bit >= 0; --bit)
            name += ((i >> bit) & 1) != 0 ? second : first;
        names.push_back (name + ".wav");
    }
    return names;
}

// A Unicode path field (Info-ZIP's 0x7075) naming the entry whose stored
// name is storedName.
std::string unicodePathFieldFor (const std::string& storedName, const std::string& unicodeName, juce::uint32 crcChange = 0)
{
    std::string field;
    const auto put16 = [&field] (size_t v) { field += (char) (v & 0xff); field += (char) ((v >> 8) & 0xff); };
    put16 (0x7075);
    put16 (5 + unicodeName.size());
    field += (char) 1;
    const auto crc = test::RawZip::crcOf (storedName.data(), storedName.size()) ^ crcChange;
    for (int shift = 0; shift < 32; shift += 8)
        field += (char) ((crc >> shift) & 0xff);
    return field + unicodeName;
}

struct CollidingNamesCase
{
    const char* what;
    std::function<void (test::RawZip&)> fill;
    int refusedCount; // 0: the archive opens
};
} // namespace

// libzip files every entry name in a hash table of its own as it opens an
// archive; names that land in one slot of it cost time in the square of their
// number (minutes for 2^17 of them). More than a handful in one slot refuse the
// archive before libzip reads it, counted on the names as libzip files them:
// CP437 names converted to UTF-8, a Unicode path field's name in place of the
// stored one, the slot rather than the whole hash. Names of a real archive,
// however many and in whatever encoding, open.
TEST (PackageArchive, EntryNamesMadeToCollideInTheZipReaderRefuseTheArchive)
{
    const auto addNames = [] (test::RawZip& zip, const std::vector<std::string>& names, juce::uint16 flags)
    {
        for (const auto& name : names)
        {
            zip.addStoredNamed (name, "x");
            zip.entries.back().flags = flags;
        }
    };
    // 65 entries with plain stored names, each with a Unicode path field
    // naming it with a name of 65 that share one hash.
    const auto addUnicodeNames = [] (test::RawZip& zip, juce::uint32 crcChange)
    {
        const auto unicodeNames = namesFromTwoBlocks (65, "Ez", "FY");
        for (size_t i = 0; i < unicodeNames.size(); ++i)
        {
            const auto stored = "media/assets/stored " + std::to_string (i) + ".wav";
            zip.addStoredNamed (stored, "x");
            zip.entries.back().flags = 0;
            zip.entries.back().extra = unicodePathFieldFor (stored, unicodeNames[i], crcChange);
        }
    };
    const CollidingNamesCase cases[] = {
        { "64 ASCII names sharing one hash",
          [&] (test::RawZip& zip) { addNames (zip, namesFromTwoBlocks (64, "Ez", "FY"), 0x0800); }, 0 },
        { "65 ASCII names sharing one hash",
          [&] (test::RawZip& zip) { addNames (zip, namesFromTwoBlocks (65, "Ez", "FY"), 0x0800); }, 65 },
        // 0x8E and 0x9D are C3 84 and C2 A5 once converted from CP437, which
        // add up the same in the hash; as stored they do not.
        { "2^17 CP437 names that share one hash once converted",
          [&] (test::RawZip& zip) { addNames (zip, namesFromTwoBlocks (1 << 17, "\x8e", "\x9d"), 0); }, 1 << 17 },
        // Raw, 0x80 0x21 and 0x7F 0x42 add up the same; converted they do not.
        { "CP437 names that share one hash only as stored",
          [&] (test::RawZip& zip) { addNames (zip, namesFromTwoBlocks (256, "\x80!", "\x7f" "B"), 0); }, 0 },
        { "100 names with different hashes in one slot",
          [&] (test::RawZip& zip)
          {
              // 100 entries get 256 slots: names whose hash ends in the same eight bits share one.
              std::vector<std::string> names;
              for (int i = 0; names.size() < 100; ++i)
              {
                  const auto name = "media/assets/cue " + std::to_string (i) + ".wav";
                  if ((djb2OfName (name) & 0xff) == 0x5a)
                      names.push_back (name);
              }
              addNames (zip, names, 0x0800);
          },
          100 },
        { "65 names sharing one hash through Unicode path fields", [&] (test::RawZip& zip) { addUnicodeNames (zip, 0); }, 65 },
        // A field whose CRC-32 is not the stored name's is ignored.
        { "the same names in Unicode path fields that do not match", [&] (test::RawZip& zip) { addUnicodeNames (zip, 1); }, 0 },
        { "2^17 names of a real archive, half of them CP437",
          [&] (test::RawZip& zip)
          {
              for (int i = 0; i < (1 << 17); ++i)
              {
                  const bool cp437 = (i & 1) != 0;
                  zip.addStoredNamed ("media/assets/" + juce::String::toHexString (i * 2654435761u).toStdString()
                                          + (cp437 ? "/Chanson d'\x82t\x82 " : "/Chanson d'\xc3\xa9t\xc3\xa9 ")
                                          + std::to_string (i) + ".wav",
                                      "x");
                  zip.entries.back().flags = cp437 ? 0 : 0x0800;
              }
          },
          0 },
    };
    test::TempFolder temp;
    for (const auto& c : cases)
    {
        test::RawZip zip;
        c.fill (zip);
        const auto file = temp.file ("names.zip");
        const auto block = zip.build();
        ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize())) << c.what;
        PackageArchiveReader reader;
        juce::String reason;
        const auto opened = reader.open (file, reason);
        if (c.refusedCount == 0)
        {
            EXPECT_EQ (opened, PackageArchiveReader::OpenResult::ok) << c.what << ": " << reason;
            EXPECT_EQ (reader.getNumEntries(), (int) zip.entries.size()) << c.what;
        }
        else
        {
            EXPECT_EQ (opened, PackageArchiveReader::OpenResult::damaged) << c.what;
            EXPECT_EQ (reason, juce::String (c.refusedCount) + " entry names are made to collide in the zip reader's name table")
                << c.what;
        }
    }
}

namespace
{
// The central directory of an archive RawZip built (it writes no comment).
std::pair<const unsigned char*, size_t> centralDirectoryOf (const juce::MemoryBlock& archive)
{
    const auto* bytes = static_cast<const unsigned char*> (archive.getData());
    const auto* end = bytes + archive.getSize() - 22;
    const auto le32 = [] (const unsigned char* p)
    { return (size_t) p[0] | ((size_t) p[1] << 8) | ((size_t) p[2] << 16) | ((size_t) p[3] << 24); };
    return { bytes + le32 (end + 16), le32 (end + 12) };
}

// prefix, a NUL, then seven characters from '0' to 'P' chosen so that the
// name libzip files (the NUL read as a space) has the hash `target`: djb2 is
// a number in base 33, and seven such digits reach every 32-bit value.
std::string nameWithNulFiledAtHash (const std::string& prefix, juce::uint32 target)
{
    juce::uint32 power = 1, digitsSum = 0;
    for (int i = 0; i < 7; ++i)
    {
        digitsSum += power;
        power *= 33u;
    }
    const juce::uint32 wanted = target - djb2OfName (prefix + " ") * power - (juce::uint32) '0' * digitsSum;
    std::string tail (7, '0');
    auto rest = (juce::uint64) wanted;
    for (int i = 6; i >= 0; --i, rest /= 33)
        tail[(size_t) i] = (char) ('0' + rest % 33);
    return prefix + std::string (1, '\0') + tail;
}

// The name libzip opens an archive of one entry with: raw and as filed.
struct LibzipNames
{
    bool opened = false;
    std::string raw, filed;
    zip_int64_t locatedAt = -1;
};

LibzipNames libzipNamesOf (const juce::MemoryBlock& archive)
{
    LibzipNames names;
    zip_error_t error;
    zip_error_init (&error);
    auto* source = zip_source_buffer_create (archive.getData(), archive.getSize(), 0, &error);
    auto* za = source != nullptr ? zip_open_from_source (source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini (&error);
    if (za == nullptr)
    {
        zip_source_free (source);
        return names;
    }
    names.opened = true;
    if (const auto* raw = zip_get_name (za, 0, ZIP_FL_ENC_RAW))
        names.raw = raw;
    if (const auto* filed = zip_get_name (za, 0, 0))
        names.filed = filed;
    names.locatedAt = zip_name_locate (za, names.filed.c_str(), 0);
    zip_discard (za);
    return names;
}
} // namespace

// The name table's idea of each entry name, held against libzip itself: an
// archive of one crafted entry is opened with libzip, and the name it files
// (the one zip_name_locate finds through its hash table) is the name the
// table computes, with the same hash. Its raw name shows the rules: a NUL
// read as a space, a Unicode path field taken only when its CRC-32 is that of
// the name so read and its own name is UTF-8 without a NUL.
TEST (PackageArchive, EntryNamesAreFiledAsLibzipFilesThem)
{
    const auto field = [] (const std::string& crcOver, const std::string& unicodeName, int version = 1)
    {
        auto f = unicodePathFieldFor (crcOver, unicodeName);
        f[4] = (char) version;
        return f;
    };
    const std::string nul (1, '\0');
    struct Case
    {
        const char* what;
        std::string name;
        juce::uint16 flags;
        std::string extra;
        std::string raw;   // as libzip returns it raw
        std::string filed; // as libzip files it
    };
    const Case cases[] = {
        { "plain ASCII", "media/assets/a.wav", 0x0800, {}, "media/assets/a.wav", "media/assets/a.wav" },
        { "tab, CR and LF stay ASCII", "a\tb\rc\n.wav", 0, {}, "a\tb\rc\n.wav", "a\tb\rc\n.wav" },
        { "UTF-8, flagged", "caf\xc3\xa9.wav", 0x0800, {}, "caf\xc3\xa9.wav", "caf\xc3\xa9.wav" },
        { "UTF-8, not flagged", "caf\xc3\xa9.wav", 0, {}, "caf\xc3\xa9.wav", "caf\xc3\xa9.wav" },
        { "high bytes taken as CP437", "\x8e\x9d.wav", 0, {}, "\x8e\x9d.wav", "\xc3\x84\xc2\xa5.wav" },
        { "a control byte makes the name CP437", "\x01.wav", 0, {}, "\x01.wav", "\xe2\x98\xba.wav" },
        { "a NUL in an ASCII name", "media/a" + nul + "b.wav", 0x0800, {}, "media/a b.wav", "media/a b.wav" },
        { "a name of one NUL", nul, 0, {}, " ", " " },
        { "a NUL in a CP437 name", "caf\x82" + nul + ".wav", 0, {}, "caf\x82 .wav", "caf\xc3\xa9 .wav" },
        { "a Unicode path field whose CRC-32 matches", "stored.wav", 0, field ("stored.wav", "caf\xc3\xa9.wav"),
          "caf\xc3\xa9.wav", "caf\xc3\xa9.wav" },
        { "a Unicode path field whose CRC-32 does not", "stored.wav", 0, field ("other.wav", "caf\xc3\xa9.wav"),
          "stored.wav", "stored.wav" },
        { "a Unicode path field of another version", "stored.wav", 0, field ("stored.wav", "caf\xc3\xa9.wav", 2),
          "stored.wav", "stored.wav" },
        { "a Unicode path field with no name", "stored.wav", 0, field ("stored.wav", ""), "stored.wav", "stored.wav" },
        { "a Unicode path field whose name is not UTF-8", "stored\x82.wav", 0, field ("stored\x82.wav", "caf\x82.wav"),
          "stored\x82.wav", "stored\xc3\xa9.wav" },
        { "a Unicode path field whose name holds a NUL", "stored.wav", 0, field ("stored.wav", "x" + nul + "y.wav"),
          "stored.wav", "stored.wav" },
        { "a Unicode path field after another field", "stored.wav", 0,
          std::string ("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) + field ("stored.wav", "caf\xc3\xa9.wav"),
          "caf\xc3\xa9.wav", "caf\xc3\xa9.wav" },
        { "a name with a NUL, its field's CRC-32 over the name with a space", "a" + nul + "b.wav", 0,
          field ("a b.wav", "caf\xc3\xa9.wav"), "caf\xc3\xa9.wav", "caf\xc3\xa9.wav" },
        { "a name with a NUL, its field's CRC-32 over the stored bytes", "a" + nul + "b.wav", 0,
          field ("a" + nul + "b.wav", "caf\xc3\xa9.wav"), "a b.wav", "a b.wav" },
    };
    for (const auto& c : cases)
    {
        test::RawZip zip;
        zip.addStoredNamed (c.name, "x");
        zip.entries.back().flags = c.flags;
        zip.entries.back().extra = c.extra;
        const auto archive = zip.build();
        const auto libzip = libzipNamesOf (archive);
        ASSERT_TRUE (libzip.opened) << c.what;
        EXPECT_EQ (libzip.raw, c.raw) << c.what;
        EXPECT_EQ (libzip.filed, c.filed) << c.what;
        EXPECT_EQ (libzip.locatedAt, 0) << c.what;

        const auto [directory, size] = centralDirectoryOf (archive);
        const auto* name = directory + 46;
        const auto* extra = name + c.name.size();
        EXPECT_EQ (zipNameTable::fileNameOfEntry (name, c.name.size(), extra, c.extra.size()), libzip.filed) << c.what;
        EXPECT_EQ (zipNameTable::hashOfEntryName (name, c.name.size(), extra, c.extra.size()), djb2OfName (libzip.filed))
            << c.what;
    }

    // libzip's table has the power of two slots that keeps it at most three
    // quarters full once every name is in.
    const std::pair<std::uint64_t, std::uint32_t> slots[] = { { 3, 4 }, { 4, 8 }, { 48, 64 }, { 49, 128 }, { 1 << 16, 1 << 17 } };
    for (const auto& [entries, expected] : slots)
        EXPECT_EQ (zipNameTable::slotsForEntries (entries), expected) << entries;
}

// A NUL in an entry name refuses the archive before libzip reads it: no
// writer stores one, and libzip reads it as a space, so 2^16 names that
// differ before their NUL can share one hash in its table and hold the open
// for minutes. The table counts them as libzip files them all the same.
TEST (PackageArchive, AnEntryNameHoldingANulRefusesTheArchive)
{
    test::TempFolder temp;
    const struct
    {
        const char* what;
        std::vector<std::string> names;
        const char* reason;
        size_t crowded; // names libzip files in one slot, when counted
    } cases[] = {
        { "one name", { "manifest.json", "media/assets/a" + std::string (1, '\0') + ".wav" },
          "the name of entry 1 holds a NUL byte", 0 },
        { "2^16 names made to collide in libzip through their NUL",
          [] {
              std::vector<std::string> names;
              for (int i = 0; i < (1 << 16); ++i)
                  names.push_back (nameWithNulFiledAtHash ("media/assets/" + std::to_string (i), 0x5eed5eedu));
              return names;
          }(),
          "the name of entry 0 holds a NUL byte", 1 << 16 },
    };
    for (const auto& c : cases)
    {
        test::RawZip zip;
        for (const auto& name : c.names)
            zip.addStoredNamed (name, "x");
        const auto archive = zip.build();
        const auto file = temp.file ("nul.zip");
        ASSERT_TRUE (file.replaceWithData (archive.getData(), archive.getSize())) << c.what;
        PackageArchiveReader reader;
        juce::String reason;
        EXPECT_EQ (reader.open (file, reason), PackageArchiveReader::OpenResult::damaged) << c.what;
        EXPECT_EQ (reason, c.reason) << c.what;
        EXPECT_EQ (packageIntegrity::verifyPackageFile (file, nullptr, {}).message,
                   juce::String ("Package archive is damaged: ") + c.reason)
            << c.what;
        if (c.crowded > 0)
        {
            const auto [directory, size] = centralDirectoryOf (archive);
            EXPECT_EQ (zipNameTable::mostNamesInOneSlot (directory, size), c.crowded) << c.what;
        }
    }
}

// libzip tries every end record whose comment reaches the end of the file and
// reads the directory it likes best, which need not be the one checked here.
TEST (PackageArchive, AnArchiveWithTwoEndRecordsIsRefused)
{
    test::RawZip zip;
    zip.addStored ("manifest.json", "{}");
    auto block = zip.build();
    auto* bytes = static_cast<unsigned char*> (block.getData());
    const auto endRecord = block.getSize() - 22;
    const juce::MemoryBlock second (bytes + endRecord, 22);
    bytes[endRecord + 20] = 22; // the first record's comment is the second record
    block.append (second.getData(), second.getSize());

    PackageArchiveReader reader;
    juce::String reason;
    EXPECT_EQ (reader.openFromMemory (block.getData(), block.getSize(), reason), PackageArchiveReader::OpenResult::damaged);
    EXPECT_EQ (reason, "more than one zip directory end record");

    // One record with a comment opens.
    block.setSize (block.getSize() - 22);
    block.append ("a comment of 22 bytes.", 22);
    EXPECT_EQ (reader.openFromMemory (block.getData(), block.getSize(), reason), PackageArchiveReader::OpenResult::ok)
        << reason;
}

TEST (PackageArchive, ExtractionStaysBelowItsFolder)
{
    test::TempFolder temp;
    test::RawZip z;
    z.addStored ("../escape.txt", "x");
    z.addStored ("/abs.txt", "x");
    z.addStored ("sub/file.txt", "inside");
    z.addStored ("folder/", "");
    const auto block = z.build();

    PackageArchiveReader reader;
    juce::String reason;
    ASSERT_EQ (reader.openFromMemory (block.getData(), block.getSize(), reason), PackageArchiveReader::OpenResult::ok) << reason;
    const auto target = temp.file ("target");
    target.createDirectory();
    EXPECT_FALSE (reader.extractEntry (0, target, reader.getEntry (0).name, {}, reason));
    EXPECT_FALSE (reader.extractEntry (1, target, reader.getEntry (1).name, {}, reason));
    EXPECT_FALSE (reader.extractEntry (3, target, "folder/x", {}, reason)) << "a folder entry is no file";

    // A symbolic link planted in the target folder is never followed.
    const auto outside = temp.file ("outside");
    outside.createDirectory();
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), target.getChildFile ("sub").getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (reader.extractEntry (2, target, "sub/file.txt", {}, reason));
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    ASSERT_EQ (::symlink (temp.file ("victim.txt").getFullPathName().toRawUTF8(), target.getChildFile ("leaf.txt").getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (reader.extractEntry (2, target, "leaf.txt", {}, reason)) << reason;
    EXPECT_FALSE (temp.file ("victim.txt").exists());
    EXPECT_FALSE (target.getChildFile ("leaf.txt").isSymbolicLink());
    EXPECT_EQ (target.getChildFile ("leaf.txt").loadFileAsString(), "inside");

    EXPECT_TRUE (reader.extractEntry (2, target, "deep/er/file.txt", {}, reason)) << reason;
    EXPECT_EQ (target.getChildFile ("deep/er/file.txt").loadFileAsString(), "inside");
}
