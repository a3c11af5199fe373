/*
 * Looks after the short decoded heads of carts and the switch of a playing voice from its head to
 * the full buffer. Finished head jobs are checked against the live model and policy before the
 * cache receives them. Handoff requests popped from the engine are posted at once if the matching
 * full buffer is cached; otherwise they wait in pendingHandoffs_ until takePendingHandoff fetches
 * them. Head and crossfade lengths come from the policy's milliseconds and the device rate that
 * residency_ reports.
 */
#include "residency/HotStartController.h"

#include "model/SetModel.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "residency/ICueEngine.h"
#include "residency/IPreloadQueue.h"
#include "residency/PadResidency.h"

namespace plinova
{
HotStartController::HotStartController (SetModel& model, SampleCache& cache, IPreloadQueue& worker, ICueEngine& engine,
                                        PadResidency& residency)
    : model_ (model), cache_ (cache), worker_ (worker), engine_ (engine), residency_ (residency)
{
}

// The device rate is read at each call, so a new rate applies to the next job without any update
// here.
int HotStartController::headFramesForJobs() const noexcept
{
    return hotStartHeadFramesForDecode (policy_.headMs, residency_.deviceRate());
}

int HotStartController::headFramesForDemotion() const noexcept
{
    return hotStartHeadFramesForDemotion (policy_.headMs, residency_.deviceRate());
}

int HotStartController::crossfadeFrames() const noexcept
{
    return hotStartCrossfadeFrames (policy_.crossfadeMs, residency_.deviceRate());
}

SampleBuffer* HotStartController::resolveColdPressHead (const Cart& cart, bool anyLength, bool* beyondPressRead)
{
    // Cleared first, because a cart without a usable path does not reach the cache call that may
    // set it.
    if (beyondPressRead != nullptr)
        *beyondPressRead = false;
    const double threshold = anyLength ? 0.0 : (double) policy_.thresholdSeconds;
    auto* head = cart.filePath.isNotEmpty() && fitsPathLength (cart.filePath)
                     ? cache_.getOrDecodeHead (cart.id, juce::File (canonicalisePathKey (cart.filePath)), headFramesForJobs(),
                                               cart.trimStartMs, cart.trimEndMs, threshold, beyondPressRead)
                     : nullptr;

    if (head != nullptr)
        juce::Logger::writeToLog ("[hotstart] cold-press head resolved cartId=" + juce::String (cart.id) + " frames=" + juce::String (head->headFrames));
    else
        juce::Logger::writeToLog ("[hotstart] cold-press head unavailable (fall through to full) cartId=" + juce::String (cart.id));
    return head;
}

// Takes the same canonical file, trims and head length as resolveColdPressHead, so both ask for
// the same piece of audio.
PendingPressReader::Request HotStartController::pendingPressRequest (const Cart& cart, uint64_t press) const
{
    PendingPressReader::Request request;
    request.press = press;
    request.cartId = cart.id;
    request.file = juce::File (canonicalisePathKey (cart.filePath));
    request.rate = cache_.getSampleRate();
    request.maxHeadFrames = headFramesForJobs();
    request.trimStartMs = cart.trimStartMs;
    request.trimEndMs = cart.trimEndMs;
    return request;
}

namespace
{
juce::String shortCueKey (const juce::File& file, int trimStartMs, int trimEndMs)
{
    // The trims belong to the key because another trim of the same file can have another length:
    // "/a/kick.wav|0|1500" and "/a/kick.wav|0|9000" are separate entries.
    return file.getFullPathName() + "|" + juce::String (trimStartMs) + "|" + juce::String (trimEndMs);
}
} // namespace

bool HotStartController::isKnownBelowThreshold (const juce::File& file, int trimStartMs, int trimEndMs) const
{
    // The key is path text, so the file must be spelled as in the job that reported it. The empty
    // test saves building the key when nothing is recorded.
    return ! belowThreshold_.empty() && belowThreshold_.count (shortCueKey (file, trimStartMs, trimEndMs)) != 0;
}

// The buffer is moved out only at the installHead step; in the other branches it stays in the
// caller's result. The order of the checks decides which reason is logged when several apply.
void HotStartController::handleHeadDecodeResult (PreloadWorker::Result&& result)
{
    const auto id = juce::String (result.cartId);
    const auto name = result.file.getFileName();

    // What the file is does not depend on the generation the job ran in.
    if (result.skippedBelowThreshold)
        belowThreshold_.insert (shortCueKey (result.file, result.trimStartMs, result.trimEndMs));

    if (result.generation != worker_.generation())
    {
        juce::Logger::writeToLog ("[hotstart] head result dropped reason=stale-generation cartId=" + id + " path=" + name);
        residency_.markDirty();
        return;
    }

    // Only results of the current generation are noted as completed; stale ones have returned by
    // now.
    residency_.noteCompleted();

    // Looked up again because the cart may have been removed or given another file while the job
    // ran. Paths are compared in canonical form, so a different spelling alone does not drop the
    // result.
    const auto* cart = model_.findCartById (result.cartId);
    if (cart == nullptr || cart->filePath.isEmpty() || ! fitsPathLength (cart->filePath)
        || juce::File (canonicalisePathKey (cart->filePath)) != result.file)
    {
        juce::Logger::writeToLog ("[hotstart] head result dropped reason=cart-reassigned cartId=" + id + " path=" + name);
    }
    else if (cart->trimStartMs != result.trimStartMs || cart->trimEndMs != result.trimEndMs)
    {
        // A head cut for other trims may begin at the wrong point of the media, so it is not
        // installed.
        juce::Logger::writeToLog ("[hotstart] head result dropped reason=stale-trim cartId=" + id + " resultTrimStartMs="
                                  + juce::String (result.trimStartMs) + " liveTrimStartMs=" + juce::String (cart->trimStartMs));
    }
    else if (result.buffer == nullptr)
    {
        juce::Logger::writeToLog (juce::String ("[hotstart] head result dropped reason=")
                                  + (result.skippedBelowThreshold ? "skipped-below-threshold" : "decode-failed") + " cartId=" + id + " path=" + name);
    }
    else if (! policy_.enabled)
    {
        // The policy is read when the result arrives, not when the job was queued.
        juce::Logger::writeToLog ("[hotstart] head result dropped reason=flag-disabled cartId=" + id);
    }
    else if (auto* head = cache_.installHead (result.cartId, std::move (result.buffer)))
    {
        juce::Logger::writeToLog ("[hotstart] head installed cartId=" + id + " frames=" + juce::String (head->headFrames) + " path="
                                  + canonicalisePathKey (cart->filePath));
    }
    else
    {
        // Decoded for another device rate; the cache refused it.
        juce::Logger::writeToLog ("[hotstart] head result dropped reason=rate-mismatch cartId=" + id + " path=" + name);
    }

    residency_.markDirty();
}

void HotStartController::registerHotStartHeadTrigger()
{
    HandoffRequest request;
    while (engine_.popHandoffRequest (request))
    {
        PendingHandoff pending;
        pending.voiceIndex = request.voiceIndex;
        pending.voiceToken = request.voiceToken;
        // Remembers which file the voice is sounding from, so a full buffer of another file can be
        // refused later. It stays empty when no head is cached, and that comparison is then
        // skipped.
        if (const auto* head = cache_.findHead (request.cartId))
            pending.headSource = head->sourceFile.getFullPathName();

        // One entry per cart, the latest winning: requests for voices 3 and then 5 of the same
        // cart leave only voice 5 waiting.
        pendingHandoffs_[request.cartId] = pending;
        juce::Logger::writeToLog ("[hotstart] head trigger registered cartId=" + juce::String (request.cartId) + " voiceIndex="
                                  + juce::String (request.voiceIndex) + " voiceGeneration=" + juce::String (request.voiceToken));

        // The full buffer may already be in the cache when the request is popped, so the handoff
        // need not wait. It must come from the file the cart has now.
        const auto* cart = model_.findCartById (request.cartId);
        auto* full = cache_.findFull (request.cartId);
        if (cart != nullptr && full != nullptr && cart->filePath.isNotEmpty() && fitsPathLength (cart->filePath)
            && full->sourceFile == juce::File (canonicalisePathKey (cart->filePath)))
        {
            // The entry goes first so that this handoff cannot be taken a second time; pending is
            // a local copy and outlives it.
            pendingHandoffs_.erase (request.cartId);
            postHeadToFullHandoff (request.cartId, pending, full, full->sourceFile);
        }
    }
}

void HotStartController::postHeadToFullHandoff (int32_t cartId, const PendingHandoff& pending, SampleBuffer* full,
                                                const juce::File& fullSource)
{
    if (full == nullptr)
        return;
    const auto* cart = model_.findCartById (cartId);
    if (cart == nullptr)
        return;

    const auto id = juce::String (cartId);
    if (pending.headSource.isNotEmpty() && juce::File (pending.headSource) != fullSource)
    {
        juce::Logger::writeToLog ("[hotstart] handoff dropped reason=source-file-changed cartId=" + id + " headSource=" + pending.headSource
                                  + " fullSource=" + fullSource.getFullPathName());
        return;
    }
    // This asks about the cart, not the voice; the index and token from the request name the voice
    // when the handoff is posted.
    if (! engine_.isCartPlaying (cartId))
    {
        juce::Logger::writeToLog ("[hotstart] handoff dropped reason=no-active-head-instance cartId=" + id);
        return;
    }

    const int frames = crossfadeFrames();
    engine_.postHandoff (pending.voiceIndex, pending.voiceToken, full, frames);
    juce::Logger::writeToLog ("[hotstart] full buffer ready, handoff posted cartId=" + id + " voiceIndex=" + juce::String (pending.voiceIndex)
                              + " voiceGeneration=" + juce::String (pending.voiceToken) + " crossfadeFrames=" + juce::String (frames));
}

// Taking removes the entry, so a request is handed out once. When there is none, out is left
// unchanged.
bool HotStartController::takePendingHandoff (int32_t cartId, PendingHandoff& out)
{
    const auto it = pendingHandoffs_.find (cartId);
    if (it == pendingHandoffs_.end())
        return false;
    out = it->second;
    pendingHandoffs_.erase (it);
    return true;
}
} // namespace plinova
