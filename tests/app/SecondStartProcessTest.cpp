// A second start of the real program hands its Set file to the running copy
// and ends with what came of it: status 0 once the copy has the Set open, 1
// with the copy's reason when it could not open it, or given only a file
// that is no Set or package, which is not handed over. Its terminal says that
// in one line, and nothing more.

#include "UnopenableSets.h"
#include "app/ProgramProcessFixture.h"
#include "common/LogWait.h"
#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
class SecondStartProcess : public test::ProgramProcessFixture
{
protected:
    // The program with these arguments, its standard error in `errors`.
    std::unique_ptr<test::SpawnedProcess> start (const std::vector<std::string>& arguments, const juce::File& errors) const
    {
        return launchWithBytes (arguments, {}, errors);
    }

    // A Set file of one Bank, named `name` in the test's folder.
    juce::File makeSet (const juce::String& name) const
    {
        const auto file = root.file ("shows/" + name);
        file.getParentDirectory().createDirectory();
        SQLiteSetStore store;
        SetModel model;
        model.reset();
        model.setDisplayName (file.getFileNameWithoutExtension());
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite) && store.save (model)) << store.lastErrorMessage;
        return file;
    }
};

TEST_F (SecondStartProcess, EndsWithZeroOnlyOnceTheRunningCopyHasTheSetOpen)
{
    const auto firstErrors = root.file ("first.err");
    auto first = start ({}, firstErrors);
    ASSERT_TRUE (first->started());
    // The start-up route has opened its own Set: the copy takes files now.
    ASSERT_TRUE (test::logSays (debugLogOf (first->pid()), " phase=total ms="));

    const auto show = makeSet ("Show.plinova");
    struct Case
    {
        const char* what;
        juce::File file;
        int status;
        juce::String answered; // the running copy's answer; none for a Set it opened
    };
    std::vector<Case> cases { { "a Set", show, 0, {} } };
    for (const auto& unopenable : test::makeUnopenableSets (makeSet ("Damaged.plinova")))
        cases.push_back ({ unopenable.what, unopenable.file, 1, unopenable.reason });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto errors = root.file ("second.err");
        auto second = start ({ c.file.getFullPathName().toStdString() }, errors);
        ASSERT_TRUE (second->waitForExit());
        EXPECT_TRUE (second->exitedNormallyWith (c.status)) << second->exitStatus();

        const auto said = errors.loadFileAsString();
        const auto handedOver = "Plinova is already running for this user; handed over " + escapedText (c.file.getFullPathName());
        EXPECT_EQ (said, handedOver + (c.answered.isEmpty() ? "" : "; the running copy answered: " + c.answered) + "\n");
    }
    // What is no Set or package is not handed over: the copy opens nothing
    // else. Given such a file, the start says so and ends with status 1;
    // given only a switch, it had nothing to open.
    const auto wav = root.file ("shows/Opener.wav");
    ASSERT_TRUE (wav.replaceWithText ("RIFF"));
    const struct
    {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        juce::String said;
    } notHandedOver[] = {
        { "an audio file", { wav.getFullPathName().toStdString() }, 1,
          "; nothing handed over: " + escapedText (wav.getFullPathName()) + " is not a Set or a package" },
        { "an audio file and another", { "Intro.mp3", wav.getFullPathName().toStdString() }, 1,
          "; nothing handed over: Intro.mp3 (and 1 more) is not a Set or a package" },
        { "only a switch", { "--a-switch" }, 0, {} },
    };
    for (const auto& c : notHandedOver)
    {
        SCOPED_TRACE (c.what);
        const auto errors = root.file ("second.err");
        auto second = start (c.arguments, errors);
        ASSERT_TRUE (second->waitForExit());
        EXPECT_TRUE (second->exitedNormallyWith (c.status)) << second->exitStatus();
        EXPECT_EQ (errors.loadFileAsString(), "Plinova is already running for this user" + c.said + "\n");
    }

    // The Set handed over first is the one the copy opened.
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), logLineText (" phase=begin file=" + show.getFullPathName())));

    first->signal (SIGTERM);
    ASSERT_TRUE (first->waitForExit());
    EXPECT_TRUE (first->exitedNormallyWithZero()) << first->exitStatus();
    EXPECT_FALSE (firstErrors.loadFileAsString().contains ("shutdown complete")) << firstErrors.loadFileAsString();
    // Ended: its log is whole. It says the shutdown, and never heard of
    // the files not handed over.
    const auto firstLog = debugLog (first->pid());
    EXPECT_TRUE (firstLog.contains ("[app] shutdown complete, threads left besides the message thread: "));
    EXPECT_FALSE (firstLog.contains ("Opener.wav")) << firstLog;
}
} // namespace
} // namespace plinova
