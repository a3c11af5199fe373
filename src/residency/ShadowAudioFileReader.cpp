/*
 * Opens registered media files and delivers their audio as interleaved floats, with failures
 * logged as capped fault lines. The factory looks the media id up under its mutex, opens the file
 * outside it, and passes the reader on only with an exact, positive frame length. The reader
 * clamps requests to that length, decodes into a planar scratch buffer it reuses, and shortens the
 * length when the audio ends early. Failures come back as null from open() and as -1 from read(),
 * where 0 means the end of the audio.
 */
#include "residency/ShadowAudioFileReader.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "residency/host/CueTopologyProvider.h"

#include <algorithm>
#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinova
{
namespace
{
    // Indexed by the value of PlannerFaultKind, so a new kind needs a larger array. The counts are
    // shared by the whole process, not kept per reader.
    std::atomic<int32_t> faultCounters[3] {};

    const char* capSuffix (PlannerFaultKind kind)
    {
        switch (kind)
        {
            case PlannerFaultKind::factory: return "  [planner.fault cap reached; further suppressed]";
            case PlannerFaultKind::reader: return "  [read-fail cap reached; further suppressed]";
            case PlannerFaultKind::listener: return "  [v10-cue-fault cap reached; further suppressed]";
        }
        return "";
    }

    void factoryFault (const char* sub, uint64_t mediaId, const juce::File* file)
    {
        const bool exists = file != nullptr && file->existsAsFile();
        logPlannerFault (PlannerFaultKind::factory,
                         juce::String ("[planner.fault] branch=") + sub + " media=" + juce::String ((juce::uint64) mediaId)
                             + " path=" + (file != nullptr ? file->getFullPathName() : juce::String())
                             + " exists=" + (exists ? "1" : "0")
                             + " ext=" + (file != nullptr ? file->getFileExtension() : juce::String())
                             + " tid=" + plannerFaultThreadId());
    }
} // namespace

juce::String plannerFaultThreadId() { return juce::String ((juce::int64) ::syscall (SYS_gettid)); }

void logPlannerFault (PlannerFaultKind kind, const juce::String& line)
{
    // fetch_add returns the count before this line: 0 to 126 are written as they are, 127 is the
    // last one and carries the suffix, and from 128 on nothing is written.
    const auto n = faultCounters[(int) kind].fetch_add (1);
    if (n > 127)
        return;
    juce::Logger::writeToLog (n == 127 ? line + capSuffix (kind) : line);
}

size_t ShadowAudioFileReaderFactory::IdHash::operator() (uint64_t id) const noexcept
{
    return (size_t) host::fnv1aOfId (id);
}

void ShadowAudioFileReaderFactory::setFile (uint64_t mediaId, const juce::File& file)
{
    std::lock_guard lock (mutex_);
    files_[mediaId] = file;
}

std::unique_ptr<host::IAudioFileReader> ShadowAudioFileReaderFactory::open (uint64_t mediaId)
{
    // Runs before mutex_ is taken, so a gate that blocks does not hold up setFile().
    if (openGate_)
        openGate_();
    juce::File file;
    {
        std::lock_guard lock (mutex_);
        const auto it = files_.find (mediaId);
        if (it == files_.end())
        {
            factoryFault ("unregistered", mediaId, nullptr);
            return {};
        }
        // Copied so that the slow work of opening and measuring the file runs without the lock.
        file = it->second;
    }
    if (! file.existsAsFile())
    {
        factoryFault ("missing-file", mediaId, &file);
        return {};
    }
    juce::AudioFormatManager formats;
    registerProgramAudioFormats (formats);
    auto reader = createReaderForAudioFile (formats, file);
    if (reader == nullptr)
    {
        factoryFault ("reader-null", mediaId, &file);
        return {};
    }
    const auto exact = exactLengthForReader (file, *reader);
    // A length that is not known to be exact becomes 0 and is refused below, just like an empty
    // file.
    const int64_t length = exact.status == ExactLength::exact ? exact.length : 0;
    if (length <= 0)
    {
        factoryFault ("length-invalid", mediaId, &file);
        return {};
    }
    return std::make_unique<ShadowAudioFileReader> (std::move (reader), length);
}

int64_t ShadowAudioFileReader::read (float* destination, int64_t start, int64_t n)
{
    auto fault = [&] (const char* sub, int64_t clamped, int channels, double rate) {
        logPlannerFault (PlannerFaultKind::reader,
                         juce::String ("[planner.fault] branch=read-fail sub=") + sub + " startFrame=" + juce::String (start)
                             + " reqN=" + juce::String (n) + " clampedN=" + juce::String (clamped) + " ch="
                             + juce::String (channels) + " rate=" + juce::String ((juce::int64) rate)
                             + " len=" + juce::String (lengthFrames_) + " tid=" + plannerFaultThreadId());
        return (int64_t) -1;
    };
    if (reader_ == nullptr)
        return fault ("reader-null", 0, 0, 0.0);
    const int channels = (int) reader_->numChannels;
    if (destination == nullptr)
        return fault ("null-dst", 0, channels, reader_->sampleRate);
    if (n <= 0 || start < 0)
        return fault ("bad-range", 0, channels, reader_->sampleRate);

    // With a length of 1000, a read of 256 frames at 900 is cut to 100, and one at 1000 gives 0,
    // the end of the audio rather than a fault.
    const int64_t clamped = start >= lengthFrames_ ? 0 : std::min (n, lengthFrames_ - start);
    if (clamped == 0)
        return 0;
    const int planar = std::max (1, channels);
    scratch_.setSize (planar, (int) clamped, false, false, true);
    // setSize keeps an allocation that is already large enough, so without this the samples of an
    // earlier read could remain.
    scratch_.clear();
    if (! reader_->read (&scratch_, 0, (int) clamped, start, true, true))
        return fault ("read-false", clamped, planar, reader_->sampleRate);
    // A reader whose audio ended inside the read lowered its length there:
    // the source ends there.
    if (reader_->lengthInSamples < openedLength_)
        lengthFrames_ = std::min<int64_t> (lengthFrames_, std::max<int64_t> (0, reader_->lengthInSamples));
    // If the length has just dropped from 1000 to 950, a read of 100 frames at 900 delivers 50; a
    // start past the new end delivers 0.
    const int64_t decoded = std::clamp<int64_t> (lengthFrames_ - start, 0, clamped);
    // Interleaves the channels: in stereo, frame 3 goes to destination[6] and destination[7]. The
    // caller's buffer needs room for the requested frames times the channel count.
    for (int64_t f = 0; f < decoded; ++f)
        for (int c = 0; c < planar; ++c)
            destination[f * planar + c] = scratch_.getReadPointer (c)[f];
    return decoded;
}
} // namespace plinova
