#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

namespace plinova
{
// A reader of a FLAC stream through libFLAC's decoder, as JUCE's own FLAC
// reader reads one (the same samples, from the same frames), except where
// JUCE's reader seeks past the frame it lands in (its seeks go to a
// multiple of 512 and stop at the end of that frame, so with blocks of 576
// or 1,152 a read can come back silent): this one reads on to the frame
// that holds the place asked for, so a read anywhere gives what a read
// from the start gives there. And except where the stream's frames end
// before the reader's length:
// JUCE's reader makes up silence from there up to whatever length the
// STREAMINFO block, or whoever opened it, gave it. This one ends where its
// decoder's frames end: a read from the start that reaches the end of the
// frames lowers lengthInSamples to the frame it reached, and so does a
// place no frame can be found for; the rest of that read is silence, and
// nothing past it is read. Whoever reads it keeps to the length it has
// after each read.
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
    // The frame that holds `requestedStart`: the frames that follow when it
    // is near, else a seek and the frames from there.
    void fillReservoir (juce::int64 requestedStart);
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

    JUCE_DECLARE_NON_COPYABLE (ProgramFlacReader)
};
} // namespace plinova
