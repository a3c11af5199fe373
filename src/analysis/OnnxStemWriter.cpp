/*
 * Writes planar float tensors as WAV files and publishes the set by swapping directories.
 * writeStemOutputs requires an empty staging folder, fills a sibling folder with one writeStemWav
 * call per tensor, then removes the empty folder and moves the sibling into its place. Once that
 * sibling exists, a failure deletes it again, so a partial set is not put at the staging path.
 */
#include "analysis/OnnxStemWriter.h"

#include "platform/ChildFileWithin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

namespace plinova
{
namespace onnxStemWriter
{
// A tensor name becomes a file name: it must stay inside the folder written to.
bool isPlainStemName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\:")
        && ! name.containsChar (0);
}
} // namespace onnxStemWriter

bool floatSampleBytes (int64_t frames, int64_t channels, int64_t& bytes)
{
    bytes = 0;
    // The largest count whose byte size still fits: (2^61 - 1) * 4 is 2^63 - 4, just under the
    // int64_t limit.
    constexpr int64_t maxSamples = (int64_t (1) << 61) - 1;
    // Dividing the limit tests for overflow without first computing the product that might
    // overflow.
    if (frames <= 0 || channels <= 0 || frames > std::numeric_limits<int64_t>::max() / channels)
        return false;
    const auto samples = frames * channels;
    if (samples > maxSamples)
        return false;
    bytes = samples * 4;
    return true;
}

juce::StringArray stemOutputFileNames (const juce::StringArray& stems)
{
    juce::StringArray names;
    for (const auto& stem : stems)
        names.add (stem + ".wav");
    return names;
}

bool writeStemWav (const juce::File& target, const OnnxRuntimeStemOutputTensor& tensor, int32_t sampleRate,
                   juce::String& error)
{
    int64_t bytes = 0;
    // The order matters: floatSampleBytes has to accept the dimensions before frames * channels is
    // multiplied in the next test. The last test protects the cast to int, the index type of
    // AudioBuffer.
    if (! floatSampleBytes (tensor.frames, tensor.channels, bytes)
        || (int64_t) tensor.samples.size() != tensor.frames * tensor.channels
        || tensor.frames > std::numeric_limits<int>::max())
    {
        error = "could not write ONNX Runtime stem output WAV";
        return false;
    }

    const int channels = tensor.channels;
    const int frames = (int) tensor.frames;
    juce::AudioBuffer<float> buffer (channels, frames);
    // Channel c starts at c * frames in the planar data; with 1000 frames the second channel
    // starts at sample 1000.
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, tensor.samples.data() + (size_t) c * (size_t) frames, frames);

    // FileOutputStream opens an existing file at its end, so an old file would otherwise stay in
    // front of the new data.
    if (target.exists())
        target.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream> (target, 32768);
    if (! stream->openedOk())
    {
        error = "could not create ONNX Runtime stem output WAV";
        return false;
    }

    juce::WavAudioFormat wav;
    // The unique_ptr keeps the stream until a writer exists, so the failure path below still frees
    // it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), (double) sampleRate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
    {
        error = "could not create ONNX Runtime stem output WAV writer";
        return false;
    }
    stream.release(); // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, frames))
    {
        error = "could not write ONNX Runtime stem output WAV";
        return false;
    }
    // Flushed before the size test, since a short file could otherwise still sit in the stream's
    // buffer and measure as empty.
    writer->flush();
    if (! target.existsAsFile() || target.getSize() <= 0)
    {
        error = "ONNX Runtime stem output WAV was not written";
        return false;
    }
    writer.reset();
    return true;
}

bool writeStemOutputs (const std::vector<OnnxRuntimeStemOutputTensor>& outputs, const OnnxStemInferenceRequest& request,
                       const juce::File& stagingDirectory, juce::String& error)
{
    if (! stagingDirectory.createDirectory())
    {
        error = "could not create ONNX Runtime stem output directory";
        return false;
    }
    if (stagingDirectory.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") != 0)
    {
        error = "ONNX Runtime stem staging directory is not empty";
        return false;
    }

    const auto temporary = siblingFileWithin (stagingDirectory, stagingDirectory.getFileName() + ".ort-write-"
                                                                + juce::Uuid().toString());
    if (! temporary.createDirectory())
    {
        error = "could not create ONNX Runtime stem temporary output directory";
        return false;
    }

    for (const auto& tensor : outputs)
    {
        // Checked before the name is joined to a path; a bad name also drops the WAVs already
        // written in this call.
        if (! onnxStemWriter::isPlainStemName (tensor.name))
        {
            error = "could not create ONNX Runtime stem output WAV";
            temporary.deleteRecursively (false);
            return false;
        }
        if (! writeStemWav (childFileWithin (temporary, tensor.name + ".wav"), tensor, request.sampleRate, error))
        {
            temporary.deleteRecursively (false);
            return false;
        }
    }

    if (! stagingDirectory.deleteRecursively (false))
    {
        error = "could not replace empty ONNX Runtime stem staging directory";
        temporary.deleteRecursively (false);
        return false;
    }
    if (! temporary.moveFileTo (stagingDirectory))
    {
        error = "could not publish complete ONNX Runtime stem staging directory";
        temporary.deleteRecursively (false);
        // Gives the caller back the empty folder that was removed for the move.
        stagingDirectory.createDirectory();
        return false;
    }
    return true;
}
} // namespace plinova
