/*
 * Checks how a Stinger bank file becomes a list of buttons, from raw bytes to captions, colours
 * and positions. Whole-file tests write bytes to a temporary folder and call
 * readRurStingerBankFile, covering encodings, damage, size, file type and long lines. Rule tests
 * pass text straight to parseRurStingerBank and compare tables of input with the expected buttons
 * or error. The smaller text and path helpers are tested on their own, with the edge cases that
 * the parse results rest on.
 */
#include "common/TestSupport.h"
#include "packages/RurStingerBankFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include <string>
#include <vector>

using namespace plinova;

namespace
{
// Skips decoding and file access, and fixes the bank name that readRurStingerBankFile would take
// from the file's name.
RurStingerBankFile parseStg (const juce::String& text) { return parseRurStingerBank (text, "Bank"); }

// Keeps the order of the buttons, so comparing the result also checks that they come in ascending
// order of number.
std::vector<int32_t> numbersOf (const RurStingerBankFile& f)
{
    std::vector<int32_t> n;
    for (const auto& b : f.buttons)
        n.push_back (b.number);
    return n;
}

// One bank written three ways: a curly apostrophe (U+2019, byte 0x92 in
// Windows-1252) in a caption and an e acute in a file name.
const juce::String stgContent = juce::String::fromUTF8 (
    "; made by RUR Stinger\r\n[General]\r\nName=x\r\n[Buttons]\r\n"
    "0File=C:\\Audio\\caf\xc3\xa9.wav\r\n0Caption=It\xe2\x80\x99s on\r\n"
    "1File=..\\Audio\\jingle.wav\r\n");

std::string utf8Bytes (bool withBom)
{
    std::string s = withBom ? "\xEF\xBB\xBF" : "";
    return s + stgContent.toStdString();
}

// Writes one 16-bit unit per character without surrogate pairs, which is enough because every
// character of stgContent lies below U+10000. The curly apostrophe U+2019 becomes 19 20 in
// little-endian order and 20 19 in big-endian order.
std::string utf16Bytes (bool littleEndian)
{
    std::string s = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (auto p = stgContent.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = static_cast<uint16_t> (*p);
        const char lo = static_cast<char> (c & 0xFF), hi = static_cast<char> (c >> 8);
        // The braces build a string of exactly two characters, so the zero byte in each ASCII
        // character's unit is kept and does not end the string.
        s += littleEndian ? std::string { lo, hi } : std::string { hi, lo };
    }
    return s;
}

// Apart from U+2019, every character in stgContent has the same number in Windows-1252 as in
// Unicode, so a plain cast will do. The e acute becomes the single byte E9, which is not valid
// UTF-8 before a full stop, so the reader cannot take this form for UTF-8.
std::string windows1252Bytes()
{
    std::string s;
    for (auto p = stgContent.getCharPointer(); ! p.isEmpty(); ++p)
        s += *p == 0x2019 ? '\x92' : static_cast<char> (*p);
    return s;
}

// Returns nothing because ASSERT_TRUE can only be used in a void function.
void writeBytes (const juce::File& f, const std::string& bytes)
{
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}
} // namespace

TEST (RurStingerBankFileReader, ThreeEncodingsReadToTheSameButtons)
{
    test::TempFolder folder;
    struct Case { const char* name; std::string bytes; };
    const std::vector<Case> cases {
        { "utf8", utf8Bytes (false) },
        { "utf8 with byte-order mark", utf8Bytes (true) },
        { "utf16le with byte-order mark", utf16Bytes (true) },
        { "utf16be with byte-order mark", utf16Bytes (false) },
        { "windows-1252", windows1252Bytes() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file ("Morning.stg");
        writeBytes (file, c.bytes);
        const auto f = readRurStingerBankFile (file);
        ASSERT_TRUE (f.ok) << f.error;
        // The name comes from the file's own name, not from the line Name=x in the [General]
        // section.
        EXPECT_EQ (f.bankName, "Morning");
        ASSERT_EQ (f.buttons.size(), 2u);
        EXPECT_EQ (f.buttons[0].fileText, juce::String::fromUTF8 ("C:\\Audio\\caf\xc3\xa9.wav"));
        EXPECT_EQ (f.buttons[0].caption, juce::String::fromUTF8 ("It\xe2\x80\x99s on"));
        EXPECT_EQ (f.buttons[1].fileText, "..\\Audio\\jingle.wav");
        // Button 1 has no caption line, so it takes the file name without folder and extension.
        EXPECT_EQ (f.buttons[1].caption, "jingle");
    }
}

// A NUL inside a line is damage: the line is refused as a whole, whatever
// the encoding, so the text on either side of the NUL is never joined into
// one value ("a<NUL>../../x.wav" must not read as "a../../x.wav").
TEST (RurStingerBankFileReader, ALineHoldingANulIsRefused)
{
    test::TempFolder folder;
    // Turns each byte into one UTF-16 unit. Every ASCII character then brings a zero byte of its
    // own, "a" being 61 00 in little-endian order, so only a unit of 00 00 is a NUL and the reader
    // cannot simply look for zero bytes.
    const auto utf16 = [] (const std::string& ascii, bool littleEndian)
    {
        std::string out = littleEndian ? std::string ("\xff\xfe", 2) : std::string ("\xfe\xff", 2);
        for (const char c : ascii)
            out += littleEndian ? std::string ({ c, '\0' }) : std::string ({ '\0', c });
        return out;
    };
    // The length of 83 has to be given, as a string built from the literal alone would end at the
    // first NUL. It must be changed whenever the text is.
    const std::string text ("[Buttons]\n1file=a\0../../x.wav\n1caption=One\n2file=b.wav\n3Caption=Th\0ree\n3file=c.wav\n", 83);
    struct Case { const char* name; std::string bytes; };
    // The lone byte E9 added to the second form makes the whole text invalid as UTF-8 and so
    // forces the fallback. It stands on a line of its own and does not count as damage.
    const std::vector<Case> cases {
        { "utf8", text },
        { "windows-1252", text + "\xe9" },
        { "utf16le", utf16 (text, true) },
        { "utf16be", utf16 (text, false) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file ("Nul.stg");
        writeBytes (file, c.bytes);
        const auto f = readRurStingerBankFile (file);
        ASSERT_TRUE (f.ok) << f.error;
        // The file line of button 1 is refused for its NUL. Its caption line is intact, but a
        // button without a file is dropped.
        EXPECT_EQ (numbersOf (f), (std::vector<int32_t> { 2, 3 })) << "button 1 has no file left";
        // Index 1 is button 3. With its caption line refused, the caption falls back to the stem
        // of c.wav.
        EXPECT_EQ (f.buttons[1].caption, "c") << "the caption line with a NUL is refused too";
        // The two lines are the file line of button 1 and the caption line of button 3.
        EXPECT_EQ (f.damagedLineCount, 2) << "the import says how many lines it skipped";
    }
    // A NUL cannot stand in a JUCE string: the decoder shows it as U+FFFD.
    EXPECT_EQ (decodeRurStingerText ("a\0b", 3), juce::String::fromUTF8 ("a\xef\xbf\xbd" "b"));
}

TEST (RurStingerBankFileReader, Windows1252CoversTheHighControlRange)
{
    // A text cannot begin with the byte 80 in UTF-8, so these bytes are read as Windows-1252, one
    // character for each byte. There 80 is the euro sign and 9F is U+0178, while A0 and E9 keep
    // their numbers. 8D has no character assigned and comes through as U+008D.
    const std::string bytes = "\x80\x8d\x9f\xa0\xe9";
    const auto text = decodeRurStingerText (bytes.data(), bytes.size());
    ASSERT_EQ (text.length(), 5);
    EXPECT_EQ ((int) text[0], 0x20AC);
    EXPECT_EQ ((int) text[1], 0x008D);
    EXPECT_EQ ((int) text[2], 0x0178);
    EXPECT_EQ ((int) text[3], 0x00A0);
    EXPECT_EQ ((int) text[4], 0x00E9);
    // An overlong UTF-8 form is not valid UTF-8 and falls back too.
    const std::string overlong = "\xc0\xaf";
    // Taken as UTF-8, C0 AF would give a single "/". A length of 2 shows that each byte became a
    // character of its own.
    EXPECT_EQ (decodeRurStingerText (overlong.data(), overlong.size()).length(), 2);
}

TEST (RurStingerBankFileReader, SizeLimitAndMissingFiles)
{
    test::TempFolder folder;
    // Ends in a semicolon so that the filler added by resize becomes part of one long line that
    // adds no button and spoils none.
    const std::string head = "[Buttons]\n1file=a.wav\n;";
    // The limit is 1048576 bytes, or 1024 times 1024, and is inclusive: a file of that size is
    // read, and one byte more is refused.
    for (const auto& [size, ok] : std::vector<std::pair<size_t, bool>> { { 1048576, true }, { 1048577, false } })
    {
        SCOPED_TRACE (size);
        auto bytes = head;
        bytes.resize (size, 'x');
        const auto file = folder.file ("big.stg");
        writeBytes (file, bytes);
        const auto f = readRurStingerBankFile (file);
        EXPECT_EQ (f.ok, ok);
        EXPECT_EQ (f.error, ok ? juce::String() : juce::String ("The Stinger file is too large to import safely."));
        // The bank name is set even when the file is refused.
        EXPECT_EQ (f.bankName, "big");
    }

    const auto missing = folder.file ("gone.stg");
    EXPECT_EQ (readRurStingerBankFile (missing).error, "Stinger file not found: " + missing.getFullPathName());
    const auto dir = folder.file ("dir.stg");
    // A folder exists under the name asked for, but must give the same message as a missing file.
    ASSERT_TRUE (dir.createDirectory());
    const auto asFolder = readRurStingerBankFile (dir);
    EXPECT_FALSE (asFolder.ok);
    EXPECT_EQ (asFolder.error, "Stinger file not found: " + dir.getFullPathName());
    EXPECT_EQ (asFolder.bankName, "dir");

    // A FIFO would block the read until a writer came; it is refused unopened.
    const auto fifo = folder.file ("pipe.stg");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto asFifo = readRurStingerBankFile (fifo);
    EXPECT_FALSE (asFifo.ok);
    EXPECT_EQ (asFifo.error, "The Stinger file is not a regular file: " + fifo.getFullPathName());
}

// Files of one long line, each close to the size limit: every step of the
// parse must stay linear in the line's length (a position-indexed walk over
// such a line takes many minutes).
TEST (RurStingerBankFileReader, LongLinesParseInOnePass)
{
    // With the limit at 1048576 bytes, a million leaves 48576 for the head and the key, so the
    // files are long but never refused for their size.
    constexpr size_t n = 1000000;
    const std::string head = "[Buttons]\n1file=a.wav\n";
    struct Case
    {
        const char* name;
        std::string line;
        std::function<void (const RurStingerButton&)> check;
    };
    // Each line puts its length in a different step: trimming, reading the button number, reading
    // an integer, reading a flag and matching the property name. Blanks before a value are kept
    // and those after it are dropped, so the first caption has 500000 + 1 characters. The zeros in
    // the second and third rows leave button 1 and position 7.
    const std::vector<Case> cases {
        { "blanks around a value", "1caption=" + std::string (n / 2, ' ') + "x" + std::string (n / 2, ' '),
          [] (const RurStingerButton& b) { EXPECT_EQ (b.caption.length(), (int) (n / 2) + 1); } },
        { "a key of digits", std::string (n, '0') + "1color=255",
          [] (const RurStingerButton& b) { EXPECT_EQ (b.color, 255); } },
        { "an integer of leading zeros", "1startposition=" + std::string (n, '0') + "7",
          [] (const RurStingerButton& b) { EXPECT_EQ (b.startposition, 7); } },
        { "a number read for a flag", "1loopaudio=" + std::string (n, '0') + "1",
          [] (const RurStingerButton& b) { EXPECT_TRUE (b.loopaudio); } },
        { "a long property name", "1" + std::string (n, 'q') + "=x",
          [] (const RurStingerButton& b) { EXPECT_EQ (b.caption, "a"); } },
    };
    test::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file ("long.stg");
        writeBytes (file, head + c.line);
        const auto f = readRurStingerBankFile (file);
        ASSERT_TRUE (f.ok) << f.error;
        ASSERT_EQ (f.buttons.size(), 1u);
        c.check (f.buttons[0]);
    }
    // A million blanks before a lone sign make the check read to the end before it can say no.
    EXPECT_FALSE (isSignedInteger (juce::String::repeatedString (" ", (int) n) + "-"));
    // Only the form counts, not the range: a million nines fit no integer type, yet the text is a
    // signed integer.
    EXPECT_TRUE (isSignedInteger ("-" + juce::String::repeatedString ("9", (int) n) + " "));
}

TEST (RurStingerBankFileReader, SectionsAndEndRules)
{
    struct Case
    {
        const char* name;
        const char* text;
        // The numbers of the surviving buttons in ascending order. An empty list means that the
        // parse fails, and error then holds its message.
        std::vector<int32_t> numbers;
        const char* error;
    };
    // The messages tell two failures apart: no [Buttons] header was found, or one was found but no
    // button had a file. Several [Buttons] sections add to one list, so buttons 1 and 4 both
    // survive the [Other] section between them. For the 32-bit case, 4294967297 would wrap round
    // to 1 and 2147483648 is one above the largest value, so both entries are ignored, while
    // 2147483647 just fits.
    const std::vector<Case> cases {
        { "no header at all", "1file=a.wav\n", {}, "No [Buttons] section found in the Stinger file." },
        { "header without closing bracket", "[Buttons\n1file=a.wav\n", {}, "No [Buttons] section found in the Stinger file." },
        { "header but no file", "[Buttons]\n1caption=x\n2foo=1\n", {}, "No usable button entries found in the [Buttons] section." },
        { "empty header section", "[Buttons]\n", {}, "No usable button entries found in the [Buttons] section." },
        { "case and blanks in header", "[ BUTTONS ]\n3file=a.wav\n", { 3 }, "" },
        { "other section closes buttons",
          "[buttons]\n1file=a.wav\n[Other]\n2file=b.wav\n[Buttons]\n4file=c.wav\n", { 1, 4 }, "" },
        { "lines before the header ignored", "0file=z.wav\n[Buttons]\n7file=a.wav\n", { 7 }, "" },
        { "ascending order, CR and CRLF line ends", "[Buttons]\r9file=a.wav\r\n2file=b.wav\n\n  \n", { 2, 9 }, "" },
        { "unknown property creates, dropped without file", "[Buttons]\n5foo=1\n6file=a.wav\n", { 6 }, "" },
        { "unknown property then file keeps button", "[Buttons]\n5foo=1\n5file=a.wav\n", { 5 }, "" },
        { "keys without digits or name ignored",
          "[Buttons]\nfile5=a.wav\n5=a.wav\n=a.wav\n5 =a.wav\n8file=b.wav\n", { 8 }, "" },
        { "number beyond 32 bits ignores its entry",
          "[Buttons]\n4294967297file=a.wav\n2147483648file=b.wav\n2147483647file=c.wav\n", { 2147483647 }, "" },
        { "leading zeros", "[Buttons]\n005Caption=Intro\n5file=a.wav\n", { 5 }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = parseStg (c.text);
        EXPECT_EQ (f.ok, c.numbers.size() > 0);
        EXPECT_EQ (f.error, juce::String (c.error));
        EXPECT_EQ (numbersOf (f), c.numbers);
        EXPECT_EQ (f.bankName, "Bank");
    }
}

TEST (RurStingerBankFileReader, KeysAndValues)
{
    // The keys "12File" and "012 FILE" mean the same button, as leading zeros, blanks before the
    // name and letter case do not count. The later line wins, so button 12 ends with c.wav.
    const auto f = parseStg ("[Buttons]\n"
                             "12File=a.wav\n"
                             "13file=x.wav\n13file=b.wav   \n"
                             "012 FILE=c.wav\n"
                             "14 File = d.wav\n"
                             "15file=C:\\Audio\\id.final.wav\n15Caption=[BLANK]\n"
                             "16file=\\\\server\\share\\x.wav\n16file=relative.wav\n16caption=[blank]\n"
                             "17file=..\\x/y\\.hidden\n"
                             "18file=noext\n18caption=  Spaced = caption \n18icon=i.png\n"
                             "19file=/srv/audio/a.wav\n"
                             "20file=C:\\Audio\\\n");
    ASSERT_TRUE (f.ok) << f.error;

    // The field reference holds the absolute path, if the button was given one, and is empty for a
    // button with relative paths only.
    struct Expect { int32_t n; const char* fileText; const char* reference; const char* caption; };
    // Button 16 keeps its network path as the reference although a later relative line replaces
    // its file text. "[BLANK]" in capitals counts as no caption, so button 15 gets the file's
    // stem, while "[blank]" is kept as ordinary text. The caption of button 18 shows that a line
    // is split at its first equals sign only. Button 20 names a folder, which has no stem, so its
    // caption is empty.
    const std::vector<Expect> expected {
        { 12, "c.wav", "", "c" },
        { 13, "b.wav", "", "b" },
        { 14, " d.wav", "", " d" },
        { 15, "C:\\Audio\\id.final.wav", "C:\\Audio\\id.final.wav", "id.final" },
        { 16, "relative.wav", "\\\\server\\share\\x.wav", "[blank]" },
        { 17, "..\\x/y\\.hidden", "", ".hidden" },
        { 18, "noext", "", "  Spaced = caption" },
        { 19, "/srv/audio/a.wav", "/srv/audio/a.wav", "a" },
        { 20, "C:\\Audio\\", "C:\\Audio\\", "" },
    };
    ASSERT_EQ (f.buttons.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].n);
        const auto& b = f.buttons[i];
        EXPECT_EQ (b.number, expected[i].n);
        EXPECT_EQ (b.fileText, expected[i].fileText);
        EXPECT_EQ (b.fileReference, expected[i].reference);
        EXPECT_EQ (b.caption, expected[i].caption);
    }
    // Index 6 is button 18, the only one with an icon line.
    EXPECT_EQ (f.buttons[6].icon, "i.png");
}

TEST (RurStingerBankFileReader, NumericAndBooleanProperties)
{
    struct Case
    {
        const char* lines;
        int32_t color, fontcolor, start, end;
        // Here superbutton stands before loop, while the input lines below name loopaudio first.
        bool superbutton, loop;
    };
    // The first row gives the defaults: -1 for both colours and the end position, 0 for the start,
    // and both flags off. A value that is no integer changes nothing, so color=abc after color=12
    // leaves 12. The flags follow different rules: loopaudio accepts "true" in any case as well as
    // a non-zero number, while superbutton goes by its leading number, so 2x and -3 turn it on and
    // 00 and "true" do not.
    const std::vector<Case> cases {
        { "", -1, -1, 0, -1, false, false },
        { "1color=255\n1fontcolor=16711680\n", 255, 16711680, 0, -1, false, false },
        { "1color= +65280 \n", 65280, -1, 0, -1, false, false },
        { "1color=0x0000FF\n1fontcolor=+\n", -1, -1, 0, -1, false, false },
        { "1color=12\n1color=abc\n", 12, -1, 0, -1, false, false },
        { "1color=99999999999\n", -1, -1, 0, -1, false, false },
        { "1startposition=-500\n1endposition=abc\n", -1, -1, -500, -1, false, false },
        { "1startposition=100\n1endposition=9000\n", -1, -1, 100, 9000, false, false },
        // A position past 32 bits is a time: the nearest 32-bit value, which
        // the Cart's trim rule then keeps in range. A colour past 32 bits is none.
        { "1startposition=99999999999\n1endposition=-99999999999\n", -1, -1, 2147483647, -2147483647 - 1, false,
          false },
        { "1loopaudio=TRUE\n1superbutton=true\n", -1, -1, 0, -1, false, true },
        { "1loopaudio= true \n1superbutton=2x\n", -1, -1, 0, -1, true, true },
        { "1loopaudio=1\n1superbutton=-3\n", -1, -1, 0, -1, true, true },
        { "1loopaudio=2\n1superbutton=00\n", -1, -1, 0, -1, false, true },
        { "1loopaudio=yes\n1superbutton= 0\n", -1, -1, 0, -1, false, false },
        { "1loopaudio=1\n1loopaudio=0\n", -1, -1, 0, -1, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lines);
        // The file line comes first in every case because a button without a file would be
        // dropped, leaving nothing to check.
        const auto f = parseStg (juce::String ("[Buttons]\n1file=a.wav\n") + c.lines);
        ASSERT_EQ (f.buttons.size(), 1u);
        const auto& b = f.buttons[0];
        EXPECT_EQ (b.color, c.color);
        EXPECT_EQ (b.fontcolor, c.fontcolor);
        EXPECT_EQ (b.startposition, c.start);
        EXPECT_EQ (b.endposition, c.end);
        EXPECT_EQ (b.superbutton, c.superbutton);
        EXPECT_EQ (b.loopaudio, c.loop);
    }
}

TEST (RurStingerBankFileReader, TextHelpers)
{
    // One sign at most, at least one digit, and blanks only at the two ends.
    struct IntCase { const char* text; bool ok; };
    for (const auto& c : std::vector<IntCase> { { "0", true }, { "-12", true }, { " +7 ", true }, { "+", false },
                                                 { "-", false }, { "", false }, { "1.5", false }, { "1 2", false },
                                                 { "0x10", false }, { "--1", false } })
        EXPECT_EQ (isSignedInteger (c.text), c.ok) << c.text;

    // Both slashes separate folders on every platform, since bank files carry Windows paths. The
    // stem ends at the last dot, so "id.final.wav" gives "id.final" and "c." gives "c". A dot at
    // the very start belongs to the name, and a path ending in a separator has neither name nor
    // stem.
    struct PathCase { const char* path; const char* name; const char* stem; };
    for (const auto& c : std::vector<PathCase> { { "C:\\Audio\\id.final.wav", "id.final.wav", "id.final" },
                                                  { "..\\x/y\\.hidden", ".hidden", ".hidden" },
                                                  { "a/b\\c.wav", "c.wav", "c" },
                                                  { "a\\b/c.", "c.", "c" },
                                                  { "noext", "noext", "noext" },
                                                  { "dir\\", "", "" } })
    {
        EXPECT_EQ (fileNameFromAnyPath (c.path), c.name) << c.path;
        EXPECT_EQ (fileStemFromAnyPath (c.path), c.stem) << c.path;
    }

    struct NameCase { juce::String stem; juce::String name; };
    // Blanks at the ends and control characters are removed, while commas and accented letters
    // stay; if nothing is left, the default name is used. The character 7F is added by a call
    // because in a literal the "B" after it would be read as another hex digit of the escape.
    for (const auto& c : std::vector<NameCase> {
             { "\tMorning Show  ", "Morning Show" },
             { "   ", "Imported Stinger Bank" },
             { "", "Imported Stinger Bank" },
             { juce::String ("A") + juce::String::charToString (0x7F) + "B\x01", "AB" },
             { juce::String::fromUTF8 ("Caf\xc3\xa9, LIVE!"), juce::String::fromUTF8 ("Caf\xc3\xa9, LIVE!") } })
        EXPECT_EQ (sanitiseRurBankName (c.stem), c.name) << c.stem;

    // Only the last extension counts, in any letter case. A file named just "stg" has no extension
    // and is refused, and none of these files has to exist.
    EXPECT_TRUE (isRurStingerFile (juce::File ("/x/bank.STG")));
    EXPECT_TRUE (isRurStingerFile (juce::File ("/x/bank.stg")));
    EXPECT_FALSE (isRurStingerFile (juce::File ("/x/bank.stg.bak")));
    EXPECT_FALSE (isRurStingerFile (juce::File ("/x/stg")));
}
