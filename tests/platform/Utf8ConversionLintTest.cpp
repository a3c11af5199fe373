// Outside bytes become text only through textFromUtf8, which refuses bytes
// that are not UTF-8. JUCE's one-pointer conversions (String::fromUTF8 (p),
// String (CharPointer_UTF8 (p))) are mended at build time to measure first and
// turn such bytes into U+FFFD, so they no longer overrun their block, but they
// take any bytes without a word: in src/ they take the program's own string
// literals alone, and fromUTF8 stands only in the files listed below, which
// convert nothing but the program's own text.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace plinova::test
{
namespace
{
// The files besides the conversion itself (platform/Utf8Text.cpp) that may name
// fromUTF8: they convert the program's own literals, nothing read from outside.
const std::set<std::string> ownLiteralFiles = {
    "app/MainComponent_bankcollection.cpp",
    "app/MainComponent_bankcollectionimport.cpp",
    "app/MainComponent_bankpackage.cpp",
    "app/MainComponent_bankpackageimport.cpp",
    "app/MainComponent_diagnosticsexport.cpp",
    "app/MainComponent_libraryassign.cpp",
    "app/MainComponent_setpackage.cpp",
    "app/MainComponent_setpackageimport.cpp",
    "backup/BackupExportView.cpp",
    "backup/LibraryOptimisationView.cpp",
    "cartwall/BankTabsComponent.cpp",
    "import/LibraryImportTally.cpp",
    "packages/BankCollectionImportPreview.cpp",
    "packages/BankPackageImportPreview.cpp",
    "packages/ImportPreviewText.h",
    "packages/PackageOperationJournal.cpp",
    "packages/PackageValidationReport.cpp",
    "packages/PackageValidationReportText.cpp",
    "packages/RoutingCompatReport.cpp",
    "setlifecycle/WriteGuard.cpp",
    "settings/AppearancePage.cpp",
    "settings/HotkeyLayout.cpp",
    "settings/HotkeyPage.cpp",
    "settings/ProcessingPresetsView.cpp",
    "ui/FormLayout.cpp",
};

const std::string conversionFile = "platform/Utf8Text.cpp";

// The source with its comments and the insides of its string, character and
// raw string literals blanked out (their quotes kept), so that only code is
// looked at.
std::string codeOnly (const std::string& source)
{
    std::string out = source;
    size_t i = 0;
    const auto blank = [&out] (size_t from, size_t to)
    {
        for (auto k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n')
                out[k] = ' ';
    };
    while (i < source.size())
    {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/')
        {
            const auto end = source.find ('\n', i);
            const auto stop = end == std::string::npos ? source.size() : end;
            blank (i, stop);
            i = stop;
        }
        else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*')
        {
            const auto end = source.find ("*/", i + 2);
            const auto stop = end == std::string::npos ? source.size() : end + 2;
            blank (i, stop);
            i = stop;
        }
        else if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"'
                 && (i == 0 || ! (std::isalnum ((unsigned char) source[i - 1]) || source[i - 1] == '_')))
        {
            const auto open = source.find ('(', i + 2);
            if (open == std::string::npos)
                break;
            const auto closing = ")" + source.substr (i + 2, open - (i + 2)) + "\"";
            const auto end = source.find (closing, open);
            const auto stop = end == std::string::npos ? source.size() : end;
            blank (open + 1, stop);
            i = stop + closing.size();
        }
        else if (c == '"' || c == '\'')
        {
            const auto start = ++i;
            while (i < source.size() && source[i] != c && source[i] != '\n')
                i += source[i] == '\\' ? 2 : 1;
            blank (start, i);
            ++i;
        }
        else
            ++i;
    }
    return out;
}

size_t skipSpace (const std::string& code, size_t at)
{
    while (at < code.size() && std::isspace ((unsigned char) code[at]))
        ++at;
    return at;
}

// Whether the call whose "(" stands at `open` has more than one argument.
bool hasSecondArgument (const std::string& code, size_t open)
{
    int depth = 0;
    for (auto i = open; i < code.size(); ++i)
    {
        const char c = code[i];
        if (c == '"' || c == '\'')
        {
            ++i;
            while (i < code.size() && code[i] != c)
                i += code[i] == '\\' ? 2 : 1;
        }
        else if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
        {
            if (--depth == 0)
                return false;
        }
        else if (c == ',' && depth == 1)
            return true;
    }
    return false;
}

int lineOf (const std::string& code, size_t at)
{
    return 1 + (int) std::count (code.begin(), code.begin() + (std::ptrdiff_t) at, '\n');
}

// What the rules find wrong in one file of src/ (its path below src/).
std::vector<std::string> findingsIn (const std::string& path, const std::string& source)
{
    std::vector<std::string> findings;
    if (path == conversionFile)
        return findings;
    const auto code = codeOnly (source);
    const auto where = [&path, &code] (size_t at) { return path + ":" + std::to_string (lineOf (code, at)); };

    bool namesFromUtf8 = false;
    for (auto at = code.find ("fromUTF8"); at != std::string::npos; at = code.find ("fromUTF8", at + 1))
    {
        namesFromUtf8 = true;
        const auto open = skipSpace (code, at + 8);
        if (open >= code.size() || code[open] != '(')
            continue;
        const auto argument = skipSpace (code, open + 1);
        if (argument < code.size() && code[argument] != '"' && ! hasSecondArgument (code, open))
            findings.push_back (where (at) + ": one-pointer fromUTF8 of something other than a string literal");
    }
    if (namesFromUtf8 && ownLiteralFiles.count (path) == 0)
        findings.push_back (path + ": fromUTF8 outside the files that convert only their own literals");

    for (auto at = code.find ("CharPointer_UTF8"); at != std::string::npos; at = code.find ("CharPointer_UTF8", at + 1))
    {
        const auto open = skipSpace (code, at + 16);
        if (open >= code.size() || code[open] != '(')
            continue; // a declaration or a type name
        const auto argument = skipSpace (code, open + 1);
        if (argument < code.size() && code[argument] != '"')
            findings.push_back (where (at) + ": CharPointer_UTF8 of something other than a string literal");
    }
    return findings;
}

TEST (Utf8ConversionLint, TheRulesTellLiteralsFromOtherText)
{
    struct Case
    {
        const char* what;
        std::string path;
        std::string source;
        size_t findings;
    };
    const Case cases[] = {
        { "a literal", "ui/FormLayout.cpp", "auto s = juce::String::fromUTF8 (\"\\xe2\\x80\\x94\");", 0 },
        { "a literal on the next line", "ui/FormLayout.cpp", "auto s = juce::String::fromUTF8 (\n    \"a\" \"b\");", 0 },
        { "a sized own literal", "settings/HotkeyPage.cpp", "return juce::String::fromUTF8 (t.data(), (int) t.size());", 0 },
        { "a pointer", "ui/FormLayout.cpp", "auto s = juce::String::fromUTF8 (name);", 1 },
        { "a pointer with a call inside", "ui/FormLayout.cpp", "auto s = juce::String::fromUTF8 (f (a, b));", 1 },
        { "sized, in a file not listed", "packages/PackageArchiveReader.cpp", "fromUTF8 (p, n);", 1 },
        { "a pointer in a file not listed", "model/Other.cpp", "fromUTF8 (st.name);", 2 },
        { "a character pointer of bytes", "model/Other.cpp", "juce::String (juce::CharPointer_UTF8 (entry->d_name));", 1 },
        { "a range of bytes", "model/Other.cpp", "juce::String (juce::CharPointer_UTF8 (a), juce::CharPointer_UTF8 (b));", 2 },
        { "a character pointer of a literal", "model/Other.cpp", "juce::String (juce::CharPointer_UTF8 (\"\\xc3\\x97\"));", 0 },
        { "a character pointer written to", "model/Other.cpp", "juce::CharPointer_UTF8 target (encoded);", 0 },
        { "comments", "model/Other.cpp", "// fromUTF8 (p)\n/* juce::CharPointer_UTF8 (p) */ int x;", 0 },
        { "inside a literal", "model/Other.cpp", "auto s = \"fromUTF8 (p) CharPointer_UTF8 (p)\";", 0 },
        { "after a raw string", "model/Other.cpp", "auto q = R\"SQL(a \" // b)SQL\"; fromUTF8 (p);", 2 },
        { "the conversion itself", "platform/Utf8Text.cpp", "return juce::String::fromUTF8 (data, (int) size);", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findingsIn (c.path, c.source).size(), c.findings) << c.what;
}

TEST (Utf8ConversionLint, OutsideBytesReachNoOnePointerConversion)
{
    const auto src = juce::File (PLINOVA_SOURCE_DIR).getChildFile ("src");
    ASSERT_TRUE (src.isDirectory());
    std::vector<std::string> findings;
    for (const auto& entry : juce::RangedDirectoryIterator (src, true, "*.h;*.cpp", juce::File::findFiles))
    {
        const auto path = entry.getFile().getRelativePathFrom (src).replaceCharacter ('\\', '/').toStdString();
        const auto found = findingsIn (path, entry.getFile().loadFileAsString().toStdString());
        findings.insert (findings.end(), found.begin(), found.end());
    }
    std::string text;
    for (const auto& finding : findings)
        text += finding + "\n";
    EXPECT_TRUE (findings.empty()) << text;

    // Each listed file still names fromUTF8: the list holds no stale entry.
    for (const auto& path : ownLiteralFiles)
    {
        const auto file = src.getChildFile (path);
        EXPECT_TRUE (codeOnly (file.loadFileAsString().toStdString()).find ("fromUTF8") != std::string::npos)
            << path;
    }
}

// XML is read only through the bounded reader (platform/BoundedXml.cpp): the
// framework's parser, and what calls it (a PropertiesFile or an
// ApplicationProperties opening a file, a drawable made from image data or
// an SVG file, a value tree or a table layout read from text), is named
// nowhere else in src/.
TEST (Utf8ConversionLint, XmlIsReadOnlyThroughTheBoundedReader)
{
    const auto src = juce::File (PLINOVA_SOURCE_DIR).getChildFile ("src");
    ASSERT_TRUE (src.isDirectory());
    const char* const parsers[] = { "parseXML", "XmlDocument", "getUserSettings", "getCommonSettings",
                                    "createFromImageData", "createFromImageFile", "createFromSVGFile",
                                    "fromXml", "restoreFromString", "getXmlValue" };
    std::string text;
    for (const auto& entry : juce::RangedDirectoryIterator (src, true, "*.h;*.cpp", juce::File::findFiles))
    {
        const auto code = codeOnly (entry.getFile().loadFileAsString().toStdString());
        for (const auto* name : parsers)
            if (const auto at = code.find (name); at != std::string::npos)
                text += entry.getFile().getRelativePathFrom (src).toStdString() + ":" + std::to_string (lineOf (code, at))
                        + ": " + name + "\n";
    }
    EXPECT_TRUE (text.empty()) << text;
}
} // namespace
} // namespace plinova::test
