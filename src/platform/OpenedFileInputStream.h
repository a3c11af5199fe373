#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A stream of a file's bytes that knows the file by the descriptor it opened,
// not by its path: its length and its end are the open file's. JUCE's
// FileInputStream asks the path for the length each time, so a file deleted
// or replaced under its name while it is read seems to end (or to go on)
// where whatever the path names now does. A file cut short in place ends
// where it now ends, here as there.
class OpenedFileInputStream final : public juce::InputStream
{
public:
    explicit OpenedFileInputStream (const juce::File& file);
    ~OpenedFileInputStream() override;

    OpenedFileInputStream (const OpenedFileInputStream&) = delete;
    OpenedFileInputStream& operator= (const OpenedFileInputStream&) = delete;

    bool openedOk() const noexcept { return fd_ >= 0; }

    // The open file's size now; 0 when it cannot be told.
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position_; }
    bool setPosition (juce::int64 newPosition) override;

private:
    int fd_ = -1;
    juce::int64 position_ = 0;
};
} // namespace plinova
