#pragma once

#include "residency/host/IAudioFileReader.h"
#include "residency/host/IAudioFileReaderFactory.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <mutex>
#include <unordered_map>

namespace plinova
{
// A media library file opened through the program's audio formats.
class ShadowAudioFileReader final : public host::IAudioFileReader
{
public:
    ShadowAudioFileReader (std::unique_ptr<juce::AudioFormatReader> reader, int64_t lengthFrames)
        : reader_ (std::move (reader)), lengthFrames_ (lengthFrames),
          openedLength_ (reader_ != nullptr ? reader_->lengthInSamples : 0)
    {
    }

    double sampleRate() override { return reader_ != nullptr ? reader_->sampleRate : 0.0; }
    int32_t numChannels() override { return reader_ != nullptr ? (int32_t) reader_->numChannels : 0; }
    int64_t lengthFrames() override { return lengthFrames_; }
    int64_t read (float* destination, int64_t startFrame, int64_t frames) override;

private:
    std::unique_ptr<juce::AudioFormatReader> reader_;
    int64_t lengthFrames_;
    // The reader's length when it was opened: one it lowers later is where
    // its audio ended.
    int64_t openedLength_;
    juce::AudioBuffer<float> scratch_;
};

// Opens the files registered per media id.
class ShadowAudioFileReaderFactory final : public host::IAudioFileReaderFactory
{
public:
    void setFile (uint64_t mediaId, const juce::File& file);
    std::unique_ptr<host::IAudioFileReader> open (uint64_t mediaId) override;
    // Called before each file is opened, on the decoding thread (tests hold
    // the planner's decodes there). Set before the planner starts.
    void setOpenGate (std::function<void()> gate) { openGate_ = std::move (gate); }

private:
    struct IdHash
    {
        size_t operator() (uint64_t id) const noexcept;
    };

    std::mutex mutex_;
    std::unordered_map<uint64_t, juce::File, IdHash> files_;
    std::function<void()> openGate_;
};

// Writes a planner fault line, each kind capped at its first 128 lines.
enum class PlannerFaultKind
{
    factory,
    reader,
    listener
};
void logPlannerFault (PlannerFaultKind kind, const juce::String& line);
// The calling thread's id, for fault lines.
juce::String plannerFaultThreadId();
} // namespace plinova
