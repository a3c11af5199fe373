/*
 * Decides which carts have audio waiting in the sample cache, as a short head or as the whole cue,
 * and which whole buffers shrink back to a head when the budget is exceeded. A planning pass
 * scores and ranks the carts and queues decode jobs at the worker; the result handler installs the
 * buffers, takes the carts out of flight and hands waiting voices over. Each budget demotion
 * leaves a record that later passes consult, so a cart is not decoded and demoted in turns. Set
 * switches, library resets and rate changes clear this tracking together with the worker's jobs,
 * because results of an older generation are dropped. The tracking maps are used without a lock,
 * so calls must not overlap.
 */
#include "residency/PreloadScheduler.h"

#include "engine/WholeDecodeLimit.h"
#include "model/AppSettingsStore.h"
#include "model/SetModel.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "residency/CartPlaybackRules.h"
#include "residency/HotStartController.h"
#include "residency/ICartWallView.h"
#include "residency/ICueEngine.h"
#include "residency/IPlannerPathStatus.h"
#include "residency/IPreloadQueue.h"
#include "residency/ISetLoadStatus.h"
#include "residency/PadResidency.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace plinova
{
namespace
{

juce::String n (int64_t value)
{
    return juce::String (value);
}

// Borrows the cart from the model, so a list of these must not outlive a change to the model's
// carts.
struct ScoredCart
{
    Cart* cart = nullptr;
    float score = 0.0f;
};

void sortByScoreDescending (std::vector<ScoredCart>& list)
{
    // The stable sort leaves carts of equal score in model order, so repeated passes treat ties
    // alike.
    std::stable_sort (list.begin(), list.end(), [] (const ScoredCart& a, const ScoredCart& b) { return a.score > b.score; });
}

void sortByScoreAscending (std::vector<ScoredCart>& list)
{
    std::stable_sort (list.begin(), list.end(), [] (const ScoredCart& a, const ScoredCart& b) { return a.score < b.score; });
}

// A path longer than any path here names no file.
juce::File cartFile (const Cart& cart)
{
    // Jobs are queued with this form of the path and results are compared against it, so an
    // unchanged cart compares equal to its own result.
    return fitsPathLength (cart.filePath) ? juce::File (canonicalisePathKey (cart.filePath)) : juce::File();
}
} // namespace

// The settings, the capabilities callback and the planner status are not passed in here; the code
// below tests each of them before use and works without them.
PreloadScheduler::PreloadScheduler (SetModel& model, SampleCache& cache, IPreloadQueue& worker, ICueEngine& engine,
                                    ICartWallView& cartWall, PadResidency& residency, HotStartController& hotStart)
    : model_ (model), cache_ (cache), worker_ (worker), engine_ (engine), cartWall_ (cartWall), residency_ (residency),
      hotStart_ (hotStart),
      clock_ ([] { return juce::Time::getMillisecondCounter(); }),
      delayedCall_ ([] (int delayMs, std::function<void()> call) { juce::Timer::callAfterDelay (delayMs, std::move (call)); })
{
}

PreloadScheduler::~PreloadScheduler()
{
    // A retry call may still be waiting on its delay; from here on its weak reference yields null
    // and the call does nothing.
    masterReference.clear();
}

int PreloadScheduler::configuredCap() const
{
    const int cap = settings_ != nullptr ? settings_->getInt (backlogCapKey, kDefaultBacklogCap) : kDefaultBacklogCap;
    return std::max (cap, kMinBacklogCap);
}

HostProfiler::Capabilities PreloadScheduler::capabilities() const
{
    return capabilities_ ? capabilities_() : HostProfiler::Capabilities {};
}

bool PreloadScheduler::isPlannerPathActive() const
{
    return planner_ != nullptr && planner_->isPlannerRuntimeBuilt() && planner_->isPlannerHostAttached();
}

// The caller works out plannerActive once per pass instead of once per cart. It must come from
// isPlannerPathActive, because true also vouches that planner_ is not null.
bool PreloadScheduler::isLeftToPlanner (int32_t cartId, bool plannerActive) const
{
    return plannerActive && planner_->isCartServedByPlanner (cartId);
}

void PreloadScheduler::logModeIfChanged()
{
    const bool built = planner_ != nullptr && planner_->isPlannerRuntimeBuilt();
    const bool attached = built && planner_->isPlannerHostAttached();
    // Bit 0 is built and bit 1 is attached, so a built and attached planner gives 3. The word is
    // kept so that the mode is logged again only when it changes.
    const int32_t word = (built ? 1 : 0) | (attached ? 2 : 0);
    if (word == preloadModeWord_)
        return;

    preloadModeWord_ = word;
    const bool legacyOff = built && attached;
    juce::Logger::writeToLog (juce::String ("[preload.mode] v10Compiled=1 residency=") + (built ? "1" : "0") + " gateRunning="
                              + (attached ? "1" : "0") + " disableLegacyPreload=1 effectiveLegacyPreload=" + (legacyOff ? "OFF" : "ON"));
    if (! legacyOff)
        juce::Logger::writeToLog ("[preload.mode] WARNING: forced legacy-preload suppression requested but the v10 residency lane is NOT "
                                  "active -> IGNORED; legacy preload kept (would otherwise starve Cue Pad instant playback).");
}

bool PreloadScheduler::inCooldown (int32_t cartId, uint32_t now) const
{
    // The unsigned subtraction stays right when the millisecond counter wraps: demoted at
    // 4294967290 and asked at 10 gives 16 ms, still inside a longer cooldown.
    const auto it = demotedAt_.find (cartId);
    return it != demotedAt_.end() && (uint32_t) (now - it->second) < kDemoteCooldownMs;
}

// Gathers what the ranking needs for each cart that has a usable path and is not left to the
// planner. Carts skipped here get no entry in the plan, which the callers have to allow for.
ResidencyPlanInput PreloadScheduler::buildResidencyInput() const
{
    const auto caps = capabilities();
    ResidencyPlanInput input;
    input.budgetBytes = caps.sampleCacheBudgetBytes;
    input.overBudget = cacheUsage (cache_.stats().totalBytes, caps).over95;
    input.fillRatio = kFillRatio;
    input.candidates.reserve (256);

    const auto visible = residency_.visibleBankIds();
    const auto& policy = hotStart_.policy();
    // Until a device has reported a rate, head sizes are estimated at 48 kHz.
    const double rate = residency_.deviceRate() > 0.0 ? residency_.deviceRate() : 48000.0;
    // Estimates 8 bytes per frame and at least one frame. A head of 500 ms at 48000 Hz would be
    // 24000 frames, or 192000 bytes.
    const uint64_t headBytes = 8u * (uint64_t) std::max (policy.headMs / 1000.0 * rate, 1.0);
    const bool plannerActive = isPlannerPathActive();

    for (const auto& cart : model_.carts)
    {
        if (cart == nullptr || cart->filePath.isEmpty() || ! fitsPathLength (cart->filePath)
            || isLeftToPlanner (cart->id, plannerActive))
            continue;
        ResidencyCandidate c;
        c.cartId = cart->id;
        c.bankId = cart->bankId;
        c.visible = visible.count (cart->bankId) != 0;
        c.currentSet = true;
        c.playing = engine_.isCartPlaying (cart->id);
        c.urgentInflight = urgentFullCarts_.count (cart->id) != 0;
        c.fullInflight = fullInFlightCarts_.count (cart->id) != 0;
        // Looped carts are not served from a head, so the plan must not count on one for them; the
        // head pass and the budget gate test the same condition.
        c.headEligible = policy.enabled && ! isCartLooped (model_, *cart);
        c.usageScore = residency_.cartUsageScore (cart->id);
        c.fullBytes = residency_.estimateFullBufferBytes (*cart);
        c.headBytes = c.headEligible ? headBytes : 0;
        input.candidates.push_back (c);
    }
    return input;
}

void PreloadScheduler::schedulePreloads()
{
    logModeIfChanged();
    // With the planner path on, the planner keeps its own cues ready; this
    // pass serves only the carts it holds none for.
    const bool plannerActive = isPlannerPathActive();

    const auto& policy = hotStart_.policy();
    const int h = hotStart_.headFramesForJobs();
    const double threshold = (double) policy.thresholdSeconds;
    const int configured = configuredCap();
    const auto visibleBanks = residency_.visibleBankIds();

    std::vector<ScoredCart> visible, background;
    for (const auto& cart : model_.carts)
    {
        if (cart == nullptr || cart->filePath.isEmpty() || isLeftToPlanner (cart->id, plannerActive))
            continue;
        // A cart that is already held whole needs no job. The pass uses the buffer to fill in
        // missing levels and leaves the cart out of both lists.
        if (const auto* full = cache_.findFull (cart->id))
        {
            if (! cart->analysisValid)
                residency_.fillLevelsFromBuffer (*cart, *full);
            continue;
        }
        const ScoredCart entry { cart.get(), residency_.cartUsageScore (cart->id) };
        (visibleBanks.count (cart->bankId) != 0 ? visible : background).push_back (entry);
    }
    sortByScoreDescending (visible);
    sortByScoreDescending (background);

    const int visibleCount = (int) visible.size();
    // A cart can take two jobs in one pass, a head and a full decode, hence twice the visible
    // count. With 20 visible carts and 32 configured the cap becomes 40, unless kMaxAutoCap is
    // lower; the configured value is never reduced.
    const int effective = std::max (configured, std::min (2 * visibleCount, kMaxAutoCap));
    if (effective > configured)
        juce::Logger::writeToLog ("[preload] cap auto-tuned visible=" + n (visibleCount) + " configured=" + n (configured)
                                  + " effective=" + n (effective));

    // The over-budget flag in this input is read before anything is queued, and the demotion step
    // at the end of the pass still goes by it.
    const auto input = buildResidencyInput();
    const auto plan = rankCueResidency (input);
    std::unordered_map<int32_t, int32_t, CartIdHash> tiers;
    for (const auto& item : plan.entries)
        tiers[item.cartId] = item.tier;
    auto tierOf = [&tiers] (int32_t cartId)
    {
        const auto it = tiers.find (cartId);
        // A cart without a plan entry counts as full tier, so it is not shut out of the full pass.
        // The demotion filter further down treats a missing entry the other way and leaves such a
        // cart alone.
        return it != tiers.end() ? it->second : (int32_t) ResidencyTier::Full;
    };

    const uint64_t budget = input.budgetBytes;
    const auto ceiling = (uint64_t) ((double) input.fillRatio * (double) budget);
    // Read once for the whole pass. Jobs queued below do not show up in the cache yet, so their
    // estimated sizes are added up in admitted instead.
    const uint64_t residentFull = cache_.stats().fullBytes;
    uint64_t admitted = 0;
    int submitted = 0, dropped = 0, headGated = 0, cooldownDeferred = 0, demoted = 0;
    const uint32_t now = clock_();
    auto& worker = worker_;

    // Queues a head for each listed cart that lacks one and may use one. It shares the submitted
    // count with the full pass, so both draw on the same cap.
    auto headPass = [&] (const std::vector<ScoredCart>& list)
    {
        for (const auto& entry : list)
        {
            const auto& cart = *entry.cart;
            if (! policy.enabled || h < 1 || cache_.findHead (cart.id) != nullptr || isCartLooped (model_, cart))
                continue;
            // Carts beyond the cap are counted, not remembered; the count arms the retry that runs
            // the whole plan again later.
            if (submitted >= effective)
            {
                ++dropped;
                continue;
            }
            const auto file = cartFile (cart);
            // A cue already found to be shorter than the threshold gets no head job. The trim
            // points belong to the question because they change the length that is played.
            if (hotStart_.isKnownBelowThreshold (file, cart.trimStartMs, cart.trimEndMs))
                continue;
            juce::Logger::writeToLog ("[hotstart] head job scheduled cartId=" + n (cart.id) + " path=" + file.getFileName());
            worker.enqueueHead (cart.id, file, h, threshold, cart.trimStartMs, cart.trimEndMs);
            ++submitted;
            residency_.setPreloadState (cart.id, PadResidency::stateLoading);
        }
    };

    // Queues whole decodes for full-tier carts, within the cap and the budget ceiling. The
    // background flag adds the cooldown test, which visible carts are spared.
    auto fullPass = [&] (const std::vector<ScoredCart>& list, bool isBackground)
    {
        for (const auto& entry : list)
        {
            const auto& cart = *entry.cart;
            if (tierOf (cart.id) != (int32_t) ResidencyTier::Full)
                continue;
            if (submitted >= effective)
            {
                ++dropped;
                continue;
            }
            // The last two tests also drop their own record once its reason has gone, so they are
            // more than queries. A cart in flight is skipped before they run.
            if (fullInFlightCarts_.count (cart.id) != 0 || skipRefusedFull (cart) || heldBackForBudget (cart))
                continue;
            if (isBackground && inCooldown (cart.id, now))
            {
                ++cooldownDeferred;
                continue;
            }
            const uint64_t bytes = residency_.estimateFullBufferBytes (cart);
            // A cue too long to hold whole is never decoded whole: it plays
            // from the planner's head and stream, or not at all.
            if (bytes > WholeDecodeLimit::bytes())
                continue;
            // Keeps the estimated total under the ceiling. With a ceiling of 800 MB, 700 resident
            // and 60 admitted, a cue of 50 would reach 810 and is left out. Playing carts, looped
            // carts, cues of unknown size, and runs without heads or without a budget pass the
            // gate, since the gate relies on a head to bridge the start.
            if (! engine_.isCartPlaying (cart.id) && policy.enabled && ! isCartLooped (model_, cart) && bytes > 0
                && budget > 0 && ceiling < admitted + residentFull + bytes)
            {
                ++headGated;
                continue;
            }
            // Carts that were let past the gate are added too, so they reduce the room for those
            // that follow.
            admitted += bytes;
            worker.enqueueFull (cart.id, cartFile (cart));
            ++submitted;
            // Prevents a second job from later passes. The mark goes when the result arrives, the
            // cart is forgotten or the tracking is reset.
            fullInFlightCarts_.insert (cart.id);
            residency_.setPreloadState (cart.id, PadResidency::stateLoading);
        }
    };

    // The order is the priority: visible carts take their share of the cap and the budget before
    // background carts, and heads go before whole decodes within each group.
    headPass (visible);
    fullPass (visible, false);
    headPass (background);
    fullPass (background, true);

    if (budget > 0)
        juce::Logger::writeToLog ("[preload.headgate] visible=" + n (visibleCount) + " bg=" + n ((int64_t) background.size())
                                  + " admittedFullMB=" + n ((int64_t) (admitted >> 20)) + " headGated=" + n (headGated)
                                  + " residentFullMB=" + n ((int64_t) (residentFull >> 20)) + " ceilingMB=" + n ((int64_t) (ceiling >> 20)));

    if (input.overBudget)
    {
        const int headFrames = hotStart_.headFramesForDemotion();
        // Only carts the plan places below the full tier give way.
        const auto candidates = demotionCandidates (headFrames, [&tiers] (int32_t cartId)
        {
            const auto it = tiers.find (cartId);
            return it != tiers.end() && it->second != (int32_t) ResidencyTier::Full;
        });
        for (const auto* candidate : candidates)
        {
            if (demoted >= kMaxCampaignDemotions)
                break;
            // Counts successes only, so a cart the cache refuses to demote does not use up the
            // allowance.
            if (demoteForBudget (*candidate, headFrames))
                ++demoted;
        }
    }

    if (dropped > 0 || demoted > 0 || cooldownDeferred > 0)
        juce::Logger::writeToLog ("[preload] schedule visible=" + n (visibleCount) + " background=" + n ((int64_t) background.size())
                                  + " cap=" + n (effective) + " submitted=" + n (submitted) + " dropped=" + n (dropped)
                                  + " deferred=0 cooldownDeferred=" + n (cooldownDeferred) + " demoted=" + n (demoted));

    // A demotion also asks for another pass, since it changes what fits. Carts that were only held
    // by the gate or the cooldown do not arm one.
    if (dropped > 0 || demoted > 0)
        armPreloadRetryNudge();

    // Each current result later reports one completion, so this count has to match the jobs
    // actually queued.
    residency_.noteSubmitted (submitted);
    residency_.updatePreparingStatus();
    residency_.queueCueDurationProbes();
}

// Queues a whole decode at once, outside the cap, the cooldown and the plan's budget gate. A plan
// job already in flight does not stop it; if the worker merges the two, the result handler sees
// one of them as a duplicate.
void PreloadScheduler::requestUrgentFullDecode (const Cart& cart)
{
    if (urgentFullCarts_.count (cart.id) != 0)
        return;
    // Demoted for the budget, which cannot hold it yet: decoded whole it
    // would be demoted again. It plays on from its head and its stream.
    if (heldBackForBudget (cart))
    {
        // The lookup cannot fail, because heldBackForBudget leaves the record in place when it
        // answers true.
        const auto& held = demotedForBudget_.at (cart.id);
        juce::Logger::writeToLog ("[preload] full decode held back for the budget cartId=" + n (cart.id) + " fullMB="
                                  + n ((int64_t) (held.bytes >> 20)) + " budgetMB="
                                  + n ((int64_t) (capabilities().sampleCacheBudgetBytes >> 20)));
        return;
    }
    urgentFullCarts_.insert (cart.id);
    worker_.enqueueUrgentFull (cart.id, cartFile (cart));
    residency_.noteSubmitted();
    fullInFlightCarts_.insert (cart.id);
    residency_.setPreloadState (cart.id, PadResidency::stateLoading);
}

// Takes each decode result from the worker and must see the duplicates and failures too, because
// the in-flight marks and the completion count depend on it. The buffer is moved out of the result
// when it is installed.
void PreloadScheduler::handleFullDecodeResult (PreloadWorker::Result&& result)
{
    // Tested before the generation, because carried jobs have to survive the switch that ends the
    // generation. Their cartId is a job id and must not reach the cart lookup below.
    if (result.carried)
    {
        handleCarriedDecodeResult (result);
        return;
    }
    // Returns before counting a completion: the resets that cancel a generation also reset the
    // counters, so this job is no longer among those expected.
    if (result.generation != worker_.generation())
        return;

    residency_.noteCompleted();
    if (result.duplicate)
    {
        // The decode of the same cue that was running serves this job too;
        // the cart stays in flight until its result comes.
        residency_.markDirty();
        return;
    }
    // Done before the cart is looked up, so a cart that has left the model does not stay marked as
    // in flight.
    urgentFullCarts_.erase (result.cartId);
    fullInFlightCarts_.erase (result.cartId);

    auto* cart = model_.findCartById (result.cartId);
    if (cart != nullptr && cart->filePath.isNotEmpty())
    {
        if (cartFile (*cart) != result.file)
        {
            // The pad got another file meanwhile; a later plan decodes that one.
        }
        else if (result.buffer != nullptr)
        {
            const auto* resident = cache_.findFull (cart->id);
            // A buffer already resident for the same file is kept and the new one is dropped; one
            // from another file is replaced.
            if (resident == nullptr || resident->sourceFile != result.file)
            {
                auto* installed = cache_.installFull (cart->id, std::move (result.buffer));
                if (installed != nullptr)
                {
                    // With the whole cue back in the cache, neither the cooldown nor the budget
                    // record may hold back a later decode.
                    demotedAt_.erase (cart->id);
                    demotedForBudget_.erase (cart->id);
                    if (! cart->analysisValid)
                        residency_.fillLevelsFromBuffer (*cart, *installed);
                }
                residency_.clearPreloadState (cart->id);

                PendingHandoff pending;
                if (installed != nullptr && hotStart_.takePendingHandoff (cart->id, pending))
                    hotStart_.postHeadToFullHandoff (cart->id, pending, installed, installed->sourceFile);
            }
        }
        else if (result.tooLongToHold)
        {
            // The cue is fine: it plays from its head and then its file. A
            // voice started from the head plays on; only the hand-off to a
            // full buffer goes.
            juce::Logger::writeToLog ("[preload] full decode not held cartId=" + n (cart->id) + " reason=" + result.reason);
            PendingHandoff pending;
            if (hotStart_.takePendingHandoff (cart->id, pending))
                juce::Logger::writeToLog ("[hotstart] handoff dropped reason=too-long-to-hold cartId=" + n (cart->id));
            // Remembers the refusal so that later passes do not repeat the decode. The held bytes
            // are noted for refusals that apply just for now, which are tried again once less is
            // held.
            refusedFulls_[cart->id] = { result.file, result.tooLongNow, WholeDecodeLimit::heldBytes() };
            residency_.clearPreloadState (cart->id);
        }
        else
        {
            PendingHandoff pending;
            if (hotStart_.takePendingHandoff (cart->id, pending))
                juce::Logger::writeToLog ("[hotstart] handoff dropped reason=full-decode-failed cartId=" + n (cart->id));
            residency_.setPreloadState (cart->id, PadResidency::stateFailed);
        }
    }

    residency_.markDirty();
}

// Answers whether an earlier refusal still stands, and forgets it when it does not. A lasting
// refusal stands until the cart's file changes. One made for now with 900 MB held stands at 900 or
// more; at 899 the record goes and the cart may be decoded.
bool PreloadScheduler::skipRefusedFull (const Cart& cart)
{
    const auto it = refusedFulls_.find (cart.id);
    if (it == refusedFulls_.end())
        return false;
    const auto& refused = it->second;
    if (refused.file == cartFile (cart) && (! refused.forNow || WholeDecodeLimit::heldBytes() >= refused.heldBytes))
        return true;
    refusedFulls_.erase (it);
    return false;
}

// Shrinks a whole buffer to its head and records when and how large it was. Both records are
// written only after the cache reports success, so a refused demotion does not hold the cart back.
bool PreloadScheduler::demoteForBudget (const Cart& cart, int headFrames)
{
    const auto* full = cache_.findFull (cart.id);
    if (full == nullptr)
        return false;
    const auto file = cartFile (cart);
    // Measured before the demotion takes the whole buffer away. Two channels of 60 s at 48000 Hz
    // come to 23040000 bytes.
    const auto bytes = (uint64_t) full->audio.getNumChannels() * (uint64_t) full->audio.getNumSamples() * sizeof (float);
    if (cache_.demoteFullToHead (cart.id, cart.trimStartMs, cart.trimEndMs, headFrames) != DemoteResult::demoted)
        return false;
    demotedAt_[cart.id] = clock_();
    demotedForBudget_[cart.id] = { file, bytes };
    return true;
}

// Answers whether a cart demoted for the budget would still not fit. The record is dropped once
// the cue fits, the file has changed or there is no budget, so the answer can change state.
bool PreloadScheduler::heldBackForBudget (const Cart& cart)
{
    const auto it = demotedForBudget_.find (cart.id);
    if (it == demotedForBudget_.end())
        return false;
    const auto budget = capabilities().sampleCacheBudgetBytes;
    // The same 95 percent that eviction aims for, so a cart released here is not expected to push
    // the cache back over that target.
    const auto ceiling = (uint64_t) ((double) budget * 95.0 / 100.0);
    const auto stats = cache_.stats();
    uint64_t held = stats.fullBytes + stats.headBytes;
    // The cart's own head does not count against it. Taking the smaller value keeps the unsigned
    // difference from wrapping below zero.
    if (const auto* head = cache_.findHead (cart.id))
        held -= std::min (held, (uint64_t) head->audio.getNumChannels() * (uint64_t) head->audio.getNumSamples() * sizeof (float));
    // A cue larger than the ceiling is caught first, which keeps the subtraction from wrapping.
    // With a ceiling of 950 MB and 690 held, a cue of 270 leaves 680 and is held back; one of 250
    // leaves 700 and is released.
    if (it->second.file == cartFile (cart) && budget > 0 && (it->second.bytes > ceiling || held > ceiling - it->second.bytes))
        return true;
    demotedForBudget_.erase (it);
    return false;
}

// Lists the carts whose whole buffer can give way, least used first. The pointers belong to the
// model and serve for the current pass. The caller's filter narrows the choice further.
std::vector<Cart*> PreloadScheduler::demotionCandidates (int headFrames, const std::function<bool (int32_t)>& eligible) const
{
    std::vector<ScoredCart> scored;
    for (const auto& cart : model_.carts)
    {
        if (cart == nullptr || cart->filePath.isEmpty() || ! eligible (cart->id))
            continue;
        const auto* full = cache_.findFull (cart->id);
        // A buffer that voices are playing is not offered for demotion.
        if (full == nullptr || full->activeVoices.load() > 0)
            continue;
        if (urgentFullCarts_.count (cart->id) != 0 || fullInFlightCarts_.count (cart->id) != 0)
            continue;
        // Without a head to fall back on, the cart would lose its instant start, so it keeps its
        // whole buffer.
        if (! cache_.canSynthesizeHead (cart->id, cart->trimStartMs, cart->trimEndMs, headFrames))
            continue;
        scored.push_back ({ cart.get(), residency_.cartUsageScore (cart->id) });
    }
    sortByScoreAscending (scored);

    std::vector<Cart*> carts;
    carts.reserve (scored.size());
    for (const auto& entry : scored)
        carts.push_back (entry.cart);
    return carts;
}

// Demotes the least used carts until full and head bytes are down to 95 percent of the budget, the
// per-call limit is reached or the candidates run out. It does nothing without a budget.
void PreloadScheduler::evictOverBudgetPreloads (bool overBudget, uint64_t budgetBytes)
{
    if (! overBudget || budgetBytes == 0)
        return;

    const auto target = (uint64_t) ((double) budgetBytes * 95.0 / 100.0);
    // Retired buffers are left out, since further demotions would not bring those bytes down.
    auto held = [this] { const auto s = cache_.stats(); return s.fullBytes + s.headBytes; };
    if (held() <= target)
        return;

    const int headFrames = hotStart_.headFramesForDemotion();
    // Unlike the planning pass, this accepts carts of any tier.
    const auto candidates = demotionCandidates (headFrames, [] (int32_t) { return true; });

    int evicted = 0;
    for (const auto* candidate : candidates)
    {
        // The total is read afresh each time because a demotion trades a whole buffer for a head.
        // With a target of 950 MB and 1000 held, swapping 60 for a head of 2 gives 942 and ends
        // the loop.
        if (evicted >= kMaxEvictDemotions || held() <= target)
            break;
        if (demoteForBudget (*candidate, headFrames))
            ++evicted;
    }

    if (evicted > 0)
    {
        // Runs before the statistics are read, so the logged total reflects what could be freed.
        cache_.reapRetired();
        const auto s = cache_.stats();
        juce::Logger::writeToLog ("[preload.evict] over-budget legacy demote evicted=" + n (evicted) + " residentFullMB="
                                  + n ((int64_t) (s.fullBytes >> 20)) + " totalMB=" + n ((int64_t) (s.totalBytes >> 20)) + " ceilingMB="
                                  + n ((int64_t) (target >> 20)) + " candidates=" + n ((int64_t) candidates.size()));
    }
}

// Arms one delayed planning pass; further requests while it is armed are absorbed. The generation
// is noted so that a reset in between makes the pass lapse.
void PreloadScheduler::armPreloadRetryNudge()
{
    if (retryNudgeArmed_)
        return;
    retryNudgeArmed_ = true;
    retryGeneration_ = worker_.generation();
    juce::WeakReference<PreloadScheduler> weak (this);
    delayedCall_ (kRetryNudgeMs, [weak]
    {
        if (auto* self = weak.get())
            self->onPreloadWorkerDrained();
    });
}

void PreloadScheduler::onPreloadWorkerDrained()
{
    if (! retryNudgeArmed_)
        return;
    // Cleared before planning, because schedulePreloads may need to arm the next retry itself.
    retryNudgeArmed_ = false;
    if (worker_.generation() == retryGeneration_)
        schedulePreloads();
}

void PreloadScheduler::clearPreloadTracking()
{
    hotStart_.clearPendingHandoffs();
    residency_.clearTracking();
}

// Drops what is remembered about one cart, but does not cancel a job already at the worker. If the
// cart has left the model, that result is still counted as completed and its buffer is not
// installed.
void PreloadScheduler::forgetCart (int32_t cartId)
{
    urgentFullCarts_.erase (cartId);
    fullInFlightCarts_.erase (cartId);
    demotedAt_.erase (cartId);
    demotedForBudget_.erase (cartId);
    refusedFulls_.erase (cartId);
    residency_.clearPreloadState (cartId);
}

// Must run while the model still holds the carts of the Set being left, since their waiting voices
// are looked up through it. The handoffs are collected first because the tracking is cleared
// further down.
void PreloadScheduler::resetForSetSwitch()
{
    // Voices of the Set being left that still wait for their full buffer keep
    // waiting: their decode is carried across the switch.
    std::vector<std::pair<juce::File, PendingHandoff>> leaving;
    for (const auto& cart : model_.carts)
    {
        PendingHandoff pending;
        if (cart == nullptr || cart->filePath.isEmpty() || ! hotStart_.takePendingHandoff (cart->id, pending))
            continue;
        const auto file = cartFile (*cart);
        // The voice plays a head cut from another file than the cart now names, so a decode of the
        // new file could not continue its sound.
        if (pending.headSource.isNotEmpty() && juce::File (pending.headSource) != file)
        {
            juce::Logger::writeToLog ("[hotstart] handoff dropped reason=source-file-changed cartId=" + n (cart->id)
                                      + " headSource=" + pending.headSource + " fullSource=" + file.getFullPathName());
            continue;
        }
        leaving.emplace_back (file, pending);
    }

    cache_.retireAll();
    worker_.cancelAllButCarried();
    residency_.resetCounters();
    urgentFullCarts_.clear();
    fullInFlightCarts_.clear();
    demotedAt_.clear();
    demotedForBudget_.clear();
    refusedFulls_.clear();
    residency_.cueUsage().clear();
    // A delayed call that is still on its way finds the flag down and does nothing.
    retryNudgeArmed_ = false;
    residency_.clearSetLoadStageText();
    clearPreloadTracking();

    // Queued after the old jobs are cancelled and the cache is retired, so neither step touches
    // the new decodes.
    for (const auto& [file, pending] : leaving)
        carryHandoff (file, pending.voiceIndex, pending.voiceToken);
}

// Registers a voice to receive the whole buffer of a file even though its cart is going away. The
// decode is started for the first such voice, and later ones join its list.
void PreloadScheduler::carryHandoff (const juce::File& file, int32_t voiceIndex, uint32_t voiceToken)
{
    // One decode per file, however many voices wait for it.
    auto it = std::find_if (carriedDecodes_.begin(), carriedDecodes_.end(), [&] (const auto& d) { return d.second.file == file; });
    if (it == carriedDecodes_.end())
    {
        const auto jobId = nextCarriedJobId_;
        // Ids count downwards, for example from -5 to -6. At the lowest int32 value the count
        // restarts at -1, since one more step would overflow.
        nextCarriedJobId_ = jobId == std::numeric_limits<int32_t>::min() ? -1 : jobId - 1;
        it = carriedDecodes_.emplace (jobId, CarriedDecode { file, {} }).first;
        worker_.enqueueCarriedFull (jobId, file);
    }
    it->second.voices.emplace_back (voiceIndex, voiceToken);
    juce::Logger::writeToLog ("[hotstart] handoff carried across the Set switch job=" + n (it->first) + " voiceIndex="
                              + n (voiceIndex) + " path=" + file.getFileName());
}

void PreloadScheduler::handleCarriedDecodeResult (PreloadWorker::Result& result)
{
    const auto it = carriedDecodes_.find (result.cartId);
    if (it == carriedDecodes_.end())
        return; // dropped by a reset meanwhile
    // Taken out of the map before anything else happens, so a job's voices are served once whether
    // or not the decode succeeded.
    const auto decode = std::move (it->second);
    carriedDecodes_.erase (it);

    SampleBuffer* installed = nullptr;
    // A buffer decoded from another file than the one recorded is treated like a failed decode.
    if (result.buffer != nullptr && result.file == decode.file)
    {
        // Held under the job id, which no cart has, until the next switch
        // retires it; the voices keep it alive while they play it.
        installed = cache_.installFull (result.cartId, std::move (result.buffer));
    }
    if (installed == nullptr)
    {
        // A voice waiting for a buffer too long to hold plays on from its file.
        juce::Logger::writeToLog (juce::String ("[hotstart] carried handoff dropped reason=")
                                  + (result.tooLongToHold ? "too-long-to-hold" : "full-decode-failed") + " job=" + n (result.cartId)
                                  + " path=" + decode.file.getFileName()
                                  + (result.tooLongToHold ? " why=" + result.reason : juce::String()));
        return;
    }
    // Each waiting voice gets the same installed buffer and the same crossfade length.
    const int frames = hotStart_.crossfadeFrames();
    for (const auto& [voiceIndex, voiceToken] : decode.voices)
    {
        engine_.postHandoff (voiceIndex, voiceToken, installed, frames);
        juce::Logger::writeToLog ("[hotstart] carried handoff posted job=" + n (result.cartId) + " voiceIndex="
                                  + n (voiceIndex) + " crossfadeFrames=" + n (frames));
    }
}

// Unlike a Set switch, this keeps nothing for voices still waiting: carried decodes are cancelled
// as well, and the known short cues and the disk cache go too.
void PreloadScheduler::resetForLibraryReset()
{
    cache_.retireAll();
    worker_.cancelAll();
    residency_.resetCounters();
    urgentFullCarts_.clear();
    fullInFlightCarts_.clear();
    demotedAt_.clear();
    demotedForBudget_.clear();
    refusedFulls_.clear();
    hotStart_.clearPendingHandoffs();
    hotStart_.forgetShortCues();
    // A carried result that still arrives finds no entry here and is ignored.
    carriedDecodes_.clear();
    residency_.clearPreloadStates();
    retryNudgeArmed_ = false;
    cache_.clearDiskCache();
}

// Passes the device rate on and, when it really changed, drops the work and the records tied to
// the old rate. A planning pass follows in either case, so unchanged starts also fill gaps.
void PreloadScheduler::onDeviceStarted (double rate)
{
    // Read before the next line overwrites it; the comparison below needs the old rate.
    const double previous = cache_.getSampleRate();
    cache_.setSampleRate (rate);
    worker_.setSampleRate (rate);
    // A rate of zero reaches the cache and the worker but not the residency, which keeps the last
    // usable one for its estimates.
    if (rate > 0.0)
        residency_.setDeviceRate (rate);

    // Differences of up to 1 Hz count as the same rate: 48000 to 48000.5 keeps everything, 44100
    // to 48000 starts over. The demotion times are not cleared, so cooldowns run on.
    if (rate > 0.0 && std::abs (rate - previous) > 1.0)
    {
        hotStart_.clearPendingHandoffs();
        carriedDecodes_.clear();
        worker_.cancelAll();
        // Results of the cancelled generation are dropped unseen, so nothing
        // would ever take these carts out of flight or complete the counters.
        urgentFullCarts_.clear();
        fullInFlightCarts_.clear();
        // What a whole decode needs follows the rate.
        refusedFulls_.clear();
        demotedForBudget_.clear();
        residency_.resetCounters();
    }

    schedulePreloads();
    cartWall_.refreshPadButtons();
}

// Demotes the first suitable cart of the active bank whatever the budget says, and logs the cache
// sizes before and after. A cart the cache refuses is logged and the search moves on.
void PreloadScheduler::runPreloadDemoteQa()
{
    const int bankIndex = cartWall_.activeBankIndex();
    const auto* bank = bankIndex >= 0 ? model_.findBank (bankIndex) : nullptr;
    if (bank == nullptr)
    {
        juce::Logger::writeToLog ("[preload.metrics] qa-demote status=no-active-bank");
        return;
    }

    const auto& policy = hotStart_.policy();
    const int headFrames = hotStart_.headFramesForDemotion();
    // Treats a missing row or column count as one, so at least one slot is examined; a grid of 4
    // by 6 gives 24.
    const int slots = std::max (bank->gridRows, 1) * std::max (bank->gridCols, 1);

    for (int slot = 0; slot < slots; ++slot)
    {
        const auto* cart = model_.findCart (bankIndex, slot);
        if (cart == nullptr || cart->filePath.isEmpty())
            continue;
        if (cache_.findFull (cart->id) == nullptr || fullInFlightCarts_.count (cart->id) != 0
            || urgentFullCarts_.count (cart->id) != 0)
            continue;
        if (! policy.enabled || isCartLooped (model_, *cart))
            continue;

        const auto before = cache_.stats();
        const auto result = cache_.demoteFullToHead (cart->id, cart->trimStartMs, cart->trimEndMs, headFrames);
        if (result != DemoteResult::demoted)
        {
            juce::Logger::writeToLog ("[preload.metrics] qa-demote cartId=" + n (cart->id) + " status=" + demoteResultName (result));
            continue;
        }

        // Starts the cooldown without a budget record. Background passes therefore wait, while a
        // visible cart may be decoded whole again by the next plan.
        demotedAt_[cart->id] = clock_();
        const auto after = cache_.stats();
        juce::Logger::writeToLog ("[preload.metrics] qa-demote cartId=" + n (cart->id) + " status=demoted fullBytesMBBefore="
                                  + n ((int64_t) (before.fullBytes >> 20)) + " fullBytesMBAfter=" + n ((int64_t) (after.fullBytes >> 20))
                                  + " headBytesMB=" + n ((int64_t) (after.headBytes >> 20)) + " retiredBytesMB="
                                  + n ((int64_t) (after.retiredBytes >> 20)));
        cartWall_.refreshPadButtons();
        return;
    }

    juce::Logger::writeToLog ("[preload.metrics] qa-demote status=no-eligible-cart");
}
} // namespace plinova
