#pragma once

#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace plinova
{
// The one way the program reads XML: its settings file, the device state kept
// in it, a backup's settings and the program's own vector icons. JUCE's parser
// recurses once per nesting level (a value nested 50,000 deep ends the
// process), keeps every tag and attribute name in its string pool with a
// sorted insert (hundreds of thousands of names take minutes) and cannot be
// stopped; this reader walks the text in one pass with a stack of its own,
// never recursing, and builds the same juce::XmlElement tree that JUCE's
// parser builds from a well-formed document (text elements, whitespace-only
// text left out, CR LF read as LF, the five named entities and character
// references). It is bounded in nesting depth, elements, attributes (in all
// and on one element) and distinct names, and in the bytes it reads, so its
// time and memory grow no faster than the text. `stop` is asked every few
// thousand steps; once it is set the read gives up.
//
// It reads only what it can read exactly: a document type declaration
// (whose entities JUCE would expand, and whose SYSTEM file it would open), an
// entity other than the five named ones, a character reference to NUL, to a
// surrogate or past U+10FFFF, an attribute given twice, a processing
// instruction inside an element, a close tag that does not match, a name
// that is not an XML name and anything after the document element other than
// whitespace, comments and processing instructions are refused. Text comes
// out as UTF-8 through the validating conversion (textFromUtf8): bytes that
// are not UTF-8 are refused.
namespace boundedXml
{
struct Limits
{
    // The documents the program reads are a few levels deep (its settings
    // file four: PROPERTIES, VALUE, DEVICESETUP, MIDIINPUT; an icon a
    // handful), use a few dozen names and put a dozen attributes on an
    // element at most.
    int maxDepth = 64;
    int maxElements = 65536;
    int maxAttributes = 262144;
    int maxAttributesPerElement = 64;
    int maxDistinctNames = 1024;
    juce::int64 maxBytes = 16 * 1024 * 1024;

    // Elements at this depth (the document element is at 1) that would take
    // the document past a limit are left out of the tree, with everything
    // inside them, instead of refusing the whole document: their text is
    // still walked (and must be well-formed) but nothing of it is kept, and
    // their elements and attributes no longer count. The names they brought
    // before the limit stay counted (they are in the framework's string pool
    // by then). 0: none, any limit refuses the document.
    //
    // The faults JUCE's parser reads past and this reader does not (a name
    // that is no XML name, such as "1x", an attribute given twice, a
    // character reference to no character, an unknown entity) leave their
    // element at this depth out in the same way; above it they refuse the
    // document, as every other fault does wherever it stands.
    int leaveOutDepth = 0;
    // Told of each element left out: its tag, the element as far as it was
    // read (the attributes read before it was left out; null when it was
    // left out at its tag; it goes once the call returns) and why.
    std::function<void (const juce::String& tag, const juce::XmlElement* read, const juce::String& why)> onLeftOut;

    // When set, each child of the document element (elements and text) is
    // handed to it as soon as it has been read whole, in order, instead of
    // being kept in the tree: a reader that takes the children one by one
    // never holds the whole document. They count towards the limits all the
    // same.
    std::function<void (std::unique_ptr<juce::XmlElement> child)> onChildOfDocument;
};

// The document element, or null with `error` saying why (a reason for the
// user: "XML nested deeper than 64 levels", "malformed XML: ...", "the read
// was given up").
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error, const CancelToken& stop = {},
                                         const Limits& limits = {});

// The same for bytes from outside: refused as well when they are not UTF-8
// or hold a NUL.
std::unique_ptr<juce::XmlElement> parseBytes (const char* bytes, size_t size, juce::String& error,
                                              const CancelToken& stop = {}, const Limits& limits = {});
} // namespace boundedXml
} // namespace plinova
