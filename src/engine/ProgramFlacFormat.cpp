#include "engine/ProgramFlacFormat.h"

#include "engine/FlacFileFrames.h"
#include "engine/ProgramFlacReader.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace plinova
{
namespace
{
// The largest total STREAMINFO's 36 bits hold.
constexpr int64_t kLargestStreamInfoTotal = ((int64_t) 1 << 36) - 1;

// A FLAC file read through as it is, except for the 36-bit total of its
// STREAMINFO block, which reads as the given value. The file is the
// caller's until takeFile().
class StreamInfoTotalStream : public juce::InputStream
{
public:
    StreamInfoTotalStream (juce::InputStream* file, int64_t totalOffset, uint64_t total)
        : file_ (file, false), totalOffset_ (totalOffset), total_ (total) {}

    void takeFile() { file_.setOwned (file_.get()); }
    juce::InputStream* file() const noexcept { return file_.get(); }

    juce::int64 getTotalLength() override { return file_->getTotalLength(); }
    bool isExhausted() override { return file_->isExhausted(); }
    juce::int64 getPosition() override { return file_->getPosition(); }
    bool setPosition (juce::int64 position) override { return file_->setPosition (position); }

    int read (void* dest, int count) override
    {
        const auto from = file_->getPosition();
        const int got = file_->read (dest, count);
        auto* bytes = static_cast<uint8_t*> (dest);
        // The total's top 4 bits share their byte with the sample size.
        for (int i = 0; i < 5; ++i)
        {
            const int64_t at = totalOffset_ + i - from;
            if (at < 0 || at >= got)
                continue;
            auto& b = bytes[at];
            b = i == 0 ? (uint8_t) ((b & 0xF0) | ((total_ >> 32) & 0x0F)) : (uint8_t) (total_ >> (8 * (4 - i)));
        }
        return got;
    }

private:
    juce::OptionalScopedPointer<juce::InputStream> file_;
    const int64_t totalOffset_;
    const uint64_t total_;
};
} // namespace

juce::InputStream* ProgramFlacFormat::fileStreamOf (juce::InputStream* readerInput)
{
    if (auto* patched = dynamic_cast<StreamInfoTotalStream*> (readerInput))
        return patched->file();
    return readerInput;
}

juce::AudioFormatReader* ProgramFlacFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    return createReaderFor (sourceStream, deleteStreamIfOpeningFails, ReaderLengthCheck::walkWhenInDoubt, nullptr);
}

juce::AudioFormatReader* ProgramFlacFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails,
                                                             ReaderLengthCheck check,
                                                             bool* lengthUnsure)
{
    if (lengthUnsure != nullptr)
        *lengthUnsure = false;
    if (sourceStream == nullptr)
        return nullptr;
    if (sourceStream->getPosition() != 0 || sourceStream->getTotalLength() <= 0)
        return FlacAudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);

    const auto length = flacStreamLength (*sourceStream, check == ReaderLengthCheck::walkWhenInDoubt);
    if (! sourceStream->setPosition (0))
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }

    // The file as it is; where its STREAMINFO total is 0, shown the total
    // its frames give instead, which the decoder's seeks go by (a file of no
    // frames shows 1, and its length is set to 0 below).
    const bool noTotal = length.totalOffset >= 0 && length.announced == 0;
    std::unique_ptr<StreamInfoTotalStream> shown;
    if (noTotal)
        shown = std::make_unique<StreamInfoTotalStream> (sourceStream, length.totalOffset,
                                                         (uint64_t) std::clamp<int64_t> (length.decoderTotal, 1, kLargestStreamInfoTotal));
    auto reader = std::make_unique<ProgramFlacReader> (shown != nullptr ? shown.get() : sourceStream);
    if (! (reader->sampleRate > 0.0))
    {
        reader->input = nullptr;
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    if (shown != nullptr)
    {
        shown->takeFile();
        shown.release(); // the reader's now
    }
    if (noTotal)
    {
        reader->lengthInSamples = length.frames;
        if (lengthUnsure != nullptr)
            *lengthUnsure = ! length.sure;
    }
    return reader.release();
}
} // namespace plinova
