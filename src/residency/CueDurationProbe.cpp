#include "residency/CueDurationProbe.h"

#include "engine/FlacFileFrames.h"
#include "engine/FlacWalkCache.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramFlacReader.h"

namespace plinova
{
class CueDurationProbe::Job final : public juce::ThreadPoolJob
{
public:
    Job (CueDurationProbe& owner, int32_t cartId, juce::File file, int64_t token)
        : juce::ThreadPoolJob ("cue-duration-probe"), owner_ (owner), cartId_ (cartId), file_ (std::move (file)), token_ (token)
    {
    }

    JobStatus runJob() override
    {
        Result result;
        result.cartId = cartId_;
        result.filePath = file_.getFullPathName();
        result.seconds = probeNow (owner_.formats_, file_);
        result.requestToken = token_;
        owner_.post (std::move (result));
        return jobHasFinished;
    }

private:
    CueDurationProbe& owner_;
    int32_t cartId_;
    juce::File file_;
    int64_t token_;
};

CueDurationProbe::CueDurationProbe()
{
    registerProgramAudioFormats (formats_);
}

CueDurationProbe::~CueDurationProbe()
{
    // A running probe posts into results_ when it ends: it must have ended
    // before results_ goes, however long it takes on a busy machine.
    pool_.stopAndJoin();
    cancelPendingUpdate();
    const juce::ScopedLock sl (resultsLock_);
    results_.clear();
    onResult = nullptr;
}

void CueDurationProbe::enqueue (int32_t cartId, const juce::File& file, int64_t token)
{
    pool_.addJob (new Job (*this, cartId, file, token), true);
}

void CueDurationProbe::cancelAll()
{
    pool_.removeAllJobs (false, 0);
}

bool CueDurationProbe::stopJobsWithin (int timeoutMs)
{
    return pool_.removeAllJobs (true, timeoutMs);
}

int CueDurationProbe::pendingJobs() const
{
    return pool_.getNumJobs();
}

bool CueDurationProbe::isIdle() const
{
    // A job posts its result before it leaves its pool.
    if (pendingJobs() != 0)
        return false;
    const juce::ScopedLock sl (resultsLock_);
    return results_.empty();
}

double CueDurationProbe::probeNow (juce::AudioFormatManager& formats, const juce::File& file, juce::String* failureReason)
{
    if (! file.existsAsFile())
        return -1.0;

    bool lengthUnsure = false;
    auto reader = createReaderForAudioFile (formats, file, failureReason, ReaderLengthCheck::walkWhenInDoubt, &lengthUnsure);
    if (reader == nullptr)
        return -1.0;

    if (reader->sampleRate > 0.0)
    {
        int64_t length = exactLengthInSamples (file, *reader);
        // A FLAC file whose walk ran out of its work: where its header gives
        // no length (the most the file's bytes could hold says nothing), or
        // its walk took no frame at all in all its work (only frames given
        // up), the frames counted are all that is known to be there. A walk
        // given up or still going says nothing of the length: the frames
        // after it were not looked at.
        if (const auto* flac = dynamic_cast<const ProgramFlacReader*> (reader.get()); flac != nullptr && lengthUnsure)
            if (const auto* opened = openedFileOfReader (*reader))
                if (const auto walk = knownFlacWalk (*opened); walk != nullptr && walk->reach() == FlacWalkReach::outOfWork
                                                               && (flac->announcedLength() == 0 || walk->framesTaken() == 0))
                    length = std::min<int64_t> (length, walk->framesTaken());
        if (length > 0)
            return (double) length / reader->sampleRate;
    }
    return -1.0;
}

void CueDurationProbe::post (Result&& result)
{
    {
        const juce::ScopedLock sl (resultsLock_);
        results_.push_back (std::move (result));
    }
    triggerAsyncUpdate();
}

void CueDurationProbe::handleAsyncUpdate()
{
    std::deque<Result> taken;
    {
        const juce::ScopedLock sl (resultsLock_);
        taken.swap (results_);
    }
    for (auto& result : taken)
        if (onResult)
            onResult (std::move (result));
}

bool isUsableCueDuration (double seconds) noexcept
{
    return seconds >= 0.25;
}
} // namespace plinova
