#pragma once

// Helpers for tests that need audio files: writing WAV files with JUCE and
// running Debian's ffmpeg / ffprobe command-line tools to make other formats
// and to measure reference values. Tests that need the tools skip cleanly
// when they are absent.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace plinova::test
{
// Runs a program and returns its standard output (and error), or nothing when
// it could not be started or failed.
inline std::optional<juce::String> runTool (const juce::StringArray& args, int timeoutMs = 60000)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return std::nullopt;

    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return std::nullopt;
    }
    if (process.getExitCode() != 0)
        return std::nullopt;
    return output;
}

// Runs several programs at once (their start-up dominates short jobs) and
// answers whether all succeeded; outputs (when given) receive their output.
inline bool runToolsInParallel (const std::vector<juce::StringArray>& commands,
                                std::vector<juce::String>* outputs = nullptr,
                                int timeoutMs = 60000)
{
    std::vector<std::unique_ptr<juce::ChildProcess>> processes;
    bool ok = true;
    for (const auto& args : commands)
    {
        auto process = std::make_unique<juce::ChildProcess>();
        if (! process->start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            ok = false;
            process.reset();
        }
        processes.push_back (std::move (process));
    }

    if (outputs != nullptr)
        outputs->assign (commands.size(), {});

    for (size_t i = 0; i < processes.size(); ++i)
    {
        auto& process = processes[i];
        if (process == nullptr)
            continue;
        const auto output = process->readAllProcessOutput();
        if (! process->waitForProcessToFinish (timeoutMs))
        {
            process->kill();
            ok = false;
            continue;
        }
        if (process->getExitCode() != 0)
            ok = false;
        if (outputs != nullptr)
            (*outputs)[i] = output;
    }
    return ok;
}

// The arguments of a quiet ffmpeg run (after "-y").
inline juce::StringArray ffmpegCommand (const juce::StringArray& args)
{
    juce::StringArray all { "ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y" };
    all.addArray (args);
    return all;
}

inline bool toolAvailable (const juce::String& name)
{
    static std::map<juce::String, bool> known;
    if (auto it = known.find (name); it != known.end())
        return it->second;
    const bool ok = runTool ({ name, "-version" }, 10000).has_value();
    known[name] = ok;
    return ok;
}

inline bool ffmpegAvailable() { return toolAvailable ("ffmpeg") && toolAvailable ("ffprobe"); }

// ffmpeg's arguments for a constant-bit-rate MP3 of bare frames: no ID3 tag
// and no Xing/Info frame, so that files can be put together from its bytes.
inline juce::StringArray bareMp3Codec (const char* kbps)
{
    return { "-c:a", "libmp3lame", "-b:a", kbps, "-write_xing", "0", "-id3v2_version", "0" };
}

// Runs ffmpeg quietly with the given arguments (after "-y").
inline bool runFfmpeg (const juce::StringArray& args)
{
    return runTool (ffmpegCommand (args)).has_value();
}

// Writes `audio` to a new file in `format` with JUCE's writer.
inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                            double rate, int bits, int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Writes a WAV file; 32-bit float unless bits is 16 or 24.
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    juce::WavAudioFormat wav;
    return writeAudioFile (wav, file, audio, rate, bits);
}

// Writes a FLAC file with JUCE's encoder; its STREAMINFO block holds the
// true total of samples.
inline bool writeFlac (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    juce::FlacAudioFormat flac;
    return writeAudioFile (flac, file, audio, rate, bits);
}

// The CRC-8 that ends a FLAC frame header (polynomial 0x07, from 0).
inline uint8_t flacHeaderCrc8 (const std::vector<uint8_t>& data)
{
    uint8_t crc = 0;
    for (const auto byte : data)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (uint8_t) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Sets the 36-bit total of samples in a FLAC file's STREAMINFO block (the
// first metadata block, right after "fLaC"): 0 as an encoder writing to a
// stream leaves it, or whatever a broken or hostile file announces.
inline void setFlacTotalSamples (juce::MemoryBlock& bytes, uint64_t total)
{
    auto* b = static_cast<uint8_t*> (bytes.getData());
    b[21] = (uint8_t) ((b[21] & 0xF0) | ((total >> 32) & 0x0F));
    b[22] = (uint8_t) (total >> 24);
    b[23] = (uint8_t) (total >> 16);
    b[24] = (uint8_t) (total >> 8);
    b[25] = (uint8_t) total;
}

// Writes an Ogg Vorbis file with JUCE's encoder (its middle quality).
inline bool writeOggVorbis (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::OggVorbisAudioFormat ogg;
    return writeAudioFile (ogg, file, audio, rate, 16, 5);
}

// Sets the granule position of an Ogg file's last page (the length a reader
// announces) and mends the page's CRC, as a broken or hostile file would
// have it.
inline void setOggLastGranule (juce::MemoryBlock& bytes, uint64_t granule)
{
    auto* b = static_cast<uint8_t*> (bytes.getData());
    const auto size = bytes.getSize();
    size_t last = 0;
    for (size_t i = 0; i + 4 <= size; ++i)
        if (std::memcmp (b + i, "OggS", 4) == 0)
            last = i;
    for (int i = 0; i < 8; ++i)
        b[last + 6 + (size_t) i] = (uint8_t) (granule >> (8 * i));
    std::memset (b + last + 22, 0, 4);
    uint32_t crc = 0;
    for (size_t i = last; i < size; ++i)
    {
        crc ^= (uint32_t) b[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        b[last + 22 + (size_t) i] = (uint8_t) (crc >> (8 * i));
}

// A JUCE writer of a new WAV file (replacing the file) of `bits`-bit
// samples; null when it cannot be made.
inline std::unique_ptr<juce::AudioFormatWriter> newWavWriter (const juce::File& file, double rate, int channels, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return nullptr;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer's now
    return writer;
}

// Writes a long 16-bit WAV of a sine (every channel alike) a block at a time,
// so a cue of an hour costs its file and not its samples in memory.
inline bool writeLongSineWav (const juce::File& file, int channels, int64_t frames, double rate, double frequency,
                              float amplitude)
{
    const auto writer = newWavWriter (file, rate, channels, 16);
    if (writer == nullptr)
        return false;
    // One second, written again and again: a whole number of cycles when
    // the frequency is a whole number of hertz.
    const int second = (int) rate;
    juce::AudioBuffer<float> audio (channels, second);
    for (int i = 0; i < second; ++i)
    {
        const auto v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample (ch, i, v);
    }
    for (int64_t start = 0; start < frames; start += second)
        if (! writer->writeFromAudioSampleBuffer (audio, 0, (int) std::min<int64_t> (second, frames - start)))
            return false;
    return true;
}

// A sine on every channel (frequency shifted by 1.5x per further channel).
inline juce::AudioBuffer<float> makeSine (int channels, int frames, double rate, double frequency, float amplitude)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
    {
        const double f = frequency * std::pow (1.5, ch);
        auto* data = audio.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
            data[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * i / rate);
    }
    return audio;
}
} // namespace plinova::test
