#pragma once

// Uncompressed audio files written byte by byte, so that a header can say
// what a real writer never would: 65,535 channels, samples 65,535 bits wide,
// gigabytes of data in a file of a few hundred kilobytes.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plinova::test
{
inline void appendLe (juce::MemoryBlock& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        const auto b = (uint8_t) (value >> (8 * i));
        out.append (&b, 1);
    }
}

inline void appendBe (juce::MemoryBlock& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
    {
        const auto b = (uint8_t) (value >> (8 * i));
        out.append (&b, 1);
    }
}

// `bytes` bytes of 0x10: 16-bit samples of 0x1010 (about 0.13) in either byte
// order, audio that is not silence.
inline void appendSampleBytes (juce::MemoryBlock& out, size_t bytes)
{
    juce::MemoryBlock data (bytes, false);
    data.fillWith (0x10);
    out.append (data.getData(), data.getSize());
}

struct WavHeader
{
    int channels = 2;
    int bits = 16;
    int rate = 48000;
    uint32_t declaredDataBytes = 0; // what the "data" chunk's size says
    size_t dataBytes = 0;           // what follows it in the file
};

// RIFF, a 16-byte PCM "fmt " chunk with the header's fields, then "data".
inline juce::MemoryBlock handWrittenWav (const WavHeader& h)
{
    const uint64_t blockAlign = (uint64_t) h.channels * (uint64_t) h.bits / 8;
    juce::MemoryBlock out;
    out.append ("RIFF", 4);
    appendLe (out, (uint64_t) std::min<uint64_t> (0xFFFFFFFFu, 36u + (uint64_t) h.declaredDataBytes), 4);
    out.append ("WAVEfmt ", 8);
    appendLe (out, 16, 4);
    appendLe (out, 1, 2); // PCM
    appendLe (out, (uint64_t) h.channels, 2);
    appendLe (out, (uint64_t) h.rate, 4);
    appendLe (out, (uint64_t) h.rate * blockAlign, 4);
    appendLe (out, blockAlign, 2);
    appendLe (out, (uint64_t) h.bits, 2);
    out.append ("data", 4);
    appendLe (out, h.declaredDataBytes, 4);
    appendSampleBytes (out, h.dataBytes);
    return out;
}

struct AiffHeader
{
    int channels = 2;
    int bits = 16;
    int rate = 44100;
    uint32_t declaredFrames = 0;    // the "COMM" chunk's frame count
    uint32_t declaredDataBytes = 0; // what the "SSND" chunk's size says (beyond its 8 bytes of offset and block size)
    size_t dataBytes = 0;           // what follows in the file
};

// FORM AIFF, "COMM" with the header's fields (the rate as an 80-bit float),
// then "SSND".
inline juce::MemoryBlock handWrittenAiff (const AiffHeader& h)
{
    juce::MemoryBlock out;
    out.append ("FORM", 4);
    // JUCE reads this size as a signed number.
    appendBe (out, (uint64_t) std::min<uint64_t> (0x7FFFFFFFu, 4u + 26u + 16u + (uint64_t) h.declaredDataBytes), 4);
    out.append ("AIFFCOMM", 8);
    appendBe (out, 18, 4);
    appendBe (out, (uint64_t) h.channels, 2);
    appendBe (out, h.declaredFrames, 4);
    appendBe (out, (uint64_t) h.bits, 2);
    const int exponent = (int) std::floor (std::log2 ((double) h.rate));
    appendBe (out, (uint64_t) (16383 + exponent), 2);
    appendBe (out, (uint64_t) h.rate << (63 - exponent), 8);
    out.append ("SSND", 4);
    appendBe (out, 8u + (uint64_t) h.declaredDataBytes, 4);
    appendBe (out, 0, 8); // offset, block size
    appendSampleBytes (out, h.dataBytes);
    return out;
}
} // namespace plinova::test
