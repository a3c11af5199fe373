// The atomic text write: CR LF line ends, replacing a file in one step, and
// failures that leave the target and no temporary file behind.

#include "common/TestSupport.h"
#include "platform/AtomicTextFileWrite.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block));
    return block.toString();
}

int temporaryFilesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*.tmp-*");
}

TEST (AtomicTextFileWrite, LineFeedsBecomeCrLf)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "a\nb\n", "a\r\nb\r\n" },
        { "a\r\nb", "a\r\nb" },
        { "lone\rcr\n\n", "lone\rcr\r\n\r\n" },
        { "", "" },
    };
    test::TempFolder folder;
    for (const auto& [text, expected] : cases)
    {
        const auto target = folder.file ("out.csv");
        juce::String error;
        ASSERT_TRUE (writeTextFileAtomically (target, text, error)) << error;
        EXPECT_EQ (bytesOf (target), expected);
    }
    EXPECT_EQ (temporaryFilesIn (folder.path()), 0);
}

TEST (AtomicTextFileWrite, WritesUtf8WithoutByteOrderMarkAndReplacesTheOldFile)
{
    test::TempFolder folder;
    const auto target = folder.file ("report.json");
    ASSERT_TRUE (target.replaceWithText ("an older and much longer report text"));
    const auto text = juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x86\x92");
    juce::String error;
    ASSERT_TRUE (writeTextFileAtomically (target, text, error)) << error;
    juce::MemoryBlock block;
    ASSERT_TRUE (target.loadFileAsData (block));
    EXPECT_EQ (block.getSize(), text.getNumBytesAsUTF8());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) block.getData(), (int) block.getSize()), text);
    EXPECT_EQ (temporaryFilesIn (folder.path()), 0);
}

TEST (AtomicTextFileWrite, FailuresLeaveTheTargetAndNoTemporaryFile)
{
    test::TempFolder folder;

    // The folder does not exist: the stream's own error.
    juce::String error;
    EXPECT_FALSE (writeTextFileAtomically (folder.file ("missing/out.txt"), "x", error));
    EXPECT_TRUE (error.isNotEmpty());

    // A folder holds the name: it cannot be replaced and stays as it was.
    const auto taken = folder.file ("taken.txt");
    ASSERT_TRUE (taken.getChildFile ("inside").createDirectory());
    error.clear();
    EXPECT_FALSE (writeTextFileAtomically (taken, "x", error));
    EXPECT_EQ (error, "could not replace existing file");
    EXPECT_TRUE (taken.getChildFile ("inside").isDirectory());
    EXPECT_EQ (temporaryFilesIn (folder.path()), 0);
}
} // namespace
} // namespace plinova
