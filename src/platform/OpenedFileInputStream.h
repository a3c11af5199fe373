#pragma once

#include "platform/OpenedRegularFile.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace plinova
{
// A stream of a file's bytes that knows the file by the descriptor it opened,
// not by its path: its length and its end are the open file's. JUCE's
// FileInputStream asks the path for the length each time, so a file deleted
// or replaced under its name while it is read seems to end (or to go on)
// where whatever the path names now does. A file cut short in place ends
// where it now ends, here as there.
//
// The file is opened as OpenedRegularFile opens it: without blocking, and
// only when the open descriptor is a regular file. A FIFO, a device or a
// folder under the name opens nothing (failureReason() says so), whenever it
// was put there.
class OpenedFileInputStream final : public juce::InputStream
{
public:
    explicit OpenedFileInputStream (const juce::File& file);
    explicit OpenedFileInputStream (OpenedRegularFile file);
    ~OpenedFileInputStream() override = default;

    OpenedFileInputStream (const OpenedFileInputStream&) = delete;
    OpenedFileInputStream& operator= (const OpenedFileInputStream&) = delete;

    bool openedOk() const noexcept { return file_.isOpen(); }
    // Why nothing is open ("not a regular file: PATH", ...); empty when open.
    const juce::String& failureReason() const noexcept { return why_; }

    // The open file.
    const OpenedRegularFile& file() const noexcept { return file_; }

    // A stream of its own over the same open file, from its start: what it
    // reads is this stream's file, whatever the path names now. Null when
    // this one is not open or no descriptor is left.
    std::unique_ptr<OpenedFileInputStream> sameFile() const;

    // The open file's size now; 0 when it cannot be told.
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position_; }
    bool setPosition (juce::int64 newPosition) override;

private:
    juce::String why_; // before file_: its open fills it
    OpenedRegularFile file_;
    juce::int64 position_ = 0;
};
} // namespace plinova
