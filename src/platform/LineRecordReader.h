#pragma once

#include "platform/CancelToken.h"
#include "platform/OpenedRegularFile.h"

#include <string_view>
#include <vector>

namespace plinova
{
// The records of a file the program appends to a line at a time (a journal),
// read one after the other through one checked open: a record is the bytes
// before a line feed. What is held at any time is one record and one block
// of the file, whatever the file holds: a record longer than the bound is
// reported, not held. The bytes after the last line feed are a record cut
// short (its writer was stopped inside it): they are passed over and never
// handed out, whatever they hold.
//
// The records can be read from the first on (next) or from the last back to
// the first (previous, for undoing what they name newest first); a reader
// goes one way only.
class LineRecordReader
{
public:
    enum class Step
    {
        record,  // record() is the next whole record
        end,     // no whole record is left
        tooLong, // the next whole record holds more than the bound (it is passed over)
        stopped, // the stop token was set
        failed   // the file could not be read (failure() says why)
    };

    static constexpr size_t blockBytes = 64 * 1024;

    LineRecordReader (OpenedRegularFile file, size_t maxRecordBytes, CancelToken stop = {});

    // From the first record on.
    Step next();

    // From the last whole record back to the first. Only the records before
    // `wholeBytes` are read: where the whole records ended when the file was
    // read forwards (wholeRecordBytes()), so a file that grew since gives
    // the same records.
    Step previous (juce::int64 wholeBytes);

    // The record the last step found, without its line feed; valid until the
    // next step.
    std::string_view record() const noexcept { return { record_.data(), record_.size() }; }
    // How many records next() has gone past (the one found included).
    juce::int64 recordsRead() const noexcept { return records_; }
    // Where the whole records read by next() end: the byte after the last
    // line feed found.
    juce::int64 wholeRecordBytes() const noexcept { return wholeEnd_; }
    // Once next() has come to the end: how many bytes follow the last line
    // feed (the record cut short).
    juce::int64 cutShortBytes() const noexcept { return position_ - wholeEnd_; }
    const juce::String& failure() const noexcept { return failure_; }
    // The most bytes held at once for records and blocks.
    size_t mostBytesHeld() const noexcept { return mostHeld_; }

private:
    bool fill (juce::int64 from, size_t count);
    void keep (const char* bytes, size_t count, bool atFront, bool& tooLong);
    void noteHeld() noexcept;

    OpenedRegularFile file_;
    size_t maxRecordBytes_;
    CancelToken stop_;
    std::vector<char> block_;
    size_t blockStart_ = 0, blockEnd_ = 0; // the unread part of the block
    juce::int64 position_ = 0;             // the file offset of the block's next read (forwards) or its start (backwards)
    bool backwards_ = false;
    std::vector<char> record_; // grown only as far as asked for (a string's reserve may double)
    juce::int64 records_ = 0;
    juce::int64 wholeEnd_ = 0;
    juce::String failure_;
    size_t mostHeld_ = 0;
};
} // namespace plinova
