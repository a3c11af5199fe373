// libFuzzer target over what a backup import reads from a bundle's JSON: the
// restore descriptor's rows, the settings payload, and the checksum manifest's
// lines. Nothing may crash, hang or read past its input.
#include "FuzzInput.h"
#include "backup/BackupBundlePackage.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace plinova;
    const auto text = fuzzing::inputText (data, size);

    for (const auto& line : packageIntegrity::splitManifestLines (reinterpret_cast<const char*> (data), size))
    {
        juce::String digest, path;
        packageIntegrity::parseChecksumLine (line.text.trim(), digest, path);
    }

    juce::StringPairArray settings;
    juce::String error;
    BackupBundlePackage::parseSettingsPayload (text, settings, error);

    juce::var descriptor;
    if (! PackageJson::parse (text, descriptor, error) || descriptor.getDynamicObject() == nullptr)
        return 0;
    for (const char* key : { "sets", "media_files", "optimisation_cache_files" })
        if (const auto* rows = descriptor[key].getArray())
            for (const auto& row : *rows)
            {
                const auto read = BackupBundlePackage::readDescriptorRow (row);
                packageIntegrity::isSafeRelativePath (read.archivePath);
            }
    return 0;
}
