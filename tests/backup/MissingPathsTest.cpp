#include "backup/MissingPaths.h"

#include "common/StdHashCollisions.h"

#include <gtest/gtest.h>

namespace plinova::test
{
// The paths no file answers, each once in the order found, over every
// database of a restore: the list it starts from counts as found, and paths
// built to share the standard hash are told apart.
TEST (MissingPaths, EachPathOnceInTheOrderFound)
{
    juce::StringArray list { "/home/alice/a.wav" };
    MissingPaths missing (list);
    for (const char* path : { "/home/alice/b.wav", "/home/alice/a.wav", "/home/alice/c.wav", "/home/alice/b.wav" })
        missing.add (path);
    EXPECT_EQ (list, juce::StringArray ("/home/alice/a.wav", "/home/alice/b.wav", "/home/alice/c.wav"));

    const auto colliding = StdHashCollisions::make ("/home/alice/Music/", 8, ".wav");
    for (int round = 0; round < 2; ++round)
        for (const auto& path : colliding)
            missing.add (juce::String (path));
    ASSERT_EQ (list.size(), 3 + (int) colliding.size());
    for (size_t i = 0; i < colliding.size(); ++i)
        EXPECT_EQ (list[3 + (int) i].toStdString(), colliding[i]);
}
} // namespace plinova::test
