#include "residency/TailStreamer.h"

#include "engine/MfAacReader.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/SampleBuffer.h"
#include "engine/WakeSignal.h"
#include "platform/OpenedRegularFile.h"
#include "residency/CueStreamDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace plinova
{
// What tests put between a stream's thread and its file. Shared with every
// stream's thread, which may outlive the streamer when its read stalls.
struct TailStreamer::Hooks
{
    std::mutex mutex;
    std::function<bool()> fillGate;
    std::function<void (const juce::File&)> readHook;

    bool gateOpen()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ! fillGate || fillGate();
    }

    // Called outside the lock: a hook that holds its thread holds no other.
    void beforeRead (const juce::File& file)
    {
        std::function<void (const juce::File&)> hook;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            hook = readHook;
        }
        if (hook)
            hook (file);
    }
};

// One stream and what its fill thread works with. The thread holds the job,
// so a thread left running by the streamer's end still has it.
struct TailStreamer::Job
{
    Job (std::shared_ptr<Hooks> hooksIn, const juce::File& fileIn, double rate, int trimStart, int trimEnd)
        : hooks (std::move (hooksIn)), stream (ringFrames, rate), file (fileIn), trimStartMs (trimStart), trimEndMs (trimEnd)
    {
        stream.setRefillWake (&wake);
    }

    // The fill thread: fills until nobody holds the stream or the streamer ends.
    void run();
    // One step of filling; true when it wrote anything.
    bool fill();
    // Opens the file and moves past the head; false when it cannot be read.
    bool openFile();
    // The file opened is shorter now (cut in place; a file put under its
    // name later, or its removal, changes nothing of it): the stream ends
    // where the file now ends.
    void noticeCut();
    // The frames the file holds as it is now (0 when it holds none that can
    // be read), measured as the whole decode measures a file.
    int64_t framesHeldNow();
    // No frame follows; the file is closed.
    void endStream (bool failed);
    void log (const juce::String& line) const
    {
        // A thread left running by the streamer's end says nothing more.
        if (! stop.load (std::memory_order_acquire))
            juce::Logger::writeToLog (line);
    }

    const std::shared_ptr<Hooks> hooks;
    TailStream stream;
    const juce::File file;
    const int trimStartMs;
    const int trimEndMs;
    WakeSignal wake;
    std::atomic<bool> stop { false };

    // Fill thread only.
    std::unique_ptr<juce::AudioFormatManager> formats;
    std::unique_ptr<CueStreamDecoder> decoder;
    OpenedRegularFile openedFile; // the decoder's file, for its size now
    int64_t openedSize = -1;
    int64_t plannedEnd = 0; // source frame the stream was to end at
    bool opened = false;
    bool cut = false;
    std::vector<float> scratch;
};

void TailStreamer::Job::run()
{
    juce::Thread::setCurrentThreadName ("Plinova cue stream");
    formats = makeProgramAudioFormatManager();
    scratch.resize ((size_t) fillFrames * 2);
    while (! stop.load (std::memory_order_acquire) && stream.holders.load (std::memory_order_acquire) > 0)
    {
        const bool gateOpen = hooks->gateOpen();
        if (gateOpen && fill())
            continue;
        wake.waitFor (std::chrono::milliseconds (gateOpen ? 20 : 2));
    }
    decoder.reset();
    formats.reset();
}

bool TailStreamer::Job::openFile()
{
    hooks->beforeRead (file);
    juce::String why;
    const double rate = stream.rate();
    // Not walked for its length: the stream starts at once, and ends
    // where the reader's audio does.
    bool lengthUnsure = false;
    auto reader = createReaderForAudioFile (*formats, file, &why, ReaderLengthCheck::forStream, &lengthUnsure);
    if (reader == nullptr)
    {
        log ("[hotstart] stream failed reason=" + (why.isNotEmpty() ? why : juce::String ("unreadable")) + " path=" + file.getFileName());
        return false;
    }
    if (const auto* opened = openedFileOfReader (*reader))
    {
        openedFile = opened->file().duplicate();
        openedSize = openedFile.size();
    }
    // The stretch the head was decoded from: the trim start in the file,
    // rounded as the head's decode rounds it, to the trim end. A length
    // that was not walked is only a guess, which may fall short of the
    // audio: the stretch is then not held to it, and ends where the
    // reader's audio does (CueStreamDecoder) or at the trim end.
    constexpr int64_t unbounded = (int64_t) 1 << 50; // far past any file, and still whole at any rate ratio
    const int64_t total = lengthUnsure ? unbounded : exactLengthInSamples (file, *reader);
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : rate;
    if (total <= 0)
        return false;
    int64_t start = 0;
    if (trimStartMs > 0)
        start = std::clamp ((int64_t) std::llround (trimStartMs / 1000.0 * sourceRate), (int64_t) 0, total - 1);
    int64_t end = total;
    if (trimEndMs >= 0)
        end = std::clamp ((int64_t) std::llround (trimEndMs / 1000.0 * sourceRate), start, total);
    plannedEnd = end;

    decoder = std::make_unique<CueStreamDecoder> (std::move (reader), rate, start, end);
    if (! decoder->skip (stream.headFrames()))
    {
        log ("[hotstart] stream failed reason=read-error path=" + file.getFileName());
        return false;
    }
    return true;
}

int64_t TailStreamer::Job::framesHeldNow()
{
    // The reader is made here without createReaderForAudioFile's note of a
    // header announcing more than the file holds: that is what a cut file
    // does, and the stream says so itself.
    auto reader = openAudioFileReader (*formats, file, openedFile);
    if (reader == nullptr || unplayableAudioReason (*reader).isNotEmpty())
        return 0;
    // A raw ADTS stream's length is a guess until a decode counts it, which
    // would hold up the stream: the stream's reader ends where the audio of
    // the file as it is now ends, and the stretch with it.
    if (const auto* aac = dynamic_cast<const MfAacReader*> (reader.get()); aac != nullptr && aac->lengthIsGuessed())
        return std::numeric_limits<int64_t>::max();
    const auto held = framesTheFileCanHold (file, *reader);
    // For the program's MP3 reader that is the count of the frames it plays.
    if (held >= 0 && isProgramMp3Reader (*reader))
        return held;
    const auto frames = exactLengthInSamples (file, *reader);
    return std::max<int64_t> (0, held >= 0 ? std::min (frames, held) : frames);
}

void TailStreamer::Job::noticeCut()
{
    if (! openedFile.isOpen())
        return;
    const auto now = openedFile.size();
    if (now < 0 || now >= openedSize)
        return;
    openedSize = now;
    cut = true;
    decoder->limitSourceEnd (framesHeldNow());
}

void TailStreamer::Job::endStream (bool failed)
{
    stream.end (failed);
    decoder.reset();
}

bool TailStreamer::Job::fill()
{
    if (! opened)
    {
        // Not before the voice that took it told where its head ends.
        if (stream.headFrames() < 0)
            return false;
        opened = true;
        if (! openFile())
        {
            endStream (true);
            return false;
        }
    }
    if (stream.isEnded())
        return false;
    const int room = stream.freeFrames();
    // Topped up in steps of a fill, or whatever room is left once the ring
    // is nearly full.
    if (room < std::min (fillFrames, stream.capacity() / 4))
        return false;
    const int wanted = std::min (room, fillFrames);
    hooks->beforeRead (file);
    noticeCut();
    const int made = decoder->read (scratch.data(), scratch.data() + fillFrames, wanted);
    if (made > 0)
    {
        stream.write (scratch.data(), scratch.data() + fillFrames, made);
        return true;
    }
    if (made == 0 && ! cut && stream.isLooping())
    {
        // A looped cue: the lap ends here, and the file is read again from
        // the head's end for the next one, once the voice has passed the
        // end of the lap before.
        if (! stream.endLap())
            return false;
        decoder.reset();
        opened = false;
        return true;
    }
    if (made < 0)
        log ("[hotstart] stream failed reason=read-error path=" + file.getFileName() + " frame=" + juce::String (decoder->framesMade()));
    else if (cut && decoder->sourceEnd() < plannedEnd)
        log ("[hotstart] stream ended reason=file-cut path=" + file.getFileName() + " frame=" + juce::String (decoder->framesMade())
             + " seconds=" + juce::String ((double) decoder->framesMade() / stream.rate(), 1));
    endStream (made < 0);
    return false;
}

// ---------------------------------------------------------------------------

TailStreamer::TailStreamer() : hooks_ (std::make_shared<Hooks>())
{
}

TailStreamer::~TailStreamer()
{
    stopWithin (stalledThreadWaitMs);
}

bool TailStreamer::stopWithin (int timeoutMs)
{
    auto running = [this] {
        const std::lock_guard<std::mutex> lock (mutex_);
        return EndSignalledThreads<Job> (std::move (running_));
    }();
    for (const auto& r : running)
    {
        r.worker().stop.store (true, std::memory_order_release);
        r.worker().wake.signal();
    }
    // A thread whose read stalls is left to end on its own: it holds its job
    // and says nothing more.
    const bool allEnded = running.joinEnded (timeoutMs);
    for (const auto& r : running)
        juce::Logger::writeToLog ("[hotstart] stream thread left stalled path=" + r.worker().file.getFileName());
    return allEnded;
}

int TailStreamer::openCount() const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    return running_.running();
}

bool TailStreamer::isCaughtUp (int frames, const juce::File& only) const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    for (const auto& r : running_)
    {
        const auto& stream = r.worker().stream;
        if (only != juce::File() && r.worker().file != only)
            continue;
        // Ended, or waiting for a voice to tell where its head ends.
        if (r.hasEnded() || stream.holders.load (std::memory_order_acquire) <= 0
            || stream.isEnded() || stream.headFrames() < 0 || stream.isLapEndMarked())
            continue;
        const auto buffered = stream.framesWritten() - stream.framesRead();
        if (buffered < std::min (frames, stream.capacity()))
            return false;
    }
    return true;
}

void TailStreamer::setFillGate (std::function<bool()> gate)
{
    {
        const std::lock_guard<std::mutex> lock (hooks_->mutex);
        hooks_->fillGate = std::move (gate);
    }
    const std::lock_guard<std::mutex> lock (mutex_);
    for (const auto& r : running_)
        r.worker().wake.signal();
}

void TailStreamer::setReadHook (std::function<void (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (hooks_->mutex);
    hooks_->readHook = std::move (hook);
}

TailStream* TailStreamer::open (const juce::File& file, const SampleBuffer& head, int trimStartMs, int trimEndMs, bool looped)
{
    if (! head.isHead || head.audio.getNumSamples() <= 0)
        return nullptr;
    auto* stream = openAfterHead (file, head.sampleRate, trimStartMs, trimEndMs, looped);
    if (stream != nullptr)
        stream->startAfter (head.audio.getNumSamples());
    return stream;
}

TailStream* TailStreamer::openAfterHead (const juce::File& file, double rate, int trimStartMs, int trimEndMs, bool looped)
{
    if (! (rate > 0.0) || file == juce::File())
        return nullptr;
    auto job = std::make_shared<Job> (hooks_, file, rate, trimStartMs, trimEndMs);
    job->stream.holders.store (1, std::memory_order_release); // the caller's
    job->stream.setLooping (looped);
    const std::lock_guard<std::mutex> lock (mutex_);
    running_.joinEnded (0);
    try
    {
        running_.start (job, &Job::run);
    }
    catch (const std::system_error&)
    {
        // The head plays; no stream follows it.
        juce::Logger::writeToLog ("[hotstart] stream failed reason=no-thread path=" + file.getFileName());
        return nullptr;
    }
    return &job->stream;
}
} // namespace plinova
