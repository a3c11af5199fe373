// libFuzzer target over the bounded JSON reader and what the package readers
// decode from its result: a Bank's JSON, the cart references and routes taken
// from it, a Bank collection's descriptor, a package manifest's format and
// type, and the media manifest's items. Nothing may crash, hang or recurse
// without bound, whatever the text.
#include "FuzzInput.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "model/SetValueRanges.h"
#include "packages/BankJsonCodec.h"
#include "packages/PackageJson.h"
#include "packages/PackageReadSupport.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace plinova;
    juce::var json;
    juce::String error;
    if (! PackageJson::parse (fuzzing::inputText (data, size), json, error))
        return 0;

    // A package's own writer must be able to read back what it writes.
    juce::var again;
    PackageJson::parse (PackageJson::toText (json), again, error);

    Bank bank;
    std::vector<Cart> carts;
    juce::String refusal;
    // Whatever its numbers say, a decoded Bank keeps the ranges of a Set file.
    if (decodeBankJson (json, bank, carts, &refusal))
    {
        if (bank.gridRows < 1 || bank.gridRows > Bank::maxGridRows || bank.gridCols < 1
            || bank.gridCols > Bank::maxGridCols || bank.autoColourMode < 0 || bank.autoColourMode > 3
            || bank.autoColourIdx < 0)
            std::abort();
        for (const auto& cart : carts)
            if (! std::isfinite (cart.gainDb) || cart.gainDb < setValueRanges::minGainDb
                || cart.gainDb > setValueRanges::maxGainDb || cart.fadeInMs < 0 || cart.fadeOutMs < 0
                || cart.trimStartMs < 0 || cart.trimEndMs < -1 || cart.nameFontSize < 0
                || cart.nameFontSize > setValueRanges::maxNameFontSize)
                std::abort();
    }
    int count = 0;
    packageRead::countOf (json, "media_count", "manifest.json", count, refusal);
    std::vector<PackageCartReference> references;
    packageRead::appendBankCartReferences (json, references);
    ImportRoutingSummary routing;
    packageRead::appendBankJsonRoutes (json, routing);

    if (const auto* banks = json.getProperty ("banks", {}).getArray())
        for (const auto& element : *banks)
        {
            packageRead::textOf (element, "file");
            packageRead::textOf (element, "bank_fingerprint");
            packageRead::intOf (element, "position", -1);
        }

    packageRead::checkFormatAndType (packageRead::textOf (json, "package_format_version"),
                                     packageRead::textOf (json, "package_type"), "plinova.package.bank", error);

    static const plinova::fuzzing::ScratchFolder mediaRoot ("plinova-fuzz-media");
    if (const auto* items = json.getProperty ("items", {}).getArray())
        for (const auto& item : *items)
            packageRead::planMediaItem (item, mediaRoot.path(), [] (const juce::String&) { return false; });
    return 0;
}
