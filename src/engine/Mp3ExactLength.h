#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace plinova
{
class OpenedFileInputStream;
struct Mp3Walk;

// The result of walking an MP3 file's frame headers; all zero / false when
// nothing usable was found.
struct Mp3ProbeResult
{
    int64_t totalSamples = 0;  // samples per frame summed over the counted frames
    int32_t sampleRate = 0;    // the rate shared by the counted frames
    int64_t frameCount = 0;    // counted audio frames (Xing/Info/VBRI frames are not counted)
    bool complete = false;     // the frames run to the end of the file or to one trailing tag
    bool cutShort = false;     // the file ends inside a frame: it was cut short after the counted frames
    bool headerOnly = false;   // file above kMp3ProbeMaxScanBytes: only its first frame was examined
    bool goesOn = false;       // a walk told to stop (probeMp3LengthWithin) stopped before the file's end, or a
                               // walk on the message thread found no frame as far as it looks (Mp3FrameWalk)
};

// The exact length of an opened file, see exactLengthForReader.
struct ExactLength
{
    enum Status : int32_t
    {
        exact = 0,         // the probed MP3 length, or any other file's reader length (see below)
        tooLargeToScan = 1,// MP3 above kMp3ProbeMaxScanBytes; length 0
        unavailable = 2,   // no exact MP3 length (no frames, unknown trailing bytes, other rate); length 0
        incomplete = 3,    // MP3 cut short: the length of the frames that are whole
        atLeast = 4,       // exactLengthWithin only: the MP3 file holds more than `length`; not walked further
        damaged = 5        // the program's MP3 reader only: its frames are not the whole file (bytes that
                           // are no frame lie between or after them, a stub of frames of another rate,
                           // or more than one trailing tag);
                           // `length` is that of every frame it finds, what the reader plays
    };

    int32_t status = unavailable;
    int64_t length = 0; // sample frames

    // `length` is the frames counted to where they end (whole or cut short).
    bool counted() const noexcept { return status == exact || status == incomplete || status == damaged; }
};

// Files larger than this are not walked (one frame is examined).
constexpr int64_t kMp3ProbeMaxScanBytes = 268435456;

// Counts the MPEG Layer III frames of a file by walking its headers as
// Mp3FrameWalk does (frames found again after bytes that are no frame are
// counted; the file is then not `complete`). Reads the file itself (the
// extension is not looked at); refuses anything that is not a regular file.
// A file is walked once while its identity stays the same (Mp3WalkCache).
// Any thread.
Mp3ProbeResult probeMp3Length (const juce::File& file);
// The same for the file a reader of it reads: its own open file where it
// has one (openReaderFile), whatever the path names now.
Mp3ProbeResult probeMp3Length (const juce::File& file, const juce::AudioFormatReader& reader);

// As probeMp3Length, but a file whose walk is not known yet is walked only
// until more than `samples` samples are counted: the result then has goesOn
// set (and is not kept). What it costs is bounded by `samples`, not by the
// file's size, so a file too large to scan is walked as far too (never
// headerOnly).
Mp3ProbeResult probeMp3LengthWithin (const juce::File& file, int64_t samples);

// For an ".mp3" file (any case): the probed length when the probe is complete
// and its rate equals the reader's (whatever frame count a Xing/Info frame
// declares); status 3 with the length of the whole frames when the file was
// cut short (it ends inside a frame); status 1 when too large to scan; status
// 5 for the program's MP3 reader (ProgramMp3Reader) when its frames are not
// the whole file, with the length of every frame it plays; status 2
// otherwise (for a file the program does not play too, mp3Refusal). Any other file: status 0 with the reader's lengthInSamples,
// lowered for an uncompressed file (WAV, AIFF) to the frames the file really
// holds (pcmFramesInFile); status 2 for a raw ADTS stream whose length is a
// guess (aacLengthIsGuessed: its walk ended short of its end).
ExactLength exactLengthForReader (const juce::File& file, const juce::AudioFormatReader& reader);

// As exactLengthForReader, but an MP3 file whose walk is not known yet is
// walked no further than `reach` frames (probeMp3LengthWithin): status
// atLeast, with the frames counted (more than `reach`), when the file goes on
// past them. For a decode of a file's first seconds on a thread that must not
// wait for a walk of the whole file.
ExactLength exactLengthWithin (const juce::File& file, const juce::AudioFormatReader& reader, int64_t reach);

// The length of status 0, 3 or 5 above, else the reader's lengthInSamples
// (for the program's MP3 reader of a file too large to scan, exact where
// createReaderForAudioFile was let walk it, ReaderLengthCheck).
int64_t exactLengthInSamples (const juce::File& file, const juce::AudioFormatReader& reader);

// True for the program's MP3 reader (ProgramMp3Reader), also as
// createReaderForAudioFile wraps it.
bool isProgramMp3Reader (const juce::AudioFormatReader& reader);

// The frames the program's MP3 reader plays of the file it reads: every
// frame the walk finds from the first to where they end, whatever ends them
// (the file's end or one trailing tag, a cut inside a frame, bytes in which
// no frame follows, frames of another rate), however large the file. Costs a
// walk of the file's frame headers, kept as probeMp3Length keeps its walks;
// without `mayWalk` only a walk made before is used, and -2 is returned when
// there is none. -1 for any other reader.
int64_t programMp3ReaderFrames (const juce::File& file, const juce::AudioFormatReader& reader, bool mayWalk = true);

// The walk of the whole MP3 file open in `file` made before (by
// programMp3ReaderFrames, probeMp3Length, ...); null when none is kept.
std::shared_ptr<const Mp3Walk> knownMp3Walk (const OpenedFileInputStream& file);

// Why the program does not play the MP3 file open in `file`: it holds no
// whole Layer III frame (nothing, or frames of Layer I or II, which the
// program does not play), its frames are free-format (which FFmpeg's decoder
// does not decode), or change sample rate (a cue plays at one rate). Empty
// when it plays it, or when `mayWalk` is false and no walk of the file is
// known yet.
juce::String mp3Refusal (const OpenedFileInputStream& file, bool mayWalk);
} // namespace plinova
