/*
 * Keeps one current planner host, registers the carts' cues on it and replaces it on request. Two
 * threads take the slow work: one builds a spare host for the device's rate, the other destroys
 * retired hosts. The audio thread reaches the current host through grantToken_ and takes grants
 * that pin a cue slot and count on the host's token. A replaced host waits in parkedHosts_ until
 * that count is zero, then goes to the graveyard. A swap clears the registrations, so the cues
 * must be registered and the topology set again afterwards.
 */
#include "residency/PlannerRuntime.h"

#include "engine/WholeDecodeLimit.h"
#include "residency/CueMetaKeys.h"
#include "residency/ResidencyState.h"
#include "residency/host/CueTopologyProvider.h"

#include <chrono>
#include <cmath>

namespace plinova
{
namespace
{

    // Monotonic, so the differences logged below do not jump when the wall clock is set.
    double nowMs()
    {
        using namespace std::chrono;
        return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
    }

    // Rate and length limit are the only inputs; the rest is the same for each host, so a spare
    // can stand in for one built in turn.
    PlannerConfig configFor (double rate, double maxFullSeconds)
    {
        PlannerConfig c;
        c.sampleRate = rate;
        c.channels = 2;
        c.headSeconds = 3.0;
        c.maxFullSeconds = maxFullSeconds;
        c.reservedCount = 16;
        c.headroomFraction = 0.2;
        c.decodeChunkFrames = 4800;
        c.decodeWorkers = 2;
        c.contractDeadlineSeconds = 5.0;
        c.cueCapacity = 4096;
        return c;
    }

    // Slot reads carry the state as a byte; constexpr lets the result serve as a case label in
    // readinessOf().
    constexpr uint8_t stateOf (ResidencyState s) noexcept { return static_cast<uint8_t> (s); }
} // namespace

size_t PlannerRuntime::CartHash::operator() (int32_t cartId) const noexcept
{
    // FNV-1a over the id's four bytes, lowest first. Going through uint32_t keeps the shifts well
    // defined for negative ids, and shifting makes the result independent of the machine's byte
    // order.
    uint64_t h = 14695981039346656037ull;
    const auto v = (uint32_t) cartId;
    for (int i = 0; i < 4; ++i)
    {
        h ^= (v >> (8 * i)) & 0xffu;
        h *= 1099511628211ull;
    }
    return (size_t) h;
}

// A device rate of zero, below zero or NaN fails the comparison and becomes 48000, so the first
// host is built at a usable rate.
PlannerRuntime::PlannerRuntime (const juce::File& mediaDatabase, uint64_t capacityBytes, double maxFullSeconds,
                                double deviceRate)
    : mediaDatabase_ (mediaDatabase),
      capacityBytes_ (capacityBytes),
      maxFullSeconds_ (maxFullSeconds),
      deviceRate_ (deviceRate > 0.0 ? deviceRate : 48000.0)
{
    // Opened before any host is made, since each host request carries a pointer to this
    // connection. Without a file it stays closed.
    if (mediaDatabase.existsAsFile())
        metaConnection_.open (mediaDatabase);
    // Both threads sleep until there is work, so they can start before the first host exists; the
    // spare is requested only after that host is in place.
    graveyardThread_ = std::thread ([this] { runGraveyard(); });
    spareThread_ = std::thread ([this] { runSpareBuilder(); });
    buildHost();
    requestSpare();
}

PlannerRuntime::~PlannerRuntime()
{
    // Lets go of decodes waiting in DecodeHold::pass(), which could otherwise keep a host from
    // shutting down and block the steps below.
    holdDecodes (false);
    {
        std::lock_guard lock (spareMutex_);
        spareStop_ = true;
    }
    spareWake_.notify_all();
    // Waits for a build under way to finish. With the builder gone, the spare it may have left can
    // be reset without the lock.
    spareThread_.join();
    spare_.reset();
    {
        std::lock_guard lock (graveyardMutex_);
        // The graveyard thread leaves only once its queue is empty, so the join also waits for
        // each retired host to be destroyed.
        graveyardStop_ = true;
    }
    graveyardWake_.notify_all();
    graveyardThread_.join();
    // Parked hosts go whatever their grant counts, and the current one follows, so no grant may
    // still be in use when destruction starts.
    parkedHosts_.clear();
    registrations_.clear();
    grantToken_.store (nullptr);
    currentToken_.reset();
    currentHost_.reset();
    // Closed last, after the hosts that were given a pointer to it are gone.
    metaConnection_.close();
}

// ---- hosts -------------------------------------------------------------------

std::unique_ptr<ShadowPlannerHost> PlannerRuntime::makeHost (double rate)
{
    ShadowPlannerHost::Request request;
    request.owner = &metaConnection_;
    request.hasOwner = true;
    request.capBytes = capacityBytes_;
    // The gate captures decodeHold_ rather than this, so a decode reaches the hold without going
    // through the runtime.
    request.decodeGate = [hold = decodeHold_] { hold->pass(); };
    return ShadowPlannerHost::create (request, configFor (rate, maxFullSeconds_));
}

void PlannerRuntime::installCurrent (std::unique_ptr<ShadowPlannerHost> host, std::unique_ptr<PlannerHostToken> token)
{
    token->host = host.get();
    // A missing or failed host still gets a token, but with a null planner, which the grant
    // methods read as nothing to grant.
    token->planner = host != nullptr && host->isOk() ? &host->plannerHost()->planner() : nullptr;
    // The release store comes after the token's fields are set and pairs with the acquire loads in
    // the grant methods: whoever sees the token also sees its host and planner. The raw pointer
    // stays good when the unique_ptr moves on the next line.
    grantToken_.store (token.get(), std::memory_order_release);
    currentToken_ = std::move (token);
    currentHost_ = std::move (host);
}

void PlannerRuntime::buildHost()
{
    const double rate = deviceRate_.load();
    auto host = makeHost (rate);
    // The pointer is withdrawn before the token it names is freed. The new host was made first, so
    // the old one still exists while it is built.
    grantToken_.store (nullptr, std::memory_order_release);
    currentToken_.reset();
    currentHost_.reset(); // a host that was current dies here
    builtRate_ = rate;
    if (host == nullptr)
        juce::Logger::writeToLog ("[planner] buildHost NULL host (create failed) rate=" + juce::String (rate, 1));
    auto token = std::make_unique<PlannerHostToken>();
    token->generation = nextGeneration_++;
    installCurrent (std::move (host), std::move (token));
}

// Null also for a host that is not ok, so callers need one test before using its planner.
// startPlanner() goes to currentHost_ directly, to read the reason from a host that failed.
ShadowPlannerHost* PlannerRuntime::currentHost() const noexcept
{
    return currentHost_ != nullptr && currentHost_->isOk() ? currentHost_.get() : nullptr;
}

bool PlannerRuntime::isHostAttached() const noexcept { return currentHost_ != nullptr && currentHost_->isAttached(); }

bool PlannerRuntime::startPlanner()
{
    if (currentHost_ == nullptr)
        return false;
    if (currentHost_->startPlanner())
        return true;
    juce::Logger::writeToLog ("[planner] host disabled: " + currentHost_->reason());
    return false;
}

void PlannerRuntime::detachHost()
{
    if (currentHost_ != nullptr)
        currentHost_->detach();
}

int32_t PlannerRuntime::hostGeneration() const noexcept { return currentToken_ != nullptr ? currentToken_->generation : 0; }

int32_t PlannerRuntime::liveGrantCount() const noexcept
{
    return currentToken_ != nullptr ? currentToken_->outstandingGrants.load() : 0;
}

// Grants taken before a swap and not yet released, over all parked hosts; while a host's share is
// above zero it cannot be reaped.
int32_t PlannerRuntime::parkedOutstandingGrants() const noexcept
{
    int32_t sum = 0;
    for (const auto& slot : parkedHosts_)
        sum += slot->token->outstandingGrants.load();
    return sum;
}

int32_t PlannerRuntime::graveyardDepth() const
{
    std::lock_guard lock (graveyardMutex_);
    return (int32_t) graveyard_.size();
}

// Records the new rate and discards the spare, but leaves the current host running;
// isHostRateStale() then answers true until a host for the new rate is installed. Changes of up to
// 1 Hz are ignored, as from 48000 to 48000.5, and so are NaN, zero and negative rates.
bool PlannerRuntime::onDeviceRateChanged (double rate)
{
    if (! (rate > 0.0) || std::abs (rate - deviceRate_.load()) <= 1.0)
        return false;
    deviceRate_.store (rate);
    std::unique_ptr<HostSlot> stale;
    {
        std::lock_guard lock (spareMutex_);
        stale = std::move (spare_);
    }
    // Retired outside spareMutex_, so the two locks are not nested and the host is destroyed on
    // the graveyard thread, not here.
    if (stale != nullptr)
        retire (std::move (stale));
    juce::Logger::writeToLog ("[planner] deviceRateChanged newRate=" + juce::String (rate, 1));
    return true;
}

bool PlannerRuntime::isHostRateStale() const noexcept { return std::abs (deviceRate_.load() - builtRate_) > 1.0; }

bool PlannerRuntime::isPlannerIdle() const
{
    auto* host = currentHost();
    return host == nullptr || host->plannerHost()->planner().isIdle();
}

// Call it only once PlannerHostParkWait has answered swap: a trigger still being applied could
// otherwise be reading the old host before its grant is counted.
void PlannerRuntime::parkAndSwapHost()
{
    auto parked = std::make_unique<HostSlot>();
    // New grants stop first. Token and host then move together into one slot, because grants
    // already taken point to the token and to samples the host keeps.
    grantToken_.store (nullptr, std::memory_order_release);
    parked->token = std::move (currentToken_);
    parked->host = std::move (currentHost_);
    parkedHosts_.push_back (std::move (parked));
    // Slot indexes and cue ids belong to the old host and mean nothing on the next one.
    registrations_.clear();
    registeredAssets_.clear();

    std::unique_ptr<HostSlot> spare;
    {
        std::lock_guard lock (spareMutex_);
        spare = std::move (spare_);
    }
    // A spare built for a rate the device has since left is never used.
    if (spare != nullptr && spare->host != nullptr && std::abs (spare->sampleRate - deviceRate_.load()) > 1.0)
    {
        juce::Logger::writeToLog ("[planner-spare] dropped built=" + juce::String (spare->sampleRate, 1)
                                  + " device=" + juce::String (deviceRate_.load(), 1));
        // Leaves spare null, so the test below falls through to building in turn.
        retire (std::move (spare));
    }
    if (spare != nullptr && spare->host != nullptr)
    {
        auto token = std::move (spare->token);
        // The builder leaves the token unnumbered. Numbering it here makes generations follow the
        // order of installation and keeps nextGeneration_ off the builder's thread.
        token->generation = nextGeneration_++;
        builtRate_ = spare->sampleRate;
        // Copied out because the token has moved away by the time the log line needs it.
        const auto generation = token->generation;
        installCurrent (std::move (spare->host), std::move (token));
        ++spareHits_;
        juce::Logger::writeToLog ("[planner-spare] hit gen=" + juce::String (generation) + " (in-turn buildHost skipped)");
    }
    else
    {
        // Reached with no spare, or with one whose host could not be created.
        spare.reset();
        const auto start = nowMs();
        buildHost();
        ++spareMisses_;
        juce::Logger::writeToLog ("[planner-spare] miss inTurnBuildMs=" + juce::String (nowMs() - start, 2));
    }
    // Either way the spare slot is now empty, so the next swap gets a new build ordered.
    requestSpare();
}

// Hands over at most limit hosts, oldest first, passing those with grants out. With counts 0, 2, 0
// and a limit of 1, the first goes now and the third on the next call, while the second stays
// until its grants are released.
int32_t PlannerRuntime::reapParkedHosts (int32_t limit)
{
    int32_t handed = 0;
    for (auto it = parkedHosts_.begin(); it != parkedHosts_.end() && handed < limit;)
    {
        if ((*it)->token->outstandingGrants.load() != 0)
        {
            ++it;
            continue;
        }
        retire (std::move (*it));
        it = parkedHosts_.erase (it);
        ++handed;
    }
    return handed;
}

// Destroys the current host at once on the calling thread, with no parking and no use of the
// spare. No grant may be out and no trigger may be in progress when it is called.
void PlannerRuntime::resetHost()
{
    grantToken_.store (nullptr, std::memory_order_release);
    currentToken_.reset();
    currentHost_.reset();
    registrations_.clear();
    registeredAssets_.clear();
    buildHost();
    requestSpare();
}

void PlannerRuntime::dropRegistrationsAfterSkippedPark()
{
    registrations_.clear();
    registeredAssets_.clear();
    // The registrations are gone already, so the push leaves the kept host with four empty lists.
    setTopology ({}, {}, {}, {}, true);
}

void PlannerRuntime::requestSpare()
{
    {
        std::lock_guard lock (spareMutex_);
        // One request at a time: the flag stays set until a fitting spare is stored, so repeated
        // calls do not queue further builds.
        if (spareStop_ || spareRequested_ || spare_ != nullptr)
            return;
        spareRequested_ = true;
    }
    spareWake_.notify_one();
}

bool PlannerRuntime::isSpareBuildPending() const
{
    std::lock_guard lock (spareMutex_);
    return spareRequested_;
}

void PlannerRuntime::setSpareBuildGate (std::function<void (double rate)> gate)
{
    std::lock_guard lock (spareMutex_);
    spareBuildGate_ = std::move (gate);
}

void PlannerRuntime::DecodeHold::pass()
{
    std::unique_lock lock (mutex);
    // The predicate is tested before sleeping and after each wake, so an open gate lets a decode
    // straight through and a spurious wake does not.
    released.wait (lock, [this] { return ! held; });
}

void PlannerRuntime::holdDecodes (bool held)
{
    {
        std::lock_guard lock (decodeHold_->mutex);
        decodeHold_->held = held;
    }
    // Several decodes may be waiting, so all are woken; when the hold is being set, they see held
    // and sleep again.
    decodeHold_->released.notify_all();
}

void PlannerRuntime::retire (std::unique_ptr<HostSlot> slot)
{
    {
        std::lock_guard lock (graveyardMutex_);
        graveyard_.push_back (std::move (slot));
    }
    graveyardWake_.notify_one();
}

// Looks every 2 ms and requests nothing itself, so without a pending build it runs out the time. A
// timeout of 0 answers false even when a spare is ready, as the loop is not entered.
bool PlannerRuntime::waitForSpare (int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < until)
    {
        {
            std::lock_guard lock (spareMutex_);
            if (spare_ != nullptr)
                return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

void PlannerRuntime::runSpareBuilder()
{
    for (;;)
    {
        {
            std::unique_lock lock (spareMutex_);
            // The request flag is not cleared on waking, only when a spare is stored, so a dropped
            // build goes round again without another notify.
            spareWake_.wait (lock, [this] { return spareRequested_ || spareStop_; });
            if (spareStop_)
                return;
        }
        const auto start = nowMs();
        // Read once: the build, the slot's label and the staleness test below must all speak of
        // the same rate.
        const double rate = deviceRate_.load();
        std::function<void (double)> gate;
        {
            std::lock_guard lock (spareMutex_);
            // Copied so the gate runs without the lock; a gate that blocks then does not hold up a
            // swap or a rate change.
            gate = spareBuildGate_;
        }
        if (gate)
            gate (rate);
        auto slot = std::make_unique<HostSlot>();
        // Built outside the lock, since this is the slow step the thread exists to take off the
        // swap.
        slot->host = makeHost (rate);
        slot->token = std::make_unique<PlannerHostToken>();
        slot->sampleRate = rate;
        std::unique_ptr<HostSlot> old;
        bool stale = false;
        {
            // The device's rate is written before a rate change empties the
            // spare slot under this lock: a build the change overtook is seen
            // here, or its spare is taken out by the change itself.
            std::lock_guard lock (spareMutex_);
            // A build begun at 44100 while the device moved to 48000 differs by 3900 and is
            // dropped.
            stale = std::abs (deviceRate_.load() - rate) > 1.0;
            if (stale)
            {
                // Dropped; the request stands, so the next turn builds for
                // the device's rate.
                old = std::move (slot);
            }
            else
            {
                old = std::move (spare_);
                spare_ = std::move (slot);
                spareRequested_ = false;
            }
        }
        // Destroying a host can take long, so it waits until the lock is released.
        old.reset();
        if (stale)
            juce::Logger::writeToLog ("[planner-spare] dropped built=" + juce::String (rate, 1)
                                      + " device=" + juce::String (deviceRate_.load(), 1));
        else
            juce::Logger::writeToLog ("[planner-spare] built off-MT ms=" + juce::String (nowMs() - start, 2));
    }
}

// Destroys retired hosts one at a time. The stop flag alone does not end the loop: it returns only
// when woken with an empty queue, so hosts retired before the stop are still destroyed.
void PlannerRuntime::runGraveyard()
{
    for (;;)
    {
        // Declared outside the locked block so that the host is destroyed with the mutex free and
        // retire() is not held up.
        std::unique_ptr<HostSlot> slot;
        {
            std::unique_lock lock (graveyardMutex_);
            graveyardWake_.wait (lock, [this] { return ! graveyard_.empty() || graveyardStop_; });
            if (graveyard_.empty())
                return;
            slot = std::move (graveyard_.front());
            graveyard_.pop_front();
        }
        const auto start = nowMs();
        slot.reset();
        const auto ms = nowMs() - start;
        juce::Logger::writeToLog ("[planner-graveyard] destroyed host off-MT ms=" + juce::String (ms, 2)
                                  + " depthAfter=" + juce::String (graveyardDepth()));
    }
}

// ---- cues ----------------------------------------------------------------------

bool PlannerRuntime::registerMediaFile (const juce::String& assetId, const juce::File& playable)
{
    auto* host = currentHost();
    if (host == nullptr || assetId.isEmpty())
        return false;
    const auto key = CueMetaKeys::mediaKeyForAsset (assetId);
    host->registerMediaFile (key, playable);
    if (host->meta() != nullptr)
        host->meta()->ensure (key);
    // The set feeds the asset count in the statistics; a repeated asset counts once.
    registeredAssets_.insert (assetId);
    return true;
}

void PlannerRuntime::unregister (const CueRegistration& registration)
{
    if (auto* host = currentHost())
        host->plannerHost()->forgetCue (registration.cueKeyHash, registration.cueId);
}

// Turns the trim points into frames, registers the cue with the host and remembers the answer
// under the cart. Input that fails the checks, a NaN rate included, answers false and leaves an
// earlier registration of the cart untouched.
bool PlannerRuntime::upsertCue (int32_t cartId, const juce::String& setIdentity, const juce::String& stableBankId,
                                int32_t slot, const juce::String& assetId, int32_t trimStartMs, int32_t trimEndMs,
                                double sampleRate, bool loop)
{
    auto* host = currentHost();
    if (host == nullptr || assetId.isEmpty() || setIdentity.isEmpty() || stableBankId.isEmpty() || slot < 0
        || cartId < 0 || trimStartMs >= trimEndMs || ! (sampleRate > 0.0))
        return false;

    const auto cueKeyHash = CueMetaKeys::cueKeyHash (CueMetaKeys::cueKey (setIdentity, stableBankId, slot));
    const auto mediaKey = CueMetaKeys::mediaKeyForAsset (assetId);
    // A trim from 1500 to 4000 ms at 48000 Hz starts at frame 72000 and is 120000 frames long.
    const int64_t startFrame = trimStartMs < 1 ? 0 : (int64_t) std::llround ((double) trimStartMs / 1000.0 * sampleRate);
    // Measured from the clamped start: -200 to 1000 ms gives 48000 frames at 48000 Hz, not 57600.
    // A range wholly below zero gives 0.
    const int64_t lengthFrames
        = (int64_t) std::llround ((double) std::max (trimEndMs - std::max (trimStartMs, 0), 0) / 1000.0 * sampleRate);

    const auto existing = registrations_.find (cartId);
    const bool had = existing != registrations_.end();
    const bool sameRegion = had && existing->second.startFrame == startFrame && existing->second.lengthFrames == lengthFrames;
    // A cue with another region is forgotten before the new one is registered; with the same
    // region the old registration stays and the host may answer with the same id.
    if (had && ! sameRegion)
        unregister (existing->second);

    const auto answered
        = host->plannerHost()->registerCue (cueKeyHash, mediaKey, startFrame, lengthFrames, sampleRate, loop);
    // Same region but a new id: the old id leaves the topology, so the planner's lists do not go
    // on naming a cue this cart no longer uses.
    if (had && sameRegion && answered.cueId != existing->second.cueId)
        host->plannerHost()->topology().drop (existing->second.cueId);

    CueRegistration r;
    r.slotIndex = answered.slotIndex;
    r.cueId = answered.cueId;
    r.startFrame = startFrame;
    r.lengthFrames = lengthFrames;
    r.sampleRate = sampleRate;
    r.cueKeyHash = cueKeyHash;
    r.loop = loop;
    registrations_[cartId] = r;
    return true;
}

void PlannerRuntime::removeCue (int32_t cartId)
{
    // Without a usable host the registration is kept; the swap and reset paths clear the map
    // themselves.
    if (currentHost() == nullptr)
        return;
    const auto it = registrations_.find (cartId);
    if (it == registrations_.end())
        return;
    unregister (it->second);
    registrations_.erase (it);
}

bool PlannerRuntime::lookupCue (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const
{
    const auto it = registrations_.find (cartId);
    if (it == registrations_.end())
        return false;
    slotIndex = it->second.slotIndex;
    cueId = it->second.cueId;
    return true;
}

bool PlannerRuntime::lookupCueForPad (int32_t cartId, const juce::String& setIdentity, const juce::String& stableBankId,
                                      int32_t slot, int32_t& slotIndex, uint64_t& cueId) const
{
    const auto it = registrations_.find (cartId);
    // The key hash is compared as well as the cart id, because ids repeat between Sets: a cart
    // registered under another Set, bank or slot must not answer for this pad.
    if (it == registrations_.end()
        || it->second.cueKeyHash != CueMetaKeys::cueKeyHash (CueMetaKeys::cueKey (setIdentity, stableBankId, slot)))
        return false;
    slotIndex = it->second.slotIndex;
    cueId = it->second.cueId;
    return true;
}

bool PlannerRuntime::isCueLooping (int32_t cartId) const
{
    const auto it = registrations_.find (cartId);
    return it != registrations_.end() && it->second.loop;
}

// Translates carts into the host's cue ids, limits the long cues in the active tier and tells the
// planner thread that the lists were replaced. Does nothing without a usable host.
void PlannerRuntime::setTopology (const std::vector<int32_t>& active, const std::vector<int32_t>& visible,
                                  const std::vector<int32_t>& spare, const std::vector<int32_t>& other, bool urgent)
{
    auto* host = currentHost();
    if (host == nullptr)
        return;

    std::vector<int32_t> activeCarts, overflow;
    int longCues = 0;
    for (const auto cartId : active)
    {
        const auto it = registrations_.find (cartId);
        // Long means over maxFullSeconds_, or over the whole-decode limit once converted to the
        // device's rate: 1323000 frames at 44100 Hz last 30 seconds and count as 1440000 at 48000.
        // A cart without a registration is not long.
        const bool isLong = it != registrations_.end() && it->second.sampleRate > 0.0 && it->second.lengthFrames > 0
                         && ((double) it->second.lengthFrames / it->second.sampleRate > maxFullSeconds_
                             || (double) it->second.lengthFrames / it->second.sampleRate * deviceRate_.load()
                                    > (double) WholeDecodeLimit::frames (2));
        if (isLong)
        {
            // The first 16 long cues in the caller's order stay active, and the 17th goes to the
            // visible tier. Short cues are not counted and stay active.
            if (longCues >= 16)
            {
                overflow.push_back (cartId);
                continue;
            }
            ++longCues;
        }
        activeCarts.push_back (cartId);
    }
    // Overflow goes behind the caller's own visible carts, whose order is kept.
    std::vector<int32_t> visibleCarts = visible;
    visibleCarts.insert (visibleCarts.end(), overflow.begin(), overflow.end());

    auto toCues = [this] (const std::vector<int32_t>& carts) {
        std::vector<uint64_t> cues;
        cues.reserve (carts.size());
        // Carts without a registration drop out here, so a list may be shorter than the one passed
        // in.
        for (const auto cartId : carts)
            if (const auto it = registrations_.find (cartId); it != registrations_.end())
                cues.push_back (it->second.cueId);
        return cues;
    };
    auto activeCues = toCues (activeCarts);
    // Counted before the list is moved away, and in cues rather than carts.
    activeCueCount_ = (int32_t) activeCues.size();
    ++(urgent ? urgentTopologyPushes_ : plainTopologyPushes_);
    // The lists are in place before the command is posted, so the planner thread finds the new
    // ones when it takes the command.
    host->plannerHost()->topology().setLists (std::move (activeCues), toCues (visibleCarts), toCues (spare), toCues (other));
    PlannerCommand command;
    command.kind = urgent ? PlannerCommand::topologyReplacedAlt : PlannerCommand::topologyReplaced;
    host->plannerHost()->planner().postCommand (command);
}

// ---- readiness and statistics --------------------------------------------------

ReadinessBadge PlannerRuntime::readinessOf (int32_t cartId) const
{
    auto* host = currentHost();
    if (host == nullptr)
        return ReadinessBadge::Empty;
    const auto it = registrations_.find (cartId);
    if (it == registrations_.end())
        return ReadinessBadge::Empty;
    auto& planner = host->plannerHost()->planner();
    const auto index = it->second.slotIndex;
    // An index outside the planner's capacity is not looked up and reads as state 0.
    const uint8_t state = index >= 0 && index < planner.config().cueCapacity ? planner.residencyOf (index) : 0;
    switch (state)
    {
        case stateOf (ResidencyState::MetaOnly): return ReadinessBadge::MetaOnly;
        // A cue on its way from head to stream keeps the HeadReady badge until the stream is
        // armed.
        case stateOf (ResidencyState::HeadReady):
        case stateOf (ResidencyState::Promoting): return ReadinessBadge::HeadReady;
        case stateOf (ResidencyState::StreamArmed): return ReadinessBadge::StreamArmed;
        case stateOf (ResidencyState::FullReady): return ReadinessBadge::FullReady;
        case stateOf (ResidencyState::Faulted): return ReadinessBadge::Faulted;
        case stateOf (ResidencyState::Empty):
        {
            // An empty slot may still have its media's metadata: the cue id leads to the media
            // key, and a lookup that answers non-zero lifts the badge to MetaOnly.
            const auto key = host->plannerHost()->metaStore().mediaKeyOfCue (it->second.cueId);
            CueMeta meta;
            if (key.isNotEmpty() && host->meta() != nullptr && host->meta()->lookup (key, meta) != 0)
                return ReadinessBadge::MetaOnly;
            return ReadinessBadge::Empty;
        }
        default: return ReadinessBadge::Empty;
    }
}

// Compares the planner's readiness for a cart with the older tag for it, and logs the fault
// counters at most about every two seconds. Each sample ends in exactly one of unbound, faulted,
// incomparable, agree, ahead or behind, so those six add up to abSamples_.
void PlannerRuntime::logFaultStats (int32_t cartId, int olderTag)
{
    auto* host = currentHost();
    if (host == nullptr)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    if (lastFaultStatsMs_ == 0 || now - lastFaultStatsMs_ > 1999)
    {
        // Zero means nothing logged yet, so a counter reading of 0 is stored as 1.
        lastFaultStatsMs_ = now == 0 ? 1 : now;
        const auto stats = host->plannerHost()->planner().statsSnapshot();
        const auto armer = host->plannerHost()->armer().counters();
        juce::Logger::writeToLog ("[planner.faultstats] epoch=" + juce::String (host->listener().id) + " faults="
                                  + juce::String ((juce::uint64) stats.faults) + " allocFails=" + juce::String ((juce::uint64) stats.allocFailures)
                                  + " armFailures=" + juce::String ((juce::uint64) armer.armFailures) + " arms="
                                  + juce::String ((juce::uint64) armer.arms) + " streamDecodeFails="
                                  + juce::String ((juce::uint64) armer.streamDecodeFails) + " loopWraps="
                                  + juce::String ((juce::uint64) armer.loopWraps) + " residentMB="
                                  + juce::String ((juce::uint64) (statsSnapshot().residentBytes >> 20)));
    }

    ++abSamples_;
    if (registrations_.find (cartId) == registrations_.end())
    {
        ++abUnbound_;
        return;
    }
    // Both sides are brought to one scale: 0 for metadata, 1 for a head or stream, 2 for a whole
    // cue, -1 for nothing comparable.
    int plannerTier = -1;
    switch (readinessOf (cartId))
    {
        case ReadinessBadge::MetaOnly: plannerTier = 0; break;
        case ReadinessBadge::HeadReady:
        case ReadinessBadge::StreamArmed: plannerTier = 1; break;
        case ReadinessBadge::FullReady: plannerTier = 2; break;
        case ReadinessBadge::Faulted: ++abFaulted_; return;
        default: break;
    }
    int olderTier = -1;
    if (olderTag == 0 || olderTag == 1)
        olderTier = 0;
    else if (olderTag == 2)
        olderTier = 1;
    else if (olderTag == 3)
        olderTier = 2;
    // Tag 3 against HeadReady is 2 against 1 and counts as behind; tag 2 against FullReady is 1
    // against 2 and counts as ahead.
    if (plannerTier < 0 || olderTier < 0)
        ++abIncomparable_;
    else if (plannerTier == olderTier)
        ++abAgree_;
    else if (olderTier < plannerTier)
        ++abAhead_;
    else
        ++abBehind_;
}

// The sample and push counters belong to the runtime, so they carry on across host swaps;
// residentBytes describes the current host alone and keeps its default without one.
PlannerRuntimeStats PlannerRuntime::statsSnapshot() const
{
    PlannerRuntimeStats s;
    auto* host = currentHost();
    s.hostOk = host != nullptr;
    s.hostAttached = isHostAttached();
    s.registeredAssetCount = (int32_t) registeredAssets_.size();
    s.registrationCount = (int32_t) registrations_.size();
    s.capacityBytes = capacityBytes_;
    s.samples = abSamples_;
    s.agree = abAgree_;
    s.ahead = abAhead_;
    s.behind = abBehind_;
    s.unbound = abUnbound_;
    s.faulted = abFaulted_;
    s.incomparable = abIncomparable_;
    s.urgentTopologyPushes = urgentTopologyPushes_;
    s.plainTopologyPushes = plainTopologyPushes_;
    s.activeCueCount = activeCueCount_;
    if (host != nullptr)
    {
        const auto& r = host->plannerHost()->planner().residentBytes();
        s.residentBytes = r.total();
    }
    return s;
}

// ---- the media library's database ----------------------------------------------

void PlannerRuntime::closeMediaDatabase() { metaConnection_.close(); }

// The connection object stays the same and only its file changes, so the pointer the hosts were
// given remains valid. If the new file does not exist, the connection is left closed.
void PlannerRuntime::reopenMediaDatabase (const juce::File& databaseFile)
{
    mediaDatabase_ = databaseFile;
    metaConnection_.close();
    if (databaseFile.existsAsFile())
        metaConnection_.open (databaseFile);
}

// ---- audio thread: grants ------------------------------------------------------

bool PlannerRuntime::slotRead (PreloadPlanner* planner, int32_t slot, uint64_t key, CueSlotRead& out,
                               CueSlot*& cue) const noexcept
{
    // Slots from registeredCount() up hold no registered cue, so an index there is refused before
    // the array is touched.
    if (planner == nullptr || slot < 0 || slot >= planner->registeredCount())
        return false;
    cue = &planner->slots()[slot];
    // The key must match the slot's cue, so a trigger queued for another cue or an earlier host
    // gets nothing.
    if (cue->cueId != key)
        return false;
    // On true the slot is pinned and the caller owes one unpin(), at once or through
    // releaseGrant(). On false nothing is owed.
    return cue->pinAndRead (out);
}

PlannerGrant PlannerRuntime::acquireFullGrant (int32_t slot, uint64_t key) noexcept
{
    PlannerGrant g;
    auto* token = grantToken_.load (std::memory_order_acquire);
    CueSlotRead read;
    CueSlot* cue = nullptr;
    if (token == nullptr || ! slotRead (token->planner, slot, key, read, cue))
        return g;
    // The pin succeeded but the cue is not whole in memory, so the pin goes back before the empty
    // grant is returned.
    if (read.state != stateOf (ResidencyState::FullReady) || read.full == nullptr)
    {
        cue->unpin();
        return g;
    }
    g.cue = cue;
    // Raw pointers into the region: the grant carries no ownership and relies on the slot's pin
    // until releaseGrant().
    g.fullSamples = read.full->samples.get();
    g.channels = read.full->channels;
    g.frames = read.full->filledFrames;
    g.sampleRate = read.full->sampleRate;
    g.isFull = true;
    g.token = token;
    // From here the host cannot be reaped, even if it is parked while the voice still plays.
    token->outstandingGrants.fetch_add (1);
    return g;
}

// Takes over the pin its caller already holds and adds the token count, so stream and head grants
// are released the same way as full ones.
PlannerGrant PlannerRuntime::headGrantOf (CueSlot* cue, const AudioRegion& head, PlannerHostToken* token) noexcept
{
    PlannerGrant g;
    g.cue = cue;
    g.headSamples = head.samples.get();
    g.headFrames = head.filledFrames;
    g.channels = head.channels;
    g.sampleRate = head.sampleRate;
    g.token = token;
    token->outstandingGrants.fetch_add (1);
    return g;
}

PlannerGrant PlannerRuntime::acquireStreamGrant (int32_t slot, uint64_t key) noexcept
{
    PlannerGrant g;
    auto* token = grantToken_.load (std::memory_order_acquire);
    CueSlotRead read;
    CueSlot* cue = nullptr;
    if (token == nullptr || ! slotRead (token->planner, slot, key, read, cue))
        return g;
    auto* stream = host::StreamSlot::fromHandle (read.stream);
    // A stream serves one voice from its beginning. Once frames have been read it no longer joins
    // up with the end of the head, so it is refused.
    if (read.state != stateOf (ResidencyState::StreamArmed) || read.head == nullptr || stream == nullptr
        || stream->readFrames.load() != 0)
    {
        cue->unpin();
        return g;
    }
    g = headGrantOf (cue, *read.head, token);
    g.stream = read.stream;
    g.isStream = true;
    return g;
}

// The fallback when only the head can be used: it refuses a cue that a full or stream grant would
// serve better. If the armed stream has already been read from, the head is still granted.
PlannerGrant PlannerRuntime::acquireHeadGrant (int32_t slot, uint64_t key) noexcept
{
    PlannerGrant g;
    auto* token = grantToken_.load (std::memory_order_acquire);
    CueSlotRead read;
    CueSlot* cue = nullptr;
    if (token == nullptr || ! slotRead (token->planner, slot, key, read, cue))
        return g;
    auto* stream = host::StreamSlot::fromHandle (read.stream);
    const bool streamUnread = stream != nullptr && stream->readFrames.load() == 0;
    if (read.head == nullptr || read.state == stateOf (ResidencyState::FullReady)
        || (read.state == stateOf (ResidencyState::StreamArmed) && streamUnread))
    {
        cue->unpin();
        return g;
    }
    g = headGrantOf (cue, *read.head, token);
    g.isHead = true;
    return g;
}

// Reports what a cue could supply, as kind 1 for a whole cue and 2 for an unread stream. The
// answer holds neither a pin nor a grant count.
PlannerProbe PlannerRuntime::probeGrant (void* tokenPtr, int32_t slot, uint64_t key) noexcept
{
    PlannerProbe p;
    auto* token = static_cast<PlannerHostToken*> (tokenPtr);
    auto* planner = token != nullptr ? token->planner : nullptr;
    if (planner == nullptr || slot < 0 || slot >= planner->registeredCount())
        return p;
    auto& s = planner->slots()[slot];
    // A cheap look before pinning. The state can change before the pin is taken, so the decision
    // below uses the state read under the pin.
    const auto state = s.state.load();
    if (s.cueId != key || (state != stateOf (ResidencyState::FullReady) && state != stateOf (ResidencyState::StreamArmed)))
        return p;
    CueSlotRead read;
    if (! s.pinAndRead (read))
        return p;
    if (read.state == stateOf (ResidencyState::FullReady) && read.full != nullptr)
    {
        p.kind = 1;
        p.samples = read.full->samples.get();
        p.frames = read.full->filledFrames;
        p.channels = read.full->channels;
        p.sampleRate = read.full->sampleRate;
    }
    else if (read.state == stateOf (ResidencyState::StreamArmed) && read.stream != 0
             && host::StreamSlot::fromHandle (read.stream)->readFrames.load() == 0)
    {
        p.kind = 2;
        p.stream = read.stream;
        // A stream can be reported without a head; channels and rate are then 0.
        p.channels = read.head != nullptr ? read.head->channels : 0;
        p.sampleRate = read.head != nullptr ? read.head->sampleRate : 0.0;
    }
    s.unpin();
    return p;
}

// False when there is no token or planner, or when the planner does not accept the trigger.
bool PlannerRuntime::touchCue (void* tokenPtr, int32_t slot) noexcept
{
    auto* token = static_cast<PlannerHostToken*> (tokenPtr);
    return token != nullptr && token->planner != nullptr && token->planner->pushTrigger (slot);
}

void PlannerRuntime::releaseGrant (PlannerGrant& grant) noexcept
{
    // An empty grant, or one already released, is left alone.
    if (grant.cue == nullptr)
        return;
    static_cast<CueSlot*> (grant.cue)->unpin();
    if (auto* token = static_cast<PlannerHostToken*> (grant.token); token != nullptr)
    {
        // The planner looks at the slot again (a stream the voice used up is
        // replaced once no voice holds it); the host stays alive until the
        // count below drops.
        if (token->planner != nullptr)
            token->planner->wake();
        token->outstandingGrants.fetch_sub (1);
    }
    // Clearing the grant keeps a second release from unpinning the slot or lowering the count
    // twice.
    grant = PlannerGrant {};
}

int64_t PlannerRuntime::readStream (uint64_t stream, float* destination, int64_t frames) noexcept
{
    // A zero handle means no stream, so it yields 0 frames and is not turned into a slot.
    if (stream == 0 || destination == nullptr || frames <= 0)
        return 0;
    return host::StreamSlot::fromHandle (stream)->read (destination, frames);
}

bool PlannerRuntime::streamEnded (uint64_t stream) noexcept
{
    // No stream counts as ended, so a caller waiting for the end does not wait for frames that
    // cannot come.
    return stream == 0 || host::StreamSlot::fromHandle (stream)->endOfStream.load() != 0;
}
} // namespace plinova
