#pragma once

#include "platform/OpenedFileInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace plinova
{
// Registers the audio formats the program reads, in the program's order:
// JUCE's basic formats (WAV first, the default; AIFF, FLAC, Ogg Vorbis, MP3),
// FLAC as ProgramFlacFormat (its reader never decodes a file to learn its
// length), MP3 as ProgramMp3Format (its reader reads any place as a read
// from the start reads it), then one MediaFoundationAudioFormat for
// AAC/M4A/M4B (not the default).
// Every audio format manager of the program is set up through this.
void registerProgramAudioFormats (juce::AudioFormatManager& manager);

// The same without the AAC/M4A format: JUCE's basic formats as the program
// reads them (WAV, AIFF, FLAC as ProgramFlacFormat, Ogg Vorbis, MP3 as
// ProgramMp3Format), for a reader of the framework's basic formats only.
void registerProgramBasicFormats (juce::AudioFormatManager& manager);

// A format manager set up by registerProgramAudioFormats.
std::unique_ptr<juce::AudioFormatManager> makeProgramAudioFormatManager();

// Short names of the formats registerProgramAudioFormats registers, in its
// order, for texts that tell the operator what the program reads: each
// format's own name without " file" or a bracketed note ("WAV", "Ogg
// Vorbis", "AAC/M4A").
juce::StringArray programAudioFormatNames();

// The most channels a file may have for the program to play it (the media
// library's analysis accepts the same 1 to 64), and the highest sample rate.
constexpr int kMaxPlayableChannels = 64;
constexpr double kMaxPlayableSampleRate = 768000.0;

// Empty when the program can play what the reader describes (1 to 64
// channels, a sample rate above 0 and at most 768 kHz, samples of at most 32
// bits, and for WAV and AIFF at least 8); otherwise a short text saying why
// not. JUCE's readers cannot read a frame of more bytes than their
// small staging buffer holds (a WAV header claiming 65,535 channels): they
// would go round for ever without reading anything.
juce::String unplayableAudioReason (const juce::AudioFormatReader& reader);

// The most frames a file can hold, for a reader whose length is what a header
// announces (a FLAC STREAMINFO total, the last Ogg granule position, a Xing
// or VBRI frame count): flacFramesInFile, oggVorbisFramesInFile; for the
// program's MP3 reader the frames it plays (programMp3ReaderFrames). -1 for
// any other reader. Without
// `mayWalk`, -2 where the frames or pages of a FLAC, Ogg Vorbis or MP3 file
// would have to be walked.
int64_t framesTheFileCanHold (const juce::File& file, const juce::AudioFormatReader& reader, bool mayWalk = true);

// The stream of the open file a reader reads, when it reads one through
// OpenedFileInputStream (the readers of openAudioFileReader and
// createReaderForAudioFile do); null otherwise.
const OpenedFileInputStream* openedFileOfReader (const juce::AudioFormatReader& reader);

// A stream of the file the reader reads, from its start: over the reader's
// own open file where it has one (what the path names now does not matter),
// else `file` opened as OpenedFileInputStream opens it. Null when neither
// can be read.
std::unique_ptr<OpenedFileInputStream> openReaderFile (const juce::File& file, const juce::AudioFormatReader& reader);

// How far createReaderForAudioFile reads a file to bound its length.
enum class ReaderLengthCheck
{
    // A FLAC file is walked frame by frame, an Ogg Vorbis file
    // whose end does not bear out its header (a broken or cut file) page by
    // page, an MP3 file read by the program's reader frame header by frame
    // header, a raw ADTS stream decoded to its end as far as its walk's work
    // goes (aacWalkWork: any real stream counts whole): the length is what
    // the file holds.
    walkWhenInDoubt,
    // For a stream of the file, which needs its audio to end where the
    // file's does but no length known ahead: as walkWhenInDoubt, except that
    // a FLAC, MP3 or raw ADTS file is not walked, since its reader ends where
    // its frames end whatever length it opened with (ProgramFlacReader,
    // ProgramMp3Reader, MfAacReader). Its length is then the header's (for a
    // FLAC header that gives none, or a raw ADTS stream, the most its bytes
    // could hold; for an MP3 file the program's reader's guess, which may be
    // short of its frames) unless a walk of it was made before, and said to
    // be unsure. For a stream that must start before a walk of a long file
    // could end: it reads on to where the reader's audio ends.
    forStream,
    // Only its header and its end are read, whatever its size (a FLAC file
    // of a few frames is walked): a length they do not bear out is left as
    // the header gives it (for a FLAC file whose header gives none, or a raw
    // ADTS stream, the most its bytes could hold; for an MP3 file the
    // program's reader's guess), and said to be unsure, unless a walk of the
    // file was made before. For a reader of a file's first seconds on the
    // message thread.
    headerAndEnd,
    // For a whole decode: as walkWhenInDoubt, except that a FLAC file is not
    // walked, since the decode of its frames is its walk (it reads on to
    // where the reader's audio ends, and keeps what it found as the file's
    // walk). Its length is then the header's (for a header that gives none,
    // the most its bytes could hold), said to be unsure, unless a whole walk
    // of it was made before.
    forWholeDecode
};

// The reader the first of the manager's formats that take the file's
// extension opens for it, as the manager's createReaderFor does, except that
// the file is opened once, as OpenedRegularFile opens it (never waiting, and
// only a regular file), and each format reads a stream of that open file
// (OpenedFileInputStream): a file deleted or replaced under its name while
// it is read reads on as it was opened. The program's FLAC format is told
// how far it may read for the length, and sets *flacLengthUnsure (when
// given) as it says. Nothing else is checked: createReaderForAudioFile
// opens its readers the same way.
std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& manager,
                                                              const juce::File& file,
                                                              ReaderLengthCheck check = ReaderLengthCheck::walkWhenInDoubt,
                                                              bool* flacLengthUnsure = nullptr);

// The same over a file already open: `file` gives only the name (the
// extension the formats go by).
std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& manager,
                                                              const juce::File& file,
                                                              const OpenedRegularFile& opened,
                                                              ReaderLengthCheck check = ReaderLengthCheck::walkWhenInDoubt,
                                                              bool* flacLengthUnsure = nullptr);

// Opens a reader for an audio file through the manager, refusing anything that
// is not an existing regular file (a FIFO or a device node would block or
// never end; the open descriptor is what is checked, and everything below
// reads through it) and audio the program cannot play
// (unplayableAudioReason). Null on failure; failureReason (when given) says
// why ("not a regular file: PATH", ...).
//
// What the reader delivers is trusted no further than the file bears out: the
// length of a FLAC, Ogg Vorbis or MP3 file is no more than the file can hold
// (flacFramesInFile, oggVorbisFramesInFile; a shorter length is noted in the log: "[decode] header announces
// more audio than the file holds: ..."), the length of the program's MP3
// reader is the frames it plays (programMp3ReaderFrames, above or below the
// guess it opened with; the reader then seeks from the places of that walk,
// and an MP3 file the walk refuses, mp3Refusal, opens no reader and says
// why), and a reader of float samples makes NaN,
// infinite and far too large samples silent (FiniteSampleReader). WAV and
// AIFF lengths are bounded by exactLengthForReader, MP3 lengths made exact
// there; AAC lengths come from the container's packets and end where the
// stream does (MfAacReader), and a raw ADTS stream's length is the frames its
// packets decode to, counted once per file (AacWalkCache) where the check is
// walkWhenInDoubt or forWholeDecode, else known from a count made before; a
// count not made, or that ended short (its work ran out, its thread was
// asked to stop), leaves it at the most its bytes could hold, which the
// reader lowers where its reads find the end (*lengthUnsure set). A FLAC file whose header announces no length takes it
// from its frames (ProgramFlacFormat), and whatever length a FLAC reader
// has, its audio ends where its frames do (ProgramFlacReader). Where
// the check does not let a length be walked (ReaderLengthCheck), a length
// that would take a walk to bound is left as announced (or at its bound) and
// *lengthUnsure (when given) set.
std::unique_ptr<juce::AudioFormatReader> createReaderForAudioFile (juce::AudioFormatManager& manager,
                                                                   const juce::File& file,
                                                                   juce::String* failureReason = nullptr,
                                                                   ReaderLengthCheck check = ReaderLengthCheck::walkWhenInDoubt,
                                                                   bool* lengthUnsure = nullptr);

// The same for a file already open: `file` gives its name (the extension
// the formats go by, the path in texts); everything is read through `opened`.
std::unique_ptr<juce::AudioFormatReader> createReaderForAudioFile (juce::AudioFormatManager& manager,
                                                                   const juce::File& file,
                                                                   const OpenedRegularFile& opened,
                                                                   juce::String* failureReason = nullptr,
                                                                   ReaderLengthCheck check = ReaderLengthCheck::walkWhenInDoubt,
                                                                   bool* lengthUnsure = nullptr);
} // namespace plinova
