#include "engine/ProgramAudioFormats.h"

#include "engine/AacWalkCache.h"
#include "engine/FiniteSampleReader.h"
#include "engine/FlacFileFrames.h"
#include "engine/MediaFoundationAudioFormat.h"
#include "engine/MfAacReader.h"
#include "engine/Mp3ExactLength.h"
#include "engine/Mp3WalkCache.h"
#include "engine/OggFileFrames.h"
#include "engine/ProgramFlacFormat.h"
#include "engine/ProgramFlacReader.h"
#include "engine/ProgramMp3Format.h"
#include "engine/ProgramMp3Reader.h"
#include "platform/OpenedFileInputStream.h"

#include <cmath>

namespace plinova
{
void registerProgramBasicFormats (juce::AudioFormatManager& manager)
{
    // JUCE's basic formats in JUCE's order, its FLAC and MP3 formats as the
    // program's.
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new ProgramFlacFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new ProgramMp3Format(), false);
}

void registerProgramAudioFormats (juce::AudioFormatManager& manager)
{
    registerProgramBasicFormats (manager);
    manager.registerFormat (new MediaFoundationAudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatManager> makeProgramAudioFormatManager()
{
    auto manager = std::make_unique<juce::AudioFormatManager>();
    registerProgramAudioFormats (*manager);
    return manager;
}

juce::StringArray programAudioFormatNames()
{
    juce::AudioFormatManager manager;
    registerProgramAudioFormats (manager);
    juce::StringArray names;
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto name = manager.getKnownFormat (i)->getFormatName().upToFirstOccurrenceOf (" (", false, false).trim();
        if (name.endsWithIgnoreCase (" file"))
            name = name.dropLastCharacters (5).trimEnd();
        names.addIfNotAlreadyThere (name.replaceCharacter ('-', ' '));
    }
    return names;
}

int64_t framesTheFileCanHold (const juce::File& file, const juce::AudioFormatReader& reader, bool mayWalk)
{
    const auto format = reader.getFormatName();
    // The program's MP3 reader (the only one of MP3 files) plays the frames
    // its walk goes through: their count is its length.
    if (format == "MP3 file")
        return programMp3ReaderFrames (file, reader, mayWalk);
    if (format != "FLAC file" && format != "Ogg-Vorbis file")
        return -1;
    const auto in = openReaderFile (file, reader);
    if (in == nullptr)
        return -1;
    return format == "FLAC file" ? flacFramesInStream (*in, reader.lengthInSamples, mayWalk)
                                 : oggVorbisFramesInStream (*in, reader.lengthInSamples, mayWalk);
}

juce::String unplayableAudioReason (const juce::AudioFormatReader& reader)
{
    // JUCE widens the 16-bit fields of WAV and AIFF headers as signed
    // numbers: 65,535 channels arrive as 4,294,967,295. Texts say what the
    // header says.
    const auto headerValue = [] (unsigned int value) { return value >= 0xFFFF8000u ? value & 0xFFFFu : value; };

    const auto channels = reader.numChannels;
    if (channels < 1 || channels > (unsigned int) kMaxPlayableChannels)
        return "unsupported channel count " + juce::String (headerValue (channels)) + " (1 to "
               + juce::String (kMaxPlayableChannels) + " can be played)";
    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate <= 0.0 || rate > kMaxPlayableSampleRate)
    {
        const bool whole = std::isfinite (rate) && std::abs (rate) < 1.0e15;
        return "unsupported sample rate " + (whole ? juce::String ((juce::int64) std::llround (rate)) : juce::String (rate)) + " Hz";
    }
    // Uncompressed samples are read frame by frame from the file: a frame of
    // no whole byte or of samples wider than 32 bits cannot be read.
    const auto format = reader.getFormatName();
    const bool uncompressed = format == "WAV file" || format == "AIFF file";
    if (reader.bitsPerSample > 32 || (uncompressed && (reader.bitsPerSample < 8 || channels * reader.bitsPerSample / 8 < 1)))
        return "unsupported sample size of " + juce::String (headerValue (reader.bitsPerSample)) + " bits";
    return {};
}

namespace
{
// The reader the first of the manager's formats that take the file's
// extension opens, each trying a stream of its own over the one open file.
std::unique_ptr<juce::AudioFormatReader> readerOverOpenedFile (juce::AudioFormatManager& manager, const juce::File& file,
                                                               const OpenedRegularFile& opened, ReaderLengthCheck check,
                                                               bool* flacLengthUnsure)
{
    if (flacLengthUnsure != nullptr)
        *flacLengthUnsure = false;
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < manager.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = manager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        auto descriptor = opened.duplicate();
        if (! descriptor.isOpen())
            break;
        auto stream = std::make_unique<OpenedFileInputStream> (std::move (descriptor));
        if (auto* flac = dynamic_cast<ProgramFlacFormat*> (format))
            reader.reset (flac->createReaderFor (stream.release(), true, check, flacLengthUnsure));
        else
            reader.reset (format->createReaderFor (stream.release(), true));
    }
    return reader;
}

// The walk of a raw ADTS stream, taking up `from` (when given) and bounded by
// `work`. One that ran out of its work is as far as the file is walked, and
// one that could not read the stream on is none: the log says so of both.
std::shared_ptr<const FfmpegStreamWalk> countRawAacFrames (MfAacReader& aac, const FfmpegStreamWalk* from, int64_t work,
                                                          const juce::File& file)
{
    if (from != nullptr)
        aac.useWalk (*from);
    auto made = aac.countLength (work, &AacWalkCache::walkerAskedToStop);
    if (made == nullptr)
        juce::Logger::writeToLog ("[decode] raw AAC length not counted: " + file.getFullPathName()
                                  + " (the stream could not be read on; it plays to where its frames end)");
    else if (made->end == FfmpegStreamWalk::End::workRanOut)
        juce::Logger::writeToLog ("[decode] raw AAC length not counted: " + file.getFullPathName() + " (the walk's work ran out after "
                                  + juce::String (made->work) + " packets, " + juce::String (made->frames)
                                  + " frames; it plays to where its frames end)");
    return made;
}
} // namespace

const OpenedFileInputStream* openedFileOfReader (const juce::AudioFormatReader& reader)
{
    if (const auto* finite = dynamic_cast<const FiniteSampleReader*> (&reader))
        return openedFileOfReader (finite->source());
    return dynamic_cast<const OpenedFileInputStream*> (reader.input);
}

std::unique_ptr<OpenedFileInputStream> openReaderFile (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (const auto* opened = openedFileOfReader (reader))
        return opened->sameFile();
    auto stream = std::make_unique<OpenedFileInputStream> (file);
    return stream->openedOk() ? std::move (stream) : nullptr;
}

std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& manager,
                                                              const juce::File& file,
                                                              ReaderLengthCheck check,
                                                              bool* flacLengthUnsure)
{
    if (flacLengthUnsure != nullptr)
        *flacLengthUnsure = false;
    const auto opened = OpenedRegularFile::open (file);
    if (! opened.isOpen())
        return nullptr;
    return readerOverOpenedFile (manager, file, opened, check, flacLengthUnsure);
}

std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& manager,
                                                              const juce::File& file,
                                                              const OpenedRegularFile& opened,
                                                              ReaderLengthCheck check,
                                                              bool* flacLengthUnsure)
{
    return readerOverOpenedFile (manager, file, opened, check, flacLengthUnsure);
}

std::unique_ptr<juce::AudioFormatReader> createReaderForAudioFile (juce::AudioFormatManager& manager,
                                                                   const juce::File& file,
                                                                   juce::String* failureReason,
                                                                   ReaderLengthCheck check,
                                                                   bool* lengthUnsure)
{
    if (lengthUnsure != nullptr)
        *lengthUnsure = false;
    // One open for everything read of the file: what the path names after
    // it does not matter.
    juce::String problem;
    const auto opened = OpenedRegularFile::open (file, problem);
    if (! opened.isOpen())
    {
        if (failureReason != nullptr)
            *failureReason = problem;
        return nullptr;
    }
    return createReaderForAudioFile (manager, file, opened, failureReason, check, lengthUnsure);
}

std::unique_ptr<juce::AudioFormatReader> createReaderForAudioFile (juce::AudioFormatManager& manager,
                                                                   const juce::File& file,
                                                                   const OpenedRegularFile& opened,
                                                                   juce::String* failureReason,
                                                                   ReaderLengthCheck check,
                                                                   bool* lengthUnsure)
{
    if (lengthUnsure != nullptr)
        *lengthUnsure = false;
    bool flacLengthUnsure = false;
    auto reader = readerOverOpenedFile (manager, file, opened, check, &flacLengthUnsure);
    if (reader == nullptr)
    {
        if (failureReason != nullptr)
        {
            // An MP3 file the program's reader refuses says why.
            juce::String refusal;
            if (file.hasFileExtension ("mp3"))
                if (auto descriptor = opened.duplicate(); descriptor.isOpen())
                    refusal = mp3Refusal (OpenedFileInputStream (std::move (descriptor)), true);
            *failureReason = (refusal.isNotEmpty() ? refusal : juce::String ("no reader for this audio file")) + ": "
                             + file.getFullPathName();
        }
        return nullptr;
    }

    if (const auto unplayable = unplayableAudioReason (*reader); unplayable.isNotEmpty())
    {
        if (failureReason != nullptr)
            *failureReason = unplayable + ": " + file.getFullPathName();
        return nullptr;
    }

    // A compressed file's length is taken for no more than the file holds:
    // JUCE's readers would make up silence for the rest.
    const bool flac = reader->getFormatName() == "FLAC file";
    auto* ownMp3 = dynamic_cast<ProgramMp3Reader*> (reader.get());
    const bool mayWalk = check == ReaderLengthCheck::walkWhenInDoubt
                         || (check == ReaderLengthCheck::forStream && ! flac && ownMp3 == nullptr)
                         || (check == ReaderLengthCheck::forWholeDecode && ! flac);
    const auto held = framesTheFileCanHold (file, *reader, mayWalk);
    // The FLAC reader reaches any place from the places of the walk just
    // made (or made before).
    if (auto* ownFlac = dynamic_cast<ProgramFlacReader*> (reader.get()))
        if (const auto* opened = openedFileOfReader (*reader))
            ownFlac->useWalk (knownFlacWalk (*opened));
    if ((held == -2 || flacLengthUnsure) && lengthUnsure != nullptr)
        *lengthUnsure = true;
    // A raw ADTS stream's length is what its packets decode to: counted by
    // a decode to its end, made once per file and bounded in its work, where
    // the check lets the reader walk (a whole decode too: its buffer is sized
    // from the length); otherwise taken from a walk made before. A walk that
    // ended short of the end leaves it a guess that the reader raises or
    // lowers as its reads find the audio.
    if (auto* aac = dynamic_cast<MfAacReader*> (reader.get()); aac != nullptr && aac->lengthIsGuessed())
    {
        const auto* stream = openedFileOfReader (*reader);
        const auto key = stream != nullptr ? stream->file().identity() : OpenedFileIdentity {};
        auto& walks = AacWalkCache::instance();
        const bool walkHere = check == ReaderLengthCheck::walkWhenInDoubt || check == ReaderLengthCheck::forWholeDecode;
        const auto work = aacWalkWork (key.size, reader->sampleRate);
        const auto walk = walkHere ? walks.findOrWalk (key, [aac, work, &file] (std::shared_ptr<const FfmpegStreamWalk> from)
                                                       { return countRawAacFrames (*aac, from.get(), work, file); })
                                   : walks.find (key);
        if (walk != nullptr)
            aac->useWalk (*walk);
        if (aac->lengthIsGuessed() && lengthUnsure != nullptr)
            *lengthUnsure = true;
    }
    // The program's MP3 reader opens with a guess, which may be short of its
    // frames as well as past them: the frames it plays are its length. Only a
    // guess an encoder's information frame declared was announced.
    const bool announced = ownMp3 == nullptr || ownMp3->lengthIsDeclared();
    if (held >= 0 && held < reader->lengthInSamples && announced)
        juce::Logger::writeToLog ("[decode] header announces more audio than the file holds: " + file.getFullPathName()
                                  + " (" + juce::String (reader->lengthInSamples) + " frames announced, "
                                  + juce::String (held) + " in the file)");
    if (held >= 0 && (held < reader->lengthInSamples || ownMp3 != nullptr))
        reader->lengthInSamples = held;

    // The MP3 reader takes the walk just made (or made before) for its
    // length and the places it seeks from, unless the walk refuses the file.
    if (ownMp3 != nullptr)
    {
        if (const auto* opened = openedFileOfReader (*reader))
        {
            if (const auto refusal = mp3Refusal (*opened, false); refusal.isNotEmpty())
            {
                if (failureReason != nullptr)
                    *failureReason = refusal + ": " + file.getFullPathName();
                return nullptr;
            }
            ownMp3->useWalk (knownMp3Walk (*opened));
        }
    }

    // Float samples can be anything: broken ones are made silent here, for
    // every decoder of the program.
    if (reader->usesFloatingPointData)
        reader = std::make_unique<FiniteSampleReader> (std::move (reader), file);
    return reader;
}
} // namespace plinova
