#pragma once

namespace plinova
{
class MediaLibrary;

// Waveform peaks of library media at three resolutions. Stand-in until the
// analysis work builds it: knows its library and finds nothing.
class WaveformProvider
{
public:
    explicit WaveformProvider (MediaLibrary& library) : library_ (library) {}
    MediaLibrary& library() noexcept { return library_; }

private:
    MediaLibrary& library_;
};
} // namespace plinova
