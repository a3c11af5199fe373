#include <gtest/gtest.h>

#include "platform/ChildFileWithin.h"

namespace plinova
{
TEST (ChildFileWithin, JoinsOnlyPlainPathsThatStayInside)
{
    const juce::File root ("/profile/library/uploads/media");
    struct Case { const char* path; const char* joined; };
    const Case cases[] = {
        { "0000000a/kick.wav", "/profile/library/uploads/media/0000000a/kick.wav" },
        { "a~b/~c.wav", "/profile/library/uploads/media/a~b/~c.wav" },
        { "C/x.wav", "/profile/library/uploads/media/C/x.wav" },
        // Everything juce::File would read as another place, or that climbs out.
        { "~/.profile", "" },
        { "~", "" },
        { "/etc/passwd", "" },
        { "C:/x.wav", "" },
        { "c:x.wav", "" },
        { "a\\..\\..\\x.wav", "" },
        { "a/../../x.wav", "" },
        { "..", "" },
        { "./x.wav", "" },
        { "a//x.wav", "" },
        { "a/", "" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (childFileWithin (root, c.path).getFullPathName(), juce::String (c.joined)) << c.path;
        EXPECT_EQ (isPlainRelativePath (c.path), *c.joined != 0) << c.path;
    }

    EXPECT_EQ (childFileWithin (juce::File(), "a.wav"), juce::File());
}
} // namespace plinova
