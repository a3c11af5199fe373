/*
 * Gathers the steps that put an audio file on a pad of the set model. chooseAssignmentTrim decides
 * on the optional trim that a PadAssignmentRequest carries, and applyPadAssignment writes the
 * request into the cart and describes the change for the history. The model call does not test the
 * length of the file, so isAssignablePadDuration has to be asked before it; the two rejection
 * texts are for the files it turns down. Nothing is kept between calls: what changed comes back in
 * PadAssignmentOutcome.
 */
#include "settings/PadAssignment.h"

#include "model/SetHistoryLog.h"
#include "model/SetModel.h"
#include "platform/PathLength.h"
#include "settings/AutoColour.h"

namespace plinova
{
AutoTrimSettings padAutoTrimSettings() noexcept
{
    AutoTrimSettings settings;
    settings.thresholdDb = -50.0f;
    settings.windowMs = 5;
    settings.preRollMs = 8;
    settings.postRollMs = 40;
    settings.minTrimMs = 4;
    return settings;
}

juce::String padAssignRejectedLogLine (const juce::File& file, double probedSeconds)
{
    return "[cue.assign] rejected reason=unsupported-corrupt-or-too-short path=" + file.getFullPathName()
           + " probeSecs=" + juce::String (probedSeconds, 4);
}

juce::String padAssignRejectedStatus (const juce::File& file, const juce::String& reason)
{
    const juce::String text = "Could not assign " + file.getFileName() + ": unsupported, corrupt, or too short.";
    // A reason such as "Unknown format: /media/a.wav" for that same file is cut to "Unknown
    // format"; a reason that holds nothing more than blanks gives the plain sentence without
    // brackets.
    auto why = reason.trim();
    if (const auto suffix = ": " + file.getFullPathName(); why.endsWith (suffix))
        why = why.dropLastCharacters (suffix.length()).trim();
    if (why.isEmpty())
        return text;
    return text + " (" + why + ")";
}

bool isAssignablePadDuration (double seconds) noexcept
{
    // The limit itself passes, so 0.25 is accepted and 0.2499 refused. A NaN duration compares
    // false and is refused too.
    return seconds >= minimumPadCueSeconds;
}

std::optional<AutoTrimSilenceResult> chooseAssignmentTrim (bool autoTrimOnImport,
                                                           const std::optional<AutoTrimSilenceResult>& hint,
                                                           const std::function<AutoTrimSilenceResult()>& analyse)
{
    if (! autoTrimOnImport)
        return std::nullopt;
    // A hint wins even when it found nothing: the analysis is then not run and the result is none.
    const auto result = hint.has_value() ? *hint : (analyse ? analyse() : AutoTrimSilenceResult {});
    if (! result.found)
        return std::nullopt;
    return result;
}

PadAssignmentOutcome applyPadAssignment (SetModel& model, const PadAssignmentRequest& request)
{
    PadAssignmentOutcome out;
    // Has to be read before getOrCreateCart, after which the slot holds a cart either way, and
    // before the path of the old cart is overwritten.
    if (const auto* before = model.findCart (request.bankIndex, request.slot))
    {
        out.hadCart = true;
        out.oldFileName = fitsPathLength (before->filePath) ? juce::File (before->filePath).getFileName() : juce::String();
    }
    auto* cart = model.getOrCreateCart (request.bankIndex, request.slot);
    // On this early return the cart pointer is null and the history type empty, though hadCart and
    // oldFileName may already be filled.
    if (cart == nullptr)
        return out;
    out.cart = cart;
    cart->filePath = request.file.getFullPathName();
    cart->mediaAssetId = request.assetId;

    // Exactly 3.0 s still gives multi and 3.1 s gives single. An unknown or zero length leaves the
    // new cart's defaults, and a relinked cart keeps its own choice.
    if (! out.hadCart && request.durationSeconds.has_value() && *request.durationSeconds > 0.0)
    {
        cart->playback.concurrencyState = SettingState::override;
        cart->playback.concurrencyOverride = *request.durationSeconds > singleConcurrencyAboveSeconds ? CartConcurrency::single
                                                                                                   : CartConcurrency::multi;
    }

    // A given display name replaces even the name of a relinked cart; the file name is used just
    // for a cart without a name.
    if (request.displayName.isNotEmpty())
        cart->name = request.displayName;
    else if (cart->name.isEmpty())
        cart->name = request.file.getFileNameWithoutExtension();

    if (request.trim.has_value())
    {
        cart->trimStartMs = request.trim->trimStartMs;
        cart->trimEndMs = request.trim->trimEndMs;
        out.trimApplied = true;
    }

    auto* bank = model.findBank (request.bankIndex);
    if (! out.hadCart && bank != nullptr && bank->autoColourMode != 0)
        cart->colour = autoColourForPad (bank->autoColourMode, bank->colour, request.slot, bank->gridRows, bank->gridCols,
                                         bank->autoColourIdx);

    // The loudness values belong to the previous file; the decode measures again.
    cart->analysisValid = false;
    cart->peakDb = 0.0f;
    cart->rmsDb = 0.0f;
    cart->lufsDb = Cart::lufsUnset;
    cart->truePeakDb = 0.0f;
    cart->suggestedGainDb = 0.0f;

    out.historyType = out.hadCart ? "cue.media_relinked" : "cue.assigned";
    juce::NamedValueSet details;
    // The bank may be null here, so its two keys are then written with empty strings rather than
    // left out. NamedValueSet keeps the order in which keys are first set, so moving these calls
    // changes the order of the details.
    details.set ("bank_name", bank != nullptr ? bank->name : juce::String());
    details.set ("stable_bank_id", bank != nullptr ? bank->stableBankId : juce::String());
    details.set ("bank_index", request.bankIndex);
    details.set ("slot_index", request.slot);
    details.set ("cue_name", cart->name);
    details.set ("media_filename", request.file.getFileName());
    if (request.assetId.isNotEmpty())
        details.set ("media_asset_id", request.assetId);
    if (out.trimApplied)
    {
        details.set ("auto_trim_silence", true);
        details.set ("auto_trim_start_ms", cart->trimStartMs);
        details.set ("auto_trim_end_ms", cart->trimEndMs);
    }
    if (out.hadCart)
        details.set ("old_media_filename", out.oldFileName);
    out.historyDetails = historyDetailsJson (details);
    return out;
}
} // namespace plinova
