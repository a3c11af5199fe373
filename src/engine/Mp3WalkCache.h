#pragma once

#include "engine/KeptWalks.h"
#include "engine/Mp3ExactLength.h"
#include "platform/OpenedRegularFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova
{
// The frames between two places a walk of an MP3 file keeps (and a reader of
// the file notes of its own).
constexpr int64_t kMp3PlaceEvery = 16;

// What a walk of an MP3 file's frames found (Mp3FrameWalk, from the first
// frame to where the frames end).
struct Mp3Walk
{
    // What probeMp3Length answers.
    Mp3ProbeResult probe;
    // The samples of every frame from the first to where the frames end,
    // whatever ends them (a cut, frames of another rate, bytes in which no
    // frame follows): what ProgramMp3Reader plays. -1 when the walk did not
    // go that far (a file too large to scan, a walk within a reach that goes
    // on).
    int64_t playedSamples = -1;
    int32_t playedRate = 0;
    bool playedCutShort = false;  // they end inside a frame cut short
    bool playedComplete = false;  // one after another, they run to the file's end, or to one trailing tag
    // Why the program does not play the file (its frames are free-format, or
    // change rate); empty when it does.
    juce::String refusal;
    // Where every kMp3PlaceEvery-th frame lies, from the first: kept for a
    // walk to the frames' end (playedSamples 0 or more).
    std::vector<int64_t> places;
};

// The walks of MP3 files made by this process, by the identity of the file
// walked (OpenedFileIdentity: device, inode, size, modification and change
// time, from its open descriptor): a file is walked once however many
// decodes, heads, streams and probes ask for its length, and a reader of it
// reaches any frame from the walk's place before it. Bounded in entries and
// in the places held; the walks used least lately go first. Any thread.
class Mp3WalkCache
{
public:
    static Mp3WalkCache& instance();

    std::shared_ptr<const Mp3Walk> find (const OpenedFileIdentity& file);
    void keep (const OpenedFileIdentity& file, std::shared_ptr<const Mp3Walk> walk);

    static constexpr size_t maxEntries = 512;
    // 8 MiB of places: a ten-hour file at 44.1 kHz has about 86,000.
    static constexpr size_t maxPlaces = (size_t) 1 << 20;

private:
    std::mutex mutex_;
    KeptWalks<Mp3Walk> walks_ { maxEntries, maxPlaces };
};
} // namespace plinova
