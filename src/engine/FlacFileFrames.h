#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// For a FLAC file: the frames of audio it really holds, counted by walking
// its frames from the first to the last, never taken from the total its
// STREAMINFO block announces or from the number its last frame bears. An
// encoder that could not seek back writes 0 there, and a broken or hostile
// file may announce hours that are not in it, or end with a run of frames
// numbered on from each other far past the audio before them.
//
// The walk checks each frame by its header's CRC-8, its fields, its number
// (following on from the frame before), subframes that hold exactly its
// samples and the CRC-16 of its bytes, and counts the samples each frame
// holds, so the result never exceeds what the frames decode to: a file of
// bare frame headers, or of frames whose bodies are too small for their
// samples, holds none. The STREAMINFO block is found as the decoder finds
// it, after whatever bytes and metadata blocks come before it.
// -1 when the file is not a FLAC stream or the header total is 0 (the
// program's reader took its length from its frames then, flacStreamLength)
// and when `announced` is not above 0.
// Without `mayWalk`, -2 where the frames are more than the bytes read of
// the file's end for its last frames (64 KB for most streams): what is read
// then is bounded by the header and the file's end, whatever its size.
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
    // The announced total, or for a total of 0 the frames the stream holds,
    // as flacFramesInFile counts them.
    int64_t frames = 0;
    // Without `mayWalk`, where the frames are more than the bytes read of
    // the end, `frames` is only a guess and this is false: the sample after
    // the run of whole frames found at the end, each numbered on from the
    // one before (for a file cut inside a frame, the frames before the cut;
    // for a last frame whose number jumps, the frames before it), never more
    // than the bytes could hold were every frame the smallest there can be
    // (8 bytes for 65,536 frames). Nothing before that run bears it out: a
    // made-up run can make it hours. The reader's audio still ends where the
    // frames do (ProgramFlacReader).
    bool sure = true;
};

// Reads the stream from its start; what it reads is bounded by the header
// and the stream's end unless it walks. The stream's position is left
// anywhere.
FlacStreamLength flacStreamLength (juce::InputStream& in, bool mayWalk);
} // namespace plinova
