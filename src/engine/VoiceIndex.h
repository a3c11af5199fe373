#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace plinova
{
class Voice;

// The command side's view of the engine's 64 voices: which voices carry a
// cart id or an exclusive group, and which are idle, releasing or looping.
// A command that names a cart reaches its voices through one look-up instead
// of a visit to every voice.
//
// Audio thread only; never allocates. Built from the voices before a block's
// commands are applied, and kept current by refreshing every voice a command
// changes (its state, cart, group, looping flag or position).
class VoiceIndex
{
public:
    static constexpr int capacity = 64;
    using Mask = uint64_t;

    // Files every voice afresh.
    void rebuild (const Voice* voices, int count) noexcept;
    // Files voice `index` again after a change.
    void refresh (const Voice& voice, int index) noexcept;

    // Voices that are not idle and carry that cart id (of any Set epoch).
    Mask cartVoices (int32_t cartId) const noexcept { return carts_.find (cartId); }
    // Voices that are not idle and belong to that exclusive group (> 0).
    Mask groupVoices (int32_t group) const noexcept { return group > 0 ? groups_.find (group) : 0; }
    Mask idleVoices() const noexcept { return idle_; }
    Mask releasingVoices() const noexcept { return releasing_; }
    Mask soundingVoices() const noexcept { return ~idle_ & allVoices_; }
    Mask playingVoices() const noexcept { return ~idle_ & ~releasing_ & allVoices_; }

    // The playing voice a trigger takes when none is idle or releasing: the
    // one furthest into its audio among those that do not loop, else among
    // the looping ones (ties: the lower index); -1 when none plays.
    int furthestPlayingVoice() noexcept;

    // Calls f (index) for every voice in the mask, lowest index first. The
    // mask is a copy, so f may refresh the voices it visits.
    template <typename F>
    static void forEach (Mask mask, F&& f) noexcept
    {
        for (; mask != 0; mask &= mask - 1)
            f (lowestVoice (mask));
    }

    static int lowestVoice (Mask mask) noexcept { return std::countr_zero (mask); }

private:
    // Open addressing (linear probing) from a key to the mask of the voices
    // filed under it. A key leaves the table with its last voice; at most 64
    // keys are filed at once, so the table stays at most a quarter full.
    class MaskTable
    {
    public:
        Mask find (int32_t key) const noexcept;
        void add (int32_t key, int voice) noexcept;
        void remove (int32_t key, int voice) noexcept;
        void clear() noexcept;

    private:
        static constexpr int slotCount = 256;
        static constexpr int64_t emptyKey = INT64_MIN;

        struct Entry
        {
            int64_t key = emptyKey;
            Mask mask = 0;
        };

        static int homeSlot (int32_t key) noexcept;
        int slotOf (int32_t key) const noexcept; // the key's slot, or the empty one it would take
        void erase (int slot) noexcept;

        std::array<Entry, slotCount> entries_ {};
    };

    // Sets the take order of one voice.
    void setTakeOrder (int index, int64_t order) noexcept;

    MaskTable carts_;
    MaskTable groups_;
    std::array<int32_t, capacity> cartOf_ {};
    std::array<int32_t, capacity> groupOf_ {};
    // Per voice, what the choice of a playing voice to take compares: not
    // looping before looping, then the position, then the lower index; -1
    // for a voice that does not play. Kept as a tournament: node 1 holds the
    // largest order, node n the larger of nodes 2n and 2n + 1, and the voices
    // are the leaves from node 64 on. The nodes above a changed leaf are
    // brought up to date when the question is asked.
    std::array<int64_t, 2 * capacity> takeOrder_ {};
    Mask changedOrders_ = 0;
    Mask filed_ = 0;
    Mask idle_ = 0;
    Mask releasing_ = 0;
    Mask allVoices_ = 0;
};
} // namespace plinova
