#pragma once

#include <juce_core/juce_core.h>

#include <memory>

struct zip;
struct zip_file;

namespace plinova
{
// Reads one file entry of an open archive, inflating as it goes. It yields at
// most the entry's declared size: data beyond it, data that ends early or a
// failed CRC check makes the stream fail, after which every read answers -1
// and hasFailed() is true. It keeps the archive's handle alive while open.
class PackageArchiveEntryStream final : public juce::InputStream
{
public:
    PackageArchiveEntryStream (std::shared_ptr<zip> archive, zip_file* file, juce::int64 declaredSize);
    ~PackageArchiveEntryStream() override;

    juce::int64 getTotalLength() override { return declaredSize_; }
    bool isExhausted() override { return failed_ || position_ >= declaredSize_; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position_; }
    bool setPosition (juce::int64 newPosition) override;

    bool hasFailed() const noexcept { return failed_; }
    const juce::String& failureReason() const noexcept { return reason_; }

private:
    int fail (const juce::String& reason);

    std::shared_ptr<zip> archive_;
    zip_file* file_ = nullptr;
    juce::int64 declaredSize_ = 0;
    juce::int64 position_ = 0;
    bool failed_ = false;
    juce::String reason_;
};
} // namespace plinova
