// Endpoint sources: the list diff that polling relies on, the state names, the
// fake source, and the machine's source starting and stopping cleanly.

#include "platform/AudioEndpointSource.h"
#include "platform/FakeAudioEndpointSource.h"

#include <gtest/gtest.h>

#include <atomic>

namespace plinova::test
{
namespace
{
    RenderEndpointInfo endpoint (const juce::String& id, uint32_t state = endpointActive, bool isDefault = false)
    {
        RenderEndpointInfo e;
        e.id = id;
        e.friendlyName = id;
        e.state = state;
        e.isDefaultConsole = isDefault;
        return e;
    }

    // Turns each event into one comparable line: kind number, id, the detail if there is one, and
    // flow/role for a default change only. A default change to b reads "3 b render/console".
    juce::StringArray describe (const std::vector<WindowsAudioEndpointEvent>& events)
    {
        juce::StringArray lines;
        for (const auto& e : events)
            lines.add (juce::String (e.kind) + " " + e.endpointId + (e.detail.isNotEmpty() ? " " + e.detail : juce::String())
                       + (e.kind == WindowsAudioEndpointEvent::defaultDeviceChanged ? " " + e.flow + "/" + e.role : juce::String()));
        return lines;
    }
} // namespace

// Compares whole lists, so the order of events counts as well as their content.
TEST (AudioEndpointSource, ListDiffGivesAddedRemovedStateAndDefaultChanges)
{
    struct Case
    {
        const char* name;
        std::vector<RenderEndpointInfo> before, after;
        juce::StringArray expected;
    };
    // In the last case a disappears while b takes over as default: the removal comes first, then
    // the default change, and b gets no state event because it was active in both lists.
    const Case cases[] = {
        { "unchanged", { endpoint ("a", endpointActive, true) }, { endpoint ("a", endpointActive, true) }, {} },
        { "added", { endpoint ("a") }, { endpoint ("a"), endpoint ("b") }, { "0 b" } },
        { "removed", { endpoint ("a"), endpoint ("b") }, { endpoint ("a") }, { "1 b" } },
        { "unplugged", { endpoint ("a") }, { endpoint ("a", endpointUnplugged) }, { "2 a state=unplugged" } },
        { "default moved", { endpoint ("a", endpointActive, true), endpoint ("b") }, { endpoint ("b", endpointActive, true) },
          { "1 a", "3 b render/console" } },
    };
    for (const auto& tc : cases)
        EXPECT_EQ (describe (diffEndpointLists (tc.before, tc.after)), tc.expected) << tc.name;

    EXPECT_EQ (endpointStateName (endpointDisabled), "disabled");
    EXPECT_EQ (endpointStateName (endpointNotPresent), "notpresent");
    // A value without a name comes back as its decimal number.
    EXPECT_EQ (endpointStateName (16), "16");
}

TEST (AudioEndpointSource, FakeDeliversOnlyWhileStarted)
{
    FakeAudioEndpointSource fake;
    int delivered = 0;
    const auto event = makeEndpointStateEvent ("x", endpointActive);
    EXPECT_FALSE (fake.emit (event));
    // Counts only events whose detail is "state=active", so the final 1 checks the text made by
    // makeEndpointStateEvent as well as the delivery.
    ASSERT_TRUE (fake.start ([&] (const WindowsAudioEndpointEvent& e) { delivered += e.detail == "state=active" ? 1 : 0; }));
    EXPECT_TRUE (fake.emit (event));
    fake.stop();
    EXPECT_FALSE (fake.emit (event));
    EXPECT_EQ (delivered, 1);

    // The error is set while the fake is stopped, so it is the next start that fails and reports
    // it.
    fake.setStartError ("no monitor");
    EXPECT_FALSE (fake.start ([] (const WindowsAudioEndpointEvent&) {}));
    EXPECT_EQ (fake.lastError(), "no monitor");
}

// Runs on whatever devices the machine has: an empty list passes, and the number of events is not
// checked.
TEST (AudioEndpointSource, MachineSourceStartsListsAndStops)
{
    auto source = makeSystemAudioEndpointSource (100);
    // Atomic, as the callback may run on another thread. It is destroyed before source, so the
    // source has to be stopped while the counter still exists.
    std::atomic<int> events { 0 };
    ASSERT_TRUE (source->start ([&] (const WindowsAudioEndpointEvent&) { ++events; }));
    const auto endpoints = source->enumerate();
    for (const auto& e : endpoints)
    {
        EXPECT_TRUE (e.id.isNotEmpty());
        EXPECT_TRUE (e.friendlyName.contains (", "));
        EXPECT_EQ (e.state, (uint32_t) endpointActive);
    }
    // The default endpoint is expected at the front of the list.
    if (! endpoints.empty())
    {
        EXPECT_TRUE (endpoints.front().isDefaultConsole);
    }
    // The second call checks that stopping a stopped source does no harm.
    source->stop();
    source->stop();
}
} // namespace plinova::test
