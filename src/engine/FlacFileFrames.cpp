#include "engine/FlacFileFrames.h"

#include "engine/FlacFrameDecoder.h"
#include "engine/FlacWalkCache.h"
#include "platform/OpenedFileInputStream.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace plinova
{
namespace
{
// The fewest bytes a frame can take (a header of 6, one byte of subframe,
// the CRC-16), for the most frames a stream's bytes could hold.
constexpr int64_t kFlacMinFrameBytes = 8;
// The most frames one frame holds (a 16-bit block size, plus one).
constexpr int64_t kFlacMostFramesInAFrame = 65536;
// The longest frame header (sync, codes, a 7-byte number, a 16-bit block
// size, a 16-bit rate, CRC-8).
constexpr int kFlacMaxHeaderBytes = 16;
// A stream of frames of no more bytes than this (two of the largest frames
// and a tag, at least 64 KB, at most 8 MB) is walked whole even where the
// caller does not let the frames be walked.
constexpr int64_t kFlacMaxTailBytes = 8 << 20;
constexpr int64_t kFlacMinTailBytes = 64 << 10;

struct FlacStreamInfo
{
    int64_t audioStart = 0; // the first byte after the metadata blocks
    int maxBlock = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int64_t totalSamples = 0;
};

bool readBytesAt (juce::InputStream& in, int64_t position, void* dest, int count)
{
    return in.setPosition (position) && in.read (dest, count) == count;
}

// Bytes of the file read forward through one buffer; a range asked for that
// the buffer does not hold is read from its start.
class FlacByteWindow
{
public:
    FlacByteWindow (juce::InputStream& in, int64_t fileSize, size_t capacity)
        : in_ (in), fileSize_ (fileSize), buffer_ (capacity) {}

    // Bytes [from, from + count) of the file, count at most the capacity;
    // null past the end of the file or when the read fails.
    const uint8_t* bytes (int64_t from, int count)
    {
        if (from < 0 || from + count > fileSize_)
            return nullptr;
        if (from < start_ || from + count > start_ + length_)
        {
            const int wanted = (int) std::min<int64_t> ((int64_t) buffer_.size(), fileSize_ - from);
            if (wanted < count || ! readBytesAt (in_, from, buffer_.data(), wanted))
                return nullptr;
            start_ = from;
            length_ = wanted;
        }
        return buffer_.data() + (from - start_);
    }

private:
    juce::InputStream& in_;
    int64_t fileSize_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;
    int length_ = 0;
};

// The first byte after the "fLaC" marker, found as libFLAC's decoder (and so
// JUCE's reader) finds it: byte by byte past ID3v2 tags and whatever else
// comes first. -1 when a frame's sync code comes first (a stream without
// metadata, which the reader does not open) or there is no marker.
int64_t flacMetadataStart (FlacByteWindow& window, int64_t fileSize)
{
    constexpr uint8_t marker[4] = { 'f', 'L', 'a', 'C' };
    constexpr uint8_t id3[3] = { 'I', 'D', '3' };
    int markerMatched = 0;
    int id3Matched = 0;
    int64_t pos = 0;
    while (pos < fileSize)
    {
        const auto* b = window.bytes (pos++, 1);
        if (b == nullptr)
            return -1;
        const uint8_t x = *b;
        if (x == marker[markerMatched])
        {
            id3Matched = 0;
            if (++markerMatched == 4)
                return pos;
            continue;
        }
        markerMatched = 0;
        if (x == id3[id3Matched])
        {
            if (++id3Matched == 3)
            {
                // Version and flags, then the size in four 7-bit bytes; the
                // bytes of a footer are passed over like any others.
                const auto* size = window.bytes (pos, 7);
                if (size == nullptr)
                    return -1;
                pos += 7
                       + (((int64_t) (size[3] & 0x7F) << 21) | ((int64_t) (size[4] & 0x7F) << 14)
                          | ((int64_t) (size[5] & 0x7F) << 7) | (int64_t) (size[6] & 0x7F));
                id3Matched = 0;
            }
            continue;
        }
        id3Matched = 0;
        if (x == 0xFF && pos < fileSize)
        {
            // A second 0xFF is looked at again as the next byte; any other
            // byte after 0xFF is used up.
            const auto* after = window.bytes (pos, 1);
            if (after == nullptr)
                return -1;
            const uint8_t next = *after;
            if (next != 0xFF)
            {
                ++pos;
                if ((next >> 1) == 0x7C)
                    return -1;
            }
        }
    }
    return -1;
}

// The STREAMINFO block and the end of the metadata. The decoder reads every
// block up to the one marked last and takes each STREAMINFO it meets, so the
// walk does the same, through however many blocks the file's bytes hold.
// Where the decoder cannot read on (a block past the end of the file, a
// STREAMINFO too short) after it took a STREAMINFO, the reader opens with
// that total yet decodes nothing: the audio is taken to start at the end of
// the file then.
bool readFlacStreamInfo (juce::InputStream& in, int64_t fileSize, FlacStreamInfo& info)
{
    FlacByteWindow window (in, fileSize, 64 << 10);
    int64_t pos = flacMetadataStart (window, fileSize);
    if (pos < 0)
        return false;

    bool found = false;
    const auto stopped = [&]
    {
        info.audioStart = fileSize;
        return found;
    };
    for (;;)
    {
        const auto* header = window.bytes (pos, 4);
        if (header == nullptr)
            return stopped();
        const bool last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7F;
        const int64_t length = ((int64_t) header[1] << 16) | ((int64_t) header[2] << 8) | (int64_t) header[3];

        if (type == 0)
        {
            const auto* s = length >= 34 ? window.bytes (pos + 4, 34) : nullptr;
            if (s == nullptr)
                return stopped();
            info.maxBlock = (s[2] << 8) | s[3];
            info.channels = ((s[12] >> 1) & 7) + 1;
            info.bitsPerSample = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
            info.totalSamples = ((int64_t) (s[13] & 0x0F) << 32) | ((int64_t) s[14] << 24) | ((int64_t) s[15] << 16)
                                | ((int64_t) s[16] << 8) | (int64_t) s[17];
            found = true;
        }

        pos += 4 + length;
        if (pos > fileSize)
            return stopped();
        if (last)
        {
            info.audioStart = pos;
            return found;
        }
    }
}

// The largest a frame can be: its samples stored verbatim (a side channel
// takes one bit more) plus its headers.
int64_t largestFlacFrameBytes (const FlacStreamInfo& info) noexcept
{
    return (int64_t) std::max (info.maxBlock, 1) * info.channels * (info.bitsPerSample + 1) / 8
           + 2 * (int64_t) info.channels + 2 * kFlacMaxHeaderBytes;
}

// The most bytes of frames a stream may have for them to be walked where
// the caller does not let them be: two of the largest frames and a tag (at
// least 64 KB), no more than 8 MB whatever the file's size.
int64_t flacTailBytes (const FlacStreamInfo& info) noexcept
{
    return std::min (std::max (2 * largestFlacFrameBytes (info) + 128, kFlacMinTailBytes), kFlacMaxTailBytes);
}

// The work a long walk may do (FlacFrameDecoder::work: bytes read, frames
// taken, samples of a channel decoded weighed by their predictors' order):
// a flat part and a part for each byte of the file, and besides them the
// work of the audio it decodes (FlacFrameDecoder::allowAudio), up to half a
// day of eight channels at 48 kHz (two days of stereo). A real file is
// counted whole: its bytes give a walk of music (two hours of it in blocks
// of 16 as much as in blocks of 4,096) several times the work it takes,
// and its audio gives a walk of silence (constant frames, the most samples
// a byte holds: five hours of eight channels are some 8 MB) what its frames
// cost, however long it is. A walk that runs out gives no length (the
// reader plays on to where the frames end); what it costs stays within what
// the flat part, the file's bytes and half a day of eight channels of
// silence take to decode (seconds, tens of them for a file made to hold a
// walk that long).
constexpr int64_t kFlacWalkWork = (int64_t) 1 << 35;
constexpr int64_t kFlacWalkWorkPerByte = 512;
constexpr int64_t kFlacWalkAudio = (int64_t) 12 * 3600 * 48000 * 8;

// The work a short walk may do (for the message thread, which reads a few
// frames at most): tens of milliseconds on any file.
constexpr int64_t kFlacShortWalkWork = (int64_t) 1 << 26;
constexpr int64_t kFlacShortWalkWorkPerByte = 16;

// The flat part of a long walk's work, and the audio it allows; 0 while the
// program's own is in force.
std::atomic<int64_t> walkBaseWorkSet { 0 };
std::atomic<int64_t> walkAudioSet { 0 };

// How many frames a walk takes between two looks at whether it should stop,
// and how many new places between two reports of its progress (readers far
// into the file wait for them).
constexpr int kFramesBetweenLooks = 256;
constexpr size_t kPlacesBetweenReports = 8;

OpenedFileIdentity identityOf (const juce::InputStream& in)
{
    if (const auto* opened = dynamic_cast<const OpenedFileInputStream*> (&in))
        return opened->file().identity();
    return {};
}

// Walks the stream's frames on from the walk `from` (null: from the first
// frame), with `claim` to the file's walk when its identity is known, to
// the end of the frames, or with `until` at or above 0 until a place at or
// past that sample is found. The decode the program's reader plays the
// stream with, taking its frames one by one, their samples thrown away: the
// frames counted are those the reader plays, each where the reader plays
// it. It stops once a whole decode kept the file's walk (that walk is the
// answer). A walk of a file that did not change while it was walked is
// kept; one whose thread is asked to stop, or that could not read the file,
// gives up, and so does one that came to `until`: what it found is kept for
// the next to take up, with the work it spent.
std::shared_ptr<const FlacWalk> walkOn (juce::InputStream& in, int64_t fileSize, bool shortWalk, FlacWalkCache::Claim claim,
                                        const std::shared_ptr<const FlacWalk>& from, int64_t until)
{
    auto& cache = FlacWalkCache::instance();
    const auto identity = identityOf (in);

    const int64_t budget = shortWalk ? kFlacShortWalkWork + kFlacShortWalkWorkPerByte * fileSize : flacWalkWork (fileSize);
    const auto audio = walkAudioSet.load (std::memory_order_relaxed);
    const int64_t audioAllowed = shortWalk ? 0 : (audio > 0 ? audio : kFlacWalkAudio);
    FlacFrameDecoder decoder (in, nullptr, budget);
    decoder.allowAudio (audioAllowed);
    // The places found and the frames taken so far: a FlacWalk only once
    // the walk says how far it came.
    std::vector<FlacFramePlace> places;
    int64_t frames = 0;
    FlacWalkSpent before;
    const auto first = decoder.next();
    if (from != nullptr && ! from->places.empty() && first.sample >= 0 && from->places.front().byte == first.byte)
    {
        places = from->places;
        frames = places.back().sample;
        before = from->spent();
        // The walk goes on with what is left of its work.
        decoder.setWorkLimit (std::max<int64_t> (budget - before.work, 0));
        decoder.allowAudio (std::max<int64_t> (audioAllowed - before.audio, 0));
        decoder.goTo (places.back());
    }
    else if (first.sample >= 0)
    {
        places.push_back (first);
    }
    const auto spent = [&] { return FlacWalkSpent { before.work + decoder.weighedWork(), before.audio + decoder.audioAllowedSoFar() }; };
    const auto givenUp = [&]
    {
        auto left = std::make_shared<const FlacWalk> (FlacWalkReach::givenUp, std::move (places), frames, spent());
        claim.giveUp (left);
        return left;
    };

    size_t placesTold = places.size();
    for (int taken = 1;; ++taken)
    {
        if (until >= 0 && ! places.empty() && places.back().sample >= until)
            return givenUp();
        if (claim && taken % kFramesBetweenLooks == 0)
        {
            if (claim.keptElsewhere())
                if (auto kept = cache.find (identity); kept != nullptr && kept->whole())
                    return kept;
            if (FlacWalkCache::walkerAskedToStop())
                return givenUp();
            if (places.size() >= placesTold + kPlacesBetweenReports)
            {
                claim.progress (places, frames, spent());
                placesTold = places.size();
            }
        }
        const auto at = decoder.next();
        if (! decoder.decodeNextFrame())
            break;
        if (at.sample - places.back().sample >= kFlacPlaceSpacing)
            places.push_back (at);
        frames = at.sample + decoder.frameLength();
    }
    // A read of the file that failed says nothing of where the frames end.
    if (decoder.readFailed())
        return givenUp();
    // A short walk that ran out of its work is taken up by the next long
    // one; a long one that did is as far as the file is walked.
    const auto reach = ! decoder.workRanOut() ? FlacWalkReach::whole
                       : shortWalk            ? FlacWalkReach::givenUp
                                              : FlacWalkReach::outOfWork;
    if (identity != identityOf (in))
    {
        // The file changed while it was walked: what was read of it says
        // nothing of the file as it is, nor of the file as it was.
        claim.giveUp (nullptr);
        return std::make_shared<const FlacWalk> (FlacWalkReach::givenUp, std::move (places), frames, spent());
    }
    auto walk = std::make_shared<const FlacWalk> (reach, std::move (places), frames, spent());
    claim.finish (walk);
    return walk;
}

// The frames of the stream as the walk counts them (walkOn), from the walk
// of the file kept (FlacWalkCache) as it is, unless it stopped short and
// this one may go further: it is then taken up from its last place. One
// walk of a file runs at a time: a long walk waits for the one under way
// (a short one, for the message thread, takes what it found so far: a walk
// under way, whose end is not known).
std::shared_ptr<const FlacWalk> walkFlacFrames (juce::InputStream& in, int64_t fileSize, bool shortWalk)
{
    const auto identity = identityOf (in);
    FlacWalkCache::Claim claim;
    std::shared_ptr<const FlacWalk> from;
    if (identity.isKnown())
    {
        auto turn = FlacWalkCache::instance().beginWalk (identity, ! shortWalk, ! shortWalk);
        if (! turn.claim)
            return turn.walk;
        claim = std::move (turn.claim);
        from = std::move (turn.walk);
    }
    return walkOn (in, fileSize, shortWalk, std::move (claim), from, -1);
}

// The frames after the metadata as the reader plays them: walked where the
// walk may go all the way or the frames are few, else as a walk made before
// counted them; nothing where neither counts them whole.
std::optional<int64_t> walkedFrames (juce::InputStream& in, int64_t fileSize, const FlacStreamInfo& info, bool mayWalk)
{
    const bool shortWalk = ! mayWalk;
    const auto walked = shortWalk && fileSize - info.audioStart > flacTailBytes (info) ? knownFlacWalk (in)
                                                                                     : walkFlacFrames (in, fileSize, shortWalk);
    // A walk that stopped before the frames ended (or one still going) says
    // only that there are at least so many: nothing says where they end.
    return walked != nullptr ? walked->framesEnd() : std::nullopt;
}
} // namespace

int64_t flacFramesInStream (juce::InputStream& in, int64_t announced, bool mayWalk)
{
    if (announced <= 0)
        return -1;
    const int64_t fileSize = in.getTotalLength();

    FlacStreamInfo info;
    if (! readFlacStreamInfo (in, fileSize, info) || info.totalSamples == 0)
        return -1;

    if (fileSize - info.audioStart <= 0)
        return 0;
    return walkedFrames (in, fileSize, info, mayWalk).value_or (-2);
}

int64_t flacFramesInFile (const juce::File& file, int64_t announced, bool mayWalk)
{
    if (announced <= 0)
        return -1;
    OpenedFileInputStream in (file);
    return in.openedOk() ? flacFramesInStream (in, announced, mayWalk) : -1;
}

FlacStreamLength flacStreamLength (juce::InputStream& in, bool mayWalk)
{
    FlacStreamLength result;
    const int64_t fileSize = in.getTotalLength();
    FlacStreamInfo info;
    if (fileSize <= 0 || ! readFlacStreamInfo (in, fileSize, info))
        return result;
    result.found = true;
    result.announced = info.totalSamples;
    result.frames = info.totalSamples;
    if (info.totalSamples != 0)
        return result;

    const int64_t frameBytes = fileSize - info.audioStart;
    if (frameBytes <= 0)
    {
        result.frames = 0;
        return result;
    }
    if (const auto walked = walkedFrames (in, fileSize, info, mayWalk))
    {
        result.frames = *walked;
        return result;
    }

    // No more than the bytes could hold were every frame the smallest there
    // can be. Nothing short of the walk says where the frames end: the run of
    // frames at the end can be numbered on from nothing, or numbered back
    // (two streams one after the other), or lie in the samples of a frame
    // the decoder takes whole. The reader's audio ends where its frames do.
    result.frames = frameBytes / kFlacMinFrameBytes * kFlacMostFramesInAFrame;
    result.sure = false;
    return result;
}

std::shared_ptr<const FlacWalk> knownFlacWalk (const juce::InputStream& in)
{
    return FlacWalkCache::instance().find (identityOf (in));
}

std::shared_ptr<const FlacWalk> flacWalkSoFar (const juce::InputStream& in)
{
    return FlacWalkCache::instance().soFar (identityOf (in));
}

int64_t flacWalkWork (int64_t fileBytes) noexcept
{
    const auto base = walkBaseWorkSet.load (std::memory_order_relaxed);
    return (base > 0 ? base : kFlacWalkWork) + kFlacWalkWorkPerByte * std::max<int64_t> (fileBytes, 0);
}

void setFlacWalkBaseWork (int64_t work) noexcept
{
    walkBaseWorkSet.store (std::max<int64_t> (work, 0), std::memory_order_relaxed);
}

void setFlacWalkAudio (int64_t channelSamples) noexcept
{
    walkAudioSet.store (std::max<int64_t> (channelSamples, 0), std::memory_order_relaxed);
}

std::shared_ptr<const FlacWalk> flacWalkTo (juce::InputStream& in, int64_t sample)
{
    const auto identity = identityOf (in);
    if (! identity.isKnown())
        return nullptr;
    auto turn = FlacWalkCache::instance().beginWalkTo (identity, sample);
    if (! turn.claim)
        return turn.walk;
    return walkOn (in, in.getTotalLength(), false, std::move (turn.claim), turn.walk, sample);
}
} // namespace plinova
