// The one reader of XML: it must build the tree JUCE's parser builds from a
// well-formed document, refuse what it cannot read exactly, stay within its
// bounds (or leave out only the part past them) in time that grows with the
// text, and give up when asked.

#include "common/TestSupport.h"
#include "platform/BoundedXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plinova::test
{
namespace
{
juce::String deepXml (int levels)
{
    return juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels);
}

// One element with `count` attributes of distinct names.
juce::String manyNames (int count, const char* tag = "e")
{
    juce::MemoryOutputStream out;
    out << "<" << tag;
    for (int i = 0; i < count; ++i)
        out << " n" << i << "=\"\"";
    out << "/>";
    return out.toString();
}

juce::String xmlOf (const juce::XmlElement& e)
{
    return e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::StringPairArray attributesOf (const juce::XmlElement* element)
{
    juce::StringPairArray attributes (false);
    for (int i = 0; element != nullptr && i < element->getNumAttributes(); ++i)
        attributes.set (element->getAttributeName (i), element->getAttributeValue (i));
    return attributes;
}

struct LeftOut
{
    juce::String tag;
    juce::StringPairArray attributes;
    juce::String why;
};
} // namespace

TEST (BoundedXml, BuildsTheTreeJucesParserBuildsFromAWellFormedDocument)
{
    // The settings file as the framework writes it, values and markup in
    // attributes, wrapped long lines and indentation among them.
    juce::XmlElement properties ("PROPERTIES");
    auto* plain = properties.createNewChildElement ("VALUE");
    plain->setAttribute ("name", "markup");
    plain->setAttribute ("val", juce::String::fromUTF8 ("a < b && \"c\" > 'd'\nline\ttab\r\nCaf\xc3\xa9 \xe2\x99\xab"));
    auto* device = properties.createNewChildElement ("VALUE");
    device->setAttribute ("name", "audioDeviceState");
    auto* setup = device->createNewChildElement ("DEVICESETUP");
    for (const auto* attribute : { "deviceType", "audioOutputDeviceName", "audioInputDeviceName", "audioDeviceRate",
                                   "audioDeviceBufferSize", "audioDeviceInChans", "audioDeviceOutChans" })
        setup->setAttribute (attribute, juce::String ("a value long enough to wrap the line of ") + attribute);
    for (int i = 0; i < 3; ++i)
        setup->createNewChildElement ("MIDIINPUT")->setAttribute ("name", "MIDI " + juce::String (i));

    const std::vector<std::pair<const char*, juce::String>> documents = {
        { "settings file", properties.toString() },
        { "settings file on one line", properties.toString (juce::XmlElement::TextFormat().singleLine()) },
        { "text, entities and elements mixed",
          "<a>text &amp; more<b x='1' y=\"&lt;&#65;&#x263A;&#128512;&quot;&apos;&gt;\"/>tail<!-- c --> after</a>" },
        { "entities named in capitals", "<a x='&AMP;&Lt;'>&QUOT;</a>" },
        { "CDATA, empty CDATA, CDATA of whitespace", "<a><![CDATA[ <raw> & ]]><![CDATA[]]><b/><![CDATA[  ]]></a>" },
        { "line ends in text", "<a>line1\r\nline2\rline3\n</a>" },
        { "line ends in attributes", "<a x=\"1\r\n2\r3\"/>" },
        { "whitespace-only text left out", "<a>  \n <b/>  \t</a>" },
        { "whitespace kept around text", "<a>  x  <b/>  y  </a>" },
        { "comments in and around text", "<a><!--c-->text<!-- d -->more <!--e--><b/></a>" },
        { "text beyond ASCII", juce::String::fromUTF8 ("<cafe name=\"\xe2\x99\xab\">\xc3\xa9t\xc3\xa9 \xe2\x80\xa8</cafe>") },
        { "names with colon, dot, dash, digits", "<x:a-b.c_1 y:z=\"1\"><_q/></x:a-b.c_1>" },
        { "prolog and epilog", "<?xml version=\"1.0\"?>\n<!-- c --><?pi x?>\n<a/>\n<!-- after --><?pi?>\n" },
        { "quotes inside the other quotes", "<a x='say \"hi\"' y=\"it's\"/>" },
        { "attributes without space between", "<a x=\"1\"y='2' z = \"3\" />" },
        { "a close tag with space", "<a><b></b ></a >" },
        { "an icon",
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 256 256\"><defs><linearGradient id=\"b\">"
          "<stop offset=\"0\" stop-color=\"#24242C\"/></linearGradient></defs>"
          "<rect width=\"256\" height=\"256\" rx=\"58\" fill=\"url(#b)\"/><path d=\"M150 100L198 128Z\"/></svg>" },
        { "the deepest allowed", deepXml (64) },
    };
    for (const auto& [what, text] : documents)
    {
        SCOPED_TRACE (what);
        const auto juces = juce::parseXML (text);
        ASSERT_NE (juces, nullptr);
        juce::String error;
        const auto ours = boundedXml::parse (text, error);
        ASSERT_NE (ours, nullptr) << error;
        EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false)) << xmlOf (*ours) << "\n" << xmlOf (*juces);
        EXPECT_EQ (xmlOf (*ours), xmlOf (*juces));
        EXPECT_EQ (ours->toString(), juces->toString());
    }

    // A name beyond ASCII is a name where the character library says its
    // characters are letters or digits, for both readers alike.
    const auto beyondAscii = juce::String::fromUTF8 ("<caf\xc3\xa9 n\xc3\xa4me=\"1\"/>");
    juce::String error;
    const auto juces = juce::parseXML (beyondAscii);
    const auto ours = boundedXml::parse (beyondAscii, error);
    ASSERT_EQ (ours != nullptr, juces != nullptr) << error;
    if (ours != nullptr)
        EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
}

// What the reader cannot read exactly is refused with a reason, never read
// some other way: declared entities (expanded by JUCE's parser, which opens a
// SYSTEM file), references to no character, repeated attributes, and so on.
TEST (BoundedXml, RefusesWhatItCannotReadExactly)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* error; // contained in the error
    };
    const Case cases[] = {
        { "a document type with an entity", "<!DOCTYPE a [<!ENTITY x \"<b/>\">]><a>&x;</a>", "document type declaration" },
        { "a SYSTEM document type", "<!DOCTYPE a SYSTEM \"/etc/passwd\"><a/>", "document type declaration" },
        { "an unknown entity", "<a>&x;</a>", "unknown entity" },
        { "an entity without its end", "<a>&amp</a>", "starts no entity" },
        { "a reference to NUL", "<a>&#0;</a>", "no character" },
        { "a reference to a surrogate", "<a b='&#xD800;'/>", "no character" },
        { "a reference past U+10FFFF", "<a>&#x110000;</a>", "no character" },
        { "a reference with a letter", "<a>&#12a;</a>", "malformed character reference" },
        { "a reference without digits", "<a>&#x;</a>", "character reference" },
        { "an attribute given twice", "<a x='1' x='2'/>", "given twice" },
        { "a close tag that does not match", "<a><b></a></b>", "does not match" },
        { "an instruction inside an element", "<a> <?pi?> x</a>", "processing instruction inside" },
        { "a declaration inside an element", "<a><!ELEMENT a ANY></a>", "declaration inside" },
        { "text after the document element", "<a/>junk", "content after the document element" },
        { "a second document element", "<a/><b/>", "content after the document element" },
        { "an unterminated comment", "<a><!-- x</a>", "unterminated comment" },
        { "an unterminated CDATA section", "<a><![CDATA[x</a>", "unterminated CDATA" },
        { "unmatched quotes", "<a x='1/>", "unmatched quotes" },
        { "an element never closed", "<a><b>", "unmatched tags" },
        { "a name that is no XML name", "<1a/>", "is not an XML name" },
        { "space before the name", "< a/>", "name is missing" },
        { "an unquoted value", "<a x=1/>", "quoted value" },
        { "an attribute without a value", "<a x/>", "expected '='" },
        { "nothing", "", "no XML document element" },
        { "only text", "text", "no XML document element" },
        { "a byte-order mark in the text", "\xef\xbb\xbf<a/>", "no XML document element" },
        { "bytes that are not UTF-8", "<a>\xff</a>", "not valid UTF-8" },
        { "a NUL", std::string ("<a>\0</a>", 8), "NUL" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        EXPECT_EQ (boundedXml::parseBytes (c.bytes.data(), c.bytes.size(), error), nullptr);
        EXPECT_TRUE (error.contains (c.error)) << error;
    }
    juce::String error;
    EXPECT_EQ (boundedXml::parse ("<a>\n<b>\n</c></a>", error), nullptr);
    EXPECT_EQ (error, "malformed XML: the close tag 'c' does not match 'b' (line 3)");
}

TEST (BoundedXml, EachBoundHoldsAtItsLimitAndRefusesOnePast)
{
    struct Case
    {
        const char* what;
        boundedXml::Limits limits;
        juce::String atLimit;
        juce::String pastLimit;
        const char* error;
    };
    const auto with = [] (auto change) { boundedXml::Limits limits; change (limits); return limits; };
    const Case cases[] = {
        { "depth", with ([] (auto& l) { l.maxDepth = 3; }), "<a><b><c/></b></a>", "<a><b><c><d/></c></b></a>",
          "XML nested deeper than 3 levels" },
        { "elements, text among them", with ([] (auto& l) { l.maxElements = 3; }), "<a><b/>t</a>", "<a><b/>t<c/></a>",
          "XML of more than 3 elements" },
        { "attributes", with ([] (auto& l) { l.maxAttributes = 2; }), "<a x='1'><b y='2'/></a>",
          "<a x='1'><b y='2'/><b y='3'/></a>", "XML of more than 2 attributes" },
        { "attributes on one element", with ([] (auto& l) { l.maxAttributesPerElement = 2; }), "<a x='1' y='2'><b x='' y=''/></a>",
          "<a x='1' y='2' z='3'/>", "an XML element of more than 2 attributes" },
        { "distinct names", with ([] (auto& l) { l.maxDistinctNames = 3; }), "<a b='' c=''><a b=''/><c/></a>",
          "<a b='' c=''><d/></a>", "XML of more than 3 distinct names" },
        { "bytes", with ([] (auto& l) { l.maxBytes = 5; }), "<ab/>", "<abc/>", "XML text of 6 bytes exceeds the limit of 5" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        EXPECT_NE (boundedXml::parse (c.atLimit, error, {}, c.limits), nullptr) << error;
        EXPECT_EQ (boundedXml::parse (c.pastLimit, error, {}, c.limits), nullptr);
        EXPECT_EQ (error, c.error);
    }

    // At the real size of a hostile file: refused at once, without recursing.
    juce::String error;
    EXPECT_EQ (boundedXml::parse (deepXml (50000), error), nullptr);
    EXPECT_EQ (error, "XML nested deeper than 64 levels");
    EXPECT_EQ (boundedXml::parse (manyNames (300000), error), nullptr);
    EXPECT_EQ (error, "an XML element of more than 64 attributes");
    juce::String spread ("<r>");
    for (int i = 0; i < 2000; ++i)
        spread << "<e a" << i << "=''/>";
    EXPECT_EQ (boundedXml::parse (spread + "</r>", error), nullptr);
    EXPECT_EQ (error, "XML of more than 1024 distinct names");
}

// With leaveOutDepth, an element past a bound at that depth is left out with
// what it holds, the reader is told, and the rest is read; what the element
// counted is given back, so the elements after it still fit.
TEST (BoundedXml, AnElementPastABoundIsLeftOutAndTheRestKept)
{
    std::vector<LeftOut> leftOut;
    boundedXml::Limits limits;
    limits.leaveOutDepth = 2;
    limits.onLeftOut = [&] (const juce::String& tag, const juce::XmlElement* read, const juce::String& why)
    { leftOut.push_back ({ tag, attributesOf (read), why }); };

    struct Case
    {
        const char* what;
        std::function<void (boundedXml::Limits&)> change;
        juce::String document;
        juce::String kept;
        juce::String why;
    };
    const Case cases[] = {
        { "too deep", [] (auto& l) { l.maxDepth = 4; },
          "<R><V n='a'/><V n='b'><x><y><z/></y></x></V><V n='c'>t</V></R>", "<R><V n=\"a\"/><V n=\"c\">t</V></R>",
          "XML nested deeper than 4 levels" },
        { "counts given back", [] (auto& l) { l.maxElements = 5; },
          "<R><V n='a'/><V n='b'><x><y/><z/></x></V><V n='c'>t</V></R>", "<R><V n=\"a\"/><V n=\"c\">t</V></R>",
          "XML of more than 5 elements" },
        { "the element's own attributes", [] (auto& l) { l.maxAttributesPerElement = 2; },
          "<R><V n='b' x='1' y='2'><q/></V><V n='c'/></R>", "<R><V n=\"c\"/></R>",
          "an XML element of more than 2 attributes" },
        { "text past the count", [] (auto& l) { l.maxElements = 3; }, "<R><V n='b'><w/>text</V><V n='c'/></R>",
          "<R><V n=\"c\"/></R>", "XML of more than 3 elements" },
        { "an empty element", [] (auto& l) { l.maxAttributesPerElement = 1; }, "<R><V n='b' x=''/><V n='c'/></R>",
          "<R><V n=\"c\"/></R>", "an XML element of more than 1 attributes" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto caseLimits = limits;
        c.change (caseLimits);
        leftOut.clear();
        juce::String error;
        const auto doc = boundedXml::parse (c.document, error, {}, caseLimits);
        ASSERT_NE (doc, nullptr) << error;
        EXPECT_EQ (xmlOf (*doc), c.kept);
        ASSERT_EQ (leftOut.size(), 1u);
        EXPECT_EQ (leftOut[0].tag, "V");
        EXPECT_EQ (leftOut[0].attributes["n"], "b");
        EXPECT_EQ (leftOut[0].why, c.why);
    }

    // Hostile values among real ones: each left out on its own, in time
    // that grows with the text; names past the bound never reach the tree.
    leftOut.clear();
    const auto document = "<R><V n='first'/><V n='deep'>" + deepXml (50000) + "</V><V n='names'>" + manyNames (300000)
                          + "</V><V n='last'><DEVICESETUP deviceType='ALSA'/></V></R>";
    juce::String error;
    const auto doc = boundedXml::parse (document, error, {}, limits);
    ASSERT_NE (doc, nullptr) << error;
    EXPECT_EQ (xmlOf (*doc), "<R><V n=\"first\"/><V n=\"last\"><DEVICESETUP deviceType=\"ALSA\"/></V></R>");
    ASSERT_EQ (leftOut.size(), 2u);
    EXPECT_EQ (leftOut[0].attributes["n"], "deep");
    EXPECT_EQ (leftOut[0].why, "XML nested deeper than 64 levels");
    EXPECT_EQ (leftOut[1].attributes["n"], "names");
    EXPECT_EQ (leftOut[1].why, "an XML element of more than 64 attributes");

    // Above that depth a bound still refuses the whole document, and text
    // that is not well-formed is refused wherever it stands.
    EXPECT_EQ (boundedXml::parse (manyNames (100, "R"), error, {}, limits), nullptr);
    EXPECT_EQ (error, "an XML element of more than 64 attributes");
    EXPECT_EQ (boundedXml::parse ("<R><V>" + deepXml (100) + "<!-- </V></R>", error, {}, limits), nullptr);
    EXPECT_TRUE (error.contains ("unterminated comment")) << error;
}

TEST (BoundedXml, AStopGivesTheReadUp)
{
    const auto documents = { deepXml (50000), manyNames (300000), "<r>" + juce::String::repeatedString ("<e/>", 100000) + "</r>" };
    for (const auto& text : documents)
    {
        for (const int asked : { 1, 2 })
        {
            int asks = 0;
            const CancelToken stop (std::function<bool()> ([&] { return ++asks >= asked; }));
            boundedXml::Limits limits;
            limits.leaveOutDepth = 1;
            limits.maxElements = 1 << 20;
            juce::String error;
            EXPECT_EQ (boundedXml::parse (text, error, stop, limits), nullptr);
            EXPECT_EQ (error, "the read was given up");
            EXPECT_EQ (asks, asked);
        }
    }
}
} // namespace plinova::test

namespace plinova::test
{
// The faults JUCE's parser reads past (a name that is no XML name, an
// attribute given twice, a reference to no character, an unknown entity):
// with leaveOutDepth the element that holds one is left out as one past a
// bound is, the rest read; where JUCE's parser refuses the document too (a
// close tag that does not match) the reader refuses it; above that depth
// such a fault refuses the document.
TEST (BoundedXml, AFaultJucesParserReadsPastLeavesItsElementOut)
{
    struct Case
    {
        const char* what;
        juce::String value; // inside <V n='b'>...</V>, or the start of its tag
        bool inTag;
        const char* why;
    };
    const Case cases[] = {
        { "a tag that is no XML name", "<1x/>", false, "'1x' is not an XML name" },
        { "an attribute name that is no XML name", "<a -x='1'/>", false, "'-x' is not an XML name" },
        { "an attribute given twice", "<a x='1' x='2'/>", false, "attribute 'x' given twice" },
        { "a reference to a surrogate in text", "<a>&#55296;</a>", false, "a character reference to no character" },
        { "a reference past U+10FFFF in an attribute", "<a x='&#x110000;'/>", false, "a character reference to no character" },
        { "a reference of too many digits", "<a>&#00000065;</a>", false, "a character reference out of range" },
        { "a reference to NUL", "<a>x&#0;y</a>", false, "a character reference to no character" },
        { "a reference with a letter", "<a>&#12a;</a>", false, "a malformed character reference" },
        { "an unknown entity", "<a>&nbsp;</a>", false, "an unknown entity" },
        { "text of its own with a reference to no character", "&#xDFFF;<a/>", false, "a character reference to no character" },
        { "the value's own attribute twice", " x='1' x='2'", true, "attribute 'x' given twice" },
        { "the value's own attribute no XML name", " 9='1'", true, "'9' is not an XML name" },
        { "deeper, after a sound sibling", "<a><b/><c><1d/></c></a>", false, "'1d' is not an XML name" },
    };
    std::vector<LeftOut> leftOut;
    boundedXml::Limits limits;
    limits.leaveOutDepth = 2;
    limits.onLeftOut = [&] (const juce::String& tag, const juce::XmlElement* read, const juce::String& why)
    { leftOut.push_back ({ tag, attributesOf (read), why }); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto document = "<R><V n='a'/>\n<V n='b'" + (c.inTag ? c.value + "/>" : ">" + c.value + "</V>")
                              + "<V n='c'><d/></V></R>";
        // The framework's parser takes the document.
        ASSERT_NE (juce::parseXML (document), nullptr);
        leftOut.clear();
        juce::String error;
        const auto doc = boundedXml::parse (document, error, {}, limits);
        ASSERT_NE (doc, nullptr) << error;
        EXPECT_EQ (xmlOf (*doc), "<R><V n=\"a\"/><V n=\"c\"><d/></V></R>");
        ASSERT_EQ (leftOut.size(), 1u);
        EXPECT_EQ (leftOut[0].attributes["n"], "b");
        EXPECT_EQ (leftOut[0].why, "malformed XML: " + juce::String (c.why) + " (line 2)");

        // Above that depth, and without leaving out, it refuses the document.
        auto refusing = limits;
        refusing.leaveOutDepth = 0;
        EXPECT_EQ (boundedXml::parse (document, error, {}, refusing), nullptr);
        EXPECT_EQ (error, "malformed XML: " + juce::String (c.why) + " (line 2)");
    }
    juce::String error;
    EXPECT_EQ (boundedXml::parse ("<R x='1' x='2'><V n='a'/></R>", error, {}, limits), nullptr);
    EXPECT_EQ (error, "malformed XML: attribute 'x' given twice (line 1)");

    // Inside an element already left out such a fault changes nothing more;
    // a fault JUCE's parser refuses too still refuses the document.
    leftOut.clear();
    auto shallow = limits;
    shallow.maxDepth = 3;
    const auto doc = boundedXml::parse ("<R><V n='b'><a><b><c/></b><1x/>&#0;</a></V><V n='c'/></R>", error, {}, shallow);
    ASSERT_NE (doc, nullptr) << error;
    EXPECT_EQ (xmlOf (*doc), "<R><V n=\"c\"/></R>");
    ASSERT_EQ (leftOut.size(), 1u);
    EXPECT_EQ (leftOut[0].why, "XML nested deeper than 3 levels");
    const juce::String unmatched ("<R><V n='b'><a><b></a></V></R>");
    EXPECT_EQ (juce::parseXML (unmatched), nullptr);
    EXPECT_EQ (boundedXml::parse (unmatched, error, {}, limits), nullptr);
    EXPECT_TRUE (error.contains ("does not match")) << error;
}

// A reader that takes the document element's children one by one gets each
// as soon as it is read, in order, the text among them; the document element
// comes back without them, and the bounds count them all the same.
TEST (BoundedXml, TheChildrenOfTheDocumentElementCanBeTakenOneByOne)
{
    juce::StringArray taken;
    boundedXml::Limits limits;
    limits.onChildOfDocument = [&] (std::unique_ptr<juce::XmlElement> child) { taken.add (xmlOf (*child)); };
    juce::String error;
    const auto doc = boundedXml::parse ("<R x='1'><V n='a'/>text<V n='b'><c/>d</V><![CDATA[e]]></R>", error, {}, limits);
    ASSERT_NE (doc, nullptr) << error;
    EXPECT_EQ (xmlOf (*doc), "<R x=\"1\"/>");
    EXPECT_EQ (taken, juce::StringArray ({ "<V n=\"a\"/>", "text", "<V n=\"b\"><c/>d</V>", "e" }));

    limits.maxElements = 4;
    EXPECT_EQ (boundedXml::parse ("<R><V/><V/><V/><V/></R>", error, {}, limits), nullptr);
    EXPECT_EQ (error, "XML of more than 4 elements");
}
} // namespace plinova::test
