#include "residency/MediaCache.h"

#include "engine/BrokenSamples.h"
#include "engine/WholeDecodeLimit.h"
#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"
#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "platform/DriveSpace.h"
#include "platform/OpenedFileInputStream.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace plinova
{
namespace
{
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

constexpr int32_t kFormatVersion = 2;
constexpr int64_t kPcmHeaderBytes = 24;
constexpr int64_t kWaveformHeaderBytes = 16;
constexpr int kKeyBlockBytes = 65536;
constexpr size_t kWriteBufferBytes = 16384;

// Magic numbers: the four ASCII bytes in file order, read as one
// little-endian 32-bit integer.
constexpr int32_t magicOf (char a, char b, char c, char d)
{
    return (int32_t) ((uint32_t) (uint8_t) a | ((uint32_t) (uint8_t) b << 8)
                      | ((uint32_t) (uint8_t) c << 16) | ((uint32_t) (uint8_t) d << 24));
}

constexpr int32_t kPcmMagic = magicOf ('P', 'L', 'P', 'C');
constexpr int32_t kWaveformMagic = magicOf ('P', 'L', 'W', 'F');

uint64_t fnvUpdate (uint64_t hash, const uint8_t* data, size_t size) noexcept
{
    for (size_t i = 0; i < size; ++i)
    {
        hash ^= data[i];
        hash *= kFnvPrime;
    }
    return hash;
}

juce::String keyText (uint64_t hash, uint64_t size)
{
    hash ^= size;
    hash *= kFnvPrime;
    return juce::String::toHexString ((juce::int64) hash).toLowerCase().paddedLeft ('0', 16);
}

bool rateMatches (double stored, double requested) noexcept
{
    return std::abs (stored - requested) <= 1.0;
}

// Writes `target` through a temporary file beside it; the target is replaced
// only by a finished file.
template <typename WriteBody>
bool writeReplacing (const juce::File& target, WriteBody&& body)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), kWriteBufferBytes);
        if (! out.openedOk())
            return false;

        if (! body (out))
            return false;

        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

void storeFloatLittleEndian (char* dest, float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    std::memcpy (dest, &bits, sizeof bits);
}

// Samples as little-endian float32 bytes.
void appendFloatsLittleEndian (juce::MemoryBlock& block, const float* data, size_t count)
{
    const auto start = block.getSize();
    block.setSize (start + count * sizeof (float), false);
    auto* out = static_cast<char*> (block.getData()) + start;
    for (size_t i = 0; i < count; ++i)
        storeFloatLittleEndian (out + i * sizeof (float), data[i]);
}

// Sample data moves between file and buffer in slices of about this size.
constexpr size_t kReadSliceBytes = (size_t) 1 << 20;

// Streams take int sizes: large blocks go in slices.
constexpr size_t kIoSliceBytes = (size_t) 1 << 30;

bool writeAll (juce::OutputStream& out, const char* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const size_t slice = std::min (kIoSliceBytes, size - done);
        if (! out.write (data + done, slice))
            return false;
        done += slice;
    }
    return true;
}

bool readAll (juce::InputStream& in, char* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const size_t slice = std::min (kIoSliceBytes, size - done);
        if (in.read (data + done, (int) slice) != (int) slice)
            return false;
        done += slice;
    }
    return true;
}

float floatFromLittleEndian (const char* bytes) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, bytes, sizeof bits);
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

bool writePcm (const juce::File& target, const SampleBuffer& buffer, const std::function<bool()>& stop)
{
    const int channels = buffer.audio.getNumChannels();
    const int frames = buffer.audio.getNumSamples();

    return writeReplacing (target, [&] (juce::OutputStream& out) {
        if (! out.writeInt (kPcmMagic) || ! out.writeInt (kFormatVersion) || ! out.writeInt (channels)
            || ! out.writeInt ((int) std::lround (buffer.sampleRate)) || ! out.writeInt64 ((juce::int64) frames))
            return false;

        // Interleave and convert slice by slice from the buffer itself: a
        // long cue is not held twice over.
        const size_t frameBytes = (size_t) channels * sizeof (float);
        const int framesPerSlice = (int) std::max<size_t> (1, kReadSliceBytes / frameBytes);
        juce::HeapBlock<char> slice ((size_t) std::min (framesPerSlice, frames) * frameBytes);
        for (int done = 0; done < frames;)
        {
            if (stop && stop())
                return false;
            const int count = std::min (framesPerSlice, frames - done);
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* src = buffer.audio.getReadPointer (ch) + done;
                char* dest = slice.get() + (size_t) ch * sizeof (float);
                for (int i = 0; i < count; ++i)
                    storeFloatLittleEndian (dest + (size_t) i * frameBytes, src[i]);
            }
            if (! writeAll (out, slice.get(), (size_t) count * frameBytes))
                return false;
            done += count;
        }
        return true;
    });
}

bool writeWaveform (const juce::File& target, const SampleBuffer& buffer)
{
    const auto count = buffer.peakMin.size();
    return writeReplacing (target, [&] (juce::OutputStream& out) {
        if (! out.writeInt (kWaveformMagic) || ! out.writeInt (kFormatVersion) || ! out.writeInt ((int) count)
            || ! out.writeInt (0))
            return false;

        juce::MemoryBlock peaks;
        appendFloatsLittleEndian (peaks, buffer.peakMin.data(), count);
        appendFloatsLittleEndian (peaks, buffer.peakMax.data(), count);
        return out.write (peaks.getData(), peaks.getSize());
    });
}

bool writeMeta (const juce::File& target, const SampleBuffer& buffer)
{
    auto* object = new juce::DynamicObject();
    juce::var root (object);
    object->setProperty ("version", kFormatVersion);
    object->setProperty ("sampleRate", buffer.sampleRate);
    object->setProperty ("channels", buffer.audio.getNumChannels());
    object->setProperty ("frames", (juce::int64) buffer.audio.getNumSamples());
    object->setProperty ("lengthSeconds", buffer.lengthSeconds);
    object->setProperty ("peakDb", (double) buffer.peakDb);
    object->setProperty ("rmsDb", (double) buffer.rmsDb);
    object->setProperty ("lufsDb", (double) buffer.lufsDb);
    object->setProperty ("truePeakDb", (double) buffer.truePeakDb);
    object->setProperty ("sourcePath", buffer.sourceFile.getFullPathName());
    object->setProperty ("sha", buffer.cacheKey);

    return writeReplacing (target, [&] (juce::OutputStream& out) {
        juce::JSON::writeToStream (out, root, false, 15);
        return true;
    });
}

// Meta file: a JSON object of version 2 at a rate within 1 Hz.
bool readMeta (const juce::File& file, double requestedRate, SampleBuffer& buffer)
{
    juce::var parsed;
    juce::String error;
    if (! boundedJson::parseFile (file, parsed, error, kMediaCacheMaxMetaBytes))
        return false;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return false;

    const auto& version = object->getProperty ("version");
    const auto& rate = object->getProperty ("sampleRate");
    if (! (version.isInt() || version.isInt64() || version.isDouble()) || (double) version != (double) kFormatVersion)
        return false;
    if (! (rate.isInt() || rate.isInt64() || rate.isDouble()) || ! rateMatches ((double) rate, requestedRate))
        return false;

    buffer.sampleRate = (double) rate;
    buffer.lengthSeconds = (double) object->getProperty ("lengthSeconds");
    buffer.peakDb = (float) (double) object->getProperty ("peakDb");
    buffer.rmsDb = (float) (double) object->getProperty ("rmsDb");
    buffer.lufsDb = (float) (double) object->getProperty ("lufsDb");
    buffer.truePeakDb = (float) (double) object->getProperty ("truePeakDb");
    buffer.cacheKey = object->getProperty ("sha").toString();
    return true;
}

// Opens a binary cache file and reads the two words every header starts
// with; null when the file is no regular file, does not open, is shorter than
// its header or holds another magic or format version. `fileSize` is the
// whole file's length.
std::unique_ptr<OpenedFileInputStream> openCacheFile (const juce::File& file, int32_t magic, int64_t headerBytes,
                                                      int64_t& fileSize)
{
    auto in = std::make_unique<OpenedFileInputStream> (file);
    if (! in->openedOk())
        return nullptr;

    fileSize = in->getTotalLength();
    if (fileSize < headerBytes)
        return nullptr;

    const int32_t storedMagic = in->readInt();
    const int32_t version = in->readInt();
    if (storedMagic != magic || version != kFormatVersion)
        return nullptr;
    return in;
}

// Audio file: header checks, then exactly channels x frames x 4 bytes. The
// file's size must equal the header's announcement before anything is
// allocated from it, and every sample must be one a decode can give.
bool readPcm (const juce::File& file, double requestedRate, SampleBuffer& buffer)
{
    int64_t fileSize = 0;
    const auto stream = openCacheFile (file, kPcmMagic, kPcmHeaderBytes, fileSize);
    if (stream == nullptr)
        return false;
    auto& in = *stream;

    const int32_t channels = in.readInt();
    const int32_t rate = in.readInt();
    const int64_t frames = in.readInt64();

    if (channels <= 0 || channels > kMediaCacheMaxChannels || frames <= 0 || frames > kMediaCacheMaxFrames)
        return false;
    if (! rateMatches ((double) rate, requestedRate))
        return false;

    // Both factors are bounded above, so the product cannot overflow 64 bits.
    const int64_t sampleBytes = (int64_t) channels * frames * (int64_t) sizeof (float);
    if (fileSize != kPcmHeaderBytes + sampleBytes)
        return false;
    // An entry is a whole decode too: one past the limit (written under a
    // higher one, or not by this program) is not restored, nor one the
    // whole decodes' total cannot take now (the decode then says why).
    if ((uint64_t) sampleBytes > WholeDecodeLimit::bytes())
        return false;
    buffer.reservation = WholeDecodeLimit::reserve ((uint64_t) sampleBytes);
    if (! buffer.reservation)
        return false;

    // Read in slices of whole frames straight into the channels: no second
    // copy of the whole entry in memory. An entry that does not fit in the
    // memory there is now is not restored (the decode decides about the cue).
    const size_t frameBytes = (size_t) channels * sizeof (float);
    const int64_t framesPerSlice = std::max<int64_t> (1, (int64_t) (kReadSliceBytes / frameBytes));
    juce::HeapBlock<char> slice;
    try
    {
        buffer.audio.setSize (channels, (int) frames, false, false, false);
        slice.allocate ((size_t) (std::min<int64_t> (framesPerSlice, frames) * (int64_t) frameBytes), false);
    }
    catch (const std::bad_alloc&)
    {
        buffer.audio.setSize (0, 0);
        return false;
    }

    for (int64_t done = 0; done < frames;)
    {
        const int64_t count = std::min (framesPerSlice, frames - done);
        if (! readAll (in, slice.get(), (size_t) count * frameBytes))
            return false;

        for (int ch = 0; ch < channels; ++ch)
        {
            float* dest = buffer.audio.getWritePointer (ch) + done;
            const char* src = slice.get() + (size_t) ch * sizeof (float);
            for (int64_t i = 0; i < count; ++i)
                dest[i] = floatFromLittleEndian (src + (size_t) i * frameBytes);
            // Decoded audio never holds a sample that is not finite or far
            // beyond full scale: an entry that does is damaged.
            if (hasBrokenSamples (dest, (int) count, kMaxDecodedSampleMagnitude))
                return false;
        }
        done += count;
    }
    return true;
}

// Waveform file: header checks and an exact size of 16 + count x 8 bytes.
bool readWaveform (const juce::File& file, SampleBuffer& buffer)
{
    int64_t fileSize = 0;
    const auto stream = openCacheFile (file, kWaveformMagic, kWaveformHeaderBytes, fileSize);
    if (stream == nullptr)
        return false;
    auto& in = *stream;

    const int32_t count = in.readInt();
    in.readInt(); // reserved

    if (count <= 0 || count > kMediaCacheMaxPeakBins)
        return false;

    const int64_t peakBytes = (int64_t) count * 2 * (int64_t) sizeof (float);
    if (fileSize != kWaveformHeaderBytes + peakBytes)
        return false;

    std::vector<char> raw ((size_t) peakBytes);
    if (! readAll (in, raw.data(), (size_t) peakBytes))
        return false;

    buffer.peakMin.resize ((size_t) count);
    buffer.peakMax.resize ((size_t) count);
    for (int32_t i = 0; i < count; ++i)
    {
        buffer.peakMin[(size_t) i] = floatFromLittleEndian (raw.data() + (size_t) i * 4);
        buffer.peakMax[(size_t) i] = floatFromLittleEndian (raw.data() + ((size_t) count + (size_t) i) * 4);
    }
    return true;
}
} // namespace

DiskWriteJob::DiskWriteJob (SampleBuffer& buffer) noexcept : buffer_ (&buffer)
{
    buffer.writerHolds.fetch_add (1, std::memory_order_acq_rel);
}

DiskWriteJob::DiskWriteJob (DiskWriteJob&& other) noexcept : buffer_ (std::exchange (other.buffer_, nullptr))
{
}

DiskWriteJob& DiskWriteJob::operator= (DiskWriteJob&& other) noexcept
{
    if (this != &other)
    {
        release();
        buffer_ = std::exchange (other.buffer_, nullptr);
    }
    return *this;
}

void DiskWriteJob::release() noexcept
{
    // Release order: every read of the samples happens before the cache
    // sees the hold gone and hands the buffer on to be freed.
    if (buffer_ != nullptr)
        buffer_->writerHolds.fetch_sub (1, std::memory_order_acq_rel);
    buffer_ = nullptr;
}

juce::String mediaCacheKey (const juce::File& file)
{
    OpenedFileInputStream in (file);
    if (! in.openedOk())
        return {};

    uint64_t hash = kFnvOffset;
    uint64_t size = 0;
    juce::HeapBlock<uint8_t> block ((size_t) kKeyBlockBytes);
    for (;;)
    {
        const int got = in.read (block.get(), kKeyBlockBytes);
        if (got <= 0)
            break;
        hash = fnvUpdate (hash, block.get(), (size_t) got);
        size += (uint64_t) got;
    }
    return keyText (hash, size);
}

juce::String mediaCacheKeyOfBytes (const void* data, size_t size)
{
    return keyText (fnvUpdate (kFnvOffset, static_cast<const uint8_t*> (data), size), (uint64_t) size);
}

juce::File defaultCacheFolder()
{
    return appDataFolder().getChildFile ("cache");
}

juce::File cacheFolderForSetting (const juce::String& cachePathSetting)
{
    const auto trimmed = cachePathSetting.trim();
    if (trimmed.isEmpty())
        return defaultCacheFolder();
    if (trimmed.startsWith ("~/") || trimmed == "~" || trimmed.startsWithChar ('/'))
        return juce::File (trimmed);
    const auto folder = childFileWithin (appDataFolder(), trimmed);
    return folder != juce::File() ? folder : defaultCacheFolder();
}

juce::File diskCacheFolderFromSettings (const AppSettingsStore& settings)
{
    return cacheFolderForSetting (settings.getString (kMediaCachePathKey));
}

juce::File pcmCachePath (const juce::File& root, const juce::String& key)
{
    return childFileWithin (root.getChildFile ("audio"), key + ".pcm");
}

juce::File waveformCachePath (const juce::File& root, const juce::String& key)
{
    return childFileWithin (root.getChildFile ("waveforms"), key + ".wf");
}

juce::File metaCachePath (const juce::File& root, const juce::String& key)
{
    return childFileWithin (root.getChildFile ("meta"), key + ".json");
}

void writeMediaCacheEntry (const juce::File& root, const SampleBuffer& buffer, const std::function<bool()>& stop)
{
    if (root == juce::File() || buffer.cacheKey.isEmpty())
        return;

    if (buffer.audio.getNumChannels() > 0 && buffer.audio.getNumSamples() > 0)
        writePcm (pcmCachePath (root, buffer.cacheKey), buffer, stop);
    if (stop && stop())
        return;

    if (! buffer.peakMin.empty() && buffer.peakMin.size() == buffer.peakMax.size())
        writeWaveform (waveformCachePath (root, buffer.cacheKey), buffer);

    writeMeta (metaCachePath (root, buffer.cacheKey), buffer);
}

juce::int64 mediaCacheEntryBytes (const SampleBuffer& buffer, juce::int64 blockBytes)
{
    const auto pcm = kPcmHeaderBytes + buffer.sizeBytes();
    const auto waveform = kWaveformHeaderBytes + (juce::int64) (buffer.peakMin.size() + buffer.peakMax.size()) * (juce::int64) sizeof (float);
    // The meta file is a few hundred bytes.
    constexpr juce::int64 metaBytes = 4096;
    return bytesInBlocks (pcm, blockBytes) + bytesInBlocks (waveform, blockBytes) + bytesInBlocks (metaBytes, blockBytes);
}

std::unique_ptr<SampleBuffer> readMediaCacheEntry (const juce::File& root,
                                                   const juce::String& key,
                                                   const juce::File& file,
                                                   double requestedRate)
{
    if (root == juce::File() || key.isEmpty())
        return nullptr;

    const auto pcm = pcmCachePath (root, key);
    const auto waveform = waveformCachePath (root, key);
    const auto meta = metaCachePath (root, key);
    if (! pcm.existsAsFile() || ! waveform.existsAsFile() || ! meta.existsAsFile())
        return nullptr;

    auto buffer = std::make_unique<SampleBuffer>();
    if (! readMeta (meta, requestedRate, *buffer) || ! readPcm (pcm, requestedRate, *buffer)
        || ! readWaveform (waveform, *buffer))
        return nullptr;

    buffer->sourceFile = file;
    buffer->cacheKey = key;
    buffer->isHead = false;
    return buffer;
}
} // namespace plinova
