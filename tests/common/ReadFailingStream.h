#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace plinova::test
{
// A stream of a file's bytes whose reads give nothing from `failFrom` on,
// short of its end, while `failing` is set: a read that fails part way (a
// share that stops answering, a bad sector), which is no end of the file.
class ReadFailingStream : public juce::MemoryInputStream
{
public:
    ReadFailingStream (const juce::MemoryBlock& bytes, int64_t failFrom)
        : juce::MemoryInputStream (bytes, false), failFrom_ (failFrom) {}

    int read (void* dest, int count) override
    {
        if (failing)
            count = (int) std::clamp<int64_t> (failFrom_ - getPosition(), 0, count);
        return count > 0 ? juce::MemoryInputStream::read (dest, count) : 0;
    }

    std::atomic<bool> failing { true };

private:
    int64_t failFrom_;
};
} // namespace plinova::test
