#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// One button of a RUR Stinger bank file (".stg"), as read. RUR Stinger is
// another vendor's cart player; its bank files are INI-like text whose
// [Buttons] section lists numbered buttons.
struct RurStingerButton
{
    int32_t number = 0;
    juce::String fileText;      // the "file" value as written (a path of the machine that made the file)
    juce::String fileReference; // the last absolute "file" value; empty when none
    juce::String caption;
    juce::String icon;
    int32_t color = -1;         // Windows colour 0x00BBGGRR; -1 none
    int32_t fontcolor = -1;     // as color; -1 none
    bool superbutton = false;
    int32_t startposition = 0;  // milliseconds; beyond 32 bits the nearest 32-bit value
    int32_t endposition = -1;   // milliseconds; -1 none; as startposition
    bool loopaudio = false;
};

// The outcome of reading one bank file. When ok, every button has a file text
// and a caption (the file text's stem when the file gave none), in ascending
// number order.
struct RurStingerBankFile
{
    bool ok = false;
    juce::String error;    // why not ok; empty when ok
    juce::String bankName; // always set
    std::vector<RurStingerButton> buttons;
    int damagedLineCount = 0; // lines skipped because they hold a NUL
};

// The largest bank file that is read at all.
inline constexpr juce::int64 rurStingerMaxFileBytes = 1048576;

// Reads a bank file: refused when it is missing, a folder, not a regular file
// (a FIFO would block the read), or larger than rurStingerMaxFileBytes; otherwise decoded (UTF-16 with either byte-order
// mark, else UTF-8 when valid, else Windows-1252) and parsed. A line holding
// a NUL is ignored as damaged and counted. Never throws.
RurStingerBankFile readRurStingerBankFile (const juce::File& file);

// Parses the text of a bank file; the bank name comes from the file stem.
// Linear in the length of the text, however its lines are laid out.
RurStingerBankFile parseRurStingerBank (const juce::String& text, const juce::String& fileStem);

// Decodes the bytes of a bank file as its loader does: UTF-16 when they begin
// with a UTF-16 byte-order mark of either byte order, else UTF-8 (a UTF-8
// byte-order mark skipped) when they are valid UTF-8, else Windows-1252. A
// NUL, which a juce::String cannot hold, comes out as U+FFFD; the reader
// itself refuses every line that holds one.
juce::String decodeRurStingerText (const void* data, size_t numBytes);

// The Bank name for a file stem: control characters (below U+0020 and U+007F)
// removed, blanks at both ends trimmed; "Imported Stinger Bank" when nothing is left.
juce::String sanitiseRurBankName (const juce::String& fileStem);

// True when the file's extension is ".stg" in any letter case.
bool isRurStingerFile (const juce::File& file);

// True for one optional "+" or "-" followed by one or more decimal digits,
// blanks around it allowed.
bool isSignedInteger (const juce::String& text);

// True when a file text of a bank file is an absolute path: it begins with a
// backslash or a slash, or its second character is a colon (a drive letter).
bool isRurAbsolutePathText (const juce::String& text);

// The part of a Windows or POSIX path text after its last backslash or slash,
// the whole text when it holds neither.
juce::String fileNameFromAnyPath (const juce::String& pathText);

// That file name without its last extension; the whole name when it has no
// "." or its only "." is its first character.
juce::String fileStemFromAnyPath (const juce::String& pathText);
} // namespace plinova
