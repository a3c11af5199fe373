/*
 * Checks that text is escaped for XML and that a journal folder which cannot be opened gives a
 * failed result with no XML and a named error.
 */
#include "platform/SystemJournal.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (SystemJournal, EscapesTextForXml)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    // The bell row expects the control character dropped but tab and newline kept. Its literal is
    // split because "\x07end" would take the e as a further hex digit.
    const Case cases[] = {
        { "a<b>&c", "a&lt;b&gt;&amp;c" },
        { "say \"hi\" it's", "say &quot;hi&quot; it&apos;s" },
        { "tab\tline\nbell\x07" "end", "tab\tline\nbellend" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (escapeXmlText (c.input), juce::String (c.expected)) << c.input;
    EXPECT_EQ (escapeXmlText (juce::String::fromUTF8 ("caf\xc3\xa9")), juce::String::fromUTF8 ("caf\xc3\xa9"));
}

TEST (SystemJournal, MissingJournalFolderIsAnError)
{
    SystemJournalQuery query;
    query.executablePath = "/opt/Plinova/Plinova";
    query.directory = juce::File ("/nonexistent-journal-folder");
    const auto result = readSystemJournal (query, 80, nullptr);
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.xml.isEmpty());
    EXPECT_TRUE (result.error.startsWith ("sd_journal_open failed: ")) << result.error;
}
