#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "common/TestSupport.h"
#include "platform/X11WindowManagerAtoms.h"

int main (int argc, char** argv)
{
    plinova::internWindowManagerAtoms();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    plinova::test::usePrivateAppDataFolder();
    return RUN_ALL_TESTS();
}
