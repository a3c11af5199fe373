/*
 * Two threads meet here through a ring: write copies device blocks in, and writerLoop wakes on a
 * timer to drain them into a WAV file and now and then rewrite its header. Blocks that do not fit
 * travel as a frame count, from undeliveredGap_ to gapFrames_, which drain turns into silence. The
 * file is opened by the first drain that has something to write, so the sample rate has to be set
 * before then. drain, writeSilence and openWriter expect their caller to hold writerMutex_.
 */
#include "platform/VirtualAudioCaptureFile.h"

#include "platform/ChildFileWithin.h"

#include <algorithm>
#include <utility>

namespace plinova
{
namespace
{
constexpr int captureFileDrainPeriodMs = 10;
// Ten drains 10 ms apart: the header is rewritten about every 100 ms.
constexpr int captureFileHeaderPeriodDrains = 10;
} // namespace

// The FIFO's positions index the ring, so both take the same size. ring_ is built from
// numChannels_, which the class has to declare before it.
VirtualAudioCaptureFile::VirtualAudioCaptureFile (juce::File file, int numChannels, int ringFrames)
    : file_ (std::move (file)),
      numChannels_ (juce::jlimit (1, 64, numChannels)),
      fifo_ (std::max (1024, ringFrames)),
      ring_ (numChannels_, std::max (1024, ringFrames))
{
    ring_.clear();
    // Started last, when the members that writerLoop uses are built.
    thread_ = std::thread ([this] { writerLoop(); });
}

VirtualAudioCaptureFile::~VirtualAudioCaptureFile()
{
    {
        const std::lock_guard<std::mutex> lock (wakeMutex_);
        exit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The device has stopped writing: frames dropped at the very end still
    // count, as silence.
    gapFrames_.fetch_add (std::exchange (undeliveredGap_, 0));
    // The writer thread leaves without a last drain, so this call takes out what the ring still
    // holds. It locks writerMutex_ itself, so the lock below has to come after it.
    flush();
    if (const auto dropped = droppedFrames_.load(); dropped > 0)
        juce::Logger::writeToLog ("virtual capture: " + juce::String (dropped) + " frames found the file's ring full and were written as silence ("
                                  + file_.getFileName() + ")");
    const std::lock_guard<std::mutex> lock (writerMutex_);
    writer_.reset();
}

juce::File VirtualAudioCaptureFile::fileForDevice (const juce::File& folder, const juce::String& deviceName)
{
    return childFileWithin (folder, juce::File::createLegalFileName (deviceName) + ".wav");
}

void VirtualAudioCaptureFile::setSampleRate (double rate) noexcept
{
    if (rate > 0.0)
        sampleRate_.store (rate);
}

void VirtualAudioCaptureFile::write (const float* const* channels, int numChannels, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;
    if (undeliveredGap_ > 0)
    {
        // Frames go on being dropped until the writer has taken everything
        // before the gap; then the gap is handed over ahead of this block.
        if (fifo_.getNumReady() > 0)
        {
            undeliveredGap_ += numFrames;
            droppedFrames_.fetch_add (numFrames);
            return;
        }
        gapFrames_.fetch_add (std::exchange (undeliveredGap_, 0), std::memory_order_release);
    }
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo_.prepareToWrite (numFrames, start1, size1, start2, size2);
    // A block goes in whole or not at all. The FIFO keeps one slot free, so a ring of 1024 takes
    // at most 1023 frames.
    if (size1 + size2 < numFrames)
    {
        undeliveredGap_ += numFrames;
        droppedFrames_.fetch_add (numFrames);
        return;
    }
    for (int ch = 0; ch < numChannels_; ++ch)
    {
        const auto* src = ch < numChannels ? channels[ch] : nullptr;
        if (src != nullptr)
        {
            ring_.copyFrom (ch, start1, src, size1);
            if (size2 > 0)
                ring_.copyFrom (ch, start2, src + size1, size2);
        }
        else
        {
            ring_.clear (ch, start1, size1);
            if (size2 > 0)
                ring_.clear (ch, start2, size2);
        }
    }
    fifo_.finishedWrite (size1 + size2);
}

bool VirtualAudioCaptureFile::openWriter()
{
    if (writer_ != nullptr)
        return true;
    // One failure is final: later drains do not try the disk again every 10 ms.
    if (writerFailed_)
        return false;
    file_.getParentDirectory().createDirectory();
    // FileOutputStream appends to a file that exists, so an old capture has to go first.
    file_.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file_);
    if (! stream->openedOk())
    {
        writerFailed_ = true;
        return false;
    }
    juce::WavAudioFormat wav;
    // createWriterFor takes the stream over only when it succeeds; on failure the unique_ptr still
    // frees it.
    writer_.reset (wav.createWriterFor (stream.get(), sampleRate_.load(), (unsigned int) numChannels_, 32, {}, 0));
    if (writer_ == nullptr)
    {
        writerFailed_ = true;
        return false;
    }
    stream.release(); // the writer owns it now
    return true;
}

void VirtualAudioCaptureFile::drain()
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The ready count first: a gap handed over before the frames counted here
    // is then seen below and goes into the file ahead of them.
    const auto ready = fifo_.getNumReady();
    if (const auto gap = gapFrames_.exchange (0, std::memory_order_acquire); gap > 0)
        writeSilence (gap);
    if (ready <= 0)
        return;
    fifo_.prepareToRead (ready, start1, size1, start2, size2);
    if (openWriter())
    {
        writer_->writeFromAudioSampleBuffer (ring_, start1, size1);
        if (size2 > 0)
            writer_->writeFromAudioSampleBuffer (ring_, start2, size2);
    }
    // The frames are taken out even when the file could not be opened, so the ring keeps room for
    // the device thread.
    fifo_.finishedRead (size1 + size2);
    framesWritten_.fetch_add (size1 + size2);
}

void VirtualAudioCaptureFile::writeSilence (std::int64_t numFrames)
{
    if (openWriter())
    {
        if (silence_.getNumChannels() != numChannels_)
        {
            silence_.setSize (numChannels_, 4096);
            silence_.clear();
        }
        // A gap of 10000 frames goes out as 4096, 4096 and 1808.
        for (auto left = numFrames; left > 0;)
        {
            const auto n = (int) std::min<std::int64_t> (left, silence_.getNumSamples());
            writer_->writeFromAudioSampleBuffer (silence_, 0, n);
            left -= n;
        }
    }
    framesWritten_.fetch_add (numFrames);
}

void VirtualAudioCaptureFile::flush()
{
    const std::lock_guard<std::mutex> lock (writerMutex_);
    drain();
    if (writer_ != nullptr)
        writer_->flush();
}

void VirtualAudioCaptureFile::writerLoop()
{
    int drains = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (wakeMutex_);
            wake_.wait_for (lock, std::chrono::milliseconds (captureFileDrainPeriodMs), [this] { return exit_; });
            if (exit_)
                return;
        }
        const std::lock_guard<std::mutex> lock (writerMutex_);
        drain();
        // The count runs on while no file is open, so a file opened after ten or more rounds gets
        // its header at once.
        if (++drains >= captureFileHeaderPeriodDrains && writer_ != nullptr)
        {
            drains = 0;
            writer_->flush();
        }
    }
}
} // namespace plinova
