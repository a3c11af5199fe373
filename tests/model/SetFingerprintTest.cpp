/*
 * Pins the exact text and digest of the Set and Bank fingerprints, then checks which edits move
 * them. contentText and bankText turn a model into lines of key=value text, and the compute
 * methods on SetModel give the digest with its prefix, fp2 or bankfp2. The first tests compare the
 * text, and the gain, colour and path formats inside it, with fixed strings. The fixture tests
 * edit one small model and compare digests before and after. A changed key, line order or format
 * in the text of the pinned models alters the digests expected here.
 */
#include <gtest/gtest.h>

#include "model/SetFingerprint.h"
#include "model/SetModel.h"

#include <functional>

namespace plinova
{
namespace
{
    juce::StringArray linesOf (const juce::String& text)
    {
        juce::StringArray lines;
        lines.addTokens (text, "\n", {});
        return lines;
    }

    // End the prefix with = or a dot: bank.1.midi would count midiNote and midiCh lines alike, and
    // bank.1 would also match bank.10.
    int countLinesStartingWith (const juce::String& text, const juce::String& prefix)
    {
        int n = 0;
        for (const auto& line : linesOf (text))
            if (line.startsWith (prefix))
                ++n;
        return n;
    }
} // namespace

TEST (SetFingerprint, NewSetHasTheKnownTextAndDigest)
{
    const SetModel model;
    const auto text = setFingerprint::contentText (model);
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_FALSE (text.endsWithChar ('\n'));

    const auto lines = linesOf (text);
    // The version line, 5 Set lines and 16 for each of 4 Banks make 70; a new Set adds no cart or
    // trigger lines. Bank 0 fills entries 6 to 21, so entry 21 checked below is its last.
    ASSERT_EQ (lines.size(), 1 + 5 + 4 * 16);
    EXPECT_EQ (lines[0], juce::String ("v2"));
    EXPECT_EQ (lines[1], juce::String ("set.playMode=restart"));
    EXPECT_EQ (lines[3], juce::String ("set.concurrency=single"));
    EXPECT_EQ (lines[5], juce::String ("set.cueHp=0"));
    // The key carries the Bank's index, from 0, while the value is its id, here 1.
    EXPECT_EQ (lines[6], juce::String ("bank.0.id=1"));
    EXPECT_EQ (lines[7], juce::String ("bank.0.name=Bank 1"));
    EXPECT_EQ (lines[8], juce::String ("bank.0.colour=ffd95252"));
    EXPECT_EQ (lines[21], juce::String ("bank.0.cart.concurrencyV=multi"));
    EXPECT_EQ (countLinesStartingWith (text, "bank.3."), 16);

    // Digest of the text above, worked out independently.
    EXPECT_EQ (model.computeContentFingerprint(),
               juce::String ("fp2:7ffaffd8e7c2aa0a8f5d531c6c8b0868a03a99f0cd44e2c8ffcb38f463aee94b"));
}

TEST (SetFingerprint, BankFingerprintHasTheKnownDigest)
{
    SetModel model;
    auto* cart = model.getOrCreateCart (0, 2);
    cart->name = "Kick";
    cart->filePath = "C:\\Audio\\KICK.wav";
    cart->gainDb = -3.5f;
    cart->mediaAssetId = "asset-1";

    const auto text = setFingerprint::bankText (model, model.banks[0]);
    // Bank text leaves the Bank id out of cart keys, so this is cart.2.name where the Set text has
    // cart.1.2.name. The newlines at both ends pin whole, adjacent lines in this order.
    EXPECT_TRUE (text.contains ("\ncart.2.name=Kick\ncart.2.file=c:/audio/kick.wav\ncart.2.gainDb=-3.500\n"));
    EXPECT_FALSE (text.contains ("cart.2.id="));
    EXPECT_TRUE (text.endsWith ("\ncart.2.mediaAssetId=asset-1"));
    EXPECT_EQ (model.computeBankFingerprint (model.banks[0]),
               juce::String ("bankfp2:b57bee849fe766b458c1ef4cf40cbd472ff03c25a992628465186524e6df590e"));
}

TEST (SetFingerprint, CartLinesFollowTheFieldOrder)
{
    SetModel model;
    auto* cart = model.getOrCreateCart (1, 4);
    // The newline goes into the text unescaped, so the name spans two lines in the expected
    // string.
    cart->name = "a=b\nc";
    cart->midiChannel = 3;
    // These fill state and value in pairs: 1, 2 gives override and toggle; 2, 1 gives inherit and
    // looped; 1, 0 gives override and multi. The value is written even where the state is inherit.
    cart->playback = { 1, 2, 2, 1, 1, 0 };

    const auto text = setFingerprint::contentText (model);
    // Cart keys hold the Bank's id, not its index: the Bank at index 1 has id 2, so slot 4 becomes
    // cart.2.4.
    const auto start = text.indexOf ("cart.2.4.id=");
    ASSERT_GE (start, 0);
    EXPECT_EQ (text.substring (start),
               juce::String ("cart.2.4.id=1\n"
                             "cart.2.4.name=a=b\nc\n"
                             "cart.2.4.file=\n"
                             "cart.2.4.gainDb=0.000\n"
                             "cart.2.4.fadeIn=0\n"
                             "cart.2.4.fadeOut=250\n"
                             "cart.2.4.excl=0\n"
                             "cart.2.4.colour=ff2e2e33\n"
                             "cart.2.4.hotkey=\n"
                             "cart.2.4.midi=-1\n"
                             "cart.2.4.midiCh=3\n"
                             "cart.2.4.notes=\n"
                             "cart.2.4.follow=0\n"
                             "cart.2.4.trimStart=0\n"
                             "cart.2.4.trimEnd=-1\n"
                             "cart.2.4.outBus=0\n"
                             "cart.2.4.role=0\n"
                             "cart.2.4.routingMode=0\n"
                             "cart.2.4.cueHp=0\n"
                             "cart.2.4.norm=1\n"
                             "cart.2.4.pb.playModeS=override\n"
                             "cart.2.4.pb.playModeV=toggle\n"
                             "cart.2.4.pb.behaviorS=inherit\n"
                             "cart.2.4.pb.behaviorV=looped\n"
                             "cart.2.4.pb.concurrencyS=override\n"
                             "cart.2.4.pb.concurrencyV=multi"));
}

TEST (SetFingerprint, OptionalTriggerLines)
{
    SetModel model;
    auto& bank = model.banks[1];
    auto* cart = model.getOrCreateCart (1, 0);

    struct Case { int bankNote; int bankCh; int bankKey; int cartNote; int cartCh; const char* present; const char* absent; };
    // A Bank's note is left out at -1, its channel at 0 or when there is no note, and its key at
    // 0. A cart keeps its midi line even at -1, and writes its channel without a note too, as the
    // row ending in -1, 3 shows. The third and fourth rows share their input because a row holds
    // just one absent prefix.
    const Case cases[] = {
        { 60, 0, 0, -1, 0, "bank.1.midiNote=60", "bank.1.midiCh=" },
        { 0, 2, 0, -1, 0, "bank.1.midiCh=2", "bank.1.kbdKey=" },
        { -1, 5, 0, -1, 0, "cart.2.0.midi=-1", "bank.1.midiNote=" },
        { -1, 5, 0, -1, 0, "cart.2.0.midi=-1", "bank.1.midiCh=" },
        { -1, 0, 112, -1, 0, "bank.1.kbdKey=112", "cart.2.0.midiCh=" },
        { -1, 0, 0, -1, 3, "cart.2.0.midiCh=3", "bank.1.kbdKey=" },
        { -1, 0, 0, 64, 0, "cart.2.0.midi=64", "cart.2.0.midiCh=" },
    };
    for (const auto& c : cases)
    {
        bank.midiNote = c.bankNote;
        bank.midiChannel = c.bankCh;
        bank.keyboardKey = c.bankKey;
        cart->midiNote = c.cartNote;
        cart->midiChannel = c.cartCh;
        const auto lines = linesOf (setFingerprint::contentText (model));
        EXPECT_TRUE (lines.contains (c.present)) << c.present;
        EXPECT_EQ (countLinesStartingWith (lines.joinIntoString ("\n"), c.absent), 0) << c.absent;
    }

    // The Bank fingerprint follows the same conditions.
    bank.midiNote = 60;
    bank.midiChannel = 0;
    auto bankLines = linesOf (setFingerprint::bankText (model, bank));
    EXPECT_TRUE (bankLines.contains ("bank.midiNote=60"));
    EXPECT_EQ (countLinesStartingWith (bankLines.joinIntoString ("\n"), "bank.midiCh="), 0);
}

TEST (SetFingerprint, GainFormatsHalfToEvenOnTheExactValue)
{
    struct Case { double value; const char* text; };
    // Ties at three decimals exist only for odd multiples of 1/16, such as 0.0625 (to 0.062) and
    // 0.1875 (to 0.188). Other values go to the nearer side by what the binary number really
    // holds: 1.0005 is stored just below the half and drops to 1.000. The sign stays on a result
    // of zero, so 0.0 and -0.0 give different text.
    const Case cases[] = {
        { 0.0, "0.000" },
        { -0.0, "-0.000" },
        { -6.0, "-6.000" },
        { -3.5, "-3.500" },
        { 1.25, "1.250" },
        { static_cast<double> (0.0005f), "0.001" },  // 0.000500000024
        { static_cast<double> (2.0005f), "2.000" },  // 2.000499964
        { 0.0625, "0.062" },                          // exact tie: to even
        { 0.1875, "0.188" },
        { -0.0625, "-0.062" },
        { 2.5625, "2.562" },
        { static_cast<double> (-0.0001f), "-0.000" },
        { 0.0015, "0.002" },                          // 0.00150000000000000003
        { 1.0005, "1.000" },                          // 1.000499999999999945
        { static_cast<double> (12.3456f), "12.346" },
        { 1.0e10, "10000000000.000" },
        { static_cast<double> (-100.0f), "-100.000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (setFingerprint::formatGain (c.value), juce::String (c.text)) << c.value;

    SetModel model;
    model.getOrCreateCart (0, 0)->gainDb = 0.0005f;
    EXPECT_TRUE (setFingerprint::contentText (model).contains ("\ncart.1.0.gainDb=0.001\n"));
}

TEST (SetFingerprint, ColourAndPathFormats)
{
    // Lowercase hex with no padding: 0x00000A0B loses its leading zeros, and 0 still gives one
    // digit.
    EXPECT_EQ (setFingerprint::formatColour (0xFFE23B36u), juce::String ("ffe23b36"));
    EXPECT_EQ (setFingerprint::formatColour (0x00000A0Bu), juce::String ("a0b"));
    EXPECT_EQ (setFingerprint::formatColour (0), juce::String ("0"));

    EXPECT_EQ (setFingerprint::formatFilePath ("D:\\Cues\\Intro.WAV"), juce::String ("d:/cues/intro.wav"));
    // Only A to Z are lowered.
    EXPECT_EQ (setFingerprint::formatFilePath (juce::CharPointer_UTF8 ("/M\xc3\x9cSIK/\xc3\x84rger.mp3")),
               juce::String (juce::CharPointer_UTF8 ("/m\xc3\x9csik/\xc3\x84rger.mp3")));

    SetModel a, b;
    a.getOrCreateCart (0, 0)->filePath = "C:\\Audio\\Jingle.wav";
    b.getOrCreateCart (0, 0)->filePath = "c:/audio/JINGLE.wav";
    EXPECT_EQ (a.computeContentFingerprint(), b.computeContentFingerprint());
    EXPECT_EQ (a.computeBankFingerprint (a.banks[0]), b.computeBankFingerprint (b.banks[0]));
}

// A model with two Banks of content, to see what each edit does to both
// fingerprints.
class FingerprintCoverageTest : public ::testing::Test
{
protected:
    SetModel model;

    // Bank 0 gets three carts, so the edited one in slot 5 has neighbours on both sides. The cart
    // in Bank 1 lets a test change content that Bank 0's fingerprint must not see.
    void SetUp() override
    {
        for (int slot : { 0, 5, 11 })
        {
            auto* c = model.getOrCreateCart (0, slot);
            c->name = "Cue " + juce::String (slot);
            c->filePath = "/audio/cue" + juce::String (slot) + ".wav";
            c->mediaAssetId = "asset-" + juce::String (slot);
        }
        model.getOrCreateCart (1, 2)->name = "Other";
    }

    struct Prints { juce::String content, bank0; };
    // findBank goes by the Bank's index, not its place in the vector; the storage order test
    // relies on this after reversing the Banks.
    Prints prints() const { return { model.computeContentFingerprint(), model.computeBankFingerprint (*model.findBank (0)) }; }
    // Looks the cart up again on each call and dereferences it unchecked, so slot 5 must exist in
    // Bank 0.
    Cart& cart() { return *model.findCart (0, 5); }
    Bank& bank() { return *model.findBank (0); }
};

TEST_F (FingerprintCoverageTest, FieldsOutsideTheFingerprintLeaveItUnchanged)
{
    // The edits pile up on one model and are measured against the prints taken before the first,
    // so one that leaks makes later rows fail too. The stored fingerprints are among these fields:
    // saving a digest in the model must not change the next one.
    const std::pair<const char*, std::function<void()>> edits[] = {
        { "nameFontSize", [&] { cart().nameFontSize = 32; } },
        { "loudness", [&] { auto& c = cart(); c.analysisValid = true; c.peakDb = -1.0f; c.rmsDb = -12.0f; c.lufsDb = -16.0f; c.truePeakDb = -0.5f; c.suggestedGainDb = 2.0f; } },
        { "displayName", [&] { model.setDisplayName ("Morning"); } },
        { "keyboard", [&] { model.keyboard = { "F1=Bank 1", true }; } },
        { "identity", [&] { model.stableSetId = "x"; model.contentFingerprint = "fp2:y"; model.lastFingerprintedAt = "t"; model.sourcePackageId = "p"; model.setId = "s"; } },
        { "nextCartId", [&] { model.nextCartId = 500; } },
        { "bank identity", [&] { auto& b = bank(); b.stableBankId = "u"; b.bankFingerprint = "bankfp2:z"; b.sourcePackageId = "p"; b.lastFingerprintedAt = "t"; } },
    };
    const auto before = prints();
    for (const auto& [what, edit] : edits)
    {
        edit();
        const auto after = prints();
        EXPECT_EQ (after.content, before.content) << what;
        EXPECT_EQ (after.bank0, before.bank0) << what;
    }
}

TEST_F (FingerprintCoverageTest, FieldsInsideTheFingerprintChangeIt)
{
    struct Edit { const char* what; std::function<void()> apply; bool changesBank0; };
    // Each edit has to set a value unlike the current one, or the content check fails. The two id
    // edits expect false because Bank text holds neither Bank ids nor cart ids. The Bank id edit
    // also moves bankId on its carts, since that field ties them to the Bank and later rows still
    // call cart().
    const Edit edits[] = {
        { "set play mode", [&] { model.cartDefaults.playMode = CartPlayMode::piano; }, false },
        { "set routing", [&] { model.routing.cueToHeadphones = true; }, false },
        { "bank colour", [&] { bank().colour = 0xFF000001u; }, true },
        { "bank grid", [&] { bank().gridRows = 5; }, true },
        { "bank auto colour", [&] { bank().autoColourIdx = 3; }, true },
        { "bank cart settings", [&] { bank().cartDefaults.behaviorOverride = 1; }, true },
        { "bank id", [&] { bank().id = 77; for (auto& c : model.carts) if (c->bankId == 1) c->bankId = 77; }, false },
        { "cart gain", [&] { cart().gainDb = 0.5f; }, true },
        { "cart fade", [&] { cart().fadeOutMs = 100; }, true },
        { "cart trims", [&] { cart().trimEndMs = 4000; }, true },
        { "cart hotkey", [&] { cart().hotkey = "Q"; }, true },
        { "cart notes", [&] { cart().notes = "n"; }, true },
        { "cart follow", [&] { cart().followAction = 1; }, true },
        { "cart role", [&] { cart().role = 2; }, true },
        { "cart normalisation", [&] { cart().normalisationEnabled = false; }, true },
        { "cart playback", [&] { cart().playback.concurrencyState = 1; }, true },
        { "cart asset", [&] { cart().mediaAssetId = {}; }, true },
        { "cart id", [&] { cart().id = 900; }, false },
        { "other Bank's cart", [&] { model.findCart (1, 2)->name = "x"; }, false },
    };
    for (const auto& e : edits)
    {
        // Taken afresh for each row, since earlier edits stay in place.
        const auto before = prints();
        e.apply();
        const auto after = prints();
        EXPECT_NE (after.content, before.content) << e.what;
        EXPECT_EQ (after.bank0 != before.bank0, e.changesBank0) << e.what;
    }
}

TEST_F (FingerprintCoverageTest, BankFingerprintIgnoresNameCaseAndSpacesAndPosition)
{
    bank().name = "Intro";
    const auto before = prints();
    bank().name = " intro ";
    const auto renamed = prints();
    EXPECT_EQ (renamed.bank0, before.bank0);
    EXPECT_NE (renamed.content, before.content);

    // Swap the positions of Banks 0 and 1: the content changes, the Bank's
    // own fingerprint does not.
    const auto bankPrint = model.computeBankFingerprint (model.banks[0]);
    // From here findBank (0) would return the other Bank, so the checks use banks[0] instead of
    // prints().
    std::swap (model.banks[0].index, model.banks[1].index);
    EXPECT_NE (model.computeContentFingerprint(), renamed.content);
    EXPECT_EQ (model.computeBankFingerprint (model.banks[0]), bankPrint);

    // The same Bank content in another Set, with other ids, compares equal.
    SetModel other;
    std::vector<Bank> banks { model.banks[0] };
    // The copied carts below must take the same id, 40, because bankId is what links them to this
    // Bank.
    banks[0].id = 40;
    banks[0].index = 7;
    std::vector<Cart> carts;
    for (const auto& c : model.carts)
        if (c->bankId == model.banks[0].id)
        {
            carts.push_back (*c);
            carts.back().bankId = 40;
            carts.back().id += 100;
        }
    other.replaceContent (std::move (banks), std::move (carts));
    EXPECT_EQ (other.computeBankFingerprint (other.banks[0]), bankPrint);
}

TEST_F (FingerprintCoverageTest, OrderOfStorageDoesNotMatter)
{
    const auto before = prints();
    // Equal digests after both reversals show that the text takes its order from the fields of
    // Banks and carts, not from these vectors.
    std::reverse (model.carts.begin(), model.carts.end());
    std::reverse (model.banks.begin(), model.banks.end());
    const auto after = prints();
    EXPECT_EQ (after.content, before.content);
    EXPECT_EQ (after.bank0, before.bank0);
}
} // namespace plinova
