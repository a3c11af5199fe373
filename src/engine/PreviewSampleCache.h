#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace plinova
{
struct SampleBuffer;

// The preview player's decoded files: whole files decoded to two channels at
// the output device's rate, kept by full path within a byte budget, least
// recently used first out, never the pinned file or one the preview mixer
// holds. Safe from the message thread and the preview's preload threads;
// decodes on several threads run side by side.
class PreviewSampleCache
{
public:
    enum LoadOutcome : int32_t
    {
        internal = 0, // also every success
        decodeFailed = 1,
        rateStale = 2,
        notResident = 3,
        missing = 4,
        tooLong = 5,   // more than the budget holds
        tooLongNow = 6 // more than the whole decodes may hold together now (WholeDecodeLimit)
    };

    using InUseTest = std::function<bool (const SampleBuffer*)>;

    static constexpr int64_t defaultBudgetBytes = 524288000; // 500 MiB
    static constexpr int overviewBins = 512;
    static constexpr int detailBinFrames = 64;

    PreviewSampleCache();
    ~PreviewSampleCache();

    // The held buffer at the current rate (outcome 0); null with rate-stale
    // (held at another rate) or not-resident. Neither pins nor touches recency.
    SampleBuffer* find (const juce::File& file, int32_t* outcome = nullptr);
    // Look-up, then (when allowed) decode; pins the file.
    SampleBuffer* acquire (const juce::File& file, bool decodeAllowed, int32_t* outcome = nullptr, double* seconds = nullptr);
    // Look-up or decode without pinning.
    SampleBuffer* preload (const juce::File& file, int32_t* outcome = nullptr, double* seconds = nullptr);
    // Clears the pin.
    void release();

    // Takes the new rate and drops every buffer that is not pinned or in use.
    void setDeviceRate (double rate);
    double deviceRate() const;
    void setInUseTest (InUseTest test);
    // Tests: called on the decoding thread before a decode opens its file;
    // it may hold the thread there (an open that hangs).
    void setOpenHook (std::function<void (const juce::File&)> hook);

    void setBudgetBytes (int64_t bytes);
    int64_t budgetBytes() const;
    int64_t bytesUsed() const;
    bool holds (const juce::File& file) const;
    juce::String pinnedPath() const;

    // Decodes a whole file to two channels at `rate`, with waveforms and tags;
    // null when the file has no reader or no frames, or when its decoded size,
    // known from its length before anything is allocated, is above `maxBytes`
    // or more frames than a buffer holds (refusal, when given, is then set to
    // tooLong), or more than the whole decodes may hold together now
    // (tooLongNow; the buffer carries its reservation), or when the memory
    // cannot be had.
    std::unique_ptr<SampleBuffer> decode (const juce::File& file, double rate,
                                          int64_t maxBytes = std::numeric_limits<int64_t>::max(), int32_t* refusal = nullptr);

private:
    SampleBuffer* lookupOrDecode (const juce::File& file, bool pin, bool decodeAllowed, int32_t* outcome, double* seconds);
    bool matches (const SampleBuffer& buffer) const;
    void touch (const juce::String& path);
    void makeRoom (int64_t bytes);
    bool isInUse (const SampleBuffer* buffer) const;

    juce::CriticalSection hookLock_;
    double deviceRate_ = 48000.0;
    juce::CriticalSection entryLock_;
    std::map<juce::String, std::unique_ptr<SampleBuffer>> entries_;
    std::vector<juce::String> recency_;
    int64_t bytesUsed_ = 0;
    int64_t budget_ = defaultBudgetBytes;
    juce::String pinnedPath_;
    InUseTest inUseTest_;
    std::function<void (const juce::File&)> openHook_; // under hookLock_
};

// "internal", "decode-failed", "rate-stale", "not-resident", "missing", "too-long-to-hold",
// "too-long-to-hold-now"; "internal" for any other value.
juce::String loadOutcomeName (int32_t outcome);
} // namespace plinova
