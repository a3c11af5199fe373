/*
 * Brings audio files into the library. Staging copies a source into a new asset folder, or takes a
 * file where it lies, and analyses it without writing to the database. Committing sorts the
 * StagedImport by admission class: 2 for a complete analysis, 1 for a large MP3 whose analysis is
 * put off, 0 for a rejected file. An admitted file gets its asset, variant, waveform and cue_meta
 * rows in one transaction. The cached asset list has to match the rows, so a failed commit undoes
 * both, and it deletes only files that the import owns.
 */
#include "library/MediaLibrary.h"

#include "analysis/WavFileChecks.h"
#include "analysis/AnalyseImportedAudio.h"
#include "analysis/WaveformPayload.h"
#include "analysis/WaveformFingerprint.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "library/ImportStagingHelpers.h"
#include "library/RejectedMediaRecord.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Text.h"

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace plinova
{
namespace
{
    // writeAssetRows binds the thirteen parameters by number, so a column added here needs its
    // bind there.
    const char* const insertAssetSql =
        "INSERT INTO media_assets (id, title, original_filename, original_source_path,  duration_ms, sample_rate, channels, codec, date_imported,  parent_folder_path, source_path_key, lufs_db, true_peak_db) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
    const char* const insertVariantSql =
        "INSERT INTO media_variants (id, media_asset_id, variant_type, file_path, codec,  sample_rate, channels, file_size, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

    // storeWaveform uses the WaveformResolution value as the index, so the order must be that of
    // the enum; otherwise payloads would be stored under the wrong name.
    const char* const resolutionNames[] = { "overview", "seeker", "detail" };

    // One line per rejected file: the file as the operator gave it, why, and
    // where its copy was set aside.
    void logRejectedImport (const juce::String& sourcePath, const juce::String& reason, const juce::File& copy)
    {
        juce::Logger::writeToLog ("[library.import] rejected " + escapedText (sourcePath) + " - " + escapedText (reason)
                                  + (copy != juce::File() ? " - copy kept in " + escapedText (copy.getFullPathName())
                                                          : juce::String()));
    }

    bool hasMp3Extension (const juce::File& file)
    {
        return file.getFileExtension().equalsIgnoreCase (".mp3");
    }

    // Clears the owner-write protection of everything under the folder, so
    // that a read-only copy cannot keep a staged folder alive.
    void makeWritableRecursively (const juce::File& folder)
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        // The folder itself had to be opened up first: without its own permissions its entries can
        // be neither listed nor removed.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto& f = entry.getFile();
            // chmod follows symbolic links, so links are skipped to keep the change inside the
            // folder.
            if (f.isSymbolicLink())
                continue;
            // Existing bits are kept and only owner bits are added: a file with mode 0444 gets
            // 0644, a folder with 0555 gets 0755.
            struct stat st {};
            if (::lstat (f.getFullPathName().toRawUTF8(), &st) == 0)
                ::chmod (f.getFullPathName().toRawUTF8(), st.st_mode | S_IWUSR | (S_ISDIR (st.st_mode) ? S_IXUSR | S_IRUSR : 0));
        }
    }

    // Deletes what staging made and tells whether that worked. The whole asset folder goes if
    // there is one, otherwise just the staged file. When ownsFiles is false, the file belongs to
    // the caller and is left alone.
    bool deleteOwnedFiles (const MediaLibrary::StagedImport& staged)
    {
        if (! staged.ownsFiles)
            return false;
        if (staged.assetFolder != juce::File() && staged.assetFolder.isDirectory())
        {
            makeWritableRecursively (staged.assetFolder);
            return staged.assetFolder.deleteRecursively();
        }
        if (staged.stagedFile != juce::File() && staged.stagedFile.existsAsFile())
        {
            staged.stagedFile.setReadOnly (false);
            return staged.stagedFile.deleteFile();
        }
        return false;
    }

    // The admission rule over the values of a staged or registered file.
    int admissionOf (const MediaLibrary::StagedImport& s)
    {
        // Class 2 is published as ready, class 1 as pending, and 0 means rejected.
        if (s.hasCompleteAnalysis())
            return 2;
        // The deferred flag alone is not enough: the file must also be an MP3 larger than
        // kDeferredMp3Bytes.
        if (! s.deferredAnalysis || ! hasMp3Extension (s.stagedFile) || s.stagedFile.getSize() <= kDeferredMp3Bytes)
            return 0;
        // A deferred import must carry no analysis results at all. A half-filled one is neither
        // complete nor pending and is rejected.
        if (s.durationMs != 0 || s.frames != 0 || s.analysisOk || ! s.overviewPayload.isEmpty() || ! s.seekerPayload.isEmpty()
            || ! s.detailPayload.isEmpty() || s.fingerprint.isNotEmpty())
            return 0;
        // The file is probed again at admission. Its header must give a length and a rate, and the
        // rate has to equal the staged one if there is one: 44100 staged against 48000 probed
        // gives 0.
        const auto probe = probeMp3Length (s.stagedFile);
        if (! probe.headerOnly || probe.totalSamples <= 0 || probe.sampleRate <= 0)
            return 0;
        if (s.sampleRate >= 1 && probe.sampleRate != s.sampleRate)
            return 0;
        return 1;
    }

    // Called for admission class 2 alone, so frames, rate, channels and trim values come from a
    // finished analysis. The media key has the form under which isAssetCuePadReady looks the row
    // up.
    CueMetaRow readyRowFor (const MediaLibrary::StagedImport& s)
    {
        CueMetaRow row;
        row.mediaKey = "asset:" + s.assetId;
        row.mediaAssetId = s.assetId;
        row.srcFrames = s.frames;
        row.srcRate = s.sampleRate;
        row.channels = s.channels;
        row.lufs = s.lufs;
        row.autoTrimStart = s.autoTrimStartMs;
        row.autoTrimEnd = s.autoTrimEndMs;
        row.seekSafe = true;
        row.metaVersion = 2;
        return row;
    }

    CueMetaBlobs blobsFor (const juce::MemoryBlock& overview, const juce::MemoryBlock& seeker, const juce::MemoryBlock& detail)
    {
        // The pairing is easy to get wrong: seeker goes to peaksLo, overview to peaksHi and detail
        // to mini. All three parameters have the same type, so swapped arguments would still
        // compile.
        CueMetaBlobs blobs;
        blobs.peaksLo = seeker;
        blobs.peaksHi = overview;
        blobs.mini = detail;
        return blobs;
    }

    // The cached counterpart of the row that writeAssetRows inserts. A field changed in one of
    // them has to be changed in the other, or the cache and the table disagree.
    MediaAsset assetFor (const MediaLibrary::StagedImport& s)
    {
        MediaAsset a;
        a.id = s.assetId;
        a.title = s.title;
        a.original_filename = s.originalFilename;
        a.original_source_path = s.sourcePath;
        a.duration_ms = s.durationMs;
        a.sample_rate = s.sampleRate;
        a.channels = s.channels;
        a.codec = s.codec;
        a.date_imported = s.importTime;
        a.lufs_db = s.lufs;
        a.true_peak_db = s.truePeakDb;
        a.parent_folder_path = s.parentFolderPath;
        a.source_path_key = s.sourcePathKey;
        return a;
    }
} // namespace

bool hasCompleteAnalysisValues (int32_t durationMs, int32_t sampleRate, int32_t channels, int64_t frames, bool analysisOk,
                                float lufs, size_t overviewBytes, size_t seekerBytes, size_t detailBytes)
{
    // One missing value is enough to make the analysis incomplete. A loudness of exactly -199
    // fails, and so does NaN, because any comparison with it is false.
    return overviewBytes > 0 && seekerBytes > 0 && detailBytes > 0 && durationMs > 0 && sampleRate > 0 && channels > 0
        && frames > 0 && analysisOk && lufs > -199.0f;
}

bool MediaLibrary::StagedImport::hasCompleteAnalysis() const
{
    return hasCompleteAnalysisValues (durationMs, sampleRate, channels, frames, analysisOk, lufs, overviewPayload.getSize(),
                                      seekerPayload.getSize(), detailPayload.getSize());
}

int MediaLibrary::StagedImport::admissionClass() const
{
    return admissionOf (*this);
}

bool MediaLibrary::StagedImport::isCuePadAssignable() const
{
    // Requires at least a quarter of a second: at 44100 Hz, 11025 frames pass and 11024 do not.
    // Comparing frames keeps the rounding of milliseconds out of the decision.
    return ok && ! deferredAnalysis && hasCompleteAnalysis() && frames > 0 && (double) frames >= (double) sampleRate * 0.25;
}

// Fills s from the file's audio, or sets rejectionReason and returns early. Values found before an
// early return stay in s, so a rejected file can still carry its rate and channels. The method
// neither sets ok nor deletes anything; both are up to the caller.
void MediaLibrary::probeAndAnalyse (StagedImport& s, const juce::File& file, juce::AudioFormatManager* manager,
                                    const CancelToken& token)
{
    if (const auto problem = analysableAudioFileProblem (file); problem.isNotEmpty())
    {
        s.rejectionReason = problem;
        return;
    }

    // The staging methods pass no manager and get one made for this call. It is declared before
    // the reader and is therefore destroyed after it.
    std::unique_ptr<juce::AudioFormatManager> own;
    if (manager == nullptr)
    {
        own = makeProgramAudioFormatManager();
        manager = own.get();
    }
    juce::String readerFailure;
    auto reader = createReaderForAudioFile (*manager, file, &readerFailure);
    if (reader == nullptr)
    {
        // The reasons name the file; the log line names the source instead.
        readerFailure = readerFailure.upToLastOccurrenceOf (": " + file.getFullPathName(), false, false);
        s.rejectionReason = readerFailure.startsWith ("no reader") ? "unsupported or unreadable audio" : readerFailure;
        return;
    }

    const double rate = reader->sampleRate;
    const int channels = (int) reader->numChannels;
    // The finite test is needed because NaN would slip through both range comparisons. The limits
    // themselves are accepted: 8000 Hz, 768000 Hz and 64 channels pass.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0 || channels < 1 || channels > 64)
    {
        // The reader opens only what can be played: what is left is a rate
        // too low for the analysis.
        s.rejectionReason = channels < 1 || channels > 64 || ! std::isfinite (rate) || rate > 768000.0
                                ? "unsupported channel count or sample rate"
                                : "sample rate " + juce::String (juce::roundToInt (rate)) + " Hz is below 8000 Hz";
        return;
    }
    s.sampleRate = (int32_t) rate;
    s.channels = channels;

    // An MP3 too large to scan leaves here with its rate and channels but no length, payloads or
    // fingerprint, which is the state admissionOf asks for in class 1. No reason is set, because
    // this is not a rejection.
    const auto exact = exactLengthForReader (file, *reader);
    s.deferredAnalysis = hasMp3Extension (file) && exact.status == ExactLength::tooLargeToScan;
    if (s.deferredAnalysis)
        return;

    // A result of -1 switches to the length found by exactLengthForReader. That length counts only
    // with the status exact; any other status gives 0 frames, which is refused below.
    int64_t n = wavExactFrameCount (file, *reader);
    if (n == -1)
        n = exact.status == ExactLength::exact ? exact.length : 0;

    int32_t ms = 0;
    // Duration and frames are set together, so a conversion that fails leaves both untouched, and
    // the zero test below catches it.
    if (durationMsFromFrames (n, rate, ms))
    {
        s.durationMs = ms;
        s.frames = n;
    }

    if (n <= 0)
    {
        s.rejectionReason = exact.status == ExactLength::incomplete ? "the file is cut short (its last frame is not whole)"
                                                                   : "its exact length cannot be established";
        return;
    }
    // Reached both when the conversion failed and when it came out as 0 ms.
    if (s.durationMs == 0)
    {
        s.rejectionReason = "length of " + juce::String (n) + " frames is out of range";
        return;
    }

    // The callback lets the analysis notice a cancellation while it runs. A cancelled analysis is
    // not ok either, so the callers that can be cancelled have to consult the token themselves.
    const auto analysis = analyseImportedAudio (*reader, n, [&token] { return token.isCanceled(); });
    if (! analysis.ok)
    {
        s.rejectionReason = analysis.failure;
        return;
    }
    // No early return follows, so the payloads, fingerprint and loudness are filled in as a group,
    // and analysisOk stands for all of them.
    s.overviewPayload = encodeWaveformPayload (WaveformResolution::overview, analysis.peaks.overview);
    s.seekerPayload = encodeWaveformPayload (WaveformResolution::seeker, analysis.peaks.seeker);
    s.detailPayload = encodeWaveformPayload (WaveformResolution::detail, analysis.peaks.detail);
    s.fingerprint = waveformFingerprint (file, s.durationMs);
    s.analysisOk = true;
    s.lufs = analysis.lufs;
    s.truePeakDb = analysis.truePeakDb;
    // The trim counts as valid only if it ran and found something; the two positions are copied in
    // either case.
    s.autoTrimValid = analysis.autoTrimOk && analysis.autoTrim.found;
    s.autoTrimStartMs = analysis.autoTrim.trimStartMs;
    s.autoTrimEndMs = analysis.autoTrim.trimEndMs;
}

MediaLibrary::StagedImport MediaLibrary::stageImport (const juce::File& source, const juce::String& parentFolderPath,
                                                      const CancelToken& token) const
{
    StagedImport s;
    s.parentFolderPath = parentFolderPath;
    s.sourcePath = source.getFullPathName();
    // Only a regular file is staged: a device node or a FIFO named by a Set
    // from elsewhere would never end or block the worker. The file is opened
    // once, and its size, time and bytes are those of the open file.
    juce::String unreadable;
    // The media folder is tested before anything is made, since createDirectory below also creates
    // missing parents and would build a new tree where the library's folder is gone.
    const auto opened = token.isCanceled() || ! mediaRoot_.isDirectory() ? OpenedRegularFile()
                                                                         : OpenedRegularFile::open (source, unreadable);
    if (! opened.isOpen() || token.isCanceled())
    {
        s.rejectionReason = token.isCanceled()           ? "cancelled"
                            : ! mediaRoot_.isDirectory() ? "the library's media folder is missing"
                                                         : unreadable;
        return s;
    }

    try
    {
        // This one time is used for the asset folder here and for the database rows at commit.
        s.importTime = juce::Time::getCurrentTime();
        s.assetId = newMediaAssetId();
        s.assetFolder = assetFolderFor (s.assetId, s.importTime);
        s.sourcePath = source.getFullPathName();
        s.originalFilename = source.getFileName();
        // Known assets are not looked for during staging; the key lets commitStagedImport find
        // them.
        s.sourcePathKey = canonicalisePathKey (s.sourcePath);
        // Size and time describe the source as it was opened. commitStagedImport hands them to
        // quarantineRejectedFile, which uses them to recognise a source that failed before.
        s.sourceSizeBytes = juce::jmax<juce::int64> (0, opened.size());
        // In whole seconds, as juce::File tells a file's time here.
        s.sourceModified = juce::Time (juce::jmax<juce::int64> (0, opened.modifiedNs()) / 1000000000 * 1000);
        s.title = source.getFileNameWithoutExtension();

        // Several stagers may make the same year and month folders at the
        // same moment; one that loses such a race tries again (each try gets
        // at least one level further).
        bool madeFolder = false;
        for (int attempt = 0; attempt < 4 && ! madeFolder; ++attempt)
            madeFolder = s.assetFolder.createDirectory().wasOk();
        if (! madeFolder)
        {
            s.rejectionReason = "the library's asset folder could not be made";
            discardStagedImport (s);
            return s;
        }
        // Only the extension survives in the copy's name: "Intro.WAV" becomes "original.WAV". The
        // source's own name is kept in originalFilename.
        s.stagedFile = childFileWithin (s.assetFolder, "original" + source.getFileExtension());

        // The copy is the file as it was when staging began: never more
        // than that size, whatever the source does meanwhile.
        if (! copyFileCancellable (opened, s.stagedFile, token, s.sourceSizeBytes) || token.isCanceled())
        {
            s.rejectionReason = token.isCanceled() ? "cancelled" : "the file could not be copied into the library";
            discardStagedImport (s);
            return s;
        }
        s.codec = codecNameForExtension (s.stagedFile.getFileExtension());
        // A file that the analysis rejects still ends with ok set to true. The rejection is made
        // in commitStagedImport, which needs the copy in order to set it aside.
        probeAndAnalyse (s, s.stagedFile, nullptr, token);
        // Without this test a cancelled analysis would look like a bad file, and its copy would
        // end up among the rejected media.
        if (token.isCanceled())
        {
            discardStagedImport (s);
            return s;
        }
        s.ok = true;
    }
    catch (...)
    {
        // The asset folder may exist already when an exception arrives, so the discard is needed
        // here as well.
        s.rejectionReason = "staging failed (out of memory)";
        discardStagedImport (s);
    }
    return s;
}

MediaLibrary::StagedImport MediaLibrary::stageExistingFile (const juce::File& localFile, const juce::String& originalSourcePath,
                                                            const juce::String& parentFolderPath, const CancelToken& token,
                                                            const juce::String& originalFileName,
                                                            const juce::String& preferredTitle) const
{
    // Stages a file where it lies. With ownsFiles false, no later discard deletes it. An unusable
    // file, an empty original path or a cancellation returns before any reason is set.
    StagedImport s;
    s.ownsFiles = false;
    s.parentFolderPath = parentFolderPath;
    if (! isRegularFile (localFile) || originalSourcePath.isEmpty() || token.isCanceled())
        return s;

    // Both kinds of slash are cut, so "D:\Spots\Intro.wav" gives "Intro.wav" on any platform.
    const auto originalName = originalSourcePath.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    s.importTime = juce::Time::getCurrentTime();
    s.assetId = newMediaAssetId();
    s.stagedFile = localFile;
    s.sourcePath = originalSourcePath;
    const auto givenName = originalFileName.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    // The given name wins, then the one from the original path, then that of the local file. The
    // title below follows the same idea, with the preferred title first.
    s.originalFilename = givenName.isNotEmpty() ? givenName : (originalName.isNotEmpty() ? originalName : localFile.getFileName());
    s.sourcePathKey = canonicalisePathKey (originalSourcePath);
    s.sourceSizeBytes = localFile.getSize();
    const auto originalStem = originalName.upToLastOccurrenceOf (".", false, false);
    s.title = preferredTitle.isNotEmpty() ? preferredTitle
                                          : (originalStem.isNotEmpty() ? originalStem : localFile.getFileNameWithoutExtension());
    s.codec = codecNameForExtension (localFile.getFileExtension());
    probeAndAnalyse (s, localFile, nullptr, token);
    // Set whatever the analysis found, as in stageImport; the admission class decides at commit.
    s.ok = true;
    return s;
}

// ok is cleared even if the deletion fails, so a later commitStagedImport of this value stops
// before it writes anything.
bool MediaLibrary::discardStagedImport (StagedImport& staged)
{
    const bool deleted = deleteOwnedFiles (staged);
    staged.ok = false;
    return deleted;
}

// Takes the value by copy, because commitStagedImport holds only a const reference. The files go,
// but the caller's ok keeps its value.
void MediaLibrary::discardStagedFiles (StagedImport staged)
{
    deleteOwnedFiles (staged);
}

// Moves a rejected copy to "bad media/yyyy-mm-dd" under the media root and returns its new place.
// This has to happen before the staged import is discarded, which deletes the asset folder with
// the copy in it. An empty File means that nothing was set aside.
juce::File MediaLibrary::quarantineRejectedFile (const juce::File& stagedFile, const juce::String& originalName,
                                                const RejectedSource& source)
{
    if (! mediaRoot_.isDirectory() || ! stagedFile.existsAsFile())
        return {};
    const auto now = juce::Time::getCurrentTime();
    // getMonth() counts from 0, so January needs the + 1 to become 01. The padding with zeros
    // makes the day folders sort by date.
    const auto day = juce::String::formatted ("%04d-%02d-%02d", now.getYear(), now.getMonth() + 1, now.getDayOfMonth());
    const auto folder = childFileWithin (mediaRoot_, "bad media/" + day);
    if (! folder.createDirectory())
        return {};
    const auto badMedia = folder.getParentDirectory();

    // The name as the operator knew it, joined literally ("~Intro.wav" is a
    // file in the folder, not a home folder).
    const auto name = originalName.isNotEmpty() ? juce::File::createLegalFileName (originalName) : stagedFile.getFileName();
    // "Intro.wav" is split into "Intro" and ".wav". A name such as ".wav" has its only dot in
    // first place and stays whole as the stem.
    const int dot = name.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? name.substring (0, dot) : name;
    const auto extension = dot > 0 ? name.substring (dot) : juce::String();

    // The same source failed before and its copy is still set aside: it is
    // not copied again. A copy from an earlier day joins today's folder.
    if (const auto earlier = findRecordedRejectedCopy (badMedia, source, stagedFile.getSize()); earlier != juce::File())
    {
        // The copy lies in today's folder already. The newly staged file is not touched here and
        // is left to the caller's discard.
        if (earlier.getParentDirectory() == folder)
            return earlier;
        // If no free name is found or the move fails, the earlier copy stays where it is and that
        // place is returned.
        const auto moved = nonexistentChildFileWithin (folder, stem, extension, false);
        if (moved == juce::File() || ! earlier.moveFileTo (moved))
            return earlier;
        recordRejectedCopy (badMedia, source, moved);
        return moved;
    }

    const auto target = nonexistentChildFileWithin (folder, stem, extension, false);
    if (target == juce::File() || ! stagedFile.moveFileTo (target))
        return {};
    // Recorded only after the move has succeeded, so the record does not name a copy that was
    // never set aside.
    recordRejectedCopy (badMedia, source, target);
    return target;
}

bool MediaLibrary::storeWaveform (const juce::String& assetId, const juce::String& fingerprint, WaveformResolution resolution,
                                  int32_t sampleRate, int32_t durationMs, const juce::MemoryBlock& payload,
                                  const juce::String& timestamp)
{
    // If a row conflicts on a unique key, OR REPLACE deletes it and inserts this one, which
    // carries a new row id.
    auto insert = db_.prepare ("INSERT OR REPLACE INTO media_waveforms (id, media_asset_id, fingerprint, format_version, resolution,  bin_count, channels, sample_rate, duration_ms, payload, generated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (! insert.isValid())
        return false;
    const bool seeker = resolution == WaveformResolution::seeker;
    insert.bindText (1, newWaveformRowId());
    insert.bindText (2, assetId);
    insert.bindText (3, fingerprint);
    insert.bindInt (4, kWaveformFormatVersion);
    insert.bindText (5, resolutionNames[(int) resolution]);
    // The bin count follows from the payload size, at 4 bytes a bin for the seeker and 14 for the
    // other two: 5600 bytes give 1400 or 400 bins.
    insert.bindInt (6, (int32_t) (payload.getSize() / (seeker ? 4 : 14)));
    // Stored as 1 whatever the asset's own channel count is.
    insert.bindInt (7, 1);
    insert.bindInt (8, sampleRate);
    insert.bindInt (9, durationMs);
    insert.bindBlob (10, payload.getData(), (int32_t) payload.getSize());
    insert.bindText (11, timestamp);
    insert.step();
    return ! insert.failed();
}

// Works inside the transaction its caller has opened and neither commits nor rolls back. The
// answer is empty on success, else the beginning of an error message, to which failImportTxn adds
// SQLite's text. The asset row goes in first because the other rows refer to its id.
juce::String MediaLibrary::writeAssetRows (const StagedImport& s, int admission, const juce::String& t,
                                          const juce::String& pendingFailure)
{
    {
        auto insert = db_.prepare (insertAssetSql);
        if (! insert.isValid())
            return "prepare insAsset failed: ";
        insert.bindText (1, s.assetId);
        insert.bindText (2, s.title);
        insert.bindText (3, s.originalFilename);
        insert.bindText (4, s.sourcePath);
        insert.bindInt (5, s.durationMs);
        insert.bindInt (6, s.sampleRate);
        insert.bindInt (7, s.channels);
        insert.bindText (8, s.codec);
        insert.bindText (9, t);
        insert.bindText (10, s.parentFolderPath);
        insert.bindText (11, s.sourcePathKey);
        insert.bindDouble (12, s.lufs);
        insert.bindDouble (13, s.truePeakDb);
        insert.step();
        if (insert.failed())
            return "media asset insert failed: ";
    }
    {
        auto insert = db_.prepare (insertVariantSql);
        if (! insert.isValid())
            return "prepare insVariant failed: ";
        // Both variants share one prepared statement, so each run starts with a reset.
        const auto addVariant = [&] (const char* type, const juce::String& path, int64_t size) {
            insert.reset();
            insert.bindText (1, newMediaVariantId());
            insert.bindText (2, s.assetId);
            insert.bindText (3, type);
            insert.bindText (4, path);
            insert.bindText (5, s.codec);
            insert.bindInt (6, s.sampleRate);
            insert.bindInt (7, s.channels);
            insert.bindInt64 (8, size);
            insert.bindText (9, t);
            insert.step();
            return ! insert.failed();
        };
        if (! addVariant ("source_reference", s.sourcePath, s.sourceSizeBytes))
            return "source variant insert failed: ";
        // For a file registered in place this is the caller's own file, not a copy.
        if (! addVariant ("original_copy", s.stagedFile.getFullPathName(), s.stagedFile.getSize()))
            return "original variant insert failed: ";
    }
    // A deferred MP3 has no payloads and gets no waveform rows here.
    if (! s.overviewPayload.isEmpty() && ! s.seekerPayload.isEmpty() && ! s.detailPayload.isEmpty())
    {
        if (! storeWaveform (s.assetId, s.fingerprint, WaveformResolution::overview, s.sampleRate, s.durationMs, s.overviewPayload, t)
            || ! storeWaveform (s.assetId, s.fingerprint, WaveformResolution::seeker, s.sampleRate, s.durationMs, s.seekerPayload, t)
            || ! storeWaveform (s.assetId, s.fingerprint, WaveformResolution::detail, s.sampleRate, s.durationMs, s.detailPayload, t))
            return "waveform insert failed: ";
    }
    // Whichever class it is, the cue_meta row belongs to the same transaction, so no asset is
    // committed without one.
    if (admission == 2)
    {
        if (! publishReadyCueMeta (readyRowFor (s), blobsFor (s.overviewPayload, s.seekerPayload, s.detailPayload), false))
            return "cue_meta publish failed: ";
    }
    else if (! publishPendingCueMeta ("asset:" + s.assetId, s.assetId))
    {
        // The two callers word this failure differently, which is why the text is passed in.
        return pendingFailure;
    }
    return {};
}

void MediaLibrary::removeCachedAsset (const juce::String& assetId)
{
    // Searches from the end, where commitStagedImport has just added the asset. The indexes are
    // rebuilt even if nothing was found, since an interrupted add may have left them uneven.
    for (auto it = assets_.end(); it != assets_.begin();)
    {
        --it;
        if (it->id == assetId)
        {
            assets_.erase (it);
            break;
        }
    }
    rebuildIndexes();
}

juce::String MediaLibrary::failImportTxn (const juce::String& text)
{
    // The error text is read before the rollback, which could replace it. The empty return value
    // serves the callers as the id of a failed import.
    lastError_ = text + db_.lastErrorMessage();
    db_.rollback();
    return {};
}

// Returns the new id, the id of an asset that already has this path key, or an empty string. The
// method takes charge of the staged files: they stay with the committed asset or are discarded if
// owned. The asset enters the cache before the transaction, so a failed allocation shows up while
// no row has been written.
juce::String MediaLibrary::commitStagedImport (const StagedImport& staged)
{
    lastError_.clear();
    if (! db_.isOpen())
    {
        lastError_ = "MediaLibrary not open";
        discardStagedFiles (staged);
        return {};
    }
    if (! staged.ok)
    {
        discardStagedFiles (staged);
        return {};
    }
    // Asked here because the same source can be staged twice before either is committed. The
    // second one gives up its files and takes the first one's id.
    if (const auto* existing = findAssetBySourcePathKey (staged.sourcePathKey))
    {
        const auto id = existing->id;
        discardStagedFiles (staged);
        return id;
    }

    const int admission = staged.admissionClass();
    if (admission == 0)
    {
        lastError_ = staged.deferredAnalysis ? "invalid deferred analysis import" : "analysis failed (import rejected)";
        juce::File copy;
        if (staged.ownsFiles)
            copy = quarantineRejectedFile (staged.stagedFile, staged.originalFilename,
                                           { staged.sourcePathKey, staged.sourceSizeBytes,
                                             staged.sourceModified.toMilliseconds() });
        // The reason found by the probe is more precise than lastError_ and is preferred.
        logRejectedImport (staged.sourcePath, staged.rejectionReason.isNotEmpty() ? staged.rejectionReason : lastError_, copy);
        discardStagedFiles (staged);
        return {};
    }

    try
    {
        // The new element is added to each index by its position. If one of the steps throws,
        // removeCachedAsset takes the element out and rebuilds them all.
        assets_.push_back (assetFor (staged));
        indexById_.add (assets_, assets_.size() - 1);
        indexByKey_.add (assets_, assets_.size() - 1);
        indexBySourcePath_.add (assets_, assets_.size() - 1);
    }
    catch (...)
    {
        lastError_ = "asset cache allocation failed";
        removeCachedAsset (staged.assetId);
        discardStagedFiles (staged);
        return {};
    }

    // Undoes a failed transaction in all three places: the database rows, the cached asset and the
    // staged files.
    const auto fail = [&] (const juce::String& text) {
        failImportTxn (text);
        removeCachedAsset (staged.assetId);
        discardStagedFiles (staged);
        return juce::String();
    };

    const auto t = staged.importTime.toISO8601 (true);
    if (! db_.beginImmediate())
    {
        // No transaction was opened, so there is nothing to roll back and fail is not used.
        lastError_ = "begin txn failed: " + db_.lastErrorMessage();
        removeCachedAsset (staged.assetId);
        discardStagedFiles (staged);
        return {};
    }

    try
    {
        const auto failure = writeAssetRows (staged, admission, t, "cue_meta publish failed: ");
        if (failure.isNotEmpty())
            return fail (failure);
        if (! db_.commit())
            return fail ("commit failed: ");
    }
    catch (...)
    {
        return fail ("media asset insert failed: ");
    }

    // From here on the rows are committed, so an exception from the listener or the change message
    // is logged and must not make the import look failed. A pending asset is not announced as
    // ready.
    if (admission == 2 && readinessListener_)
    {
        try
        {
            readinessListener_ (staged.assetId);
        }
        catch (...)
        {
            juce::Logger::writeToLog ("[media.import] post-commit observer threw; asset remains committed");
        }
    }
    try
    {
        sendChangeMessage();
    }
    catch (...)
    {
        juce::Logger::writeToLog ("[media.import] post-commit change notification threw; asset remains committed");
    }
    return staged.assetId;
}

void MediaLibrary::commitStagedImports (const std::vector<StagedImport>& items, StagedCommitResult& result)
{
    // A file that was already in the library counts as committed too, because its id comes back.
    // Each item clears lastError_, so afterwards it speaks of the last item alone.
    for (const auto& item : items)
        if (commitStagedImport (item).isNotEmpty())
            ++result.committed;
}

void MediaLibrary::stampParentFolder (const juce::String& assetId, const juce::String& parentFolderPath)
{
    if (parentFolderPath.isEmpty())
        return;
    const auto* asset = findAsset (assetId);
    // The first folder wins: an asset imported on its own takes the folder of a later import, but
    // one that has a folder keeps it.
    if (asset == nullptr || asset->parent_folder_path.isNotEmpty())
        return;
    auto update = db_.prepare ("UPDATE media_assets SET parent_folder_path = ?1 WHERE id = ?2");
    if (update.isValid())
    {
        update.bindText (1, parentFolderPath);
        update.bindText (2, assetId);
        update.step();
    }
    for (auto& a : assets_)
        if (a.id == assetId)
            a.parent_folder_path = parentFolderPath;
    sendChangeMessage();
}

juce::String MediaLibrary::importFile (const juce::File& source, const juce::String& parentFolderPath)
{
    lastError_.clear();
    if (! db_.isOpen())
    {
        lastError_ = "MediaLibrary not open";
        return {};
    }
    if (! isRegularFile (source))
    {
        lastError_ = "Source file does not exist: " + source.getFullPathName();
        return {};
    }
    // Looked up before staging, so a file the library already knows costs no copy and no analysis.
    if (const auto* existing = findAssetBySourcePathKey (canonicalisePathKey (source.getFullPathName())))
    {
        // The id is copied first, because existing points into the cached assets.
        const auto id = existing->id;
        stampParentFolder (id, parentFolderPath);
        return id;
    }
    auto staged = stageImport (source, parentFolderPath, {});
    if (staged.ok)
        return commitStagedImport (staged);
    // stageImport has already cleaned up after itself when ok is false, so only the error is left
    // to set.
    lastError_ = "stage failed: " + source.getFullPathName();
    return {};
}

MediaLibrary::FolderImportCounts MediaLibrary::importFolder (const juce::File& folder)
{
    lastError_.clear();
    FolderImportCounts counts;
    if (! folder.isDirectory())
    {
        lastError_ = "Not a directory: " + folder.getFullPathName();
        return counts;
    }
    static const juce::StringArray supported { ".wav", ".aiff", ".aif", ".flac", ".mp3", ".ogg", ".m4a", ".aac", ".m4b" };
    // Only files directly in the folder are taken; subfolders are not searched.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (! supported.contains (file.getFileExtension().toLowerCase()))
            continue;
        // importFile returns an id for a new asset and for a known one alike, so growth of the
        // cached list is what tells them apart.
        const auto before = assets_.size();
        const auto id = importFile (file, folder.getFullPathName());
        if (id.isEmpty())
            ++counts.failed;
        else if (assets_.size() > before)
            ++counts.imported;
        else
            ++counts.alreadyPresent;
    }
    return counts;
}

// Does the work of staging and commit in one call for a file that stays where it is. The original
// path identifies the asset, not the local file: a second call with the same original path returns
// the first asset's id.
juce::String MediaLibrary::registerExistingFile (const juce::File& localFile, const juce::String& originalSourcePath,
                                                 const juce::String& parentFolderPath, const juce::String& originalFileName,
                                                 const juce::String& preferredTitle)
{
    lastError_.clear();
    if (! db_.isOpen())
    {
        lastError_ = "MediaLibrary not open";
        return {};
    }
    if (! isRegularFile (localFile))
    {
        lastError_ = "Local file does not exist: " + localFile.getFullPathName();
        return {};
    }
    if (originalSourcePath.isEmpty())
    {
        lastError_ = "originalSourcePath is required for registerExistingFile";
        return {};
    }
    const auto key = canonicalisePathKey (originalSourcePath);
    if (const auto* existing = findAssetBySourcePathKey (key))
    {
        const auto id = existing->id;
        stampParentFolder (id, parentFolderPath);
        return id;
    }

    StagedImport s;
    s.ownsFiles = false;
    probeAndAnalyse (s, localFile, &formatManager_, {});
    s.ok = true;
    // Must be set before admissionClass() is asked, which reads the extension and size of this
    // file for a deferred MP3.
    s.stagedFile = localFile;
    s.importTime = juce::Time::getCurrentTime();
    s.assetId = newMediaAssetId();
    s.codec = codecNameForExtension (localFile.getFileExtension());
    s.sourcePath = originalSourcePath;
    s.sourcePathKey = key;
    s.parentFolderPath = parentFolderPath;
    s.sourceSizeBytes = localFile.getSize();
    const auto originalName = originalSourcePath.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    const auto givenName = originalFileName.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    s.originalFilename = givenName.isNotEmpty() ? givenName : originalName;
    // Without a preferred title "D:\Spots\Intro.wav" gives "Intro".
    s.title = preferredTitle.isNotEmpty() ? preferredTitle : originalName.upToLastOccurrenceOf (".", false, false);

    const int admission = s.admissionClass();
    if (admission == 0)
    {
        lastError_ = "analysis failed (import rejected)";
        // The empty File tells the log that no copy was set aside; the rejected file is the
        // caller's and stays in place.
        logRejectedImport (originalSourcePath, s.rejectionReason.isNotEmpty() ? s.rejectionReason : lastError_, {});
        return {};
    }

    const auto t = s.importTime.toISO8601 (true);
    if (! db_.beginImmediate())
    {
        lastError_ = "begin txn failed: " + db_.lastErrorMessage();
        return {};
    }
    const auto failure = writeAssetRows (s, admission, t, "cue_meta pending publish failed: ");
    if (failure.isNotEmpty())
        return failImportTxn (failure);
    if (! db_.commit())
        return failImportTxn ("commit failed: ");

    // Unlike in commitStagedImport, the cache grows only after the commit, so a failed transaction
    // leaves nothing to undo in memory.
    assets_.push_back (assetFor (s));
    rebuildIndexes();
    if (admission == 2 && readinessListener_)
        readinessListener_ (s.assetId);
    sendChangeMessage();
    return s.assetId;
}

int32_t MediaLibrary::removeAssetsDeletingFiles (const juce::StringArray& assetIds)
{
    int32_t removed = 0;
    // Empty and unknown ids are passed over, and an asset counts only if removeAsset reports
    // success. The true passed to it asks for the files to go as well.
    for (const auto& id : assetIds)
        if (id.isNotEmpty() && findAsset (id) != nullptr && removeAsset (id, true))
            ++removed;
    return removed;
}
} // namespace plinova
