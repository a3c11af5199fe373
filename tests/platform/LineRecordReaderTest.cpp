// The records of a journal-like file, read a line at a time forwards and
// backwards: the same records either way, the record a crash cut short
// never handed out, and what is held bounded by one record and one block
// whatever the file holds.

#include "common/TestSupport.h"
#include "platform/LineRecordReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace plinova
{
namespace
{
using Step = LineRecordReader::Step;

LineRecordReader readerOf (const juce::File& file, size_t maxRecordBytes, CancelToken stop = {})
{
    juce::String why;
    auto opened = OpenedRegularFile::open (file, why);
    EXPECT_TRUE (opened.isOpen()) << why;
    return LineRecordReader (std::move (opened), maxRecordBytes, std::move (stop));
}

// The bytes as the whole file (none too: the framework would remove it).
void writeBytes (const juce::File& file, const std::string& bytes)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    ASSERT_TRUE (out.good());
}

struct Read
{
    std::vector<std::string> records; // "<too long>" for one past the bound
    juce::int64 wholeBytes = 0;
};

Read readForwards (LineRecordReader& reader)
{
    Read read;
    for (;;)
    {
        const auto step = reader.next();
        if (step == Step::end)
            break;
        EXPECT_TRUE (step == Step::record || step == Step::tooLong);
        if (step != Step::record && step != Step::tooLong)
            break;
        read.records.push_back (step == Step::record ? std::string (reader.record()) : "<too long>");
    }
    read.wholeBytes = reader.wholeRecordBytes();
    return read;
}

std::vector<std::string> readBackwards (LineRecordReader& reader, juce::int64 wholeBytes)
{
    std::vector<std::string> records;
    for (;;)
    {
        const auto step = reader.previous (wholeBytes);
        if (step == Step::end)
            break;
        EXPECT_TRUE (step == Step::record || step == Step::tooLong);
        if (step != Step::record && step != Step::tooLong)
            break;
        records.insert (records.begin(), step == Step::record ? std::string (reader.record()) : "<too long>");
    }
    return records;
}

std::string joined (const std::vector<std::string>& records)
{
    std::string bytes;
    for (const auto& record : records)
        bytes += record + "\n";
    return bytes;
}

// Records of every shape, then a last one cut short at every byte: whole
// records read the same forwards and backwards; the cut one never shows.
TEST (LineRecordReader, WholeRecordsReadTheSameBothWaysAndACutLastOneNever)
{
    test::TempFolder temp;
    const auto file = temp.file ("records.journal");
    constexpr auto block = LineRecordReader::blockBytes;
    const std::string accents = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5";
    struct Case
    {
        const char* what;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        { "none", {} },
        { "short ones and empty ones", { "a", "", accents, "", "b" } },
        { "one across several blocks", { std::string (3 * block + 17, 'x'), "y" } },
        { "line feeds at a block's last and first bytes", { std::string (block - 1, 'p'), std::string (block - 1, 'q'), "r" } },
        { "a first record longer than the bound", { std::string (300 * 1024, 'z'), accents } },
    };
    const std::string cutShort = "{\"target\": \"/m/" + accents + "\"}";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::string> expected;
        for (const auto& record : c.records)
            expected.push_back (record.size() > 256 * 1024 ? "<too long>" : record);
        for (size_t cut = 0; cut <= cutShort.size(); cut += cut < 4 ? 1 : 5)
        {
            SCOPED_TRACE ("a last record of " + std::to_string (cut) + " bytes");
            writeBytes (file, joined (c.records) + cutShort.substr (0, cut));
            auto forwards = readerOf (file, 256 * 1024);
            const auto read = readForwards (forwards);
            EXPECT_EQ (read.records, expected);
            EXPECT_EQ (read.wholeBytes, (juce::int64) joined (c.records).size());
            auto backwards = readerOf (file, 256 * 1024);
            EXPECT_EQ (readBackwards (backwards, read.wholeBytes), expected);
            if (HasFailure())
                return;
        }
    }
}

// A file appended to after it was read forwards gives the same records
// backwards.
TEST (LineRecordReader, BackwardsReadsOnlyTheRecordsReadForwards)
{
    test::TempFolder temp;
    const auto file = temp.file ("records.journal");
    writeBytes (file, "one\ntwo\nthr");
    auto forwards = readerOf (file, 1024);
    const auto read = readForwards (forwards);
    ASSERT_TRUE (file.appendData ("ee\nfour\n", 8));
    auto backwards = readerOf (file, 1024);
    EXPECT_EQ (readBackwards (backwards, read.wholeBytes), (std::vector<std::string> { "one", "two" }));
}

// What is held stays one record and one block: a record longer than the
// bound (a 1 GiB line, cut short or whole) is passed over, not held, and a
// file of nothing but line feeds holds nothing.
TEST (LineRecordReader, WhatIsHeldIsBoundedByARecordWhateverTheFileHolds)
{
    test::TempFolder temp;
    const auto file = temp.file ("records.journal");
    constexpr size_t bound = 16 * 1024 * 1024;
    constexpr auto atMost = bound + LineRecordReader::blockBytes;

    // 1 GiB without a line feed (a file of holes, read as zeros), then with
    // one at its end and a record after it.
    writeBytes (file, {});
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 1LL << 30), 0);
    {
        auto reader = readerOf (file, bound);
        EXPECT_EQ (reader.next(), Step::end);
        EXPECT_EQ (reader.wholeRecordBytes(), 0);
        EXPECT_LE (reader.mostBytesHeld(), atMost);
    }
    ASSERT_TRUE (file.appendData ("\nafter\n", 7));
    {
        auto reader = readerOf (file, bound);
        const auto read = readForwards (reader);
        EXPECT_EQ (read.records, (std::vector<std::string> { "<too long>", "after" }));
        EXPECT_LE (reader.mostBytesHeld(), atMost);
        auto backwards = readerOf (file, bound);
        EXPECT_EQ (readBackwards (backwards, read.wholeBytes), read.records);
        EXPECT_LE (backwards.mostBytesHeld(), atMost);
    }

    // Line feeds only.
    writeBytes (file, std::string (16 * 1024 * 1024, '\n'));
    auto reader = readerOf (file, bound);
    juce::int64 records = 0;
    for (auto step = reader.next(); step == Step::record; step = reader.next())
        records += reader.record().empty() ? 1 : 0;
    EXPECT_EQ (records, 16 * 1024 * 1024);
    EXPECT_LE (reader.mostBytesHeld(), 2 * LineRecordReader::blockBytes);
}

// A stop asked for between blocks ends the read there, either way.
TEST (LineRecordReader, AStopEndsTheReadBetweenBlocks)
{
    test::TempFolder temp;
    const auto file = temp.file ("records.journal");
    writeBytes (file, joined (std::vector<std::string> (40000, "a record of some length")));
    for (const bool backwards : { false, true })
    {
        SCOPED_TRACE (backwards ? "backwards" : "forwards");
        int asks = 0;
        auto reader = readerOf (file, 1024, CancelToken (std::function<bool()> ([&asks] { return ++asks > 3; })));
        juce::int64 read = 0;
        auto step = Step::record;
        while ((step = backwards ? reader.previous (file.getSize()) : reader.next()) == Step::record)
            ++read;
        EXPECT_EQ (step, Step::stopped);
        EXPECT_GT (read, 0);
        EXPECT_LT (read, 40000);
    }
}
} // namespace
} // namespace plinova
