// The stem model manifest checks and the provenance packs, on a few generated
// bytes named *.onnx and a manifest stating their hash.

#include <gtest/gtest.h>

#include "analysis/OnnxStemModelManifest.h"
#include "analysis/OnnxStemModelPaths.h"
#include "analysis/OnnxStemProvenancePack.h"
#include "common/TestSupport.h"
#include "analysis/StemModelFixture.h"

#include <functional>
#include <string>
#include <unistd.h>

namespace plinova
{
namespace
{
using test::StemModelFolder;
using test::stringList;
// One row of the parse table: how a valid manifest is spoilt and which text the parse must answer
// with. Each row starts from a fresh StemModelFolder, so an edit only has to describe its one
// difference.
struct ManifestCase
{
    const char* label;
    // Runs before folder.write(), so it changes the JSON in memory, the limits or the two-stem
    // flag, and may also put files on disk. All three arguments are references that the parse call
    // reads afterwards.
    std::function<void (StemModelFolder&, OnnxStemModelLimits&, bool& allowTwoStems)> edit;
    const char* error; // empty: the parse succeeds
};

// Walks the parse with one defect per row. The exact text is compared because it tells which check
// stopped the parse; a row that merely failed could have been caught by a different step than the
// one it is meant for.
TEST (OnnxStemModelManifest, ParseStepsAndTheirTexts)
{
    using F = StemModelFolder;
    using L = OnnxStemModelLimits;
    // Builds an edit that overwrites one manifest key. The key is captured as a bare pointer,
    // which is fine for the string literals used here but would dangle with a temporary string;
    // the value is captured by copy.
    const auto set = [] (const char* key, juce::var value)
    {
        return [key, value] (F& f, L&, bool&) { f.json->setProperty (key, value); };
    };
    // Drops the key altogether, which is a different case from a wrong value: research_only is
    // tried both absent and as the text "false", and both must give the same refusal.
    const auto remove = [] (const char* key)
    {
        return [key] (F& f, L&, bool&) { f.json->removeProperty (key); };
    };
    // Takes the place on disk and the name in the manifest separately, so that the two can be
    // spelt differently: the file is written to models/a.onnx while the manifest says
    // models\a.onnx.
    const auto withModel = [] (const char* relative, const char* name)
    {
        return [relative, name] (F& f, L&, bool&)
        {
            // The same 20 bytes as the fixture's own model, so the hash fillFor already stored
            // still fits. Other bytes would turn the succeeding rows into a hash mismatch.
            f.writeFile (relative, "not really a network");
            f.json->setProperty ("model_file", name);
        };
    };
    // Takes a function rather than a finished list, because a blob entry is made by the folder
    // (which also writes the blob file), and that folder does not exist until the row runs.
    const auto blobs = [] (std::function<juce::Array<juce::var> (F&)> make)
    {
        return [make] (F& f, L&, bool&) { f.json->setProperty ("external_data_blobs", make (f)); };
    };

    // Several numbers hang on fixture sizes. The model is 20 bytes, so a stated 21 is off by one,
    // 20 is exact and a budget of 19 is one short. Blobs "one" and "two" make 6 bytes against a
    // total of 5, and "one" alone is 3 against 2. In the longer-blob row the file becomes "three",
    // 5 bytes where 3 are stated. 4294967296 is 2 to the power 32, which would turn into 0 if cut
    // to 32 bits. Changing the fixture bytes means revisiting these rows.
    const ManifestCase cases[] = {
        { "complete manifest", [] (F&, L&, bool&) {}, "" },
        { "licence id ' MIT '", set ("license_id", " MIT "), "" },
        { "licence id LGPL-3.0", set ("license_id", "LGPL-3.0"), "ONNX stem model uses a GPL-family license" },
        { "licence id cc-by-4.0", set ("license_id", "cc-by-4.0"), "ONNX stem model license is not in the permitted list" },
        { "gpl_family with mit", set ("gpl_family", true), "ONNX stem model uses a GPL-family license" },
        { "research_only missing", remove ("research_only"), "ONNX stem model manifest license flags are missing or invalid" },
        { "research_only as text", set ("research_only", "false"), "ONNX stem model manifest license flags are missing or invalid" },
        { "no redistribution", set ("redistribution_allowed", false), "ONNX stem model license does not allow redistribution" },
        { "noncommercial", set ("noncommercial_only", true), "ONNX stem model is noncommercial-only" },
        { "approval as text", set ("local_operator_approved", "yes"), "ONNX stem model manifest local admission approval is invalid" },
        { "model_id blank", set ("model_id", "   "), "ONNX stem model manifest is missing required provenance fields" },
        { "model_id over 4096 characters", set ("model_id", juce::String::repeatedString ("m", 4097)),
          "ONNX stem model manifest is missing required provenance fields" },
        { "wrong schema", set ("schema", "plinova.onnx.stem-model.v2"), "unsupported ONNX stem model manifest schema" },
        { "model file ../model.onnx", set ("model_file", "../model.onnx"), "ONNX stem model file must be relative to its manifest directory" },
        { "model file C:/model.onnx", set ("model_file", "C:/model.onnx"), "ONNX stem model file must be relative to its manifest directory" },
        { "model file models//a.onnx", set ("model_file", "models//a.onnx"), "ONNX stem model file must be relative to its manifest directory" },
        { "model file empty", set ("model_file", ""), "ONNX stem model file must be relative to its manifest directory" },
        { "model file absolute", set ("model_file", "/etc/model.onnx"), "ONNX stem model file must be relative to its manifest directory" },
        { "model file models\\a.onnx", withModel ("models/a.onnx", "models\\a.onnx"), "" },
        { "model file a.ONNX", withModel ("a.ONNX", "a.ONNX"), "" },
        { "model file a.bin", withModel ("a.bin", "a.bin"), "ONNX stem model file must use the .onnx extension" },
        { "model file absent", set ("model_file", "gone.onnx"), "ONNX stem model file is missing" },
        { "model_bytes 1.0", [] (F& f, L&, bool&) { f.json->setProperty ("model_bytes", "@fraction@"); f.rawReplace = { "\"@fraction@\"", "1.0" }; },
          "ONNX stem model manifest byte count is missing or invalid" },
        { "model_bytes 0", set ("model_bytes", 0), "ONNX stem model manifest byte count is missing or invalid" },
        { "model_bytes off by one", set ("model_bytes", 21), "ONNX stem model byte count mismatch" },
        { "model_bytes exact", set ("model_bytes", 20), "" },
        { "model over budget", [] (F&, L& l, bool&) { l.maxModelBytes = 19; }, "ONNX stem model file exceeds the configured resource budget" },
        { "manifest over budget", [] (F&, L& l, bool&) { l.maxManifestBytes = 100; }, "ONNX stem model manifest exceeds the configured resource budget" },
        { "canceled up front", [] (F&, L& l, bool&) { l.cancel = [] { return true; }; }, "canceled before ONNX stem model manifest parse" },
        { "hash of 63 digits", set ("model_sha256", juce::String::repeatedString ("a", 63)), "ONNX stem model SHA-256 is missing or invalid" },
        { "wrong hash", set ("model_sha256", juce::String::repeatedString ("ab", 32)), "ONNX stem model SHA-256 mismatch" },
        { "wrong hash, hashes not verified",
          [] (F& f, L& l, bool&) { l.verifyHashes = false; f.json->setProperty ("model_sha256", juce::String::repeatedString ("ab", 32)); }, "" },
        { "sample rate 0", set ("expected_sample_rate", 0), "ONNX stem model manifest has invalid input shape" },
        { "channels above 32 bits", set ("expected_channels", (juce::int64) 4294967296LL), "ONNX stem model manifest has invalid input shape" },
        { "input rank as text", set ("input_tensor_rank", "3"), "ONNX stem model manifest has invalid tensor contract metadata" },
        { "output name blank", set ("expected_output_tensor_names", stringList ({ "vocals", " " })),
          "ONNX stem model manifest has invalid tensor contract metadata" },
        { "stems missing", remove ("expected_output_stems"), "ONNX stem model manifest expected_output_stems must be an array" },
        { "stem not a text", set ("expected_output_stems", juce::Array<juce::var> { 1 }), "ONNX stem model manifest expected_output_stems entries must be strings" },
        { "stem blank", set ("expected_output_stems", stringList ({ " " })), "ONNX stem model manifest expected_output_stems entries are invalid" },
        { "two stems, plain parse", set ("expected_output_stems", stringList ({ "vocals", "instrumental" })),
          "ONNX stem model manifest has unsupported output stem list" },
        { "two stems allowed",
          [] (F& f, L&, bool& two) { two = true; f.json->setProperty ("expected_output_stems", stringList ({ "vocals", "instrumental" })); }, "" },
        { "stems out of order", set ("expected_output_stems", stringList ({ "drums", "vocals", "bass", "other" })),
          "ONNX stem model manifest has unsupported output stem list" },
        { "blob list not an array", set ("external_data_blobs", "a.bin"), "ONNX stem model manifest external data blobs must be an array" },
        { "blob a.bin and A.BIN", blobs ([] (F& f) { return juce::Array<juce::var> { f.blob ("a.bin", "one"), f.blob ("A.BIN", "two") }; }),
          "ONNX stem model external data blob path is duplicated" },
        { "blob ../x.bin", blobs ([] (F& f) { return juce::Array<juce::var> { f.blob ("../x.bin", "one", false) }; }),
          "ONNX stem model external data blob path must be relative to its model directory" },
        { "blob absent", blobs ([] (F& f) { return juce::Array<juce::var> { f.blob ("a.bin", "one", false) }; }),
          "ONNX stem model external data blob is missing" },
        { "blob with other bytes", blobs ([] (F& f) { auto b = f.blob ("a.bin", "one"); f.writeFile ("a.bin", "two"); return juce::Array<juce::var> { b }; }),
          "ONNX stem model external data blob SHA-256 mismatch" },
        { "blob longer than stated", blobs ([] (F& f) { auto b = f.blob ("a.bin", "one"); f.writeFile ("a.bin", "three"); return juce::Array<juce::var> { b }; }),
          "ONNX stem model external data blob byte count mismatch" },
        { "blob entry not an object", set ("external_data_blobs", juce::Array<juce::var> { "a.bin" }),
          "ONNX stem model manifest external data blob entries must be objects" },
        { "blobs over the total", [] (F& f, L& l, bool&)
          { l.maxTotalBlobBytes = 5; f.json->setProperty ("external_data_blobs", juce::Array<juce::var> { f.blob ("a.bin", "one"), f.blob ("b.bin", "two") }); },
          "ONNX stem model external data blobs exceed the configured resource budget" },
        { "blob over its budget", [] (F& f, L& l, bool&)
          { l.maxBlobBytes = 2; f.json->setProperty ("external_data_blobs", juce::Array<juce::var> { f.blob ("a.bin", "one") }); },
          "ONNX stem model external data blob exceeds the configured resource budget" },
        { "two good blobs", blobs ([] (F& f) { return juce::Array<juce::var> { f.blob ("a.bin", "one"), f.blob ("data\\b.bin", "two") }; }), "" },
    };

    for (const auto& c : cases)
    {
        // The error texts are shared by many rows, so a failure message needs the label to say
        // which row it came from.
        SCOPED_TRACE (c.label);
        // A new folder per row keeps files and JSON edits from leaking into the next one; the blob
        // rows reuse the name a.bin with different contents.
        StemModelFolder folder;
        OnnxStemModelLimits limits;
        bool allowTwoStems = false;
        // Has to come before write(), which turns the JSON into the manifest file and applies
        // rawReplace. An edit made after it would never reach the parser.
        c.edit (folder, limits, allowTwoStems);
        folder.write();
        const auto result = parseOnnxStemModelManifest (folder.manifest, limits, allowTwoStems);
        EXPECT_EQ (result.error.toStdString(), std::string (c.error));
        // Checked apart from the text, so that ok and error cannot disagree: an empty text must go
        // with ok, and any other text with a failure.
        EXPECT_EQ (result.ok, std::string (c.error).empty());
        // A refused parse must hand back neither a partly filled manifest nor an admission, even
        // when the fault is found late, such as in the last blob. The model id stands for the
        // rest, since the fixture fills it in by default.
        if (! result.ok)
        {
            EXPECT_TRUE (result.manifest.modelId.isEmpty());
            EXPECT_TRUE (result.admission.modelId.isEmpty());
        }
    }
}

// Follows the values of a good manifest into the admission, with one external blob whose path uses
// a backslash.
TEST (OnnxStemModelManifest, AdmissionOfACompleteManifest)
{
    StemModelFolder folder;
    // The helper writes data/b.bin with a forward slash but leaves the backslash in the manifest
    // entry, so the parser has to translate the separator itself to find the file.
    folder.json->setProperty ("external_data_blobs", juce::Array<juce::var> { folder.blob ("data\\b.bin", "blob") });
    folder.write();
    const auto result = parseOnnxStemModelManifest (folder.manifest);
    // An ASSERT, because everything below reads the admission, which is empty after a failed
    // parse; going on would only bury the real error text under follow-up failures.
    ASSERT_TRUE (result.ok) << result.error;
    const auto& a = result.admission;
    EXPECT_EQ (a.modelFile, folder.model);
    EXPECT_EQ (a.modelBytes, folder.model.getSize());
    // fillFor states the hash in upper case and sha256OfFileHex returns lower case, so this
    // equality fails if the parser copies the manifest text unchanged.
    EXPECT_EQ (a.modelSha256, sha256OfFileHex (folder.model)); // stored lower-cased
    EXPECT_TRUE (a.sha256Verified);
    EXPECT_TRUE (a.evaluationOnly);
    // The default manifest carries no approval keys: fillFor adds local_operator_approved and the
    // evidence texts only for a pack with requireLocalAdmission.
    EXPECT_FALSE (a.localAdmission);
    EXPECT_FALSE (a.gplFamily || a.researchOnly || a.noncommercialOnly);
    EXPECT_EQ (a.runtimeContract, juce::String ("plinova.onnx.stem.waveform-stems.v1"));
    // Guards the [0] accesses that follow.
    ASSERT_EQ (a.externalDataBlobs.size(), 1);
    // The admission keeps both forms: path is the manifest's spelling, backslash included, while
    // file is the resolved location below the model folder.
    EXPECT_EQ (a.externalDataBlobs[0].path, juce::String ("data\\b.bin"));
    EXPECT_EQ (a.externalDataBlobs[0].file, folder.temp.file ("model/data/b.bin"));
    EXPECT_TRUE (a.externalDataBlobs[0].verified);
}

// Covers manifests that fail before any field is looked at.
TEST (OnnxStemModelManifest, MalformedOrMissingManifest)
{
    // The zero-byte file is answered with the resource budget text, not the JSON one, so the size
    // check rejects empty files before the parser sees them. "[1, 2]" is well-formed JSON and is
    // refused only because its top level is not an object.
    const struct { const char* label; const char* text; const char* error; } cases[] = {
        { "empty file", "", "ONNX stem model manifest exceeds the configured resource budget" },
        { "not JSON", "{ schema: ", "malformed ONNX stem model manifest JSON" },
        { "an array", "[1, 2]", "ONNX stem model manifest must be a JSON object" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        StemModelFolder folder;
        // Bypasses write() to put raw text in place. The model directory already exists, because
        // the constructor has written the model file into it.
        folder.manifest.replaceWithText (c.text);
        EXPECT_EQ (parseOnnxStemModelManifest (folder.manifest).error.toStdString(), c.error);
    }
    // The constructor writes the model but not the manifest, so without a write() call the
    // manifest path points at nothing.
    StemModelFolder folder;
    EXPECT_EQ (parseOnnxStemModelManifest (folder.manifest).error.toStdString(), "missing ONNX stem model manifest");
}

// Puts a link in three places in turn: in the model path, in a blob path and at the manifest
// itself. The linked files exist with correct contents, so the link is the only thing to object
// to.
TEST (OnnxStemModelManifest, SymbolicLinksOnTheWayAreRefused)
{
    StemModelFolder folder;
    auto real = folder.temp.file ("elsewhere/UVR_MDXNET_9482.onnx");
    real.getParentDirectory().createDirectory();
    // A byte-for-byte copy, so the hash in the manifest would match if the parser followed the
    // link; the refusal cannot come from the hash check.
    folder.model.copyFileTo (real);
    // Links the directory, not the file: model/linked leads to elsewhere, and the .onnx file at
    // the end of the path is an ordinary one. A check of the last path component alone would miss
    // it. ASSERT stops the test if the link cannot be made.
    ASSERT_EQ (::symlink (real.getParentDirectory().getFullPathName().toRawUTF8(),
                          folder.temp.file ("model/linked").getFullPathName().toRawUTF8()), 0);
    folder.json->setProperty ("model_file", "linked/UVR_MDXNET_9482.onnx");
    folder.write();
    EXPECT_EQ (parseOnnxStemModelManifest (folder.manifest).error.toStdString(),
               "ONNX stem model file path must not traverse symlinks or junctions");

    // Points back to the plain model file so that the parse gets past the model check and reaches
    // the blobs.
    folder.json->setProperty ("model_file", "UVR_MDXNET_9482.onnx");
    // The helper writes through the link, so a.bin really exists in elsewhere with the stated size
    // and hash.
    folder.json->setProperty ("external_data_blobs", juce::Array<juce::var> { folder.blob ("linked/a.bin", "one") });
    folder.write();
    EXPECT_EQ (parseOnnxStemModelManifest (folder.manifest).error.toStdString(),
               "ONNX stem model external data blob path must not traverse symlinks or junctions");

    // The manifest itself as a link.
    StemModelFolder other;
    other.write();
    auto link = other.temp.file ("model/link.json");
    // The manifest behind the link is complete and valid, and the link lies in the same folder, so
    // all relative names would still resolve. It is refused with the same text as a linked model
    // path.
    ASSERT_EQ (::symlink (other.manifest.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (parseOnnxStemModelManifest (link).error.toStdString(),
               "ONNX stem model file path must not traverse symlinks or junctions");
}

// Tests the helper functions directly, including inputs that the manifest tests do not reach, such
// as an empty root.
TEST (OnnxStemModelPaths, Predicates)
{
    // Backslashes count as separators, so "\model.onnx" is as absolute as "/model.onnx". Spaces
    // around the path are tolerated, but an empty segment is not, whether in the middle
    // ("models//a.onnx") or at the end ("models/"). A colon is refused anywhere, not just after a
    // drive letter.
    const struct { const char* text; bool safe; } paths[] = {
        { "a.onnx", true }, { "models/a.onnx", true }, { "models\\a.onnx", true }, { " a.onnx ", true },
        { "", false }, { "../model.onnx", false }, { "a/./b.onnx", false }, { "models//a.onnx", false },
        { "C:/model.onnx", false }, { "\\model.onnx", false }, { "/model.onnx", false }, { "a:b.onnx", false },
        { "models/", false },
    };
    for (const auto& p : paths)
        EXPECT_EQ (isSafeModelRelativePath (p.text), p.safe) << p.text;

    // The two answers are not opposites: cc-by-4.0 and the empty id are neither permitted nor
    // copyleft. That third group is why the parse has a separate "not in the permitted list" text
    // beside the GPL-family one.
    const struct { const char* id; bool permitted; bool copyleft; } licences[] = {
        { " MIT ", true, false }, { "Apache-2.0", true, false }, { "unlicense", true, false },
        { "LGPL-3.0", false, true }, { "agpl-3.0", false, true }, { "GPL-2.0-only", false, true },
        { "cc-by-4.0", false, false }, { "", false, false },
    };
    for (const auto& l : licences)
    {
        EXPECT_EQ (isPermittedModelLicence (l.id), l.permitted) << l.id;
        EXPECT_EQ (isCopyleftLicenceId (l.id), l.copyleft) << l.id;
    }

    // "aF" repeated 32 times gives 64 digits in mixed case, accepted with spaces around it. The
    // two refusals separate the rules: 64 characters that are not hex digits, then hex digits that
    // are one too many.
    EXPECT_TRUE (isSha256Hex (" " + juce::String::repeatedString ("aF", 32) + " "));
    EXPECT_FALSE (isSha256Hex (juce::String::repeatedString ("g", 64)));
    EXPECT_FALSE (isSha256Hex (juce::String::repeatedString ("a", 65)));

    // The names must match exactly. The flag adds the vocals and instrumental pair without
    // loosening anything else: "Vocals" with a capital is still refused when the flag is set.
    EXPECT_TRUE (isSupportedStemOutputList ({ "vocals", "drums", "bass", "other" }, false));
    EXPECT_FALSE (isSupportedStemOutputList ({ "vocals", "instrumental" }, false));
    EXPECT_TRUE (isSupportedStemOutputList ({ "vocals", "instrumental" }, true));
    EXPECT_FALSE (isSupportedStemOutputList ({ "Vocals", "drums", "bass", "other" }, true));

    // Without a root there is nothing to resolve against, and the result is an empty File rather
    // than a path relative to the working directory.
    EXPECT_EQ (resolveUnderRoot ({}, "a.onnx"), juce::File());
    // The answer is true when the question makes no sense: with an empty root here, and below with
    // a path that does not lie under its root. Callers thus refuse the path unless the whole way
    // down could be checked.
    EXPECT_TRUE (hasReparsePointBetween ({}, juce::File ("/tmp/a")));
    EXPECT_TRUE (hasReparsePointBetween (juce::File ("/nowhere/root"), juce::File ("/tmp/a")));
}

// Checks the digest, the two ways of getting an empty string (missing file and cancel), and how
// the canceled flag tells them apart.
TEST (OnnxStemModelPaths, Sha256OfFile)
{
    test::TempFolder temp;
    auto file = temp.file ("abc.onnx");
    file.replaceWithText ("abc");
    // The well-known SHA-256 example digest for "abc", which pins down both the algorithm and the
    // lower-case hex form.
    EXPECT_EQ (sha256OfFileHex (file).toStdString(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE (sha256OfFileHex (temp.file ("missing.onnx")).isEmpty());

    // Starts as true on purpose: the expectation of false after the next call shows that the
    // function clears the flag itself and does not only set it.
    bool canceled = true;
    EXPECT_EQ (sha256OfFileHex (file, [] { return false; }, canceled), sha256OfFileHex (file));
    EXPECT_FALSE (canceled);

    EXPECT_TRUE (sha256OfFileHex (file, [] { return true; }, canceled).isEmpty());
    EXPECT_TRUE (canceled);

    // A stop asked while the file is being read.
    juce::MemoryBlock big (3 * 1048576 + 7);
    auto bigFile = temp.file ("big.onnx");
    bigFile.replaceWithData (big.getData(), big.getSize());
    int asked = 0;
    // The first two polls answer no and the third answers yes. A hash that polled fewer than three
    // times over these 3 MiB and 7 bytes would finish and return a digest, so this proves polling
    // goes on during the read.
    EXPECT_TRUE (sha256OfFileHex (bigFile, [&asked] { return ++asked > 2; }, canceled).isEmpty());
    EXPECT_TRUE (canceled);

    // The model hash step reports a cancel during hashing with its own text.
    StemModelFolder folder;
    folder.write();
    OnnxStemModelLimits limits;
    int polls = 0;
    // Lets two polls pass so that the parse gets beyond its up-front cancel check, then stops it.
    // The expected text places that stop in the model hash step, so adding or removing a poll
    // earlier in the parse can shift the result and means adjusting this count.
    limits.cancel = [&polls] { return ++polls > 2; };
    EXPECT_EQ (parseOnnxStemModelManifest (folder.manifest, limits, false).error.toStdString(),
               "canceled during ONNX stem model SHA-256 validation");
}

// One row of the pack table. The manifest is written for one pack and loaded under another or the
// same one, which lets a row mix them without spelling out a manifest.
struct PackCase
{
    const char* label;
    // The pack whose values fillFor copies into the manifest.
    const OnnxStemProvenancePack& (*manifestFor)();
    // The pack the manifest is then checked against. With manifestFor set to the evaluation pack
    // and this to the local admission pack, the row fails on the pack id.
    const OnnxStemProvenancePack& (*loadFor)();
    std::function<void (StemModelFolder&)> edit;
    const char* reason; // empty: admitted; starts with '!': a parse text
};

// Each of the four packs is first loaded with its own unedited manifest; the other rows break one
// expectation each. As with the parse table, the exact reason shows which check answered.
TEST (OnnxStemProvenancePack, LoadChecksInOrder)
{
    using F = StemModelFolder;
    const auto none = [] (F&) {};
    // Some rows make sense in pairs. The same blob edit is refused under the adapter local
    // admission pack and admitted under plain local admission. The two-stem manifest passes under
    // the adapter local admission pack, but under the adapter evaluation pack it stops in the
    // parse, hence its '!' text: the longer list of stems is settled before any pack value is
    // compared.
    const PackCase cases[] = {
        { "eval", uvrMdxEvalPack, uvrMdxEvalPack, none, "" },
        { "local admission", uvrMdxLocalAdmissionPack, uvrMdxLocalAdmissionPack, none, "" },
        { "adapter eval", uvrMdxAdapterEvalPack, uvrMdxAdapterEvalPack, none, "" },
        { "adapter local admission (two stems)", uvrMdxAdapterLocalAdmissionPack, uvrMdxAdapterLocalAdmissionPack, none, "" },
        { "approval absent", uvrMdxLocalAdmissionPack, uvrMdxLocalAdmissionPack,
          [] (F& f) { f.json->removeProperty ("local_operator_approved"); }, "missing local admission evidence" },
        { "hash evidence blank", uvrMdxLocalAdmissionPack, uvrMdxLocalAdmissionPack,
          [] (F& f) { f.json->setProperty ("hash_evidence", " "); }, "missing local admission evidence" },
        { "eval manifest under local admission", uvrMdxEvalPack, uvrMdxLocalAdmissionPack, none, "unexpected provenance pack id" },
        { "no pack id", uvrMdxEvalPack, uvrMdxEvalPack, [] (F& f) { f.json->removeProperty ("provenance_pack_id"); }, "unexpected provenance pack id" },
        { "other model name", uvrMdxEvalPack, uvrMdxEvalPack, [] (F& f) { f.json->setProperty ("model_name", "Another"); }, "unexpected model identity" },
        { "other file name", uvrMdxEvalPack, uvrMdxEvalPack,
          [] (F& f) { f.writeFile ("other.onnx", "not really a network"); f.json->setProperty ("model_file", "other.onnx"); }, "unexpected model file name" },
        { "other source", uvrMdxEvalPack, uvrMdxEvalPack, [] (F& f) { f.json->setProperty ("source_url", "https://example.org/x"); }, "unexpected source reference" },
        { "provenance without the id", uvrMdxEvalPack, uvrMdxEvalPack,
          [] (F& f) { f.json->setProperty ("local_provenance", "found on a forum"); }, "local provenance does not identify the candidate" },
        { "not evaluation-only", uvrMdxEvalPack, uvrMdxEvalPack, [] (F& f) { f.json->removeProperty ("evaluation_status"); }, "unexpected evaluation status" },
        { "rationale of another pack", uvrMdxEvalPack, uvrMdxEvalPack,
          [] (F& f) { f.json->setProperty ("evaluation_rationale", "inference not admitted"); }, "missing evaluation rationale" },
        { "model_bytes absent", uvrMdxLocalAdmissionPack, uvrMdxLocalAdmissionPack,
          [] (F& f) { f.json->removeProperty ("model_bytes"); }, "unexpected model byte count" },
        { "blobs under the adapter local admission", uvrMdxAdapterLocalAdmissionPack, uvrMdxAdapterLocalAdmissionPack,
          [] (F& f) { f.json->setProperty ("external_data_blobs", juce::Array<juce::var> { f.blob ("a.bin", "one") }); },
          "external data blobs are not allowed for this pack" },
        { "blobs under local admission", uvrMdxLocalAdmissionPack, uvrMdxLocalAdmissionPack,
          [] (F& f) { f.json->setProperty ("external_data_blobs", juce::Array<juce::var> { f.blob ("a.bin", "one") }); }, "" },
        { "48 kHz", uvrMdxEvalPack, uvrMdxEvalPack, [] (F& f) { f.json->setProperty ("expected_sample_rate", 48000); }, "unexpected source tensor shape" },
        { "default contract under the adapter", uvrMdxAdapterEvalPack, uvrMdxAdapterEvalPack,
          [] (F& f) { f.json->removeProperty ("runtime_contract"); }, "unexpected runtime contract" },
        { "fixed frames", uvrMdxEvalPack, uvrMdxEvalPack,
          [] (F& f) { f.json->setProperty ("input_tensor_dynamic_frames", false); }, "unexpected input tensor contract" },
        { "other spectrogram", uvrMdxAdapterEvalPack, uvrMdxAdapterEvalPack,
          [] (F& f) { f.json->setProperty ("spectrogram_time_bins", 128); }, "unexpected spectrogram tensor contract" },
        { "four stems under the adapter local admission", uvrMdxAdapterLocalAdmissionPack, uvrMdxAdapterLocalAdmissionPack,
          [] (F& f) { f.json->setProperty ("expected_output_stems", stringList ({ "vocals", "drums", "bass", "other" })); },
          "unexpected output tensor contract" },
        { "tensor names other than stems", uvrMdxEvalPack, uvrMdxEvalPack,
          [] (F& f) { f.json->setProperty ("expected_output_tensor_names", stringList ({ "output" })); }, "unexpected output tensor contract" },
        { "adapter eval with stem names", uvrMdxAdapterEvalPack, uvrMdxAdapterEvalPack,
          [] (F& f) { f.json->setProperty ("expected_output_tensor_names", stringList ({ "vocals", "drums", "bass", "other" })); },
          "unexpected output tensor contract" },
        { "two stems under the adapter eval", uvrMdxAdapterLocalAdmissionPack, uvrMdxAdapterEvalPack, none,
          "!ONNX stem model manifest has unsupported output stem list" },
        { "copyleft licence", uvrMdxEvalPack, uvrMdxEvalPack,
          [] (F& f) { f.json->setProperty ("license_id", "LGPL-3.0"); }, "!ONNX stem model uses a GPL-family license" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        StemModelFolder folder;
        // Replaces the whole JSON object, so it has to come before the edit, which would otherwise
        // be thrown away.
        folder.fillFor (c.manifestFor());
        c.edit (folder);
        folder.write();
        // Fetched separately from manifestFor, because the expectations below must follow the pack
        // being loaded, not the one the manifest was made from.
        const auto& pack = c.loadFor();
        const auto result = loadOnnxStemModelForPack (folder.manifest, pack);
        const std::string reason = c.reason;
        if (reason.empty())
        {
            ASSERT_TRUE (result.ok) << result.error;
            // Ties the admission to the pack: it is marked as a local admission exactly when the
            // pack demands one.
            EXPECT_EQ (result.admission.localAdmission, pack.requireLocalAdmission);
            EXPECT_EQ (result.admission.provenancePackId, pack.packId);
            // The checks below hold for refused rows only.
            continue;
        }
        EXPECT_FALSE (result.ok);
        // A manifest that parsed well but failed the pack comparison must not leave its admission
        // behind either.
        EXPECT_TRUE (result.admission.modelId.isEmpty());
        // The marker separates two sources of error. Parse errors come through unchanged, so only
        // the '!' is cut off; pack mismatches get a common prefix in front of the reason.
        if (reason[0] == '!')
            EXPECT_EQ (result.error.toStdString(), reason.substr (1));
        else
            EXPECT_EQ (result.error.toStdString(), "ONNX stem model provenance pack mismatch: " + reason);
    }
}

// Pins the values in which the packs differ, so that a change to one pack shows up here and not
// only as a changed refusal.
TEST (OnnxStemProvenancePack, BuiltOnceWithTheirDifferences)
{
    // Compares addresses, not contents: repeated calls must return the same object, so a reference
    // to a pack can be kept.
    EXPECT_EQ (&uvrMdxEvalPack(), &uvrMdxEvalPack());
    EXPECT_EQ (&uvrMdxAdapterLocalAdmissionPack(), &uvrMdxAdapterLocalAdmissionPack());
    const auto& local = uvrMdxLocalAdmissionPack();
    EXPECT_EQ (local.packId, juce::String ("plinova.uvr-mdxnet-9482.local-admission.v1"));
    EXPECT_TRUE (local.requireLocalAdmission && local.requireModelBytes && local.allowExternalData);
    // Local admission tightens the evidence but describes the same network input as the evaluation
    // pack.
    EXPECT_EQ (local.inputTensorName, uvrMdxEvalPack().inputTensorName);
    const auto& adapter = uvrMdxAdapterLocalAdmissionPack();
    EXPECT_EQ (adapter.outputStems, juce::StringArray ({ "vocals", "instrumental" }));
    EXPECT_FALSE (adapter.allowExternalData);
    EXPECT_EQ (adapter.runtimeContract, juce::String ("plinova.onnx.stem.uvr-mdx-spectrogram.v1"));
    EXPECT_EQ (adapter.spectrogramFrequencyBins, 2048);
}
} // namespace
} // namespace plinova
