#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace plinova
{
// Streams what a virtual output device plays into a 32-bit float WAV file, for
// listening to a running program from outside it (the operator scenarios set
// PLINOVA_VIRTUAL_CAPTURE_DIR). The device thread only copies each block into
// a lock-free ring; a writer thread of its own drains the ring into the file
// and rewrites the header every few blocks, so the file can be read while the
// program runs. Frame 0 of the file is the first frame the device played.
//
// Frames that find the ring full are never waited for: they are counted and
// written as silence, so every later frame keeps its place in the file (a file
// frame is always the device frame of the same number).
class VirtualAudioCaptureFile
{
public:
    VirtualAudioCaptureFile (juce::File file, int numChannels, int ringFrames = 1 << 19);
    ~VirtualAudioCaptureFile();

    // Before the first block (the device's open): the rate written into the file.
    void setSampleRate (double rate) noexcept;

    // Device thread: never locks, allocates or waits.
    void write (const float* const* channels, int numChannels, int numFrames) noexcept;

    // Writes out everything written so far and rewrites the header.
    void flush();

    const juce::File& getFile() const noexcept { return file_; }
    int getNumChannels() const noexcept { return numChannels_; }
    // Frames in the file so far, the silence of dropped frames included.
    std::int64_t getFramesWritten() const noexcept { return framesWritten_.load(); }
    // Frames that found the ring full (in the file as silence).
    std::int64_t getDroppedFrames() const noexcept { return droppedFrames_.load(); }

    // The file a device of this name streams into, inside `folder`.
    static juce::File fileForDevice (const juce::File& folder, const juce::String& deviceName);

private:
    void writerLoop();
    void drain();
    void writeSilence (std::int64_t numFrames);
    bool openWriter();

    const juce::File file_;
    const int numChannels_;
    juce::AbstractFifo fifo_;
    juce::AudioBuffer<float> ring_;
    std::atomic<double> sampleRate_ { 48000.0 };
    std::atomic<std::int64_t> framesWritten_ { 0 };
    std::atomic<std::int64_t> droppedFrames_ { 0 };
    // Device thread only: frames dropped since the ring filled. They are
    // handed to the writer once the ring is empty, so the silence lands after
    // everything written before the drop and before everything after it.
    std::int64_t undeliveredGap_ = 0;
    std::atomic<std::int64_t> gapFrames_ { 0 }; // handed over, not yet in the file
    juce::AudioBuffer<float> silence_;          // writer side

    std::mutex writerMutex_; // the writer thread against flush()
    std::unique_ptr<juce::AudioFormatWriter> writer_;
    bool writerFailed_ = false;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool exit_ = false; // guarded by wakeMutex_
    std::thread thread_;

    JUCE_DECLARE_NON_COPYABLE (VirtualAudioCaptureFile)
};
} // namespace plinova
