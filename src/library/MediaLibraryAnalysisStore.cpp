/*
 * Keeps waveforms, cue metadata and analysis results in the library database, and decodes audio
 * files to recompute them. decodeForReanalysis only measures a file and returns the result, while
 * storeBackfilledWaveforms and applyRecomputedAnalysis write waveforms plus a cue_meta row inside
 * one transaction, then update the cached assets and call the readiness listener after the commit.
 * publishAnalysis does the same kind of all-or-nothing write for analysis producers, with one
 * output table per output class. The read methods accept only rows whose status is 1, and for
 * cue_meta also meta_version 2, so writers and readers have to agree on those numbers.
 */
#include "library/MediaLibrary.h"

#include "analysis/ArtifactStore.h"
#include "analysis/IngestAnalysisScheduler.h"
#include "analysis/WavFileChecks.h"
#include "analysis/AnalyseImportedAudio.h"
#include "analysis/WaveformPayload.h"
#include "analysis/WaveformFingerprint.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "library/ImportStagingHelpers.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"

#include <chrono>
#include <cmath>

namespace plinova
{
namespace
{
    juce::String nowText() { return juce::Time::getCurrentTime().toISO8601 (true); }

    const char* resolutionText (WaveformResolution r)
    {
        switch (r)
        {
            // This text is the resolution key that loadWaveform looks up in media_waveforms, so
            // changing a string would hide rows already saved under the old one.
            case WaveformResolution::seeker: return "seeker";
            case WaveformResolution::detail: return "detail";
            // Falls out to the final return, so a value outside the three cases also maps to
            // "overview", while the compiler can still warn about an enumerator with no case.
            case WaveformResolution::overview: break;
        }
        return "overview";
    }

    // Times one phase into its field, in microseconds.
    class PhaseTimer
    {
    public:
        // Holds a reference to the field, so the field must outlive the timer. The braces around
        // each phase in decodeForReanalysis decide when its timing stops.
        explicit PhaseTimer (int64_t& field) : field_ (field), start_ (std::chrono::high_resolution_clock::now()) {}
        ~PhaseTimer()
        {
            // Adds to the field rather than assigning, so two timers run on the same field sum up:
            // 200 and then 300 microseconds give 500.
            field_ += std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::high_resolution_clock::now() - start_).count();
        }

    private:
        int64_t& field_;
        std::chrono::high_resolution_clock::time_point start_;
    };
} // namespace

// Returns false alike for a closed database, a failed query and a missing row, and leaves out
// untouched in each case. The column indexes below follow the order of the SELECT list, so both
// must change together.
bool MediaLibrary::loadWaveform (const juce::String& assetId, WaveformResolution resolution, MediaWaveformRow& out) const
{
    if (! db_.isOpen())
        return false;
    auto select = db_.prepare ("SELECT fingerprint, format_version, bin_count, channels, sample_rate,        duration_ms, payload FROM media_waveforms WHERE media_asset_id = ?1 AND resolution = ?2");
    if (! select.isValid())
        return false;
    select.bindText (1, assetId);
    select.bindText (2, resolutionText (resolution));
    if (! select.step())
        return false;
    out.assetId = assetId;
    out.resolution = resolution;
    out.fingerprint = select.columnText (0);
    out.formatVersion = select.columnInt (1);
    out.binCount = select.columnInt (2);
    out.channels = select.columnInt (3);
    out.sampleRate = select.columnInt (4);
    out.durationMs = select.columnInt (5);
    out.payload = select.columnBlob (6);
    return true;
}

// Removes the rows of all resolutions for the asset. Success means the statement did not fail, so
// an asset without waveforms also returns true.
bool MediaLibrary::deleteWaveforms (const juce::String& assetId)
{
    if (! db_.isOpen())
        return false;
    auto del = db_.prepare ("DELETE FROM media_waveforms WHERE media_asset_id = ?1");
    if (! del.isValid())
        return false;
    del.bindText (1, assetId);
    del.step();
    return ! del.failed();
}

// Saves three freshly built waveforms and refreshes the cue metadata that depends on them. It
// opens its own transaction, and SQLite does not nest BEGIN, so it must not be called while one is
// already open on this connection.
bool MediaLibrary::storeBackfilledWaveforms (const juce::String& assetId, const juce::String& fingerprint, int32_t sampleRate,
                                             int32_t durationMs, const juce::MemoryBlock& overview,
                                             const juce::MemoryBlock& seeker, const juce::MemoryBlock& detail)
{
    if (! db_.isOpen() || assetId.isEmpty())
        return false;
    const auto t = nowText();
    if (! db_.beginImmediate())
        return false;
    // Every failure after beginImmediate has to leave through this helper, otherwise the
    // transaction would stay open and block the next one.
    const auto fail = [this] { db_.rollback(); return false; };

    if (! storeWaveform (assetId, fingerprint, WaveformResolution::overview, sampleRate, durationMs, overview, t)
        || ! storeWaveform (assetId, fingerprint, WaveformResolution::seeker, sampleRate, durationMs, seeker, t)
        || ! storeWaveform (assetId, fingerprint, WaveformResolution::detail, sampleRate, durationMs, detail, t))
        return fail();

    // For an unknown asset the fallbacks -200 and 0 both fail the readiness test further down, so
    // the cue row takes the pending path instead of being published with made-up values.
    const auto* asset = findAsset (assetId);
    const double lufs = asset != nullptr ? asset->lufs_db : -200.0;
    const int32_t channels = asset != nullptr ? asset->channels : 0;
    const auto key = "asset:" + assetId;

    auto select = db_.prepare ("SELECT status, src_frames, auto_trim_start, auto_trim_end, meta_version FROM cue_meta WHERE media_key = ?1;");
    if (! select.isValid())
        return fail();
    select.bindText (1, key);
    // step() gives false both for no row and for an error, so failed() is checked next to keep an
    // error from passing as a missing row.
    const bool hasRow = select.step();
    if (select.failed())
        return fail();
    // Only a row that is already ready (status 1) in layout version 2 is refreshed here. New
    // waveforms alone don't promote a pending or older row, because its trims and frame count have
    // not been measured.
    const bool readyRow = hasRow && select.columnInt (0) == 1 && select.columnInt (4) == 2;

    bool publishedReady = false;
    // The -199 limit separates real loudness from the -200 that stands for "not measured". A
    // reading of -23 passes, while -200 sends the row to the pending branch.
    if (readyRow && sampleRate > 0 && durationMs > 0 && channels > 0 && lufs > -199.0)
    {
        CueMetaRow row;
        row.mediaKey = key;
        row.mediaAssetId = assetId;
        const auto frames = select.columnInt64 (1);
        // Keeps the stored frame count when there is one, since a count derived from milliseconds
        // is rounded. As a fallback, 2000 ms at 44100 Hz gives 2000 / 1000 * 44100 = 88200 frames.
        row.srcFrames = frames >= 1 ? frames : (int64_t) ((double) durationMs / 1000.0 * sampleRate);
        row.srcRate = sampleRate;
        row.channels = channels;
        row.lufs = lufs;
        row.autoTrimStart = select.columnInt64 (2);
        row.autoTrimEnd = select.columnInt64 (3);
        CueMetaBlobs blobs;
        // Seeker data goes to peaks_lo, overview to peaks_hi and detail to mini.
        // applyRecomputedAnalysis uses the same mapping, so a change here has to be made there
        // too.
        blobs.peaksLo = seeker;
        blobs.peaksHi = overview;
        blobs.mini = detail;
        // The old row's columns must all be read before this reset, as they can't be fetched
        // afterwards. The reset ends the read before the same row is rewritten.
        select.reset();
        // Passes false for notify because the transaction is still open. The listener is called
        // after the commit, so it never hears of a row that is later rolled back.
        if (! publishReadyCueMeta (row, blobs, false))
            return fail();
        publishedReady = true;
    }
    else
    {
        select.reset();
        if (! publishPendingCueMeta (key, assetId))
            return fail();
    }

    bool durationChanged = false;
    // Small differences between the stored and decoded length are ignored. With 180000 ms stored,
    // 181500 is left alone because the gap is exactly 1500, while 181501 is written. The cast to
    // 64 bits keeps the subtraction from overflowing.
    if (durationMs > 0 && asset != nullptr && std::abs ((int64_t) asset->duration_ms - durationMs) > 1500)
    {
        auto update = db_.prepare ("UPDATE media_assets SET duration_ms = ?1 WHERE id = ?2");
        if (! update.isValid())
            return fail();
        update.bindInt (1, durationMs);
        update.bindText (2, assetId);
        update.step();
        if (update.failed())
            return fail();
        durationChanged = true;
    }
    if (! db_.commit())
        return fail();

    // The cached asset changes only once the commit has succeeded, so a rollback never leaves
    // memory ahead of the database. It also comes before the listener call, so a listener that
    // looks up the asset finds the new duration.
    if (durationChanged)
        for (auto& a : assets_)
            if (a.id == assetId)
                a.duration_ms = durationMs;
    if (publishedReady && readinessListener_)
        readinessListener_ (assetId);
    if (durationChanged)
        sendChangeMessage();
    return true;
}

// Runs the phases in order and returns at the first one that fails. Status 0 is set only at the
// very end, so fields filled before an early return don't mean the result is usable. It touches no
// database rows; storing the result is a separate step.
MediaLibrary::ReanalysisDecode MediaLibrary::decodeForReanalysis (const juce::File& file)
{
    ReanalysisDecode d;
    auto& t = d.phaseTimings;
    {
        PhaseTimer timer (t.preflight);
        if (! isAnalysableAudioFile (file))
            return d;
    }
    std::unique_ptr<juce::AudioFormatManager> manager;
    std::unique_ptr<juce::AudioFormatReader> reader;
    {
        PhaseTimer timer (t.readerOpen);
        manager = makeProgramAudioFormatManager();
        reader = createReaderForAudioFile (*manager, file);
        ++t.readerOpens;
        if (reader == nullptr)
            return d;
    }
    const double rate = reader->sampleRate;
    {
        PhaseTimer timer (t.metadata);
        // isfinite is needed because NaN compares false against both limits and would slip through
        // the range test. Passing the range also means the rate fits the int32_t cast below, which
        // drops any fraction.
        if (! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0 || reader->numChannels < 1 || reader->numChannels > 64)
            return d;
        d.sampleRate = (int32_t) rate;
        d.channels = (int32_t) reader->numChannels;
    }
    const bool mp3 = file.getFileExtension().equalsIgnoreCase (".mp3");
    ExactLength exact;
    {
        PhaseTimer timer (t.mpegScan);
        exact = exactLengthForReader (file, *reader);
        // For an MP3 the length scan counts as a full read of the file, and the decode pass adds
        // another, so a completed MP3 adds two to this counter and other formats add one.
        if (mp3)
            ++t.fullFileReads;
        // Without a scanned length there is no exact frame count for the MP3, so it stops here
        // with status 1 rather than decode against an estimate.
        if (mp3 && exact.status == ExactLength::tooLargeToScan)
        {
            d.status = 1;
            return d;
        }
    }
    int64_t frames = 0;
    {
        PhaseTimer timer (t.wavLength);
        const auto wav = wavExactFrameCount (file, *reader);
        // The result has three meanings: zero ends the run with status 1, a positive value is the
        // frame count, and a negative one means the count must come from elsewhere.
        if (wav == 0)
        {
            d.status = 1;
            return d;
        }
        // A positive WAV count wins over the scanned length. If wav is -1 and the scan found
        // exactly 441000 frames, frames is 441000; if the scan was not exact either, frames is 0.
        frames = wav > 0 ? wav : (exact.status == ExactLength::exact ? exact.length : 0);
    }
    int32_t durationMs = 0;
    // From here on the length in milliseconds comes from the chosen frame count, not from the
    // reader's own length, so the decode, the fingerprint and the stored duration all rest on the
    // same number.
    if (! durationMsFromFrames (frames, rate, durationMs))
        return d;
    d.frames = frames;
    d.durationMs = durationMs;

    ImportAudioAnalysis analysis;
    {
        PhaseTimer timer (t.decodePass);
        analysis = analyseImportedAudio (*reader, frames, {});
        ++t.fullFileReads;
        if (! analysis.ok)
            return d;
    }
    {
        PhaseTimer timer (t.fingerprint);
        // The duration is an input to the fingerprint, so this has to wait until durationMs is
        // settled.
        d.fingerprint = waveformFingerprint (file, durationMs);
    }
    {
        PhaseTimer timer (t.pack);
        d.overviewPayload = encodeWaveformPayload (WaveformResolution::overview, analysis.peaks.overview);
        d.seekerPayload = encodeWaveformPayload (WaveformResolution::seeker, analysis.peaks.seeker);
        d.detailPayload = encodeWaveformPayload (WaveformResolution::detail, analysis.peaks.detail);
    }
    d.loudnessMeasured = true;
    d.lufs = analysis.lufs;
    d.truePeak = analysis.truePeakDb;
    // Needs both a trim analysis that ran and one that found something. The two trim times below
    // are copied either way, so this flag tells whether they mean anything.
    d.autoTrimDone = analysis.autoTrimOk && analysis.autoTrim.found;
    d.autoTrimStartMs = analysis.autoTrim.trimStartMs;
    d.autoTrimEndMs = analysis.autoTrim.trimEndMs;
    d.status = 0;
    return d;
}

// Writes the results of a full recomputation for an asset the library already knows. Unlike
// storeBackfilledWaveforms it takes frames, rate, channels and trims from its argument, so it can
// make a cue row ready that was not ready before.
bool MediaLibrary::applyRecomputedAnalysis (const juce::String& assetId, const RecomputedAnalysis& a)
{
    if (! db_.isOpen() || assetId.isEmpty() || findAsset (assetId) == nullptr)
        return false;
    const auto key = "asset:" + assetId;
    const auto t = nowText();
    if (! db_.beginImmediate())
        return false;
    const auto fail = [this] { db_.rollback(); return false; };

    // When loudness was not measured the update is skipped, which keeps the asset's earlier
    // loudness and true peak instead of overwriting them.
    if (a.loudnessMeasured)
    {
        auto update = db_.prepare ("UPDATE media_assets SET lufs_db = ?1, true_peak_db = ?2 WHERE id = ?3");
        if (! update.isValid())
            return fail();
        update.bindDouble (1, a.lufs);
        update.bindDouble (2, a.truePeak);
        update.bindText (3, assetId);
        update.step();
        if (update.failed())
            return fail();
    }
    if (! storeWaveform (assetId, a.fingerprint, WaveformResolution::overview, a.sampleRate, a.durationMs, a.overviewPayload, t)
        || ! storeWaveform (assetId, a.fingerprint, WaveformResolution::seeker, a.sampleRate, a.durationMs, a.seekerPayload, t)
        || ! storeWaveform (assetId, a.fingerprint, WaveformResolution::detail, a.sampleRate, a.durationMs, a.detailPayload, t))
        return fail();

    // An unmeasured loudness becomes -200, which fails the > -199 test below. The cue row is then
    // left pending even if the rest of the analysis is complete.
    const double lufs = a.loudnessMeasured ? a.lufs : -200.0;
    bool publishedReady = false;
    if (a.analysisComplete && a.durationMs > 0 && a.sampleRate > 0 && a.channels > 0 && lufs > -199.0)
    {
        CueMetaRow row;
        row.mediaKey = key;
        row.mediaAssetId = assetId;
        // Uses the same fallback as the backfill path: 500 ms at 48000 Hz gives 24000 frames when
        // no frame count was supplied.
        row.srcFrames = a.frames >= 1 ? a.frames : (int64_t) ((double) a.durationMs / 1000.0 * a.sampleRate);
        row.srcRate = a.sampleRate;
        row.channels = a.channels;
        row.lufs = lufs;
        row.autoTrimStart = a.autoTrimStartMs;
        row.autoTrimEnd = a.autoTrimEndMs;
        CueMetaBlobs blobs;
        blobs.peaksLo = a.seekerPayload;
        blobs.peaksHi = a.overviewPayload;
        blobs.mini = a.detailPayload;
        if (! publishReadyCueMeta (row, blobs, false))
            return fail();
        publishedReady = true;
    }
    else if (! publishPendingCueMeta (key, assetId))
    {
        return fail();
    }
    if (! db_.commit())
        return fail();

    // Runs after the commit and before the listener, so code called by the listener sees the
    // cached loudness that matches the stored row.
    if (a.loudnessMeasured)
        for (auto& asset : assets_)
            if (asset.id == assetId)
                asset.lufs_db = a.lufs;
    if (publishedReady && readinessListener_)
        readinessListener_ (assetId);
    return true;
}

// Adds a status 0 placeholder. It opens no transaction, so callers can include it in their own.
bool MediaLibrary::publishPendingCueMeta (const juce::String& mediaKey, const juce::String& assetId)
{
    if (! db_.isOpen() || mediaKey.isEmpty())
        return false;
    // OR IGNORE leaves a row that already exists for this key exactly as it is, whatever its
    // status, and still counts as success. A ready row is therefore never downgraded by this call.
    auto insert = db_.prepare ("INSERT OR IGNORE INTO cue_meta (media_key, status, media_asset_id, updated_at) VALUES (?1, ?2, ?3, ?4)");
    if (! insert.isValid())
        return false;
    insert.bindText (1, mediaKey);
    insert.bindInt (2, 0);
    insert.bindText (3, assetId);
    insert.bindText (4, nowText());
    insert.step();
    return ! insert.failed();
}

// Inserts or fully replaces the cue row with status 1. Callers inside a transaction must pass
// notify as false and call the listener themselves after committing; true suits a call that stands
// alone.
bool MediaLibrary::publishReadyCueMeta (const CueMetaRow& row, const CueMetaBlobs& blobs, bool notify)
{
    if (! db_.isOpen() || row.mediaKey.isEmpty())
        return false;
    // On conflict all the other columns are overwritten from the new values, thumb and seek_safe
    // included. The caller must fill in whatever it wants to keep, since nothing is merged with
    // the old row.
    auto insert = db_.prepare ("INSERT INTO cue_meta   (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs,    auto_trim_start, auto_trim_end, seek_safe, peaks_lo, peaks_hi, mini, thumb,    meta_version, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) ON CONFLICT(media_key) DO UPDATE SET   status=excluded.status, media_asset_id=excluded.media_asset_id,   src_frames=excluded.src_frames, src_rate=excluded.src_rate,   channels=excluded.channels, lufs=excluded.lufs,   auto_trim_start=excluded.auto_trim_start, auto_trim_end=excluded.auto_trim_end,   seek_safe=excluded.seek_safe, peaks_lo=excluded.peaks_lo, peaks_hi=excluded.peaks_hi,   mini=excluded.mini, thumb=excluded.thumb, meta_version=excluded.meta_version,   updated_at=excluded.updated_at");
    if (! insert.isValid())
        return false;
    insert.bindText (1, row.mediaKey);
    insert.bindInt (2, 1);
    insert.bindText (3, row.mediaAssetId);
    insert.bindInt64 (4, row.srcFrames);
    insert.bindDouble (5, row.srcRate);
    insert.bindInt (6, row.channels);
    insert.bindDouble (7, row.lufs);
    insert.bindInt64 (8, row.autoTrimStart);
    insert.bindInt64 (9, row.autoTrimEnd);
    insert.bindInt (10, row.seekSafe ? 1 : 0);
    insert.bindBlob (11, blobs.peaksLo.getData(), (int32_t) blobs.peaksLo.getSize());
    insert.bindBlob (12, blobs.peaksHi.getData(), (int32_t) blobs.peaksHi.getSize());
    insert.bindBlob (13, blobs.mini.getData(), (int32_t) blobs.mini.getSize());
    insert.bindBlob (14, blobs.thumb.getData(), (int32_t) blobs.thumb.getSize());
    insert.bindInt (15, row.metaVersion);
    insert.bindText (16, nowText());
    insert.step();
    if (insert.failed())
        return false;
    if (notify && readinessListener_)
        readinessListener_ (row.mediaAssetId);
    return true;
}

// Sets status 2, the one value this method can write. On an existing row only status and
// updated_at change, so peaks and trims stay stored, but the readers below stop returning them
// because they ask for status 1.
bool MediaLibrary::setCueMetaStatus (const juce::String& mediaKey)
{
    if (! db_.isOpen() || mediaKey.isEmpty())
        return false;
    auto insert = db_.prepare ("INSERT INTO cue_meta (media_key, status, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(media_key) DO UPDATE SET status=excluded.status, updated_at=excluded.updated_at");
    if (! insert.isValid())
        return false;
    insert.bindText (1, mediaKey);
    insert.bindInt (2, 2);
    insert.bindText (3, nowText());
    insert.step();
    return ! insert.failed();
}

// Status 1 and layout version 2 are both required, so a pending row or one with another layout
// reads as absent. Blobs are handed over as stored, and an empty one is not treated as an error.
bool MediaLibrary::readCueMetaBlobs (const juce::String& mediaKey, CueMetaBlobs& out) const
{
    if (! db_.isOpen())
        return false;
    auto select = db_.prepare ("SELECT peaks_lo, peaks_hi, mini, thumb FROM cue_meta WHERE media_key = ?1 AND status = ?2 AND meta_version = ?3");
    if (! select.isValid())
        return false;
    select.bindText (1, mediaKey);
    select.bindInt (2, 1);
    select.bindInt (3, 2);
    if (! select.step())
        return false;
    out.peaksLo = select.columnBlob (0);
    out.peaksHi = select.columnBlob (1);
    out.mini = select.columnBlob (2);
    out.thumb = select.columnBlob (3);
    return true;
}

// Returns trims only if the cue row still agrees with its asset. All checks run on local copies
// and out is written at the end, so a rejected row leaves the caller's data unchanged.
bool MediaLibrary::readReadyCueMeta (const juce::String& assetId, ReadyCueMetaTrims& out) const
{
    if (! db_.isOpen() || assetId.isEmpty())
        return false;
    // The inner join drops cue rows whose asset no longer exists, and the last condition drops a
    // row whose key and media_asset_id point to different assets.
    auto select = db_.prepare ("SELECT cm.media_asset_id, cm.src_frames, cm.src_rate, cm.channels, cm.lufs,        cm.auto_trim_start, cm.auto_trim_end, ma.duration_ms, ma.sample_rate, ma.channels FROM cue_meta cm JOIN media_assets ma ON ma.id = cm.media_asset_id WHERE cm.media_key = ?1   AND cm.status = ?2   AND cm.meta_version = ?3   AND cm.media_asset_id = ?4");
    if (! select.isValid())
        return false;
    select.bindText (1, "asset:" + assetId);
    select.bindInt (2, 1);
    select.bindInt (3, 2);
    select.bindText (4, assetId);
    if (! select.step())
        return false;

    const auto frames = select.columnInt64 (1);
    const auto rate = select.columnDouble (2);
    const auto channels = select.columnInt (3);
    const auto lufs = select.columnDouble (4);
    const auto trimStart = select.columnInt64 (5);
    const auto trimEnd = select.columnInt64 (6);
    const auto assetDuration = select.columnInt (7);
    const auto assetRate = select.columnInt (8);
    const auto assetChannels = select.columnInt (9);

    // Rate and channel count must match the asset, since frames counted at another rate would give
    // wrong times. Writing the loudness test as a negation also rejects NaN, which a plain <= test
    // would let through.
    if (select.columnText (0) != assetId || channels < 1 || channels > 64 || assetRate <= 0 || assetChannels <= 0
        || channels != assetChannels || std::abs (rate - assetRate) > 0.001 || ! (lufs > -199.0))
        return false;
    int32_t duration = 0;
    if (! durationMsFromFrames (frames, rate, duration))
        return false;
    // The length worked out from the frames may differ from the asset's by up to 4 ms, which
    // leaves room for rounding. With 10000 ms stored, 10004 passes and 10005 is refused.
    if (assetDuration <= 0 || std::abs (assetDuration - duration) > 4)
        return false;
    if (trimStart < 0 || trimStart > 2147483647 || trimStart >= duration)
        return false;
    // An end of -1 means no end trim. Any other end must lie after the start and no later than the
    // duration, which keeps the tail length below from going negative.
    if (trimEnd != -1 && (trimEnd <= trimStart || trimEnd > duration))
        return false;

    out.autoTrimStartMs = (int32_t) trimStart;
    out.autoTrimEndMs = (int32_t) trimEnd;
    out.durationMs = duration;
    out.headTrimMs = trimStart > 0 ? (int32_t) trimStart : 0;
    // Turns the end position into a length cut from the tail. With a duration of 10000, a start of
    // 500 and an end of 9000, the head trim is 500 and the tail trim 1000; with an end of -1 the
    // tail trim is 0.
    out.tailTrimMs = (trimEnd != -1 && duration - trimEnd > 0) ? (int32_t) (duration - trimEnd) : 0;
    return true;
}

// Replaces everything a producer has stored for an asset with a single new result. Status 1 puts
// the payload in the table for its output class, and any other status records the error in
// media_analysis. The ready, failed and canceled wrappers below supply 1, 2 and 3.
bool MediaLibrary::publishAnalysis (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                    int32_t status, int32_t outputClass, const juce::String& scalarJson,
                                    const juce::String& regionsJson, const juce::String& artifactPath,
                                    const juce::String& error, const juce::String& label)
{
    if (! db_.isOpen() || assetId.isEmpty() || producerId.isEmpty() || producerVersion < 1)
        return false;
    if (! db_.beginImmediate())
        return false;
    const auto fail = [&] {
        // The message is taken before the rollback, because the rollback is itself a database call
        // and can replace the last error.
        lastError_ = "Analysis producer " + label + " publish failed: " + db_.lastErrorMessage();
        db_.rollback();
        return false;
    };
    // All three tables are cleared, whatever the producer version, because a producer may have
    // changed its output class since the last run. Otherwise an old regions row could still be
    // read next to a new failure. Table names can't be bound as parameters, so they come from this
    // fixed list.
    for (const char* table : { "media_analysis", "media_analysis_regions", "media_artifacts" })
    {
        auto del = db_.prepare (juce::String ("DELETE FROM ") + table + " WHERE media_asset_id = ?1 AND producer_id = ?2");
        if (! del.isValid())
            return fail();
        del.bindText (1, assetId);
        del.bindText (2, producerId);
        del.step();
        if (del.failed())
            return fail();
    }
    const auto t = nowText();
    SQLiteStatement insert;
    if (status != 1)
    {
        insert = db_.prepare ("INSERT INTO media_analysis (media_asset_id, producer_id, producer_version, status, output_class, scalar_json, error, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, ?7)");
        if (! insert.isValid())
            return fail();
        // Each branch binds only the parameters from 5 upwards, whose meaning differs by
        // statement. The first four are the same in all of them and are bound once below.
        insert.bindInt (5, outputClass);
        insert.bindText (6, error);
        insert.bindText (7, t);
    }
    else if (outputClass == 0)
    {
        insert = db_.prepare ("INSERT INTO media_analysis (media_asset_id, producer_id, producer_version, status, output_class, scalar_json, error, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7)");
        if (! insert.isValid())
            return fail();
        insert.bindInt (5, 0);
        insert.bindText (6, scalarJson);
        insert.bindText (7, t);
    }
    else if (outputClass == 1 || outputClass == 2)
    {
        insert = db_.prepare (outputClass == 1
                                  ? "INSERT INTO media_analysis_regions (media_asset_id, producer_id, producer_version, status, regions_json, error, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6)"
                                  : "INSERT INTO media_artifacts (media_asset_id, producer_id, producer_version, status, artifact_path, error, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6)");
        if (! insert.isValid())
            return fail();
        insert.bindText (5, outputClass == 1 ? regionsJson : artifactPath);
        insert.bindText (6, t);
    }
    if (insert.isValid())
    {
        insert.bindText (1, assetId);
        insert.bindText (2, producerId);
        insert.bindInt (3, producerVersion);
        insert.bindInt (4, status);
        insert.step();
        if (insert.failed())
            return fail();
    }
    // Releases the statement before the commit, since SQLite refuses to commit while a write
    // statement is still in progress.
    insert = {};
    if (! db_.commit())
    {
        lastError_ = "Analysis producer " + label + " commit failed: " + db_.lastErrorMessage();
        db_.rollback();
        return false;
    }
    return true;
}

bool MediaLibrary::publishAnalysisReady (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                         int32_t outputClass, const juce::String& scalarJson, const juce::String& regionsJson,
                                         const juce::String& artifactPath)
{
    return publishAnalysis (assetId, producerId, producerVersion, 1, outputClass, scalarJson, regionsJson, artifactPath, {}, "READY");
}

bool MediaLibrary::publishAnalysisFailed (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                          int32_t outputClass, const juce::String& error)
{
    return publishAnalysis (assetId, producerId, producerVersion, 2, outputClass, {}, {}, {}, error, "FAILED");
}

bool MediaLibrary::publishAnalysisCanceled (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                            int32_t outputClass, const juce::String& error)
{
    return publishAnalysis (assetId, producerId, producerVersion, 3, outputClass, {}, {}, {}, error, "CANCELED");
}

// Shared lookup for the three readers below. The SQL must take asset, producer and version as ?1
// to ?3 and return the value in its first column. The version has to match exactly, so a result
// stored by version 1 is not found when version 2 is asked for.
bool MediaLibrary::readAnalysisRow (const char* sql, const juce::String& assetId, const juce::String& producerId,
                                    int32_t producerVersion, AnalysisOutputRow& out) const
{
    if (! db_.isOpen() || assetId.isEmpty() || producerId.isEmpty() || producerVersion < 1)
        return false;
    auto select = db_.prepare (sql);
    if (! select.isValid())
        return false;
    select.bindText (1, assetId);
    select.bindText (2, producerId);
    select.bindInt (3, producerVersion);
    if (! select.step())
        return false;
    const auto value = select.columnText (0);
    // An empty value counts as no result, so a caller that gets true has text to work with.
    if (value.isEmpty())
        return false;
    out.mediaAssetId = assetId;
    out.producerId = producerId;
    out.producerVersion = producerVersion;
    out.value = value;
    return true;
}

bool MediaLibrary::readAnalysisScalar (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                       AnalysisOutputRow& out) const
{
    return readAnalysisRow ("SELECT scalar_json FROM media_analysis WHERE media_asset_id = ?1 AND producer_id = ?2 AND producer_version = ?3 AND status = 1 AND output_class = 0",
                            assetId, producerId, producerVersion, out);
}

bool MediaLibrary::readAnalysisRegions (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                        AnalysisOutputRow& out) const
{
    return readAnalysisRow ("SELECT regions_json FROM media_analysis_regions WHERE media_asset_id = ?1 AND producer_id = ?2 AND producer_version = ?3 AND status = 1",
                            assetId, producerId, producerVersion, out);
}

bool MediaLibrary::readAnalysisArtifact (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                         AnalysisOutputRow& out) const
{
    // By the time the path checks run, out already holds the row, so its contents count only when
    // this method returns true.
    if (! readAnalysisRow ("SELECT artifact_path FROM media_artifacts WHERE media_asset_id = ?1 AND producer_id = ?2 AND producer_version = ?3 AND status = 1",
                           assetId, producerId, producerVersion, out))
        return false;
    // A stored path longer than any path here names no artifact.
    if (! fitsPathLength (out.value))
        return false;
    return resolveAnalysisArtifactPath (out.value, assetId, producerId, producerVersion,
                                        producerId == "plinova.analysis.stems");
}

// Tells whether the file an analysis was made from is still the one on disk, so a late result is
// not applied to media that has since changed.
bool MediaLibrary::isAnalysisInputCurrent (const IngestAnalysisResult& result) const
{
    if (result.mediaAssetId.isEmpty() || result.mediaPath.isEmpty() || ! juce::File::isAbsolutePath (result.mediaPath))
        return false;
    const juce::File media (result.mediaPath);
    const auto key = canonicalisePathKey (media.getFullPathName());
    bool isVariant = false;
    // Both paths go through canonicalisePathKey, so different spellings of one path that yield the
    // same key still match. The file must belong to a current variant of the asset; a file since
    // removed from it is refused even if it is unchanged.
    for (const auto& variant : getVariants (result.mediaAssetId))
        if (variant.file_path.isNotEmpty() && canonicalisePathKey (variant.file_path) == key)
            isVariant = true;
    if (! isVariant || result.inputBytes < 0)
        return false;
    // Compares size and modification time in milliseconds, not the contents. An input recorded at
    // 1000 bytes and now 1004 is out of date, and so is one with the same size but a newer time.
    return media.existsAsFile() && media.getSize() == result.inputBytes
           && media.getLastModificationTime().toMilliseconds() == result.inputModifiedMs;
}
} // namespace plinova
