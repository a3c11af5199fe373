#pragma once

#include <juce_core/juce_core.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace plinova
{
// A place between two frames of a FLAC stream: the decoder, looking for a
// frame from byte `byte` of the stream on, takes the frame whose first
// sample is `sample` (the samples of the frames it took before, whatever
// their numbers say).
struct FlacFramePlace
{
    int64_t sample = 0;
    int64_t byte = 0;
};

// libFLAC's decoder taking a FLAC stream's frames one after the other, each
// decoded whole (its header, its subframes, its CRC-16, its samples within
// the sample size): the frames the program plays. The program's reader
// (ProgramFlacReader) plays what it decodes and the walk that measures a
// file (flacStreamLength) counts what it decodes, so the two take the same
// frames. Sample n of a stream is the n-th sample of those frames.
//
// libFLAC 1.4.2 takes a frame whose number starts past the end of the frame
// before it for frames gone missing: in the same call it first writes
// frames of silence in their place (up to 50 blocks of the one before, or
// 5 s), zeroing its output buffers for each, and then writes the frame
// itself from those same buffers: its samples come out as zeros. The
// silence is in no frame of the stream, and the frame's samples are what
// the stream holds there: a frame that came with silence is decoded again
// from where its search began, by the decoder flushed (it then knows no
// frame before it).
class FlacFrameDecoder
{
public:
    // Called with every frame libFLAC writes; the last one written before
    // decodeNextFrame returns true is the frame it took.
    using FrameSink = std::function<void (const FLAC__Frame&, const FLAC__int32* const[])>;

    // Reads the stream's metadata from the stream's start, up to where the
    // first frame is looked for. The stream stays the caller's. With
    // `workLimit` at or above 0, the decoder stops reading, and takes no
    // frame more, once its work (work()) is past it.
    FlacFrameDecoder (juce::InputStream& in, FrameSink sink, int64_t workLimit = -1);
    ~FlacFrameDecoder();

    FlacFrameDecoder (const FlacFrameDecoder&) = delete;
    FlacFrameDecoder& operator= (const FlacFrameDecoder&) = delete;

    // A STREAMINFO block was read, and the metadata up to the first frame.
    bool hasStreamInfo() const noexcept { return hasStreamInfo_; }
    const FLAC__StreamMetadata_StreamInfo& streamInfo() const noexcept { return streamInfo_; }

    // The place the next frame is looked for; sample -1 when it is not
    // known (once the frames ended).
    FlacFramePlace next() const noexcept { return next_; }

    // The decoder looks for the next frame from `place` on.
    void goTo (FlacFramePlace place);

    // Decodes the frame that follows (the sink sees it); false when none
    // follows: the frames end there, the stream cannot be read, the work ran
    // out, or where the next frame is looked for is not known.
    bool decodeNextFrame();
    // The last decodeNextFrame met a read of the stream that gave nothing
    // before the stream's end (a read that failed): where it stopped is not
    // where the frames end. A goTo reads again from there.
    bool readFailed() const noexcept { return readFailed_; }

    // The frame decodeNextFrame took last: its samples, and the first sample
    // its header's number gives it.
    int frameLength() const noexcept { return frameLength_; }
    int64_t frameNumberedStart() const noexcept { return frameNumberedStart_; }

    // The work done: bytes read, frames taken, and samples decoded weighed
    // by their predictors' order; frames given up part way through count as
    // the largest frame there can be. workRanOut() once past the limit.
    int64_t work() const noexcept { return work_; }
    bool workRanOut() const noexcept { return workRanOut_; }
    // A new limit (-1: none), the work that ran out forgotten.
    void setWorkLimit (int64_t limit) noexcept
    {
        workLimit_ = limit;
        workRanOut_ = false;
    }
    // The work of the audio of the frames taken, up to `channelSamples`
    // samples of a channel in all, is not weighed against the limit: each
    // frame's own work and its samples' base work (what the plainest frame,
    // a constant value on every channel, costs), leaving what its predictors
    // and its bytes cost. A long walk is so bounded by the audio it decodes
    // as well as by the file's bytes.
    void allowAudio (int64_t channelSamples) noexcept { audioAllowed_ = std::max<int64_t> (channelSamples, 0); }
    // The samples of a channel allowed so far (allowAudio), and the work
    // weighed against the limit: work() less what their audio was allowed.
    int64_t audioAllowedSoFar() const noexcept { return audioTaken_; }
    int64_t weighedWork() const noexcept { return work_ - audioWork_; }

    // Frames libFLAC wrote (each frame taken, and what it made up), and the
    // bytes read, since the decoder was made.
    int64_t framesWritten() const noexcept { return framesWritten_; }
    int64_t bytesRead() const noexcept { return bytesRead_; }
    // Frames libFLAC wrote for every decoder of the process since it
    // started: what decoding FLAC has cost it.
    static int64_t framesWrittenByAll() noexcept;
    // The samples (per channel) of the frames libFLAC wrote on the calling
    // thread since it started: what decoding FLAC has cost that thread (the
    // message thread's presses, say).
    static int64_t samplesWrittenOnThisThread() noexcept;

private:
    int64_t decodePosition() const;

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client);
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client);
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client);
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client);
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client);
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* client);
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client);
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client);

    juce::InputStream& in_;
    FrameSink sink_;
    FLAC__StreamDecoder* decoder_ = nullptr;
    bool hasStreamInfo_ = false;
    FLAC__StreamMetadata_StreamInfo streamInfo_ {};
    FlacFramePlace next_ { -1, -1 };
    // Of the call under way: frames written, and the last one's block and
    // number.
    int writes_ = 0;
    int frameLength_ = 0;
    int64_t frameNumberedStart_ = 0;
    bool pastLimit() const noexcept { return workLimit_ >= 0 && work_ - audioWork_ > workLimit_; }

    int64_t work_ = 0;
    int64_t workLimit_ = -1;
    int64_t audioAllowed_ = 0; // samples of a channel whose audio is not weighed
    int64_t audioTaken_ = 0;   // of them, those of the frames taken so far
    int64_t audioWork_ = 0;    // the work of their audio
    bool workRanOut_ = false;
    bool readFailed_ = false;
    int64_t framesWritten_ = 0;
    int64_t bytesRead_ = 0;
};
} // namespace plinova
