#pragma once

#include "engine/FlacFrameDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace plinova
{
class FlacWalk;

// A reader of a FLAC stream through libFLAC's decoder (FlacFrameDecoder).
// Sample n of the stream is sample n of the frames the decoder takes, one
// after the other from the first (each frame's own block, whatever number
// its header bears): what a walk of the stream counts (flacFramesInFile),
// and what a read from the start gives there, however the place is reached.
//
// So it never goes by the frames' numbers: they can be made to say anything
// and still agree with each other and with the header around any place a
// search by them lands (a jump on in the middle, two streams one after the
// other), and only a decode from a place known before can tell. A read that
// is not near ahead of the frames held goes to the last place between two
// frames the reader knows before it: the decoder looks for the next frame
// from there, as it did when it first came there, and the reader decodes on
// to the frame that holds the place. It knows a place every 65,536 samples
// of what it decoded and every place a walk of the file kept
// (FlacWalkCache): a read anywhere in a walked file decodes no more than
// twice 65,536 samples and a frame. A read far past every place known has
// the one walk of the file come there first (flacWalkTo: the walk under way
// is waited for, or taken up on the reader's thread as far as the read
// needs), so however many readers go far into a file, its frames are
// decoded from its start once. A read on the message thread, or one whose
// work is bounded (limitWork), waits for no walk: it takes the places a
// walk has found so far (flacWalkSoFar). Beyond the walk (one that ran out
// of its work) a read decodes on, at the cost of the frames between; one
// whose thread was asked to stop meanwhile fails instead.
//
// Where the stream's frames end before the reader's length, JUCE's reader
// makes up silence up to whatever length the STREAMINFO block, or whoever
// opened it, gave it. This one ends where its decoder's frames end: a read
// that reaches the end of the frames (from the start or from anywhere)
// lowers lengthInSamples to the sample it reached; the rest of that read is
// silence, and nothing past it is read. Whoever reads it keeps to the
// length it has after each read. A read of the stream that fails short of
// its end is no end of the frames: the reader's read fails (the rest of it
// silence), its length stays, and the next read tries again.
//
// The length it opens with is the STREAMINFO total, all 36 bits of it (0
// when the block gives none: whoever opens it sets the length then). The
// stream must hold a STREAMINFO block for the reader to open (sampleRate
// above 0); the reader owns the stream.
class ProgramFlacReader : public juce::AudioFormatReader
{
public:
    explicit ProgramFlacReader (juce::InputStream* in);
    ~ProgramFlacReader() override;

    // A walk of the stream's file (its places, and where its frames end when
    // it is whole), for the reads from now on; null changes nothing.
    void useWalk (std::shared_ptr<const FlacWalk> walk);

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;

    // The frames the decoder wrote, and the bytes of the stream it read,
    // since the reader opened: what its reads cost.
    int64_t framesDecoded() const noexcept { return decoder_ != nullptr ? decoder_->framesWritten() : 0; }
    int64_t bytesRead() const noexcept { return decoder_ != nullptr ? decoder_->bytesRead() : 0; }

    // The total the STREAMINFO block announces (0: none).
    juce::int64 announcedLength() const noexcept { return announced_; }

    // Reads from now on may decode no more than `work` (FlacFrameDecoder::
    // work) in all: a read that would take more fails (it returns false),
    // and the length is left as it is. For reads on the message thread.
    void limitWork (int64_t work);
    // The last read failed for the work limitWork allows.
    bool ranOutOfWork() const noexcept { return workRanOut_; }

    // For a reader that read its stream in order from its start to its
    // length: the walk of the file its reads make (its places, and where the
    // frames end: where a read found them end, or at its length when no
    // frame follows there). Given up, not whole, when a frame follows its
    // length (the frames go on past what it plays) or nothing says where they
    // end (a read that ran out of work or failed). Null when it knows no
    // frame.
    std::shared_ptr<const FlacWalk> walkOfReads();

private:
    // The frame that holds `place`: the frames that follow when it is near
    // ahead of the decoder, else the frames from the last place known before
    // it.
    void fillReservoir (juce::int64 place);
    // A place between frames met: kept when no kept place is near before it.
    void notePlace (FlacFramePlace place);
    // The last place known at or before `place`.
    FlacFramePlace knownPlaceBefore (juce::int64 place) const;
    // No frame follows `frame`: the audio ends there.
    void endAt (juce::int64 frame);
    void useStreamInfo (const FLAC__StreamMetadata_StreamInfo& info);
    void useSamples (const FLAC__Frame& frame, const FLAC__int32* const buffer[]);

    std::unique_ptr<FlacFrameDecoder> decoder_;
    std::shared_ptr<const FlacWalk> walk_;
    // Whole samples, the sample's bits at the top, as JUCE's reader keeps them.
    juce::AudioBuffer<float> reservoir_;
    juce::Range<juce::int64> bufferedRange_;
    bool ok_ = false;
    juce::int64 announced_ = 0;
    // Places known, in order, every 65,536 samples or more apart, the first
    // frame's first.
    std::vector<FlacFramePlace> places_;
    // Where the frames end, as a whole walk made before or a read found it;
    // -1 when not known.
    juce::int64 framesEnd_ = -1;
    // Reads may decode no more than limitWork allows.
    bool workLimited_ = false;
    // A read ran out of the work limitWork allows.
    bool workRanOut_ = false;
    // A read of the stream failed before its end (the last readSamples).
    bool readFailed_ = false;

    JUCE_DECLARE_NON_COPYABLE (ProgramFlacReader)
};
} // namespace plinova
