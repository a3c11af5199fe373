#pragma once

#include "residency/CueTopology.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plinova
{
class ShadowPlannerHost;

// The planner feed's own way of registering cues with its host, for a feed
// that has no runtime: carts' cues under their cue keys, and the tiers as
// lists of those cues. Once a runtime is attached (mode runtimeAttached) it
// registers, removes and pushes nothing; only the pads' residency reports
// are still counted.
//
// Message thread.
class CueTopologyBuilder
{
public:
    enum class Mode : int32_t
    {
        registration = 0,
        registrationWithBadgeAccounting = 1,
        runtimeAttached = 2
    };

    struct Counters
    {
        int32_t reports = 0;
        int32_t unboundReports = 0;
        int32_t registrations = 0;
        int32_t pushes = 0;
        int32_t removals = 0;
        int32_t lastPushKind = -1; // 0 plain, 1 urgent, -1 none yet
    };

    // The host must be ok and outlive the builder.
    explicit CueTopologyBuilder (ShadowPlannerHost& host) : host_ (host) {}

    void setMode (Mode mode) noexcept { mode_ = mode; }
    Mode mode() const noexcept { return mode_; }

    // Loads the READY metadata of an asset into the host's cache and notes
    // its media key as loaded; false when the library has no such row.
    bool loadAssetMeta (const juce::String& assetId);
    bool isMetaLoaded (const juce::String& mediaKey) const;

    // Registers (or re-registers) one cart's cue; its region is in frames at
    // the input's rate (48000 when it has none). A trim end below 0 means the
    // end of the media, known from its metadata. False in runtimeAttached
    // mode, for an input without asset, Set or Bank, or for an empty region.
    bool upsert (const CueTopologyInput& input, bool loop);
    // False when the cart is not registered (or in runtimeAttached mode).
    bool remove (int32_t cartId);
    // Forgets every registration with the host; the mode stays.
    void unregisterAll();
    // Hands the host the four tiers of registered carts (unregistered carts
    // are skipped) and wakes the planner; nothing in runtimeAttached mode.
    bool push (const std::vector<int32_t>& active, const std::vector<int32_t>& visible,
               const std::vector<int32_t>& other, bool urgent);

    bool lookup (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const;
    std::vector<int32_t> registeredCarts() const;

    // A pad's shown value: counted, and answered normalised (0 and 1 give 1,
    // 2 and 3 stay, anything else 0). A cart the builder has not registered
    // counts as unbound.
    int reportPadResidency (int32_t cartId, int padValue);
    // Starts the report counters again.
    void resetReporter() noexcept;
    int lastReportedBadge (int32_t cartId) const;

    Counters counters() const noexcept { return counters_; }

private:
    struct Entry
    {
        int32_t slotIndex = -1;
        uint64_t cueId = 0;
        juce::String mediaKey;
        uint64_t cueKeyHash = 0;
        int64_t startFrame = 0;
        int64_t lengthFrames = 0;
    };

    ShadowPlannerHost& host_;
    mutable std::mutex metaMutex_;
    std::unordered_set<juce::String> loadedMetaKeys_;
    std::unordered_map<int32_t, Entry> entries_;
    std::unordered_map<int32_t, int> lastBadge_;
    Counters counters_;
    Mode mode_ = Mode::registration;
};
} // namespace plinova
