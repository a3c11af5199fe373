#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace plinova
{
class FlacWalk;

// For a FLAC file: the frames of audio it really holds, counted by the
// decode the program's reader plays it with (FlacFrameDecoder), taking its
// frames one by one from the first to the last, each whole (its header, its
// subframes to the last sample, its CRC-16, its samples within the sample
// size), its samples thrown away: never taken from the total its
// STREAMINFO block announces, from the number its last frame bears, or from
// a scan of its bytes that could land inside a frame. An encoder that could
// not seek back writes 0 there, and a broken or hostile file may announce
// hours that are not in it, number its frames far past the audio before
// them, or hide frames in the samples of another.
//
// The count is the samples of every frame the decode takes, in order, up
// to the end of the stream: exactly what the program's reader plays of the
// file, whether read from its start or from anywhere (it leaves out the
// silence libFLAC's own decode makes up where frames' numbers jump on). A
// file of bare frame headers, or of frames whose bodies are too small for
// their samples, holds none. The walk's work is bounded (flacWalkWork): a
// walk that runs out of it counts no length (-2), for nothing says where the
// frames end; the reader plays on to where they do. A file is walked once
// while it stays as it is, one walk at a time, by whoever asks first
// (FlacWalkCache, by the identity of the open file): another asking meanwhile
// waits for that walk.
// -1 when the file is not a FLAC stream or the header total is 0 (the
// program's reader took its length from its frames then, flacStreamLength)
// and when `announced` is not above 0.
// Without `mayWalk`, -2 where the frames take more bytes than a short walk
// reads (64 KB for most streams), or more work, and no whole walk of the
// file was made before: what is read then is the header, whatever the
// file's size. A short walk never waits for another.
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
    // The stream holds a STREAMINFO block the decoder would take.
    bool found = false;
    // Its total: 0 from an encoder that wrote to a pipe and could not go
    // back to fill it in.
    int64_t announced = 0;
    // The announced total, or for a total of 0 the frames the stream holds,
    // as flacFramesInFile counts them.
    int64_t frames = 0;
    // Where no whole walk of the frames is known (without `mayWalk`, the
    // frames are more than a short walk takes and none was made before; or
    // the walk ran out of its work), nothing says where they end: `frames`
    // is then no more than the bytes could hold were every frame the
    // smallest there can be (8 bytes for 65,536 frames), and this is false. The run of frames at the end says nothing: it can be
    // numbered on from nothing, numbered back (two streams one after the
    // other) or lie in the samples of a frame the decoder takes whole. The
    // reader's audio still ends where the frames do (ProgramFlacReader).
    bool sure = true;
};

// Reads the stream from its start; what it reads is bounded by the header
// and the stream's end unless it walks. The stream's position is left
// anywhere.
FlacStreamLength flacStreamLength (juce::InputStream& in, bool mayWalk);

// The walk of the file a stream reads (an OpenedFileInputStream) made
// before, as it stands now; null when none is known.
std::shared_ptr<const FlacWalk> knownFlacWalk (const juce::InputStream& in);

// The places known of the file a stream reads: the walk made before, or the
// walk under way as far as it came (FlacWalkCache::soFar); null when none.
std::shared_ptr<const FlacWalk> flacWalkSoFar (const juce::InputStream& in);

// The places of the file a stream reads (an OpenedFileInputStream) as far
// as `sample`, for a read that far into it past every place it knows: the
// walk kept when it comes there (FlacWalk::reaches); else the one walk of
// the file under way, waited for until it has come there; else that walk
// taken up from its last place (or begun), on this thread, until it finds a
// place at or past the sample, where it is given up for the next to take up
// (and kept with what it found: the file is never decoded from its start a
// second time). The walk stops short of the sample where it runs out of its
// work (outOfWork), the frames end (whole), the file cannot be read, or the
// thread is asked to stop. The message thread, and a thread that walks the
// file itself, never wait: they have the places known so far. The stream's
// position is left anywhere; null when none is known.
std::shared_ptr<const FlacWalk> flacWalkTo (juce::InputStream& in, int64_t sample);

// The work a long walk of a file of `fileBytes` bytes may do
// (FlacFrameDecoder::weighedWork): a flat part, and a part for each byte,
// which counts any real file of music whole, whatever its block size. The
// work of the audio it decodes is allowed besides, up to half a day of
// eight channels at 48 kHz (FlacFrameDecoder::allowAudio): silence, the most
// samples a byte, counts whole for as long as a real file holds it.
int64_t flacWalkWork (int64_t fileBytes) noexcept;
// Tests: the flat part in force (0 puts the program's back).
void setFlacWalkBaseWork (int64_t work) noexcept;
// Tests: the samples of a channel whose audio a long walk is allowed (0
// puts the program's back).
void setFlacWalkAudio (int64_t channelSamples) noexcept;
} // namespace plinova
