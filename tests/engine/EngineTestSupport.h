#pragma once

#include "common/LogCapture.h"

#include "engine/BusRouting.h"
#include "engine/EngineCommand.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineCore.h"
#include "engine/SampleBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova::test
{
// A decoded buffer whose samples come from a function of (channel, frame).
inline std::unique_ptr<SampleBuffer> makeBuffer (int frames, int channels, double rate,
                                                 const std::function<float (int, int)>& sample)
{
    auto b = std::make_unique<SampleBuffer>();
    b->audio.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b->audio.setSample (c, i, sample (c, i));
    b->sampleRate = rate;
    b->lengthSeconds = frames / rate;
    return b;
}

inline std::unique_ptr<SampleBuffer> makeConstant (int frames, float value, double rate = 48000.0, int channels = 2)
{
    return makeBuffer (frames, channels, rate, [value] (int, int) { return value; });
}

// Sample i of every channel is (i + 1) / 1e5: the output tells the frame read.
inline std::unique_ptr<SampleBuffer> makeRamp (int frames, double rate = 48000.0)
{
    return makeBuffer (frames, 2, rate, [] (int, int i) { return (float) (i + 1) * 1.0e-5f; });
}

inline EngineCommand trigger (int cartId, SampleBuffer* buffer)
{
    EngineCommand c;
    c.type = (int32_t) EngineCommandType::triggerCart;
    c.cartId = cartId;
    c.buffer = buffer;
    return c;
}

inline EngineCommand command (EngineCommandType type, int cartId = -1)
{
    EngineCommand c;
    c.type = (int32_t) type;
    c.cartId = cartId;
    return c;
}

inline EngineCommand voiceCommand (EngineCommandType type, int index, uint32_t token)
{
    EngineCommand c;
    c.type = (int32_t) type;
    c.voiceIndex = index;
    c.voiceToken = token;
    return c;
}

// The render core driven directly by a test: its own queue, routing and a
// device buffer. Output is collected per device channel.
struct CoreRig
{
    explicit CoreRig (double rate = 48000.0, int deviceChannels = 2, int block = 256)
        : rate (rate), channels (deviceChannels), blockFrames (block)
    {
        core.prepare (rate, block);
        output.resize ((size_t) deviceChannels);
    }

    // Queues a command the way the engine's posters do: a command carrying a
    // buffer holds one count on it.
    bool post (EngineCommand c)
    {
        if (c.holdsBufferReference())
            c.buffer->activeVoices.fetch_add (1);
        if (queue.push (c))
            return true;
        c.releaseBufferReference();
        return false;
    }

    // Renders `frames` frames in blocks and appends them to `output`.
    void render (int frames)
    {
        while (frames > 0)
        {
            const int n = std::min (frames, blockFrames);
            juce::AudioBuffer<float> device (channels, n);
            device.clear();
            core.render (device, queue, routing);
            for (int c = 0; c < channels; ++c)
                output[(size_t) c].insert (output[(size_t) c].end(), device.getReadPointer (c), device.getReadPointer (c) + n);
            frames -= n;
        }
    }

    // Output of a device channel at frame i of the source timeline (the
    // limiter delays everything by its look-ahead).
    float at (int channel, int frame) const
    {
        const auto i = (size_t) (frame + core.limiter.lookaheadFrames);
        return i < output[(size_t) channel].size() ? output[(size_t) channel][i] : 0.0f;
    }

    void clearOutput()
    {
        for (auto& o : output)
            o.clear();
    }

    double rate;
    int channels;
    int blockFrames;
    EngineCore core;
    EngineCommandQueue queue;
    BusRouting routing;
    std::vector<std::vector<float>> output;
};

} // namespace plinova::test

namespace plinova::test
{
// Stores into a routing field whether the field is atomic or plain.
template <typename Field, typename Value>
void setField (Field& field, Value value)
{
    if constexpr (requires { field.store (value); })
        field.store (static_cast<decltype (field.load())> (value));
    else
        field = static_cast<Field> (value);
}
} // namespace plinova::test
