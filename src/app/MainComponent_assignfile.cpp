// MainComponent: putting a file on a pad. The cart assignment every import
// onto pads ends in: write guard, cart made or reused, media, name, trims,
// preload, dirty mark and the Set history event.

#include "app/MainComponent.h"

#include "model/SetHistoryLog.h"

namespace plinova
{
std::optional<Cart> MainComponent::assignFileToSlot (const juce::File& file, int bankIndex, int slot,
                                                     const juce::String& assetId, const juce::String& displayName,
                                                     std::optional<AutoTrimSilenceResult> trimHint)
{
    if (blockIfNotWritable ("cart.assign_file"))
        return std::nullopt;
    if (! file.existsAsFile())
        return std::nullopt;
    const auto* bank = setModel_.findBank (bankIndex);
    if (bank == nullptr || slot < 0)
        return std::nullopt;

    double probedSeconds = -1.0;
    if (assetId.isEmpty())
    {
        probedSeconds = CueDurationProbe::probeNow (mediaLibrary_.getFormatManager(), file);
        if (! isUsableCueDuration (probedSeconds))
        {
            showStatusMessage ("Could not assign " + file.getFileName() + ": unsupported, corrupt, or too short.");
            juce::Logger::writeToLog ("[cue.assign] rejected path=" + file.getFullPathName()
                                      + " probeSecs=" + juce::String (probedSeconds, 4));
            return std::nullopt;
        }
    }

    const auto* existing = setModel_.findCart (bankIndex, slot);
    const bool hadCart = existing != nullptr;
    const auto oldFileName = hadCart ? juce::File (existing->filePath).getFileName() : juce::String();
    if (hadCart)
        engine_.stopCart (existing->id);

    auto* cart = setModel_.getOrCreateCart (bankIndex, slot);
    if (cart == nullptr)
        return std::nullopt;
    cart->filePath = file.getFullPathName();
    cart->mediaAssetId = assetId;
    if (displayName.isNotEmpty())
        cart->name = displayName;
    else if (cart->name.isEmpty())
        cart->name = file.getFileNameWithoutExtension();

    if (! hadCart)
    {
        double seconds = -1.0;
        if (const auto* asset = assetId.isNotEmpty() ? mediaLibrary_.findAsset (assetId) : nullptr)
            seconds = asset->duration_ms / 1000.0;
        else if (probedSeconds > 0.0)
            seconds = probedSeconds;
        if (seconds > 0.0)
        {
            // Long cues play one at a time by default; short stingers may overlap.
            cart->playback.concurrencyState = SettingState::override;
            cart->playback.concurrencyOverride = seconds > 3.0 ? 1 : 0;
            if (bank->autoColourMode != (int32_t) AutoColourMode::off)
                cart->colour = bank->colour;
        }
    }

    std::optional<AutoTrimSilenceResult> trims;
    if (settings_.getBool ("cue.autoTrimOnImport", true))
        trims = trimHint.has_value() ? trimHint : std::optional<AutoTrimSilenceResult> (
                                                      analyseFileAutoTrim (mediaLibrary_.getFormatManager(), file, {}));
    if (trims.has_value() && trims->found)
    {
        cart->trimStartMs = std::max (0, trims->trimStartMs);
        cart->trimEndMs = trims->trimEndMs;
    }
    else
    {
        cart->trimStartMs = 0;
        cart->trimEndMs = -1;
    }

    cart->analysisValid = false;
    cart->peakDb = 0.0f;
    cart->rmsDb = 0.0f;
    cart->lufsDb = Cart::lufsUnset;
    cart->truePeakDb = 0.0f;
    cart->suggestedGainDb = 0.0f;

    const Cart written = *cart;
    sampleCache_.evict (written.id);
    setModel_.sendChangeMessage();
    markDirty();
    feedPlannerAssignedCart (written, bankIndex, slot);
    schedulePreloads();

    juce::NamedValueSet details;
    details.set ("bank_name", bank->name);
    details.set ("stable_bank_id", bank->stableBankId);
    details.set ("bank_index", bankIndex);
    details.set ("slot_index", slot);
    details.set ("cue_name", written.name);
    details.set ("media_filename", file.getFileName());
    details.set ("media_asset_id", assetId);
    details.set ("auto_trim_silence", trims.has_value() && trims->found);
    details.set ("auto_trim_start_ms", written.trimStartMs);
    details.set ("auto_trim_end_ms", written.trimEndMs);
    details.set ("old_media_filename", oldFileName);
    if (hadCart)
        setHistoryLog_.append ("cue.media_relinked", "Cue media relinked", historyDetailsJson (details));
    else
        setHistoryLog_.append ("cue.assigned", "Cue assigned", historyDetailsJson (details));
    return written;
}
} // namespace plinova
