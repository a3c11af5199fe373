#pragma once

#include "residency/host/IAudioFileReader.h"

#include <cstdint>
#include <memory>

namespace plinova::host
{
// Opens the audio of a registered media; any worker thread, each call an
// independent reader.
class IAudioFileReaderFactory
{
public:
    virtual ~IAudioFileReaderFactory() = default;
    virtual std::unique_ptr<IAudioFileReader> open (uint64_t mediaRef) = 0;
};
} // namespace plinova::host
