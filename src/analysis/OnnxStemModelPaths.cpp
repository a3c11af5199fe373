/*
 * Tests the texts and paths a stem model manifest supplies and turns them into files and digests.
 * The path functions build on each other: a relative path is checked piece by piece, joined to the
 * manifest's folder, then confirmed to lie below it. The walk for symbolic links is a separate
 * step that the resolving functions do not run, so a caller has to ask for it. Hashing reads a
 * file block by block and can be stopped by a predicate.
 */
#include "analysis/OnnxStemModelPaths.h"

#include "platform/CancelAwareInputStream.h"
#include "platform/ChildFileWithin.h"
#include "platform/CngSha256Provider.h"
#include "platform/OpenedFileInputStream.h"

#include <vector>

namespace plinova
{
namespace onnxStemPaths
{
constexpr int kHashBufferBytes = 1048576;

juce::String slashed (const juce::String& text)
{
    return text.trim().replaceCharacter ('\\', '/');
}

// Hashes a stream to its end; false when it gave fewer bytes than expected.
bool hashStream (juce::InputStream& stream, packageIntegrity::Sha256Accumulator& sha, int64_t expectedBytes)
{
    std::vector<char> buffer ((size_t) kHashBufferBytes);
    int64_t total = 0;
    for (;;)
    {
        const int got = stream.read (buffer.data(), kHashBufferBytes);
        if (got <= 0)
            break;
        if (! sha.update (buffer.data(), (size_t) got))
            return false;
        total += got;
    }
    // A read of 0 or less ends the loop both at the end of the stream and on an error, so the byte
    // count is what tells a complete file from a broken one. More bytes than expected still pass.
    return total >= expectedBytes;
}
} // namespace onnxStemPaths

bool isSha256Hex (const juce::String& text)
{
    const auto t = text.trim();
    return t.length() == 64 && t.containsOnly ("0123456789abcdefABCDEF");
}

bool isCopyleftLicenceId (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    return t.contains ("gpl") || t.contains ("agpl") || t.contains ("lgpl");
}

bool isPermittedModelLicence (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t.isEmpty() || isCopyleftLicenceId (t))
        return false;
    // The lookup is exact and case-sensitive, which is why the text was lower-cased first: "MIT"
    // passes, "mit or isc" does not.
    static const juce::StringArray permitted { "apache-2.0", "mit", "bsd-2-clause", "bsd-3-clause",
                                               "isc", "zlib", "cc0-1.0", "unlicense" };
    return permitted.contains (t);
}

bool isSafeModelRelativePath (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || t[0] == '\\' || t[1] == ':' || t.containsChar (':'))
        return false;
    juce::StringArray pieces;
    pieces.addTokens (t.replaceCharacter ('\\', '/'), "/", "");
    if (pieces.isEmpty())
        return false;
    // An empty piece comes from a leading, trailing or doubled slash: "/a" splits into "" and "a"
    // and is refused here.
    for (const auto& piece : pieces)
        if (piece.isEmpty() || piece == "." || piece == "..")
            return false;
    return true;
}

juce::File resolveUnderRoot (const juce::File& root, const juce::String& path)
{
    if (root == juce::File() || ! isSafeModelRelativePath (path))
        return {};
    const auto file = childFileWithin (root, onnxStemPaths::slashed (path));
    return file.isAChildOf (root) ? file : juce::File();
}

juce::File resolveModelRelativeFile (const juce::File& manifestFile, const juce::String& path)
{
    if (manifestFile == juce::File())
        return {};
    return resolveUnderRoot (manifestFile.getParentDirectory(), path);
}

bool hasReparsePointBetween (const juce::File& root, const juce::File& file)
{
    if (root == juce::File() || file == juce::File())
        return true;
    auto current = file;
    for (;;)
    {
        if (current == root)
            return false;
        if (current.isSymbolicLink())
            return true;
        const auto parent = current.getParentDirectory();
        // At the top of the file system a folder is its own parent, so without this test a file
        // outside the root would keep the loop running forever.
        if (parent == current)
            return true;
        current = parent;
    }
}

bool isSupportedStemOutputList (const juce::StringArray& stems, bool allowTwoStemOutput)
{
    if (stems == juce::StringArray { "vocals", "drums", "bass", "other" })
        return true;
    return allowTwoStemOutput && stems == juce::StringArray { "vocals", "instrumental" };
}

juce::String sha256OfFileHex (const juce::File& file, const IngestAnalysisCancel& cancel, bool& canceled)
{
    canceled = false;
    if (cancel && cancel())
    {
        canceled = true;
        return {};
    }
    OpenedFileInputStream fileStream (file);
    if (! fileStream.openedOk())
        return {};
    packageIntegrity::Sha256Accumulator sha;
    if (! sha.isValid())
        return {};
    const auto expected = fileStream.getTotalLength();

    if (! cancel)
        return onnxStemPaths::hashStream (fileStream, sha, expected) ? sha.finishHex() : juce::String();

    packageIntegrity::CancelAwareInputStream guarded (fileStream, cancel);
    // With 0 expected, a short read does not fail here. The length is judged below from the
    // position of the underlying stream, after cancellation has been ruled out, so a stopped hash
    // is reported as canceled and not as an unreadable file.
    const bool read = onnxStemPaths::hashStream (guarded, sha, 0);
    if (guarded.wasCanceled() || cancel())
    {
        canceled = true;
        return {};
    }
    return read && fileStream.getPosition() >= expected ? sha.finishHex() : juce::String();
}

juce::String sha256OfFileHex (const juce::File& file)
{
    bool canceled = false;
    return sha256OfFileHex (file, {}, canceled);
}
} // namespace plinova
