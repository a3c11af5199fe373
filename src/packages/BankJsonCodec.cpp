/*
 * Turns a Bank and its carts into one JSON object and back, and checks that decoded carts fit
 * their Bank's grid. Encoding and decoding share key names, with a prefix that separates a cart's
 * own play settings from the Bank's defaults for carts. While decoding, one BankJsonIntegers
 * passes through the Bank and its carts and keeps the first refused number, so a single test at
 * the end decides whether the caller's Bank and cart list are changed. Grid placement is not part
 * of decoding: describeMisplacedCart tests it separately.
 */
#include "packages/BankJsonCodec.h"

#include "model/Bank.h"
#include "model/Cart.h"
#include "model/SetValueRanges.h"
#include "packages/PackageJsonInteger.h"

#include <algorithm>
#include <map>

namespace plinova
{
namespace
{
// juce::var has no unsigned type, so the value is widened to 64 bits. 0xFF000000 is written as
// 4278190080; as a signed 32-bit number it would come out as -16777216.
juce::int64 colourAsJson (uint32_t colour)
{
    return (juce::int64) colour; // unsigned: opaque colours are above 2^31
}

// A colour may be written unsigned (0xAARRGGBB) or as the same 32 bits read
// as a signed number; either keeps its low 32 bits.
constexpr juce::int64 colourJsonMin = PackageJsonInteger::int32Min;
constexpr juce::int64 colourJsonMax = 0xFFFFFFFFll;

// A present key reads as its value; an absent one gives the fallback.
const juce::var* bankJsonValue (const juce::var& object, const char* key)
{
    // Returning a pointer keeps an absent key apart from a present one with an empty or zero
    // value. It points into the object and must not outlive it. Something that is not an object
    // has no keys and gives nullptr.
    if (auto* dynamic = object.getDynamicObject())
        if (dynamic->hasProperty (key))
            return &dynamic->getProperty (key);
    return nullptr;
}

// Integer members are read strictly (PackageJsonInteger): the first one that
// is not a whole number in range is kept as the refusal of the whole object.
struct BankJsonIntegers
{
    // Must be set before the members of an object are read, because a refusal is worded with the
    // subject of that moment.
    juce::String subject; // "Bank \"Hits\"" or "Cue pad \"Intro\" of Bank \"Hits\""
    // Empty as long as no number has been refused. Reading goes on with fallbacks after a refusal,
    // so values read through this struct count only if this is still empty at the end.
    juce::String refusal;

    // The limits passed on are those of int32_t, so the cast cannot lose anything.
    int32_t get (const juce::var& object, const char* key, int32_t fallback)
    {
        return (int32_t) get64 (object, key, fallback, PackageJsonInteger::int32Min, PackageJsonInteger::int32Max);
    }

    // The mask makes both spellings equal: -16777216 and 4278190080 both give 0xFF000000. An
    // absent colour gives 0.
    uint32_t colour (const juce::var& object, const char* key)
    {
        return (uint32_t) ((juce::uint64) get64 (object, key, 0, colourJsonMin, colourJsonMax) & 0xFFFFFFFFull);
    }

    // A member whose field has a range rule: any whole number, for the rule.
    juce::int64 ranged (const juce::var& object, const char* key, juce::int64 fallback)
    {
        // Stays 64 bits wide so that the range rule sees the real size of the number: 4294967296
        // cut to 32 bits would turn into 0 and look valid.
        juce::int64 value = fallback;
        if (PackageJsonInteger::readSaturated (object, key, value) == PackageJsonInteger::Read::refused)
        {
            // Only the first refusal is kept; later ones must not replace the text.
            if (refusal.isEmpty())
                refusal = PackageJsonInteger::describeRefusal (subject, key, object);
            return fallback;
        }
        return value;
    }

    // Unlike ranged(), this refuses a number outside min to max instead of leaving it to a range
    // rule. The limits also go into the refusal text.
    juce::int64 get64 (const juce::var& object, const char* key, juce::int64 fallback, juce::int64 min,
                       juce::int64 max)
    {
        juce::int64 value = fallback;
        if (PackageJsonInteger::read (object, key, min, max, value) == PackageJsonInteger::Read::refused)
        {
            if (refusal.isEmpty())
                refusal = PackageJsonInteger::describeRefusal (subject, key, object, min, max);
            return fallback;
        }
        return value;
    }
};

// Uses the conversion of juce::var and is not strict like the integers: the number 1 reads as
// true, and nothing is refused.
bool bankJsonBool (const juce::var& object, const char* key, bool fallback)
{
    const auto* value = bankJsonValue (object, key);
    return value != nullptr ? (bool) *value : fallback;
}

// An absent key and an empty text look the same to the caller. A value of another type is
// converted, so the number 5 reads as "5".
juce::String bankJsonText (const juce::var& object, const char* key)
{
    const auto* value = bankJsonValue (object, key);
    return value != nullptr ? value->toString() : juce::String();
}

// The prefix lets one layout serve twice: "pb_" gives pb_play_mode_state in a cart, "cart_" gives
// cart_play_mode_state in a Bank. The suffixes must match those in readPlaySettings, or a setting
// is lost on the way back.
void writePlaySettings (juce::DynamicObject& object, const BankCartSettings& settings, const char* prefix)
{
    const juce::String p (prefix);
    object.setProperty (p + "play_mode_state", settingStateText (settings.playModeState));
    object.setProperty (p + "play_mode_override", cartPlayModeText (settings.playModeOverride));
    object.setProperty (p + "behavior_state", settingStateText (settings.behaviorState));
    object.setProperty (p + "behavior_override", cartBehaviorText (settings.behaviorOverride));
    object.setProperty (p + "concurrency_state", settingStateText (settings.concurrencyState));
    object.setProperty (p + "concurrency_override", cartConcurrencyText (settings.concurrencyOverride));
}

BankCartSettings readPlaySettings (const juce::var& object, const char* prefix)
{
    const juce::String p (prefix);
    // The pointer from toRawUTF8 belongs to a temporary string that lives until bankJsonText
    // returns, which is long enough because the result is a string of its own.
    const auto text = [&object, &p] (const char* suffix) { return bankJsonText (object, (p + suffix).toRawUTF8()); };
    BankCartSettings settings;
    settings.playModeState = parseSettingState (text ("play_mode_state"));
    // An absent key reaches the parser as an empty text, so the second argument names the value
    // meant for that case.
    settings.playModeOverride = parseCartPlayMode (text ("play_mode_override"), CartPlayMode::restart);
    settings.behaviorState = parseSettingState (text ("behavior_state"));
    settings.behaviorOverride = parseCartBehavior (text ("behavior_override"), CartBehavior::normal);
    settings.concurrencyState = parseSettingState (text ("concurrency_state"));
    settings.concurrencyOverride = parseCartConcurrency (text ("concurrency_override"), CartConcurrency::multi);
    return settings;
}

// Writes what a user sets on a cart but none of the measured levels, which decodeCart resets. The
// returned var owns the object. A key added here needs its counterpart in decodeCart.
juce::var encodeCart (const Cart& cart)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("slot", cart.slot);
    object->setProperty ("name", cart.name);
    object->setProperty ("file_path", cart.filePath);
    object->setProperty ("media_asset_id", cart.mediaAssetId);
    object->setProperty ("gain_db", (double) cart.gainDb);
    object->setProperty ("fade_in_ms", cart.fadeInMs);
    object->setProperty ("fade_out_ms", cart.fadeOutMs);
    object->setProperty ("excl_group", cart.exclGroup);
    object->setProperty ("colour", colourAsJson (cart.colour));
    object->setProperty ("name_font_size", setValueRanges::nameFontSize (cart.nameFontSize));
    object->setProperty ("hotkey", cart.hotkey);
    object->setProperty ("midi_note", cart.midiNote);
    object->setProperty ("midi_channel", cart.midiChannel);
    object->setProperty ("notes", cart.notes);
    object->setProperty ("follow_action", cart.followAction);
    object->setProperty ("trim_start_ms", cart.trimStartMs);
    object->setProperty ("trim_end_ms", cart.trimEndMs);
    object->setProperty ("output_bus", cart.outputBus);
    object->setProperty ("role", cart.role);
    object->setProperty ("routing_mode", cart.routingMode);
    object->setProperty ("cue_to_hp", cart.cueToHeadphones);
    object->setProperty ("normalisation", cart.normalisationEnabled);
    writePlaySettings (*object, cart.playback, "pb_");
    return juce::var (object);
}

// Does not report failure itself: a refused number is noted in integers, the cart goes on with the
// fallback, and decodeBankJson throws the cart away afterwards. Each absent key has its own
// default, for example 250 for fade_out_ms.
Cart decodeCart (const juce::var& object, BankJsonIntegers& integers)
{
    Cart cart; // id and bank id -1, LUFS unset, analysis not valid
    cart.slot = integers.get (object, "slot", 0);
    cart.name = bankJsonText (object, "name");
    cart.filePath = bankJsonText (object, "file_path");
    cart.mediaAssetId = bankJsonText (object, "media_asset_id");
    // Numbers with a range are kept in it as the Set file reader keeps them.
    const auto* gain = bankJsonValue (object, "gain_db");
    // Gain may have a fraction, so it does not pass through the integer reader and cannot cause a
    // refusal. An absent gain counts as 0.0.
    cart.gainDb = setValueRanges::gainDb (gain != nullptr ? (double) *gain : 0.0);
    cart.fadeInMs = setValueRanges::milliseconds (integers.ranged (object, "fade_in_ms", 0), 0);
    cart.fadeOutMs = setValueRanges::milliseconds (integers.ranged (object, "fade_out_ms", 250), 0);
    cart.exclGroup = integers.get (object, "excl_group", 0);
    cart.colour = integers.colour (object, "colour");
    cart.nameFontSize = setValueRanges::nameFontSize (integers.ranged (object, "name_font_size", 0));
    cart.hotkey = bankJsonText (object, "hotkey");
    cart.midiNote = integers.get (object, "midi_note", -1);
    cart.midiChannel = integers.get (object, "midi_channel", 0);
    cart.notes = bankJsonText (object, "notes");
    cart.followAction = integers.get (object, "follow_action", 0);
    cart.trimStartMs = setValueRanges::milliseconds (integers.ranged (object, "trim_start_ms", 0), 0);
    // The fallback and the second argument are -1 here, while the start of the trim uses 0 for
    // both.
    cart.trimEndMs = setValueRanges::milliseconds (integers.ranged (object, "trim_end_ms", -1), -1);
    cart.outputBus = integers.get (object, "output_bus", 0);
    cart.role = integers.get (object, "role", 0);
    cart.routingMode = integers.get (object, "routing_mode", 0);
    cart.cueToHeadphones = bankJsonBool (object, "cue_to_hp", false);
    cart.normalisationEnabled = bankJsonBool (object, "normalisation", true);
    cart.playback = readPlaySettings (object, "pb_");
    // The object carries no measurements, so the cart starts as not analysed rather than with
    // levels that belong to nothing.
    cart.analysisValid = false;
    cart.peakDb = cart.rmsDb = cart.truePeakDb = cart.suggestedGainDb = 0.0f;
    cart.lufsDb = Cart::lufsUnset;
    return cart;
}

// A name as a refusal quotes it: a name of a megabyte is cut short.
juce::String quotedBankJsonName (const juce::String& name)
{
    // A name of 60 characters is quoted whole; one of 61 loses its last character and gets "..."
    // instead.
    constexpr int longest = 60;
    return "\"" + (name.length() > longest ? name.substring (0, longest) + "..." : name) + "\"";
}
} // namespace

// Null carts are allowed and left out of the list. The others are written in slot order whatever
// order the caller has them in. Neither the Bank nor the carts are changed.
juce::var encodeBankJson (const Bank& bank, const std::vector<const Cart*>& carts)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", 1);
    object->setProperty ("name", bank.name);
    object->setProperty ("colour", colourAsJson (bank.colour));
    object->setProperty ("grid_rows", bank.gridRows);
    object->setProperty ("grid_cols", bank.gridCols);
    object->setProperty ("default_routing_mode", bank.defaultRoutingMode == SettingState::override ? 1 : 0);
    object->setProperty ("default_output_bus", bank.defaultOutputBus);
    object->setProperty ("default_cue_to_hp", bank.defaultCueToHeadphones);
    object->setProperty ("auto_colour_mode", bank.autoColourMode);
    object->setProperty ("auto_colour_idx", bank.autoColourIdx);
    object->setProperty ("midi_note", bank.midiNote);
    object->setProperty ("midi_channel", bank.midiChannel);
    object->setProperty ("keyboard_key", bank.keyboardKey);
    writePlaySettings (*object, bank.cartDefaults, "cart_");
    object->setProperty ("bank_fingerprint", bank.bankFingerprint);
    object->setProperty ("source_stable_bank_id", bank.stableBankId);

    // Only the pointers are copied and sorted, as the caller's vector is const. std::sort promises
    // no order for two carts with the same slot.
    auto sorted = carts;
    std::sort (sorted.begin(), sorted.end(), [] (const Cart* a, const Cart* b) {
        // Two nulls compare as equal and a null never comes before a cart. std::sort needs such a
        // consistent rule, and a null must not be dereferenced for its slot.
        if (a == nullptr || b == nullptr)
            return a != nullptr && b == nullptr; // nulls last; they are skipped anyway
        return a->slot < b->slot;
    });
    juce::Array<juce::var> list;
    for (const auto* cart : sorted)
        if (cart != nullptr)
            list.add (encodeCart (*cart));
    object->setProperty ("carts", list);
    return juce::var (object);
}

// On success the Bank is replaced and the decoded carts are added after those already in carts. On
// false both are as before: an empty refusal means the JSON is not an object, a filled one names
// the number that was refused. The refusal pointer may be null.
bool decodeBankJson (const juce::var& json, Bank& bank, std::vector<Cart>& carts, juce::String* refusal)
{
    if (refusal != nullptr)
        refusal->clear();
    // juce::var counts an array as an object; only a JSON object will do.
    if (json.getDynamicObject() == nullptr)
        return false;

    // Decoded aside, so a refused object changes nothing.
    auto decoded = bank;
    BankJsonIntegers integers;
    // The name is read first because the subject of a refusal quotes it.
    decoded.name = bankJsonText (json, "name");
    integers.subject = "Bank " + quotedBankJsonName (decoded.name);
    decoded.colour = integers.colour (json, "colour");
    // An absent grid size gives 4 rows and 6 columns, which then pass through the same range rules
    // as sizes that were written.
    decoded.gridRows = setValueRanges::gridRows (integers.ranged (json, "grid_rows", 4));
    decoded.gridCols = setValueRanges::gridColumns (integers.ranged (json, "grid_cols", 6));
    // Only 1 stays 1; another whole number, such as 7, becomes 0. An absent key counts as 1.
    decoded.defaultRoutingMode = integers.get (json, "default_routing_mode", 1) == 1 ? 1 : 0;
    decoded.defaultOutputBus = integers.get (json, "default_output_bus", 0);
    decoded.defaultCueToHeadphones = bankJsonBool (json, "default_cue_to_hp", false);
    decoded.autoColourMode = setValueRanges::autoColourMode (integers.ranged (json, "auto_colour_mode", 1));
    decoded.autoColourIdx = setValueRanges::autoColourIndex (integers.ranged (json, "auto_colour_idx", 0));
    decoded.midiNote = integers.get (json, "midi_note", -1);
    decoded.midiChannel = integers.get (json, "midi_channel", 0);
    decoded.keyboardKey = integers.get (json, "keyboard_key", 0);
    decoded.cartDefaults = readPlaySettings (json, "cart_");
    // The object's source_stable_bank_id is not read. As decoded began as a copy of bank,
    // stableBankId keeps the value the caller passed in.
    decoded.bankFingerprint = bankJsonText (json, "bank_fingerprint");

    std::vector<Cart> decodedCarts;
    // Without a "carts" array the Bank is still accepted, with no cue pads. The var returned here
    // is temporary, but it shares its array with json, which keeps the list alive during the loop.
    if (const auto* list = json.getProperty ("carts", {}).getArray())
    {
        decodedCarts.reserve ((size_t) list->size());
        // Stops at the first refusal. One found among the Bank's own members means that no cart is
        // decoded at all.
        for (int i = 0; i < list->size() && integers.refusal.isEmpty(); ++i)
        {
            const auto& element = list->getReference (i);
            // An element that is not an object is passed over without refusing the Bank.
            if (element.getDynamicObject() == nullptr)
                continue;
            const auto name = bankJsonText (element, "name");
            // An unnamed pad is known by its place in the list, counted from 1 with skipped
            // elements included: the third element is "Cue pad number 3".
            integers.subject = (name.isNotEmpty() ? "Cue pad " + quotedBankJsonName (name)
                                                  : "Cue pad number " + juce::String (i + 1))
                               + " of Bank " + quotedBankJsonName (decoded.name);
            decodedCarts.push_back (decodeCart (element, integers));
        }
    }

    // One test covers the Bank and its carts, since they share integers. It has to stay ahead of
    // the first change to bank or carts.
    if (integers.refusal.isNotEmpty())
    {
        if (refusal != nullptr)
            *refusal = integers.refusal;
        return false;
    }
    bank = std::move (decoded);
    // Grows the list once for both the carts already there and the new ones.
    carts.reserve (carts.size() + decodedCarts.size());
    for (auto& cart : decodedCarts)
        carts.push_back (std::move (cart));
    return true;
}

// Returns an empty text when each cart has a slot of its own inside the grid, otherwise a message
// about the first cart that does not. Nothing is moved or corrected.
juce::String describeMisplacedCart (const Bank& bank, const std::vector<Cart>& carts)
{
    // Multiplied in 64 bits so that large sides cannot overflow. A grid of 4 x 6 has 24 slots, so
    // 0 to 23 are valid and 24 is reported.
    const auto slotCount = juce::int64 (bank.gridRows) * bank.gridCols;
    // Remembers the first cart seen in each slot. The pointers refer to elements of carts, which
    // does not change during the call.
    std::map<int32_t, const Cart*> bySlot;
    for (const auto& cart : carts)
    {
        if (cart.slot < 0 || cart.slot >= slotCount)
            return "Cue pad \"" + cart.name + "\" of Bank \"" + bank.name + "\" is in slot " + juce::String (cart.slot)
                   + ", outside the Bank's " + juce::String (bank.gridRows) + " x " + juce::String (bank.gridCols)
                   + " grid.";
        // emplace leaves an existing entry alone, so on a clash it->second is still the earlier
        // cart and the message can name both.
        const auto [it, added] = bySlot.emplace (cart.slot, &cart);
        if (! added)
            return "Cue pads \"" + it->second->name + "\" and \"" + cart.name + "\" of Bank \"" + bank.name
                   + "\" are both in slot " + juce::String (cart.slot) + ".";
    }
    return {};
}
} // namespace plinova
