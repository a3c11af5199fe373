/*
 * Serves stretches of a long audio file as stereo chunks. openLongAudioStreamDecodeSession builds
 * the format manager and reader, settles the file's length and hands all three to a session.
 * decode then clamps each request to that length, reads the stretch and shortens the chunk when
 * the reader's audio ended sooner; a failure comes back in the chunk as a text.
 */
#include "engine/RealLongAudioStreamSession.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"

#include <algorithm>
#include <limits>

namespace plinova::stream
{
RealLongAudioStreamSession::RealLongAudioStreamSession (std::unique_ptr<juce::AudioFormatManager> formats,
                                                        std::unique_ptr<juce::AudioFormatReader> reader,
                                                        LongAudioStreamInfo info)
    : formats_ (std::move (formats)), reader_ (std::move (reader)), info_ (info)
{
    sourceChannels_ = reader_ != nullptr ? (int32_t) reader_->numChannels : 0;
    openedLength_ = reader_ != nullptr ? reader_->lengthInSamples : 0;
}

RealLongAudioStreamSession::~RealLongAudioStreamSession()
{
    reader_.reset();
    formats_.reset();
}

DecodedChunk RealLongAudioStreamSession::decode (int64_t startFrame, int32_t frameCount)
{
    DecodedChunk chunk;
    chunk.info = info_;
    chunk.sourceChannels = sourceChannels_;
    chunk.samples.setSize (2, 0);

    const auto fail = [&chunk] (const char* text)
    {
        chunk.ok = false;
        chunk.samples.setSize (2, 0);
        chunk.errorText = text;
        // Moved because chunk is captured by reference, and returning it plainly would copy the
        // samples.
        return std::move (chunk);
    };

    if (sourceChannels_ <= 0)
        return fail ("Audio file has no readable channels");
    if (! (info_.sampleRate > 0.0))
        return fail ("Audio file has invalid sample rate");

    const int64_t total = info_.totalFrames;
    if (frameCount <= 0 || total <= 0)
    {
        chunk.ok = true;
        return chunk;
    }

    // Compared before adding, so a start near the int64 maximum cannot overflow the sum.
    const int64_t end = startFrame > std::numeric_limits<int64_t>::max() - frameCount ? std::numeric_limits<int64_t>::max()
                                                                                      : startFrame + frameCount;
    // With total 1000, 200 frames from 900 become 900 to 1000, and 200 from -50 become 0 to 150,
    // so the chunk's startFrame may differ from the one asked for.
    const int64_t first = std::clamp<int64_t> (startFrame, 0, total);
    const int64_t last = std::clamp<int64_t> (end, 0, total);
    chunk.startFrame = first;
    if (first < last)
    {
        const int n = (int) (last - first);
        chunk.samples.setSize (2, n);
        chunk.samples.clear();
        // Both output channels from the reader's left and right: a mono file
        // gives its one channel twice, a multichannel file its first two.
        if (! reader_->read (&chunk.samples, 0, n, first, true, true))
            return fail ("Could not decode audio file");
        // A reader whose audio ended inside the read lowered its length
        // there: what it gave past that is not the file's.
        const int64_t end = reader_->lengthInSamples < openedLength_ ? reader_->lengthInSamples : last;
        // With first 900, n 100 and the length lowered to 960, 60 frames stay; at 900 or below
        // none do, and the chunk is still ok.
        const int decoded = (int) std::clamp<int64_t> (end - first, 0, n);
        if (decoded < n)
            chunk.samples.setSize (2, decoded, true);
        chunk.frameCount = decoded;
    }
    chunk.ok = true;
    return chunk;
}

std::unique_ptr<LongAudioStreamDecodeSession> openLongAudioStreamDecodeSession (const juce::File& file, uint64_t token)
{
    if (! file.existsAsFile())
        return nullptr;
    auto formats = makeProgramAudioFormatManager();
    auto reader = createReaderForAudioFile (*formats, file);
    if (reader == nullptr)
        return nullptr;
    // This count bounds each later decode; the reader's own lengthInSamples may be only a guess
    // for an MP3 file.
    const int64_t length = exactLengthInSamples (file, *reader);
    if (length <= 0)
        return nullptr;
    LongAudioStreamInfo info;
    info.token = token;
    info.sampleRate = reader->sampleRate;
    info.totalFrames = length;
    info.channels = 2;
    return std::make_unique<RealLongAudioStreamSession> (std::move (formats), std::move (reader), info);
}
} // namespace plinova::stream
