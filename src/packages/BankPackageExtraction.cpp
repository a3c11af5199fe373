#include "packages/BankPackage.h"

#include "library/MediaLibraryHelpers.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "packages/BankJsonCodec.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageLayout.h"
#include "packages/PackageMediaExtraction.h"
#include "packages/PackageReadSupport.h"

namespace plinova
{
namespace
{
constexpr const char* bankExtractCanceledText = "Bank package import canceled";
constexpr const char* bankExtractDataPath = "bank-data/bank.json";

bool bankExtractionCanceled (const CancelToken* cancel)
{
    return cancel != nullptr && cancel->isCanceled();
}
} // namespace

bool BankPackage::extractPayload (const juce::File& packageFile, const juce::File& localMediaStore, Bank& bank,
                                  std::vector<Cart>& carts, ImportResult& result, juce::String& error,
                                  double* progress, const CancelToken* cancel)
{
    result = ImportResult {};
    bank = Bank {};
    carts.clear();
    if (progress != nullptr)
        *progress = 0.0;
    if (bankExtractionCanceled (cancel))
    {
        error = bankExtractCanceledText;
        return false;
    }

    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok
        || archive.indexOf (bankExtractDataPath) < 0)
    {
        error = "Package is missing bank-data/bank.json";
        return false;
    }
    const auto payload = packageRead::readJsonObjectEntry (archive, bankExtractDataPath);
    if (! payload.isObject())
    {
        error = "Bank payload is not a JSON object";
        return false;
    }
    decodeBankJson (payload, bank, carts);
    bank.stableBankId.clear();

    {
        ManifestInfo info;
        juce::String validationError;
        if (validateManifest (packageFile, info, validationError))
        {
            bank.sourcePackageId = info.sourcePackageId;
            result.sourcePackageId = info.sourcePackageId;
        }
    }

    // File path -> the first cart name that uses it.
    std::map<juce::String, juce::String> preferredTitles;
    for (const auto& cart : carts)
        if (cart.filePath.isNotEmpty() && cart.name.isNotEmpty())
            preferredTitles.emplace (cart.filePath, cart.name);

    std::vector<std::pair<juce::String, juce::String>> pairs; // (original path, local path)
    juce::var holder;
    const auto* items = archive.indexOf (packageLayout::mediaManifestPath) >= 0 && localMediaStore != juce::File()
                            ? packageRead::mediaManifestItems (archive, holder)
                            : nullptr;
    if (items != nullptr)
    {
        std::map<juce::String, juce::String> checksums;
        readPackageChecksumMap (archive, checksums);
        localMediaStore.createDirectory();
        result.mediaManifestRead = true;
        result.mediaItemCount = items->size();
        const int n = items->size();
        for (int i = 0; i < n; ++i)
        {
            if (bankExtractionCanceled (cancel))
            {
                error = bankExtractCanceledText;
                return false;
            }
            if (progress != nullptr)
                *progress = (double) (i + 1) / (double) std::max (n, 1) * 0.95;

            const auto& item = items->getReference (i);
            const auto packagePath = packageRead::textOf (item, "package_path");
            const auto originalPath = packageRead::textOf (item, "original_path");
            const auto originalFilename = packageRead::textOf (item, "original_filename");
            const auto preferred = preferredTitles.find (originalPath);
            const auto title = deriveAssetTitle (originalFilename, originalPath,
                                                 preferred != preferredTitles.end() ? preferred->second
                                                                                    : juce::String());
            if ((bool) item.getProperty ("missing", false))
            {
                ++result.missingCount;
                continue;
            }
            if (packagePath.isEmpty() || originalPath.isEmpty()
                || mediaCacheFileForPackagePath (localMediaStore, packagePath) == juce::File())
            {
                ++result.invalidCount;
                continue;
            }

            juce::File local;
            juce::String itemError;
            const auto outcome = extractPackageMediaItem (archive, packagePath, localMediaStore, checksums, local,
                                                          itemError, cancel, bankExtractCanceledText);
            const bool outcomeReused = outcome == PackageMediaOutcome::reused;
            switch (outcome)
            {
                case PackageMediaOutcome::canceled:
                    error = itemError.isNotEmpty() ? itemError : juce::String (bankExtractCanceledText);
                    return false;
                case PackageMediaOutcome::invalid:
                    ++result.invalidCount;
                    break;
                case PackageMediaOutcome::reused:
                case PackageMediaOutcome::copied:
                    result.pendingRegistrations.push_back ({ originalPath, local, originalFilename, title });
                    pairs.emplace_back (originalPath, local.getFullPathName());
                    ++(outcomeReused ? result.reusedCount : result.copiedCount);
                    break;
            }
        }
    }
    if (bankExtractionCanceled (cancel))
    {
        error = bankExtractCanceledText;
        return false;
    }

    for (const auto& [originalPath, localPath] : pairs)
    {
        for (auto& cart : carts)
            if (cart.filePath == originalPath)
                cart.filePath = localPath;
        result.relinkedPaths[localPath] = originalPath;
    }
    return true;
}

bool BankPackage::extractPayloadWithLocalMedia (const juce::File& packageFile, const juce::File& localMediaStore,
                                                const LocalMediaMap* localMedia, Bank& bank,
                                                std::vector<Cart>& carts, ImportResult& result, juce::String& error,
                                                double* progress, const CancelToken* cancel)
{
    if (! extractPayload (packageFile, localMediaStore, bank, carts, result, error, progress, cancel))
        return false;
    if (localMedia == nullptr || ! result.mediaManifestRead)
        return true;

    std::vector<ImportResult::PendingRegistration> kept;
    for (auto& registration : result.pendingRegistrations)
    {
        const auto local = lookupLocalMediaPath (*localMedia, registration);
        const auto localPath = registration.localFile.getFullPathName();
        if (local.isNotEmpty() && local != localPath
            && localMediaFileMatches (juce::File (local), registration.localFile))
        {
            for (auto& cart : carts)
                if (cart.filePath == localPath)
                    cart.filePath = local;
            result.relinkedPaths[local] = registration.originalPath;
            ++result.reusedCount;
            if (result.copiedCount > 0)
                --result.copiedCount;
        }
        else
        {
            kept.push_back (std::move (registration));
        }
    }
    result.pendingRegistrations = std::move (kept);
    return true;
}
} // namespace plinova
