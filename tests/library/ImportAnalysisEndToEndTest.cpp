// Files of each format imported into a temporary library: the stored
// loudness, the three waveform rows and the cue metadata, read back with the
// sqlite3 tool.

#include <gtest/gtest.h>

#include "analysis/AnalyseImportedAudio.h"
#include "analysis/WaveformPayload.h"
#include "common/AudioFixtures.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"
#include "library/ImportStagingHelpers.h"
#include "library/MediaLibrary.h"

#include <cmath>

namespace plinova
{
namespace
{
// One tone is encoded into each format and imported into the same library. The stored rows are
// then read from the database file by an external tool, so the checks cover what was written to
// disk.
TEST (ImportAnalysisEndToEnd, EveryFormatCommitsReadyAssetsWithStoredPeaks)
{
    if (! test::ffmpegAvailable() || ! test::toolAvailable ("sqlite3"))
        GTEST_SKIP() << "ffmpeg or sqlite3 not installed";
    test::TempFolder temp;
    MediaLibrary library;
    ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();

    // The extra 123 samples keep the length off a whole second. At 150 detail bins a second one
    // bin spans 320 frames, and 144123 / 320 = 450.4, so the last of the 451 bins is only partly
    // filled.
    const auto source = temp.file ("tone.wav");
    ASSERT_TRUE (test::writeWav (source, test::makeSine (2, 48000 * 3 + 123, 48000.0, 997.0, 0.5f), 48000.0, 24));
    struct Format
    {
        const char* extension;
        juce::StringArray codec;
    };
    const Format formats[] = {
        { "wav", {} },
        { "flac", { "-c:a", "flac" } },
        { "mp3", { "-c:a", "libmp3lame", "-b:a", "192k" } },
        { "m4a", { "-c:a", "aac", "-b:a", "192k" } },
    };

    auto manager = makeProgramAudioFormatManager();
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.extension);
        auto file = temp.file (juce::String ("tone.") + format.extension);
        if (juce::String (format.extension) == "wav")
        {
            // Source and target are both named tone.wav here; copyFileTo also returns true when
            // the two are the same file.
            ASSERT_TRUE (source.copyFileTo (file));
        }
        else
        {
            juce::StringArray args { "-v", "error", "-y", "-i", source.getFullPathName() };
            args.addArray (format.codec);
            args.add (file.getFullPathName());
            ASSERT_TRUE (test::runFfmpeg (args));
        }

        const auto id = library.importFile (file, {});
        ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
        // The tool ends its output with a newline, so it is trimmed before the comparison.
        const auto q = [&] (const juce::String& s) { return test::sqlite3Output (library.getDatabaseFile(), s).trim(); };

        // A sine of amplitude 0.5 peaks at 20 * log10 (0.5) = -6.02 dB; the window from -7 to -5
        // leaves room for what a lossy codec changes. Each comparison prints 1 when it holds, and
        // a NULL column would print nothing and fail.
        EXPECT_EQ (q ("SELECT lufs_db > -199, lufs_db < -5, true_peak_db > -7, true_peak_db < -5 FROM media_assets WHERE id='" + id + "'"), "1|1|1|1");
        EXPECT_EQ (q ("SELECT status FROM cue_meta WHERE media_key='asset:" + id + "'"), "1"); // READY
        // The frame count is taken from the database because lossy encoders may pad the audio; it
        // only has to exceed three seconds.
        const auto frames = q ("SELECT src_frames FROM cue_meta WHERE media_key='asset:" + id + "'").getLargeIntValue();
        ASSERT_GT (frames, 48000 * 3);
        const auto detailBins = (int64_t) std::ceil ((double) frames / 48000.0 * 150.0);
        // The inner ORDER BY sorts by name, so detail comes before overview and seeker in the
        // joined text.
        EXPECT_EQ (q ("SELECT group_concat(resolution || ':' || format_version || ':' || bin_count || ':' || channels, ',') FROM "
                      "(SELECT * FROM media_waveforms WHERE media_asset_id='" + id + "' ORDER BY resolution)"),
                   "detail:3:" + juce::String (detailBins) + ":1,overview:3:2048:1,seeker:3:512:1");

        // The stored payloads decode to the bins of a fresh pass over the copy.
        const juce::File copy (library.getPlayableFilePath (id));
        auto reader = createReaderForAudioFile (*manager, copy);
        ASSERT_NE (reader, nullptr);
        const auto fresh = analyseImportedAudio (*reader, frames, {});
        ASSERT_TRUE (fresh.ok);
        for (const auto r : { WaveformResolution::overview, WaveformResolution::seeker, WaveformResolution::detail })
        {
            MediaWaveformRow row;
            ASSERT_TRUE (library.loadWaveform (id, r, row));
            std::vector<WaveformBin> bins;
            ASSERT_TRUE (decodeWaveformPayload (r, row.payload.getData(), row.payload.getSize(), bins));
            const auto& expected = r == WaveformResolution::overview ? fresh.peaks.overview
                                 : r == WaveformResolution::seeker   ? fresh.peaks.seeker
                                                                     : fresh.peaks.detail;
            // This must stop the test on a mismatch, since the loop indexes both vectors by the
            // size of one.
            ASSERT_EQ (bins.size(), expected.size());
            for (size_t i = 0; i < bins.size(); ++i)
            {
                // The tolerance is one step of a signed 16-bit scale, about 0.00003.
                ASSERT_NEAR (bins[i].min, expected[i].min, 1.0 / 32767) << i;
                ASSERT_NEAR (bins[i].max, expected[i].max, 1.0 / 32767) << i;
                ASSERT_NEAR (bins[i].rms, expected[i].rms, 1.0 / 32767) << i;
                ASSERT_NEAR (bins[i].high, expected[i].high, 1.0 / 32767) << i;
            }
        }
    }
}
} // namespace
} // namespace plinova
