// The stored forms of the MIDI bindings and Set triggers, and the pure
// decisions over them: what a note means, which Bank a key focuses, which
// pad a positional key presses, and the key captions.

#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/MidiBindings.h"
#include "settings/HotkeyLayout.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
juce::String roundTrip (const juce::String& text)
{
    return serialiseMidiBindings (parseMidiBindings (text));
}
} // namespace

TEST (MidiBindingsText, ReadsAsWrittenAndDropsMalformedEntries)
{
    struct Case
    {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        { "1,0,7,-1;3,10,-1,36;", "1,0,7,-1;3,10,-1,36;" },
        { "1,0,7,5", "1,0,7,-1;" },        // master volume: controller 7, no note
        { "3,0,20,36", "3,0,20,-1;" },     // Panic keeps the controller, drops the note
        { "3,0,-1", "" },                  // neither controller nor note
        { "2,0,5;2,0,6;", "2,0,5,-1;" },   // the first entry of an action wins
        { ";;;", "" },
        { "", "" },
        { " 4, 2, 9", "4,2,9,-1;" },       // blanks before numbers: Select bank 1, ch 2, cc 9
        { "25,99,3,-1;", "25,99,3,-1;" },  // unknown actions and channels are kept as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ (roundTrip (c.text), c.written) << '"' << c.text << '"';

    const auto two = parseMidiBindings ("1,0,7,-1;3,10,-1,36;");
    ASSERT_EQ (two.size(), 2u);
    EXPECT_EQ (two[1].action, CcAction::Panic);
    EXPECT_EQ (two[1].channel, 10);
    EXPECT_EQ (two[1].note, 36);
    EXPECT_EQ (serialiseMidiBindings ({}), "");
    EXPECT_EQ (serialiseMidiBindings ({ { CcAction::Panic, 10, -1, 36 } }), "3,10,-1,36;");
}

TEST (SetTriggersJson, WritesOneLineAndReadsBack)
{
    const std::vector<SetTriggerBinding> triggers {
        { "set-a", "ctrl + F5", 0, -1 },  // key only
        { "set-b", "", 3, 40 },           // note only
        { "set-c", "", 0, -1 },           // neither: not written
        { "", "F6", 0, -1 },              // no Set: not written
    };
    const auto text = serialiseSetTriggers (triggers);
    EXPECT_EQ (text, "[{\"set\": \"set-a\", \"key\": \"ctrl + F5\", \"ch\": 0, \"note\": -1}, "
                     "{\"set\": \"set-b\", \"key\": \"\", \"ch\": 3, \"note\": 40}]");
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto read = parseSetTriggers (text);
    ASSERT_EQ (read.size(), 2u);
    EXPECT_EQ (read[0].setId, "set-a");
    EXPECT_EQ (read[0].key, "ctrl + F5");
    EXPECT_EQ (read[0].note, -1);
    EXPECT_EQ (read[1].channel, 3);
    EXPECT_EQ (read[1].note, 40);

    EXPECT_EQ (serialiseSetTriggers ({}), "[]");
    struct Case
    {
        const char* text;
        size_t count;
    };
    const Case cases[] = {
        { "[]", 0 },
        { "not json", 0 },
        { "{\"set\": \"x\", \"key\": \"F5\"}", 0 },                    // not an array
        { "[{\"set\": \"x\", \"key\": \"\"}]", 0 },                     // no key and no note
        { "[{\"set\": \"x\", \"note\": 12}, {\"set\": \"x\", \"note\": 12}]", 2 }, // duplicates stay
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseSetTriggers (c.text).size(), c.count) << c.text;

    // Missing "ch" reads 0 and missing "note" reads -1.
    const auto defaults = parseSetTriggers ("[{\"set\": \"x\", \"key\": \"F5\"}]");
    ASSERT_EQ (defaults.size(), 1u);
    EXPECT_EQ (defaults[0].channel, 0);
    EXPECT_EQ (defaults[0].note, -1);
}

TEST (ResolveNoteTarget, FirstMatchInPrecedenceOrder)
{
    std::vector<Bank> banks (2);
    banks[0].index = 0;
    banks[1].index = 1;
    banks[1].midiNote = 50;
    std::vector<std::unique_ptr<Cart>> carts;
    auto addCart = [&carts] (int id, int note, int channel, const char* file) {
        auto cart = std::make_unique<Cart>();
        cart->id = id;
        cart->midiNote = note;
        cart->midiChannel = channel;
        cart->filePath = file;
        carts.push_back (std::move (cart));
    };
    addCart (7, 50, 0, "/a.wav");  // same note as Bank 1: the Bank wins
    addCart (8, 60, 3, "/b.wav");  // channel 3 only
    addCart (9, 61, 0, "");        // no file: never a target
    addCart (10, 61, 0, "/c.wav");
    const std::vector<CcBinding> bindings { { CcAction::MasterVolume, 0, -1, 70 }, // continuous: never by note
                                            { CcAction::Panic, 0, -1, 70 },
                                            { CcAction::StopCuePads, 2, -1, 71 } };

    const MidiLearnState idle;
    const MidiLearnState learnButton { CcAction::Panic, true, false };
    const MidiLearnState learnMaster { CcAction::MasterVolume, false, false };
    const MidiLearnState capture { CcAction::None, false, true };
    struct Case
    {
        int note, channel;
        MidiLearnState learn;
        NoteTargetKind kind;
        int bankIndex, cartId;
        CcAction action;
    };
    const Case cases[] = {
        { 50, 1, learnButton, NoteTargetKind::LearnNote, -1, -1, CcAction::Panic },
        { 50, 1, learnMaster, NoteTargetKind::LearnNeedsControl, -1, -1, CcAction::None },
        { 60, 3, capture, NoteTargetKind::Capture, -1, -1, CcAction::None },  // a pad's note is captured, not fired
        { 50, 1, idle, NoteTargetKind::BankNote, 1, -1, CcAction::None },
        { 60, 3, idle, NoteTargetKind::CartNote, -1, 8, CcAction::None },
        { 60, 4, idle, NoteTargetKind::None, -1, -1, CcAction::None },       // pad on channel 3 only
        { 61, 9, idle, NoteTargetKind::CartNote, -1, 10, CcAction::None },   // the first cart with a file
        { 70, 5, idle, NoteTargetKind::ActionNote, -1, -1, CcAction::Panic },
        { 71, 1, idle, NoteTargetKind::None, -1, -1, CcAction::None },       // binding on channel 2 only
        { 72, 1, idle, NoteTargetKind::None, -1, -1, CcAction::None },
    };
    for (const auto& c : cases)
    {
        const auto t = resolveNoteTarget (c.note, c.channel, c.learn, banks, carts, bindings);
        EXPECT_EQ (t.kind, c.kind) << c.note << "/" << c.channel;
        EXPECT_EQ (t.bankIndex, c.bankIndex) << c.note;
        EXPECT_EQ (t.cartId, c.cartId) << c.note;
        EXPECT_EQ (t.action, c.action) << c.note;
    }
}

TEST (BankFocusKeys, LearnedKeysThenDefaultFunctionKeys)
{
    const int F1 = juce::KeyPress::F1Key;
    const std::vector<int> keys { 0, F1, 0 };
    struct Case
    {
        std::vector<int> keys;
        int key;
        int bankIndex;
        bool consumed;
    };
    const Case cases[] = {
        { keys, F1, 1, true },                              // Bank 2 learned F1
        { keys, juce::KeyPress::F2Key, -1, true },           // Bank 2 lost its default F2
        { keys, juce::KeyPress::F3Key, 2, true },
        { keys, juce::KeyPress::F12Key, -1, true },          // no twelfth Bank, still consumed
        { keys, juce::KeyPress::F13Key, -1, false },
        { keys, 'a', -1, false },
        { {}, juce::KeyPress::F5Key, -1, true },             // no Banks: consumed, selects nothing
        { { 0, 'k' }, 'k', 1, true },
    };
    for (const auto& c : cases)
    {
        const auto r = bankIndexForFocusKey (c.keys, c.key);
        EXPECT_EQ (r.bankIndex, c.bankIndex) << c.key;
        EXPECT_EQ (r.consumed, c.consumed) << c.key;
    }
}

TEST (HotkeyLayouts, PositionalLookupAndPresets)
{
    auto layout = makeCustomHotkeyLayout ("q");
    EXPECT_EQ (HotkeyLayout::indexOfKey (juce::KeyPress ('q'), layout), 0);
    EXPECT_EQ (HotkeyLayout::indexOfKey (juce::KeyPress ('Q'), layout), 0);
    EXPECT_EQ (HotkeyLayout::indexOfKey (juce::KeyPress ('w'), layout), -1);
    EXPECT_EQ (HotkeyLayout::indexOfKey (juce::KeyPress ('q'), makeCustomHotkeyLayout ({})), -1);

    const auto& qwerty = findHotkeyPreset ("qwerty");
    EXPECT_EQ (HotkeyLayout::indexOfKey (juce::KeyPress ('y'), qwerty), 5);
    EXPECT_EQ (HotkeyLayout::indexOfKey (juce::KeyPress ('6'), qwerty), 23);
    EXPECT_EQ (findHotkeyPreset ("azerty").displayName, "AZERTY (FR/BE)");
    EXPECT_EQ (findHotkeyPreset ("azerty").keys[19], (juce::juce_wchar) 0xe9); // é
    EXPECT_EQ (findHotkeyPreset ("dvorak").keys[0], (juce::juce_wchar) '\'');
    EXPECT_EQ (findHotkeyPreset ("nope").id, "qwerty");
}

TEST (KeyCaptions, NumberPadKeysSplitIntoTwoLines)
{
    struct Case
    {
        const char* text;
        const char* main;
        const char* sub;
    };
    const Case cases[] = {
        { "numpad 7", "7", "NUM PAD" },
        { "NUMPAD 7", "7", "NUM PAD" },
        { "NumPad  +  ", "+", "NUM PAD" },
        { "F5", "F5", "" },
        { "numpad7", "numpad7", "" },
    };
    for (const auto& c : cases)
    {
        const auto [main, sub] = splitNumpadKeyName (c.text);
        EXPECT_EQ (main, c.main) << c.text;
        EXPECT_EQ (sub, c.sub) << c.text;
    }
}
} // namespace plinova
