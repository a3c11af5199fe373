/*
 * Wires a preload planner to its services and hands out the media and cue ids they share. One
 * mutex guards the maps between keys and ids. Registering a cue settles its ids first, then writes
 * the topology record and last tells the planner.
 */
#include "residency/host/PlinovaPlannerHost.h"

namespace plinova::host
{
// Members are built in the header's order, and later ones hold references to earlier ones: armer_
// to decoder_, smoothed_ to portable_, planner_ to its services. Keep that order when adding one.
// The clock and readers are dereferenced here, so neither may be null.
PlinovaPlannerHost::PlinovaPlannerHost (PlannerConfig config, Deps deps)
    : config_ (PreloadPlanner::normaliseConfig (config)),
      rate_ (config_.sampleRate),
      topology_ (rate_),
      heat_ (*deps.clock),
      metaStore_ (deps.meta, [this] (uint64_t cueId) { return mediaKeyOfCue (cueId); }),
      decoder_ (*deps.readers, rate_, config_.channels),
      armer_ (decoder_, config_.channels,
              [rate = rate_, seconds = config_.headSeconds] { return (int64_t) (rate * seconds); },
              StreamArmerService::defaultSlotCount, StreamArmerService::ringFramesFor (rate_)),
      smoothed_ (deps.hostInfo != nullptr ? *deps.hostInfo : static_cast<IHostInfo&> (portable_), *deps.clock),
      trampoline_ (deps.uiListener, deps.poster),
      planner_ (config_, topology_, heat_, decoder_, armer_, metaStore_, smoothed_, trampoline_)
{
}

PlinovaPlannerHost::~PlinovaPlannerHost()
{
    // The planner stops first because it works through the other two. Stopping the armer then
    // joins its fill thread while the decoder still exists.
    planner_.stop();
    trampoline_.kill();
    armer_.stop();
}

uint64_t PlinovaPlannerHost::registerMediaKey (const juce::String& mediaKey)
{
    // By the key itself: two keys (paths from a Set) that share a hash are two media.
    std::lock_guard lock (registryMutex_);
    if (const auto it = mediaIdOfKey_.find (mediaKey); it != mediaIdOfKey_.end())
        return it->second;
    const auto id = nextMediaId_++;
    mediaIdOfKey_[mediaKey] = id;
    keyOfMediaId_[id] = mediaKey;
    return id;
}

PlinovaPlannerHost::CueRegistered PlinovaPlannerHost::registerCue (uint64_t cueKeyHash, const juce::String& mediaKey,
                                                                   int64_t startFrame, int64_t lengthFrames,
                                                                   double rate, bool loop)
{
    // Takes registryMutex_ itself, so it must run before the lock below: the mutex is not
    // recursive.
    const auto mediaId = registerMediaKey (mediaKey);
    uint64_t cueId = 0;
    {
        std::lock_guard lock (registryMutex_);
        const auto it = cueOfKeyHash_.find (cueKeyHash);
        if (it != cueOfKeyHash_.end() && it->second.mediaId == mediaId)
        {
            cueId = it->second.cueId;
        }
        else
        {
            // A known key whose media changed also gets a new id: cue 1 on media 1 becomes cue 2
            // on media 2.
            cueId = nextCueId_++;
            cueOfKeyHash_[cueKeyHash] = { cueId, mediaId };
            mediaOfCueId_[cueId] = mediaId;
        }
    }
    // Done outside the lock, because metadata lookups come back through mediaKeyOfCue, which takes
    // it.
    topology_.upsert ({ cueId, mediaId, startFrame, lengthFrames, rate, (uint8_t) (loop ? 1 : 0) });
    TopologyEntry entry;
    entry.cueId = cueId;
    entry.mediaRef = mediaId;
    entry.loop = loop ? 1 : 0;
    return { planner_.registerCue (entry), cueId };
}

void PlinovaPlannerHost::forgetCue (uint64_t cueKeyHash, uint64_t cueId)
{
    {
        std::lock_guard lock (registryMutex_);
        if (const auto it = cueOfKeyHash_.find (cueKeyHash); it != cueOfKeyHash_.end())
        {
            mediaOfCueId_.erase (it->second.cueId);
            // The media id stays registered, so registering this key again gives a new cue id on
            // the same media id.
            cueOfKeyHash_.erase (it);
        }
    }
    topology_.drop (cueId);
}

juce::String PlinovaPlannerHost::mediaKeyOfCue (uint64_t cueId) const
{
    std::lock_guard lock (registryMutex_);
    const auto it = mediaOfCueId_.find (cueId);
    if (it == mediaOfCueId_.end())
        return {};
    const auto key = keyOfMediaId_.find (it->second);
    return key != keyOfMediaId_.end() ? key->second : juce::String();
}
} // namespace plinova::host
