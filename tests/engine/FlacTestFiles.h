#pragma once

// FLAC files for the tests of the program's FLAC reading: frames written
// byte by byte (a header can then say what no encoder would), and files
// written by libFLAC's encoder, to a file as usual or as an encoder writing
// to a pipe leaves them (a STREAMINFO total of 0).

#include "common/AudioFixtures.h"
#include "common/HookGate.h"
#include "engine/FlacWalkCache.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <juce_core/juce_core.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova::test
{
using Bytes = std::vector<uint8_t>;

// The CRC-16 that ends a FLAC frame (polynomial 0x8005, from 0).
inline uint16_t flacFrameCrc16 (const Bytes& data)
{
    uint16_t crc = 0;
    for (const auto byte : data)
    {
        crc ^= (uint16_t) (byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// Bits written the most significant first, the last byte filled with zeros.
class BitWriter
{
public:
    void write (uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
        {
            if (used_ % 8 == 0)
                bytes_.push_back (0);
            if (((value >> i) & 1) != 0)
                bytes_.back() |= (uint8_t) (0x80 >> (used_ % 8));
            ++used_;
        }
    }

    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    int64_t used_ = 0;
};

inline void append (Bytes& to, const Bytes& more) { to.insert (to.end(), more.begin(), more.end()); }

// A frame's number (up to 36 bits) coded as a FLAC frame header holds it:
// like UTF-8, over one to seven bytes.
inline Bytes flacCodedNumber (uint64_t n)
{
    if (n < 0x80)
        return { (uint8_t) n };
    const int extra = n < 0x800 ? 1 : n < 0x10000 ? 2 : n < 0x200000 ? 3 : n < 0x4000000 ? 4 : n < 0x80000000u ? 5 : 6;
    constexpr uint8_t leads[7] = { 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE };
    Bytes b { (uint8_t) (leads[extra] | (n >> (6 * extra))) };
    for (int k = extra - 1; k >= 0; --k)
        b.push_back ((uint8_t) (0x80 | ((n >> (6 * k)) & 0x3F)));
    return b;
}

// Appends the frame's CRC-16 to a frame's header and body.
inline Bytes withFrameCrc16 (Bytes f)
{
    const auto crc = flacFrameCrc16 (f);
    f.insert (f.end(), { (uint8_t) (crc >> 8), (uint8_t) crc });
    return f;
}

// A frame of 4096 stereo 16-bit frames at 48 kHz with the given frame
// number and body, its header's CRC-8 and its CRC-16 sound.
inline Bytes flacFrame (uint64_t number, const Bytes& body)
{
    Bytes f { 0xFF, 0xF8, 0xCA, 0x18 };
    append (f, flacCodedNumber (number));
    f.push_back (flacHeaderCrc8 (f));
    append (f, body);
    return withFrameCrc16 (std::move (f));
}

// Subframe bodies for one frame of 4096 samples on each of two channels:
// each channel one constant value, as silence is stored.
inline Bytes constantSubframes()
{
    BitWriter w;
    for (int channel = 0; channel < 2; ++channel)
    {
        w.write (0, 8); // constant
        w.write (0, 16);
    }
    return w.bytes();
}

enum class Signal
{
    music,   // tones that swell and fade, with a little noise
    tone,    // the tones without the noise
    noise,   // full-scale white noise: stored verbatim
    coarse,  // the music with the bottom 8 of 24 bits zero
    silence, // stored as constant subframes
};

// The encoder's settings: channels, sample size, rate, a fixed block size,
// a compression level. False when libFLAC refuses them.
inline bool setUpFlacEncoder (FLAC__StreamEncoder* encoder, int channels, int bits, int rate, int blockSize, int level)
{
    return FLAC__stream_encoder_set_channels (encoder, (uint32_t) channels)
           && FLAC__stream_encoder_set_bits_per_sample (encoder, (uint32_t) bits)
           && FLAC__stream_encoder_set_sample_rate (encoder, (uint32_t) rate)
           && FLAC__stream_encoder_set_compression_level (encoder, (uint32_t) level)
           && FLAC__stream_encoder_set_blocksize (encoder, (uint32_t) blockSize)
           && FLAC__stream_encoder_set_streamable_subset (encoder, blockSize <= 4608);
}

// Frames [from, from + count) of `signal`, interleaved, into `samples`.
inline void makeSignal (Signal signal, int channels, int bits, int rate, int64_t from, int count, juce::Random& random,
                        std::vector<FLAC__int32>& samples)
{
    samples.assign ((size_t) count * (size_t) channels, 0);
    if (signal == Signal::silence)
        return;
    const double full = (double) ((1 << (bits - 1)) - 1);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int i = 0; i < count; ++i)
    {
        const double t = (double) (from + i) / rate;
        const double swell = 0.5 + 0.4 * std::sin (twoPi * 0.3 * t);
        for (int ch = 0; ch < channels; ++ch)
        {
            double v = 0.0;
            if (signal == Signal::noise)
                v = 2.0 * random.nextDouble() - 1.0;
            else
            {
                v = swell * (0.5 * std::sin (twoPi * (220.0 + 55.0 * ch) * t) + 0.3 * std::sin (twoPi * 660.0 * t));
                if (signal != Signal::tone)
                    v += 0.02 * (random.nextDouble() - 0.5);
            }
            auto s = (FLAC__int32) std::lround (std::clamp (v, -1.0, 1.0) * full);
            if (signal == Signal::coarse)
                s &= ~0xFF;
            samples[(size_t) (i * channels + ch)] = s;
        }
    }
}

// Frames [from, from + frames) of `signal` in the chunks an encoder is fed
// them (after `silentFrames` of silence when above 0): `use` (interleaved
// samples, frames) for each, until it answers false. False when it did.
template <typename Use>
bool forEachSignalChunk (Signal signal, int channels, int bits, int rate, int64_t from, int64_t frames, int64_t silentFrames, Use use)
{
    juce::Random random (84);
    std::vector<FLAC__int32> samples;
    constexpr int64_t chunk = 65536;
    for (int64_t done = 0; done < frames;)
    {
        const bool silent = done < silentFrames;
        const int count = (int) std::min ({ chunk, frames - done, silent ? silentFrames - done : chunk });
        if (silent)
            samples.assign ((size_t) count * (size_t) channels, 0);
        else if (signal != Signal::silence || done == 0)
            makeSignal (signal, channels, bits, rate, from + done, count, random, samples);
        if (! use (samples, count))
            return false;
        done += count;
    }
    return true;
}

// The samples an encoder fed frames [from, from + frames) of `signal` was
// given, each channel's at the top of an int as the program's reader gives
// them: what a lossless file of them decodes to.
inline std::vector<std::vector<int>> signalSamples (Signal signal, int channels, int bits, int rate, int64_t from, int64_t frames)
{
    std::vector<std::vector<int>> out ((size_t) channels);
    forEachSignalChunk (signal, channels, bits, rate, from, frames, 0,
                        [&] (const std::vector<FLAC__int32>& samples, int count)
                        {
                            for (int i = 0; i < count; ++i)
                                for (int ch = 0; ch < channels; ++ch)
                                    out[(size_t) ch].push_back ((int) ((uint32_t) samples[(size_t) (i * channels + ch)] << (32 - bits)));
                            return true;
                        });
    return out;
}

// Hands an initialised encoder frames [from, from + frames) of `signal`;
// with `repeatFrames` above 0 the signal's first so many frames over and
// over, else with `silentFrames` above 0 silence for so many frames first;
// and then finishes it.
inline bool feedFlacEncoder (FLAC__StreamEncoder* encoder, Signal signal, int channels, int bits, int rate, int64_t from,
                             int64_t frames, int64_t repeatFrames = 0, int64_t silentFrames = 0)
{
    bool ok = true;
    if (repeatFrames > 0)
    {
        juce::Random random (84);
        std::vector<FLAC__int32> samples;
        makeSignal (signal, channels, bits, rate, 0, (int) repeatFrames, random, samples);
        for (int64_t done = 0; ok && done < frames;)
        {
            const auto at = (from + done) % repeatFrames;
            const auto count = (uint32_t) std::min (repeatFrames - at, frames - done);
            ok = FLAC__stream_encoder_process_interleaved (encoder, samples.data() + at * channels, count);
            done += count;
        }
    }
    else
    {
        ok = forEachSignalChunk (signal, channels, bits, rate, from, frames, silentFrames,
                                 [&] (const std::vector<FLAC__int32>& samples, int count)
                                 { return (bool) FLAC__stream_encoder_process_interleaved (encoder, samples.data(), (uint32_t) count); });
    }
    return FLAC__stream_encoder_finish (encoder) && ok;
}

// Writes a FLAC file with libFLAC's encoder: `frames` frames of `signal` at
// the given rate, sample size, block size and compression level. Its
// STREAMINFO block holds the true total.
inline bool encodeFlac (const juce::File& file, Signal signal, int channels, int bits, int rate, int blockSize, int level,
                        int64_t frames)
{
    auto* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return false;
    bool ok = setUpFlacEncoder (encoder, channels, bits, rate, blockSize, level)
              && FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames)
              && FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr)
                     == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    ok = ok && feedFlacEncoder (encoder, signal, channels, bits, rate, 0, frames);
    FLAC__stream_encoder_delete (encoder);
    return ok;
}

// Where one frame of a streamed file lies, and the frames of audio it holds.
struct StreamedFlacFrame
{
    int64_t start = 0;
    int64_t bytes = 0;
    int samples = 0;
};

// Writes what libFLAC's encoder gives when it cannot go back in what it
// writes, as to a pipe: a STREAMINFO block whose total is 0 (and whose MD5
// sum is zeros), the other metadata, then the frames. Frames [from, from +
// frames) of `signal` (repeating its first `repeatFrames` when above 0,
// else after `silentFrames` of silence) in blocks of `blockSize`; where each
// frame lies goes to `frameList` when given.
inline bool encodeStreamedFlac (juce::OutputStream& out, Signal signal, int channels, int bits, int rate, int blockSize,
                                int level, int64_t from, int64_t frames, int64_t repeatFrames = 0,
                                std::vector<StreamedFlacFrame>* frameList = nullptr, int64_t silentFrames = 0)
{
    struct Sink
    {
        juce::OutputStream& out;
        std::vector<StreamedFlacFrame>* frames;
        bool ok = true;
    } sink { out, frameList };

    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples, uint32_t,
                           void* client) -> FLAC__StreamEncoderWriteStatus
    {
        auto& s = *static_cast<Sink*> (client);
        if (samples > 0 && s.frames != nullptr)
            s.frames->push_back ({ s.out.getPosition(), (int64_t) bytes, (int) samples });
        s.ok = s.out.write (buffer, bytes) && s.ok;
        return s.ok ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    };

    auto* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return false;
    bool ok = setUpFlacEncoder (encoder, channels, bits, rate, blockSize, level)
              && FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &sink)
                     == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    ok = ok && feedFlacEncoder (encoder, signal, channels, bits, rate, from, frames, repeatFrames, silentFrames);
    FLAC__stream_encoder_delete (encoder);
    return ok && sink.ok;
}

// The frame at `frame` numbered `number`: the number of its first sample
// (`bySample`, as a stream of blocks of more than one size numbers its
// frames) or of its block; its CRC-8 and CRC-16 mended.
inline Bytes withNumber (const uint8_t* frame, size_t bytes, uint64_t number, bool bySample)
{
    int extra = 0;
    for (uint8_t lead = frame[4]; (lead & 0x80) != 0 && extra < 7; lead = (uint8_t) (lead << 1))
        ++extra;
    size_t p = 4 + (size_t) (extra == 0 ? 1 : extra);
    const int blockCode = frame[2] >> 4;
    const int rateCode = frame[2] & 0x0F;
    const size_t afterNumber = p;
    p += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    p += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;

    Bytes f { 0xFF, (uint8_t) (bySample ? 0xF9 : 0xF8), frame[2], frame[3] };
    append (f, flacCodedNumber (number));
    f.insert (f.end(), frame + afterNumber, frame + p);
    f.push_back (flacHeaderCrc8 (f));
    f.insert (f.end(), frame + p + 1, frame + bytes - 2);
    return withFrameCrc16 (std::move (f));
}

// The frame at `frame` with its number made the number of its first sample.
inline Bytes withSampleNumber (const uint8_t* frame, size_t bytes, uint64_t firstSample)
{
    return withNumber (frame, bytes, firstSample, true);
}

// A frame of `samples` (1 to 256) frames of silence on each of two channels,
// for the stereo 16-bit 48 kHz streams of blocks of 4096 below: numbered by
// block, as those streams number their frames, so that each such frame
// moves the number on by a whole block while holding a few samples.
inline Bytes shortFlacFrame (uint64_t number, int samples)
{
    Bytes f { 0xFF, 0xF8, 0x6A, 0x18 };
    append (f, flacCodedNumber (number));
    f.push_back ((uint8_t) (samples - 1));
    f.push_back (flacHeaderCrc8 (f));
    append (f, constantSubframes());
    return withFrameCrc16 (std::move (f));
}

// A frame of 4096 stereo 16-bit frames stored verbatim, numbered `number`,
// whose first channel's samples are the bytes of `hidden` (whole, sound
// frames of their own).
inline Bytes verbatimFrameHiding (uint64_t number, const Bytes& hidden)
{
    constexpr size_t channelBytes = 2 * 4096;
    Bytes body (2 * (1 + channelBytes), 0);
    body[0] = 0x02; // verbatim
    body[1 + channelBytes] = 0x02;
    std::copy (hidden.begin(), hidden.begin() + (std::ptrdiff_t) std::min (hidden.size(), channelBytes), body.begin() + 1);
    return flacFrame (number, body);
}

// A frame of 4096 stereo 16-bit frames numbered `number`, sound in its CRCs,
// whose samples run past 16 bits: each channel starts at 32,767 and rises
// by one a sample (a fixed predictor of order 1, every residual 1). libFLAC
// takes it whole when it passes frames over (as a walk does) and refuses it
// when it decodes it.
inline Bytes overflowingFlacFrame (uint64_t number)
{
    BitWriter w;
    for (int channel = 0; channel < 2; ++channel)
    {
        w.write (0x12, 8);     // fixed predictor, order 1
        w.write (0x7FFF, 16);  // the first sample
        w.write (0, 2);        // 4-bit Rice parameters
        w.write (0, 4);        // one partition
        w.write (0, 4);        // parameter 0
        for (int i = 1; i < 4096; ++i)
            w.write (1, 3);    // 1, folded to 2: "001"
    }
    return flacFrame (number, w.bytes());
}

// Writes a FLAC file of `frames` frames of digital silence on `channels`
// 16-bit channels at 48 kHz in blocks of `blockSize`, as an encoder stores
// silence (each channel of each frame one constant value, a few bytes for
// thousands of samples), its STREAMINFO total the true one. Written byte by
// byte: hours of it take a moment, where an encoder takes minutes.
inline bool writeSilentFlac (const juce::File& file, int channels, int blockSize, int64_t frames)
{
    Bytes bytes { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 };
    BitWriter info;
    info.write ((uint64_t) blockSize, 16);
    info.write ((uint64_t) blockSize, 16);
    info.write (0, 24);
    info.write (0, 24);
    info.write (48000, 20);
    info.write ((uint64_t) channels - 1, 3);
    info.write (16 - 1, 5);
    info.write ((uint64_t) frames, 36);
    info.write (0, 64);
    info.write (0, 64);
    append (bytes, info.bytes());
    bytes.reserve (bytes.size() + (size_t) (frames / blockSize + 1) * (size_t) (16 + 3 * channels));
    uint64_t number = 0;
    for (int64_t at = 0; at < frames; at += blockSize, ++number)
    {
        const auto samples = (int) std::min<int64_t> (blockSize, frames - at);
        // Its size after its number (16 bits), 48 kHz; its channels, 16 bits.
        Bytes f { 0xFF, 0xF8, 0x7A, (uint8_t) (((channels - 1) << 4) | 0x08) };
        append (f, flacCodedNumber (number));
        f.insert (f.end(), { (uint8_t) ((samples - 1) >> 8), (uint8_t) (samples - 1) });
        f.push_back (flacHeaderCrc8 (f));
        for (int channel = 0; channel < channels; ++channel)
            f.insert (f.end(), { 0x00, 0x00, 0x00 }); // constant, the value 0
        append (bytes, withFrameCrc16 (std::move (f)));
    }
    return file.replaceWithData (bytes.data(), bytes.size());
}

// Sets the 36-bit total of a stream's STREAMINFO block, the first block.
inline void setStreamInfoTotal (Bytes& bytes, uint64_t total)
{
    bytes[21] = (uint8_t) ((bytes[21] & 0xF0) | ((total >> 32) & 0x0F));
    bytes[22] = (uint8_t) (total >> 24);
    bytes[23] = (uint8_t) (total >> 16);
    bytes[24] = (uint8_t) (total >> 8);
    bytes[25] = (uint8_t) total;
}

// A FLAC file made to claim more audio than its frames hold: by its last
// frames, numbered on from each other far past the audio before them, and
// by its STREAMINFO total. Each is small enough that its bytes could hold
// what it claims (a frame count from the end used to be believed then).
struct ForgedFlac
{
    const char* name;
    Bytes bytes;
    int64_t trusted = 0; // the frames of the audio before the first forged frame
    int64_t held = 0;    // the frames of every frame in it: the most a decoder can make of it
    int64_t claimed = 0; // the length its last frame's number (or its header) gives
};

constexpr int kForgedFlacRate = 48000;
constexpr int kForgedFlacBlock = 4096;

// A stereo 16-bit 48 kHz stream of blocks of 4096 as an encoder writing to a
// pipe leaves it (STREAMINFO total 0), with where its frames lie: `frames`
// frames, the first `silentFrames` of them silence, the rest `signal`.
struct StreamedFlacFile
{
    Bytes bytes;
    std::vector<StreamedFlacFrame> frames;
};

inline StreamedFlacFile streamedFlacFile (Signal signal, int64_t frames, int64_t silentFrames = 0)
{
    StreamedFlacFile s;
    juce::MemoryOutputStream out;
    if (encodeStreamedFlac (out, signal, 2, 16, kForgedFlacRate, kForgedFlacBlock, 5, 0, frames, 0, &s.frames, silentFrames))
    {
        const auto* b = static_cast<const uint8_t*> (out.getData());
        s.bytes.assign (b, b + out.getDataSize());
    }
    return s;
}

// The forged files: a run of constant frames after the audio; frames of 16
// samples numbered on by whole blocks; the file's own last frames
// renumbered, their CRCs redone; the last frames of a 20-minute file put
// after the audio; frames hidden in the samples of a frame numbered far on;
// and a STREAMINFO total past the frames, with and without a forged end to
// bear it out. Empty when the encoder failed.
inline std::vector<ForgedFlac> makeForgedFlacFiles()
{
    constexpr int64_t rate = kForgedFlacRate, block = kForgedFlacBlock;
    const auto second = streamedFlacFile (Signal::noise, rate);
    const auto tenSeconds = streamedFlacFile (Signal::noise, rate * 10);
    const auto twentySeconds = streamedFlacFile (Signal::noise, rate * 20);
    // Silence but for its last ten seconds, so that it encodes fast.
    const auto twentyMinutes = streamedFlacFile (Signal::noise, rate * 60 * 20, rate * 60 * 20 - rate * 10);
    for (const auto* s : { &second, &tenSeconds, &twentySeconds, &twentyMinutes })
        if (s->bytes.empty())
            return {};

    std::vector<ForgedFlac> files;

    // 4,000 frames of 18 bytes after ten seconds, numbered up to 10 minutes.
    {
        ForgedFlac f { "constant-frame-run.flac", tenSeconds.bytes, rate * 10, rate * 10 + 4000 * block, rate * 600 };
        const int64_t last = f.claimed / block - 1;
        for (int64_t n = last - 3999; n <= last; ++n)
            append (f.bytes, flacFrame ((uint64_t) n, constantSubframes()));
        files.push_back (std::move (f));
    }

    // A second, then 750 frames of 16 samples numbered on from its frames:
    // the last number says 65 s.
    ForgedFlac shortFrames { "short-frames.flac", second.bytes, rate, rate + 750 * 16, 0 };
    {
        const auto first = (int64_t) second.frames.size();
        for (int64_t n = first; n < first + 750; ++n)
            append (shortFrames.bytes, shortFlacFrame ((uint64_t) n, 16));
        shortFrames.claimed = (first + 749) * block + 16;
        files.push_back (shortFrames);
    }

    // Ten seconds whose last 8 frames are numbered up to 5 minutes.
    {
        const auto& s = tenSeconds;
        const size_t firstRenumbered = s.frames.size() - 8;
        ForgedFlac f { "renumbered-own-frames.flac", Bytes (s.bytes.begin(), s.bytes.begin() + s.frames[firstRenumbered].start),
                       (int64_t) firstRenumbered * block, rate * 10, 0 };
        const int64_t last = rate * 300 / block;
        for (size_t i = firstRenumbered; i < s.frames.size(); ++i)
        {
            const auto& frame = s.frames[i];
            const auto number = (uint64_t) (last - (int64_t) (s.frames.size() - 1 - i));
            append (f.bytes, withNumber (s.bytes.data() + frame.start, (size_t) frame.bytes, number, false));
        }
        f.claimed = last * block + s.frames.back().samples;
        files.push_back (std::move (f));
    }

    // Twenty seconds, then the last 100 KB of frames of a 20-minute file.
    {
        ForgedFlac f { "another-files-frames.flac", twentySeconds.bytes, rate * 20, rate * 20, rate * 60 * 20 };
        const auto& other = twentyMinutes;
        size_t from = other.frames.size();
        while (from > 0 && (int64_t) other.bytes.size() - other.frames[from - 1].start < (100 << 10))
            --from;
        for (size_t i = from; i < other.frames.size(); ++i)
            f.held += other.frames[i].samples;
        f.bytes.insert (f.bytes.end(), other.bytes.begin() + other.frames[from].start, other.bytes.end());
        files.push_back (std::move (f));
    }

    // The short frames' file announcing the 65 s its last frame says.
    {
        ForgedFlac f = shortFrames;
        f.name = "header-total-borne-out-by-the-end.flac";
        setStreamInfoTotal (f.bytes, (uint64_t) f.claimed);
        files.push_back (std::move (f));
    }

    // A second, then a frame numbered far on whose first channel's samples
    // hold 400 sound frames of 4096 numbered on from the second's: the
    // decoder reads them as samples; a scan that refused the outer frame and
    // looked again from its next byte took them for 34 s more.
    {
        Bytes hidden;
        const auto next = (uint64_t) second.frames.size();
        for (uint64_t n = next; n < next + 400; ++n)
            append (hidden, flacFrame (n, constantSubframes()));
        ForgedFlac f { "frames-hidden-in-a-misnumbered-frame.flac", second.bytes, rate, rate + block, rate + 400 * block };
        append (f.bytes, verbatimFrameHiding (1000, hidden));
        files.push_back (std::move (f));
    }

    // A second announcing 65 s.
    {
        ForgedFlac f { "header-total-past-the-frames.flac", second.bytes, rate, rate, rate * 65 };
        setStreamInfoTotal (f.bytes, (uint64_t) f.claimed);
        files.push_back (std::move (f));
    }
    return files;
}
// What libFLAC's own decoder makes of a stream read from its start, frame
// by frame (FLAC__stream_decoder_process_single), as the program's reader
// reads it: the stream can seek (the decoder looks again for frames inside
// one whose CRC-16 fails where it can go back).
struct LibFlacDecode
{
    // The samples of the frames it decoded from the stream, in order, and
    // those samples as it wrote them (the last it wrote in each call: each
    // channel's, at the top of an int as the program's reader gives them).
    int64_t frames = 0;
    std::vector<std::vector<int>> samples;
    // All it wrote: the frames, and the silence it makes up before a frame
    // whose number says frames are missing (in the same call, before it).
    int64_t written = 0;
    // The same frames, each as libFLAC decodes it when no frame came before
    // it (the decoder flushed and looking for it from where it looked for
    // it in the read from the start): the samples the stream holds.
    std::vector<std::vector<int>> ownSamples;
};

// One pass of libFLAC's decode over the stream: with `eachFrameAlone`, the
// decoder is flushed before each frame and looks for it from where it would
// have looked for it.
inline LibFlacDecode decodeWithLibFlacPass (const Bytes& stream, bool eachFrameAlone)
{
    struct State
    {
        const Bytes& bytes;
        size_t position = 0;
        unsigned bits = 16;
        int channels = 0;
        LibFlacDecode decode;
        std::vector<std::vector<int>> lastFrame; // of the call under way: a frame made up before it is replaced
    } state { stream, 0, 16, 0, {}, {} };

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& s = *static_cast<State*> (client);
        const auto count = std::min (*bytes, s.bytes.size() - s.position);
        std::memcpy (buffer, s.bytes.data() + s.position, count);
        s.position += count;
        *bytes = count;
        return count > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto seek = [] (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& s = *static_cast<State*> (client);
        if (offset > s.bytes.size())
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        s.position = (size_t) offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<State*> (client)->position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto length = [] (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        *bytes = static_cast<State*> (client)->bytes.size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    };
    const auto eof = [] (const FLAC__StreamDecoder*, void* client) -> FLAC__bool
    {
        const auto& s = *static_cast<State*> (client);
        return s.position >= s.bytes.size();
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* client)
    {
        auto& s = *static_cast<State*> (client);
        const auto count = (size_t) frame->header.blocksize;
        s.decode.written += (int64_t) count;
        s.lastFrame.assign ((size_t) s.channels, std::vector<int> (count));
        const int frameChannels = (int) frame->header.channels;
        for (int ch = 0; ch < s.channels; ++ch)
            for (size_t i = 0; i < count; ++i)
                s.lastFrame[(size_t) ch][i] = (int) ((uint32_t) buffer[std::min (ch, frameChannels - 1)][i] << (32 - s.bits));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client)
    {
        auto& s = *static_cast<State*> (client);
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            s.bits = m->data.stream_info.bits_per_sample;
            s.channels = (int) m->data.stream_info.channels;
            s.decode.samples.assign ((size_t) s.channels, {});
        }
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return {};
    if (FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, eof, write, metadata, error, &state)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        while (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
        {
            state.lastFrame.clear();
            FLAC__uint64 from = 0;
            if (eachFrameAlone)
            {
                if (! FLAC__stream_decoder_get_decode_position (decoder, &from) || ! FLAC__stream_decoder_flush (decoder))
                    break;
                state.position = (size_t) from;
            }
            if (! FLAC__stream_decoder_process_single (decoder))
                break;
            if (state.lastFrame.empty())
                continue;
            state.decode.frames += (int64_t) state.lastFrame.front().size();
            for (size_t ch = 0; ch < state.lastFrame.size(); ++ch)
                state.decode.samples[ch].insert (state.decode.samples[ch].end(), state.lastFrame[ch].begin(), state.lastFrame[ch].end());
        }
    }
    FLAC__stream_decoder_delete (decoder);
    return state.decode;
}

inline LibFlacDecode decodeWithLibFlac (const Bytes& stream)
{
    auto decode = decodeWithLibFlacPass (stream, false);
    decode.ownSamples = decodeWithLibFlacPass (stream, true).samples;
    return decode;
}

// A FLAC stream whose frames' numbers jump, made from a sound one by
// renumbering its frames (their CRCs redone): every frame holds the samples
// it held, and is where it was among the frames. `jumpAt` is the first frame
// numbered out of turn, `jump` the samples it moves the numbers on by (below
// 0: back).
struct JumpedFlac
{
    const char* name;
    Bytes bytes;
    size_t jumpAt = 0;
    int64_t jump = 0;
};

// The stream `s` (of blocks of `blockSize`, each frame numbered by its
// block) with frame i numbered numberOf (i): by its first sample when
// `bySample`, else by block.
template <typename NumberOf>
Bytes renumberedFlac (const StreamedFlacFile& s, bool bySample, NumberOf numberOf)
{
    Bytes bytes (s.bytes.begin(), s.bytes.begin() + s.frames.front().start);
    for (size_t i = 0; i < s.frames.size(); ++i)
        append (bytes, withNumber (s.bytes.data() + s.frames[i].start, (size_t) s.frames[i].bytes, (uint64_t) numberOf (i), bySample));
    return bytes;
}

// The ways a stream's numbers jump: ten blocks on from a frame in the
// middle (libFLAC's decode makes up ten blocks of silence and writes the
// frame as silence), two hours on (it makes up five seconds), back to 0 (two
// streams one after the other), far on from the first frame (a stream taken
// up part way), 1,000 samples on in a stream numbered by sample (the frame
// comes partly silent), and ten blocks on and back again.
inline std::vector<JumpedFlac> makeJumpedFlacFiles (const StreamedFlacFile& s, int blockSize)
{
    const size_t k = s.frames.size() / 2;
    const auto block = (int64_t) blockSize;
    const auto twoHours = (int64_t) 48000 * 7200 / block;
    std::vector<JumpedFlac> files;
    files.push_back ({ "numbers-jump-ten-blocks-on.flac", renumberedFlac (s, false, [&] (size_t i) { return i < k ? i : i + 10; }), k,
                       10 * block });
    files.push_back ({ "numbers-jump-two-hours-on.flac", renumberedFlac (s, false, [&] (size_t i) { return i < k ? i : i + twoHours; }),
                       k, twoHours * block });
    files.push_back ({ "numbers-start-again.flac", renumberedFlac (s, false, [&] (size_t i) { return i < k ? i : i - k; }), k,
                       -(int64_t) k * block });
    files.push_back ({ "numbers-start-far-on.flac", renumberedFlac (s, false, [&] (size_t i) { return i + 1000000; }), 0,
                       1000000 * block });
    files.push_back ({ "sample-numbers-jump-1000-on.flac",
                       renumberedFlac (s, true, [&] (size_t i) { return (int64_t) i * block + (i < k ? 0 : 1000); }), k, 1000 });
    files.push_back ({ "numbers-jump-on-and-back.flac",
                       renumberedFlac (s, false, [&] (size_t i) { return i < k || i >= k + 3 ? i : i + 10; }), k, 10 * block });
    return files;
}

// The forged files, made once for the test program.
inline const std::vector<ForgedFlac>& forgedFlacFiles()
{
    static const auto files = makeForgedFlacFiles();
    return files;
}

// Holds every walk of a FLAC file where it begins (FlacWalkCache's walk start
// hook: the walker has its claim, and has decoded nothing yet), or with
// HoldAt::firstProgress where it first told its progress (half done: readers
// of the file see its places so far, FlacWalkCache::soFar), until released
// or until this goes, and counts the walks begun meanwhile.
class HeldFlacWalks
{
public:
    enum class HoldAt
    {
        start,
        firstProgress
    };

    explicit HeldFlacWalks (HoldAt at = HoldAt::start) : at_ (at), begunBefore_ (FlacWalkCache::instance().walksBegun())
    {
        if (at_ == HoldAt::start)
            FlacWalkCache::instance().setWalkStartHook (gate_.hook());
        else
            FlacWalkCache::instance().setWalkProgressHook (gate_.hook());
    }

    ~HeldFlacWalks()
    {
        release();
        if (at_ == HoldAt::start)
            FlacWalkCache::instance().setWalkStartHook ({});
        else
            FlacWalkCache::instance().setWalkProgressHook ({});
    }

    HeldFlacWalks (const HeldFlacWalks&) = delete;
    HeldFlacWalks& operator= (const HeldFlacWalks&) = delete;

    void release() { gate_.open(); }

    // Walks that came to be held.
    int held() const { return gate_.reached(); }
    // Walks begun since this was made.
    uint64_t begun() const { return FlacWalkCache::instance().walksBegun() - begunBefore_; }

private:
    HoldAt at_;
    HookGate gate_;
    uint64_t begunBefore_;
};
} // namespace plinova::test
