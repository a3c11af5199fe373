/*
 * Reads and writes the parts of a backup bundle: the manifest summary, the paths in the checksum
 * list, the descriptor's rows and the settings payload. The entry readers open the archive afresh
 * for each call and keep nothing between calls. Settings make a round trip, from
 * collectSettingsPayload through encodeSettingsPayload into a bundle and back through
 * parseSettingsPayload, which checks each key and value again because the bundle may come from
 * elsewhere. The reading methods return false with a message for the user at the first fault.
 */
#include "backup/BackupBundlePackage.h"

#include "model/AppSettingValueCheck.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "model/SetDisplayName.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"
#include "platform/Utf8Text.h"

#include <set>

namespace plinova
{
namespace
{
// Reads one entry of a bundle; false when the archive or the entry is missing,
// nothing read when the entry cannot be read.
bool readBundleEntryBytes (const juce::File& package, const juce::String& name, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (! package.existsAsFile())
        return false;
    PackageArchiveReader archive;
    juce::String reason;
    if (archive.open (package, reason) != PackageArchiveReader::OpenResult::ok || archive.indexOf (name) < 0)
        return false;
    // The limit bounds how much one entry can bring into memory. True from this function means
    // only that the entry is listed, so callers still have to judge the bytes.
    archive.readEntryBytes (name, PackageJson::maxJsonBytes, bytes, reason);
    return true;
}

// The same as text: empty when the entry is not UTF-8 text.
bool readBundleEntryText (const juce::File& package, const juce::String& name, juce::String& text)
{
    text.clear();
    juce::MemoryBlock bytes;
    if (! readBundleEntryBytes (package, name, bytes))
        return false;
    text = textFromUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize()).value_or (juce::String());
    return true;
}

// The two keys named here have export options of their own. This must accept whatever
// collectSettingsPayload can put in, or a bundle's own settings would be refused on restore.
bool travelsInSettingsPayload (const juce::String& key)
{
    return key == "audio.processingPreset" || key == "midi.bindings" || isAllowlistedAppSettingKey (key);
}
} // namespace

bool BackupBundlePackage::readManifest (const juce::File& package, ManifestSummary& summary, juce::String& error)
{
    error.clear();
    summary = {};
    // One message serves a missing entry, text that is not JSON and JSON that is not an object.
    const juce::String damaged ("This backup package appears incomplete or damaged.");

    juce::String text;
    if (! readBundleEntryText (package, manifestPath, text))
    {
        error = damaged;
        return false;
    }
    juce::var root;
    juce::String parseError;
    if (! PackageJson::parse (text, root, parseError) || root.getDynamicObject() == nullptr)
    {
        error = damaged;
        return false;
    }

    // A field the manifest lacks reads as empty text, 0 or false and is no error. The summary is
    // filled before the checks below, so it also describes a bundle that is then refused.
    summary.packageFormatVersion = root["package_format_version"].toString();
    summary.packageType = root["package_type"].toString();
    summary.packageId = root["package_id"].toString();
    summary.backupName = root["backup_name"].toString();
    summary.exportedAt = root["exported_at"].toString();
    summary.appVersion = root["app_version"].toString();
    summary.setCount = (int) root["set_count"];
    summary.skippedSetCount = (int) root["skipped_set_count"];
    summary.mediaFileCount = (int) root["media_file_count"];
    summary.missingMediaFileCount = (int) root["missing_media_file_count"];
    summary.optimisationCacheFileCount = (int) root["optimisation_cache_file_count"];
    summary.settingsKeyCount = (int) root["settings_key_count"];
    summary.mediaDatabaseIncluded = (bool) root["media_db_included"];
    summary.mediaFilesIncluded = (bool) root["media_files_included"];
    summary.optimisationCacheIncluded = (bool) root["optimisation_cache_included"];

    const auto& version = summary.packageFormatVersion;
    // Only the part before the first dot counts: "1" and "1.4" are accepted, "2.0" and "10.1" are
    // not.
    const auto major = version.containsChar ('.') ? version.upToFirstOccurrenceOf (".", false, false) : version;
    if (major != "1")
    {
        error = "This backup was created by a newer Plinova package format.";
        return false;
    }
    // Comes after the version check, so a bundle of another major version is reported as such,
    // whatever its type says.
    if (summary.packageType != packageType)
    {
        error = "This package type is not a Plinova Backup Package.";
        return false;
    }
    return true;
}

// On false, `paths` may already hold the lines before the faulty one, so use it only after a true.
bool BackupBundlePackage::readChecksumPaths (const juce::File& package, juce::StringArray& paths, juce::String& error)
{
    paths.clear();
    juce::MemoryBlock bytes;
    if (! readBundleEntryBytes (package, packageIntegrity::checksumManifestPath, bytes))
    {
        error = "Backup package checksum manifest is missing.";
        return false;
    }

    const juce::String invalid ("Backup package checksum manifest contains an invalid entry.");
    // Compares exactly, so "a.wav" and "A.wav" count as two paths.
    std::set<juce::String> listed;
    for (const auto& manifestLine : packageIntegrity::splitManifestLines (bytes))
    {
        const auto line = manifestLine.text.trim();
        // Tested before comments are skipped, so a comment line that is not UTF-8 is refused as
        // well.
        if (manifestLine.notUtf8)
        {
            error = invalid;
            return false;
        }
        if (line.isEmpty() || line.startsWith ("#"))
            continue;
        juce::String digest, path;
        // The digest is parsed only to show that the line is well formed; this method hands on
        // just the path.
        if (! packageIntegrity::parseChecksumLine (line, digest, path))
        {
            error = invalid;
            return false;
        }
        if (! listed.insert (path).second)
        {
            error = "Backup package checksum manifest lists a path twice: " + path;
            return false;
        }
        paths.add (path);
    }
    return true;
}

// Serves Set rows and file rows alike. The export gives media and cache rows only a path and a
// size, so their source path, id and fingerprint stay empty.
BackupBundlePackage::FileRow BackupBundlePackage::readDescriptorRow (const juce::var& row)
{
    FileRow read;
    read.archivePath = row["path"].toString();
    read.sourcePath = row["source_path"].toString();
    read.stableSetId = row["stable_set_id"].toString();
    // A name from the bundle is kept as a name typed in Save As would be.
    read.displayName = cleanSetDisplayName (row["display_name"].toString());
    read.contentFingerprint = row["content_fingerprint"].toString();
    read.sizeBytes = (juce::int64) row["size_bytes"];
    return read;
}

juce::StringPairArray BackupBundlePackage::collectSettingsPayload (const juce::StringPairArray& current,
                                                                   const ExportOptions& options)
{
    juce::StringPairArray values; // keys compare without case
    const auto copyIfPresent = [&] (const juce::String& key)
    {
        // A setting that is absent is left out rather than stored as empty text, so a restore can
        // tell the two apart.
        if (current.containsKey (key))
            values.set (key, current[key]);
    };
    if (options.includeProcessingPreset)
        copyIfPresent ("audio.processingPreset");
    if (options.includeMidiBindings)
        copyIfPresent ("midi.bindings");
    if (options.includeAppSettings)
    {
        const auto& keys = current.getAllKeys();
        const auto& texts = current.getAllValues();
        // The two keys with their own options are passed over here, so those options alone decide
        // about them, even if the allowlist names them too.
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i] != "audio.processingPreset" && keys[i] != "midi.bindings"
                && isAllowlistedAppSettingKey (keys[i]))
                values.set (keys[i], texts[i]);
    }
    return values;
}

juce::String BackupBundlePackage::encodeSettingsPayload (const juce::StringPairArray& values)
{
    auto* valuesObject = new juce::DynamicObject();
    // Every value is written as text, the form in which the settings hold it.
    for (int i = 0; i < values.size(); ++i)
        valuesObject->setProperty (values.getAllKeys()[i], values.getAllValues()[i]);

    auto* root = new juce::DynamicObject();
    root->setProperty ("settings_format_version", 1);
    root->setProperty ("settings_scope", "app_allowlist");
    root->setProperty ("values", juce::var (valuesObject));
    // Version, scope and count describe the payload; parseSettingsPayload works from `values`
    // alone.
    root->setProperty ("key_count", values.size());
    return PackageJson::toText (juce::var (root));
}

// One bad key or value refuses the whole payload. `values` may then hold the keys read before it,
// so it is to be used only after a true.
bool BackupBundlePackage::parseSettingsPayload (const juce::String& text, juce::StringPairArray& values,
                                                juce::String& error)
{
    values.clear();
    juce::var root;
    juce::String parseError;
    if (! PackageJson::parse (text, root, parseError) || root.getDynamicObject() == nullptr)
    {
        error = "Backup settings payload is damaged.";
        return false;
    }
    auto* valuesObject = root["values"].getDynamicObject();
    if (valuesObject == nullptr)
    {
        error = "Backup settings payload is missing values.";
        return false;
    }
    for (const auto& property : valuesObject->getProperties())
    {
        const auto key = property.name.toString();
        // An unknown key is an error rather than being skipped, so a payload is taken whole or not
        // at all.
        if (! travelsInSettingsPayload (key))
        {
            error = "Backup settings payload contains an unsupported key: " + key;
            return false;
        }
        // A value that is not what its key holds (a device state the
        // program cannot use), or one the settings file could not hold, is
        // refused here, before anything is staged or written.
        const auto text = property.value.toString();
        if (const auto problem = appSettingValueProblem (key, text); problem.isNotEmpty())
        {
            error = "Backup settings payload holds a value of " + key + " that cannot be used: " + problem;
            return false;
        }
        // Checks one setting alone, so the message can name the key that is too large.
        if (const auto bytes = appSettingsFileLineBytes (key, text); bytes > appSettingsFileMaxBytes)
        {
            error = "Backup settings payload holds a value of " + key + " too large to save: it would take " + juce::String (bytes)
                    + " bytes of the settings file, which is read within " + juce::String (appSettingsFileMaxBytes) + ".";
            return false;
        }
        values.set (key, text);
    }
    // Values that each fit can still be too much together: two that take 60 percent of the limit
    // each pass the check above and fail here.
    if (const auto problem = appSettingsFileSizeProblem (values); problem.isNotEmpty())
    {
        error = "Backup settings payload is too large to save: " + problem + ".";
        return false;
    }
    return true;
}
} // namespace plinova
