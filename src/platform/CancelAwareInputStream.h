#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova::packageIntegrity
{
// Wraps another stream (not owned) and a cancel predicate: once the predicate
// says stop, reads are refused (0 bytes, the wrapped stream untouched) and the
// stream counts as exhausted.
class CancelAwareInputStream final : public juce::InputStream
{
public:
    CancelAwareInputStream (juce::InputStream& source, std::function<bool()> shouldCancel)
        : source_ (source), shouldCancel_ (std::move (shouldCancel)) {}

    ~CancelAwareInputStream() override = default;

    juce::int64 getTotalLength() override { return source_.getTotalLength(); }
    bool isExhausted() override { return refused_ || source_.isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return source_.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source_.setPosition (newPosition); }

    // A read was refused because the predicate said stop.
    bool wasCanceled() const noexcept { return refused_; }

private:
    juce::InputStream& source_;
    std::function<bool()> shouldCancel_;
    bool refused_ = false;
};
} // namespace plinova::packageIntegrity
