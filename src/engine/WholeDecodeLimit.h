#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>

namespace plinova
{
// The most decoded audio (32-bit float samples) one whole decode may hold:
// a cue decoded for a press, a preload, an urgent decode, the disk cache's
// copy, the planner's full region, the preview or an analysis that reads a
// file whole. A file longer than that is played from its head and a stream,
// analysed as a stream, or refused with a reason; nothing allocates past it.
//
// The limit comes from the machine's physical memory, or the memory limit of
// the container the program runs in when that is smaller: a quarter of it,
// never below minimumBytes (and never more than a buffer of two channels can
// index). It is in force from the start; a test may set another.
//
// Whole decodes together hold at most totalBytes() (half the physical
// memory, never below the limit of one): each reserves its bytes before it
// allocates and gives them back when its audio is freed, so several long
// cues at once cannot take the machine's memory. Any thread; reserving and
// giving back never lock.
class WholeDecodeLimit
{
public:
    static constexpr uint64_t minimumBytes = 1ull << 30;
    // The bytes of the most frames a juce::AudioBuffer indexes, two float
    // channels each.
    static constexpr uint64_t indexableBytes = (uint64_t) std::numeric_limits<int>::max() * 2u * sizeof (float);

    // A quarter of `physicalBytes`, within minimumBytes .. indexableBytes
    // (minimumBytes when the memory is not known, 0).
    static uint64_t bytesForMemory (uint64_t physicalBytes) noexcept;
    // Half of `physicalBytes`, never below bytesForMemory of it.
    static uint64_t totalBytesForMemory (uint64_t physicalBytes) noexcept;
    // The machine's physical memory (the container's limit when smaller,
    // readSystemMemoryStatus), read once; 0 when it cannot be read.
    static uint64_t physicalMemoryBytes() noexcept;

    // The limit in force.
    static uint64_t bytes() noexcept;
    // Sets the limit in force (a test may set any value above 0). 0 puts the
    // machine's back.
    static void set (uint64_t limitBytes) noexcept;

    // Frames of `channels` float channels the limit holds (at least 1, at
    // most what a juce::AudioBuffer indexes).
    static int64_t frames (int channels) noexcept;

    // The most all whole decodes may hold at once: the total in force, never
    // below bytes().
    static uint64_t totalBytes() noexcept;
    // Sets the total in force (a test may set any value above 0). 0 puts the
    // machine's back.
    static void setTotal (uint64_t totalBytes) noexcept;
    // The bytes whole decodes hold now.
    static uint64_t heldBytes() noexcept;

    // Bytes reserved by one whole decode, given back when it goes (or on
    // release). Moved into whatever holds the decoded audio, so the bytes are
    // given back when the audio is freed, by whoever frees it.
    class Reservation
    {
    public:
        Reservation() noexcept = default;
        ~Reservation() { release(); }
        Reservation (Reservation&& other) noexcept;
        Reservation& operator= (Reservation&& other) noexcept;
        Reservation (const Reservation&) = delete;
        Reservation& operator= (const Reservation&) = delete;

        // Whether the bytes were granted.
        explicit operator bool() const noexcept { return granted_; }
        uint64_t bytes() const noexcept { return bytes_; }
        // Gives the bytes back now (an atomic subtraction).
        void release() noexcept;
        // Keeps no more than `bytes` of it, giving the rest back now: a
        // decode reserved for what its file claims holds what it decoded.
        void shrinkTo (uint64_t bytes) noexcept;
        // Takes the bytes of `other` on as this one's (a decode whose length
        // is not known reserves as it goes): given back with these.
        void merge (Reservation&& other) noexcept;

    private:
        friend class WholeDecodeLimit;
        Reservation (uint64_t bytes) noexcept : bytes_ (bytes), granted_ (true) {}

        uint64_t bytes_ = 0;
        bool granted_ = false;
    };

    // Reserves `bytes` of whole-decoded audio (of `seconds` of audio, for the
    // reason; 0 when not known). Not granted when the whole decodes would hold
    // more than totalBytes(); `refusal` (when given) then receives the reason
    // (tooLongNowText).
    static Reservation reserve (uint64_t bytes, double seconds = 0.0, juce::String* refusal = nullptr);

    // The reason a decode of `seconds` of audio is not made whole, as the
    // program shows and logs it: "too long to hold in memory (2:00:00 of
    // audio needs 2637 MB, the limit is 6024 MB)".
    static juce::String tooLongText (double seconds, uint64_t neededBytes);
    // The reason a decode is not made whole while other whole decodes hold
    // `heldBytes`: "too long to hold in memory now (20:00 of audio needs 439
    // MB, whole decodes hold 11900 MB of the 12048 MB limit)"; without the
    // duration when `seconds` is 0.
    static juce::String tooLongNowText (double seconds, uint64_t neededBytes, uint64_t heldBytes);
    // "whole decodes hold 11900 MB of the 12048 MB limit", of the bytes held now.
    static juce::String heldText();
    // The limit in force in whole megabytes, as the texts give it ("256 MB").
    static juce::String limitText();
    // Bytes in whole megabytes, rounded to the nearest, as the texts give them.
    static juce::String megabytesText (uint64_t bytes);
};
} // namespace plinova
