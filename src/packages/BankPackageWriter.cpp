/*
 * Exports a Bank and its carts as a package by queueing texts and media on a PackageExportSequence
 * and letting it write the destination. The order matters: media discovery comes first because its
 * counts go into the manifest, then the descriptor, manifest and Bank JSON are added, and finish()
 * ends the run. Progress, timing and cancellation reach the sequence through one set of hooks. A
 * failure or a cancel returns false with a text in error.
 */
#include "packages/BankPackage.h"

#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankJsonCodec.h"
#include "packages/PackageExportSequence.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "platform/ChildFileWithin.h"
#include "platform/RandomUuid.h"

namespace plinova
{
namespace
{
constexpr const char* bankExportCanceledText = "Bank package export canceled";
} // namespace

juce::File withBankPackageExtension (const juce::File& chosen)
{
    // The extension is added to the whole file name, not swapped in: "show.zip" becomes
    // "show.zip.plinovabankpkg". JUCE compares extensions without regard to case, so a differently
    // cased one is kept as chosen.
    if (chosen.hasFileExtension (".plinovabankpkg"))
        return chosen;
    return siblingFileWithin (chosen, chosen.getFileName() + ".plinovabankpkg");
}

bool BankPackage::exportBank (const juce::File& destination, const Bank& bank, const std::vector<const Cart*>& carts,
                              const ExportOptions& options, ExportResult& result, juce::String& error,
                              double* progress, const StageFunction& onStage, const CancelToken* cancel,
                              const TimingFunction& perfHook)
{
    // Both outputs are reset before the first early return, so a caller that reuses them sees
    // nothing of an earlier export.
    error.clear();
    result = {};

    PackageExportSequence::Counters counters;
    PackageExportSequence::Hooks hooks;
    hooks.stage = onStage;
    // The shared media discovery reports its own detail; the Bank export names
    // the carts it looked at as well.
    hooks.timing = [perfHook, cartCount = (int) carts.size()] (const juce::String& phase, double ms,
                                                             const juce::String& detail) {
        // The lambda is installed even when the caller passed no perfHook, and calling an empty
        // std::function would throw.
        if (! perfHook)
            return;
        if (phase == "media_discovery")
            perfHook (phase, ms, "carts=" + juce::String (cartCount) + " " + detail);
        else
            perfHook (phase, ms, detail);
    };
    hooks.progress = progress;
    // A null cancel becomes a default token, so the checks below need no pointer test.
    hooks.cancel = cancel != nullptr ? *cancel : CancelToken();
    hooks.cancelText = bankExportCanceledText;
    // Tested before the parent folder is created, so an export canceled up front leaves nothing on
    // disk.
    if (hooks.cancel.isCanceled())
    {
        error = bankExportCanceledText;
        return false;
    }

    PackageExportSequence sequence (hooks, options.includeMedia);

    destination.getParentDirectory().createDirectory();
    // One id serves the result, the descriptor's source_package_id and the manifest's package_id,
    // so the three agree. The timestamp below is likewise taken once for both texts.
    result.packageId = makeRandomUuid();
    const auto exportedAt = packageLayout::isoTimestamp (juce::Time::getCurrentTime());
    const juce::String exportMode = options.includeMedia ? packageLayout::modeWithMedia
                                                         : packageLayout::modeMetadataOnly;

    // Null carts and carts without a file add no reference here, but encodeBankJson below still
    // receives the full cart list.
    juce::StringArray references;
    for (const auto* cart : carts)
        if (cart != nullptr && cart->filePath.isNotEmpty())
            references.add (cart->filePath);
    if (! sequence.discoverMedia (references, counters, error))
        return false;
    // Copied into the result before the cancel check, so a caller canceled here still gets the
    // counts.
    result.copiedMediaCount = counters.copiedMediaCount;
    result.missingMediaCount = counters.missingMediaCount;
    result.mediaIncluded = counters.mediaIncluded;
    if (hooks.cancel.isCanceled())
    {
        error = bankExportCanceledText;
        return false;
    }

    // "Writing manifest..." was sent by the media discovery.
    auto* descriptor = new juce::DynamicObject();
    descriptor->setProperty ("package_format_version", packageLayout::packageFormatVersion);
    descriptor->setProperty ("package_type", packageLayout::bankPackageType);
    descriptor->setProperty ("exported_at", exportedAt);
    descriptor->setProperty ("app_version", PackageExportSequence::runningAppVersion());
    descriptor->setProperty ("display_name", bank.name);
    descriptor->setProperty ("bank_fingerprint", bank.bankFingerprint);
    descriptor->setProperty ("source_stable_bank_id", bank.stableBankId);
    descriptor->setProperty ("source_package_id", result.packageId);
    descriptor->setProperty ("export_mode", exportMode);
    descriptor->setProperty ("notes", options.notes);

    // DynamicObject is reference counted: wrapping each raw pointer in a juce::var below takes the
    // reference that later frees it.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("path", "bank-data/bank.json");
    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("package_id", result.packageId);
    manifest->setProperty ("package_type", packageLayout::bankPackageType);
    manifest->setProperty ("package_format_version", packageLayout::packageFormatVersion);
    manifest->setProperty ("source_bank_fingerprint", bank.bankFingerprint);
    manifest->setProperty ("exported_at", exportedAt);
    manifest->setProperty ("export_mode", exportMode);
    manifest->setProperty ("media_included", options.includeMedia);
    // Without media the count is written as 0, whatever the discovery found; missing files are
    // counted separately in the next property.
    manifest->setProperty ("media_count", options.includeMedia ? (int) sequence.mediaItems().size() : 0);
    manifest->setProperty ("missing_media_count", result.missingMediaCount);
    manifest->setProperty ("files", juce::Array<juce::var> { juce::var (payload) });

    sequence.addText ("plinova-bank.json", PackageJson::toText (juce::var (descriptor)));
    sequence.addText (packageLayout::manifestPath, PackageJson::toText (juce::var (manifest)));
    sequence.addText ("bank-data/bank.json", PackageJson::toText (encodeBankJson (bank, carts)));

    // The media manifest and the media files follow in finish().
    const auto payloads = 3 + (options.includeMedia ? 1 + result.copiedMediaCount : 0);
    // The 3 stands for the texts added above. With media, 4 copied files give 3 + 1 + 4 = 8
    // payloads; a metadata-only export gives 3.
    return sequence.finish (destination,
                            "payloads=" + juce::String (payloads) + " media=" + juce::String (result.copiedMediaCount)
                                + " bytes=" + juce::String (sequence.mediaByteTotal()),
                            counters, error);
}
} // namespace plinova
