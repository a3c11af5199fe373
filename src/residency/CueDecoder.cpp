#include "residency/CueDecoder.h"

#include "residency/CueStreamDecoder.h"

#include "engine/LoudnessMeter.h"

#include "engine/FlacFileFrames.h"
#include "engine/FlacWalkCache.h"
#include "engine/MfAacReader.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramFlacReader.h"
#include "engine/WholeDecodeLimit.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

namespace plinova
{
namespace
{
constexpr int kTailFrames = 16;
constexpr int kOverviewBinsTarget = 512;

// Frames read from the file at a time by the full decode.
constexpr int kDecodeBlockFrames = 32768;

void setReason (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
}

void setRefusal (HoldRefusal* refusal, HoldRefusal value)
{
    if (refusal != nullptr)
        *refusal = value;
}

// The memory the machine has available now, for a decode given no limit.
uint64_t availableMemoryForDecode()
{
    if (const auto status = readSystemMemoryStatus())
        return status->availableBytes;
    return (uint64_t) juce::SystemStats::getMemorySizeInMegabytes() * 1048576u;
}

juce::String megabytes (uint64_t bytes)
{
    return juce::String ((double) bytes / 1048576.0, 1) + " MB";
}

// The stereo mix of `channels` source channels (at least 1) into left and
// right: left = ch0, right = ch1 (ch0 for mono), each further channel c added
// with gain 0.5 to left (even c) or right (odd c), in channel order.
void mixChannelsToStereo (const float* const* source, int channels, float* left, float* right, int frames)
{
    juce::FloatVectorOperations::copy (left, source[0], frames);
    juce::FloatVectorOperations::copy (right, source[channels > 1 ? 1 : 0], frames);
    for (int c = 2; c < channels; ++c)
        juce::FloatVectorOperations::addWithMultiply (c % 2 == 0 ? left : right, source[c], 0.5f, frames);
}

// Lowers lo to the smallest and raises hi to the largest of x[0 .. count):
// lo = min (lo, x) and hi = max (hi, x) in turn, a sample that is not a
// number changing neither; four lanes at a time.
void binMinAndMax (const float* x, int count, float& lo, float& hi) noexcept
{
    using Lanes = float __attribute__ ((vector_size (16)));
    int i = 0;
    if (count >= 4)
    {
        Lanes low = Lanes {} + lo, high = Lanes {} + hi;
        for (; i + 4 <= count; i += 4)
        {
            Lanes v;
            std::memcpy (&v, x + i, sizeof v);
            low = v < low ? v : low;
            high = high < v ? v : high;
        }
        for (int k = 0; k < 4; ++k)
        {
            lo = std::min (lo, low[k]);
            hi = std::max (hi, high[k]);
        }
    }
    for (; i < count; ++i)
    {
        lo = std::min (lo, x[i]);
        hi = std::max (hi, x[i]);
    }
}

} // namespace

// ---------------------------------------------------------------------------

bool readStereoBlock (juce::AudioFormatReader& reader, int64_t startFrame, int count, float* left, float* right,
                      juce::AudioBuffer<float>& scratch)
{
    const int channels = (int) reader.numChannels;
    if (count < 1)
        return true;
    if (channels <= 2)
    {
        // One or two channels go straight into the stereo block.
        float* stereo[2] = { left, right };
        if (! reader.read (stereo, std::max (channels, 1), startFrame, count))
            return false;
        if (channels <= 1)
            juce::FloatVectorOperations::copy (right, left, count);
        return true;
    }
    if (scratch.getNumChannels() < channels || scratch.getNumSamples() < count)
        scratch.setSize (channels, std::max (count, scratch.getNumSamples()), false, false, true);
    if (! reader.read (scratch.getArrayOfWritePointers(), channels, startFrame, count))
        return false;
    mixChannelsToStereo (scratch.getArrayOfReadPointers(), channels, left, right, count);
    return true;
}

juce::AudioBuffer<float> mixDownToStereo (const juce::AudioBuffer<float>& source, int frames)
{
    frames = juce::jlimit (0, source.getNumSamples(), frames);
    juce::AudioBuffer<float> stereo (2, frames + kTailFrames);
    stereo.clear();

    const int channels = source.getNumChannels();
    if (channels < 1 || frames < 1)
        return stereo;

    mixChannelsToStereo (source.getArrayOfReadPointers(), channels, stereo.getWritePointer (0), stereo.getWritePointer (1), frames);
    return stereo;
}

juce::AudioBuffer<float> readStereoMix (juce::AudioFormatReader& reader, int64_t startFrame, int64_t frames)
{
    if (frames < 1 || frames > (int64_t) std::numeric_limits<int>::max() - kTailFrames || startFrame < 0)
        return {};

    const int count = (int) frames;
    juce::AudioBuffer<float> stereo (2, count + kTailFrames);
    stereo.clear();
    juce::AudioBuffer<float> scratch;
    if (reader.numChannels >= 1
        && ! readStereoBlock (reader, startFrame, count, stereo.getWritePointer (0), stereo.getWritePointer (1), scratch))
        return {};
    return stereo;
}

int64_t resampledFrameCount (int64_t frames, double sourceRate, double targetRate)
{
    if (frames <= 0 || sourceRate <= 0.0 || targetRate <= 0.0)
        return 1;

    // frames / (sourceRate / targetRate), written so that whole results such
    // as 441000 frames from 44.1 kHz to 48 kHz stay whole in floating point.
    const double exact = (double) frames * targetRate / sourceRate;
    const auto out = (int64_t) std::floor (exact + 1e-9 * std::max (1.0, exact));
    return std::max<int64_t> (out, 1);
}

juce::AudioBuffer<float> resampleChannels (const juce::AudioBuffer<float>& source,
                                           double sourceRate,
                                           double targetRate,
                                           int outputFrames)
{
    const int channels = source.getNumChannels();
    juce::AudioBuffer<float> out (channels, std::max (outputFrames, 0));
    out.clear();
    if (outputFrames < 1 || channels < 1 || sourceRate <= 0.0 || targetRate <= 0.0)
        return out;

    const double ratio = sourceRate / targetRate;
    const int available = source.getNumSamples();
    for (int ch = 0; ch < channels; ++ch)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, source.getReadPointer (ch), out.getWritePointer (ch), outputFrames, available, 0);
    }
    return out;
}

void computeOverviewPeaks (SampleBuffer& buffer)
{
    buffer.peakMin.clear();
    buffer.peakMax.clear();

    const int frames = buffer.audio.getNumSamples();
    const int channels = buffer.audio.getNumChannels();
    if (frames < 1 || channels < 1)
        return;

    const int bin = std::max (1, frames / kOverviewBinsTarget);
    const int bins = (frames + bin - 1) / bin;
    buffer.peakMin.assign ((size_t) bins, 0.0f);
    buffer.peakMax.assign ((size_t) bins, 0.0f);

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = buffer.audio.getReadPointer (ch);
        for (int b = 0; b < bins; ++b)
        {
            const int start = b * bin;
            const int end = std::min (frames, start + bin);
            float lo = buffer.peakMin[(size_t) b];
            float hi = buffer.peakMax[(size_t) b];
            binMinAndMax (data + start, end - start, lo, hi);
            buffer.peakMin[(size_t) b] = lo;
            buffer.peakMax[(size_t) b] = hi;
        }
    }
}

namespace
{
// Output frames a decode whose length is not known holds a block of at a
// time (8 MB of stereo float): it reserves and allocates as it goes.
constexpr int64_t kGrowthFrames = (int64_t) 1 << 20;

// A FLAC file whose length was not walked is decoded without a walk first:
// the decode takes its frames from the first to where the reader's audio
// ends, which is the walk of the file. It walks as the one walk of the file
// (FlacWalkCache) when no other runs, and what it found is kept as the
// file's walk when it read to the end (or given up, for the next walk to
// take up from, when it did not); a decode that ran beside another's walk
// keeps its walk too where it is whole and the other's is not done, which
// ends that walk.
class DecodeAsWalk
{
public:
    DecodeAsWalk (ProgramFlacReader* flac, const OpenedFileInputStream* opened, bool lengthUnsure)
        : flac_ (lengthUnsure ? flac : nullptr), opened_ (opened)
    {
        if (flac_ == nullptr || opened_ == nullptr)
            return;
        identity_ = opened_->file().identity();
        // Another's walk under way (or one that ran out of its work) is not
        // the file's length: the decode reads on to where the frames end.
        auto turn = FlacWalkCache::instance().beginWalk (identity_, true, false);
        claim_ = std::move (turn.claim);
        if (! claim_ && turn.walk != nullptr && turn.walk->whole())
            known_ = std::move (turn.walk);
    }

    DecodeAsWalk (const DecodeAsWalk&) = delete;
    DecodeAsWalk& operator= (const DecodeAsWalk&) = delete;

    // A whole walk made since the reader opened (none when this decode walks);
    // only ever a walk that went to the end of the frames.
    const std::shared_ptr<const FlacWalk>& known() const noexcept { return known_; }

    // Between blocks of the decode: every so many, the places it has found
    // are told as the walk's progress, for the readers of the file far past
    // them (a press waiting for its start, a stream).
    void betweenBlocks()
    {
        if (! claim_ || ++blocks_ % kBlocksBetweenReports != 0)
            return;
        if (const auto soFar = flac_->walkOfReads(); soFar != nullptr && ! soFar->whole())
            claim_.progress (soFar->places, soFar->framesTaken());
    }

    // The decode ended: `toTheEnd` when it read to where the reader's audio
    // ends. Called while the reader is alive.
    void end (bool toTheEnd)
    {
        if (flac_ == nullptr || ended_)
            return;
        ended_ = true;
        auto walk = flac_->walkOfReads();
        const bool whole = toTheEnd && walk != nullptr && walk->whole() && opened_->file().identity() == identity_;
        if (claim_)
        {
            if (whole)
                claim_.finish (std::move (walk));
            else
                claim_.giveUp (std::move (walk));
            return;
        }
        if (! whole || ! identity_.isKnown())
            return;
        auto& cache = FlacWalkCache::instance();
        if (const auto kept = cache.find (identity_); kept == nullptr || ! kept->whole())
            cache.keep (identity_, std::move (walk));
    }

private:
    ProgramFlacReader* flac_;
    const OpenedFileInputStream* opened_;
    OpenedFileIdentity identity_;
    FlacWalkCache::Claim claim_;
    std::shared_ptr<const FlacWalk> known_;
    bool ended_ = false;
    // Blocks of kDecodeBlockFrames decoded; told every 16 (about eleven
    // seconds of audio at 48 kHz).
    static constexpr int kBlocksBetweenReports = 16;
    int blocks_ = 0;
};

// Decodes a stretch whose end is not known (a FLAC file whose header gives no
// length, not walked) block by block to where the reader's audio ends,
// reserving each block's bytes (WholeDecodeLimit) before it is allocated;
// then the blocks are copied into one buffer, each freed once copied.
// `produced` is the output frames made; false with the reason and refusal
// set when it does not fit or cannot be read.
bool decodeGrowing (CueStreamDecoder& decoder, const juce::File& file, double targetRate, uint64_t wholeLimit,
                    SampleBuffer& buffer, int64_t& produced, juce::String* failureReason, HoldRefusal* refusal,
                    const std::function<bool()>& checkStop)
{
    std::vector<juce::AudioBuffer<float>> blocks;
    WholeDecodeLimit::Reservation reserved;
    produced = 0;
    const auto secondsSoFar = [&] { return (double) produced / targetRate; };
    for (bool more = true; more;)
    {
        if (checkStop())
        {
            setReason (failureReason, "decode stopped: " + file.getFullPathName());
            return false;
        }
        const auto room = (int64_t) (wholeLimit / (2u * sizeof (float))) - produced;
        const int64_t blockFrames = std::min<int64_t> ({ kGrowthFrames, room, (int64_t) std::numeric_limits<int>::max() - produced });
        if (blockFrames < 1)
        {
            // At the limit: one more frame says the audio goes on past it.
            float left = 0.0f, right = 0.0f;
            const int n = decoder.read (&left, &right, 1);
            if (n == 0)
                break;
            setReason (failureReason, n < 0 ? "audio could not be read: " + file.getFullPathName()
                                             : "audio " + WholeDecodeLimit::tooLongText (secondsSoFar(), wholeLimit + 1) + ": "
                                                   + file.getFullPathName());
            setRefusal (refusal, n < 0 ? HoldRefusal::none : HoldRefusal::tooLong);
            return false;
        }
        juce::String refusedNow;
        auto reservation = WholeDecodeLimit::reserve ((uint64_t) blockFrames * 2u * sizeof (float), 0.0, &refusedNow);
        if (! reservation)
        {
            setReason (failureReason, "audio " + refusedNow + ": " + file.getFullPathName());
            setRefusal (refusal, HoldRefusal::notNow);
            return false;
        }
        reserved.merge (std::move (reservation));
        auto& block = blocks.emplace_back (2, (int) blockFrames);
        int filled = 0;
        while (filled < blockFrames)
        {
            if (checkStop())
                break;
            const int n = decoder.read (block.getWritePointer (0, filled), block.getWritePointer (1, filled),
                                        (int) std::min<int64_t> (kDecodeBlockFrames, blockFrames - filled));
            if (n < 0)
            {
                setReason (failureReason, "audio could not be read: " + file.getFullPathName());
                return false;
            }
            if (n == 0)
            {
                more = false;
                break;
            }
            filled += n;
        }
        produced += filled;
    }

    // Copied into one buffer: the memory of the whole is needed once more
    // while the blocks go.
    const uint64_t bytes = (uint64_t) produced * 2u * sizeof (float);
    if (const auto available = availableMemoryForDecode(); bytes > available)
    {
        setReason (failureReason, "audio too long to hold in memory (needs " + megabytes (bytes) + ", " + megabytes (available)
                                      + " available): " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::notNow);
        return false;
    }
    auto& audio = buffer.audio;
    audio.setSize (2, (int) produced, false, false, false);
    int64_t at = 0;
    for (auto& block : blocks)
    {
        const int n = (int) std::min<int64_t> (block.getNumSamples(), produced - at);
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, (int) at, block, ch, 0, n);
        at += n;
        block = {};
    }
    reserved.shrinkTo (bytes);
    buffer.reservation = std::move (reserved);
    return true;
}

std::unique_ptr<SampleBuffer> decodeWholeCue (juce::AudioFormatManager& formats,
                                              const juce::File& file,
                                              double targetRate,
                                              juce::String* failureReason,
                                              uint64_t memoryLimitBytes,
                                              HoldRefusal* refusal,
                                              const std::function<bool()>& stop)
{
    bool stopped = false;
    const std::function<bool()> checkStop = [&] { return stopped = stopped || (stop && stop()); };
    if (! (targetRate > 0.0))
    {
        setReason (failureReason, "invalid target rate");
        return nullptr;
    }

    // A FLAC file is not walked first: its decode is its walk.
    bool lengthUnsure = false;
    auto reader = createReaderForAudioFile (formats, file, failureReason, ReaderLengthCheck::forWholeDecode, &lengthUnsure);
    if (reader == nullptr)
        return nullptr;
    auto* flac = dynamic_cast<ProgramFlacReader*> (reader.get());
    const auto* opened = openedFileOfReader (*reader);

    // The exact length never runs past what an uncompressed file holds, so
    // the reading stops at the real end of its data; one whose header
    // announces more was cut short.
    const auto exact = exactLengthForReader (file, *reader);
    int64_t frames = exact.counted() ? exact.length : reader->lengthInSamples;
    bool incomplete = exact.status == ExactLength::incomplete
                      || (! file.hasFileExtension ("mp3") && frames < reader->lengthInSamples);
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : targetRate;
    if (frames <= 0)
    {
        setReason (failureReason, "no audio frames: " + file.getFullPathName());
        return nullptr;
    }

    const bool resample = ! (std::abs (sourceRate - targetRate) < 1.0);
    const int channels = (int) reader->numChannels;
    // The block of source channels a file of more than two is read through.
    const uint64_t stagingBytes = channels > 2 ? (uint64_t) channels * kDecodeBlockFrames * sizeof (float) : 0u;
    const auto bytesOfOutput = [&] (int64_t sourceFrames)
    { return (uint64_t) (resample ? resampledFrameCount (sourceFrames, sourceRate, targetRate) : sourceFrames) * 2u * sizeof (float); };
    const auto wholeLimit = memoryLimitBytes > 0 ? std::min (memoryLimitBytes, WholeDecodeLimit::bytes()) : WholeDecodeLimit::bytes();

    // A FLAC header's total not walked is not taken at its word where it is
    // more than a decode may hold: the file's walk says (the one walk of the
    // file: one under way is waited for).
    if (flac != nullptr && lengthUnsure && flac->announcedLength() > 0 && bytesOfOutput (frames) + stagingBytes > wholeLimit)
    {
        if (const auto held = framesTheFileCanHold (file, *reader); held >= 0)
        {
            if (opened != nullptr)
                flac->useWalk (knownFlacWalk (*opened));
            if (held < reader->lengthInSamples)
                juce::Logger::writeToLog ("[decode] header announces more audio than the file holds: " + file.getFullPathName()
                                          + " (" + juce::String (reader->lengthInSamples) + " frames announced, "
                                          + juce::String (held) + " in the file)");
            reader->lengthInSamples = std::min<juce::int64> (reader->lengthInSamples, held);
            frames = reader->lengthInSamples;
            lengthUnsure = false;
            if (frames <= 0)
            {
                setReason (failureReason, "no audio frames: " + file.getFullPathName());
                return nullptr;
            }
        }
        else if (const auto walk = opened != nullptr ? knownFlacWalk (*opened) : nullptr;
                 walk != nullptr && walk->reach() == FlacWalkReach::outOfWork && walk->framesTaken() == 0)
        {
            // Its walk took no frame in all its work: only frames given up
            // (not a walk given up or still going, which took none yet).
            setReason (failureReason, "no audio frames: " + file.getFullPathName());
            return nullptr;
        }
    }

    DecodeAsWalk walk (flac, opened, lengthUnsure);
    if (const auto end = walk.known() != nullptr ? walk.known()->framesEnd() : std::nullopt; end && flac != nullptr)
    {
        // Walked whole since the reader opened.
        flac->useWalk (walk.known());
        reader->lengthInSamples = flac->announcedLength() > 0 ? std::min<juce::int64> (reader->lengthInSamples, *end) : *end;
        frames = reader->lengthInSamples;
        lengthUnsure = false;
    }
    // A header that gives no length and no walk, or a raw AAC stream whose
    // walk ended short of its end: the decode goes on to where the reader's
    // audio ends, holding it block by block.
    const bool aacGuessed = aacLengthIsGuessed (*reader);
    const bool lengthUnknown = (flac != nullptr && lengthUnsure && flac->announcedLength() == 0) || aacGuessed;
    const auto announced = flac != nullptr ? flac->announcedLength() : 0;

    if (! lengthUnknown && frames > (int64_t) std::numeric_limits<int>::max() - kTailFrames)
    {
        setReason (failureReason, "audio too long to hold in memory: " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::tooLong);
        return nullptr;
    }

    auto buffer = std::make_unique<SampleBuffer>();
    buffer->sourceFile = file;
    buffer->sampleRate = targetRate;

    // The file is read in blocks straight into the buffer (or, to be
    // resampled, through the small stereo staging buffer of CueStreamDecoder),
    // so a decode needs little more memory than its result.
    const int64_t plannedOutput = lengthUnknown ? 0 : (resample ? resampledFrameCount (frames, sourceRate, targetRate) : frames);
    if (plannedOutput > (int64_t) std::numeric_limits<int>::max())
    {
        setReason (failureReason, "audio too long to hold in memory: " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::tooLong);
        return nullptr;
    }

    // Measured before anything is allocated: the buffer, and the block of
    // source channels a file of more than two is read through.
    const uint64_t neededBytes = (uint64_t) plannedOutput * 2u * sizeof (float) + stagingBytes;
    // The whole-decode limit first: a file that claims more is refused here,
    // however little it is on the disk; the buffer made below bounds the
    // frames decoded, whatever the file holds past its claim.
    if (neededBytes > wholeLimit)
    {
        setReason (failureReason, "audio " + WholeDecodeLimit::tooLongText ((double) frames / sourceRate, neededBytes) + ": "
                                      + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::tooLong);
        return nullptr;
    }
    if (! lengthUnknown)
    {
        // Then the total all whole decodes hold: the buffer's bytes are
        // reserved before they are allocated, and given back when the buffer
        // is freed.
        const uint64_t bufferBytes = (uint64_t) plannedOutput * 2u * sizeof (float);
        juce::String refusedNow;
        buffer->reservation = WholeDecodeLimit::reserve (bufferBytes, (double) frames / sourceRate, &refusedNow);
        if (! buffer->reservation)
        {
            setReason (failureReason, "audio " + refusedNow + ": " + file.getFullPathName());
            setRefusal (refusal, HoldRefusal::notNow);
            return nullptr;
        }
        const uint64_t limitBytes = availableMemoryForDecode();
        if (neededBytes > limitBytes)
        {
            setReason (failureReason, "audio too long to hold in memory (needs " + megabytes (neededBytes) + ", "
                                          + megabytes (limitBytes) + " available): " + file.getFullPathName());
            setRefusal (refusal, HoldRefusal::notNow);
            return nullptr;
        }
    }

    // The file is read, mixed down and resampled block by block straight
    // into the buffer, exactly as a stream of the cue is.
    CueStreamDecoder decoder (std::move (reader), targetRate, 0, frames);
    bool readOk = true;
    int64_t produced = 0;
    auto& audio = buffer->audio;
    if (lengthUnknown)
    {
        readOk = decodeGrowing (decoder, file, targetRate, wholeLimit - stagingBytes, *buffer, produced, failureReason, refusal,
                                [&] {
                                    walk.betweenBlocks();
                                    return checkStop();
                                });
        if (! readOk)
        {
            walk.end (false);
            return nullptr;
        }
    }
    else
    {
        audio.setSize (2, (int) plannedOutput, false, false, false);
        if (plannedOutput > 0)
            adviseHugePages (audio.getWritePointer (0),
                             (size_t) (audio.getWritePointer (1) + plannedOutput - audio.getWritePointer (0)) * sizeof (float));
        while (produced < plannedOutput)
        {
            walk.betweenBlocks();
            if (checkStop())
            {
                readOk = false;
                break;
            }
            const int n = decoder.read (audio.getWritePointer (0, (int) produced), audio.getWritePointer (1, (int) produced),
                                        (int) std::min<int64_t> (kDecodeBlockFrames, plannedOutput - produced));
            if (n < 0)
                readOk = false;
            if (n <= 0)
                break;
            produced += n;
        }
    }

    // A reader whose stream ended before its announced length lowered the
    // length to what it decoded; the rest of the buffer (read as silence) is
    // left out.
    int64_t outputFrames = lengthUnknown ? produced : plannedOutput;
    if (readOk && decoder.sourceEnd() < frames)
    {
        frames = decoder.sourceEnd();
        // A FLAC header's total the frames do not reach says so; the end of
        // frames whose header gave no length, or of a raw AAC stream not
        // counted, is just their end.
        if (lengthUnsure && (flac != nullptr || aacGuessed))
        {
            if (announced > 0)
                juce::Logger::writeToLog ("[decode] header announces more audio than the file holds: " + file.getFullPathName()
                                          + " (" + juce::String (announced) + " frames announced, " + juce::String (frames)
                                          + " in the file)");
        }
        else
        {
            incomplete = true;
        }
        if (! lengthUnknown)
            outputFrames = resample ? resampledFrameCount (frames, sourceRate, targetRate) : frames;
    }
    walk.end (readOk);

    if (! readOk)
    {
        setReason (failureReason, (stopped ? "decode stopped: " : "audio could not be read: ") + file.getFullPathName());
        return nullptr;
    }
    if (frames <= 0)
    {
        setReason (failureReason, "no audio frames: " + file.getFullPathName());
        return nullptr;
    }
    if (incomplete)
        juce::Logger::writeToLog ("[decode] incomplete file: " + file.getFullPathName() + " (" + juce::String (frames)
                                  + " frames decoded; the file was cut short)");

    // Cut to the frames decoded; the part of the allocation past them was
    // never written, so it holds no memory, and the reservation made for
    // what the file claimed keeps only what the buffer holds.
    if (outputFrames < audio.getNumSamples())
    {
        audio.setSize (2, (int) outputFrames, true, false, true);
        buffer->reservation.shrinkTo ((uint64_t) outputFrames * 2u * sizeof (float));
    }

    buffer->lengthSeconds = (double) outputFrames / targetRate;
    buffer->sourceLengthSeconds = (double) frames / sourceRate;

    computeOverviewPeaks (*buffer);
    buffer->measureLevels();
    return buffer;
}
} // namespace

std::unique_ptr<SampleBuffer> decodeFullBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                double targetRate,
                                                juce::String* failureReason,
                                                uint64_t memoryLimitBytes,
                                                HoldRefusal* refusal,
                                                const std::function<bool()>& stop)
{
    setRefusal (refusal, HoldRefusal::none);
    // The memory measured before the buffer is made may be gone by the time
    // it is (other decodes run at once): a cue that does not fit is refused.
    try
    {
        return decodeWholeCue (formats, file, targetRate, failureReason, memoryLimitBytes, refusal, stop);
    }
    catch (const std::bad_alloc&)
    {
        setReason (failureReason, "audio too long to hold in memory (the memory could not be had): " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::notNow);
        return nullptr;
    }
}

} // namespace plinova
