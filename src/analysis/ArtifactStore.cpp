/*
 * Keeps versioned analysis artifacts in a directory tree and controls how they get in and out of
 * it. A producer fills a staging directory; publishing writes a manifest there, moves the
 * directory to its final place by rename, checks it again and then removes old generations to meet
 * a byte budget. The manifest ties these steps together: on reading it tells whether a directory
 * is complete and belongs to the requested asset, and it marks what eviction may delete. The state
 * lives on disk, so each operation looks at it afresh.
 */
#include "analysis/ArtifactStore.h"

#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace plinova
{
namespace fs = std::filesystem;

namespace
{
fs::path artifactFsPath (const juce::File& file)
{
    return fs::path (file.getFullPathName().toStdString());
}

juce::String manifestStringLiteral (const juce::String& text)
{
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '"')
            out << "\\\"";
        else if (c == '\\')
            out << "\\\\";
        else if (c < 0x20)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out + "\"";
}

juce::String newArtifactUuid()
{
    return juce::Uuid().toString().toLowerCase();
}

bool isExistingNonEmptyFile (const juce::File& file)
{
    return file.existsAsFile() && file.getSize() > 0;
}
} // namespace

// Gives one path component without separators or dots, so an id cannot climb out of its directory.
// Different ids can meet in one name, a.b and a_b both giving a_b; the manifest keeps the original
// ids and tells them apart.
juce::String sanitiseArtifactPathComponent (const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out << (keep ? juce::String::charToString (c) : juce::String ("_"));
    }
    return out.isEmpty() ? juce::String ("empty") : out;
}

bool isSafeArtifactFileName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/') && ! name.containsChar ('\\');
}

juce::String artifactPathKey (const juce::String& path)
{
    return canonicalisePathKey (path);
}

bool isPathWithin (const juce::String& path, const juce::String& root)
{
    const auto p = artifactPathKey (path);
    auto r = artifactPathKey (root);
    // Without its trailing slash the root can be matched with exactly one slash added, so /a/bc
    // does not count as lying within /a/b.
    if (r.endsWithChar ('/'))
        r = r.dropLastCharacters (1);
    return p == r || p.startsWith (r + "/");
}

int64_t directorySizeBytes (const juce::File& file)
{
    std::error_code ec;
    const auto top = artifactFsPath (file);
    const auto status = fs::status (top, ec);
    if (ec || ! fs::exists (status))
        return 0;
    if (fs::is_regular_file (status))
        return (int64_t) fs::file_size (top, ec);
    if (! fs::is_directory (status))
        return 0;

    int64_t total = 0;
    // The iterator does not descend into linked directories; linked files are
    // skipped by looking at the entry itself, not at its target.
    for (fs::recursive_directory_iterator it (top, fs::directory_options::skip_permission_denied, ec), end;
         ! ec && it != end; it.increment (ec))
    {
        // A separate error code per entry: a file that vanishes or cannot be read is skipped and
        // the walk goes on, while an error in ec ends it with the total so far.
        std::error_code entryError;
        if (it->is_regular_file (entryError) && ! it->is_symlink (entryError))
        {
            const auto size = it->file_size (entryError);
            if (! entryError)
                total += (int64_t) size;
        }
    }
    return total;
}

bool writeArtifactManifest (const juce::File& directory, const juce::String& mediaAssetId, const juce::String& producerId,
                            int32_t version, const juce::StringArray& requiredFiles, juce::String& error)
{
    for (const auto& name : requiredFiles)
    {
        if (! isSafeArtifactFileName (name))
        {
            error = "unsafe artifact file name: " + name;
            return false;
        }
        if (! isExistingNonEmptyFile (childFileWithin (directory, name)))
        {
            error = "missing required artifact file: " + name;
            return false;
        }
    }
    if (requiredFiles.isEmpty())
    {
        error = "no required artifact files";
        return false;
    }

    juce::StringArray names, files;
    for (const auto& name : requiredFiles)
    {
        names.add (manifestStringLiteral (name));
        files.add ("{ \"name\": " + manifestStringLiteral (name) + ", \"bytes\": "
                   + juce::String (childFileWithin (directory, name).getSize()) + " }");
    }
    juce::StringArray lines;
    lines.add ("{");
    lines.add ("  \"schema\": \"plinova.analysis.artifact.v1\",");
    lines.add ("  \"media_asset_id\": " + manifestStringLiteral (mediaAssetId) + ",");
    lines.add ("  \"producer\": " + manifestStringLiteral (producerId) + ",");
    lines.add ("  \"version\": " + juce::String (version) + ",");
    lines.add ("  \"required_files\": [" + names.joinIntoString (", ") + "],");
    lines.add ("  \"files\": [" + files.joinIntoString (", ") + "]");
    lines.add ("}");
    const auto text = lines.joinIntoString ("\r\n") + "\r\n";

    const auto target = directory.getChildFile (kArtifactManifestFileName);
    // The old manifest goes first, so that a failed write does not leave one behind that could
    // still match. The temporary file then takes over the name, which keeps a half-written
    // manifest from appearing under it.
    target.deleteFile();
    juce::TemporaryFile temp (target);
    if (! temp.getFile().replaceWithText (text, false, false, nullptr) || ! temp.overwriteTargetFileWithTemporary())
    {
        error = "could not write artifact manifest";
        return false;
    }
    return true;
}

// Tells whether a directory holds a complete artifact for exactly this asset, producer and
// version. The ids are compared as given, not in their sanitised form.
bool readArtifactManifest (const juce::File& directory, const juce::String& mediaAssetId, const juce::String& producerId,
                           int32_t version)
{
    const auto file = directory.getChildFile (kArtifactManifestFileName);
    juce::var parsed;
    juce::String error;
    if (! boundedJson::parseFile (file, parsed, error) || ! parsed.isObject())
        return false;
    if (parsed["schema"].toString() != "plinova.analysis.artifact.v1" || parsed["media_asset_id"].toString() != mediaAssetId
        || parsed["producer"].toString() != producerId)
        return false;
    // The version must be a JSON integer; "2" as text or 2.0 does not match.
    const auto& v = parsed["version"];
    if (! (v.isInt() || v.isInt64()) || v.operator juce::int64() != (juce::int64) version)
        return false;
    const auto* required = parsed["required_files"].getArray();
    if (required == nullptr || required->isEmpty())
        return false;
    for (const auto& entry : *required)
    {
        // The names come from disk, so they get the same test as at writing before a path is built
        // from them.
        const auto name = entry.toString();
        if (! isSafeArtifactFileName (name) || ! isExistingNonEmptyFile (childFileWithin (directory, name)))
            return false;
    }
    return true;
}

bool resolveAnalysisArtifactPath (const juce::String& path, const juce::String& mediaAssetId, const juce::String& producerId,
                                  int32_t version, bool directoryRequired)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    // A plain file has no manifest, so being non-empty is the whole test; the ids and the version
    // are not checked.
    if (file.existsAsFile())
        return ! directoryRequired && file.getSize() > 0;
    if (file.isDirectory())
        return readArtifactManifest (file, mediaAssetId, producerId, version);
    return false;
}

// Both ids are sanitised, so asset "song 1", producer "beat.grid" and version 2 give
// song_1/beat_grid/v2 below the root.
juce::File ArtifactStore::producerDirectory (const juce::String& mediaAssetId, const juce::String& producerId,
                                             int32_t version) const
{
    return childFileWithin (root_, sanitiseArtifactPathComponent (mediaAssetId) + "/"
                                   + sanitiseArtifactPathComponent (producerId) + "/v" + juce::String (version));
}

juce::File ArtifactStore::createStaging (const juce::String& mediaAssetId, const juce::String& producerId, int32_t version,
                                         juce::String& error) const
{
    error.clear();
    if (root_.getFullPathName().isEmpty())
    {
        error = "missing artifact root";
        return {};
    }
    // Staging lies below the root so that publishing can be a plain rename, which does not work
    // across file systems.
    const auto staging = stagingRoot();
    if (! staging.createDirectory())
    {
        error = "could not create artifact staging root";
        return {};
    }
    const auto dir = childFileWithin (staging, sanitiseArtifactPathComponent (mediaAssetId) + "-"
                                               + sanitiseArtifactPathComponent (producerId) + "-v" + juce::String (version) + "-"
                                               + newArtifactUuid());
    if (dir.exists() || ! dir.createDirectory())
    {
        error = "could not create artifact staging directory";
        return {};
    }
    return dir;
}

// Guards both deletion and publishing. The staging root itself is refused, because discarding it
// would remove the work of other producers; directories nested deeper are accepted.
bool ArtifactStore::isStagingDirectory (const juce::File& path) const
{
    if (root_.getFullPathName().isEmpty() || path.getFullPathName().isEmpty() || ! path.isDirectory())
        return false;
    const auto key = artifactPathKey (path.getFullPathName());
    auto staging = artifactPathKey (stagingRoot().getFullPathName());
    if (key == staging)
        return false;
    if (staging.endsWithChar ('/'))
        staging = staging.dropLastCharacters (1);
    return key.startsWith (staging + "/");
}

bool ArtifactStore::discardStaging (const juce::File& path) const
{
    if (! isStagingDirectory (path))
        return false;
    std::error_code ec;
    fs::remove_all (artifactFsPath (path), ec);
    return ! ec && ! path.exists();
}

// On success the staging directory has moved and its old path is no longer valid. On a failure
// after the first check its contents are discarded, so a producer has to start again with a new
// staging directory.
ArtifactPublishResult ArtifactStore::publishGeneration (const juce::String& mediaAssetId, const juce::String& producerId,
                                                        int32_t version, const juce::File& stagingDirectory,
                                                        const juce::StringArray& requiredFiles, int64_t byteBudget,
                                                        const IngestAnalysisCancel& cancel) const
{
    ArtifactPublishResult result;
    // Checked before failAndDiscard can run: a foreign directory is reported and left alone.
    if (! isStagingDirectory (stagingDirectory))
    {
        result.error = "artifact staging directory is outside the managed store";
        return result;
    }
    auto failAndDiscard = [&] (const juce::String& error)
    {
        result.error = error;
        discardStaging (stagingDirectory);
        return result;
    };
    if (isCancelRequested (cancel))
        return failAndDiscard ("canceled before artifact publish");
    juce::String manifestError;
    if (! writeArtifactManifest (stagingDirectory, mediaAssetId, producerId, version, requiredFiles, manifestError))
        return failAndDiscard (manifestError);
    // Last point at which a cancel is honoured; after the move the publication runs to its end.
    if (isCancelRequested (cancel))
        return failAndDiscard ("canceled before artifact replacement");

    const auto generations = producerDirectory (mediaAssetId, producerId, version).getChildFile ("generations");
    if (! generations.createDirectory())
        return failAndDiscard ("could not create artifact publish directory");
    auto target = childFileWithin (generations, "gen-" + newArtifactUuid());
    while (target.exists())
        target = childFileWithin (generations, "gen-" + newArtifactUuid());

    std::error_code ec;
    // The rename makes the generation appear whole, manifest included; until then evictToBudget
    // does not see it as a candidate.
    fs::rename (artifactFsPath (stagingDirectory), artifactFsPath (target), ec);
    if (ec)
        return failAndDiscard ("could not publish artifact directory");
    // Checked again at its final place. The staging path is gone by now, so the target itself is
    // removed on failure.
    if (! readArtifactManifest (target, mediaAssetId, producerId, version))
    {
        fs::remove_all (artifactFsPath (target), ec);
        result.error = "published artifact failed validation";
        return result;
    }

    result.publishedBytes = directorySizeBytes (target);
    // The new generation is passed as keep, so older ones make room even when the new one alone
    // exceeds the budget.
    const auto eviction = evictToBudget (byteBudget, target);
    result.evictedCount = eviction.evictedCount;
    result.evictedBytes = eviction.evictedBytes;
    result.ok = target.isDirectory();
    result.path = target.getFullPathName();
    if (! result.ok)
        result.error = "published artifact was evicted";
    return result;
}

ArtifactEvictionStats ArtifactStore::evictToBudget (int64_t byteBudget, const juce::File& keep) const
{
    ArtifactEvictionStats stats;
    // A budget of zero or less switches eviction off and leaves the statistics at zero.
    if (byteBudget <= 0 || ! root_.isDirectory())
        return stats;
    // The whole tree counts, staging included, though staging cannot be evicted; the tree can
    // therefore stay above the budget after all candidates are gone.
    stats.bytesBefore = stats.bytesAfter = directorySizeBytes (root_);
    if (stats.bytesBefore <= byteBudget)
        return stats;

    struct Candidate
    {
        fs::path directory;
        fs::file_time_type modified;
        int64_t bytes = 0;
    };
    // Candidates are collected first and deleted later, because removing directories during the
    // walk would disturb the iterator.
    std::vector<Candidate> candidates;
    const auto rootText = root_.getFullPathName();
    const auto stagingText = stagingRoot().getFullPathName();
    const auto keepKey = artifactPathKey (keep.getFullPathName());

    std::error_code ec;
    for (fs::recursive_directory_iterator it (artifactFsPath (root_), fs::directory_options::skip_permission_denied, ec), end;
         ! ec && it != end; it.increment (ec))
    {
        std::error_code entryError;
        // The manifest marks a generation; a directory without one, or with a linked one, is not a
        // candidate.
        if (it->path().filename() != kArtifactManifestFileName || it->is_symlink (entryError)
            || ! it->is_regular_file (entryError))
            continue;
        const auto directory = it->path().parent_path();
        const juce::String dirText (directory.string());
        // Only published generations: ROOT/.../generations/gen-*, inside the
        // root and outside the staging root.
        if (! isPathWithin (dirText, rootText) || isPathWithin (dirText, stagingText)
            || directory.parent_path().filename() != "generations"
            || ! juce::String (directory.filename().string()).startsWith ("gen-")
            || artifactPathKey (dirText) == keepKey)
            continue;
        // Publishing writes the manifest just before the move, so its time stands for the time of
        // publication.
        const auto modified = it->last_write_time (entryError);
        if (entryError)
            continue;
        candidates.push_back ({ directory, modified, directorySizeBytes (juce::File (dirText)) });
    }
    std::sort (candidates.begin(), candidates.end(),
               [] (const Candidate& a, const Candidate& b) { return a.modified < b.modified; });

    for (const auto& candidate : candidates)
    {
        // With 1000 bytes in the tree, a budget of 600 and candidates of 300, 250 and 200 from
        // oldest to newest, the first two go (700, then 450 left) and the third stays.
        if (stats.bytesAfter <= byteBudget)
            break;
        std::error_code removeError;
        fs::remove_all (candidate.directory, removeError);
        if (removeError)
            continue;
        ++stats.evictedCount;
        stats.evictedBytes += candidate.bytes;
        stats.bytesAfter = std::max<int64_t> (0, stats.bytesAfter - candidate.bytes);
    }
    // Measured afresh, since the running value is an estimate and a failed removal may have
    // deleted part of a directory.
    stats.bytesAfter = directorySizeBytes (root_);
    return stats;
}
} // namespace plinova
