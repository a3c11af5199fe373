#pragma once

#include <cstdint>
#include <functional>

namespace plinova::host
{
// Runs a function later on the message thread; callable from any thread.
class IMessagePoster
{
public:
    virtual ~IMessagePoster() = default;
    virtual uint8_t post (std::function<void()> function) = 0;
};
} // namespace plinova::host
