/*
 * Splits a file into records at line feeds, forwards or backwards, one block at a time. fill()
 * loads block_ from a given offset, next() and previous() look for line feeds in it, and keep()
 * gathers in record_ the pieces of a record that spans blocks. blockStart_, blockEnd_ and
 * position_ carry the place from one call to the next. Once previous() has been called, next()
 * must not be, because the two give position_ different meanings.
 */
#include "platform/LineRecordReader.h"

#include "platform/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace plinova
{
LineRecordReader::LineRecordReader (OpenedRegularFile file, size_t maxRecordBytes, CancelToken stop)
    : file_ (std::move (file)), maxRecordBytes_ (maxRecordBytes), stop_ (std::move (stop)), block_ (blockBytes)
{
    noteHeld();
}

void LineRecordReader::noteHeld() noexcept
{
    // Capacities are counted rather than sizes, since they are what the vectors really occupy.
    mostHeld_ = std::max (mostHeld_, record_.capacity() + block_.capacity());
}

// Adds bytes of the record being read; backwards, they come last piece first,
// each reversed, and the whole record is turned round once it is complete.
// A record that grows past the bound is let go of at once.
void LineRecordReader::keep (const char* bytes, size_t count, bool reversed, bool& tooLong)
{
    if (tooLong || count == 0)
        return;
    if (record_.size() + count > maxRecordBytes_)
    {
        tooLong = true;
        // clear() would keep the capacity; swapping with an empty vector gives the memory back.
        std::vector<char>().swap (record_);
        return;
    }
    const auto needed = record_.size() + count;
    // Capacity doubles but stops at the bound: with a bound of 100 and a capacity of 40, needing
    // 50 reserves 80, and needing 90 after that reserves 100. The check above keeps needed within
    // the bound, so min() cannot give too little.
    if (record_.capacity() < needed)
        record_.reserve (std::min (maxRecordBytes_, std::max (needed, 2 * record_.capacity())));
    if (reversed)
        record_.insert (record_.end(), std::make_reverse_iterator (bytes + count), std::make_reverse_iterator (bytes));
    else
        record_.insert (record_.end(), bytes, bytes + count);
    noteHeld();
}

bool LineRecordReader::fill (juce::int64 from, size_t count)
{
    if (! file_.isOpen())
    {
        failure_ = "no file open";
        return false;
    }
    size_t done = 0;
    while (done < count)
    {
        const auto got = ::pread (file_.descriptor(), block_.data() + done, count - done, (off_t) (from + (juce::int64) done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            failure_ = "cannot be read (" + systemErrorText (errno) + ")";
            return false;
        }
        // The end of the file is no failure here: blockEnd_ comes out short or 0, and each caller
        // decides what that means.
        if (got == 0)
            break;
        done += (size_t) got;
    }
    blockStart_ = 0;
    blockEnd_ = done;
    return true;
}

LineRecordReader::Step LineRecordReader::next()
{
    jassert (! backwards_);
    record_.clear();
    bool tooLong = false;
    for (;;)
    {
        if (blockStart_ < blockEnd_)
        {
            const char* start = block_.data() + blockStart_;
            const auto available = blockEnd_ - blockStart_;
            const auto* feed = static_cast<const char*> (std::memchr (start, '\n', available));
            const auto taken = feed != nullptr ? (size_t) (feed - start) : available;
            keep (start, taken, false, tooLong);
            blockStart_ += taken;
            if (feed == nullptr)
                continue;
            ++blockStart_;
            ++records_;
            // position_ is the offset after the block, so taking off the unread bytes gives the
            // offset after this line feed. With "ab", a line feed and "cd" read as one block, that
            // is 5 - (5 - 3) = 3, which leaves 2 bytes cut short.
            wholeEnd_ = position_ - (juce::int64) (blockEnd_ - blockStart_);
            return tooLong ? Step::tooLong : Step::record;
        }
        // Tested only before a read, so records that end inside the loaded block are still handed
        // out after a stop.
        if (stop_.isCanceled())
            return Step::stopped;
        if (! fill (position_, blockBytes))
            return Step::failed;
        if (blockEnd_ == 0)
        {
            // What follows the last line feed was cut short: left as it is.
            std::vector<char>().swap (record_);
            return Step::end;
        }
        position_ += (juce::int64) blockEnd_;
    }
}

// Each call takes the line feed at blockEnd_ first, then gathers bytes back to the line feed
// before it, which it leaves for the next call. With "ab" and "cd", each ended by a line feed, and
// wholeBytes 6, the first call moves blockEnd_ from 6 to 5 to 3 and gives "cd"; the second moves
// it to 2 and then 0 and gives "ab"; the third finds position_ 0 with no terminator taken and
// returns end. wholeBytes counts on the first call only.
LineRecordReader::Step LineRecordReader::previous (juce::int64 wholeBytes)
{
    if (! backwards_)
    {
        // The block holds the bytes from position_ on; the unread ones end at blockEnd_.
        backwards_ = true;
        position_ = std::max<juce::int64> (wholeBytes, 0);
        blockStart_ = blockEnd_ = 0;
    }
    record_.clear();
    bool tooLong = false;
    bool terminatorPassed = false;
    for (;;)
    {
        if (blockEnd_ == 0)
        {
            if (position_ == 0)
            {
                if (! terminatorPassed)
                    return Step::end;
                // The first record of the file.
                std::reverse (record_.begin(), record_.end());
                ++records_;
                return tooLong ? Step::tooLong : Step::record;
            }
            if (stop_.isCanceled())
                return Step::stopped;
            // The block nearest the start takes what is left: 150000 bytes are read as 65536,
            // 65536 and 18928.
            const auto count = (size_t) std::min<juce::int64> ((juce::int64) blockBytes, position_);
            position_ -= (juce::int64) count;
            if (! fill (position_, count))
                return Step::failed;
            if (blockEnd_ != count)
            {
                failure_ = "changed while it was read";
                return Step::failed;
            }
            continue;
        }
        if (! terminatorPassed)
        {
            // Each record read backwards begins with the line feed that ends it.
            if (block_[blockEnd_ - 1] != '\n')
            {
                failure_ = "changed while it was read";
                return Step::failed;
            }
            --blockEnd_;
            terminatorPassed = true;
            continue;
        }
        const auto* feed = static_cast<const char*> (::memrchr (block_.data(), '\n', blockEnd_));
        const auto from = feed != nullptr ? (size_t) (feed - block_.data()) + 1 : 0;
        keep (block_.data() + from, blockEnd_ - from, true, tooLong);
        blockEnd_ = from; // the line feed found ends the record before
        if (feed == nullptr)
            continue;
        std::reverse (record_.begin(), record_.end());
        ++records_;
        return tooLong ? Step::tooLong : Step::record;
    }
}
} // namespace plinova
