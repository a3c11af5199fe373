/*
 * Answers the residency classes' calls with fixed values, so they can be timed without a real
 * wall, engine or decoder. StubWall reports the visible Banks it was built with, StubEngine says
 * that nothing is playing, and CountingQueue only moves two public counters that a benchmark can
 * read directly.
 */
#pragma once

// Quiet stand-ins for the neighbours of the residency classes, shared by the
// residency benchmarks.

#include "BenchSupport.h"
#include "residency/ICartWallView.h"
#include "residency/ICueEngine.h"
#include "residency/IPreloadQueue.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova::bench
{
class StubWall final : public ICartWallView
{
public:
    explicit StubWall (std::vector<int> visible = {}) : visible_ (std::move (visible)) {}
    int activeBankIndex() const override { return 0; }
    std::vector<int> visiblePanelBankIndices() const override { return visible_; }
    void refreshPadButtons() override {}
    void refreshPadReadinessTags() override {}

private:
    std::vector<int> visible_;
};

class StubEngine final : public ICueEngine
{
public:
    bool isCartPlaying (int32_t) const override { return false; }
    // False with the request left untouched: a loop that pops until false ends at once.
    bool popHandoffRequest (HandoffRequest&) override { return false; }
    void postHandoff (int32_t, uint32_t, SampleBuffer*, int32_t) override {}
};

// Counts the decode jobs it is given and runs none.
class CountingQueue final : public IPreloadQueue
{
public:
    void enqueueFull (int, const juce::File&) override { ++jobs; }
    void enqueueUrgentFull (int, const juce::File&) override { ++jobs; }
    void enqueueHead (int, const juce::File&, int, double, int, int) override { ++jobs; }
    void enqueueCarriedFull (int, const juce::File&) override { ++jobs; }
    // Cancelling moves the generation on but leaves jobs alone, so jobs is the total ever
    // enqueued, not the number pending.
    void cancelAll() override { ++gen; }
    void cancelAllButCarried() override { ++gen; }
    int64_t generation() const override { return gen; }
    void setSampleRate (double) override {}

    int64_t jobs = 0;
    int64_t gen = 0;
};
} // namespace plinova::bench
