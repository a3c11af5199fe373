/*
 * Turns a Bank package into a Bank and carts that are ready to join a Set, with the carts' file
 * paths pointing at files on this machine. The Bank JSON is decoded and its slots are checked
 * before any media are imported, so a bad payload is refused without writing to the media store.
 * Carts are matched to media by exact path text: first from the packaged path to the store path,
 * then, in the local media variant, from the store path to the library path. That order matters,
 * as the second step finds only carts the first one has rewritten.
 */
#include "packages/BankPackage.h"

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
    // A package that can't be opened and one without the Bank JSON give the same message; the
    // archive's own reason is not passed on.
    if (archive.open (packageFile, reason) != PackageArchiveReader::OpenResult::ok
        || archive.indexOf (bankExtractDataPath) < 0)
    {
        error = "Package is missing bank-data/bank.json";
        return false;
    }
    juce::String payloadReason;
    const auto payload = packageRead::readJsonObjectEntry (archive, bankExtractDataPath, &payloadReason);
    if (! payload.isObject())
    {
        // The reader's reason (too deep, too large, not UTF-8, not JSON) is kept.
        error = "Bank payload is not a JSON object";
        if (payloadReason.isNotEmpty() && payloadReason != packageRead::notAJsonObjectReason)
            error << ": " << payloadReason;
        return false;
    }
    if (! decodeBankJson (payload, bank, carts, &error))
    {
        bank = Bank {};
        return false;
    }
    // The extracted Bank carries no identity of its own; buildBankReplaceContent later gives it
    // the target's.
    bank.stableBankId.clear();
    // A Set holds one cart per slot of its grid; a package that breaks this
    // would make every later save of the Set fail.
    if (const auto misplaced = describeMisplacedCart (bank, carts); misplaced.isNotEmpty())
    {
        error = misplaced;
        carts.clear();
        return false;
    }

    {
        // Read only for the source package id. A failure here doesn't stop the extraction: the id
        // is simply not set, and the message goes to a local string so that it can't end up in
        // `error`.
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
    // emplace keeps the first entry for a path, so if carts "Intro" and "Outro" share a file, in
    // that order, the preferred title is "Intro".
    for (const auto& cart : carts)
        if (cart.filePath.isNotEmpty() && cart.name.isNotEmpty())
            preferredTitles.emplace (cart.filePath, cart.name);

    PackageMediaImport media;
    const bool mediaDone = importPackageMediaItems (archive, localMediaStore, preferredTitles, media, error, progress,
                                                    cancel, bankExtractCanceledText);
    // Done before `mediaDone` is checked, so the result also receives what a failed or canceled
    // import collected.
    takePackageMediaImport (result, std::move (media));
    if (! mediaDone)
    {
        carts.clear();
        return false;
    }
    if (bankExtractionCanceled (cancel))
    {
        error = bankExtractCanceledText;
        return false;
    }

    // Every cart that shares the packaged path is moved to the store file, and the map keeps the
    // way back from the new path to the original one.
    for (const auto& registration : result.pendingRegistrations)
    {
        const auto localPath = registration.localFile.getFullPathName();
        for (auto& cart : carts)
            if (cart.filePath == registration.originalPath)
                cart.filePath = localPath;
        result.relinkedPaths[localPath] = registration.originalPath;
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
    // Without a library map or a media manifest there is nothing to match, and the carts keep the
    // paths extractPayload gave them.
    if (localMedia == nullptr || ! result.mediaManifestRead)
        return true;

    // The callback is told of a store path and the library path that takes its place, and moves
    // each cart still on the store path, so the carts stay in step with the registrations.
    relinkRegistrationsToLocalMedia (
        *localMedia, result.pendingRegistrations, result.relinkedPaths, result.reusedCount, result.copiedCount,
        [&carts] (const juce::String& storePath, const juce::String& libraryPath)
        {
            for (auto& cart : carts)
                if (cart.filePath == storePath)
                    cart.filePath = libraryPath;
        });
    return true;
}
} // namespace plinova
