#pragma once

// Raw AAC (ADTS) streams taken apart and put together again, for tests of
// damaged files, the count of frames ffmpeg decodes of a file, and the means
// to hold the walks of such files and bound their work.

#include "common/AudioFixtures.h"
#include "common/HookGate.h"
#include "engine/AacWalkCache.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova::test
{
// The frame length an ADTS header (at `h`) gives, header included.
inline int adtsFrameLength (const uint8_t* h)
{
    return ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
}

// The frames of a clean ADTS stream, one after another from its start;
// empty when its bytes are not such a stream.
inline std::vector<juce::MemoryBlock> adtsFrames (const juce::MemoryBlock& stream)
{
    std::vector<juce::MemoryBlock> frames;
    const auto* b = static_cast<const uint8_t*> (stream.getData());
    size_t at = 0;
    while (at + 7 <= stream.getSize())
    {
        const int length = adtsFrameLength (b + at);
        if (b[at] != 0xFF || (b[at + 1] & 0xF0) != 0xF0 || length < 7 || at + (size_t) length > stream.getSize())
            return {};
        frames.emplace_back (b + at, (size_t) length);
        at += (size_t) length;
    }
    return frames;
}

// The 7-byte header of `frame` (protection absent) with its frame length
// set to `length`: 7 for a bare header, below 7 for one no frame can have.
inline juce::MemoryBlock adtsHeaderOfLength (const juce::MemoryBlock& frame, int length)
{
    juce::MemoryBlock header (frame.getData(), 7);
    auto* h = static_cast<uint8_t*> (header.getData());
    h[3] = (uint8_t) ((h[3] & 0xFC) | ((length >> 11) & 0x03));
    h[4] = (uint8_t) ((length >> 3) & 0xFF);
    h[5] = (uint8_t) ((h[5] & 0x1F) | ((length & 0x07) << 5));
    return header;
}

// The frames ffmpeg's own decode of `file` gives (`ffmpeg -i file -f s16le`),
// counted through `scratch`; -1 when ffmpeg failed.
inline int64_t ffmpegDecodedFrames (const juce::File& file, int channels, const juce::File& scratch)
{
    scratch.deleteFile();
    // Quiet: a damaged file makes ffmpeg say something of each bad frame.
    // Every frame it cannot decode is let go, however many there are.
    if (! runFfmpeg ({ "-v", "quiet", "-max_error_rate", "1", "-i", file.getFullPathName(), "-f", "s16le", "-c:a", "pcm_s16le",
                       scratch.getFullPathName() }))
        return -1;
    return scratch.getSize() / (2 * channels);
}

// The packets of silence ffmpeg's encoder makes of 8 kHz mono at 8 kbit/s
// (11 bytes each, 1,024 frames), one of them `packets` times over: what a
// real stream's silent stretch is made of, or a hostile file of packets far
// smaller than audio takes. Empty when ffmpeg failed.
inline juce::MemoryBlock tinySilentPackets (const juce::File& scratch, int packets)
{
    if (! runFfmpeg ({ "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "2", "-c:a", "aac", "-b:a", "8k", "-f", "adts",
                       scratch.getFullPathName() }))
        return {};
    juce::MemoryBlock bytes;
    if (! scratch.loadFileAsData (bytes))
        return {};
    const auto frames = adtsFrames (bytes);
    if (frames.size() < 10 || frames[5].getSize() != 11)
        return {};
    juce::MemoryOutputStream out;
    for (int i = 0; i < packets; ++i)
        out << frames[5];
    return out.getMemoryBlock();
}

// `packets` of tinySilentPackets, then a minute of a 440 Hz tone of the
// same kind (8 kHz mono, at 16 kbit/s), in `file`: audio after packets far
// smaller than audio takes. False when ffmpeg failed.
inline bool writeSilenceThenTone (const juce::File& file, const juce::File& scratch, int packets)
{
    const auto silence = tinySilentPackets (scratch, packets);
    if (silence.isEmpty()
        || ! runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=60", "-c:a", "aac", "-b:a", "16k", "-f",
                          "adts", scratch.getFullPathName() }))
        return false;
    juce::MemoryBlock tone;
    if (! scratch.loadFileAsData (tone))
        return false;
    juce::MemoryOutputStream bytes;
    bytes << silence << tone;
    return file.replaceWithData (bytes.getData(), bytes.getDataSize());
}

// Reads in order, a block at a time, until a read finds the audio's end
// (the length below the read's end); every frame read, as the reader gives
// it.
inline juce::AudioBuffer<float> readToTheEnd (juce::AudioFormatReader& reader, int block = 48000)
{
    const int channels = (int) reader.numChannels;
    juce::AudioBuffer<float> all (channels, block);
    juce::AudioBuffer<float> part (channels, block);
    int used = 0;
    for (int64_t at = 0;; at += block)
    {
        const bool read = reader.read (&part, 0, block, at, true, true);
        const int kept = read ? (int) juce::jlimit<int64_t> (0, block, reader.lengthInSamples - at) : 0;
        // Grown by doubling: a long file is copied a few times, not once a block.
        if (used + kept > all.getNumSamples())
            all.setSize (channels, std::max (2 * all.getNumSamples(), used + kept), true, false, false);
        for (int ch = 0; ch < channels; ++ch)
            all.copyFrom (ch, used, part, ch, 0, kept);
        used += kept;
        if (kept < block || at > (int64_t) 1 << 30)
        {
            all.setSize (channels, used, true, false, true);
            return all;
        }
    }
}

// While it lives, every walk of a raw AAC file is held where it begins
// (before its first packet) until release(); counts the walks begun.
class HeldAacWalks
{
public:
    explicit HeldAacWalks (bool hold = true) : gate_ (hold) { AacWalkCache::instance().setWalkStartHook (gate_.hook()); }

    ~HeldAacWalks()
    {
        release();
        AacWalkCache::instance().setWalkStartHook ({});
    }

    HeldAacWalks (const HeldAacWalks&) = delete;
    HeldAacWalks& operator= (const HeldAacWalks&) = delete;

    void release() { gate_.open(); }

    // Walks begun (held, or let through once released).
    int begun() const { return gate_.reached(); }

private:
    HookGate gate_;
};

// The two hours' part of a raw AAC walk's work for a test's scope, in
// packets; the program's is put back after it.
class ScopedAacWalkBaseWork
{
public:
    explicit ScopedAacWalkBaseWork (int64_t packets) { setAacWalkBaseWork (packets); }
    ~ScopedAacWalkBaseWork() { setAacWalkBaseWork (0); }

    ScopedAacWalkBaseWork (const ScopedAacWalkBaseWork&) = delete;
    ScopedAacWalkBaseWork& operator= (const ScopedAacWalkBaseWork&) = delete;
};
} // namespace plinova::test
