/*
 * Turns a whole Set, or one Bank with its carts, into a canonical text and hashes that text, so
 * that equal content gives an equal fingerprint. buildContent and buildBank sort pointers to the
 * model's records and write them through CanonicalText; the finished string then goes to hashed
 * for a fingerprint or to textOf for the readable form. The Set text carries ids and Bank indexes,
 * while the Bank text leaves them out and so compares Banks by content alone. Field names, line
 * order and value formats all enter the hash, so changing any of them changes the fingerprint of
 * unchanged content.
 */
#include "model/SetFingerprint.h"

#include "model/SetModel.h"
#include "platform/Utf8Text.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace plinova::setFingerprint
{
namespace
{
    // Works on ASCII letters only, whatever the locale: "JINGLES" becomes "jingles", while the
    // bytes of an accented capital stay as they are.
    void asciiLowerInPlace (std::string& s) noexcept
    {
        for (auto& ch : s)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char> (ch - 'A' + 'a');
    }

    void appendGain (std::string& out, double value)
    {
        // std::to_chars with a precision formats the exact binary value and
        // breaks exact ties to even, independent of the C locale.
        char buffer[400];
        // The buffer has room for the largest double in fixed form: 309 digits, a sign, the point
        // and three decimals. The exact tie 0.0625 gives "0.062", as 2 is even, and -0.0004 gives
        // "-0.000".
        const auto r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 3);
        if (r.ec == std::errc())
            out.append (buffer, r.ptr);
    }

    // UTF-8 keeps every byte of a multi-byte character at 0x80 or above, so
    // only the ASCII bytes are touched.
    void appendFilePath (std::string& out, const juce::String& path)
    {
        // Only the bytes added here are rewritten, because `out` may already hold lines such as a
        // cart's name whose case must stay. "C:\Audio\Hit.WAV" is appended as "c:/audio/hit.wav".
        const auto start = out.size();
        out += path.toRawUTF8();
        for (auto i = start; i < out.size(); ++i)
        {
            auto& ch = out[i];
            if (ch == '\\')
                ch = '/';
            else if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char> (ch - 'A' + 'a');
        }
    }

    // The conversion result isn't checked, so the buffer must fit: 24 characters hold any 64-bit
    // value in base 10 or 16, but base 2 would need 32 for a 32-bit value alone.
    template <typename Integer>
    void appendInteger (std::string& out, Integer value, int base = 10)
    {
        char buffer[24];
        const auto r = std::to_chars (buffer, buffer + sizeof (buffer), value, base);
        out.append (buffer, r.ptr);
    }

    // Builds the canonical text: a first line, then "key=value" lines, one
    // line feed between lines and none after the last.
    class CanonicalText
    {
    public:
        // The first line marks the format of the text and is hashed with the rest, so changing it
        // changes both kinds of fingerprint.
        explicit CanonicalText (size_t expectedBytes) { text_.reserve (expectedBytes); text_ = "v2"; }

        // A key made of a prefix and a field name.
        CanonicalText& key (std::string_view prefix, std::string_view field)
        {
            // The line feed goes in front of the key rather than after the value, which is why the
            // text never ends in one.
            text_ += '\n';
            text_ += prefix;
            text_ += field;
            text_ += '=';
            return *this;
        }

        void integer (std::string_view prefix, std::string_view field, int32_t v) { key (prefix, field); appendInteger (text_, v); }
        void boolean (std::string_view prefix, std::string_view field, bool v) { key (prefix, field); text_ += v ? '1' : '0'; }
        void colour (std::string_view prefix, std::string_view field, uint32_t v) { key (prefix, field); appendInteger (text_, v, 16); }
        // Widening a float to double is exact, so the rounding to three decimals works on the
        // value the model really holds.
        void gain (std::string_view prefix, std::string_view field, float v) { key (prefix, field); appendGain (text_, static_cast<double> (v)); }
        void word (std::string_view prefix, std::string_view field, std::string_view v) { key (prefix, field); text_ += v; }

        // The text goes in as it stands, case and spaces included: renaming a cart from "Intro" to
        // "intro" changes the fingerprint, unlike a change of case in its file path.
        void text (std::string_view prefix, std::string_view field, const juce::String& v)
        {
            key (prefix, field);
            text_ += v.toRawUTF8();
        }

        void filePath (std::string_view prefix, std::string_view field, const juce::String& v) { key (prefix, field); appendFilePath (text_, v); }

        const std::string& str() const noexcept { return text_; }

    private:
        std::string text_;
    };

    // The head "bank." with 3 gives "bank.3.", to which the field name is added.
    std::string makePrefix (std::string_view head, int32_t a)
    {
        std::string p (head);
        appendInteger (p, a);
        p += '.';
        return p;
    }

    // The head "cart." with 2 and 7 gives "cart.2.7.".
    std::string makePrefix (std::string_view head, int32_t a, int32_t b)
    {
        auto p = makePrefix (head, a);
        appendInteger (p, b);
        p += '.';
        return p;
    }

    // The Bank lines shared by both fingerprints, after the name line.
    void appendBankSettings (CanonicalText& t, std::string_view p, const Bank& bank)
    {
        t.colour (p, "colour", bank.colour);
        t.integer (p, "gridRows", bank.gridRows);
        t.integer (p, "gridCols", bank.gridCols);
        t.integer (p, "defRoutingMode", bank.defaultRoutingMode);
        t.integer (p, "defOutBus", bank.defaultOutputBus);
        t.boolean (p, "defCueHp", bank.defaultCueToHeadphones);
        t.integer (p, "autoColMode", bank.autoColourMode);
        t.integer (p, "autoColIdx", bank.autoColourIdx);

        // A negative note means no MIDI lines at all: note -1 with channel 5 writes neither, so a
        // leftover channel doesn't alter the fingerprint. With a note set, channel 0 is still left
        // out.
        if (bank.midiNote >= 0)
        {
            t.integer (p, "midiNote", bank.midiNote);
            if (bank.midiChannel != 0)
                t.integer (p, "midiCh", bank.midiChannel);
        }
        if (bank.keyboardKey != 0)
            t.integer (p, "kbdKey", bank.keyboardKey);

        // State and value are written separately, so a changed override value alters the text even
        // when its state stays the same.
        const auto& d = bank.cartDefaults;
        t.word (p, "cart.playModeS", settingStateText (d.playModeState));
        t.word (p, "cart.playModeV", cartPlayModeText (d.playModeOverride));
        t.word (p, "cart.behaviorS", settingStateText (d.behaviorState));
        t.word (p, "cart.behaviorV", cartBehaviorText (d.behaviorOverride));
        t.word (p, "cart.concurrencyS", settingStateText (d.concurrencyState));
        t.word (p, "cart.concurrencyV", cartConcurrencyText (d.concurrencyOverride));
    }

    // The cart lines shared by both fingerprints, after the optional id line.
    void appendCartSettings (CanonicalText& t, std::string_view c, const Cart& cart)
    {
        t.text (c, "name", cart.name);
        t.filePath (c, "file", cart.filePath);
        t.gain (c, "gainDb", cart.gainDb);
        t.integer (c, "fadeIn", cart.fadeInMs);
        t.integer (c, "fadeOut", cart.fadeOutMs);
        t.integer (c, "excl", cart.exclGroup);
        t.colour (c, "colour", cart.colour);
        t.text (c, "hotkey", cart.hotkey);
        // Unlike a Bank's note, a cart's is written whatever its value, and the channel line below
        // depends on the channel alone.
        t.integer (c, "midi", cart.midiNote);
        if (cart.midiChannel != 0)
            t.integer (c, "midiCh", cart.midiChannel);
        t.text (c, "notes", cart.notes);
        t.integer (c, "follow", cart.followAction);
        t.integer (c, "trimStart", cart.trimStartMs);
        t.integer (c, "trimEnd", cart.trimEndMs);
        t.integer (c, "outBus", cart.outputBus);
        t.integer (c, "role", cart.role);
        t.integer (c, "routingMode", cart.routingMode);
        t.boolean (c, "cueHp", cart.cueToHeadphones);
        t.boolean (c, "norm", cart.normalisationEnabled);

        const auto& pb = cart.playback;
        t.word (c, "pb.playModeS", settingStateText (pb.playModeState));
        t.word (c, "pb.playModeV", cartPlayModeText (pb.playModeOverride));
        t.word (c, "pb.behaviorS", settingStateText (pb.behaviorState));
        t.word (c, "pb.behaviorV", cartBehaviorText (pb.behaviorOverride));
        t.word (c, "pb.concurrencyS", settingStateText (pb.concurrencyState));
        t.word (c, "pb.concurrencyV", cartConcurrencyText (pb.concurrencyOverride));

        // Left out when empty, so a cart without an asset id has no such line instead of a blank
        // one.
        if (cart.mediaAssetId.isNotEmpty())
            t.text (c, "mediaAssetId", cart.mediaAssetId);
    }

    CanonicalText buildContent (const SetModel& model)
    {
        // Only a size estimate that saves reallocations; 2 Banks and 10 carts reserve 256 + 1024 +
        // 7680 = 8960 bytes, and a longer text simply grows.
        CanonicalText t (256 + model.banks.size() * 512 + model.carts.size() * 768);

        const std::string_view set = "set.";
        t.word (set, "playMode", cartPlayModeText (model.cartDefaults.playMode));
        t.word (set, "behavior", cartBehaviorText (model.cartDefaults.behavior));
        t.word (set, "concurrency", cartConcurrencyText (model.cartDefaults.concurrency));
        t.integer (set, "outBus", model.routing.outputBus);
        t.boolean (set, "cueHp", model.routing.cueToHeadphones);

        std::vector<const Bank*> banks;
        banks.reserve (model.banks.size());
        for (const auto& b : model.banks)
            banks.push_back (&b);
        // Sorting makes the text independent of the order the model stores its Banks in. Banks
        // with the same index keep their stored order.
        std::stable_sort (banks.begin(), banks.end(),
                          [] (const Bank* a, const Bank* b) { return a->index < b->index; });

        for (const auto* bank : banks)
        {
            const auto p = makePrefix ("bank.", bank->index);
            t.integer (p, "id", bank->id);
            t.text (p, "name", bank->name);
            appendBankSettings (t, p, *bank);
        }

        std::vector<const Cart*> carts;
        carts.reserve (model.carts.size());
        // The pointers are borrowed for this call, and the sort and the loop below dereference
        // them, so the model must hold no null cart.
        for (const auto& c : model.carts)
            carts.push_back (c.get());
        std::stable_sort (carts.begin(), carts.end(), [] (const Cart* a, const Cart* b)
                          { return a->bankId != b->bankId ? a->bankId < b->bankId : a->slot < b->slot; });

        for (const auto* cart : carts)
        {
            // Carts are keyed by the Bank's id, while Bank lines are keyed by its index: a Bank
            // with index 0 and id 5 writes "bank.0.id=5", and its carts start with "cart.5.".
            const auto c = makePrefix ("cart.", cart->bankId, cart->slot);
            t.integer (c, "id", cart->id);
            appendCartSettings (t, c, *cart);
        }
        return t;
    }

    CanonicalText buildBank (const SetModel& model, const Bank& bank)
    {
        std::vector<const Cart*> carts;
        // The id only picks the carts and is not written, so two Banks with the same settings and
        // carts but different ids get the same text.
        for (const auto& c : model.carts)
            if (c->bankId == bank.id)
                carts.push_back (c.get());
        std::stable_sort (carts.begin(), carts.end(),
                          [] (const Cart* a, const Cart* b) { return a->slot < b->slot; });

        CanonicalText t (512 + carts.size() * 768);
        const std::string_view p = "bank.";

        // Outer spaces and ASCII case don't count in a Bank's name here: " Jingles " and "jingles"
        // give the same line. The Set text keeps the name as it is.
        std::string name (bank.name.trim().toRawUTF8());
        asciiLowerInPlace (name);
        t.word (p, "name", name);
        appendBankSettings (t, p, bank);

        for (const auto* cart : carts)
        {
            // The slot alone forms the key, as carts of one Bank need no Bank number and one would
            // tie the text to an id.
            auto c = makePrefix ("cart.", cart->slot);
            appendCartSettings (t, c, *cart);
        }
        return t;
    }

    // Hashes the UTF-8 bytes directly, without the detour through juce::String that textOf takes.
    // The prefix keeps a Set's fingerprint from ever matching a Bank's.
    juce::String hashed (const char* prefix, const std::string& text)
    {
        return juce::String (prefix) + juce::SHA256 (text.data(), text.size()).toHexString();
    }

    // The texts are built from the model's own, well-formed text.
    juce::String textOf (const std::string& bytes)
    {
        // When the bytes can't be converted the result is an empty string, not an error.
        return textFromUtf8 (bytes.data(), bytes.size()).value_or (juce::String());
    }
} // namespace

juce::String contentText (const SetModel& model)
{
    return textOf (buildContent (model).str());
}

juce::String bankText (const SetModel& model, const Bank& bank)
{
    return textOf (buildBank (model, bank).str());
}

juce::String contentFingerprint (const SetModel& model)
{
    // The text is built anew on each call and nothing is cached, so the result follows the model
    // as it is now.
    return hashed (contentPrefix, buildContent (model).str());
}

juce::String bankFingerprint (const SetModel& model, const Bank& bank)
{
    return hashed (bankPrefix, buildBank (model, bank).str());
}

juce::String formatGain (double gainDb)
{
    // Shares appendGain with the canonical text, so both show a gain in the same form.
    std::string s;
    appendGain (s, gainDb);
    return juce::String (s);
}

juce::String formatColour (uint32_t argb)
{
    std::string s;
    appendInteger (s, argb, 16);
    return juce::String (s);
}

juce::String formatFilePath (const juce::String& path)
{
    std::string s;
    appendFilePath (s, path);
    return textOf (s);
}
} // namespace plinova::setFingerprint
