#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <vector>

namespace plinova
{
// A reader of a FLAC stream through libFLAC's decoder. Sample n of the
// stream is sample n of the frames the decoder takes, one after the other
// from the first (each frame's own block, whatever number its header
// bears): what a walk of the stream counts (flacFramesInFile), and what a
// read from the start gives there, however the place is reached.
//
// So it never goes by the frames' numbers. libFLAC's seek does (a binary
// search for the frame whose number holds the place, which lands elsewhere,
// or nowhere, in a stream whose numbers jump or that hides frames in the
// samples of one), and so does libFLAC's decode of a frame whose number
// jumps ahead of the one before (see decodeNextFrame). A read that is not
// near ahead of the frames held goes instead to the last place between two
// frames that the reader knows before it (it keeps one every 65,536
// samples, from those it decodes and those it passes): the decoder looks
// for the next frame from there, as it did when it first came there, and
// the reader decodes on to the frame that holds the place. A place past
// every one known is reached by taking the frames on from the last one
// known without restoring their samples (FLAC__stream_decoder_skip_single_
// frame, as the walk takes them): a first read far into a long stream costs
// a pass over the frames before it.
//
// Where the stream's frames end before the reader's length, JUCE's reader
// makes up silence up to whatever length the STREAMINFO block, or whoever
// opened it, gave it. This one ends where its decoder's frames end: a read
// that reaches the end of the frames (from the start or from anywhere)
// lowers lengthInSamples to the sample it reached; the rest of that read is
// silence, and nothing past it is read. Whoever reads it keeps to the
// length it has after each read.
//
// The length it opens with is the STREAMINFO total, all 36 bits of it (0
// when the block gives none: the reader then counts nothing itself). The
// stream must hold a STREAMINFO block for the reader to open (sampleRate
// above 0); the reader owns the stream.
class ProgramFlacReader : public juce::AudioFormatReader
{
public:
    explicit ProgramFlacReader (juce::InputStream* in);
    ~ProgramFlacReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;

private:
    // A place between two frames: the decoder, looking for a frame from
    // byte `byte` of the stream on, takes the frame whose first sample is
    // `sample`.
    struct FrameBoundary
    {
        juce::int64 sample = 0;
        juce::int64 byte = 0;
    };

    // The frame that holds `place`: the frames that follow when it is near
    // ahead of the decoder, else the frames from the last boundary known
    // before it.
    void fillReservoir (juce::int64 place);
    // Decodes the frame that follows into the reservoir; false when none
    // follows.
    bool decodeNextFrame();
    // Takes the frames on from the furthest boundary known, without their
    // samples, up to the frame that holds `place`, and gives its start in
    // `frameStart`; false when the frames end before it.
    bool walkTowards (juce::int64 place, FrameBoundary& frameStart);
    // The decoder looks for the next frame from `boundary` on.
    void goTo (FrameBoundary boundary);
    // A boundary met: kept when it is the furthest yet (and far enough from
    // the last one kept).
    void noteBoundary (FrameBoundary boundary);
    // The last boundary known at or before `place`.
    FrameBoundary knownBoundaryBefore (juce::int64 place) const;
    // The byte the decoder looks for the next frame from; -1 when not known.
    juce::int64 decodePosition() const;
    // No frame follows `frame`: the audio ends there.
    void endAt (juce::int64 frame);
    void useStreamInfo (const FLAC__StreamMetadata_StreamInfo& info);
    void useSamples (const FLAC__Frame& frame, const FLAC__int32* const buffer[]);

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client);
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client);
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client);
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client);
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client);
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* client);
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client);
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* decoder_ = nullptr;
    // Whole samples, the sample's bits at the top, as JUCE's reader keeps them.
    juce::AudioBuffer<float> reservoir_;
    juce::Range<juce::int64> bufferedRange_;
    bool ok_ = false;
    // The sample of the frame the decoder gives next; -1 while it is not
    // known (the decoder was passing frames, or the frames ended).
    juce::int64 decoderAt_ = -1;
    // Boundaries known, every kBoundarySpacing samples or more apart, the
    // first frame's first; and the furthest known.
    std::vector<FrameBoundary> boundaries_;
    FrameBoundary furthest_;
    // Frames libFLAC wrote in the call under way.
    int writes_ = 0;

    JUCE_DECLARE_NON_COPYABLE (ProgramFlacReader)
};
} // namespace plinova
