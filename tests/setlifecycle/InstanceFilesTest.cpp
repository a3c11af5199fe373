/*
 * Checks the helpers that put instance state on disk: time text, the stale limit, host comparison,
 * and JSON files written by replacing or by claiming a free name. The time tests switch the time
 * zone of the whole process and put it back afterwards. The file tests look at raw bytes as well
 * as parsed values, because the format ends in a zero byte at which the reader stops.
 */
#include "setlifecycle/InstanceFiles.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace plinova;

namespace
{
// Runs the body with the process's time zone set to the given TZ value.
template <typename Body>
void inTimeZone (const char* tz, Body&& body)
{
    const char* previous = std::getenv ("TZ");
    // Copied before setenv, which may invalidate the text getenv returned. Afterwards the old
    // pointer is only compared with null, to tell an unset variable from an empty one.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv ("TZ", tz, 1);
    ::tzset();
    // A failed ASSERT in the body returns from the lambda only, so the zone is still restored.
    body();
    if (previous != nullptr)
        ::setenv ("TZ", saved.c_str(), 1);
    else
        ::unsetenv ("TZ");
    ::tzset();
}
} // namespace

TEST (InstanceFiles, TimeTextEndsInZOrTheSignedOffsetAndReadsBack)
{
    const juce::int64 ms = 1700000000123;

    inTimeZone ("UTC0", [&]
    {
        EXPECT_EQ (instancefiles::timeText (ms), "2023-11-14T22:13:20.123Z");
    });
    // The sign in a TZ value is reversed: -5:30 means ahead of UTC. So 22:13:20 plus 5:30 becomes
    // 03:43:20 on the next day, written with +05:30.
    inTimeZone ("XYZ-5:30", [&]
    {
        EXPECT_EQ (instancefiles::timeText (ms), "2023-11-15T03:43:20.123+05:30");
        EXPECT_EQ (instancefiles::parseTimeText (instancefiles::timeText (ms)), ms);
    });

    EXPECT_EQ (instancefiles::parseTimeText ("20231114T221320Z"), 1700000000000); // no fraction, no dividers
    // Empty or unreadable text gives 0 and no separate error, so 0 cannot be told apart from the
    // epoch itself.
    EXPECT_EQ (instancefiles::parseTimeText (""), 0);
    EXPECT_EQ (instancefiles::parseTimeText ("yesterday"), 0);
}

TEST (InstanceFiles, StaleAgeIsThirtySeconds)
{
    const juce::int64 now = 1'000'000'000;
    // The limit is inclusive: an age of 29999 ms is still fresh and 30000 ms is stale. A future
    // heartbeat has a negative age and so counts as fresh.
    EXPECT_FALSE (instancefiles::isStale (now - 29999, now));
    EXPECT_TRUE (instancefiles::isStale (now - 30000, now));
    EXPECT_FALSE (instancefiles::isStale (now + 5000, now)); // a heartbeat from the future
}

TEST (InstanceFiles, HostsCompareIgnoringCaseAndEmptyIsThisComputer)
{
    EXPECT_TRUE (instancefiles::isSameHost ("Studio-PC", "studio-pc"));
    // An empty host on either side matches, so a file that names no host is treated as local.
    EXPECT_TRUE (instancefiles::isSameHost ("", "studio-pc"));
    EXPECT_TRUE (instancefiles::isSameHost ("studio-pc", ""));
    EXPECT_FALSE (instancefiles::isSameHost ("studio-pc", "backup-pc"));
}

TEST (InstanceFiles, AtomicWriteIsOneLineWithOneZeroByteAndLeavesNoTemporaryFile)
{
    test::TempFolder folder;
    const auto target = folder.file ("abc.session.json");

    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("schema_version", 1);
    o->setProperty ("name", "quote \" and \\ slash");
    // Too large for 32 bits, so a pid narrowed on the way out or back would show up here.
    o->setProperty ("pid", (juce::int64) 5000000000);
    ASSERT_TRUE (instancefiles::writeJsonAtomically (target, juce::var (o.get())));
    ASSERT_TRUE (instancefiles::writeJsonAtomically (target, juce::var (o.get()))); // replaces

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    const auto* data = static_cast<const char*> (bytes.getData());
    ASSERT_GT (bytes.getSize(), 2u);
    EXPECT_EQ (data[bytes.getSize() - 1], 0);
    // The closing brace right before the last byte shows there is exactly one zero and no line
    // break.
    EXPECT_EQ (data[bytes.getSize() - 2], '}');
    const auto text = juce::String::fromUTF8 (data, (int) bytes.getSize() - 1);
    EXPECT_EQ (text, "{\"schema_version\": 1, \"name\": \"quote \\\" and \\\\ slash\", \"pid\": 5000000000}");

    const auto read = instancefiles::readJsonFile (target);
    EXPECT_EQ ((juce::int64) read["pid"], 5000000000);
    // Two writes leave a single file, so no temporary one stays behind.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles), 1);

    // A default File has no path, and the write reports that as false.
    EXPECT_FALSE (instancefiles::writeJsonAtomically (juce::File(), juce::var (o.get())));
}

TEST (InstanceFiles, ReaderStopsAtTheZeroByteAndRejectsBrokenFiles)
{
    test::TempFolder folder;
    const auto file = folder.file ("x.json");

    // The text before the zero is complete JSON, so the value must still be read despite what
    // follows it.
    juce::MemoryOutputStream withZero;
    withZero << "{\"a\": 1}";
    withZero.writeByte (0);
    withZero << "trailing garbage";
    file.replaceWithData (withZero.getData(), withZero.getDataSize());
    EXPECT_EQ ((int) instancefiles::readJsonFile (file)["a"], 1);

    file.replaceWithText ("{not json");
    // Broken and missing files both read as void, so a caller cannot tell them apart by the
    // result.
    EXPECT_TRUE (instancefiles::readJsonFile (file).isVoid());
    EXPECT_TRUE (instancefiles::readJsonFile (folder.file ("missing.json")).isVoid());
}

TEST (InstanceFiles, ExclusiveWriteFailsWhenTheNameIsTaken)
{
    test::TempFolder folder;
    const auto target = folder.file ("k.lock");
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("instance_id", "first");

    EXPECT_EQ (instancefiles::writeJsonExclusively (target, juce::var (o.get())), instancefiles::ExclusiveWrite::created);
    o->setProperty ("instance_id", "second");
    EXPECT_EQ (instancefiles::writeJsonExclusively (target, juce::var (o.get())), instancefiles::ExclusiveWrite::exists);
    // The losing write must leave the first owner's content alone, and the file count shows it
    // leaves nothing extra in the folder either.
    EXPECT_EQ (instancefiles::readJsonFile (target)["instance_id"].toString(), "first");
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles), 1);
}
