/*
 * Plays the part of a sound card for JUCE: it asks the callback for blocks and hands each one to a
 * VirtualAudioCapture. open checks with the owner, sizes the buffer and prepares the capture;
 * start announces the device to the callback and, unless the clock is manual, runs threadLoop on a
 * thread of its own. With a manual clock, renderBlocks does that work on the caller's thread.
 * Stalls and faults are injected from outside and take effect between blocks, on the thread that
 * renders. stop joins the device thread before it lets go of the callback.
 */
#include "platform/VirtualAudioIODevice.h"

#include "platform/VirtualAudioCaptureFile.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <algorithm>
#include <chrono>

#include <pthread.h>
#include <sched.h>

namespace plinova
{
namespace
{
using Clock = std::chrono::steady_clock;

// A sound card's callback thread runs under a real-time scheduling class, so
// that the rest of the machine's work cannot delay a block; the device clock
// asks for the same where the system grants it, and runs on as an ordinary
// thread where it does not.
void raiseToRealTimeScheduling()
{
    sched_param param {};
    param.sched_priority = std::max (sched_get_priority_min (SCHED_FIFO), 10);
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
}

std::int64_t nowNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
}

// Sorting brings equal values together, so comparing with the last one kept is enough: 48000,
// 44100, 48000 becomes 44100, 48000.
template <typename T>
juce::Array<T> sortedUnique (juce::Array<T> values)
{
    std::sort (values.begin(), values.end());
    juce::Array<T> result;
    for (auto v : values)
        if (result.isEmpty() || result.getLast() != v)
            result.add (v);
    return result;
}
} // namespace

VirtualAudioIODevice::VirtualAudioIODevice (const Spec& spec,
                                            std::shared_ptr<VirtualAudioCapture> capture,
                                            VirtualAudioIODeviceType* owner)
    : juce::AudioIODevice (spec.name, VirtualAudioIODeviceType::typeName),
      spec_ (spec),
      capture_ (capture != nullptr ? std::move (capture) : std::make_shared<VirtualAudioCapture>()),
      owner_ (owner)
{
    spec_.numOutputChannels = juce::jlimit (1, maxOutputChannels, spec_.numOutputChannels);
    if (spec_.sampleRate <= 0.0)
        spec_.sampleRate = 48000.0;
    spec_.blockSize = juce::jlimit (1, maxBlockSize, spec_.blockSize);

    if (owner_ != nullptr)
        owner_->deviceCreated (this);
}

VirtualAudioIODevice::~VirtualAudioIODevice()
{
    // Joins the device thread while the members it uses still exist, and before the owner is told
    // that the device is gone.
    close();

    if (owner_ != nullptr)
        owner_->deviceDeleted (this);
}

//==============================================================================
juce::StringArray VirtualAudioIODevice::getOutputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < spec_.numOutputChannels; ++i)
        names.add ("Output " + juce::String (i + 1));
    return names;
}

juce::Array<double> VirtualAudioIODevice::getAvailableSampleRates()
{
    juce::Array<double> rates { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    // The current rate is added as well because an injected rate change may have moved it off the
    // list.
    rates.add (spec_.sampleRate);
    if (sampleRate_.load() > 0.0)
        rates.add (sampleRate_.load());
    return sortedUnique (rates);
}

juce::Array<int> VirtualAudioIODevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;
    for (int n = 16; n <= 1024; n += 16)
        sizes.add (n);
    for (int n : { 441, 1536, 2048, 4096, maxBlockSize })
        sizes.add (n);
    sizes.add (spec_.blockSize);
    if (blockSize_.load() > 0)
        sizes.add (blockSize_.load());
    return sortedUnique (sizes);
}

//==============================================================================
juce::String VirtualAudioIODevice::open (const juce::BigInteger& /*inputChannels*/,
                                         const juce::BigInteger& outputChannels,
                                         double sampleRate,
                                         int bufferSizeSamples)
{
    close();
    lastError_.clear();

    if (owner_ != nullptr)
    {
        if (! owner_->isDevicePresent (getName()))
            lastError_ = "Device not connected: " + getName();
        else
            lastError_ = owner_->getOpenError (getName());

        if (lastError_.isNotEmpty())
            return lastError_;
    }

    const auto numChannels = spec_.numOutputChannels;
    const auto rate = sampleRate > 0.0 ? sampleRate : spec_.sampleRate;
    const auto block = juce::jlimit (1, maxBlockSize, bufferSizeSamples > 0 ? bufferSizeSamples : spec_.blockSize);

    outputBuffer_.setSize (numChannels, block, false, true, false);
    outputBuffer_.clear();

    activeOutputs_.clear();
    numActiveOutputs_ = 0;
    outputPointers_.fill (nullptr);
    // The callback sees the active channels packed together, while the buffer keeps them in place.
    // With outputs 0 and 3 of four active, it gets two pointers, to channels 0 and 3, and the
    // capture still records four channels. The pointers hold until the next open resizes the
    // buffer.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (outputChannels[ch])
        {
            activeOutputs_.setBit (ch);
            outputPointers_[(size_t) numActiveOutputs_++] = outputBuffer_.getWritePointer (ch);
        }
    }

    capture_->prepare (numChannels, spec_.captureFrames, spec_.captureMode);
    if (auto* tap = capture_->getFileTap())
        tap->setSampleRate (rate);

    sampleRate_ = rate;
    blockSize_ = block;
    callbackCount_ = 0;
    xruns_ = 0;
    // A stall left from the last session would otherwise hold up this one.
    endStall();
    {
        const std::lock_guard<std::mutex> lock (faultMutex_);
        numFaults_ = 0;
        pendingFaults_ = 0;
    }

    open_ = true;
    return {};
}

void VirtualAudioIODevice::close()
{
    stop();
    open_ = false;
}

void VirtualAudioIODevice::start (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr || ! open_.load())
        return;

    // A manual clock has no thread, so playing_ is checked as well. Assigning to a std::thread
    // that is still joinable would end the program.
    if (playing_.load() || thread_.joinable())
        stop();

    // As every framework device does: the callback learns the rate and block
    // size on the starting thread before the first block arrives.
    callback->audioDeviceAboutToStart (this);

    callback_ = callback;
    stoppedDelivered_ = false;
    threadShouldExit_ = false;
    playing_ = true;

    if (spec_.clockMode != ClockMode::manual)
        thread_ = std::thread ([this] { threadLoop(); });
}

void VirtualAudioIODevice::stop()
{
    joinThread();

    auto* oldCallback = std::exchange (callback_, nullptr);
    const auto alreadyStopped = std::exchange (stoppedDelivered_, false);
    // Cleared before the queue is emptied: queueFault tests playing_ under faultMutex_, so a late
    // fault is either wiped below or refused.
    playing_ = false;

    {
        const std::lock_guard<std::mutex> lock (faultMutex_);
        numFaults_ = 0;
        pendingFaults_ = 0;
    }

    // The callback hears of the end once: an injected stop has already told it, and a second stop
    // finds no callback.
    if (oldCallback != nullptr && ! alreadyStopped)
        oldCallback->audioDeviceStopped();
}

void VirtualAudioIODevice::joinThread()
{
    if (! thread_.joinable())
        return;

    // A callback that closes its own device from the device thread cannot be joined.
    jassert (thread_.get_id() != std::this_thread::get_id());

    {
        // Set under the mutex so that the thread cannot test the flag, miss the notification and
        // then sleep on to its deadline.
        const std::lock_guard<std::mutex> lock (wakeMutex_);
        threadShouldExit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    threadShouldExit_ = false;
}

//==============================================================================
int VirtualAudioIODevice::renderBlocks (int numBlocks)
{
    if (spec_.clockMode != ClockMode::manual || callback_ == nullptr)
        return 0;

    int delivered = 0;
    // Faults are looked at before each block and once more after the last, so renderBlocks (0)
    // delivers faults alone. A stall or an injected stop makes the answer smaller than numBlocks.
    for (;;)
    {
        if (deliverPendingFaults())
            break;
        if (delivered >= numBlocks || ! playing_.load() || isStalled())
            break;
        renderOneBlock();
        ++delivered;
    }
    return delivered;
}

void VirtualAudioIODevice::renderOneBlock() noexcept
{
    const auto numFrames = blockSize_.load (std::memory_order_relaxed);
    const auto numChannels = outputBuffer_.getNumChannels();

    // Cleared through the channel pointers: AudioBuffer::clear does nothing while the buffer is
    // flagged clear, and the callback writes through pointers kept since open, which do not reset
    // that flag. Outputs the callback leaves alone are captured as silence.
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::clear (outputBuffer_.getWritePointer (ch), numFrames);

    const auto hostTime = (std::uint64_t) nowNanos();
    juce::AudioIODeviceCallbackContext context;
    context.hostTimeNs = &hostTime;

    callback_->audioDeviceIOCallbackWithContext (inputPointers_.data(), 0,
                                                 outputPointers_.data(), numActiveOutputs_,
                                                 numFrames, context);

    capture_->write (outputBuffer_.getArrayOfReadPointers(), numChannels, numFrames);
    // Counted after the capture has the block, so a reader that acquires this count finds its
    // frames there.
    callbackCount_.fetch_add (1, std::memory_order_release);
}

void VirtualAudioIODevice::threadLoop()
{
    juce::Thread::setCurrentThreadName ("Plinova virtual audio");

    const auto realTime = spec_.clockMode == ClockMode::realTime;
    if (realTime)
        raiseToRealTimeScheduling(); // not for a free-running clock: it never sleeps
    auto next = Clock::now();

    while (! threadShouldExit_.load())
    {
        if (deliverPendingFaults())
            return;

        if (isStalled())
        {
            const auto until = stallForever_.load() ? Clock::now() + std::chrono::milliseconds (50)
                                                    : Clock::time_point (std::chrono::nanoseconds (stallUntilNs_.load()));
            waitUntil (until);
            next = Clock::now(); // the blocks of the stall are lost, as with a hung driver
            continue;
        }

        // Woken early, the thread goes back to the top of the loop to see why; next is unchanged,
        // so the block keeps its time.
        if (realTime && ! waitUntil (next))
            continue;

        // injectStall does not wake the thread, so a stall may have begun during the wait.
        if (isStalled())
            continue;

        renderOneBlock();

        if (realTime)
        {
            const auto period = std::chrono::duration_cast<Clock::duration> (
                std::chrono::duration<double> ((double) blockSize_.load() / sampleRate_.load()));
            // Added to the deadline, not to the present time, so late wake-ups do not add up. 480
            // frames at 48000 Hz make 10 ms.
            next += period;

            const auto now = Clock::now();
            // With a 10 ms period, a block due at 0 that ends at 18 ms is 8 ms behind, and the
            // next one follows without a wait to catch up. One that ends at 25 ms is 15 ms behind:
            // one xrun is counted and the schedule starts again from now.
            if (now - next > period)
            {
                xruns_.fetch_add (1);
                next = now;
            }
        }
        else
        {
            std::this_thread::yield();
        }
    }
}

bool VirtualAudioIODevice::waitUntil (Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock (wakeMutex_);
    // The predicate is tested before sleeping too, so a wake requested earlier is not lost;
    // std::exchange uses the request up, so it does not end later waits as well.
    const auto woken = wake_.wait_until (lock, deadline, [this] {
        return threadShouldExit_.load() || pendingFaults_.load() > 0 || std::exchange (wakeRequested_, false);
    });
    return ! woken;
}

void VirtualAudioIODevice::wakeThread()
{
    {
        const std::lock_guard<std::mutex> lock (wakeMutex_);
        wakeRequested_ = true;
    }
    wake_.notify_all();
}

//==============================================================================
bool VirtualAudioIODevice::injectStall (int milliseconds)
{
    if (! playing_.load())
        return false;

    if (milliseconds <= 0)
        stallForever_ = true;
    else
        stallUntilNs_ = nowNanos() + (std::int64_t) milliseconds * 1000000;
    return true;
}

void VirtualAudioIODevice::endStall()
{
    stallForever_ = false;
    stallUntilNs_ = 0;
    wakeThread();
}

bool VirtualAudioIODevice::isStalled() const noexcept
{
    return stallForever_.load() || nowNanos() < stallUntilNs_.load();
}

bool VirtualAudioIODevice::injectStop (const juce::String& errorText)
{
    return queueFault ({ FaultKind::stop, errorText, 0.0 });
}

bool VirtualAudioIODevice::injectError (const juce::String& errorText)
{
    return queueFault ({ FaultKind::error, errorText, 0.0 });
}

bool VirtualAudioIODevice::injectRateChange (double newSampleRate)
{
    if (newSampleRate <= 0.0)
        return false;
    return queueFault ({ FaultKind::rateChange, {}, newSampleRate });
}

bool VirtualAudioIODevice::queueFault (Fault fault)
{
    {
        const std::lock_guard<std::mutex> lock (faultMutex_);
        if (! playing_.load() || numFaults_ >= maxPendingFaults)
            return false;

        faults_[(size_t) numFaults_++] = std::move (fault);
        // Lets the render loop see that nothing is queued without taking faultMutex_ for each
        // block.
        pendingFaults_.fetch_add (1);
    }

    wakeThread();
    return true;
}

bool VirtualAudioIODevice::deliverPendingFaults()
{
    if (pendingFaults_.load (std::memory_order_acquire) == 0)
        return false;

    std::array<Fault, maxPendingFaults> local;
    int count = 0;
    {
        // Moved out first, so the callbacks run without faultMutex_ and may inject a fault
        // themselves without a deadlock.
        const std::lock_guard<std::mutex> lock (faultMutex_);
        count = numFaults_;
        for (int i = 0; i < count; ++i)
            local[(size_t) i] = std::move (faults_[(size_t) i]);
        numFaults_ = 0;
    }

    auto died = false;
    // A stop ends the round: faults queued behind it are dropped.
    for (int i = 0; i < count && ! died; ++i)
    {
        const auto& fault = local[(size_t) i];
        switch (fault.kind)
        {
            case FaultKind::error:
                callback_->audioDeviceError (fault.text);
                break;

            case FaultKind::rateChange:
                // The driver restarts the stream at the new rate, as the
                // framework's devices do when the system changes the rate.
                callback_->audioDeviceStopped();
                // Changed between the two calls, so the new rate is in place when the callback
                // prepares again. threadLoop works out its period from it: 480 frames go from 10
                // ms at 48000 Hz to 5 ms at 96000 Hz.
                sampleRate_ = fault.rate;
                callback_->audioDeviceAboutToStart (this);
                break;

            case FaultKind::stop:
                if (fault.text.isNotEmpty())
                    callback_->audioDeviceError (fault.text);
                callback_->audioDeviceStopped();
                // Keeps stop from calling audioDeviceStopped again. With open_ false, start does
                // nothing until the device is opened anew.
                stoppedDelivered_ = true;
                playing_ = false;
                open_ = false;
                died = true;
                break;
        }
    }

    // Subtracted, not zeroed: a fault injected during these callbacks is already counted and waits
    // for the next round.
    pendingFaults_.fetch_sub (count, std::memory_order_release);
    return died;
}
} // namespace plinova
