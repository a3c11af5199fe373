// JUCE's own folder listings (findChildFiles, the ranged iterator, the child
// count) leave out names that are not UTF-8, as the program's own listings
// do: such a name, made text, would name another file.

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace plinova
{
TEST (JuceFolderListing, NamesThatAreNotUtf8AreLeftOutAndTheRestListed)
{
    test::TempFolder tmp;
    const auto root = tmp.file ("media");
    test::touch (root.getChildFile ("ok.wav"));
    test::touch (root.getChildFile (juce::String (juce::CharPointer_UTF8 ("\xc3\x84rger.wav"))));
    // Names the program cannot show as text: overlong forms of NUL, "." and
    // an overlong three-byte form a thousand times, a lone continuation byte.
    std::string overlong (1000 * 3, '\0');
    for (size_t i = 0; i < overlong.size(); i += 3)
        overlong.replace (i, 3, "\xe0\x81\x81");
    for (const std::string& name : { std::string ("\xc0\x80x.wav"), std::string ("a\xc0\xae.wav"), overlong.substr (0, 240) + ".wav",
                                     std::string ("\x80.wav") })
    {
        const auto path = root.getFullPathName().toStdString() + "/" + name;
        const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE (fd, 0) << path;
        ::close (fd);
    }

    juce::StringArray found;
    for (const auto& f : root.findChildFiles (juce::File::findFiles, false, "*"))
        found.add (f.getFileName());
    found.sort (false);
    juce::StringArray expected;
    expected.add ("ok.wav");
    expected.add (juce::String (juce::CharPointer_UTF8 ("\xc3\x84rger.wav")));
    expected.sort (false);
    EXPECT_EQ (found, expected);

    int ranged = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*.wav"))
        ranged += entry.getFile().existsAsFile() ? 1 : 0;
    EXPECT_EQ (ranged, 2);
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles), 2);
}
} // namespace plinova
