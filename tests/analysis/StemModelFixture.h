/*
 * Builds a small model folder on disk together with the JSON object for its manifest. The
 * constructor writes the model and fills the JSON from the evaluation pack; a test then edits the
 * JSON, adds files or blobs, and calls write(), which alone creates the manifest file from the
 * JSON. Edits after write() do not show until it is called again, and fillFor() discards earlier
 * edits, so the order is fill, edit, write, parse.
 */
#pragma once

// A model folder for the stem model tests: a few bytes named
// "UVR_MDXNET_9482.onnx" and a manifest beside it stating their hash.

#include "analysis/OnnxStemModelPaths.h"
#include "analysis/OnnxStemProvenancePack.h"
#include "common/TestSupport.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace plinova::test
{
inline juce::var stringList (std::initializer_list<const char*> items)
{
    juce::Array<juce::var> list;
    for (auto* item : items)
        list.add (juce::String (item));
    return list;
}

inline juce::var listOf (const juce::StringArray& items)
{
    juce::Array<juce::var> list;
    for (const auto& item : items)
        list.add (item);
    return list;
}

// A model folder holding "UVR_MDXNET_9482.onnx" and a manifest beside it.
struct StemModelFolder
{
    // Declared first, since the paths below are made from it during construction.
    test::TempFolder temp;
    juce::File manifest = temp.file ("model/manifest.json");
    juce::File model = temp.file ("model/UVR_MDXNET_9482.onnx");
    juce::DynamicObject::Ptr json = new juce::DynamicObject();
    // For number spellings that a JSON value might not keep. A test stores the text "@fraction@"
    // and replaces it, quotes included, with 1.0, so the file holds a bare number with a fraction.
    std::pair<juce::String, juce::String> rawReplace; // applied to the written text

    StemModelFolder()
    {
        // The model has to be on disk before fillFor, which hashes it.
        writeFile ("UVR_MDXNET_9482.onnx", "not really a network");
        fillFor (uvrMdxEvalPack());
    }

    juce::File writeFile (const juce::String& relative, const juce::String& bytes)
    {
        auto file = temp.file ("model/" + relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (bytes);
        return file;
    }

    // A manifest that satisfies the pack (and the plain parse when its stems allow).
    void fillFor (const OnnxStemProvenancePack& pack)
    {
        // A new object rather than an update, so that keys only some packs write, such as the
        // approval and spectrogram ones, do not survive from the previous fill.
        json = new juce::DynamicObject();
        auto& o = *json;
        o.setProperty ("schema", "plinova.onnx.stem-model.v1");
        o.setProperty ("provenance_pack_id", pack.packId);
        o.setProperty ("model_id", pack.modelId);
        o.setProperty ("model_name", pack.modelName);
        o.setProperty ("model_version", pack.modelVersion);
        o.setProperty ("source_url", pack.sourceUrl);
        o.setProperty ("local_provenance", "local-provenance:uvr_mdxnet_9482");
        o.setProperty ("evaluation_status", pack.evaluationStatus);
        // Upper case and wrapped in other words, so the pack check passes only if it searches for
        // the rationale inside the text and ignores case.
        o.setProperty ("evaluation_rationale", "Candidate " + pack.rationaleText.toUpperCase() + " yet");
        o.setProperty ("license_id", "MIT");
        o.setProperty ("license_name", "MIT License");
        // The opposite case of what the hash function returns, so the plain success path already
        // covers a manifest with upper-case digits.
        o.setProperty ("model_sha256", sha256OfFileHex (model).toUpperCase());
        o.setProperty ("redistribution_allowed", true);
        o.setProperty ("commercial_use_allowed", true);
        o.setProperty ("research_only", false);
        o.setProperty ("noncommercial_only", false);
        o.setProperty ("gpl_family", false);
        o.setProperty ("model_file", pack.modelFileName);
        o.setProperty ("expected_sample_rate", pack.sampleRate);
        o.setProperty ("expected_channels", pack.channels);
        o.setProperty ("runtime_contract", pack.runtimeContract);
        o.setProperty ("input_tensor_name", pack.inputTensorName);
        o.setProperty ("input_tensor_rank", pack.inputTensorRank);
        o.setProperty ("input_tensor_dynamic_batch", pack.inputDynamicBatch);
        o.setProperty ("input_tensor_dynamic_channels", pack.inputDynamicChannels);
        o.setProperty ("input_tensor_dynamic_frames", pack.inputDynamicFrames);
        o.setProperty ("output_tensor_rank", pack.outputTensorRank);
        o.setProperty ("expected_output_tensor_names", listOf (pack.outputTensorNames));
        o.setProperty ("expected_output_stems", listOf (pack.outputStems));
        // Packs without a spectrogram leave the three keys out instead of writing zeros.
        if (pack.spectrogramChannels > 0)
        {
            o.setProperty ("spectrogram_channels", pack.spectrogramChannels);
            o.setProperty ("spectrogram_frequency_bins", pack.spectrogramFrequencyBins);
            o.setProperty ("spectrogram_time_bins", pack.spectrogramTimeBins);
        }
        if (pack.requireLocalAdmission)
        {
            o.setProperty ("local_operator_approved", true);
            o.setProperty ("source_evidence", "downloaded by the operator");
            o.setProperty ("license_evidence", "MIT text in the release");
            o.setProperty ("hash_evidence", "sha256sum on the operator's machine");
            o.setProperty ("model_bytes", model.getSize());
        }
    }

    // Makes a manifest entry with matching size and hash, and by default the file too. Pass false
    // for writeIt to describe a file that is absent, or one like ../x.bin that would land outside
    // the model folder.
    juce::var blob (const juce::String& path, const juce::String& bytes, bool writeIt = true)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("path", path);
        // Counts characters, which equals the size on disk only for plain ASCII text, so keep to
        // that in new cases.
        entry->setProperty ("bytes", bytes.length());
        // Hashed through a scratch file, because the hash helper reads files and the blob itself
        // may never be written. It is deleted again so that it does not stay beside the model.
        juce::File file = temp.file ("model/scratch-blob");
        file.replaceWithText (bytes);
        entry->setProperty ("sha256", sha256OfFileHex (file));
        file.deleteFile();
        if (writeIt)
            writeFile (path.replaceCharacter ('\\', '/'), bytes);
        // The var takes over the reference-counted entry, so nobody has to delete it.
        return juce::var (entry);
    }

    void write()
    {
        auto text = juce::JSON::toString (juce::var (json.get()));
        if (rawReplace.first.isNotEmpty())
            text = text.replace (rawReplace.first, rawReplace.second);
        manifest.replaceWithText (text);
    }
};

} // namespace plinova::test
