/*
 * Decodes audio files whole into two-channel float buffers at the device rate and keeps them by
 * full path under a byte budget. Acquiring and preloading share one path: look up under
 * entryLock_, decode with that lock released, then lock again, check what changed meanwhile and
 * insert. The recency list and the byte count describe the entries, so they change together with
 * them under the same lock. Eviction and a change of device rate pass over an entry that is
 * pinned, has active voices or is claimed by the in-use test.
 */
#include "engine/PreviewSampleCache.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/SampleBuffer.h"
#include "engine/WholeDecodeLimit.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace plinova
{
juce::String loadOutcomeName (int32_t outcome)
{
    switch (outcome)
    {
        case PreviewSampleCache::decodeFailed: return "decode-failed";
        case PreviewSampleCache::rateStale: return "rate-stale";
        case PreviewSampleCache::notResident: return "not-resident";
        case PreviewSampleCache::missing: return "missing";
        case PreviewSampleCache::tooLong: return "too-long-to-hold";
        case PreviewSampleCache::tooLongNow: return "too-long-to-hold-now";
        default: return "internal";
    }
}

namespace
{
    // Folds all channels into one lowest and one highest value per bin. Both start at 0, so a bin
    // whose samples are all positive still has a minimum of 0.
    void fillPeaks (const juce::AudioBuffer<float>& audio, int binFrames, std::vector<float>& mins, std::vector<float>& maxs)
    {
        const int frames = audio.getNumSamples();
        // Rounds up so that a short last bin is kept: 1000 frames in bins of 256 give 4 bins, the
        // last with 232 frames.
        const int bins = (frames + binFrames - 1) / binFrames;
        mins.assign ((size_t) bins, 0.0f);
        maxs.assign ((size_t) bins, 0.0f);
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* data = audio.getReadPointer (c);
            for (int bin = 0; bin < bins; ++bin)
            {
                const int start = bin * binFrames;
                const int end = std::min (frames, start + binFrames);
                float lo = mins[(size_t) bin], hi = maxs[(size_t) bin];
                for (int i = start; i < end; ++i)
                {
                    lo = std::min (lo, data[i]);
                    hi = std::max (hi, data[i]);
                }
                mins[(size_t) bin] = lo;
                maxs[(size_t) bin] = hi;
            }
        }
    }

    // The keys are in order of preference: the first one present wins, even if its value is empty.
    juce::String firstTag (const juce::StringPairArray& tags, std::initializer_list<const char*> keys)
    {
        for (const auto* key : keys)
            if (tags.containsKey (key))
                return tags[key];
        return {};
    }
} // namespace

PreviewSampleCache::PreviewSampleCache() = default;

PreviewSampleCache::~PreviewSampleCache() = default;

std::unique_ptr<SampleBuffer> PreviewSampleCache::decode (const juce::File& file, double rate, int64_t maxBytes, int32_t* refusal)
{
    // Copied under the lock and called outside it, so a hook that blocks does not hold up
    // setOpenHook or setInUseTest.
    std::function<void (const juce::File&)> openHook;
    {
        const juce::ScopedLock hook (hookLock_);
        openHook = openHook_;
    }
    if (openHook)
        openHook (file);
    // Formats of this decode's own: a decode whose open or read hangs (a file
    // on a share that no longer answers) holds up no other.
    const auto formats = makeProgramAudioFormatManager();
    auto reader = createReaderForAudioFile (*formats, file);
    if (reader == nullptr)
        return nullptr;

    auto buffer = std::make_unique<SampleBuffer>();
    buffer->sourceFile = file;
    buffer->sampleRate = rate;
    const double readerRate = reader->sampleRate;
    const int64_t length = exactLengthInSamples (file, *reader);
    const double seconds = readerRate > 0.0 ? (double) length / readerRate : 0.0;
    buffer->lengthSeconds = seconds;

    const auto& tags = reader->metadataValues;
    buffer->title = firstTag (tags, { "id3:title", "Title" });
    buffer->artist = firstTag (tags, { "id3:artist", "Artist" });
    const auto bpmText = firstTag (tags, { "id3:TBPM", "id3:bpm", "BPM" });
    buffer->bpm = bpmText.containsAnyOf ("0123456789") ? bpmText.getDoubleValue() : 0.0;

    // At the file's rate, its frames (the seconds times the rate can come
    // out a hair above them, and the frame after the last would be made up).
    const double wantedFrames = readerRate == rate ? (double) length : std::ceil (rate * seconds);
    // Written as a negation so that a NaN is turned away as well as zero.
    if (! (wantedFrames > 0.0))
        return nullptr;
    // Two channels are counted whatever the file has. 100000 frames at 44100 Hz become 108844 at
    // 48000 Hz, which need 870752 bytes.
    const double wantedBytes = wantedFrames * 2.0 * (double) sizeof (float);
    // The int limit comes first in importance: the frame count is cast to int below and
    // AudioBuffer takes its size as one.
    if (wantedFrames > (double) std::numeric_limits<int>::max() || wantedBytes > (double) maxBytes)
    {
        juce::Logger::writeToLog ("[preview-load] too long for the preview cache path=" + file.getFileName()
                                  + " seconds=" + juce::String (seconds, 1) + " needMB=" + juce::String (wantedBytes / 1048576.0, 1)
                                  + " budgetMB=" + juce::String ((double) maxBytes / 1048576.0, 1));
        if (refusal != nullptr)
            *refusal = tooLong;
        return nullptr;
    }
    const auto frames = (int) wantedFrames;

    // The preview's buffer counts in the total of the whole decodes.
    juce::String refusedNow;
    buffer->reservation = WholeDecodeLimit::reserve ((uint64_t) wantedBytes, seconds, &refusedNow);
    if (! buffer->reservation)
    {
        juce::Logger::writeToLog ("[preview-load] " + refusedNow + " path=" + file.getFileName());
        if (refusal != nullptr)
            *refusal = tooLongNow;
        return nullptr;
    }

    try
    {
        buffer->audio.setSize (2, frames);
    }
    catch (const std::bad_alloc&)
    {
        juce::Logger::writeToLog ("[preview-load] no memory for the preview path=" + file.getFileName()
                                  + " needMB=" + juce::String (wantedBytes / 1048576.0, 1));
        return nullptr;
    }
    // setSize leaves new memory unset; clearing it makes silence of whatever the reader does not
    // fill.
    buffer->audio.clear();
    // A reader whose audio ends before the length it was opened with (its
    // frames end first) lowers its length as it reads: the frames it
    // decoded are all the preview holds.
    int64_t decoded = length;
    int kept = frames;
    if (readerRate != rate)
    {
        // Pulled in the blocks the resampler was prepared for: one block of
        // the whole file would make it stage a second copy of the audio, at
        // the file's rate, beside the buffer.
        constexpr int resampleBlockFrames = 4096;
        // The source below takes ownership of the reader, so this plain pointer is good only while
        // readerSource lives. It is kept to watch the length the reader reports.
        const auto* source = reader.get();
        juce::AudioFormatReaderSource readerSource (reader.release(), true);
        juce::ResamplingAudioSource resampler (&readerSource, false, 2);
        // Source frames used per output frame: 44100 to 48000 gives 0.91875.
        resampler.setResamplingRatio (readerRate / rate);
        resampler.prepareToPlay (resampleBlockFrames, rate);
        for (int done = 0; done < frames; done += resampleBlockFrames)
        {
            // The last block is cut to what remains: of 108844 frames, 26 full blocks cover 106496
            // and the last takes 2348.
            resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer->audio, done, std::min (resampleBlockFrames, frames - done)));
            decoded = std::min<int64_t> (decoded, source->lengthInSamples);
        }
        resampler.releaseResources();
        // Converts the decoded frames back to the device rate: 50000 at 44100 Hz keep 54422 at
        // 48000 Hz. The cap at frames keeps the rounding up from passing the end of the buffer.
        if (decoded < length)
            kept = (int) std::min<double> (frames, std::ceil (rate * (double) decoded / readerRate));
    }
    else
    {
        reader->read (&buffer->audio, 0, frames, 0, true, true);
        decoded = std::min<int64_t> (decoded, reader->lengthInSamples);
        kept = (int) std::min<int64_t> (frames, decoded);
        reader.reset();
    }
    if (kept <= 0)
        return nullptr;
    if (kept < frames)
    {
        juce::Logger::writeToLog ("[preview-load] audio ends before the length the file gave path=" + file.getFileName()
                                  + " frames=" + juce::String (decoded) + " of " + juce::String (length));
        buffer->audio.setSize (2, kept, true, false, true);
        // Follows the decoded frames, because this is the length the lookups report to their
        // callers.
        buffer->lengthSeconds = (double) decoded / readerRate;
        buffer->reservation.shrinkTo ((uint64_t) kept * 2u * sizeof (float));
    }
    // Read again from the buffer, which may just have been shortened; the bins must cover only the
    // kept audio.
    const int keptFrames = buffer->audio.getNumSamples();

    // With fewer frames than overviewBins the division gives 0, so the width is held at one frame
    // per bin.
    fillPeaks (buffer->audio, std::max (1, keptFrames / overviewBins), buffer->peakMin, buffer->peakMax);
    fillPeaks (buffer->audio, detailBinFrames, buffer->detailMin, buffer->detailMax);
    buffer->detailBinFrames = detailBinFrames;
    return buffer;
}

// Reads deviceRate_, so the caller holds entryLock_. A difference of up to 1 Hz counts as the same
// rate: 48000.5 matches 48000, 44100 does not.
bool PreviewSampleCache::matches (const SampleBuffer& buffer) const
{
    return std::abs (buffer.sampleRate - deviceRate_) <= 1.0;
}

// Moves the path to the back, leaving it in the list once; the front is the one used longest ago.
// Needs entryLock_.
void PreviewSampleCache::touch (const juce::String& path)
{
    recency_.erase (std::remove (recency_.begin(), recency_.end(), path), recency_.end());
    recency_.push_back (path);
}

// The test runs while the cache holds entryLock_, so it must not wait for another thread that
// needs the cache. With no test set, nothing counts as in use.
bool PreviewSampleCache::isInUse (const SampleBuffer* buffer) const
{
    return inUseTest_ && inUseTest_ (buffer);
}

// Drops entries from the least recent on until the new bytes fit: with a budget of 100, 90 used
// and 30 wanted, it goes on until at most 70 are used. Entries that are held are stepped over, so
// it can end with less room than asked for, and the caller inserts all the same. Needs entryLock_.
void PreviewSampleCache::makeRoom (int64_t bytes)
{
    for (size_t i = 0; i < recency_.size() && budget_ < bytes + bytesUsed_;)
    {
        const auto path = recency_[i];
        auto it = entries_.find (path);
        if (it == entries_.end())
        {
            recency_.erase (recency_.begin() + (long) i);
            continue;
        }
        auto& buffer = *it->second;
        if (buffer.activeVoices.load() == 0 && path != pinnedPath_ && ! isInUse (&buffer))
        {
            bytesUsed_ -= buffer.sizeBytes();
            entries_.erase (it);
            recency_.erase (recency_.begin() + (long) i);
            // The erase has moved the next path into slot i, so i stays as it is.
            continue;
        }
        ++i;
    }
}

// Only looks: it neither decodes, pins nor refreshes the recency. On a hit the outcome is
// internal, which serves as the value for success here and in lookupOrDecode.
SampleBuffer* PreviewSampleCache::find (const juce::File& file, int32_t* outcome)
{
    const juce::ScopedLock sl (entryLock_);
    const auto it = entries_.find (file.getFullPathName());
    int32_t result = notResident;
    SampleBuffer* found = nullptr;
    if (it != entries_.end())
    {
        if (matches (*it->second))
        {
            result = internal;
            found = it->second.get();
        }
        else
        {
            result = rateStale;
        }
    }
    if (outcome != nullptr)
        *outcome = result;
    return found;
}

// Pins the file it returns. There is one pin, so the file pinned before becomes open to eviction.
SampleBuffer* PreviewSampleCache::acquire (const juce::File& file, bool decodeAllowed, int32_t* outcome, double* seconds)
{
    return lookupOrDecode (file, true, decodeAllowed, outcome, seconds);
}

// Leaves the pin where it was. The cache owns the returned buffer, and a later makeRoom or
// setDeviceRate may drop it unless something else holds it.
SampleBuffer* PreviewSampleCache::preload (const juce::File& file, int32_t* outcome, double* seconds)
{
    return lookupOrDecode (file, false, true, outcome, seconds);
}

SampleBuffer* PreviewSampleCache::lookupOrDecode (const juce::File& file, bool pin, bool decodeAllowed, int32_t* outcome,
                                                  double* seconds)
{
    int32_t result = decodeFailed;
    double length = 0.0;
    // Captures result and length by reference, so both must be set before it is called.
    const auto report = [&] (SampleBuffer* buffer) {
        if (outcome != nullptr)
            *outcome = result;
        if (seconds != nullptr)
            *seconds = length;
        return buffer;
    };

    if (! file.existsAsFile())
    {
        result = missing;
        return report (nullptr);
    }

    const auto path = file.getFullPathName();
    // Changes the recency list and the pin, so it is called only with entryLock_ held.
    const auto take = [&] (SampleBuffer* buffer) {
        touch (path);
        result = internal;
        length = buffer->lengthSeconds;
        if (pin)
            pinnedPath_ = path;
        return report (buffer);
    };

    double rate;
    int64_t budget;
    {
        const juce::ScopedLock sl (entryLock_);
        const auto it = entries_.find (path);
        if (it != entries_.end() && matches (*it->second))
            return take (it->second.get());
        if (! decodeAllowed)
        {
            result = it != entries_.end() ? rateStale : notResident;
            return report (nullptr);
        }
        // Copied for the decode, which runs without the lock so that a slow file does not block
        // other lookups.
        rate = deviceRate_;
        budget = budget_;
    }

    // A file the whole budget cannot hold is refused before it is decoded.
    int32_t refusal = internal;
    auto decoded = decode (file, rate, budget, &refusal);
    if (decoded == nullptr)
    {
        // A file that vanished during the decode is reported as missing, ahead of any refusal.
        // Here internal means that decode gave no reason.
        result = ! file.existsAsFile() ? missing : refusal != internal ? refusal : decodeFailed;
        return report (nullptr);
    }

    const juce::ScopedLock sl (entryLock_);
    const auto it = entries_.find (path);
    // Another thread may have inserted the same file during the decode; its buffer is used and
    // this one is discarded.
    if (it != entries_.end() && matches (*it->second))
        return take (it->second.get());
    // Either the device rate changed during the decode, say from 44100 to 48000, or an entry at an
    // old rate still sits under this path because something holds it. emplace would not replace
    // that entry, so the caller gets rateStale.
    if (! matches (*decoded) || it != entries_.end())
    {
        result = rateStale;
        return report (nullptr);
    }

    const auto bytes = decoded->sizeBytes();
    // Runs before the insertion, so the new buffer cannot be picked for eviction itself.
    makeRoom (bytes);
    // Taken before the move, which leaves decoded empty; from then on the map owns the buffer.
    auto* buffer = decoded.get();
    entries_.emplace (path, std::move (decoded));
    bytesUsed_ += bytes;
    return take (buffer);
}

// Lifts the pin only: the buffer stays cached until eviction or a rate change removes it.
void PreviewSampleCache::release()
{
    const juce::ScopedLock sl (entryLock_);
    pinnedPath_.clear();
}

// Drops every entry that is not held, without comparing its rate. A held one stays at its old
// rate, and if that no longer matches, lookups answer rateStale for it.
void PreviewSampleCache::setDeviceRate (double rate)
{
    const juce::ScopedLock sl (entryLock_);
    deviceRate_ = rate;
    for (auto it = entries_.begin(); it != entries_.end();)
    {
        auto& buffer = *it->second;
        if (it->first == pinnedPath_ || isInUse (&buffer) || buffer.activeVoices.load() != 0)
        {
            ++it;
            continue;
        }
        bytesUsed_ -= buffer.sizeBytes();
        recency_.erase (std::remove (recency_.begin(), recency_.end(), it->first), recency_.end());
        it = entries_.erase (it);
    }
}

double PreviewSampleCache::deviceRate() const
{
    const juce::ScopedLock sl (entryLock_);
    return deviceRate_;
}

void PreviewSampleCache::setInUseTest (InUseTest test)
{
    // Takes hookLock_ before entryLock_. Code that needs both must keep this order, or two threads
    // could block each other.
    const juce::ScopedLock hook (hookLock_);
    const juce::ScopedLock sl (entryLock_);
    inUseTest_ = std::move (test);
}

void PreviewSampleCache::setOpenHook (std::function<void (const juce::File&)> hook)
{
    const juce::ScopedLock sl (hookLock_);
    openHook_ = std::move (hook);
}

// Evicts nothing by itself; a smaller budget takes effect when the next decoded file is inserted.
void PreviewSampleCache::setBudgetBytes (int64_t bytes)
{
    const juce::ScopedLock sl (entryLock_);
    budget_ = bytes;
}

int64_t PreviewSampleCache::budgetBytes() const
{
    const juce::ScopedLock sl (entryLock_);
    return budget_;
}

int64_t PreviewSampleCache::bytesUsed() const
{
    const juce::ScopedLock sl (entryLock_);
    return bytesUsed_;
}

// Also true for an entry at an old rate, which find would not return.
bool PreviewSampleCache::holds (const juce::File& file) const
{
    const juce::ScopedLock sl (entryLock_);
    return entries_.count (file.getFullPathName()) > 0;
}

juce::String PreviewSampleCache::pinnedPath() const
{
    const juce::ScopedLock sl (entryLock_);
    return pinnedPath_;
}
} // namespace plinova
