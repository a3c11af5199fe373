/*
 * Lets a test drive the older pad residency code without a sound device, a preload worker or a
 * user interface. ResidencyRig joins a real SetModel and SampleCache to the PadResidency,
 * HotStartController and PreloadScheduler that act on them. A test sets the fakes' public fields
 * as input, calls the code, then reads back the recorded jobs, posted handoffs, refresh counts and
 * log lines. The cache and scheduler clocks move only when a test changes their fields, and
 * delayed calls wait until the test runs them.
 */
#pragma once

#include "common/LogCapture.h"
#include "model/SetModel.h"
#include "residency/HotStartController.h"
#include "residency/ICartWallView.h"
#include "residency/ICueEngine.h"
#include "residency/IMediaDurationSource.h"
#include "residency/IPlannerPathStatus.h"
#include "residency/IPreloadQueue.h"
#include "residency/ISetLoadStatus.h"
#include "residency/PadResidency.h"
#include "residency/PreloadScheduler.h"
#include "residency/SampleCache.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace plinova::test
{
// Counts refreshes instead of drawing, so a test can check how often one was asked for. The
// counters are not reset here; a test compares with an earlier value or sets them to 0 itself.
class FakeCartWall final : public ICartWallView
{
public:
    int activeBankIndex() const override { return active; }
    std::vector<int> visiblePanelBankIndices() const override { return panels; }
    void refreshPadButtons() override { ++padRefreshes; }
    void refreshPadReadinessTags() override { ++tagRefreshes; }

    int active = 0;
    std::vector<int> panels;
    int padRefreshes = 0;
    int tagRefreshes = 0;
};

class FakeStatus final : public ISetLoadStatus
{
public:
    juce::String getSetLoadStageText() const override { return text; }
    void setSetLoadStageText (const juce::String& t) override { text = t; }
    juce::String text;
};

class FakePlanner final : public IPlannerPathStatus
{
public:
    bool isPlannerRuntimeBuilt() const override { return built; }
    bool isPlannerHostAttached() const override { return attached; }
    bool isCartServedByPlanner (int32_t cartId) const override { return served.count (cartId) != 0; }
    bool built = false;
    bool attached = false;
    std::set<int32_t> served;
};

class FakeDurations final : public IMediaDurationSource
{
public:
    int32_t assetDurationMs (const juce::String& id) const override
    {
        // An id with no entry gives 0. addCart makes no entry for a duration of 0 or less, so such
        // a cart reads as 0 too.
        const auto it = ms.find (id);
        return it != ms.end() ? it->second : 0;
    }
    std::map<juce::String, int32_t> ms;
};

// Records every job in order ("head:<id>", "full:<id>", "urgent:<id>").
class FakeQueue final : public IPreloadQueue
{
public:
    // A full, urgent or carried job fills only the first three fields, so its head and trim values
    // are these defaults and say nothing about the call.
    struct Job
    {
        juce::String kind;
        int cartId = 0;
        juce::File file;
        int maxHeadFrames = 0;
        double threshold = 0.0;
        int trimStartMs = 0;
        int trimEndMs = -1;
    };

    void enqueueFull (int id, const juce::File& f) override { jobs.push_back ({ "full", id, f }); }
    void enqueueUrgentFull (int id, const juce::File& f) override { jobs.push_back ({ "urgent", id, f }); }
    void enqueueHead (int id, const juce::File& f, int frames, double threshold, int ts, int te) override
    {
        jobs.push_back ({ "head", id, f, frames, threshold, ts, te });
    }
    void enqueueCarriedFull (int id, const juce::File& f) override { jobs.push_back ({ "carried", id, f }); }
    // Cancelling moves the generation on but leaves jobs as it is, so sequence() still lists what
    // was queued before. The two cancel calls have the same effect here, and gen alone does not
    // tell them apart.
    void cancelAll() override { ++gen; }
    void cancelAllButCarried() override { ++gen; }
    int64_t generation() const override { return gen; }
    void setSampleRate (double r) override { rate = r; }

    std::vector<juce::String> sequence() const
    {
        std::vector<juce::String> s;
        for (const auto& j : jobs)
            s.push_back (j.kind + ":" + juce::String (j.cartId));
        return s;
    }

    std::vector<Job> jobs;
    int64_t gen = 0;
    double rate = 0.0;
};

class FakeEngine final : public ICueEngine
{
public:
    struct Posted
    {
        int32_t voiceIndex;
        uint32_t token;
        // Not owned: this is the pointer given to postHandoff, good only as long as the buffer's
        // owner keeps it.
        SampleBuffer* buffer;
        int32_t crossfade;
    };

    bool isCartPlaying (int32_t id) const override { return playing.count (id) != 0; }
    bool popHandoffRequest (HandoffRequest& out) override
    {
        // Requests come out in the order the test pushed them, one per call. With none left, out
        // keeps its old content.
        if (requests.empty())
            return false;
        out = requests.front();
        requests.erase (requests.begin());
        return true;
    }
    void postHandoff (int32_t v, uint32_t t, SampleBuffer* b, int32_t x) override { posted.push_back ({ v, t, b, x }); }

    std::set<int32_t> playing;
    std::vector<HandoffRequest> requests;
    std::vector<Posted> posted;
};

// A stereo buffer at 48 kHz of the given frames, marked as decoded from `file`.
inline std::unique_ptr<SampleBuffer> makeTestBuffer (int frames, const juce::File& file, float value = 0.1f)
{
    auto b = std::make_unique<SampleBuffer>();
    b->audio.setSize (2, frames);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b->audio.getWritePointer (c), value, frames);
    b->sampleRate = 48000.0;
    // The buffer passes for a whole decode: its source length equals its own, such as 1.0 s for
    // 48000 frames.
    b->lengthSeconds = frames / 48000.0;
    b->sourceLengthSeconds = b->lengthSeconds;
    b->sourceFile = file;
    return b;
}

// The older residency path around a real SetModel and SampleCache, with the
// engine, worker, cart wall, status bar and planner replaced by fakes.
struct ResidencyRig
{
    static constexpr int frames1MiB = 131072; // 2 ch x 131072 x 4 bytes

    ResidencyRig()
    {
        // cacheClock and clock are separate fields. A test that needs time to pass for both the
        // cache and the scheduler must advance both.
        cache.setMillisecondClock ([this] { return cacheClock; });
        residency.setDeviceRate (48000.0);
        // Fixed at the same time that press() records, so by this clock a press has no age.
        residency.cueUsage().setClock ([] { return (int64_t) 1000000; });
        residency.setMediaDurations (&durations);
        residency.setStatusView (&status);
        scheduler.setPlannerPathStatus (&planner);
        // Reads budget on each call, so a test can change it after the rig is built.
        scheduler.setCapabilitiesSource ([this]
        {
            HostProfiler::Capabilities caps;
            caps.sampleCacheBudgetBytes = budget;
            return caps;
        });
        scheduler.setMillisecondClock ([this] { return clock; });
        // Nothing runs here. The delay and the call go in at the same index, so delayedMs[i]
        // belongs to delayed[i], which a test calls by hand.
        scheduler.setDelayedCall ([this] (int ms, std::function<void()> call)
        {
            delayedMs.push_back (ms);
            delayed.push_back (std::move (call));
        });
        scheduler.setSettings (nullptr);
    }

    // A cart with a file (and an asset of the given duration when > 0).
    Cart& addCart (int bankIndex, int slot, int durationMs = 60000)
    {
        auto* cart = model.getOrCreateCart (bankIndex, slot);
        // Only the path is made up and no file is written. A test that needs audio for the cart
        // installs a buffer with installFull.
        cart->filePath = folder.getChildFile ("cue" + juce::String (cart->id) + ".wav").getFullPathName();
        if (durationMs > 0)
        {
            cart->mediaAssetId = "asset-" + juce::String (cart->id);
            durations.ms[cart->mediaAssetId] = durationMs;
        }
        return *cart;
    }

    SampleBuffer* installFull (const Cart& cart, int frames = frames1MiB)
    {
        // The buffer names the cart's own path as its source, so it matches the cart's file. The
        // cache owns it, and the caller gets a plain pointer.
        return cache.installFull (cart.id, makeTestBuffer (frames, juce::File (cart.filePath)));
    }

    void press (const Cart& cart, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            residency.cueUsage().recordPressAt (cart.id, 1000000);
    }

    juce::StringArray linesStarting (const juce::String& prefix) const
    {
        juce::StringArray out;
        for (const auto& l : log.lines())
            if (l.startsWith (prefix))
                out.add (l);
        return out;
    }

    LogCapture log;
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plinova-residency-rig") };
    SetModel model;
    SampleCache cache;
    FakeQueue queue;
    FakeEngine engine;
    FakeCartWall wall;
    FakeStatus status;
    FakePlanner planner;
    FakeDurations durations;
    // These three are built from the members above and from each other, so they must stay in this
    // order and below what they use. Destruction runs the other way and ends the users first.
    PadResidency residency { model, cache, queue, wall };
    HotStartController hotStart { model, cache, queue, engine, residency };
    PreloadScheduler scheduler { model, cache, queue, engine, wall, residency, hotStart };
    uint64_t budget = 0;
    uint32_t clock = 1000;
    uint32_t cacheClock = 1000;
    std::vector<int> delayedMs;
    std::vector<std::function<void()>> delayed;
};
} // namespace plinova::test
