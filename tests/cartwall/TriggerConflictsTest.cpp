/*
 * Exercises the functions that tell whether a key or a MIDI note is already in use and that move a
 * key from one Set to another. The list functions take a start list and return a changed copy, so
 * one list serves several checks. The note and pad checks run on a fixture holding a small model,
 * a list of action bindings and a list of Set triggers. Each test then adds or replaces entries
 * before asking for the warning text.
 */
#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/TriggerConflicts.h"
#include "model/SetModel.h"

#include <gtest/gtest.h>

namespace plinova
{
TEST (SetTriggerList, TakingAChordClearsItFromOtherSets)
{
    // Fields are Set, key, channel and note, with -1 for no note. A holds a key and a note, C only
    // the key, and D a different key, so taking F5 meets each outcome.
    const std::vector<SetTriggerBinding> start { { "A", "F5", 0, 40 }, { "C", "F5", 0, -1 }, { "D", "F6", 0, -1 } };
    int cleared = 0;
    const auto after = withSetTriggerChordTaken (start, { "B", "F5", 0, -1 }, cleared);
    EXPECT_EQ (cleared, 2);
    ASSERT_EQ (after.size(), 3u);
    EXPECT_EQ (after[0].setId, "A"); // keeps its note, loses the key
    EXPECT_TRUE (after[0].key.isEmpty());
    EXPECT_EQ (after[0].note, 40);
    EXPECT_EQ (after[1].setId, "D"); // C had nothing left and went
    EXPECT_EQ (after[2].setId, "B");

    // Shift+F5 is another chord; a note alone is kept; notes are shared.
    const auto shifted = withSetTriggerChordTaken (start, { "B", "shift + F5", 0, 40 }, cleared);
    // The count is written anew by each call: it still held 2 from the first one.
    EXPECT_EQ (cleared, 0);
    EXPECT_EQ (shifted.size(), 4u);

    // A binding with neither key nor note only removes.
    const auto removed = withSetTriggerChordTaken (start, { "D", "", 0, -1 }, cleared);
    // D's old entry goes and no new one is added, which leaves A and C.
    EXPECT_EQ (removed.size(), 2u);
    // An unknown Set gives no list at all rather than an unchanged copy, so a caller can tell that
    // nothing was removed.
    EXPECT_FALSE (withoutSetTrigger (start, "Z").has_value());
    EXPECT_EQ (withoutSetTrigger (start, "A")->size(), 2u);

    ASSERT_NE (findSetTriggerForKey (start, juce::KeyPress (juce::KeyPress::F6Key)), nullptr);
    EXPECT_EQ (findSetTriggerForKey (start, juce::KeyPress (juce::KeyPress::F6Key))->setId, "D");
    // Modifiers must match as well: D's plain F6 does not answer to Shift+F6.
    EXPECT_EQ (findSetTriggerForKey (start, juce::KeyPress (juce::KeyPress::F6Key, juce::ModifierKeys::shiftModifier, 0)), nullptr);
}

TEST (SetTriggerList, DisabledInputsReadAndWriteSorted)
{
    // Mixed line ends, a blank line and a repeated name all collapse: only A and B remain, and the
    // set's order makes the written text sorted.
    const auto names = parseDisabledMidiInputs ("B\r\nA\n\r\nA");
    EXPECT_EQ (names, (std::set<juce::String> { "A", "B" }));
    EXPECT_EQ (serialiseDisabledMidiInputs (names), "A\nB");
}

class NoteOwners : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* pad = model.getOrCreateCart (0, 0);
        pad->name = "Jingle";
        pad->filePath = "/a/jingle.wav";
        pad->midiNote = 60;
        // Channel 0 stands for any channel; the second pad's 5 matches only 5, or a question asked
        // with 0.
        pad->midiChannel = 0;
        auto* other = model.getOrCreateCart (0, 1);
        other->name = "Far";
        other->filePath = "/a/far.wav";
        other->midiNote = 61;
        other->midiChannel = 5;
        auto* empty = model.getOrCreateCart (0, 2);
        empty->midiNote = 62; // no file: does not count
        model.findBank (1)->midiNote = 62;
        model.findBank (1)->name = "Beds";
        // Panic shares note 64 with S1's trigger below, so that leaving one out can uncover the
        // other. MasterVolume has no note.
        bindings = { { CcAction::MasterVolume, 0, 7, -1 }, { CcAction::StopCuePads, 0, -1, 63 }, { CcAction::Panic, 0, -1, 64 } };
        triggers = { { "S1", "", 0, 64 }, { "S2", "", 2, 65 } };
    }

    // The defaults leave nobody out. Each later argument names one owner to skip, as an editor
    // needs when asking about the item it is editing.
    NoteOwner owner (int note, int channel, int cart = -1, int bank = -1, CcAction action = CcAction::None, juce::String set = {})
    {
        return describeNoteOwner (model, bindings, triggers, note, channel, cart, bank, action, set);
    }

    SetModel model;
    std::vector<CcBinding> bindings;
    std::vector<SetTriggerBinding> triggers;
};

TEST_F (NoteOwners, FirstOwnerInOrderWithChannelsMeeting)
{
    struct Case { int note, channel; NoteOwnerKind kind; const char* text; };
    const Case cases[] {
        { 60, 3, NoteOwnerKind::CuePad, "Jingle" },   // the pad listens on any channel
        { 61, 3, NoteOwnerKind::None, "" },           // the pad is on channel 5
        { 61, 0, NoteOwnerKind::CuePad, "Far" },      // asked on any channel
        { 62, 1, NoteOwnerKind::Bank, "Bank: Beds" },
        { 63, 1, NoteOwnerKind::Action, "Action: Stop cue pads" },
        { 65, 2, NoteOwnerKind::SetTrigger, "a Set trigger" },
        { 65, 3, NoteOwnerKind::None, "" },
        { -1, 0, NoteOwnerKind::None, "" },
    };
    for (const auto& c : cases)
    {
        const auto o = owner (c.note, c.channel);
        EXPECT_EQ (o.kind, c.kind) << c.note << "/" << c.channel;
        // For an action only the prefix is compared, so the label after it may change without
        // failing this test.
        if (c.kind == NoteOwnerKind::Action)
            EXPECT_TRUE (o.text.startsWith ("Action: ")) << o.text;
        else
            EXPECT_EQ (o.text, c.text);
    }
    // Exclusions.
    EXPECT_EQ (owner (60, 0, model.findCart (0, 0)->id).kind, NoteOwnerKind::None);
    // With Bank 1 skipped, note 62 is left only on the pad without a file, so nobody owns it.
    EXPECT_EQ (owner (62, 0, -1, 1).kind, NoteOwnerKind::None);
    EXPECT_EQ (owner (64, 0, -1, -1, CcAction::Panic).kind, NoteOwnerKind::SetTrigger);
    EXPECT_EQ (owner (64, 0, -1, -1, CcAction::Panic, "S1").kind, NoteOwnerKind::None);
}

TEST_F (NoteOwners, ConflictTextsOfTheMidiPage)
{
    // Panic's note is a Set trigger's: no warning.
    EXPECT_EQ (describeNoteConflict (model, bindings, triggers, CcAction::Panic), "");
    bindings.push_back ({ CcAction::NextBank, 0, -1, 60 });
    // The warning puts "Cue Pad: " before the name, while the owner's own text is just "Jingle".
    EXPECT_EQ (describeNoteConflict (model, bindings, triggers, CcAction::NextBank), "Cue Pad: Jingle");
    EXPECT_EQ (describeNoteConflict (model, bindings, triggers, CcAction::MasterVolume), "");
}

TEST_F (NoteOwners, KeyConflictTexts)
{
    const auto& qwerty = findHotkeyPreset ("qwerty");
    // Replaces the fixture's triggers, which have notes but no keys.
    triggers = { { "S1", "F5", 0, -1 } };
    EXPECT_EQ (describeSetTriggerKeyConflict (model, triggers, qwerty, "F5", "S2"),
               "Another Set uses this key; saving moves it to this Set.");
    EXPECT_EQ (describeSetTriggerKeyConflict (model, triggers, qwerty, "F5", "S1"), ""); // four Banks: F1-F4
    EXPECT_EQ (describeSetTriggerKeyConflict (model, triggers, qwerty, "F2", "S1"), "Also a Bank focus key; this Set trigger takes priority.");
    EXPECT_EQ (describeSetTriggerKeyConflict (model, triggers, qwerty, "q", "S2"), "Also a Cue Pad hotkey; this Set trigger takes priority.");
    // The preset's pad key is the bare q; with ctrl it is another chord and meets nothing.
    EXPECT_EQ (describeSetTriggerKeyConflict (model, triggers, qwerty, "ctrl + q", "S2"), "");

    auto* a = model.findCart (0, 0);
    auto* b = model.findCart (0, 1);
    // Both pads are in Bank 0, since a shared hotkey is reported within one Bank.
    a->hotkey = "K";
    b->hotkey = "K";
    EXPECT_EQ (describePadHotkeyConflict (model, triggers, qwerty, false, "F5", a->id), "This key loads a Set, so this pad won't fire.");
    EXPECT_EQ (describePadHotkeyConflict (model, triggers, qwerty, false, "K", a->id),
               "This key is also on another Cue Pad in this Bank; only the first in the grid fires.");
    EXPECT_EQ (describePadHotkeyConflict (model, triggers, qwerty, false, "F2", a->id), "This key is also a Bank focus key; this pad takes priority.");
    // The flag says whether positional keys count: the same w warns with true and gives no text
    // with false.
    EXPECT_EQ (describePadHotkeyConflict (model, triggers, qwerty, true, "w", a->id), "This key is also a positional pad key; this pad takes priority.");
    EXPECT_EQ (describePadHotkeyConflict (model, triggers, qwerty, false, "w", a->id), "");
    EXPECT_TRUE (isPadHotkeyTaken (triggers, "shift + F5") == false);
    EXPECT_TRUE (isPadHotkeyTaken (triggers, "F5"));
    // No trigger here holds ctrl + S, so a chord can be taken without being in the list.
    EXPECT_TRUE (isPadHotkeyTaken (triggers, "ctrl + S"));
}
} // namespace plinova
