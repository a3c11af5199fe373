#include "residency/PendingPressReader.h"

#include "engine/FlacWalkCache.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/ProgramFlacReader.h"
#include "residency/HotStartHead.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace plinova
{
namespace
{
// How often a read waiting for the walk of its file looks how far it came.
// The walk tells of its progress every few hundred frames it takes.
constexpr auto kPendingPressLook = std::chrono::milliseconds (5);

// Whether the walk of the file has come to `frame`: a place of it at or past
// the frame is known, of the walk kept or of the one under way (a read then
// starts from the place before it), or the walk kept goes as far as the file
// is walked (it is whole, or a long walk ran out of its work there). A walk
// under way is never taken as whole: only its places count.
bool walkHasReached (const OpenedFileIdentity& file, int64_t frame)
{
    const auto placed = [frame] (const std::shared_ptr<const FlacWalk>& walk)
    { return walk != nullptr && ! walk->places.empty() && walk->places.back().sample >= frame; };
    auto& cache = FlacWalkCache::instance();
    if (const auto kept = cache.find (file); kept != nullptr && (kept->final() || placed (kept)))
        return true;
    return placed (cache.soFar (file));
}
} // namespace

// A walk of one file: the long walk a reader of it makes where it may walk
// (FlacWalkCache shares it; one under way is waited for instead).
class PendingPressReader::WalkJob final : public juce::ThreadPoolJob
{
public:
    WalkJob (PendingPressReader& owner, OpenedRegularFile file, const juce::File& name, const OpenedFileIdentity& identity)
        : juce::ThreadPoolJob ("Plinova press walk"), owner_ (owner), file_ (std::move (file)), name_ (name), identity_ (identity)
    {
    }

    JobStatus runJob() override
    {
        const auto formats = makeProgramAudioFormatManager();
        createReaderForAudioFile (*formats, name_, file_, nullptr, ReaderLengthCheck::walkWhenInDoubt);
        owner_.walkEnded (identity_);
        return jobHasFinished;
    }

private:
    PendingPressReader& owner_;
    const OpenedRegularFile file_;
    const juce::File name_;
    const OpenedFileIdentity identity_;
};

class PendingPressReader::ReadJob final : public juce::ThreadPoolJob
{
public:
    ReadJob (PendingPressReader& owner, const Request& request)
        : juce::ThreadPoolJob ("Plinova press start"), owner_ (owner), request_ (request)
    {
    }

    uint64_t press() const noexcept { return request_.press; }

    JobStatus runJob() override
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto formats = makeProgramAudioFormatManager();
        Result result;
        result.request = request_;
        const auto& file = request_.file;

        // The file is opened once, and known by what it was then: the walk
        // waited for is of that file, and the head is read from it, whatever
        // the path names meanwhile.
        juce::String why;
        const auto opened = OpenedRegularFile::open (file, why);
        auto reader = opened.isOpen() ? createReaderForAudioFile (*formats, file, opened, &why, ReaderLengthCheck::headerAndEnd) : nullptr;
        if (reader == nullptr)
        {
            result.failure = why.isNotEmpty() ? why : "its file cannot be read: " + file.getFullPathName();
            finish (std::move (result), started);
            return jobHasFinished;
        }
        const auto identity = opened.identity();
        if (dynamic_cast<ProgramFlacReader*> (reader.get()) != nullptr && reader->sampleRate > 0.0 && identity.isKnown())
        {
            const auto frame = request_.trimStartMs > 0 ? (int64_t) std::llround (request_.trimStartMs / 1000.0 * reader->sampleRate) : 0;
            if (! waitForTheWalk (opened, identity, file, frame))
                return jobHasFinished; // cancelled
        }
        reader.reset();

        // The cue goes on from its file by its path: a file gone meanwhile
        // cannot play, and one changed is no longer the file read.
        if (const auto now = OpenedRegularFile::open (file, why); ! now.isOpen())
        {
            result.failure = why;
            finish (std::move (result), started);
            return jobHasFinished;
        }
        else if (identity.isKnown() && now.identity() != identity)
        {
            result.fileChanged = true;
            result.failure = "its file changed while its start was being read: " + file.getFullPathName();
            finish (std::move (result), started);
            return jobHasFinished;
        }

        // On this thread the read may go as far as its start: from the walk's
        // place before it, or taking up the walk where it stopped short (one
        // that ran out of its work, say), as a pad's head job does.
        result.head = decodeHeadBuffer (*formats, file, opened, request_.rate, request_.maxHeadFrames, request_.trimStartMs,
                                        request_.trimEndMs, 0.0, nullptr, HeadLengthWalk::headOnly);
        if (result.head == nullptr)
            result.failure = "its audio at its start could not be read: " + file.getFullPathName();
        finish (std::move (result), started);
        return jobHasFinished;
    }

private:
    // Until the walk of the file (known by `identity`, taken once when it
    // was opened: the walk started here is known by it too, and ends under
    // it) has come to the frame: the walk under way is waited for, or one is
    // started. False when the read is cancelled. True also when the walk
    // ended before it (the read then goes as far as a press may).
    bool waitForTheWalk (const OpenedRegularFile& file, const OpenedFileIdentity& identity, const juce::File& name, int64_t frame)
    {
        bool walkAsked = false;
        for (;;)
        {
            if (walkHasReached (identity, frame))
                return true;
            if (shouldExit())
                return false;
            if (! walkAsked)
            {
                owner_.startWalk (file, name, identity);
                walkAsked = true;
            }
            else if (! owner_.isWalking (identity))
            {
                return true;
            }
            std::this_thread::sleep_for (kPendingPressLook);
        }
    }

    void finish (Result&& result, double started)
    {
        if (shouldExit())
            return;
        result.waitedMs = juce::Time::getMillisecondCounterHiRes() - started;
        juce::Logger::writeToLog ("[hotstart] press start " + juce::String (result.head != nullptr ? "read" : "failed")
                                  + " cartId=" + juce::String (request_.cartId) + " trimStartMs=" + juce::String (request_.trimStartMs)
                                  + " ms=" + juce::String (result.waitedMs, 1) + " path=" + request_.file.getFileName());
        owner_.post (std::move (result));
    }

    PendingPressReader& owner_;
    const Request request_;
};

PendingPressReader::PendingPressReader() = default;

PendingPressReader::~PendingPressReader()
{
    // A running read posts when it ends, and a walk tells when it ended:
    // both must have ended before what they reach goes.
    reads_.stopAndJoin();
    walks_.stopAndJoin();
    cancelPendingUpdate();
    const std::lock_guard<std::mutex> lock (mutex_);
    results_.clear();
}

void PendingPressReader::read (const Request& request)
{
    live_.insert (request.press);
    reads_.addJob (new ReadJob (*this, request), true);
}

void PendingPressReader::cancel (uint64_t press)
{
    struct OfPress final : juce::ThreadPool::JobSelector
    {
        explicit OfPress (uint64_t p) : press (p) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto* read = dynamic_cast<ReadJob*> (job);
            return read != nullptr && read->press() == press;
        }
        uint64_t press;
    } selector (press);
    live_.erase (press);
    reads_.removeAllJobs (true, 0, &selector);
    std::deque<Result> dropped; // freed outside the lock
    const std::lock_guard<std::mutex> lock (mutex_);
    for (auto it = results_.begin(); it != results_.end();)
    {
        if (it->request.press == press)
        {
            dropped.push_back (std::move (*it));
            it = results_.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void PendingPressReader::cancelAll()
{
    live_.clear();
    reads_.removeAllJobs (true, 0);
    std::deque<Result> dropped;
    const std::lock_guard<std::mutex> lock (mutex_);
    dropped.swap (results_);
}

bool PendingPressReader::stopJobsWithin (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    const auto left = [deadline] { return (int) juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes()); };
    cancelAll();
    walks_.removeAllJobs (true, 0); // both pools' running jobs are asked to stop at once
    const bool readsEnded = reads_.removeAllJobs (true, left());
    return walks_.removeAllJobs (true, left()) && readsEnded;
}

int PendingPressReader::pendingJobs() const
{
    return reads_.getNumJobs() + walks_.getNumJobs();
}

bool PendingPressReader::isIdle() const
{
    // A read posts its result before it leaves its pool.
    if (pendingJobs() != 0)
        return false;
    const std::lock_guard<std::mutex> lock (mutex_);
    return results_.empty();
}

void PendingPressReader::startWalk (const OpenedRegularFile& file, const juce::File& name, const OpenedFileIdentity& identity)
{
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        if (! walking_.insert (identity).second)
            return;
    }
    auto descriptor = file.duplicate();
    if (! descriptor.isOpen())
    {
        walkEnded (identity);
        return;
    }
    walks_.addJob (new WalkJob (*this, std::move (descriptor), name, identity), true);
}

bool PendingPressReader::isWalking (const OpenedFileIdentity& file) const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    return walking_.count (file) != 0;
}

void PendingPressReader::walkEnded (const OpenedFileIdentity& file)
{
    const std::lock_guard<std::mutex> lock (mutex_);
    walking_.erase (file);
}

void PendingPressReader::post (Result&& result)
{
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        results_.push_back (std::move (result));
    }
    triggerAsyncUpdate();
}

void PendingPressReader::handleAsyncUpdate()
{
    std::deque<Result> ready;
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        ready.swap (results_);
    }
    for (auto& result : ready)
        if (live_.erase (result.request.press) != 0 && onResult)
            onResult (std::move (result));
}
} // namespace plinova
