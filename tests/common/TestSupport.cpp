#include "common/TestSupport.h"

#include "platform/AppDataPaths.h"

#include <juce_events/juce_events.h>

namespace plinova::test
{
void usePrivateAppDataFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("plinova-test-appdata-" + juce::String (juce::Time::currentTimeMillis())
                                     + "-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    setAppDataFolderOverride (folder);
}

TempFolder::TempFolder()
{
    folder_ = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("plinova-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    folder_.createDirectory();
}

TempFolder::~TempFolder()
{
    folder_.deleteRecursively();
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace plinova::test
