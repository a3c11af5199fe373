/*
 * Decodes the start of a media file to mono samples for the analysis producers. Path, format,
 * exact length and payload size are checked before any sample is read, and the first problem ends
 * the job with an error text. Decoding then runs in small blocks, polling the cancel signal before
 * each one.
 */
#include "analysis/IngestAnalysisPrefixDecode.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace plinova
{
bool isAnalysableFormat (const juce::AudioFormatReader& reader)
{
    return std::isfinite (reader.sampleRate) && reader.sampleRate >= 8000.0 && reader.sampleRate <= 768000.0
           && reader.numChannels >= 1 && reader.numChannels <= 64;
}

bool hasCompletePcmPayload (const juce::File& file, const juce::AudioFormatReader& reader, int64_t frames, int channels)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension != ".wav" && extension != ".aif" && extension != ".aiff")
        return true;
    // Rounds up to whole bytes: 12 bits take 2, 24 bits take 3.
    const int bytesPerSample = ((int) reader.bitsPerSample + 7) / 8;
    if (bytesPerSample < 1)
        return false;
    // Ten seconds of 16-bit stereo at 44100 Hz need 441000 * 2 * 2 + 44 = 1764044 bytes. Doubles
    // keep a huge announced length from overflowing the product.
    const double needed = (double) frames * (double) channels * (double) bytesPerSample + 44.0;
    const auto in = openReaderFile (file, reader);
    return in != nullptr && needed <= (double) in->getTotalLength();
}

int64_t exactFrameCountOrZero (const juce::File& file, const juce::AudioFormatReader& reader)
{
    // Any status other than exact becomes 0, which decodeAnalysisPrefix treats as nothing to
    // decode.
    const auto exact = exactLengthForReader (file, reader);
    return exact.status == ExactLength::exact && exact.length > 0 ? exact.length : 0;
}

// Callers must test ok before using the samples: a failure part-way through decoding returns those
// gathered so far along with the error. Cancellation also arrives as an error, with no flag of its
// own.
DecodedAnalysisPrefix decodeAnalysisPrefix (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel,
                                            const juce::String& label)
{
    DecodedAnalysisPrefix result;
    // Moves the result out, so each use has to return at once.
    auto fail = [&result] (const juce::String& error)
    {
        result.error = error;
        return std::move (result);
    };
    if (isCancelRequested (cancel))
        return fail ("canceled before decode");
    if (job.mediaAssetId.isEmpty())
        return fail ("missing media asset id");
    if (job.mediaPath.isEmpty() || ! juce::File::isAbsolutePath (job.mediaPath) || ! juce::File (job.mediaPath).existsAsFile())
        return fail (label + " analysis media file is missing");

    const juce::File file (job.mediaPath);
    juce::AudioFormatManager manager;
    registerProgramAudioFormats (manager);
    const auto reader = createReaderForAudioFile (manager, file);
    if (reader == nullptr)
        return fail ("Could not open media for " + label + " analysis");
    if (! isAnalysableFormat (*reader))
        return fail ("Invalid media metadata for " + label + " analysis");

    const int64_t exact = exactFrameCountOrZero (file, *reader);
    // 44100 Hz gives 3969000 frames; the highest accepted rate, 768000 Hz, gives 69120000.
    const double budgetValue = std::round (reader->sampleRate * kAnalysisPrefixSeconds);
    if (! std::isfinite (budgetValue) || budgetValue <= 0.0 || budgetValue > 9223372036854775807.0)
        return fail ("Invalid analysis frame budget for " + label + " analysis");
    const int64_t frames = std::min ((int64_t) budgetValue, exact);
    if (frames < 1)
        return fail ("No decodable audio for " + label + " analysis");
    const int channels = (int) reader->numChannels;
    // The exact length stops at the data an uncompressed file holds; a header
    // that announces more within the prefix tells of a file cut short.
    const int64_t announced = std::min ((int64_t) budgetValue, std::max (exact, (int64_t) reader->lengthInSamples));
    // If the header announces 2000000 frames but only 1000000 are present, the file is tested
    // against 2000000 and rejected, although the shorter part could be decoded. An announced
    // length beyond the 90 seconds does not matter here.
    if (! hasCompletePcmPayload (file, *reader, announced, channels))
        return fail ("Incomplete media payload for " + label + " analysis");

    result.sampleRate = reader->sampleRate;
    try
    {
        // Reserving everything up front makes a lack of memory show here as an error text, and the
        // push_back calls below never need to reallocate.
        result.samples.reserve ((size_t) frames);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("Could not allocate " + label + " analysis buffers");
    }
    catch (const std::length_error&)
    {
        return fail ("Could not allocate " + label + " analysis buffers");
    }

    constexpr int blockFrames = 4096;
    juce::AudioBuffer<float> block (channels, blockFrames);
    int64_t position = 0;
    while (position < frames)
    {
        if (isCancelRequested (cancel))
            return fail ("canceled during decode");
        // The last block is shortened to end exactly at the frame limit.
        const int count = (int) std::min<int64_t> (blockFrames, frames - position);
        if (! reader->read (&block, 0, count, position, true, true))
            return fail ("Could not decode complete media prefix for " + label + " analysis");
        for (int i = 0; i < count; ++i)
        {
            double sum = 0.0;
            for (int ch = 0; ch < channels; ++ch)
            {
                const float sample = block.getSample (ch, i);
                // One NaN or infinity would spread through every sum a later analysis builds on
                // it, so the whole prefix is refused.
                if (! std::isfinite (sample))
                    return fail ("Non-finite media sample for " + label + " analysis");
                sum += (double) sample;
            }
            // The mean of all channels, not their sum, keeps the level independent of the channel
            // count: 0.5 and -0.25 give 0.125.
            result.samples.push_back ((float) (sum / channels));
        }
        position += count;
        result.frames = position;
    }
    result.frames = (int64_t) result.samples.size();
    result.ok = result.frames == frames;
    if (! result.ok)
        result.error = "Incomplete decoded audio for " + label + " analysis";
    return result;
}
} // namespace plinova
