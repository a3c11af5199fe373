#pragma once

#include "residency/CueMeta.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova::host
{
// The metadata of a media key; any worker thread.
class IMetaBackend
{
public:
    virtual ~IMetaBackend() = default;
    virtual uint8_t lookup (const juce::String& mediaKey, CueMeta& out) = 0;
};
} // namespace plinova::host
