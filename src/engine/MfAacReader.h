#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace plinova
{
class FfmpegAudioSource;
struct FfmpegStreamWalk;

// Reader of AAC/M4A/M4B audio, decoding through the platform's audio source
// reader (FfmpegAudioSource). Delivers 32-bit float frames at the file's own
// rate and channel count; the length is the container's duration. Reads that
// do not follow on from the last decoded block seek, exact to the frame, and
// a read anywhere gives what a read from the start gives there.
//
// A raw ADTS stream (".aac") declares no length: its length is the frames its
// packets decode to, which only a decode to its end counts (countLength, or
// useWalk with the count of one made before; a count bounded in its work,
// or stopped, may end short of it). Until then the reader opens
// with the most frames its bytes could hold (lengthIsGuessed()): a packet of
// audio takes at least 8 bytes and gives at most 2,048 frames, so the guess
// lies far past the audio and a trim or a place in the file is never cut
// short by it. A read that reaches the end of the audio sets lengthInSamples
// to it (and a read past the guess, were there audio there, would give it and
// raise lengthInSamples to its end). So after any read, a length below the
// read's end says the audio ends inside it, there.
//
// A reader that failed to set up keeps sampleRate 0 (the format then refuses
// the file). Used by one thread at a time; it may be destroyed on another
// thread than the one that built it.
class MfAacReader : public juce::AudioFormatReader
{
public:
    explicit MfAacReader (juce::InputStream* input);
    ~MfAacReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // True while the length is a guess (a raw ADTS stream not counted yet).
    bool lengthIsGuessed() const noexcept { return lengthGuessed_; }

    // Decodes a raw ADTS stream to its end (its cost grows with the file:
    // never for the message thread), at most `maxWork` packets in all and
    // asking `shouldStop` as it goes (FfmpegAudioSource::walkToEnd), and
    // takes the frames counted as the length where it got there. The walk it
    // made, whole or as far as it came (walk()); null when it could not read
    // the stream on, and for a container.
    std::shared_ptr<const FfmpegStreamWalk> countLength (int64_t maxWork = -1, const std::function<bool()>& shouldStop = {});

    // What countLength (or a read that reached the end) found: the places
    // and the length, for other readers of the same file; null before.
    std::shared_ptr<const FfmpegStreamWalk> walk() const;

    // A walk of the same file made before: its places, for the reads from
    // now on and for a count, which takes it up from its last place; and its
    // length where it is whole.
    void useWalk (const FfmpegStreamWalk& walk);

private:
    bool configureOutputType();
    bool readOutputFormat();
    bool readNextBlock (int64_t wantedFrame, bool seeked, int64_t wantedCount);
    // Where the source counted the audio to its end: that is the length.
    void takeCountedLength();

    std::unique_ptr<FfmpegAudioSource> sourceReader_;
    juce::MemoryBlock blockBuffer_;
    int64_t blockStart_ = 0;
    int64_t blockEnd_ = 0;
    int32_t bytesPerFrame_ = 0;
    bool floatOutput_ = true;
    bool lengthGuessed_ = false;

    JUCE_DECLARE_NON_COPYABLE (MfAacReader)
};

// True for a reader of a raw ADTS stream (MfAacReader, also as
// createReaderForAudioFile wraps it) whose length is still a guess: no count
// of its frames reached their end.
bool aacLengthIsGuessed (const juce::AudioFormatReader& reader);
} // namespace plinova
