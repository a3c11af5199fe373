// The load-boundary checks on hand-assembled protobuf bytes, the disabled back
// end chain, the separator's model loading and the all-or-nothing stem writer.

#include <gtest/gtest.h>

#include "analysis/OnnxExternalDataScan.h"
#include "analysis/OnnxRuntimeStemInferenceBackend.h"
#include "analysis/OnnxRuntimeStemSessionRequest.h"
#include "analysis/OnnxStemSeparator.h"
#include "analysis/OnnxStemWriter.h"
#include "analysis/StemModelFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

namespace plinova
{
namespace
{
using test::StemModelFolder;

// Protobuf bytes assembled by hand.
std::string pbVarint (uint64_t v)
{
    // Seven bits go into each byte, lowest group first, with the top bit set while more bytes
    // follow: 150 becomes 0x96 0x01. The loop tests at its end so that zero still yields one byte.
    std::string out;
    do
    {
        uint8_t b = v & 0x7f;
        v >>= 7;
        out.push_back ((char) (v != 0 ? (b | 0x80) : b));
    } while (v != 0);
    return out;
}

// Wire type 2 is length-delimited: tag, payload length, payload. Field 1 holding "a" becomes 0x0a
// 0x01 0x61. Messages nest by passing one result as the payload of the next, which keeps the
// lengths right from the inside out.
std::string pbBytes (int field, const std::string& payload)
{
    return pbVarint ((uint64_t) ((field << 3) | 2)) + pbVarint (payload.size()) + payload;
}

// A TensorProto external_data entry (field 13) with the given key and value.
std::string pbExternalData (const std::string& value, const std::string& key = "location")
{
    return pbBytes (13, pbBytes (1, key) + pbBytes (2, value));
}

// A model whose initializers point at the given locations.
std::string pbModel (std::initializer_list<std::string> locations)
{
    // Initializers are field 5 of the graph, and the graph is field 7 of the model. Each
    // initializer also carries an "offset" entry, whose value "0" must not be taken for a
    // location. The node payload is plain text and no valid message: its first byte, 'n' or 0x6e,
    // would be a tag with wire type 6.
    std::string graph;
    for (const auto& location : locations)
        graph += pbBytes (5, pbBytes (8, "weight") + pbExternalData (location) + pbExternalData ("0", "offset"));
    return std::string ("\x08\x07", 2) + pbBytes (7, graph + pbBytes (1, "node"));
}

// This is a view into the string, not a copy, so the string must outlive the pointer and stay
// unchanged. The size travels separately because protobuf bytes may contain zeros.
const uint8_t* asBytes (const std::string& s)
{
    return reinterpret_cast<const uint8_t*> (s.data());
}

// A model folder whose model holds the given protobuf bytes, admitted with the
// eval pack's manifest and, optionally, blobs; then a session request for it.
struct LoadBoundary
{
    // The request refers to files in this folder, so both live in one object and a test can change
    // either side after admission.
    StemModelFolder folder;
    OnnxRuntimeStemSessionRequest request;
    juce::String parseError;

    // The model bytes go in before the manifest is filled and written, and the manifest is written
    // before it is parsed. Whatever a test changes afterwards is thus a difference from an
    // identity already admitted.
    LoadBoundary (const std::string& modelBytes, std::initializer_list<const char*> blobPaths, bool verify = true)
    {
        folder.model.replaceWithData (modelBytes.data(), modelBytes.size());
        folder.fillFor (uvrMdxLocalAdmissionPack());
        juce::Array<juce::var> blobs;
        for (auto* path : blobPaths)
            blobs.add (folder.blob (path, "weights of " + juce::String (path)));
        // The property is set only when there are blobs, so a case without any does not add an
        // empty list to the manifest.
        if (! blobs.isEmpty())
            folder.json->setProperty ("external_data_blobs", blobs);
        folder.write();
        OnnxStemModelLimits limits;
        limits.verifyHashes = verify;
        const auto parsed = parseOnnxStemModelManifest (folder.manifest, limits, false);
        // Kept for the test to assert on, because gtest's ASSERT macros cannot be used in a
        // constructor.
        parseError = parsed.error;
        OnnxStemInferenceRequest inference;
        inference.model = parsed.admission;
        // The stems are taken from the admission itself, so the request matches the model until a
        // case reorders them.
        inference.requestedStems = parsed.admission.expectedOutputStems;
        request = OnnxRuntimeStemSessionRequest::from (inference);
    }
};

// One change made between admission and load. The edit may alter the files, the request or the
// cancel callback, and an empty error text means that revalidation must succeed.
struct BoundaryCase
{
    const char* label;
    std::string model;
    std::initializer_list<const char*> blobs;
    std::function<void (LoadBoundary&, IngestAnalysisCancel&)> edit;
    const char* error;
};

TEST (OnnxStemLoadBoundary, RevalidationStepsAndTheirTexts)
{
    using B = LoadBoundary;
    using C = IngestAnalysisCancel;
    const auto none = [] (B&, C&) {};
    // Upper-casing changes the content but not the byte count, so the size check passes and only
    // the hash can notice the swap.
    const auto swapBlob = [] (B& b, C&)
    {
        auto file = b.folder.temp.file ("model/weights/a.bin");
        auto text = file.loadFileAsString();
        file.replaceWithText (text.toUpperCase());
    };

    // Each text pins which check answers. A grown file is reported by size and not by hash, so the
    // size comparison comes first; the same-size swap changes only the first byte and has to reach
    // the hash. "../a.bin" is called unsafe and not unbound, although it matches no blob either.
    // Two spellings of one location, by backslash or outer spaces, count as a single reference.
    // Blobs and references must match both ways: a blob nobody references is refused, and so is a
    // reference no blob covers.
    const BoundaryCase cases[] = {
        { "no external data", pbModel ({}), {}, none, "" },
        { "same-size swap of the model", pbModel ({}), {},
          [] (B& b, C&) { auto bytes = pbModel ({}); bytes[0] = '\x10'; b.folder.model.replaceWithData (bytes.data(), bytes.size()); },
          "ONNX Runtime stem model SHA-256 mismatch at load boundary" },
        { "model grown", pbModel ({}), {}, [] (B& b, C&) { b.folder.model.appendText ("x"); },
          "ONNX Runtime stem model size changed before load" },
        { "model gone", pbModel ({}), {}, [] (B& b, C&) { b.folder.model.deleteFile(); },
          "ONNX Runtime stem model file is missing at load boundary" },
        { "stems in another order", pbModel ({}), {},
          [] (B& b, C&) { b.request.requestedStems = { "drums", "vocals", "bass", "other" }; },
          "ONNX Runtime stem request does not match validated model outputs" },
        { "model path text changed", pbModel ({}), {},
          [] (B& b, C&) { b.request.model.modelPath += "x"; }, "ONNX Runtime stem model identity is missing" },
        { "hash text not hex", pbModel ({}), {},
          [] (B& b, C&) { b.request.model.modelSha256 = juce::String::repeatedString ("z", 64); },
          "ONNX Runtime stem model identity SHA-256 is invalid" },
        { "canceled before the hash", pbModel ({}), {}, [] (B&, C& c) { c = [] { return true; }; },
          "canceled before ONNX Runtime stem model SHA-256 revalidation" },
        { "blobs for a model without references", pbModel ({}), { "weights/a.bin" }, none,
          "ONNX Runtime stem external data manifest does not match model references" },
        { "one location met twice, backslashes", pbModel ({ "weights\\a.bin", " weights/a.bin " }), { "weights/a.bin" }, none, "" },
        { "two locations for one blob", pbModel ({ "weights/a.bin", "weights/b.bin" }), { "weights/a.bin" }, none,
          "ONNX Runtime stem model uses manifest-unbound external data" },
        { "location other than the blob", pbModel ({ "weights/b.bin" }), { "weights/a.bin" }, none,
          "ONNX Runtime stem model uses manifest-unbound external data" },
        { "unsafe location", pbModel ({ "../a.bin" }), { "weights/a.bin" }, none,
          "ONNX Runtime stem external data location is unsafe" },
        { "blank location", pbModel ({ "   " }), {}, none, "ONNX Runtime stem model external data location is missing" },
        { "blob swapped, same size", pbModel ({ "weights/a.bin" }), { "weights/a.bin" }, swapBlob,
          "ONNX Runtime stem external data blob SHA-256 mismatch at load boundary" },
        { "blob grown", pbModel ({ "weights/a.bin" }), { "weights/a.bin" },
          [] (B& b, C&) { b.folder.temp.file ("model/weights/a.bin").appendText ("x"); },
          "ONNX Runtime stem external data blob size changed before load" },
        { "blob gone", pbModel ({ "weights/a.bin" }), { "weights/a.bin" },
          [] (B& b, C&) { b.folder.temp.file ("model/weights/a.bin").deleteFile(); },
          "ONNX Runtime stem external data blob is missing at load boundary" },
        { "blob folder replaced by a link", pbModel ({ "weights/a.bin" }), { "weights/a.bin" },
          [] (B& b, C&)
          {
              // The folder is moved away and linked back under its old name, so the blob keeps its
              // size and hash and only the path check can object. A failing ASSERT here leaves
              // just the lambda, not the whole test.
              auto weights = b.folder.temp.file ("model/weights");
              auto moved = b.folder.temp.file ("elsewhere");
              ASSERT_TRUE (weights.moveFileTo (moved));
              ASSERT_EQ (::symlink (moved.getFullPathName().toRawUTF8(), weights.getFullPathName().toRawUTF8()), 0);
          },
          "ONNX Runtime stem external data path must not traverse symlinks or junctions" },
        { "blob re-pointed", pbModel ({ "weights/a.bin" }), { "weights/a.bin" },
          [] (B& b, C&) { b.request.model.externalDataBlobs.getReference (0).resolvedPath = "/tmp/a.bin"; },
          "ONNX Runtime stem external data path changed before load" },
        { "blob not verified", pbModel ({ "weights/a.bin" }), { "weights/a.bin" },
          [] (B& b, C&) { b.request.model.externalDataBlobs.getReference (0).verified = false; },
          "ONNX Runtime stem external data identity is missing or unverified" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh folder and request per case keep one edit from leaking into the next.
        LoadBoundary boundary (c.model, c.blobs);
        // Without a clean admission the later error would come from the wrong stage, so a parse
        // failure ends the test here.
        ASSERT_TRUE (boundary.parseError.isEmpty()) << boundary.parseError;
        // The callback starts empty, meaning no cancellation; just the cancel case fills it in.
        IngestAnalysisCancel cancel;
        c.edit (boundary, cancel);
        juce::String error;
        const bool ok = boundary.request.revalidateAtLoadBoundary (error, cancel);
        // Text and return value are checked together: success must leave the error empty, and a
        // failure must name its reason.
        EXPECT_EQ (error.toStdString(), std::string (c.error));
        EXPECT_EQ (ok, std::string (c.error).empty());
    }
}

TEST (OnnxStemLoadBoundary, UnverifiedModelAndEmptyModelFile)
{
    // With hash verification off the manifest still parses, but the admitted model is not marked
    // verified and the load boundary refuses it.
    LoadBoundary unverified (pbModel ({}), {}, false);
    juce::String error;
    EXPECT_FALSE (unverified.request.revalidateAtLoadBoundary (error, {}));
    EXPECT_EQ (error.toStdString(), "ONNX Runtime stem model identity is not verified");

    LoadBoundary empty (pbModel ({}), {});
    // The inspection is called directly, because in the full revalidation a changed file size is
    // reported before the content is looked at.
    empty.folder.model.replaceWithText ("");
    error.clear();
    EXPECT_FALSE (empty.request.inspectExternalData (error, {}));
    EXPECT_EQ (error.toStdString(), "ONNX Runtime stem model could not be inspected for external data");

    int polls = 0;
    LoadBoundary late (pbModel ({}), {});
    error.clear();
    // The first poll answers false and the second true. The run therefore passes the check ahead
    // of the hash and must stop with the "after" text.
    EXPECT_FALSE (late.request.revalidateAtLoadBoundary (error, [&polls] { return ++polls > 1; }));
    EXPECT_EQ (error.toStdString(), "canceled after ONNX Runtime stem model SHA-256 revalidation");
}

TEST (OnnxStemLoadBoundary, ProtobufReading)
{
    // 0x96 0x01 reads as 22 + 1 * 128 = 150. Ten bytes are the longest valid form, nine groups of
    // 7 bits plus one last bit making 64. The zero byte is built with an explicit count, since a
    // literal would end at it and give an empty string.
    const struct { std::string bytes; bool ok; uint64_t value; size_t pos; } varints[] = {
        { std::string (1, '\0'), true, 0, 1 },
        { "\x96\x01", true, 150, 2 },
        { "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", true, ~uint64_t (0), 10 },
        { "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", false, 0, 0 }, // eleven bytes
        { "\x80", false, 0, 0 },                                         // runs out
    };
    for (const auto& v : varints)
    {
        size_t pos = 0;
        uint64_t value = 0;
        EXPECT_EQ (readProtobufVarint (asBytes (v.bytes), v.bytes.size(), pos, value), v.ok);
        // The position is compared for failures as well: a varint that cannot be read must leave
        // it at 0.
        EXPECT_EQ (pos, v.pos);
        if (v.ok)
        {
            EXPECT_EQ (value, v.value);
        }
    }

    // Wire type 0 skips a varint, 1 skips eight bytes, 2 a length and its payload, 5 four bytes.
    // The group types 3 and 4 and the undefined 6 and 7 are refused. The literal "\x03" "abc" is
    // split because a, b and c are hex digits and would otherwise join the escape; its end
    // position is 1 + 3 = 4.
    const struct { std::string bytes; uint32_t wire; bool ok; size_t pos; } skips[] = {
        { "\x96\x01", 0, true, 2 }, { "12345678", 1, true, 8 }, { "1234567", 1, false, 0 },
        { "\x03" "abc", 2, true, 4 }, { "\x04" "abc", 2, false, 0 }, { "1234", 5, true, 4 },
        { "1234", 3, false, 0 }, { "1234", 4, false, 0 }, { "1234", 6, false, 0 }, { "1234", 7, false, 0 },
    };
    for (const auto& s : skips)
    {
        size_t pos = 0;
        EXPECT_EQ (skipProtobufField (asBytes (s.bytes), s.bytes.size(), pos, s.wire), s.ok) << s.wire;
        // After a failed skip the position is left unchecked, unlike for varints.
        if (s.ok)
        {
            EXPECT_EQ (pos, s.pos);
        }
    }

    // Key and value may come in either order, the last value wins, and surrounding spaces are
    // trimmed. Another key still parses and returns its value, but found stays false. 0x18 0x05 is
    // field 3 as a varint, which is skipped; 0x1b is field 3 as a group, which fails the entry. In
    // the last case the length says 9 while "location" has 8 bytes.
    const struct { const char* label; std::string entry; bool ok; bool found; const char* value; } entries[] = {
        { "location", pbBytes (1, "location") + pbBytes (2, " a.bin "), true, true, "a.bin" },
        { "value first, repeated", pbBytes (2, "a") + pbBytes (1, "location") + pbBytes (2, "b"), true, true, "b" },
        { "other key", pbBytes (1, "offset") + pbBytes (2, "0"), true, false, "0" },
        { "unknown varint field", std::string ("\x18\x05") + pbBytes (1, "location") + pbBytes (2, "a"), true, true, "a" },
        { "group wire type", std::string ("\x1b") + pbBytes (1, "location"), false, false, "" },
        { "length past the end", std::string ("\x0a\x09location"), false, false, "" },
    };
    for (const auto& e : entries)
    {
        SCOPED_TRACE (e.label);
        bool found = false;
        juce::String value;
        EXPECT_EQ (parseExternalDataEntry (asBytes (e.entry), e.entry.size(), found, value), e.ok);
        // The outputs are compared only when the entry parsed, so nothing is promised about them
        // after a failure.
        if (e.ok)
        {
            EXPECT_EQ (found, e.found);
            EXPECT_EQ (value.toStdString(), std::string (e.value));
        }
    }

    // Entries in nested messages, a location repeated, another inside a broken tail.
    const auto model = pbModel ({ "b.bin", "a\\c.bin", "b.bin" }) + "\x6a\x7f";
    juce::StringArray locations;
    juce::String error;
    // The appended 0x6a 0x7f opens field 13 and claims 127 bytes with none left, yet the scan must
    // succeed and keep what it found. Locations come out in the order first met, without repeats
    // and with backslashes turned into slashes.
    ASSERT_TRUE (scanExternalDataLocations (asBytes (model), model.size(), locations, error));
    EXPECT_EQ (locations, juce::StringArray ({ "b.bin", "a/c.bin" }));
}

TEST (OnnxStemLoadBoundary, LocationsAndLinks)
{
    // Backslashes count as separators, so "\a.bin" is refused as absolute just like "/a.bin".
    // Empty, "." and ".." segments are refused, and so is a colon wherever it stands, not just
    // after a drive letter.
    const struct { const char* text; bool safe; } locations[] = {
        { "a.bin", true }, { "weights/a.bin", true }, { "weights\\a.bin", true },
        { "", false }, { "  ", false }, { "/a.bin", false }, { "\\a.bin", false }, { "weights/", false },
        { "weights//a.bin", false }, { "./a.bin", false }, { "weights/../a.bin", false }, { "C:a.bin", false },
        { "a:b.bin", false },
    };
    for (const auto& l : locations)
        EXPECT_EQ (isSafeExternalDataLocation (l.text), l.safe) << l.text;

    test::TempFolder temp;
    auto real = temp.file ("real");
    // The inner folder has to exist, because it is the target of the second link.
    real.getChildFile ("inner").createDirectory();
    auto root = temp.file ("root");
    ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), root.getFullPathName().toRawUTF8()), 0);
    // The root itself is not examined; a link below it is.
    EXPECT_FALSE (traversesLinkBetween (root, root.getChildFile ("inner/a.bin")));
    auto below = real.getChildFile ("link");
    ASSERT_EQ (::symlink (real.getChildFile ("inner").getFullPathName().toRawUTF8(), below.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (traversesLinkBetween (real, below.getChildFile ("a.bin")));
    // A path outside the given root, or an empty root, answers true as well, so "no link found" is
    // said only about a path that really lies below the root.
    EXPECT_TRUE (traversesLinkBetween (temp.file ("elsewhere"), real.getChildFile ("a.bin")));
    EXPECT_TRUE (traversesLinkBetween ({}, real.getChildFile ("a.bin")));

    juce::Array<OnnxStemExternalDataBlob> blobs;
    // Both spellings normalise to "w/a.bin", so the lookup has two candidates and must return the
    // first. The result is compared by address, as it points into the array itself, and letter
    // case has to match.
    for (const char* path : { "w\\a.bin", "w/a.bin" })
    {
        OnnxStemExternalDataBlob blob;
        blob.path = path;
        blobs.add (blob);
    }
    EXPECT_EQ (findBlobForLocation (blobs, "w/a.bin"), &blobs.getReference (0));
    EXPECT_EQ (findBlobForLocation (blobs, "W/a.bin"), nullptr);
}

// A factory that counts its calls.
struct CountingFactory final : OnnxRuntimeStemSessionFactory
{
    // Expected to stay at 0. The empty session returned below would not show by itself that the
    // factory had been reached, but the count does.
    int calls = 0;
    std::shared_ptr<OnnxRuntimeStemSession> createSession (const OnnxRuntimeStemSessionRequest&, juce::String&,
                                                           const IngestAnalysisCancel&) override
    {
        ++calls;
        return {};
    }
};

// It reports success, so a separator that did call it could not pass unnoticed: both the expected
// false and the zero count would break.
struct CountingBackend final : OnnxStemInferenceBackend
{
    int calls = 0;
    bool separate (const OnnxStemInferenceRequest&, const juce::File&, juce::String&, const IngestAnalysisCancel&) override
    {
        ++calls;
        return true;
    }
};

TEST (OnnxStemBackendChain, ShippedPartsAnswerTheirDisabledTexts)
{
    test::TempFolder temp;
    auto staging = temp.file ("staging");
    // The folder is created empty so that the later child counts show whether a refused call wrote
    // anything.
    staging.createDirectory();

    auto factory = std::make_shared<CountingFactory>();
    // Passing true and a factory is not enough to switch the adapter on: load still answers the
    // disabled text and leaves the factory uncalled.
    auto loader = std::make_shared<OnnxRuntimeStemSessionLoaderAdapter> (true, factory);
    OnnxRuntimeStemInferenceBackend backend (loader);
    // A stale text shows that the message is replaced and not appended to or left standing.
    juce::String error = "stale";
    EXPECT_FALSE (backend.separate ({}, staging, error, {}));
    EXPECT_EQ (error.toStdString(), "ONNX Runtime stem backend is disabled in this build");
    EXPECT_EQ (staging.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    error = "stale";
    EXPECT_EQ (loader->load ({}, error, {}), nullptr);
    EXPECT_EQ (error.toStdString(), "ONNX Runtime stem backend is disabled in this build");
    EXPECT_EQ (factory->calls, 0);

    // The shipped adapter brings a factory of its own. Called directly, that factory looks at
    // cancellation first and gives the disabled text only when nothing was canceled.
    auto shipped = makeOnnxRuntimeStemSessionLoaderAdapter (false);
    ASSERT_NE (shipped->factory(), nullptr);
    error.clear();
    EXPECT_EQ (shipped->factory()->createSession ({}, error, {}), nullptr);
    EXPECT_EQ (error.toStdString(), "ONNX Runtime stem backend is disabled in this build");
    EXPECT_EQ (shipped->factory()->createSession ({}, error, [] { return true; }), nullptr);
    EXPECT_EQ (error.toStdString(), "canceled before ONNX Runtime stem session creation");

    auto counting = std::make_shared<CountingBackend>();
    // A backend that would succeed is supplied, yet the separator must refuse before reaching it
    // and must declare no output files.
    OnnxStemSeparator separator ({}, counting);
    EXPECT_TRUE (separator.declaredOutputFiles().isEmpty());
    error.clear();
    EXPECT_FALSE (separator.separate ({}, staging, error, {}));
    EXPECT_EQ (error.toStdString(), "ONNX stem separator runtime is disabled in this build");
    EXPECT_EQ (counting->calls, 0);
    EXPECT_EQ (staging.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (OnnxStemSeparatorModel, AdmissionModePicksThePack)
{
    // Modes 1 to 4 each admit their own pack, and mode 0 admits the same pack as mode 1. Mode 7 is
    // not treated as 4: the manifest that mode 4 admits is refused for its stem list. The last row
    // gives mode 2 the pack of mode 1, which fails on the pack id.
    const struct { int mode; const OnnxStemProvenancePack& (*manifestFor)(); const char* error; } cases[] = {
        { 1, uvrMdxEvalPack, "" },
        { 2, uvrMdxLocalAdmissionPack, "" },
        { 3, uvrMdxAdapterEvalPack, "" },
        { 4, uvrMdxAdapterLocalAdmissionPack, "" },
        { 0, uvrMdxEvalPack, "" },
        { 7, uvrMdxAdapterLocalAdmissionPack, "ONNX stem model manifest has unsupported output stem list" },
        { 2, uvrMdxEvalPack, "ONNX stem model provenance pack mismatch: unexpected provenance pack id" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        StemModelFolder folder;
        folder.fillFor (c.manifestFor());
        folder.write();
        OnnxStemSeparator::Config config;
        config.manifestFile = folder.manifest;
        config.admissionMode = c.mode;
        const auto result = loadStemModelForSeparator (config, true, {});
        EXPECT_EQ (result.error.toStdString(), std::string (c.error));
    }

    OnnxStemSeparator::Config config;
    // Odd small values show that the manifest and model limits are copied from the config. The
    // blob limits, which are not set here, come out as 1 GiB each (2^30) and 4 GiB in total
    // (2^32).
    config.maxManifestBytes = 10;
    config.maxModelBytes = 20;
    const auto limits = makeSeparatorModelLimits (config, false, [] { return true; });
    EXPECT_EQ (limits.maxManifestBytes, 10);
    EXPECT_EQ (limits.maxModelBytes, 20);
    EXPECT_EQ (limits.maxBlobBytes, 1073741824);
    EXPECT_EQ (limits.maxTotalBlobBytes, 4294967296LL);
    EXPECT_FALSE (limits.verifyHashes);
    ASSERT_TRUE (limits.cancel);

    StemModelFolder folder;
    folder.write();
    config.manifestFile = folder.manifest;
    // Raised from 10 bytes so that the manifest size is not what stops the load. The cancel
    // callback answers true at once, and its text must come before any parse result.
    config.maxManifestBytes = 1048576;
    EXPECT_EQ (loadStemModelForSeparator (config, true, [] { return true; }).error.toStdString(),
               "canceled before ONNX stem model manifest parse");
}

// Samples are planar: frame j of channel c sits at c * frames + j. For two channels of 300 frames
// and a seed of 1.5 they run from about -64.3 to 64.1. Zero channels give a tensor without
// samples, which one failure case relies on.
OnnxRuntimeStemOutputTensor stemTensor (const char* name, int channels, int frames, float seed)
{
    OnnxRuntimeStemOutputTensor t;
    t.name = name;
    t.channels = channels;
    t.frames = frames;
    for (int i = 0; i < channels * frames; ++i)
        t.samples.push_back (seed * (float) (i - frames) / 7.0f); // above full scale too
    return t;
}

// The writer's working entry would sit beside the staging folder, so the parent is searched, and
// not recursively. Hidden entries are included, since the flags do not ask to ignore them.
bool hasWriteSibling (const juce::File& staging)
{
    for (const auto& f : staging.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (f.getFileName().contains (".ort-write-"))
            return true;
    return false;
}

TEST (OnnxStemWriter, PublishesEveryStemAsFloatWav)
{
    test::TempFolder temp;
    auto staging = temp.file ("job/stems"); // does not exist yet
    OnnxStemInferenceRequest request;
    request.sampleRate = 44100;
    // The stems differ in channel count and length, so each file's header must follow its own
    // tensor and not the first one.
    const std::vector<OnnxRuntimeStemOutputTensor> tensors { stemTensor ("vocals", 2, 300, 1.5f),
                                                             stemTensor ("instrumental", 1, 5, -0.25f) };
    juce::String error;
    ASSERT_TRUE (writeStemOutputs (tensors, request, staging, error)) << error;
    EXPECT_FALSE (hasWriteSibling (staging));

    juce::StringArray written;
    for (const auto& f : staging.findChildFiles (juce::File::findFiles, false, "*"))
        written.add (f.getFileName());
    // Directory listings come in no fixed order, so both name lists are sorted before comparison.
    // The unsorted result is checked first, because it must follow the order of the stems.
    written.sort (false);
    auto expected = stemOutputFileNames ({ "vocals", "instrumental" });
    EXPECT_EQ (expected, juce::StringArray ({ "vocals.wav", "instrumental.wav" }));
    expected.sort (false);
    EXPECT_EQ (written, expected);

    juce::WavAudioFormat wav;
    for (const auto& tensor : tensors)
    {
        // The reader takes ownership of the stream; the final true also deletes it if no reader
        // can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::FileInputStream (staging.getChildFile (tensor.name + ".wav")), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        ASSERT_EQ ((int) reader->numChannels, tensor.channels);
        ASSERT_EQ (reader->lengthInSamples, tensor.frames);
        juce::AudioBuffer<float> back (tensor.channels, (int) tensor.frames);
        ASSERT_TRUE (reader->read (&back, 0, (int) tensor.frames, 0, true, true));
        // Exact equality holds only because the file stores 32-bit floats: integer samples would
        // round and would clip the values beyond full scale.
        for (int c = 0; c < tensor.channels; ++c)
            for (int j = 0; j < (int) tensor.frames; ++j)
                ASSERT_EQ (back.getSample (c, j), tensor.samples[(size_t) (c * tensor.frames + j)]);
    }
}

TEST (OnnxStemWriter, AllOrNothing)
{
    OnnxStemInferenceRequest request;
    request.sampleRate = 48000;
    // Declares 2 * 10 = 20 samples but holds 15.
    auto shortTensor = stemTensor ("drums", 2, 10, 1.0f);
    shortTensor.samples.resize (15); // fewer samples than channels x frames

    // The faulty stem comes second each time, after a valid one, so a writer that published stems
    // one by one would leave vocals.wav behind.
    const struct { const char* label; std::vector<OnnxRuntimeStemOutputTensor> tensors; const char* error; } failures[] = {
        { "second stem short of samples", { stemTensor ("vocals", 2, 10, 1.0f), shortTensor },
          "could not write ONNX Runtime stem output WAV" },
        { "second stem named with a path", { stemTensor ("vocals", 2, 10, 1.0f), stemTensor ("../escape", 2, 10, 1.0f) },
          "could not create ONNX Runtime stem output WAV" },
        { "second stem without channels", { stemTensor ("vocals", 2, 10, 1.0f), stemTensor ("bass", 0, 10, 1.0f) },
          "could not write ONNX Runtime stem output WAV" },
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.label);
        test::TempFolder temp;
        auto staging = temp.file ("stems");
        juce::String error;
        EXPECT_FALSE (writeStemOutputs (f.tensors, request, staging, error));
        EXPECT_EQ (error.toStdString(), std::string (f.error));
        // The staging folder itself may exist after a failure; it just has to be empty.
        EXPECT_TRUE (staging.isDirectory());
        EXPECT_EQ (staging.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (hasWriteSibling (staging));
        // This is where "../escape" would land if the stem name were followed out of the staging
        // folder.
        EXPECT_FALSE (temp.file ("escape.wav").exists());
    }

    // A staging directory holding anything, hidden or not, is refused and left alone.
    for (const char* occupant : { ".hidden", "file.wav", "folder/" })
    {
        SCOPED_TRACE (occupant);
        test::TempFolder temp;
        auto staging = temp.file ("stems");
        const juce::String name (occupant);
        if (name.endsWith ("/"))
            staging.getChildFile (name.dropLastCharacters (1)).createDirectory();
        else
            test::touch (staging.getChildFile (name));
        juce::String error;
        EXPECT_FALSE (writeStemOutputs ({ stemTensor ("vocals", 1, 4, 1.0f) }, request, staging, error));
        EXPECT_EQ (error.toStdString(), "ONNX Runtime stem staging directory is not empty");
        // The count includes hidden entries, so 1 means that the occupant is still there and
        // nothing has joined it.
        EXPECT_EQ (staging.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_FALSE (hasWriteSibling (staging));
    }

    test::TempFolder temp;
    auto staging = temp.file ("stems");
    juce::String error;
    // No stems is a success, not an error, and the staging folder is still created.
    EXPECT_TRUE (writeStemOutputs ({}, request, staging, error)) << error;
    EXPECT_TRUE (staging.isDirectory());
    EXPECT_EQ (staging.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_FALSE (hasWriteSibling (staging));
}

TEST (OnnxStemWriter, FloatSampleBytes)
{
    // The size is frames * channels * 4, so 661500 * 2 * 4 = 5292000. With 2^61 - 1 frames the
    // result is 2^63 - 4, which still fits, while 2^60 * 2 * 4 is 2^63, one past the largest
    // int64_t. 2^62 * 4 would already wrap to 0 in 64 bits, so a test on the finished product
    // could miss it. Zero and negative counts are refused too.
    const struct { int64_t frames; int64_t channels; bool ok; int64_t bytes; } cases[] = {
        { 1, 1, true, 4 }, { 661500, 2, true, 5292000 }, { 0, 2, false, 0 }, { 10, 0, false, 0 }, { -1, 2, false, 0 },
        { (int64_t (1) << 61) - 1, 1, true, ((int64_t (1) << 61) - 1) * 4 }, { int64_t (1) << 60, 2, false, 0 },
        { int64_t (1) << 62, 4, false, 0 },
    };
    for (const auto& c : cases)
    {
        // Starting at -1 shows that a refused call really sets the result to 0.
        int64_t bytes = -1;
        EXPECT_EQ (floatSampleBytes (c.frames, c.channels, bytes), c.ok) << c.frames << " x " << c.channels;
        EXPECT_EQ (bytes, c.bytes);
    }
}
} // namespace
} // namespace plinova
