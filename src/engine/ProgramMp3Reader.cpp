#include "engine/ProgramMp3Reader.h"

#include "platform/FfmpegMp3FrameDecoder.h"

#include <algorithm>
#include <cstring>

namespace plinova
{
namespace
{
// The frames decoded before a wanted frame after a fresh start: enough that
// the frames its bit reservoir draws on (up to 511 bytes of the main data
// before it, 255 for MPEG-2 and 2.5) are decoded as a read from the start
// decodes them, even where every frame is of the smallest size its rate
// allows, and two more for the overlap of the transforms and the synthesis
// filter.
int64_t prerollFramesFor (const Mp3FrameHeader& h)
{
    const int64_t reservoir = h.mpeg1 ? 511 : 255;
    const int64_t smallestFrame = (int64_t) (h.mpeg1 ? 32 : 8) * (h.mpeg1 ? 144000 : 72000) / h.sampleRate;
    Mp3FrameHeader stereo = h;
    stereo.mono = false;
    const int64_t mainData = std::max<int64_t> (1, smallestFrame - 4 - mp3SideInfoBytes (stereo) - 2);
    return (reservoir + mainData - 1) / mainData + 2;
}
} // namespace

ProgramMp3Reader::ProgramMp3Reader (juce::InputStream* in) : juce::AudioFormatReader (in, "MP3 file")
{
    lengthInSamples = 0;
    if (input == nullptr)
        return;

    walk_ = std::make_unique<Mp3FrameWalk> (*input);
    int64_t offset = 0;
    Mp3FrameHeader first;
    const auto step = walk_->next (offset, first);
    freeFormat_ = step == Mp3FrameWalk::Step::freeFormat;
    if (step != Mp3FrameWalk::Step::frame)
        return;
    decoder_ = std::make_unique<FfmpegMp3FrameDecoder>();
    if (! decoder_->isOpen())
        return;

    // Back to the first frame, noted as frame 0.
    walk_->continueAt (offset);
    noted_.push_back (offset);
    samplesPerFrame_ = first.samplesPerFrame;
    prerollFrames_ = prerollFramesFor (first);

    numChannels = first.mono ? 1 : 2;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    block_.setSize ((int) numChannels, samplesPerFrame_);

    const int64_t declared = walk_->declaredFrames();
    lengthDeclared_ = declared > 0;
    const int64_t frames = declared > 0 ? declared : std::max<int64_t> (1, (walk_->fileSize() - offset) / first.frameBytes);
    lengthInSamples = frames * samplesPerFrame_;
    sampleRate = first.sampleRate;
}

ProgramMp3Reader::~ProgramMp3Reader() = default;

void ProgramMp3Reader::useWalk (std::shared_ptr<const Mp3Walk> walk)
{
    if (walk == nullptr || walk->playedSamples < 0 || walk->places.empty() || noted_.empty() || walk->places.front() != noted_.front()
        || walk->playedRate != (int32_t) sampleRate || walk->playedSamples % samplesPerFrame_ != 0)
        return;
    known_ = std::move (walk);
    noteFramesEnd (known_->playedSamples / samplesPerFrame_);
}

bool ProgramMp3Reader::nextFrame (int64_t& offset, Mp3FrameHeader& header)
{
    if (framesEnd_ >= 0 && walkFrame_ >= framesEnd_)
        return false;
    const auto step = walk_->next (offset, header);
    if (step != Mp3FrameWalk::Step::frame)
    {
        // The reader ends where frames of another rate begin: a cue plays at
        // one rate. A walk of the whole file refuses such a file; a reader
        // that was not given one says where its audio ends.
        if (step == Mp3FrameWalk::Step::otherRate && framesEnd_ < 0)
            juce::Logger::writeToLog ("[decode] MP3 frames change sample rate after frame " + juce::String (walkFrame_) + " ("
                                      + juce::String ((int) sampleRate) + " Hz to " + juce::String (header.sampleRate)
                                      + " Hz): the audio ends there");
        noteFramesEnd (walkFrame_);
        return false;
    }
    if (known_ == nullptr && walkFrame_ % kMp3PlaceEvery == 0 && walkFrame_ / kMp3PlaceEvery == (int64_t) noted_.size())
        noted_.push_back (offset);
    return true;
}

bool ProgramMp3Reader::decodeNext()
{
    int64_t offset = 0;
    Mp3FrameHeader header;
    if (! nextFrame (offset, header))
        return false;

    const int size = (int) header.frameBytes;
    if ((int) frameBytes_.size() < size)
        frameBytes_.resize ((size_t) size);
    if (! walk_->read (offset, frameBytes_.data(), size))
    {
        // The frame cannot be read: the frames end here.
        noteFramesEnd (walkFrame_);
        return false;
    }

    // A frame the decoder makes nothing of is silence.
    const int given = decoder_->decode (frameBytes_.data(), size, block_.getArrayOfWritePointers(), block_.getNumChannels(),
                                        samplesPerFrame_);
    const int from = std::max (given, 0);
    if (from < samplesPerFrame_)
        block_.clear (from, samplesPerFrame_ - from);
    blockFrame_ = walkFrame_++;
    return true;
}

bool ProgramMp3Reader::walkTo (int64_t frame)
{
    const auto& known = places();
    const auto notedAt = std::min<int64_t> (frame / kMp3PlaceEvery, (int64_t) known.size() - 1);
    walk_->continueAt (known[(size_t) notedAt]);
    walkFrame_ = notedAt * kMp3PlaceEvery;

    // Past the frames walked so far: on over their headers alone.
    while (walkFrame_ < frame)
    {
        int64_t offset = 0;
        Mp3FrameHeader header;
        if (! nextFrame (offset, header))
            return false;
        ++walkFrame_;
    }
    return true;
}

void ProgramMp3Reader::noteFramesEnd (int64_t frames)
{
    framesEnd_ = frames;
    lengthInSamples = framesEnd_ * samplesPerFrame_;
}

bool ProgramMp3Reader::decodeFrame (int64_t frame)
{
    if (blockFrame_ == frame)
        return true;
    if (framesEnd_ >= 0 && frame >= framesEnd_)
        return false;

    // Not a little way on from the frames decoded (or no decoder since a
    // start failed): a fresh decoder, from a noted frame far enough before.
    if (! decoder_->isOpen() || ! (frame >= walkFrame_ && frame - walkFrame_ <= prerollFrames_ + kMp3PlaceEvery))
    {
        if (! walkTo (std::max<int64_t> (0, frame - prerollFrames_) / kMp3PlaceEvery * kMp3PlaceEvery))
            return false;
        if (! decoder_->restart())
        {
            failed_ = true;
            return false;
        }
    }

    while (walkFrame_ <= frame)
        if (! decodeNext())
            return false;
    return true;
}

bool ProgramMp3Reader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    if (decoder_ == nullptr || ! (sampleRate > 0.0))
        return false;
    failed_ = false;

    const auto clear = [&] (int offset, int count)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destSamples[ch] != nullptr)
                std::memset (destSamples[ch] + offset, 0, sizeof (int) * (size_t) count);
    };

    // Before the start: silence.
    if (startSampleInFile < 0)
    {
        const int before = (int) std::min<juce::int64> (numSamples, -startSampleInFile);
        clear (startOffsetInDestBuffer, before);
        startOffsetInDestBuffer += before;
        startSampleInFile += before;
        numSamples -= before;
    }

    while (numSamples > 0)
    {
        const int64_t frame = startSampleInFile / samplesPerFrame_;
        const int within = (int) (startSampleInFile % samplesPerFrame_);
        const int n = std::min (samplesPerFrame_ - within, numSamples);
        if (! decodeFrame (frame))
        {
            if (failed_)
                return false;
            // Past the end of the frames: silence.
            clear (startOffsetInDestBuffer, numSamples);
            break;
        }

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (destSamples[ch] == nullptr)
                continue;
            if (ch < block_.getNumChannels())
                std::memcpy (destSamples[ch] + startOffsetInDestBuffer, block_.getReadPointer (ch, within), sizeof (float) * (size_t) n);
            else
                std::memset (destSamples[ch] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) n);
        }
        startOffsetInDestBuffer += n;
        startSampleInFile += n;
        numSamples -= n;
        // The frames go on at least this far, whatever length the reader
        // guessed at its opening.
        if (framesEnd_ < 0)
            lengthInSamples = std::max<juce::int64> (lengthInSamples, startSampleInFile);
    }
    return true;
}
} // namespace plinova
