#include "residency/TailStreamer.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/SampleBuffer.h"
#include "residency/CueStreamDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plinova
{
struct TailStreamer::Job
{
    std::unique_ptr<TailStream> stream;
    juce::File file;
    int trimStartMs = 0;
    int trimEndMs = -1;
    std::unique_ptr<CueStreamDecoder> decoder;
    bool opened = false;
};

TailStreamer::TailStreamer() : juce::Thread ("Plinova cue stream"), formats_ (makeProgramAudioFormatManager())
{
    scratch_.resize ((size_t) fillFrames * 2);
    // Above the decode pools: a voice may be waiting for what it writes.
    startThread (juce::Thread::Priority::high);
}

TailStreamer::~TailStreamer()
{
    signalThreadShouldExit();
    wake_.signal();
    stopThread (-1);
}

int TailStreamer::openCount() const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    return (int) live_.size();
}

bool TailStreamer::isCaughtUp (int frames) const
{
    const std::lock_guard<std::mutex> lock (mutex_);
    for (const auto* stream : live_)
    {
        // Ended, or waiting for a voice to tell where its head ends.
        if (stream->holders.load (std::memory_order_acquire) <= 0 || stream->isEnded() || stream->headFrames() < 0)
            continue;
        const auto buffered = stream->framesWritten() - stream->framesRead();
        if (buffered < std::min (frames, stream->capacity()))
            return false;
    }
    return true;
}

void TailStreamer::setFillGate (std::function<bool()> gate)
{
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        fillGate_ = std::move (gate);
    }
    wake_.signal();
}

TailStream* TailStreamer::open (const juce::File& file, const SampleBuffer& head, int trimStartMs, int trimEndMs)
{
    if (! head.isHead || head.audio.getNumSamples() <= 0)
        return nullptr;
    auto* stream = openAfterHead (file, head.sampleRate, trimStartMs, trimEndMs);
    if (stream != nullptr)
        stream->startAfter (head.audio.getNumSamples());
    return stream;
}

TailStream* TailStreamer::openAfterHead (const juce::File& file, double rate, int trimStartMs, int trimEndMs)
{
    if (! (rate > 0.0) || file == juce::File())
        return nullptr;
    auto job = std::make_unique<Job>();
    job->stream = std::make_unique<TailStream> (ringFrames, rate);
    job->stream->setRefillWake (&wake_);
    job->stream->holders.store (1, std::memory_order_release); // the caller's
    job->file = file;
    job->trimStartMs = trimStartMs;
    job->trimEndMs = trimEndMs;
    auto* stream = job->stream.get();
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        live_.push_back (stream);
        incoming_.push_back (std::move (job));
    }
    wake_.signal();
    return stream;
}

bool TailStreamer::openJob (Job& job)
{
    juce::String why;
    const double rate = job.stream->rate();
    auto reader = createReaderForAudioFile (*formats_, job.file, &why);
    if (reader == nullptr)
    {
        juce::Logger::writeToLog ("[hotstart] stream failed reason=" + (why.isNotEmpty() ? why : juce::String ("unreadable"))
                                  + " path=" + job.file.getFileName());
        return false;
    }
    // The stretch the head was decoded from: the trim start in the file,
    // rounded as the head's decode rounds it, to the trim end.
    const int64_t total = exactLengthInSamples (job.file, *reader);
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : rate;
    if (total <= 0)
        return false;
    int64_t start = 0;
    if (job.trimStartMs > 0)
        start = std::clamp ((int64_t) std::llround (job.trimStartMs / 1000.0 * sourceRate), (int64_t) 0, total - 1);
    int64_t end = total;
    if (job.trimEndMs >= 0)
        end = std::clamp ((int64_t) std::llround (job.trimEndMs / 1000.0 * sourceRate), start, total);

    job.decoder = std::make_unique<CueStreamDecoder> (std::move (reader), rate, start, end);
    if (! job.decoder->skip (job.stream->headFrames()))
    {
        juce::Logger::writeToLog ("[hotstart] stream failed reason=read-error path=" + job.file.getFileName());
        return false;
    }
    return true;
}

bool TailStreamer::fillJob (Job& job)
{
    auto& stream = *job.stream;
    if (! job.opened)
    {
        // Not before the voice that took it told where its head ends.
        if (stream.headFrames() < 0)
            return false;
        job.opened = true;
        if (! openJob (job))
        {
            stream.end (true);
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
    const int made = job.decoder->read (scratch_.data(), scratch_.data() + fillFrames, wanted);
    if (made > 0)
    {
        stream.write (scratch_.data(), scratch_.data() + fillFrames, made);
        return true;
    }
    if (made < 0)
        juce::Logger::writeToLog ("[hotstart] stream failed reason=read-error path=" + job.file.getFileName()
                                  + " frame=" + juce::String (job.decoder->framesMade()));
    stream.end (made < 0);
    return false;
}

void TailStreamer::run()
{
    while (! threadShouldExit())
    {
        bool gateOpen = true;
        {
            const std::lock_guard<std::mutex> lock (mutex_);
            for (auto& job : incoming_)
                jobs_.push_back (std::move (job));
            incoming_.clear();
            if (fillGate_)
                gateOpen = fillGate_();
        }

        // Streams nobody holds any more go; the others get a turn each.
        bool wrote = false;
        for (auto it = jobs_.begin(); it != jobs_.end();)
        {
            if ((*it)->stream->holders.load (std::memory_order_acquire) <= 0)
            {
                {
                    const std::lock_guard<std::mutex> lock (mutex_);
                    live_.erase (std::find (live_.begin(), live_.end(), (*it)->stream.get()));
                }
                it = jobs_.erase (it);
                continue;
            }
            if (gateOpen && fillJob (**it))
                wrote = true;
            ++it;
        }
        if (! wrote)
            wake_.waitFor (std::chrono::milliseconds (gateOpen ? 20 : 2));
    }
    const std::lock_guard<std::mutex> lock (mutex_);
    live_.clear();
    incoming_.clear();
    jobs_.clear();
}
} // namespace plinova
