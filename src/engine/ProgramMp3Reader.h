#pragma once

#include "engine/Mp3FrameWalk.h"
#include "engine/Mp3WalkCache.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace plinova
{
class FfmpegMp3FrameDecoder;

// A reader of an MP3 file's Layer III frames, decoded one by one
// (FfmpegMp3FrameDecoder) as Mp3FrameWalk finds them: the frames
// probeMp3Length counts, found again after bytes that are no frame as a
// resynchronising decoder finds them. Sample 0 is the first sample of the
// first audio frame (an encoder information frame is metadata, not audio),
// frame n of the walk holds samples n x s to (n + 1) x s - 1 (s: 1,152 for
// MPEG-1, 576 for MPEG-2 and 2.5), and the audio ends where the frames end
// (frames of another rate end it too; a walk of the whole file refuses such
// a file, mp3Refusal). A frame the decoder makes nothing of reads as
// silence; the decoder is given frames only, never the bytes between them.
//
// A read anywhere gives what a read from the start gives there: a read that
// does not follow on from the last starts a fresh decoder enough frames
// before the place (at a frame whose place is known, every 16th) that the
// frames the place's frame draws on (its bit reservoir, the overlap of the
// transforms before it) are decoded as a read from the start decodes them.
// The places are those of the walk of the whole file when it was given one
// (useWalk), else those it noted itself as it walked the headers.
//
// The length it opens with is a guess, short of the frames or past them:
// what the encoder information frame declares when there is one, else the
// bytes over the first frame's size (createReaderForAudioFile puts the
// frames' count in its place where it may walk them). A read past the guess
// gives the frames there and raises lengthInSamples to its end; a read that
// reaches the end of the frames sets lengthInSamples to it. So after any
// read, a length below the read's end says the frames end inside it, there.
// Output: 32-bit float at the frames' rate and channel count. The reader
// owns the stream, which must start at the file's start; it opens (sampleRate
// above 0) only when the stream holds a Layer III frame the decoder takes.
class ProgramMp3Reader : public juce::AudioFormatReader
{
public:
    explicit ProgramMp3Reader (juce::InputStream* in);
    ~ProgramMp3Reader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;

    // True when the length it opened with is the count an encoder's
    // information frame declares (not a guess from the bytes).
    bool lengthIsDeclared() const noexcept { return lengthDeclared_; }

    // True when it did not open because the file's frames are free-format.
    bool foundFreeFormat() const noexcept { return freeFormat_; }

    // Takes the walk of the whole file (Mp3WalkCache) for its length and the
    // places it seeks from, so that a read far into the file costs no walk
    // of the headers before it. A walk of another file (whose first frame
    // is not where this reader's is) is not taken. Before any read.
    void useWalk (std::shared_ptr<const Mp3Walk> walk);

private:
    // Decodes frame `frame` into the block; false when the frames end
    // before it, or the decoder could not be started afresh (failed_).
    bool decodeFrame (int64_t frame);
    // Puts the walk at frame `frame`, a multiple of kMp3PlaceEvery.
    bool walkTo (int64_t frame);
    // Steps the walk to the next frame (frame walkFrame_), noting where it
    // lies; false at the end of the frames, which it notes.
    bool nextFrame (int64_t& offset, Mp3FrameHeader& header);
    // Steps the walk to the next frame and decodes it into the block; false
    // at the end of the frames.
    bool decodeNext();
    // The frames end after `frames` of them: the length is theirs.
    void noteFramesEnd (int64_t frames);

    // Where every kMp3PlaceEvery-th frame lies, as far as known.
    const std::vector<int64_t>& places() const noexcept { return known_ != nullptr ? known_->places : noted_; }

    std::unique_ptr<Mp3FrameWalk> walk_;
    std::unique_ptr<FfmpegMp3FrameDecoder> decoder_;
    std::shared_ptr<const Mp3Walk> known_; // the walk of the whole file, when given one
    std::vector<int64_t> noted_;      // where every kMp3PlaceEvery-th frame lies, as far as walked (without known_)
    int64_t walkFrame_ = 0;           // the frame the walk gives next, which the decoder decodes next
    int64_t framesEnd_ = -1;          // the frames' count, once the walk found their end
    int64_t blockFrame_ = -1;         // the frame the block holds
    juce::AudioBuffer<float> block_;
    std::vector<uint8_t> frameBytes_;
    int samplesPerFrame_ = 0;
    int64_t prerollFrames_ = 0;
    bool failed_ = false;             // the read could have no decoder: it fails
    bool lengthDeclared_ = false;
    bool freeFormat_ = false;

    JUCE_DECLARE_NON_COPYABLE (ProgramMp3Reader)
};
} // namespace plinova
