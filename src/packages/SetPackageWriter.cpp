/*
 * Exports a Set file as a package by working on a temporary copy of its database, so the source is
 * only ever opened for reading. Media are discovered first, then the copy is made and stripped of
 * two kinds of metadata, and its size and schema version go into the JSON descriptors. The shared
 * export sequence collects the payloads and writes the destination in its last step. The order
 * matters: the descriptors use the media counts and the final state of the copy. Progress,
 * cancellation and timing travel through the hooks given to the sequence.
 */
#include "packages/SetPackage.h"

#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "packages/PackageExportSequence.h"
#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "platform/ChildFileWithin.h"
#include "platform/RandomUuid.h"

namespace plinova
{
namespace
{
constexpr const char* setExportCanceledText = "Set package export canceled";

double writerNowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Returns 0 when the file can't be opened, has no schema version row, or holds text there that is
// not a number.
int readSchemaVersion (const juce::File& file)
{
    SQLiteDatabase db;
    if (! db.openReadOnly (file))
        return 0;
    auto query = db.prepare ("SELECT value FROM meta WHERE key='schema_version';");
    if (! query.isValid() || ! query.step())
        return 0;
    return query.columnText (0).getIntValue();
}

// Takes the first name that is not blank: the given one, the one stored in the Set file, then the
// file's own name. Trimming makes a name of spaces count as missing.
juce::String resolveDisplayName (const juce::String& given, const juce::File& setFile)
{
    auto name = given.trim();
    if (name.isNotEmpty())
        return name;
    juce::String stableId, fingerprint, stored;
    if (SQLiteSetStore::readFileIdentity (setFile, stableId, fingerprint, stored))
        name = stored.trim();
    return name.isNotEmpty() ? name : setFile.getFileNameWithoutExtension();
}

void deleteWithCompanions (const juce::File& file)
{
    siblingFileWithin (file, file.getFileName() + "-wal").deleteFile();
    siblingFileWithin (file, file.getFileName() + "-shm").deleteFile();
    file.deleteFile();
}
} // namespace

juce::File withSetPackageExtension (const juce::File& chosen)
{
    // The comparison ignores case, so "Show.PLINOVAPKG" is returned exactly as chosen.
    const auto extension = chosen.getFileExtension().toLowerCase();
    if (extension == ".plinovapkg" || extension == ".plinovaset")
        return chosen;
    return withFileExtensionWithin (chosen, ".plinovapkg");
}

bool snapshotSetDataForPackage (const juce::File& setFile, const juce::File& copy)
{
    SQLiteDatabase source;
    if (! source.openReadOnly (setFile))
        return false;
    // VACUUM INTO writes one consistent database file, including changes still in the source's
    // write-ahead log, which a plain file copy would miss. SQLite refuses a target that already
    // has content, so the caller deletes the copy's path first.
    auto vacuum = source.prepare ("VACUUM main INTO ?1;");
    if (! vacuum.isValid())
        return false;
    vacuum.bindText (1, copy.getFullPathName());
    vacuum.step();
    return ! vacuum.failed() && copy.existsAsFile();
}

bool scrubSetDataForPackage (const juce::File& file, juce::String& error)
{
    SQLiteDatabase db;
    if (! db.open (file))
    {
        error = "Could not open Set data for package metadata cleanup: " + file.getFileName();
        return false;
    }
    // Meant for the package's copy only: run on the real Set file, this would remove its session
    // layout and processing preset rows.
    db.exec ("DELETE FROM meta WHERE key IN ('session.layout', 'processing_preset');");
    // The package receives just the main database file, so changes have to move out of the "-wal"
    // file and into it before the copy is measured and packed.
    db.exec ("PRAGMA wal_checkpoint(TRUNCATE);");
    // Closing the last connection checkpoints the log and lets SQLite remove
    // the copy's "-wal" and "-shm" itself.
    db.close();
    return true;
}

// Returns true only when the sequence has finished the destination file. The result is reset at
// the start and gets its media counts right after discovery, so they may be filled even if a later
// step fails.
bool SetPackage::exportSetSnapshot (const juce::File& setFile, const juce::File& destination,
                                    const juce::String& stableSetId, const juce::String& contentFingerprint,
                                    const juce::String& sourcePackageId, const juce::StringArray& mediaPaths,
                                    const ExportOptions& options, ExportResult& result, juce::String& error,
                                    const StageFunction& onStage, double* progress, const CancelToken* cancel,
                                    const TimingFunction& perfHook)
{
    error.clear();
    result = {};
    if (! setFile.existsAsFile())
    {
        error = "Source set file does not exist: " + setFile.getFileName();
        return false;
    }

    PackageExportSequence::Counters counters;
    PackageExportSequence::Hooks hooks;
    hooks.stage = onStage;
    // The shared media discovery reports its own detail; the Set export names
    // the paths it was given as well.
    hooks.timing = [perfHook, pathCount = mediaPaths.size()] (const juce::String& phase, double ms,
                                                             const juce::String& detail) {
        if (! perfHook)
            return;
        if (phase == "media_discovery")
            perfHook (phase, ms, "paths=" + juce::String (pathCount) + " " + detail);
        else
            perfHook (phase, ms, detail);
    };
    hooks.progress = progress;
    // A null pointer becomes a default token, so the checks below can ask the hooks without
    // testing for null each time.
    hooks.cancel = cancel != nullptr ? *cancel : CancelToken();
    hooks.cancelText = setExportCanceledText;
    hooks.openFailureWithReason = true;
    PackageExportSequence sequence (hooks, options.includeMedia);
    // Asked before any work, after media discovery and after the copy is prepared. The snapshot
    // gets no token, so a cancel during it takes effect once the copy has been scrubbed. The hooks
    // are captured by reference and must outlive this function object.
    const auto canceled = [&hooks, &error]
    {
        if (! hooks.cancel.isCanceled())
            return false;
        error = setExportCanceledText;
        return true;
    };

    if (canceled())
        return false;

    sequence.sendStage ("Building package descriptors...");
    // The folder has to exist before the scratch copy, which is placed beside the destination.
    destination.getParentDirectory().createDirectory();
    const auto exportedAt = packageLayout::isoTimestamp (juce::Time::getCurrentTime());
    const juce::String exportMode = options.includeMedia ? packageLayout::modeWithMedia : packageLayout::modeMetadataOnly;

    if (! sequence.discoverMedia (mediaPaths, counters, error))
        return false;
    result.copiedMediaCount = counters.copiedMediaCount;
    result.missingMediaCount = counters.missingMediaCount;
    result.mediaIncluded = counters.mediaIncluded;
    if (canceled())
        return false;

    const auto phaseStart = writerNowMs();
    juce::TemporaryFile scratch (siblingFileWithin (destination, "set-data-" + makeRandomUuid() + ".plinova"));
    const auto copy = scratch.getFile();
    // The copy is always removed with its companions when the export returns.
    struct CopyCleanup
    {
        juce::File file;
        // Runs on every return below, including the failures, and removes the "-wal" and "-shm"
        // files that juce::TemporaryFile doesn't know about.
        ~CopyCleanup() { deleteWithCompanions (file); }
    } cleanup { copy };

    deleteWithCompanions (copy);
    if (! snapshotSetDataForPackage (setFile, copy))
    {
        error = "Could not prepare Set data for packaging: " + setFile.getFileName();
        return false;
    }
    if (! scrubSetDataForPackage (copy, error))
        return false;
    if (canceled())
        return false;
    sequence.reportPhase ("descriptor_prepare", phaseStart,
                          "sourceBytes=" + juce::String (setFile.getSize())
                              + " scrubbedBytes=" + juce::String (copy.getSize()));

    // "Writing manifest..." was sent by the media discovery.
    const auto displayName = resolveDisplayName (options.displayName, setFile);
    // Read from the copy rather than the source, so the descriptor describes the data that is
    // actually packed.
    const auto schemaVersion = readSchemaVersion (copy);

    // The raw pointers are reference counted objects: wrapping them in juce::var further down
    // takes ownership. A return added before that point would leak them.
    auto* descriptor = new juce::DynamicObject();
    descriptor->setProperty ("package_format_version", packageLayout::packageFormatVersion);
    descriptor->setProperty ("package_type", packageLayout::setPackageType);
    descriptor->setProperty ("exported_at", exportedAt);
    descriptor->setProperty ("app_version", PackageExportSequence::runningAppVersion());
    descriptor->setProperty ("stable_set_id", stableSetId);
    descriptor->setProperty ("source_package_id", sourcePackageId);
    descriptor->setProperty ("display_name", displayName);
    descriptor->setProperty ("content_fingerprint", contentFingerprint);
    descriptor->setProperty ("schema_version", schemaVersion);
    descriptor->setProperty ("export_mode", exportMode);
    descriptor->setProperty ("notes", options.notes);

    // Counts the discovered media items, while the result holds how many are copied. An export
    // without media writes 0 here and for the missing count, whatever discovery found.
    const auto mediaCount = options.includeMedia ? (int) sequence.mediaItems().size() : 0;
    auto* file = new juce::DynamicObject();
    file->setProperty ("path", "set-data/set.plinova");
    // Measured after the scrub, because the size must match the bytes packed; nothing may write to
    // the copy from here on.
    file->setProperty ("size", copy.getSize());
    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("package_id", makeRandomUuid());
    manifest->setProperty ("package_type", packageLayout::setPackageType);
    manifest->setProperty ("package_format_version", packageLayout::packageFormatVersion);
    manifest->setProperty ("source_stable_set_id", stableSetId);
    manifest->setProperty ("content_fingerprint", contentFingerprint);
    manifest->setProperty ("exported_at", exportedAt);
    manifest->setProperty ("export_mode", exportMode);
    manifest->setProperty ("media_included", options.includeMedia);
    manifest->setProperty ("media_count", mediaCount);
    manifest->setProperty ("missing_media_count", options.includeMedia ? result.missingMediaCount : 0);
    manifest->setProperty ("files", juce::Array<juce::var> { juce::var (file) });

    sequence.addFile ("set-data/set.plinova", copy);
    sequence.addText ("plinova-set.json", PackageJson::toText (juce::var (descriptor)));
    sequence.addText (packageLayout::manifestPath, PackageJson::toText (juce::var (manifest)));

    // The media manifest and the media files follow in finish().
    const auto payloads = 3 + (options.includeMedia ? 1 + result.copiedMediaCount : 0);
    // The scratch copy must still exist during this call, so its cleanup waits until the function
    // returns.
    const auto ok = sequence.finish (destination,
                                     "payloads=" + juce::String (payloads) + " media="
                                         + juce::String (result.copiedMediaCount)
                                         + " bytes=" + juce::String (sequence.mediaByteTotal()),
                                     counters, error);
    return ok;
}
} // namespace plinova
