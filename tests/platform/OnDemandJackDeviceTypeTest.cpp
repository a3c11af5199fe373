// The JACK device type that looks for JACK clients only while JACK is the
// chosen type, in a device manager beside a virtual type, with a stand-in for
// the framework's JACK type that counts what a real one would do with the
// JACK library.

#include <gtest/gtest.h>

#include "platform/OnDemandJackAudioIODeviceType.h"
#include "platform/VirtualAudioIODeviceType.h"

namespace plinova
{
namespace
{
// What the stand-in was asked to do: each scan and each device made opens a
// JACK client in the framework's type.
struct JackCalls
{
    int scans = 0;
    juce::StringArray devicesMade;
    bool clientsToList = true; // false: a scan finds no JACK client
};

class StandInJackType final : public juce::AudioIODeviceType
{
public:
    explicit StandInJackType (JackCalls& calls) : juce::AudioIODeviceType ("JACK"), calls_ (calls) {}

    void scanForDevices() override
    {
        ++calls_.scans;
        scanned_ = true;
    }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        if (! scanned_ || ! calls_.clientsToList)
            return {};
        return wantInputNames ? juce::StringArray { "system" } : juce::StringArray { "system", "mixer" };
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        calls_.devicesMade.add (outputName);
        return nullptr; // no JACK server here
    }

    void tellListeners() { callDeviceChangeListeners(); }

private:
    JackCalls& calls_;
    bool scanned_ = false;
};

struct CountingTypeListener final : public juce::AudioIODeviceType::Listener
{
    void audioDeviceListChanged() override { ++changes; }
    int changes = 0;
};

// A manager with the on-demand JACK type first, then a virtual output "Out".
class OnDemandJack : public ::testing::Test
{
public: // the cases of a table run steps on the fixture
    void SetUp() override
    {
        auto standIn = std::make_unique<StandInJackType> (calls);
        jackStandIn = standIn.get();
        auto type = std::make_unique<OnDemandJackAudioIODeviceType> (std::move (standIn), manager);
        jack = type.get();
        manager.addAudioDeviceType (std::move (type));
        VirtualAudioIODevice::Spec out;
        out.name = "Out";
        out.clockMode = VirtualAudioIODevice::ClockMode::manual;
        addVirtualAudioDeviceType (manager, { out });
    }

    void TearDown() override { manager.closeAudioDevice(); }

    static juce::XmlElement savedState (const juce::String& type, const juce::String& device)
    {
        juce::XmlElement state ("DEVICESETUP");
        state.setAttribute ("deviceType", type);
        state.setAttribute ("audioOutputDeviceName", device);
        return state;
    }

    // What the device settings' Rescan does: every type scans and lists.
    juce::StringArray rescan()
    {
        juce::StringArray listed;
        for (auto* type : manager.getAvailableDeviceTypes())
        {
            type->scanForDevices();
            for (const auto& name : type->getDeviceNames (false))
                listed.add (type->getTypeName() + ": " + name);
        }
        return listed;
    }

    JackCalls calls;
    juce::AudioDeviceManager manager;
    StandInJackType* jackStandIn = nullptr;
    OnDemandJackAudioIODeviceType* jack = nullptr;
};
} // namespace

TEST_F (OnDemandJack, NothingAsksJackForItsClientsWhileAnotherTypeIsChosen)
{
    struct Case
    {
        const char* what;
        std::function<void (OnDemandJack&)> run;
    };
    const std::vector<Case> cases {
        { "a first start, no device saved",
          [] (OnDemandJack& t) { EXPECT_EQ (t.manager.initialise (0, 2, nullptr, true), juce::String()); } },
        { "a start on the saved virtual device, then Rescan twice",
          [] (OnDemandJack& t)
          {
              const auto state = savedState ("Virtual", "Out");
              EXPECT_EQ (t.manager.initialise (0, 2, &state, false), juce::String());
              EXPECT_EQ (t.rescan(), juce::StringArray { "Virtual: Out" });
              EXPECT_EQ (t.rescan(), juce::StringArray { "Virtual: Out" });
          } },
        { "a saved device that is gone, falling back to a default",
          [] (OnDemandJack& t)
          {
              const auto state = savedState ("Virtual", "Unplugged");
              t.manager.initialise (0, 2, &state, true);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        calls = {};
        manager.closeAudioDevice();
        c.run (*this);
        EXPECT_EQ (calls.scans, 0);
        EXPECT_TRUE (calls.devicesMade.isEmpty()) << calls.devicesMade.joinIntoString (", ");
        EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Virtual");
        EXPECT_TRUE (jack->getDeviceNames (false).isEmpty());
        EXPECT_EQ (jack->getDefaultDeviceIndex (false), -1);
    }
}

TEST_F (OnDemandJack, ChoosingJackScansItAndRescanScansAgainUntilAnotherTypeIsChosen)
{
    const auto virtualState = savedState ("Virtual", "Out");
    ASSERT_EQ (manager.initialise (0, 2, &virtualState, false), juce::String());
    ASSERT_EQ (calls.scans, 0);

    // The operator picks JACK: its clients are listed at once and its default
    // one is opened, as the framework's type does on its own.
    manager.closeAudioDevice(); // the framework pauses 1.5 s before switching from an open device
    manager.setCurrentAudioDeviceType ("JACK", true);
    EXPECT_EQ (calls.scans, 1);
    EXPECT_EQ (calls.devicesMade.joinIntoString (","), "system");
    EXPECT_EQ (jack->getDeviceNames (false), juce::StringArray ({ "system", "mixer" }));
    EXPECT_EQ (jack->getDeviceNames (true), juce::StringArray { "system" });
    EXPECT_EQ (jack->getDefaultDeviceIndex (false), 0);

    // Rescan with JACK chosen asks JACK again.
    const auto listed = rescan();
    EXPECT_EQ (calls.scans, 2);
    EXPECT_TRUE (listed.contains ("JACK: mixer")) << listed.joinIntoString (", ");

    // Back on the virtual device, Rescan leaves JACK alone and it lists nothing.
    manager.setCurrentAudioDeviceType ("Virtual", true);
    EXPECT_EQ (rescan(), juce::StringArray { "Virtual: Out" });
    EXPECT_EQ (calls.scans, 2);
    EXPECT_TRUE (jack->getDeviceNames (false).isEmpty());
}

TEST_F (OnDemandJack, ASavedJackDeviceIsLookedForAtStart)
{
    const auto state = savedState ("JACK", "mixer");
    manager.initialise (0, 2, &state, false); // the stand-in opens nothing
    EXPECT_EQ (calls.scans, 1);
    EXPECT_EQ (calls.devicesMade.joinIntoString (","), "mixer");
}

TEST_F (OnDemandJack, TheJackTypesDeviceListChangesReachTheManagersListeners)
{
    CountingTypeListener listener;
    jack->addListener (&listener);
    jackStandIn->tellListeners();
    EXPECT_EQ (listener.changes, 1);
    jack->removeListener (&listener);
}

// An auxiliary output's manager follows the primary manager's choice.
TEST (OnDemandJackFollowingAnotherManager, ScansOnlyWhileTheOtherManagerHasJackChosen)
{
    JackCalls primaryCalls, auxCalls;
    juce::AudioDeviceManager primary, aux;
    primary.addAudioDeviceType (std::make_unique<StandInJackType> (primaryCalls));
    aux.addAudioDeviceType (std::make_unique<OnDemandJackAudioIODeviceType> (std::make_unique<StandInJackType> (auxCalls), primary));
    auto* auxJack = aux.getAvailableDeviceTypes().getFirst();
    auxJack->scanForDevices();
    EXPECT_EQ (auxCalls.scans, 0);
    EXPECT_TRUE (auxJack->getDeviceNames (false).isEmpty());

    primary.setCurrentAudioDeviceType ("JACK", false);
    EXPECT_EQ (auxJack->getDeviceNames (false), juce::StringArray ({ "system", "mixer" }));
    EXPECT_EQ (auxCalls.scans, 1);
}

// The program's own types: ALSA, then JACK of the on-demand kind, then the
// virtual one; a manager whose JACK follows another manager's choice.
TEST (OnDemandJackProgramTypes, JackIsOfferedButNotAskedUntilChosen)
{
    const auto before = OnDemandJackAudioIODeviceType::clientsOpened();
    juce::AudioDeviceManager primary, aux;
    addProgramAudioDeviceTypes (primary);
    addProgramAudioDeviceTypes (aux, &primary);
    for (auto* manager : { &primary, &aux })
    {
        juce::StringArray names;
        for (auto* type : manager->getAvailableDeviceTypes())
        {
            type->scanForDevices();
            names.add (type->getTypeName());
            if (type->getTypeName() == "JACK")
            {
                EXPECT_NE (dynamic_cast<OnDemandJackAudioIODeviceType*> (type), nullptr);
                EXPECT_TRUE (type->getDeviceNames (false).isEmpty());
            }
        }
        EXPECT_EQ (names, juce::StringArray ({ "ALSA", "JACK", "Virtual" }));
    }
    EXPECT_EQ (OnDemandJackAudioIODeviceType::clientsOpened(), before);
}

// A scan that finds no JACK client to play to says why, asking once per scan
// whether a server runs at all; one that finds clients, or no scan (JACK not
// chosen), asks nothing and says nothing.
TEST (OnDemandJackWithoutClients, SaysWhyNothingIsListed)
{
    struct Case
    {
        JackServerState server;
        const char* why;
    };
    const Case cases[] = {
        { JackServerState::notRunning, "No JACK server is running" },
        { JackServerState::libraryMissing, "The JACK library is not installed" },
        { JackServerState::running, "The JACK server has no ports to play to" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        JackCalls calls;
        calls.clientsToList = false;
        int probes = 0;
        juce::AudioDeviceManager manager;
        auto type = std::make_unique<OnDemandJackAudioIODeviceType> (std::make_unique<StandInJackType> (calls), manager, [&] {
            ++probes;
            return c.server;
        });
        auto* jack = type.get();
        manager.addAudioDeviceType (std::move (type));
        VirtualAudioIODevice::Spec out;
        out.name = "Out";
        out.clockMode = VirtualAudioIODevice::ClockMode::manual;
        addVirtualAudioDeviceType (manager, { out });
        const auto virtualState = OnDemandJack::savedState ("Virtual", "Out");
        ASSERT_EQ (manager.initialise (0, 2, &virtualState, false), juce::String());
        EXPECT_TRUE (jack->whyNoOutputDevice().isEmpty());
        EXPECT_EQ (probes, 0);

        manager.closeAudioDevice(); // the framework pauses 1.5 s before switching from an open device
        manager.setCurrentAudioDeviceType ("JACK", true);
        EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (jack->whyNoOutputDevice(), c.why);
        EXPECT_EQ (probes, calls.scans);

        // A client appears and Rescan lists it: nothing to explain.
        calls.clientsToList = true;
        jack->scanForDevices();
        EXPECT_TRUE (jack->whyNoOutputDevice().isEmpty());
        EXPECT_EQ (probes, calls.scans - 1);

        // Another type chosen: JACK is forgotten, with its reason.
        calls.clientsToList = false;
        manager.setCurrentAudioDeviceType ("Virtual", true);
        jack->scanForDevices();
        EXPECT_TRUE (jack->whyNoOutputDevice().isEmpty());
        EXPECT_EQ (probes, calls.scans - 1);
        manager.closeAudioDevice();
    }
}
} // namespace plinova
