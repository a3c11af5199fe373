/*
 * Pins the default values of the Cart and Bank records, the text forms of their settings, and the
 * rule that works out which settings a cart plays with. That rule looks at three levels: the cart,
 * then its Bank, then the Set, and the first level whose state is "override" decides. The tests
 * run on plain in-memory records: they change a field, resolve again and compare, so the result
 * has to follow the current values.
 */
#include <gtest/gtest.h>

#include "model/Bank.h"
#include "model/Cart.h"
#include "model/CartPlaySettings.h"
#include "model/EffectiveCartSettings.h"
#include "model/SetModel.h"

namespace plinova
{
TEST (CartBankRecords, DefaultCartAndBankValues)
{
    const Cart cart;
    EXPECT_EQ (cart.id, -1);
    EXPECT_EQ (cart.bankId, -1);
    EXPECT_EQ (cart.fadeOutMs, 250);
    EXPECT_EQ (cart.trimEndMs, -1);
    // MIDI notes run from 0 to 127, so -1 can stand for none, while 0 would be a real note.
    EXPECT_EQ (cart.midiNote, -1);
    EXPECT_EQ (cart.colour, 0xFF2E2E33u);
    EXPECT_FLOAT_EQ (cart.lufsDb, -200.0f);
    EXPECT_TRUE (cart.normalisationEnabled);
    // Compares the whole settings struct at once with a default one.
    EXPECT_EQ (cart.playback, BankCartSettings {});

    const Bank bank;
    EXPECT_EQ (bank.id, -1);
    EXPECT_EQ (bank.colour, 0xFFE23B36u);
    EXPECT_EQ (bank.gridRows, 4);
    EXPECT_EQ (bank.gridCols, 6);
    EXPECT_EQ (bank.autoColourMode, 1);
    EXPECT_EQ (bank.midiNote, -1);
    EXPECT_EQ (bank.keyboardKey, 0);

    const SetCartDefaults defaults;
    EXPECT_EQ (defaults.playMode, CartPlayMode::restart);
    EXPECT_EQ (defaults.behavior, CartBehavior::normal);
    EXPECT_EQ (defaults.concurrency, CartConcurrency::single);
}

TEST (CartBankRecords, MakeDefaultBankNamesAndColoursFromTheWheel)
{
    struct Case { int index; int id; const char* name; uint32_t colour; };
    // The name is index + 1 and the colour repeats every 20 indexes, so 0 and 20 match, as do 19
    // and 39. Negative indexes wrap to the end of the wheel: -1 and -21 both land on 19. A plain %
    // in C++ would give -1 there. The id is passed through and has no part in the name or colour.
    const Case cases[] = {
        { 0, 1, "Bank 1", 0xFFD95252u },
        { 3, 4, "Bank 4", 0xFFD9CB52u },
        { 19, 5, "Bank 20", 0xFFD9527Au },
        { 20, 21, "Bank 21", 0xFFD95252u },
        { 39, 40, "Bank 40", 0xFFD9527Au },
        { -1, 7, "Bank 0", 0xFFD9527Au },
        { -21, 7, "Bank -20", 0xFFD9527Au },
    };
    for (const auto& c : cases)
    {
        const auto bank = makeDefaultBank (c.index, c.id);
        EXPECT_EQ (bank.index, c.index);
        EXPECT_EQ (bank.id, c.id);
        EXPECT_EQ (bank.name, juce::String (c.name));
        EXPECT_EQ (bank.colour, c.colour) << c.index;
        EXPECT_EQ (bank.gridRows * bank.gridCols, 24);
        EXPECT_TRUE (bank.stableBankId.isEmpty());
    }
}

TEST (CartBankRecords, TextFormsParseExactlyAndWriteTheReverse)
{
    // The second argument is the fallback for text that does not match. In the matching cases it
    // differs from the right answer, so a parser that merely returned it would fail.
    EXPECT_EQ (parseCartPlayMode ("restart", 2), 0);
    EXPECT_EQ (parseCartPlayMode ("piano", 0), 1);
    EXPECT_EQ (parseCartPlayMode ("toggle", 0), 2);
    // Case and spaces count: "Piano" is not "piano", so the fallback 2 comes back.
    EXPECT_EQ (parseCartPlayMode ("Piano", 2), 2);
    EXPECT_EQ (parseCartPlayMode (" piano", 0), 0);
    EXPECT_EQ (parseCartBehavior ("looped", 0), 1);
    EXPECT_EQ (parseCartBehavior ("normal", 1), 0);
    EXPECT_EQ (parseCartBehavior ("", 0), 0);
    EXPECT_EQ (parseCartConcurrency ("single", 0), 1);
    EXPECT_EQ (parseCartConcurrency ("multi", 1), 0);
    EXPECT_EQ (parseCartConcurrency ("Single", 0), 0);
    // This parser takes no fallback: text that does not match, such as "Override", reads as 0,
    // inherit.
    EXPECT_EQ (parseSettingState ("override"), 1);
    EXPECT_EQ (parseSettingState ("inherit"), 0);
    EXPECT_EQ (parseSettingState ("Override"), 0);

    EXPECT_STREQ (cartPlayModeText (1), "piano");
    EXPECT_STREQ (cartPlayModeText (2), "toggle");
    // A number outside the known range is written as the text of value 0, as with 7 here and -1 or
    // 2 below.
    EXPECT_STREQ (cartPlayModeText (7), "restart");
    EXPECT_STREQ (cartBehaviorText (1), "looped");
    EXPECT_STREQ (cartBehaviorText (-1), "normal");
    EXPECT_STREQ (cartConcurrencyText (1), "single");
    EXPECT_STREQ (cartConcurrencyText (2), "multi");
    EXPECT_STREQ (settingStateText (1), "override");
    EXPECT_STREQ (settingStateText (2), "inherit");

    // The fallback -1 is no valid mode, so a text that failed to parse cannot pass as a round
    // trip.
    for (int v = 0; v <= 2; ++v)
        EXPECT_EQ (parseCartPlayMode (cartPlayModeText (v), -1), v);
}

// The inherit/override rule, level by level.
class EffectiveSettingsTest : public ::testing::Test
{
protected:
    Cart cart;
    // Not tied to the cart by id: the tests hand the Bank to resolve directly, or null for none.
    Bank bank = makeDefaultBank (0, 1);
    SetCartDefaults set { CartPlayMode::restart, CartBehavior::normal, CartConcurrency::single };
    SetOutputRoutingDefaults routing;

    // Reads the fixture's members at each call, so a test can change one and resolve again.
    EffectiveCartSettings resolve (const Bank* b) { return resolveEffectiveCartSettings (cart, b, set, routing); }
};

TEST_F (EffectiveSettingsTest, CartOverridesBankOverridesSet)
{
    // Cart and Bank both inherit at first, so the Set's value comes through.
    EXPECT_EQ (resolve (&bank).playMode, CartPlayMode::restart);

    bank.cartDefaults.playModeState = SettingState::override;
    bank.cartDefaults.playModeOverride = CartPlayMode::toggle;
    EXPECT_EQ (resolve (&bank).playMode, CartPlayMode::toggle);

    cart.playback.playModeState = SettingState::override;
    cart.playback.playModeOverride = CartPlayMode::piano;
    EXPECT_EQ (resolve (&bank).playMode, CartPlayMode::piano);

    // Only the state 1 overrides: a state of 2 inherits from the Bank.
    cart.playback.playModeState = 2;
    // The cart still holds piano, but with state 2 it is skipped and the Bank's toggle decides.
    EXPECT_EQ (resolve (&bank).playMode, CartPlayMode::toggle);

    // Without a Bank, the Bank level inherits.
    EXPECT_EQ (resolve (nullptr).playMode, CartPlayMode::restart);
}

TEST_F (EffectiveSettingsTest, InheritingLevelsKeepValuesThatAreNeverRead)
{
    cart.playback.behaviorOverride = CartBehavior::looped;      // state Inherit
    bank.cartDefaults.concurrencyOverride = CartConcurrency::multi; // state Inherit
    // looped and multi are stored above, but their states still say inherit, so the Set's normal
    // and single win.
    const auto e = resolve (&bank);
    EXPECT_EQ (e.behavior, CartBehavior::normal);
    EXPECT_EQ (e.concurrency, CartConcurrency::single);

    bank.cartDefaults.behaviorState = SettingState::override;
    bank.cartDefaults.behaviorOverride = CartBehavior::looped;
    cart.playback.concurrencyState = SettingState::override;
    cart.playback.concurrencyOverride = CartConcurrency::multi;
    // Each setting is resolved on its own: behavior now comes from the Bank and concurrency from
    // the cart.
    const auto e2 = resolve (&bank);
    EXPECT_EQ (e2.behavior, CartBehavior::looped);
    EXPECT_EQ (e2.concurrency, CartConcurrency::multi);
}

TEST_F (EffectiveSettingsTest, RoutingRuleAndPhoneBusDropsHeadphoneCue)
{
    routing = { OutputBus::master, true };
    auto e = resolve (&bank);
    EXPECT_EQ (e.outputBus, 0);
    EXPECT_TRUE (e.cueToHeadphones);

    bank.defaultRoutingMode = SettingState::override;
    bank.defaultOutputBus = OutputBus::phone;
    bank.defaultCueToHeadphones = true;
    e = resolve (&bank);
    EXPECT_EQ (e.outputBus, OutputBus::phone);
    // The Bank asks for the cue, but the phone bus turns it off whatever the level says.
    EXPECT_FALSE (e.cueToHeadphones);

    cart.routingMode = SettingState::override;
    cart.outputBus = OutputBus::master;
    cart.cueToHeadphones = false;
    // Bus and cue come from the same level: the cart's false stands, although the Set and the Bank
    // both say true.
    e = resolve (&bank);
    EXPECT_EQ (e.outputBus, OutputBus::master);
    EXPECT_FALSE (e.cueToHeadphones);

    // Only state 1 overrides, so the cart's master bus is ignored and the Bank's phone bus
    // returns.
    cart.routingMode = 3; // not an override
    e = resolve (&bank);
    EXPECT_EQ (e.outputBus, OutputBus::phone);
}

TEST (EffectiveSettings, ModelOverloadFindsTheBankById)
{
    SetModel model;
    auto* cart = model.getOrCreateCart (2, 5);
    model.banks[2].cartDefaults.concurrencyState = SettingState::override;
    model.banks[2].cartDefaults.concurrencyOverride = CartConcurrency::multi;
    // No Bank is passed here; this overload has to find it in the model from the cart's bankId.
    EXPECT_EQ (resolveEffectiveCartSettings (model, *cart).concurrency, CartConcurrency::multi);

    auto* orphan = model.getOrCreateCart (9, 0);
    // With bankId -1 no Bank is found, so the cart falls through to the model's Set defaults
    // instead of failing.
    EXPECT_EQ (orphan->bankId, -1);
    EXPECT_EQ (resolveEffectiveCartSettings (model, *orphan).concurrency, CartConcurrency::single);
}
} // namespace plinova
