/*
 * Exports several Banks with their carts as one package: a manifest, a collection descriptor, a
 * JSON entry for each Bank and, on request, the media the carts refer to. exportCollection checks
 * its input, counts the carts, lets a PackageExportSequence discover the media, adds the JSON
 * texts to it and ends with finish(). Discovery has to run before the manifest is built, because
 * the media counts written there come from it. Cancellation is tested between these steps and ends
 * the export with false and a text in error.
 */
#include "packages/BankCollectionPackage.h"

#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankJsonCodec.h"
#include "packages/PackageExportSequence.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "platform/RandomUuid.h"

namespace plinova
{
namespace
{
constexpr const char* collectionExportCanceledText = "Bank Collection export canceled";
constexpr const char* collectionDescriptorEntry = "bank-collection/collection-export.json";
} // namespace

// The index counts from 0 and the file name from 1: index 0 gives bank-001.json and index 11 gives
// bank-012.json. Three digits are a minimum, so index 999 gives bank-1000.json. The descriptor and
// the entries both take their names from here, which keeps them in step.
juce::String BankCollectionPackage::bankEntryName (int index)
{
    return "bank-collection/banks/bank-" + juce::String (index + 1).paddedLeft ('0', 3) + ".json";
}

bool BankCollectionPackage::exportCollection (const juce::File& destination, const juce::String& sourceSetName,
                                              const juce::String& sourceSetStableId, const std::vector<Bank>& banks,
                                              const std::vector<std::vector<const Cart*>>& cartsPerBank,
                                              const ExportOptions& options, ExportResult& result,
                                              juce::String& error, double* progress, const StageFunction& onStage,
                                              const CancelToken* cancel, const TimingFunction& perfHook)
{
    // Cleared before the first possible return, so a refused export cannot hand back values of an
    // earlier one.
    error.clear();
    result = {};

    const auto bankCount = (int) banks.size();
    // Still 0 when the timing hook below is made, and summed before discoverMedia runs. The hook
    // therefore holds it by reference; a copy would report cues=0.
    int cuePads = 0;
    PackageExportSequence::Counters counters;
    PackageExportSequence::Hooks hooks;
    hooks.stage = onStage;
    // The shared media discovery reports its own detail; the collection names
    // its Banks and the cue pads it looked at as well.
    hooks.timing = [perfHook, &cuePads, bankCount] (const juce::String& phase, double ms, const juce::String& detail) {
        // The hook is installed even when the caller gave no perfHook, so the test has to be made
        // here.
        if (! perfHook)
            return;
        // The collection's own counts are put into the detail text. With 3 Banks, a total of "x=1
        // media=2" becomes "x=1 banks=3 media=2"; a detail without " media=" passes unchanged.
        if (phase == "media_discovery")
            perfHook (phase, ms, "banks=" + juce::String (bankCount) + " cues=" + juce::String (cuePads) + " " + detail);
        else if (phase == "total")
            perfHook (phase, ms, detail.replace (" media=", " banks=" + juce::String (bankCount) + " media="));
        else
            perfHook (phase, ms, detail);
    };
    hooks.progress = progress;
    // A null cancel becomes a default token, so the checks below need no null test.
    hooks.cancel = cancel != nullptr ? *cancel : CancelToken();
    hooks.cancelText = collectionExportCanceledText;
    // Fills in error itself when the export is canceled, so a caller only has to return false.
    const auto canceledNow = [&hooks, &error]
    {
        if (! hooks.cancel.isCanceled())
            return false;
        error = collectionExportCanceledText;
        return true;
    };
    if (canceledNow())
        return false;

    // The loops below index cartsPerBank with the Bank's index and test no bounds, so equal sizes
    // are a precondition for them.
    if (banks.size() != cartsPerBank.size())
    {
        error = "Internal error: bank / cart arrays out of sync";
        return false;
    }
    if (banks.empty())
    {
        error = "Select at least one Bank to export.";
        return false;
    }

    // Made only after the input checks, as is the destination's parent folder below: a refused
    // request leaves no new folder behind.
    PackageExportSequence sequence (hooks, options.includeMedia);

    destination.getParentDirectory().createDirectory();
    // Time and package id are taken once and written to both manifest and descriptor, so the two
    // agree.
    const auto exportedAt = packageLayout::isoTimestamp (juce::Time::getCurrentTime());
    result.packageId = makeRandomUuid();
    const juce::String exportMode = options.includeMedia ? packageLayout::modeWithMedia
                                                         : packageLayout::modeMetadataOnly;

    // Every cart counts as a cue pad; a file used by carts of several Banks
    // becomes one media record.
    juce::StringArray references;
    // The references stay empty for an export without media, but the carts are still counted. A
    // path used twice is added twice here.
    for (const auto& carts : cartsPerBank)
    {
        if (canceledNow())
            return false;
        cuePads += (int) carts.size();
        if (options.includeMedia)
            for (const auto* cart : carts)
                if (cart != nullptr && cart->filePath.isNotEmpty())
                    references.add (cart->filePath);
    }
    if (! sequence.discoverMedia (references, counters, error))
        return false;
    // Copied now because the manifest reads the missing count from result, and the payload count
    // further down reads the copied one.
    result.copiedMediaCount = counters.copiedMediaCount;
    result.missingMediaCount = counters.missingMediaCount;
    result.mediaIncluded = counters.mediaIncluded;
    if (canceledNow())
        return false;

    // "Writing manifest..." was sent by the media discovery.
    result.bankCount = bankCount;
    result.cuePadCount = cuePads;

    // A raw pointer until juce::var takes a reference to it in the addText call below. An early
    // return put between the two would leak it; the same holds for the descriptor.
    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("package_id", result.packageId);
    manifest->setProperty ("package_type", packageLayout::bankCollectionPackageType);
    manifest->setProperty ("package_format_version", packageLayout::packageFormatVersion);
    manifest->setProperty ("exported_at", exportedAt);
    manifest->setProperty ("export_mode", exportMode);
    manifest->setProperty ("bank_count", bankCount);
    manifest->setProperty ("cue_pad_count", cuePads);
    manifest->setProperty ("media_included", options.includeMedia);
    manifest->setProperty ("media_count", options.includeMedia ? (int) sequence.mediaItems().size() : 0);
    manifest->setProperty ("missing_media_count", result.missingMediaCount);
    manifest->setProperty ("source_set_name", sourceSetName);
    manifest->setProperty ("source_set_stable_id", sourceSetStableId);

    juce::Array<juce::var> bankList;
    for (int i = 0; i < bankCount; ++i)
    {
        const auto& bank = banks[(size_t) i];
        auto* element = new juce::DynamicObject();
        // The order counts from 0 while the file name counts from 1, so order 0 belongs to
        // bank-001.json.
        element->setProperty ("order", i);
        element->setProperty ("file", bankEntryName (i));
        element->setProperty ("name", bank.name);
        element->setProperty ("bank_fingerprint", bank.bankFingerprint);
        element->setProperty ("source_stable_bank_id", bank.stableBankId);
        element->setProperty ("default_routing_mode", bank.defaultRoutingMode == 1 ? 1 : 0);
        element->setProperty ("default_output_bus", (int) bank.defaultOutputBus);
        element->setProperty ("default_cue_to_hp", bank.defaultCueToHeadphones);
        element->setProperty ("cue_pad_count", (int) cartsPerBank[(size_t) i].size());
        bankList.add (juce::var (element));
    }

    auto* descriptor = new juce::DynamicObject();
    descriptor->setProperty ("package_format_version", packageLayout::packageFormatVersion);
    descriptor->setProperty ("package_type", packageLayout::bankCollectionPackageType);
    descriptor->setProperty ("exported_at", exportedAt);
    descriptor->setProperty ("app_version", PackageExportSequence::runningAppVersion());
    descriptor->setProperty ("collection_name", options.collectionName);
    descriptor->setProperty ("source_set_name", sourceSetName);
    descriptor->setProperty ("source_set_stable_id", sourceSetStableId);
    descriptor->setProperty ("source_package_id", result.packageId);
    descriptor->setProperty ("export_mode", exportMode);
    descriptor->setProperty ("notes", options.notes);
    descriptor->setProperty ("banks", bankList);

    sequence.addText (packageLayout::manifestPath, PackageJson::toText (juce::var (manifest)));
    sequence.addText (collectionDescriptorEntry, PackageJson::toText (juce::var (descriptor)));
    for (int i = 0; i < bankCount; ++i)
    {
        // Asked again before each Bank, so a cancel does not have to wait until the whole
        // collection is encoded.
        if (canceledNow())
            return false;
        sequence.addText (bankEntryName (i),
                          PackageJson::toText (encodeBankJson (banks[(size_t) i], cartsPerBank[(size_t) i])));
    }

    // The media manifest and the media files follow in finish().
    const auto payloads = 2 + bankCount + (options.includeMedia ? 1 + result.copiedMediaCount : 0);
    // The detail text counts the manifest and the descriptor as 2, then the Banks, then the media
    // manifest and copied files. Three Banks with 5 copied files give 2 + 3 + 1 + 5 = 11 payloads;
    // without media the same Banks give 5.
    if (! sequence.finish (destination,
                           "payloads=" + juce::String (payloads) + " banks=" + juce::String (bankCount) + " media="
                               + juce::String (result.copiedMediaCount)
                               + " bytes=" + juce::String (sequence.mediaByteTotal()),
                           counters, error))
        return false;
    return true;
}
} // namespace plinova
