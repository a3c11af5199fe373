/*
 * Runs a package export from the referenced media to the published file. discoverMedia fills
 * media_, addText and addFile queue the payloads, and finish adds the media, writes the checksum
 * manifest, builds the archive under a temporary name, verifies it and then replaces the
 * destination. Each payload goes both into writer_ and into checksumEntries_, and the two must
 * stay in step for the manifest to cover what is written. Cancels are checked between steps, and
 * the destination file is not replaced until the temporary one has passed verification.
 */
#include "packages/PackageExportSequence.h"

#include "packages/PackageJson.h"
#include "packages/PackageLayout.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "platform/RandomUuid.h"

#include <juce_events/juce_events.h>

#include <set>

namespace plinova
{
// Empty when no JUCE application object exists, as in a plain command-line program.
juce::String PackageExportSequence::runningAppVersion()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationVersion();
    return {};
}

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// The export clock starts here, so the "total" phase in finish also covers discovery and whatever
// the caller does between the calls.
PackageExportSequence::PackageExportSequence (Hooks hooks, bool includeMedia)
    : hooks_ (std::move (hooks)), includeMedia_ (includeMedia), exportStartMs_ (nowMs())
{
}

void PackageExportSequence::sendStage (const juce::String& text) const
{
    if (hooks_.stage)
        hooks_.stage (text);
}

void PackageExportSequence::reportPhase (const juce::String& phase, double startMs, const juce::String& detail) const
{
    if (hooks_.timing)
        hooks_.timing (phase, nowMs() - startMs, detail);
}

// Turns the references into media_ items, one per distinct path key, in the order given. Without
// media it leaves the counters and media_ alone. The counters should come in at zero, because the
// copied count is worked out from the missing one.
bool PackageExportSequence::discoverMedia (const juce::StringArray& references, Counters& counters,
                                           juce::String& error)
{
    if (! includeMedia_)
    {
        sendStage ("Writing manifest...");
        return true;
    }

    const auto start = nowMs();
    sendStage ("Collecting referenced media...");
    std::set<juce::String> seen;
    for (const auto& reference : references)
    {
        if (canceled())
        {
            error = hooks_.cancelText;
            return false;
        }
        if (reference.isEmpty())
            continue;

        // References that lead to the same key are one item, and the first spelling is the one
        // kept as originalPath.
        const auto key = canonicalisePathKey (reference);
        if (! seen.insert (key).second)
            continue;

        PackageMediaItem item;
        item.originalPath = reference;
        // Backslashes become slashes just for the lookup on disk; originalPath keeps the reference
        // as it was written.
        item.file = juce::File::createFileWithoutCheckingPath (reference.replaceCharacter ('\\', '/'));
        if (item.file.existsAsFile())
        {
            item.sizeBytes = item.file.getSize();
            mediaBytes_ += item.sizeBytes;
            item.packagePath = packageMediaAssetPath (key, item.file.getFileName());
        }
        else
        {
            // A missing file does not fail the export. It stays in the list so the media manifest
            // can name it with a reason, and finish skips it when adding files.
            item.missing = true;
            item.reason = "File not found at " + reference;
            ++counters.missingMediaCount;
        }
        media_.push_back (std::move (item));
    }

    // For example, four references of which one is empty, one repeats another and one is not on
    // disk give two items, one missing and one copied.
    counters.copiedMediaCount = (int) media_.size() - counters.missingMediaCount;
    counters.mediaIncluded = true;
    // Each writer puts its own counts in front of this detail (see its timing hook).
    reportPhase ("media_discovery", start,
                 "media=" + juce::String ((int) media_.size()) + " copied=" + juce::String (counters.copiedMediaCount)
                     + " missing=" + juce::String (counters.missingMediaCount) + " bytes=" + juce::String (mediaBytes_));
    sendStage ("Writing manifest...");
    return true;
}

// Describes every item, missing ones included, as JSON text. The raw DynamicObject pointers are
// reference-counted and pass to the juce::var that wraps them, so they must not be deleted here.
juce::String PackageExportSequence::mediaManifestText (const std::vector<PackageMediaItem>& items)
{
    juce::Array<juce::var> list;
    for (const auto& item : items)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("original_path", item.originalPath);
        // Cutting at both separators handles either style, since a cut that finds no separator
        // returns the whole string: "C:\a\b.wav" passes the first unchanged and the second leaves
        // "b.wav".
        object->setProperty ("original_filename",
                             item.originalPath.fromLastOccurrenceOf ("/", false, false)
                                 .fromLastOccurrenceOf ("\\", false, false));
        object->setProperty ("package_path", item.packagePath);
        object->setProperty ("size_bytes", item.sizeBytes);
        object->setProperty ("missing", item.missing);
        if (item.missing)
            object->setProperty ("reason", item.reason);
        list.add (juce::var (object));
    }

    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("media_format_version", 1);
    manifest->setProperty ("export_mode", packageLayout::modeWithMedia);
    manifest->setProperty ("items", list);
    return PackageJson::toText (juce::var (manifest));
}

void PackageExportSequence::addText (const juce::String& archivePath, const juce::String& text)
{
    writer_.addText (archivePath, text);
    // Takes the block of the entry just added, the last one in the writer, so the checksum is
    // computed over the same bytes that go into the archive.
    checksumEntries_.push_back ({ archivePath, {}, writer_.dataOf (writer_.getNumEntries() - 1) });
}

void PackageExportSequence::addFile (const juce::String& archivePath, const juce::File& file)
{
    writer_.addFile (archivePath, file);
    checksumEntries_.push_back ({ archivePath, file, nullptr });
}

// Call this once, after the other payloads have been added, because it appends to the writer and
// the checksum list without clearing them. On failure error holds the text for the user, and a
// cancel gives the hook's cancel text.
bool PackageExportSequence::finish (const juce::File& destination, const juce::String& manifestBuildDetail,
                                    Counters& counters, juce::String& error, bool storeMedia)
{
    const auto cancelWith = [this, &error]
    {
        error = hooks_.cancelText;
        return false;
    };

    auto phaseStart = nowMs();
    if (includeMedia_)
    {
        addText (packageLayout::mediaManifestPath, mediaManifestText (media_));
        for (const auto& item : media_)
        {
            if (canceled())
                return cancelWith();
            if (item.missing)
                continue;
            // storeMedia keeps media uncompressed, trading a larger package for less work; the
            // checksum is taken from the source file, so it does not depend on this choice.
            writer_.addFile (item.packagePath, item.file,
                             storeMedia ? PackageArchiveWriter::Compression::stored
                                        : PackageArchiveWriter::Compression::deflate6);
            checksumEntries_.push_back ({ item.packagePath, item.file, nullptr });
        }
    }
    reportPhase ("manifest_build", phaseStart, manifestBuildDetail);

    phaseStart = nowMs();
    // Counted before the checksum manifest joins the archive; the manifest is given to the writer
    // alone, as it cannot hold its own checksum.
    const auto listed = (int) checksumEntries_.size();
    juce::String unhashed;
    const auto manifest = packageIntegrity::buildChecksumManifest (checksumEntries_, hooks_.cancel.asPredicate(), &unhashed);
    // The cancel is tested before the empty manifest, so that a hashing run cut short is reported
    // as a cancel and not as an unreadable file.
    if (canceled())
        return cancelWith();
    if (manifest.isEmpty())
    {
        error = packageIntegrity::describeChecksumManifestFailure (unhashed);
        return false;
    }
    writer_.addText (packageIntegrity::checksumManifestPath, manifest);
    reportPhase ("checksum_manifest", phaseStart,
                 "payloads=" + juce::String (listed) + " bytes=" + juce::String (mediaByteTotal()));

    sendStage (includeMedia_ ? "Writing package (this can take a while for large media)..." : "Writing package...");
    if (canceled())
        return cancelWith();

    phaseStart = nowMs();
    // The writer cannot create its file in a folder that does not exist. A failure here is not
    // checked because it shows up as the writer's open failure below.
    destination.getParentDirectory().createDirectory();
    // "Song.zip" becomes "Song.tmp-", a random UUID and ".zip", so exports to the same destination
    // do not write to one another's temporary file.
    const auto temp = siblingFileWithin (destination, destination.getFileNameWithoutExtension() + ".tmp-"
                                                      + makeRandomUuid() + destination.getFileExtension());
    temp.deleteFile();
    juce::String writeError;
    if (! writer_.writeTo (temp, hooks_.progress, hooks_.cancel.asPredicate(), writeError))
    {
        temp.deleteFile();
        if (canceled())
            return cancelWith();
        // An open failure reason is set only when the target could not be opened, so it separates
        // a folder or permission problem from an error while writing.
        if (writer_.openFailureReason().isEmpty())
            error = "ZIP writer failed";
        else
            error = "Could not open temp package for write"
                    + (hooks_.openFailureWithReason ? ": " + writer_.openFailureReason() : juce::String());
        return false;
    }
    reportPhase ("zip_write", phaseStart,
                 "tmpBytes=" + juce::String (temp.getSize()) + " mediaBytes=" + juce::String (mediaByteTotal())
                     + " mediaCompression=" + (storeMedia ? "store" : "deflate6"));

    if (canceled())
    {
        temp.deleteFile();
        return cancelWith();
    }

    phaseStart = nowMs();
    sendStage ("Verifying package integrity...");
    // Reads the finished archive back from disk before it is published, so a package that fails
    // the check is deleted and an earlier one at the destination stays as it was.
    const auto verified = packageIntegrity::verifyPackageFile (temp, nullptr, hooks_.cancel.asPredicate());
    if (verified.canceled)
    {
        temp.deleteFile();
        return cancelWith();
    }
    if (verified.status != packageIntegrity::VerifyStatus::verified)
    {
        temp.deleteFile();
        error = "Package integrity verification failed after export: " + verified.message;
        return false;
    }
    reportPhase ("integrity_verify", phaseStart, "checked=" + juce::String (verified.checkedCount));

    phaseStart = nowMs();
    sendStage ("Publishing package...");
    // The cancel goes along into the replacement. Once that has succeeded there is no further
    // cancel check, so a later cancel does not turn a published package into a failure.
    if (! replaceFileViaBackup (temp, destination, error, &hooks_.cancel, hooks_.cancelText))
        return false;

    reportPhase ("final_publish", phaseStart, "destBytes=" + juce::String (destination.getSize()));
    sendStage ("Export complete");
    reportPhase ("total", exportStartMs_,
                 juce::String ("ok=1 includeMedia=") + (includeMedia_ ? "1" : "0") + " media="
                     + juce::String (counters.copiedMediaCount) + " bytes=" + juce::String (mediaByteTotal()));
    return true;
}
} // namespace plinova
