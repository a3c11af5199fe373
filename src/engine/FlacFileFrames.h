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
// that length when the file's last frame ends exactly there and the file's
// bytes could plausibly hold it; otherwise the frames counted by walking
// every frame from the first to the last (each checked by its header's
// CRC-8, its fields, its number, subframes that hold exactly its samples and
// the CRC-16 of its bytes), so it never exceeds what the frames decode to:
// a file of bare frame headers, or of frames whose bodies are too small for
// their samples, holds none. The STREAMINFO block is found as the decoder
// finds it, after whatever bytes and metadata blocks come before it.
// -1 when the file is not a FLAC stream or the header total is 0 (the
// reader counted the frames then) and when `announced` is not above 0.
// Without `mayWalk`, -2 where the frames would have to be walked: what is
// read then is bounded by the header and the file's end, whatever its size.
int64_t flacFramesInFile (const juce::File& file, int64_t announced, bool mayWalk = true);
} // namespace plinova
