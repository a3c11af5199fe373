#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// For a FLAC file: the frames of audio it really holds, found from the file's
// own frames rather than from the total its STREAMINFO block announces. An
// encoder that could not seek back writes 0 there, and a broken or hostile
// file may announce hours that are not in it; JUCE's reader makes up silence
// for whatever is announced and not there.
//
// `announced` is the length the reader took from the header (or, for a
// header total of 0, counted itself by decoding the file). The result is
// that length when the file's last frame ends exactly there, the frames
// before it lead up to it (a run of frames at the end, each numbered on from
// the one before, and a first frame numbered 0) and the file's bytes could
// plausibly hold it; otherwise the frames counted by walking
// every frame from the first to the last (each checked by its header's
// CRC-8, its fields, its number, subframes that hold exactly its samples and
// the CRC-16 of its bytes), so it never exceeds what the frames decode to:
// a file of bare frame headers, or of frames whose bodies are too small for
// their samples, holds none. The STREAMINFO block is found as the decoder
// finds it, after whatever bytes and metadata blocks come before it.
// -1 when the file is not a FLAC stream or the header total is 0 (the
// program's reader took its length from its frames then, flacStreamLength)
// and when `announced` is not above 0.
// Without `mayWalk`, -2 where the frames would have to be walked: what is
// read then is bounded by the header and the file's end, whatever its size.
int64_t flacFramesInFile (const juce::File& file, int64_t announced, bool mayWalk = true);

// The same for a stream of the file from its start (the stream's position is
// left anywhere): flacFramesInFile reads the file opened as
// OpenedFileInputStream opens it.
int64_t flacFramesInStream (juce::InputStream& in, int64_t announced, bool mayWalk = true);

// What the STREAMINFO block of a FLAC stream announces (the block the decoder
// takes, found as flacFramesInFile finds it) and, where it announces no
// length, the length the stream's frames give.
struct FlacStreamLength
{
    // The byte of the stream whose low 4 bits begin the block's 36-bit total
    // (the 4 bytes after it hold the rest); -1 when the stream holds no
    // STREAMINFO block the decoder would take.
    int64_t totalOffset = -1;
    // That total: 0 from an encoder that wrote to a pipe and could not go
    // back to fill it in.
    int64_t announced = 0;
    // The announced total, or for a total of 0 the frames the stream holds:
    // where its last frame runs to its end (or to an ID3v1 tag there), the
    // frames before it lead up to it as flacFramesInFile checks, and so many
    // frames are plausible for its bytes, the sample after that frame's
    // last; otherwise the frames a walk of every frame counts, as
    // flacFramesInFile counts them. A last frame numbered on from nothing
    // before it (made up, hours on) is walked, not believed.
    int64_t frames = 0;
    // Without `mayWalk`, where the frames would have to be walked, `frames`
    // is only a guess and this is false: the sample after the run of whole
    // frames found near the end, each numbered on from the one before (for
    // a file cut inside a frame, the frames before the cut; for a last frame
    // whose number jumps, the frames before it), never more than the bytes
    // could hold were every frame the smallest there can be (8 bytes for
    // 65,536 frames).
    bool sure = true;
};

// Reads the stream from its start; what it reads is bounded by the header
// and the stream's end unless it walks. The stream's position is left
// anywhere.
FlacStreamLength flacStreamLength (juce::InputStream& in, bool mayWalk);
} // namespace plinova
