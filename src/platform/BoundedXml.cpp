#include "platform/BoundedXml.h"

#include "platform/SeededStringHash.h"
#include "platform/Utf8Check.h"
#include "platform/Utf8Text.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plinova::boundedXml
{
namespace
{
// Whitespace between tokens, as JUCE's parser skips it (byte by byte).
bool isSpaceByte (char c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// The code point of the well-formed UTF-8 sequence at `p`, its length in `length`.
juce::juce_wchar decodeAt (const char* p, const char* end, size_t& length) noexcept
{
    const auto lead = (unsigned char) *p;
    if (lead < 0x80)
    {
        length = 1;
        return lead;
    }
    length = utf8SequenceLength (p, (size_t) (end - p));
    if (length == 0)
    {
        length = 1; // never met: the text was checked as UTF-8
        return 0xfffd;
    }
    juce::juce_wchar c = lead & (0xff >> (length + 1));
    for (size_t k = 1; k < length; ++k)
        c = (c << 6) | ((unsigned char) p[k] & 0x3f);
    return c;
}

// A character of a name as JUCE's parser reads names: letters and digits of
// any script, '_', '-', ':' and '.'.
bool isNameChar (juce::juce_wchar c) noexcept
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

class Reader
{
public:
    Reader (const char* text, size_t size, const CancelToken& stop, const Limits& limits)
        : begin_ (text), p_ (text), end_ (text + size), stop_ (stop), limits_ (limits)
    {
    }

    std::unique_ptr<juce::XmlElement> read (juce::String& error)
    {
        if (! readDocument())
        {
            error = error_;
            return {};
        }
        return std::move (root_);
    }

private:
    // An element whose start tag has been read and whose end has not.
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children; // linked in when it closes
    };

    // What the limits count, put back when an element is left out.
    struct Counts
    {
        int elements = 0;
        int attributes = 0;
    };

    const char* const begin_;
    const char* p_;
    const char* const end_;
    const CancelToken& stop_;
    const Limits& limits_;

    std::vector<Open> stack_;
    std::unique_ptr<juce::XmlElement> root_;
    Counts counts_;
    Counts beforeLeftOutCandidate_; // the counts when the open element at leaveOutDepth began
    // Each distinct name read, with its identifier made once (a name made
    // anew for each use is a look-up in the framework's string pool) and
    // the element it was last set on, so an attribute given twice is found
    // in one step.
    struct Name
    {
        juce::Identifier identifier;
        int lastElement = 0;
    };
    std::unordered_map<std::string, Name, SeededStringHash> names_;
    int elementSerial_ = 0;
    // The line of `lineAt_`, so that the lines of the errors of one read are
    // counted in one walk of the text.
    const char* lineAt_ = nullptr;
    int line_ = 1;
    // Why the last entity read could not be read exactly when that is one of
    // the faults JUCE's parser reads past (see textFault).
    juce::String entityFault_;
    // Inside an element left out: how many of its elements are open in the text.
    bool skipping_ = false;
    int skipDepth_ = 0;
    int steps_ = 0;
    juce::String error_;
    // Read into again and again, so a name or a value costs no allocation
    // once they have grown.
    std::string tagBuffer_, nameBuffer_, valueBuffer_;

    size_t left() const noexcept { return (size_t) (end_ - p_); }
    bool startsWith (const char* token) const noexcept
    {
        const auto n = std::strlen (token);
        return left() >= n && std::memcmp (p_, token, n) == 0;
    }
    // The position just past `token` from here on, or null.
    const char* find (const char* token) const noexcept
    {
        const auto n = std::strlen (token);
        for (auto* q = p_; (size_t) (end_ - q) >= n; ++q)
        {
            q = static_cast<const char*> (std::memchr (q, token[0], (size_t) (end_ - q)));
            if (q == nullptr || (size_t) (end_ - q) < n)
                return nullptr;
            if (std::memcmp (q, token, n) == 0)
                return q + n;
        }
        return nullptr;
    }

    int lineHere()
    {
        if (lineAt_ == nullptr || lineAt_ > p_)
        {
            lineAt_ = begin_;
            line_ = 1;
        }
        for (; lineAt_ < p_ && lineAt_ < end_; ++lineAt_)
            line_ += *lineAt_ == '\n' ? 1 : 0;
        return line_;
    }

    juce::String malformedText (const juce::String& what)
    {
        return "malformed XML: " + what + " (line " + juce::String (lineHere()) + ")";
    }

    bool malformed (const juce::String& what)
    {
        error_ = malformedText (what);
        return false;
    }

    bool stopped()
    {
        if (++steps_ < 4096)
            return false;
        steps_ = 0;
        if (! stop_.isCanceled())
            return false;
        error_ = "the read was given up";
        return true;
    }

    void skipSpaces() noexcept
    {
        while (p_ < end_ && isSpaceByte (*p_))
            ++p_;
    }

    // Whitespace, comments and (where `instructionsToo`) processing instructions.
    bool skipMisc (bool instructionsToo)
    {
        for (;;)
        {
            skipSpaces();
            if (startsWith ("<!--"))
            {
                p_ += 4;
                const auto* after = find ("-->");
                if (after == nullptr)
                    return malformed ("unterminated comment");
                p_ = after;
            }
            else if (instructionsToo && startsWith ("<?"))
            {
                p_ += 2;
                const auto* after = find ("?>");
                if (after == nullptr)
                    return malformed ("unterminated processing instruction");
                p_ = after;
            }
            else
                return true;
        }
    }

    // The run of name characters here, which JUCE's parser takes as a name
    // (whether it is an XML name is asked where it is first met).
    bool readName (std::string& name)
    {
        const auto* start = p_;
        while (p_ < end_)
        {
            if ((unsigned char) *p_ < 0x80)
            {
                if (! isNameChar ((juce::juce_wchar) *p_))
                    break;
                ++p_;
                continue;
            }
            size_t length = 0;
            if (! isNameChar (decodeAt (p_, end_, length)))
                break;
            p_ += length;
        }
        name.assign (start, (size_t) (p_ - start));
        if (name.empty())
            return malformed ("a name is missing");
        return true;
    }

    // Why `name` (a run of name characters) is no XML name, or empty.
    static juce::String nameFault (const std::string& name)
    {
        return juce::XmlElement::isValidXmlName (textOf (name)) ? juce::String() : quoted (name) + " is not an XML name";
    }

    // An entity at '&', its character appended to `out`. A reference the
    // reader does not take but JUCE's parser reads past (see textFault)
    // appends nothing, is stepped over and leaves its reason in
    // entityFault_; what JUCE's parser refuses too gives false.
    bool readEntity (std::string& out)
    {
        entityFault_.clear();
        const auto* semicolon = static_cast<const char*> (std::memchr (p_, ';', juce::jmin (left(), (size_t) 16)));
        if (semicolon == nullptr)
            return malformed ("an '&' that starts no entity");
        const std::string name (p_ + 1, semicolon);
        const auto fault = [&] (const char* what)
        {
            entityFault_ = malformedText (what);
            p_ = semicolon + 1;
            return true;
        };
        juce::juce_wchar c = 0;
        if (name.size() > 1 && name[0] == '#')
        {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr (hex ? 2 : 1);
            if (digits.empty() || digits.size() > (hex ? 6u : 7u))
                return fault ("a character reference out of range");
            juce::int64 value = 0;
            for (const char d : digits)
            {
                const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) d)
                                      : (d >= '0' && d <= '9' ? d - '0' : -1);
                if (digit < 0)
                    return fault ("a malformed character reference");
                value = value * (hex ? 16 : 10) + digit;
            }
            if (value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return fault ("a character reference to no character");
            c = (juce::juce_wchar) value;
        }
        else
        {
            static constexpr struct
            {
                const char* name;
                char c;
            } named[] = { { "amp", '&' }, { "quot", '"' }, { "apos", '\'' }, { "lt", '<' }, { "gt", '>' } };
            // Without regard to case, as JUCE's parser takes them.
            std::string lower (name);
            for (auto& ch : lower)
                ch = (char) (ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            for (const auto& entity : named)
                if (lower == entity.name)
                    c = (juce::juce_wchar) entity.c;
            if (c == 0)
                return fault ("an unknown entity");
        }
        appendUtf8 (out, (juce::uint32) c);
        p_ = semicolon + 1;
        return true;
    }

    // A name as an error message shows it.
    static juce::String quoted (const std::string& name)
    {
        return "'" + escapedBytesText (name.data(), name.size(), 64) + "'";
    }

    static juce::String textOf (const std::string& bytes)
    {
        // UTF-8 text cut at character boundaries, with UTF-8 put in.
        return textFromUtf8 (bytes.data(), bytes.size()).value_or (juce::String());
    }

    // The counts of the document as they stand, or why a limit is passed.
    juce::String limitPassed (int depth, int newNames, int elementAttributes) const
    {
        if (depth > limits_.maxDepth)
            return "XML nested deeper than " + juce::String (limits_.maxDepth) + " levels";
        if (counts_.elements > limits_.maxElements)
            return "XML of more than " + juce::String (limits_.maxElements) + " elements";
        if (counts_.attributes > limits_.maxAttributes)
            return "XML of more than " + juce::String (limits_.maxAttributes) + " attributes";
        if (elementAttributes > limits_.maxAttributesPerElement)
            return "an XML element of more than " + juce::String (limits_.maxAttributesPerElement) + " attributes";
        if ((int) names_.size() + newNames > limits_.maxDistinctNames)
            return "XML of more than " + juce::String (limits_.maxDistinctNames) + " distinct names";
        return {};
    }

    // The name read before, or null.
    Name* knownName (const std::string& name)
    {
        const auto found = names_.find (name);
        return found != names_.end() ? &found->second : nullptr;
    }

    Name& addName (const std::string& name)
    {
        return names_.try_emplace (name, Name { juce::Identifier (textOf (name)) }).first->second;
    }

    // A fault JUCE's parser reads past where this reader refuses (a name
    // that is no XML name, an attribute given twice, a character reference
    // to no character or an unknown entity) in text: inside an element left
    // out it changes nothing; in an element at leaveOutDepth or below it
    // leaves that element out as a bound does (so a settings file an earlier
    // version wrote from what the framework's parser took keeps every other
    // value); above it refuses the document. In a start tag the same is done
    // through leaveOut. `why` is the full reason.
    bool textFault (const juce::String& why)
    {
        if (skipping_)
            return true;
        const int depth = (int) stack_.size() + 1;
        if (limits_.leaveOutDepth <= 0 || depth - 1 < limits_.leaveOutDepth)
        {
            error_ = why;
            return false;
        }
        std::unique_ptr<juce::XmlElement> none;
        return leaveOut (why, depth, none, {});
    }

    // A limit passed at `depth` (the depth of the element being read): the
    // element at leaveOutDepth that holds it is left out, or the document is
    // refused. `current` is the element being read when it has been made.
    bool leaveOut (const juce::String& why, int depth, std::unique_ptr<juce::XmlElement>& current,
                   const std::string& currentTag)
    {
        const int at = limits_.leaveOutDepth;
        if (at <= 0 || depth < at)
        {
            error_ = why;
            return false;
        }
        // What was read of the element left out: the element as far as it was
        // made (its attributes read before it was left out), or only its tag,
        // as plain text: names of an element left out never go into the
        // framework's string pool.
        std::unique_ptr<juce::XmlElement> whole;
        juce::String tag;
        if (depth == at)
        {
            tag = current != nullptr ? current->getTagName() : textOf (currentTag);
            skipDepth_ = 0;
        }
        else
        {
            whole = std::move (stack_[(size_t) at - 1].element);
            tag = whole->getTagName();
            skipDepth_ = (int) stack_.size() - (at - 1);
            stack_.resize ((size_t) at - 1);
        }
        counts_ = beforeLeftOutCandidate_;
        skipping_ = true;
        if (limits_.onLeftOut)
            limits_.onLeftOut (tag, whole != nullptr ? whole.get() : current.get(), why);
        current.reset();
        return true;
    }

    void addChild (std::unique_ptr<juce::XmlElement> child)
    {
        if (stack_.size() == 1 && limits_.onChildOfDocument)
            limits_.onChildOfDocument (std::move (child));
        else
            stack_.back().children.push_back (std::move (child));
    }

    bool readStartTag()
    {
        ++p_; // '<'
        auto& tag = tagBuffer_;
        if (! readName (tag))
            return false;
        const int depth = (int) stack_.size() + 1;
        std::unique_ptr<juce::XmlElement> element;
        if (! skipping_)
        {
            if (depth == limits_.leaveOutDepth)
                beforeLeftOutCandidate_ = counts_;
            ++counts_.elements;
            auto* known = knownName (tag);
            auto why = known == nullptr ? nameFault (tag) : juce::String();
            if (why.isNotEmpty())
                why = malformedText (why);
            else
                why = limitPassed (depth, known == nullptr ? 1 : 0, 0);
            if (why.isNotEmpty())
            {
                if (! leaveOut (why, depth, element, tag))
                    return false;
            }
            else
                element = std::make_unique<juce::XmlElement> ((known != nullptr ? *known : addName (tag)).identifier);
        }
        const int serial = ++elementSerial_;
        int elementAttributes = 0;
        auto& name = nameBuffer_;
        auto& value = valueBuffer_;
        for (;;)
        {
            if (stopped())
                return false;
            skipSpaces();
            if (p_ >= end_)
                return malformed ("unmatched tags");
            if (startsWith ("/>") || *p_ == '>')
                break;
            if (! readName (name))
                return false;
            skipSpaces();
            if (p_ >= end_ || *p_ != '=')
                return malformed ("expected '=' after attribute " + quoted (name));
            ++p_;
            skipSpaces();
            if (p_ >= end_ || (*p_ != '"' && *p_ != '\''))
                return malformed ("expected a quoted value for attribute " + quoted (name));
            const char quote = *p_++;
            value.clear();
            juce::String valueFault;
            for (;;)
            {
                const auto* stopAt = p_;
                while (stopAt < end_ && *stopAt != quote && *stopAt != '&')
                    ++stopAt;
                value.append (p_, stopAt);
                p_ = stopAt;
                if (p_ >= end_)
                    return malformed ("unmatched quotes");
                if (*p_ == quote)
                    break;
                if (! readEntity (value))
                    return false;
                if (valueFault.isEmpty())
                    valueFault = entityFault_;
            }
            ++p_;
            if (element == nullptr)
                continue; // left out
            ++counts_.attributes;
            auto* known = knownName (name);
            auto why = known == nullptr ? nameFault (name) : juce::String();
            if (why.isEmpty() && known != nullptr && known->lastElement == serial)
                why = "attribute '" + known->identifier.toString() + "' given twice";
            if (why.isNotEmpty())
                why = malformedText (why);
            else if (valueFault.isNotEmpty())
                why = valueFault;
            else
                why = limitPassed (depth, known == nullptr ? 1 : 0, elementAttributes + 1);
            if (why.isNotEmpty())
            {
                if (! leaveOut (why, depth, element, tag))
                    return false;
                continue;
            }
            auto& attribute = known != nullptr ? *known : addName (name);
            attribute.lastElement = serial;
            element->setAttribute (attribute.identifier, textOf (value));
            ++elementAttributes;
        }
        const bool empty = *p_ == '/';
        p_ += empty ? 2 : 1;
        if (skipping_)
        {
            if (! empty)
                ++skipDepth_;
            skipping_ = skipDepth_ > 0;
            return true;
        }
        if (empty)
        {
            if (stack_.empty())
                root_ = std::move (element);
            else
                addChild (std::move (element));
        }
        else
            stack_.push_back ({ std::move (element), {} });
        return true;
    }

    bool readCloseTag()
    {
        p_ += 2; // "</"
        auto& tag = tagBuffer_;
        if (! readName (tag))
            return false;
        skipSpaces();
        if (p_ >= end_ || *p_ != '>')
            return malformed ("expected '>' to end the close tag of " + quoted (tag));
        ++p_;
        if (skipping_)
        {
            skipping_ = --skipDepth_ > 0;
            return true;
        }
        auto open = std::move (stack_.back());
        stack_.pop_back();
        if (std::string_view (open.element->getTagName().toRawUTF8()) != tag)
            return malformed ("the close tag " + quoted (tag) + " does not match '"
                              + open.element->getTagName() + "'");
        // Put in from the last one: each is put in front in a single step,
        // where adding at the end would walk the children read so far.
        for (auto child = open.children.rbegin(); child != open.children.rend(); ++child)
            open.element->prependChildElement (child->release());
        if (stack_.empty())
            root_ = std::move (open.element);
        else
            addChild (std::move (open.element));
        return true;
    }

    // A text element (kept when not only whitespace, as JUCE's parser keeps it).
    bool addText (const std::string& text, bool keep)
    {
        if (skipping_ || ! keep)
            return true;
        const int depth = (int) stack_.size() + 1;
        ++counts_.elements;
        const auto why = limitPassed (depth - 1, 0, 0);
        if (why.isNotEmpty())
        {
            // Left out with the element at leaveOutDepth that holds it.
            if (limits_.leaveOutDepth <= 0 || depth - 1 < limits_.leaveOutDepth)
            {
                error_ = why;
                return false;
            }
            std::unique_ptr<juce::XmlElement> none;
            return leaveOut (why, depth, none, {});
        }
        addChild (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (textOf (text))));
        return true;
    }

    bool readCData()
    {
        p_ += 9; // "<![CDATA["
        const auto* after = find ("]]>");
        if (after == nullptr)
            return malformed ("unterminated CDATA section");
        const std::string text (p_, after - 3);
        p_ = after;
        return addText (text, true);
    }

    // Character data up to the next tag: comments in it are left out, CR LF
    // and a lone CR read as LF.
    bool readText()
    {
        std::string text;
        bool keep = false;
        for (;;)
        {
            if (p_ >= end_)
                return malformed ("unmatched tags");
            const char c = *p_;
            if (c == '<')
            {
                if (! startsWith ("<!--"))
                    break;
                p_ += 4;
                const auto* after = find ("-->");
                if (after == nullptr)
                    return malformed ("unterminated comment");
                p_ = after;
                continue;
            }
            if (c == '&')
            {
                const auto before = text.size();
                if (! readEntity (text))
                    return false;
                if (entityFault_.isNotEmpty())
                {
                    if (! textFault (entityFault_))
                        return false;
                    continue;
                }
                size_t length = 0;
                keep = keep || ! juce::CharacterFunctions::isWhitespace (decodeAt (text.data() + before, text.data() + text.size(), length));
                continue;
            }
            if (c == '\r')
            {
                text += '\n';
                p_ += (left() > 1 && p_[1] == '\n') ? 2 : 1;
                continue;
            }
            size_t length = 1;
            if (! keep)
                keep = ! juce::CharacterFunctions::isWhitespace (decodeAt (p_, end_, length));
            else if ((unsigned char) c >= 0x80)
                decodeAt (p_, end_, length);
            text.append (p_, length);
            p_ += length;
        }
        return addText (text, keep);
    }

    bool readDocument()
    {
        if (! skipMisc (true))
            return false;
        if (startsWith ("<!DOCTYPE"))
            return malformed ("a document type declaration, which is not read");
        if (p_ >= end_ || *p_ != '<')
        {
            error_ = "no XML document element";
            return false;
        }
        if (! readStartTag())
            return false;
        while (! stack_.empty() || skipping_)
        {
            if (stopped())
                return false;
            const auto* beforeSpace = p_;
            if (! skipMisc (false))
                return false;
            if (p_ >= end_)
                return malformed ("unmatched tags");
            if (*p_ != '<')
            {
                p_ = beforeSpace; // the text keeps its leading whitespace
                if (! readText())
                    return false;
            }
            else if (startsWith ("</"))
            {
                if (! readCloseTag())
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! readCData())
                    return false;
            }
            else if (startsWith ("<?"))
                return malformed ("a processing instruction inside an element");
            else if (startsWith ("<!"))
                return malformed ("a declaration inside an element");
            else if (! readStartTag())
                return false;
        }
        if (root_ == nullptr)
        {
            error_ = limits_.leaveOutDepth == 1 ? "the XML document element was left out" : "no XML document element";
            return false;
        }
        if (! skipMisc (true))
            return false;
        if (p_ < end_)
            return malformed ("content after the document element");
        return true;
    }
};

juce::String tooLargeText (juce::int64 bytes, juce::int64 maxBytes)
{
    return "XML text of " + juce::String (bytes) + " bytes exceeds the limit of " + juce::String (maxBytes);
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String& error, const CancelToken& stop,
                                         const Limits& limits)
{
    // The bytes as they are: getNumBytesAsUTF8 decodes, and counts short on
    // text that is not UTF-8.
    const auto* bytes = text.toRawUTF8();
    return parseBytes (bytes, std::strlen (bytes), error, stop, limits);
}

std::unique_ptr<juce::XmlElement> parseBytes (const char* bytes, size_t size, juce::String& error,
                                              const CancelToken& stop, const Limits& limits)
{
    error.clear();
    if ((juce::int64) size > limits.maxBytes)
    {
        error = tooLargeText ((juce::int64) size, limits.maxBytes);
        return {};
    }
    // A NUL would end the text early in JUCE's strings; XML never holds one.
    if (size > 0 && std::memchr (bytes, 0, size) != nullptr)
    {
        error = "XML text holds a NUL character";
        return {};
    }
    if (! isValidUtf8 (bytes, size))
    {
        error = "XML text is not valid UTF-8";
        return {};
    }
    return Reader (bytes, size, stop, limits).read (error);
}
} // namespace plinova::boundedXml
