#pragma once

#include "engine/LoudnessMeter.h"
#include "engine/SampleBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace plinova
{
// Decoding of cue audio into SampleBuffers at the device rate; every full
// buffer carries the level figures of LoudnessMeter.
//
// Every function here is safe to call from any thread; the format manager
// passed in must not be shared with another thread while the call runs (each
// worker job brings its own, see registerProgramAudioFormats).

// Why a whole decode was not made of a file that may be fine: not a fault of
// the file, so a pad does not show it as failed.
enum class HoldRefusal : int32_t
{
    none = 0,
    tooLong = 1,   // longer than one whole decode may hold (the same at every try)
    notNow = 2     // the memory is not there now (the whole decodes' total, the
                   // machine's available memory): a later try may succeed
};

// Decodes the whole file into a stereo buffer at targetRate, with its overview
// waveform and levels. The file is read, mixed down and resampled block by
// block straight into the result, so the decode needs little more memory
// than the buffer it returns. Its frames are the file's exact length
// (exactLengthForReader), which never runs past the data an uncompressed
// file really holds. A FLAC file is not walked for its length first: the
// decode goes on to where its frames end (a header that gives no length,
// block by block) and is the file's walk (FlacWalkCache), kept for every
// reader, probe and decode of the file after it. Null when the file is missing or not a regular file, no
// reader can be made or the program cannot play it (1 to 64 channels), it
// holds no frames, or the buffer would need more than the whole-decode limit
// (WholeDecodeLimit, or memoryLimitBytes when that is lower and not 0), more
// than the whole decodes may hold together now (the buffer carries its
// reservation) or the memory the machine has available now, which is
// checked before anything is allocated, or the memory cannot be had after
// all (the decode then ends without a crash); failureReason (when given)
// receives a short text saying why, and refusal (when given) which of these
// was a refusal for the length or the memory (HoldRefusal). `stop`, when
// given, is asked between blocks: answering true ends the decode (null,
// "decode stopped"), so a long decode never holds up a shutdown.
std::unique_ptr<SampleBuffer> decodeFullBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                double targetRate,
                                                juce::String* failureReason = nullptr,
                                                uint64_t memoryLimitBytes = 0,
                                                HoldRefusal* refusal = nullptr,
                                                const std::function<bool()>& stop = {});

// Building blocks shared by the full and the head decoders -------------------

// Reads frames [startFrame, startFrame + frames) of every source channel and
// mixes them down to stereo: left = ch0, right = ch1 (ch0 for mono); further
// channels c >= 2 are added with gain 0.5 to left (even c) or right (odd c).
// The result has 2 channels and frames + 16 frames (the tail is silence, so
// an interpolator may look past the last frame). An empty buffer when the
// read fails or frames is not in 1 .. INT_MAX - 16.
juce::AudioBuffer<float> readStereoMix (juce::AudioFormatReader& reader, int64_t startFrame, int64_t frames);

// Reads frames [startFrame, startFrame + count) of every source channel into
// left and right, mixed down to stereo by the rule above; a file of more than
// two channels is read through `scratch` (sized here as needed). False when
// the read fails.
bool readStereoBlock (juce::AudioFormatReader& reader, int64_t startFrame, int count, float* left, float* right,
                      juce::AudioBuffer<float>& scratch);

// Mixes the first `frames` frames of a multi-channel buffer down to stereo by
// the rule above; the result has frames + 16 frames.
juce::AudioBuffer<float> mixDownToStereo (const juce::AudioBuffer<float>& source, int frames);

// Output frame count of a resample of `frames` source frames at the speed
// ratio sourceRate / targetRate: floor(frames / ratio), at least 1.
int64_t resampledFrameCount (int64_t frames, double sourceRate, double targetRate);

// Resamples each channel of `source` separately with a fresh 5-point Lagrange
// interpolator at speed ratio sourceRate / targetRate into outputFrames
// frames. `source` should hold a few frames of silence past its audio
// (readStereoMix and mixDownToStereo add 16).
juce::AudioBuffer<float> resampleChannels (const juce::AudioBuffer<float>& source,
                                           double sourceRate,
                                           double targetRate,
                                           int outputFrames);

// Fills peakMin / peakMax of the buffer: bin = frames / 512 (at least 1),
// ceil(frames / bin) bins, each the min / max over all channels starting at 0.
void computeOverviewPeaks (SampleBuffer& buffer);
} // namespace plinova
