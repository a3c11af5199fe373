// The settings operations of the main component in a private app-data folder:
// stored keys with their clamps, the setters, Set triggers and MIDI bindings
// in the settings file, files assigned to pads, and Bank add and delete.

#include "CartwallTestFixture.h"

#include "cartwall/midi/MidiBindingText.h"
#include "settings/AutoColour.h"
#include "settings/HotkeyPage.h"

namespace plinova
{
namespace
{
// Asks the sqlite3 command-line tool, so a check sees what is in the database file and not what
// the program holds in memory. The output is trimmed, which lets a one-value answer compare
// directly with a literal. When the tool gives no result, the marker text comes back, which equals
// none of the expected values, so the check fails with a readable reason.
juce::String sqlite (const juce::File& db, const juce::String& sql)
{
    const auto out = test::runTool ({ "sqlite3", db.getFullPathName(), sql });
    return out.has_value() ? out->trim() : juce::String ("<sqlite3 failed>");
}

// A WAV of `silence` seconds of silence followed by `sound` seconds of sine.
bool writeCue (const juce::File& file, double silence, double sound)
{
    // Seconds become whole frames at 48 kHz: 0.2 s gives 9600 and 3.01 s gives 144480. Rounding
    // matters because a product such as 3.01 * 48000.0 may fall just under the whole number, and a
    // plain cast would then lose a frame.
    const int lead = (int) std::lround (silence * 48000.0);
    const int body = (int) std::lround (sound * 48000.0);
    juce::AudioBuffer<float> audio (2, lead + body);
    // A new AudioBuffer holds uninitialised memory, and only the part after the lead is copied
    // over, so without this the "silence" could be noise.
    audio.clear();
    const auto sine = test::makeSine (2, body, 48000.0, 440.0, 0.3f);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, lead, sine, ch, 0, body);
    return test::writeWav (file, audio, 48000.0, 16);
}

// Settings writes fail from here on: a folder stands where the file was.
void breakSettingsFile()
{
    // The order counts: the file must be gone before its name can become a folder. Creating
    // "blocker" makes the missing parent folder too, and leaves it non-empty, so it cannot simply
    // be removed or replaced by a file.
    const auto file = appDataFolder().getChildFile ("Plinova.settings");
    file.deleteFile();
    file.getChildFile ("blocker").create();
}

class SettingsOperations : public CartwallPlayback
{
protected:
    // Asked anew at every call, so the path follows the Set that is open at that moment.
    juce::File setFile() { return juce::File (main->currentSetFile()); }
    AppSettingsStore& settings() { return main->settings(); }
};
} // namespace

// Values outside their ranges are written straight to the store, past the setters, and take effect
// only through reapplyAppSettings. The clamping is therefore tested on the reading side, where a
// settings file edited by hand would arrive.
TEST_F (SettingsOperations, StoredValuesApplyWithTheirClamps)
{
    auto& store = settings();
    ASSERT_TRUE (store.setInt ("performance.cacheBudgetPercent", 5));
    ASSERT_TRUE (store.setInt ("audio.outputChannelMode", 3));
    ASSERT_TRUE (store.setInt ("audio.processingPreset", 7));
    ASSERT_TRUE (store.setString ("hotkey.mode", "qwerty"));
    main->reapplyAppSettings();
    // Traced through: a budget of 5 is lifted to 10, channel mode 3 and preset 7 both come down to
    // 1, and the unknown hotkey mode "qwerty" counts as positional.
    EXPECT_EQ (main->hostProfiler().budgetPercent(), 10);
    EXPECT_EQ (main->outputChannelMode(), 1);
    EXPECT_EQ (main->statusBar().outputModeText, "Dual Mono: Master L / Phones R");
    EXPECT_EQ (main->processingPresetSetting(), 1);
    EXPECT_TRUE (main->isPositionalHotkeyMode());

    // The upper end is 95. A negative budget becomes 0 and not the lower limit 10, because 0 is a
    // value of its own (automatic), outside the 10 to 95 range.
    for (const auto& [stored, applied] : { std::pair { 100, 95 }, std::pair { -3, 0 } })
    {
        ASSERT_TRUE (store.setInt ("performance.cacheBudgetPercent", stored));
        main->reapplyAppSettings();
        EXPECT_EQ (main->hostProfiler().budgetPercent(), applied);
    }

    // The same mode again writes and logs nothing.
    ASSERT_TRUE (store.setInt ("audio.outputChannelMode", 1));
    main->setOutputChannelMode (1);
    EXPECT_TRUE (logs->linesStartingWith ("OutputChannelMode set to").isEmpty());
    // Mode 0 is a real change, so it is both logged and stored. The -1 default below tells a
    // missing key from a stored 0.
    main->setOutputChannelMode (0);
    EXPECT_EQ (logs->count ("OutputChannelMode set to NormalStereo"), 1);
    EXPECT_EQ (store.getInt ("audio.outputChannelMode", -1), 0);
}

TEST_F (SettingsOperations, RestoredSettingsBringBackTheProfileTheDeckSwitchAndTheirReaders)
{
    // A profile without its own file takes the legacy coordination keys.
    auto& store = settings();
    ASSERT_TRUE (store.setString ("activeProfileId", "late-show"));
    ASSERT_TRUE (store.setString ("coordinationAction", "stop_others"));
    ASSERT_TRUE (store.setString ("coordinationGroup", "Stage B"));
    ASSERT_TRUE (store.setString ("protectionLevel", "protected"));
    ASSERT_TRUE (store.setBool ("sidebar.deck.stream.enabled", false));
    main->reapplyAppSettings();
    EXPECT_EQ (main->activeProfileId(), "late-show");
    EXPECT_EQ (main->coordinationValues().action, CoordinationAction::StopOthers);
    EXPECT_EQ (main->coordinationValues().group, "Stage B");
    EXPECT_EQ (main->coordinationValues().protectionLevel, InstanceProtectionLevel::Protected);

    // The deck switch is one boolean for the deck and for the MIDI page.
    EXPECT_FALSE (main->engine().deckPlayer (0).isEnabled());
    // The access record is built again after the second reapply further down, since deckAvailable
    // is read from the record that the call returns.
    EXPECT_FALSE (main->makeCcBindingsAccess().deckAvailable);
    ASSERT_TRUE (store.setBool ("sidebar.deck.stream.enabled", true));
    main->reapplyAppSettings();
    // Deck 0 was checked while the switch was off and deck 1 is checked now that it is on: the one
    // key reaches both players.
    EXPECT_TRUE (main->engine().deckPlayer (1).isEnabled());
    EXPECT_TRUE (main->makeCcBindingsAccess().deckAvailable);
}

TEST_F (SettingsOperations, ASetTriggerWhoseFileCannotBeReadDoesNothing)
{
    // The Set is written where the program does not look, and put into the
    // sets folder whole. Written there, a reader of the program's own (the
    // sidebar's scan of the folder, which may run at any time) could hold it
    // as the store closes: the Set would then stay in the write-ahead log
    // beside the file, and be read from there whatever became of the file.
    const auto other = appData.path().getChildFile ("sets/Other.plinova");
    const auto saved = files.file ("Other.plinova");
    juce::String stableSetId;
    {
        SetModel model;
        model.reset();
        model.setDisplayName ("Other");
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (saved, SQLiteSetStore::ReadWrite));
        ASSERT_TRUE (store.save (model));
        store.close();
        // Copied out because the model ends with this block. The trigger below names its Set by
        // this id and not by a path.
        stableSetId = model.stableSetId;
    }
    // A leftover log would mean that the newest pages are not in the main file yet, and the copy
    // below, which takes that file alone, would be incomplete.
    ASSERT_FALSE (saved.getSiblingFile ("Other.plinova-wal").exists());
    ASSERT_TRUE (saved.copyFileTo (other));
    main->sidebar().setsList().refresh();
    // The fields are Set id, key, MIDI channel and note; -1 stands for no note.
    ASSERT_TRUE (main->takeSetTriggerChord ({ stableSetId, "F9", 0, -1 }));
    const auto trigger = main->setTriggers().back();
    // The file is spoilt only after the trigger was accepted, so the failure falls when the
    // trigger fires and not when it is made.
    ASSERT_TRUE (other.replaceWithText ("not a Set file at all, the drive was half written"));
    main->triggerLoadSet (trigger);
    EXPECT_EQ (logs->linesStartingWith ("[set.trigger] load stableSetId=" + trigger.setId).size(), 0);
    // A refused load must not leave the busy state behind; the second attempt below relies on
    // starting from idle.
    EXPECT_FALSE (main->isSetLoadBusy());

    // The same trigger on the readable file loads it.
    ASSERT_TRUE (saved.copyFileTo (other));
    main->triggerLoadSet (trigger);
    // Counted over the whole captured log, so the 1 also confirms that the unreadable file never
    // got as far as this line.
    EXPECT_EQ (logs->linesStartingWith ("[set.trigger] load stableSetId=" + trigger.setId).size(), 1);
}

TEST_F (SettingsOperations, MasterVolumeIsClampedPostedAndStoredWithSixDecimals)
{
    main->setMasterVolume (1.7f, true);
    // The setter posts the gain to the engine, so blocks are rendered before the engine's value is
    // read.
    render (2);
    EXPECT_FLOAT_EQ (main->engine().core().masterGain.load(), 1.0f);
    EXPECT_EQ (settings().getString ("app.master_volume"), "1.000000");
    main->setPhoneVolume (0.75f, true);
    EXPECT_EQ (settings().getString ("app.phone_volume"), "0.750000");
    // With false as the second argument the volume changes without being stored: the key still
    // reads 1.000000 and not 0.500000.
    main->setMasterVolume (0.5f, false);
    EXPECT_EQ (settings().getString ("app.master_volume"), "1.000000");
}

TEST_F (SettingsOperations, SessionKeysOfTheSetChooseThePanelsBanks)
{
    // The expected clamp rests on this count: with four Banks the last index is 3, so the stored 9
    // becomes 3.
    ASSERT_EQ ((int) model().banks.size(), 4);
    const auto db = setFile();
    // Four cases in one statement: 9 lies past the last Bank, 'abc' is no number and reads as 0, 2
    // is valid, and the empty value leaves its panel alone.
    sqlite (db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('session.panel_2_bank', '9'), "
                "('session.panel_1_bank', 'abc'), ('session.active_bank', '2'), ('session.panel_3_bank', '');");
    // Both panels start away from Bank 0. Otherwise 'abc' giving 0 could not be told from a panel
    // left untouched, nor the kept Bank 1 from a reset.
    main->cartwall().panels()[1]->setBankIndex (2);
    main->cartwall().panels()[3]->setBankIndex (1);
    // A cue's stored normalisation gain is worked out again for the preset.
    auto& analysed = addCart (0, 0, "loud");
    // The gain of 6 dB is stale on purpose. The cart is marked as analysed, and the restore must
    // replace the gain in place, since the same reference is read afterwards.
    analysed.analysisValid = true;
    analysed.lufsDb = -30.0f;
    analysed.suggestedGainDb = 6.0f;
    main->restoreSessionStateFromSet();
    EXPECT_FLOAT_EQ (analysed.suggestedGainDb, main->computeNormalisationGain (-30.0f, analysed.truePeakDb));
    EXPECT_EQ (main->cartwall().panels()[2]->bankIndex(), 3);
    EXPECT_EQ (main->cartwall().panels()[1]->bankIndex(), 0);
    EXPECT_EQ (main->cartwall().panels()[3]->bankIndex(), 1); // empty: unchanged
    EXPECT_EQ (main->activeBankPosition(), 2);

    // Saving writes them back and drops the legacy keys.
    sqlite (db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('session.layout', 'x');");
    main->saveSessionStateToSet();
    // The clamped index is what gets saved, so the stored 9 is now 3.
    EXPECT_EQ (sqlite (db, "SELECT value FROM meta WHERE key = 'session.panel_2_bank';"), "3");
    EXPECT_EQ (sqlite (db, "SELECT count(*) FROM meta WHERE key = 'session.layout';"), "0");
}

TEST_F (SettingsOperations, TriggersBindingsAndInputsInTheSettingsFile)
{
    ASSERT_TRUE (main->takeSetTriggerChord ({ "set-A", "F5", 0, 40 }));
    ASSERT_TRUE (main->takeSetTriggerChord ({ "set-C", "F7", 2, -1 }));
    // F5 already belongs to set-A. The newcomer takes the key, while set-A stays in the list with
    // an empty key because it still has note 40.
    ASSERT_TRUE (main->takeSetTriggerChord ({ "set-B", "F5", 0, -1 }));
    EXPECT_EQ (logs->count ("[set.trigger] key override: cleared chord=F5 from 1 other Set(s)"), 1);
    EXPECT_EQ (settings().getString ("set.triggers"),
               "[{\"set\": \"set-A\", \"key\": \"\", \"ch\": 0, \"note\": 40}, {\"set\": \"set-C\", \"key\": \"F7\", \"ch\": 2, \"note\": -1}, "
               "{\"set\": \"set-B\", \"key\": \"F5\", \"ch\": 0, \"note\": -1}]");
    // Removing a Set that has no trigger also returns true, so the result alone does not show that
    // something was removed. The count of 2 below does: three triggers less set-C.
    EXPECT_TRUE (main->removeSetTrigger ("set-none"));
    EXPECT_TRUE (main->removeSetTrigger ("set-C"));
    EXPECT_EQ (main->setTriggers().size(), 2u);

    // An entry is stored as action, channel, controller, note. Master volume takes a controller
    // only, so the 36 passed here is dropped and stored as -1. StopCuePads keeps its note 36, and
    // a binding for None is not stored at all.
    main->setCcBinding (CcAction::MasterVolume, { CcAction::None, 0, 7, 36 });
    main->setCcBinding (CcAction::StopCuePads, { CcAction::None, 0, -1, 36 });
    main->setCcBinding (CcAction::None, { CcAction::None, 0, 9, -1 });
    EXPECT_EQ (settings().getString ("midi.bindings"), "1,0,7,-1;2,0,-1,36;");
    // Empty because the 36 offered to MasterVolume was dropped; had it been kept, two actions
    // would share the note.
    EXPECT_EQ (main->describeNoteConflict (CcAction::StopCuePads), "");

    // The flag says whether the input is enabled: false puts the name on the disabled list and
    // true takes it off. B goes in before A, yet the stored list is sorted, and C leaves no trace.
    main->setDisabledMidiInputs ("B", false);
    main->setDisabledMidiInputs ("A", false);
    main->setDisabledMidiInputs ("C", false);
    main->setDisabledMidiInputs ("C", true);
    EXPECT_EQ (settings().getString ("midi.disabled_inputs"), "A\nB");

    // The same in a fresh read of the file.
    test::SettingsInstance reader;
    EXPECT_EQ (reader.store->getString ("midi.bindings"), "1,0,7,-1;2,0,-1,36;");
    EXPECT_EQ (reader.store->getString ("midi.disabled_inputs"), "A\nB");
}

TEST_F (SettingsOperations, FailedWritesKeepTheNewValueExceptWhereTheOldOneMustStay)
{
    main->setMediaUploadsPath ("");
    EXPECT_EQ (main->statusMessage(), "Uploads folder reset to default (applies on next launch)");
    main->setMediaUploadsPath ("/first/media");
    EXPECT_EQ (main->mediaUploadsPath(), "/first/media");
    // From here on the test separates settings that keep the new value after a failed write from
    // those that must stay at the old one.
    breakSettingsFile();

    // The next-launch settings are kept in memory all the same.
    main->setMediaUploadsPath ("/elsewhere/media");
    EXPECT_EQ (main->mediaUploadsPath(), "/elsewhere/media");
    EXPECT_EQ (main->statusMessage(), "Uploads folder set to /elsewhere/media (applies on next launch)");
    main->setAllowMultipleInstances (true);
    EXPECT_TRUE (main->allowMultipleInstancesSetting());
    // The message is still the one from the uploads folder, so this setter reported nothing of its
    // own, though its value holds in memory.
    EXPECT_EQ (main->statusMessage(), "Uploads folder set to /elsewhere/media (applies on next launch)");

    ASSERT_TRUE (main->isRightClickStopEnabled());
    // Here the failed write undoes the change: the option is on again and the status line says
    // that it was not saved.
    main->setRightClickStopEnabled (false, true, true);
    EXPECT_TRUE (main->isRightClickStopEnabled());
    EXPECT_EQ (main->statusMessage(), "Couldn't save right-click cue stop setting.");

    // Set triggers change in memory only after the write.
    EXPECT_FALSE (main->takeSetTriggerChord ({ "set-X", "F9", 0, -1 }));
    EXPECT_TRUE (main->setTriggers().empty());
}

TEST_F (SettingsOperations, AssignedFilesTakeConcurrencyTrimAndHistory)
{
    // The lengths sit around the limits: 0.2 s is too short to assign, 3.0 s and 3.01 s lie on
    // either side of the concurrency choice, and the last file opens with a second of silence for
    // the trim.
    ASSERT_TRUE (writeCue (files.file ("short.wav"), 0.0, 0.2));
    ASSERT_TRUE (writeCue (files.file ("three.wav"), 0.0, 3.0));
    ASSERT_TRUE (writeCue (files.file ("longer.wav"), 0.0, 3.01));
    ASSERT_TRUE (writeCue (files.file ("lead.wav"), 1.0, 1.0));

    EXPECT_FALSE (main->assignFileToSlot (files.file ("short.wav"), 0, 0).has_value());
    EXPECT_EQ (main->statusMessage(), "Could not assign short.wav: unsupported, corrupt, or too short.");
    // A refused file leaves no half-made cart on the pad.
    EXPECT_EQ (model().findCart (0, 0), nullptr);
    EXPECT_FALSE (main->assignFileToSlot (files.file ("missing.wav"), 0, 0).has_value());

    const auto three = main->assignFileToSlot (files.file ("three.wav"), 0, 1);
    ASSERT_TRUE (three.has_value());
    // Three seconds exactly still counts as short, so the cue may overlap itself; 10 ms more makes
    // it single.
    EXPECT_EQ (three->playback.concurrencyOverride, CartConcurrency::multi);
    const auto longer = main->assignFileToSlot (files.file ("longer.wav"), 0, 2);
    ASSERT_TRUE (longer.has_value());
    EXPECT_EQ (longer->playback.concurrencyOverride, CartConcurrency::single);
    EXPECT_EQ (longer->playback.concurrencyState, SettingState::override);

    const auto lead = main->assignFileToSlot (files.file ("lead.wav"), 0, 3);
    ASSERT_TRUE (lead.has_value());
    // The sound begins at 1000 ms and the trim stops 8 ms ahead of it, so the attack is not cut.
    EXPECT_EQ (lead->trimStartMs, 992);
    EXPECT_EQ (lead->name, "lead");

    const auto details = sqlite (setFile(), "SELECT details_json FROM set_history_logs WHERE event_type = 'cue.assigned' "
                                            "AND event_message = 'lead' ORDER BY id DESC LIMIT 1;");
    // Matched in pieces because the stable Bank id differs from run to run. The end trim is
    // checked only for being present.
    EXPECT_TRUE (details.startsWith ("{\"bank_name\": \"Bank 1\", \"stable_bank_id\": \"")) << details;
    EXPECT_TRUE (details.contains ("\"bank_index\": 0, \"slot_index\": 3, \"cue_name\": \"lead\", \"media_filename\": \"lead.wav\", "
                                   "\"auto_trim_silence\": true, \"auto_trim_start_ms\": 992, \"auto_trim_end_ms\": "))
        << details;

    // A relink keeps the cart and records the old file.
    const auto relinked = main->assignFileToSlot (files.file ("three.wav"), 0, 3);
    ASSERT_TRUE (relinked.has_value());
    // Same cart id and same name, though the pad now plays three.wav: a relink swaps the media and
    // does not rename the cue.
    EXPECT_EQ (relinked->id, lead->id);
    EXPECT_EQ (relinked->name, "lead");
    EXPECT_TRUE (sqlite (setFile(), "SELECT details_json FROM set_history_logs WHERE event_type = 'cue.media_relinked';")
                     .endsWith ("\"old_media_filename\": \"lead.wav\"}"));

    // With auto-trim off a new cart keeps its whole file.
    ASSERT_TRUE (settings().setBool ("cue.autoTrimOnImport", false));
    const auto untrimmed = main->assignFileToSlot (files.file ("lead.wav"), 0, 4);
    ASSERT_TRUE (untrimmed.has_value());
    // A start of 0 with an end of -1 is the untrimmed state; -1 means up to the end of the file.
    EXPECT_EQ (untrimmed->trimStartMs, 0);
    EXPECT_EQ (untrimmed->trimEndMs, -1);
}

TEST_F (SettingsOperations, AnAssignedPadPlaysThroughTheVirtualDevice)
{
    ASSERT_TRUE (writeCue (files.file ("cue.wav"), 0.0, 1.0));
    const auto cart = main->assignFileToSlot (files.file ("cue.wav"), 0, 5);
    ASSERT_TRUE (cart.has_value());
    // The sample is loaded in the background, so the click waits for the full entry in the cache;
    // the test is about playback and not about loading speed.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->sampleCache().findFull (cart->id) != nullptr; }));
    // Taken before the click, so the level below is measured over just the 20 blocks rendered
    // after it.
    const int before = framesSoFar();
    click (0, 5);
    render (20);
    EXPECT_TRUE (playing (*model().findCartById (cart->id)));
    EXPECT_GT (rms (0, before, 20 * blockFrames), 0.05f);

    // Clearing stops it and records the removal.
    EXPECT_TRUE (main->clearSlot (0, 5));
    render (100);
    // The copy held by the test is used here, since the model no longer has the cart.
    EXPECT_FALSE (playing (*cart));
    EXPECT_EQ (model().findCart (0, 5), nullptr);
    EXPECT_EQ (sqlite (setFile(), "SELECT count(*) FROM set_history_logs WHERE event_type = 'cue.removed';"), "1");
}

TEST_F (SettingsOperations, BanksAddUpToFortyAndTheLastFourAreReplaced)
{
    ASSERT_EQ ((int) model().banks.size(), 4);
    // The id is copied now because the deletion replaces this Bank.
    const int oldId = model().findBank (2)->id;
    // At four Banks a deletion keeps the count: position 2 gets a fresh Bank with the default name
    // "Bank 3" and a new id.
    ASSERT_TRUE (main->deleteBank (2));
    EXPECT_EQ ((int) model().banks.size(), 4);
    EXPECT_EQ (model().findBank (2)->name, "Bank 3");
    EXPECT_NE (model().findBank (2)->id, oldId);
    const auto deleted = sqlite (setFile(), "SELECT details_json FROM set_history_logs WHERE event_type = 'bank.deleted';");
    EXPECT_TRUE (deleted.contains ("\"restored_default_bank\": true, \"replacement_bank_id\": " + juce::String (model().findBank (2)->id)
                                   + ", \"replacement_bank_name\": \"Bank 3\"}"))
        << deleted;

    // The assertion also ends the loop: if addBank returned -1 before the limit, the count would
    // stop growing and the loop would never finish.
    while ((int) model().banks.size() < SetModel::maxBanks)
        ASSERT_GE (main->addBank(), 0);
    // Cleared so that the refused add can be shown to leave the Set unmodified.
    main->clearDirty();
    EXPECT_EQ (main->addBank(), -1);
    EXPECT_FALSE (main->isSetModified());
    // 40 less the 4 at the start is 36; the replacement made by the deletion is not logged as a
    // created Bank.
    EXPECT_EQ (sqlite (setFile(), "SELECT count(*) FROM set_history_logs WHERE event_type = 'bank.created';"), "36");

    // With more than four, the Bank goes and the later ones move down.
    main->selectBank (39);
    ASSERT_TRUE (main->deleteBank (39));
    EXPECT_EQ ((int) model().banks.size(), 39);
    EXPECT_EQ (main->activeBankPosition(), 38);
    EXPECT_FALSE (main->deleteBank (39));
}

TEST_F (SettingsOperations, ClearAllPadsActsOnlyOnTheBankItAskedAbout)
{
    addCart (1, 0, "One");
    addCart (1, 3, "Two");
    const auto* bank = model().findBank (1);
    const int bankId = bank->id;
    const auto stableId = bank->stableBankId;

    // The confirmation is answered later than it was asked, so the call carries the Set (file
    // path, "|", stable id) and both ids of the Bank. A wrong Set, and then a wrong Bank id, must
    // leave the pads alone.
    main->clearBankAfterConfirmation ("another Set", bankId, stableId);
    EXPECT_NE (model().findCart (1, 0), nullptr);
    main->clearBankAfterConfirmation (main->currentSetFile() + "|" + model().stableSetId, bankId + 100, stableId);
    EXPECT_NE (model().findCart (1, 0), nullptr);

    main->clearBankAfterConfirmation (main->currentSetFile() + "|" + model().stableSetId, bankId, stableId);
    EXPECT_EQ (model().findCart (1, 0), nullptr);
    EXPECT_EQ (model().findCart (1, 3), nullptr);
    EXPECT_EQ (main->statusMessage(), "Cleared bank: " + model().findBank (1)->name);

    addCart (1, 1, "Three");
    main->recolourBank (1, 2, 0);
    // The only cart sits on slot 1 yet takes entry 0, so the colour is not simply looked up by
    // slot.
    EXPECT_EQ (model().findCart (1, 1)->colour, padRainbowColours[0]);
    EXPECT_EQ (main->statusMessage(), "Recoloured bank: " + model().findBank (1)->name);
    main->fillEmptyBankPads (1, 2, 0);
    // A Bank has 24 pads and one is taken, which leaves 23.
    EXPECT_EQ (main->statusMessage(), "Filled 23 empty pads");
    EXPECT_EQ (model().findCart (1, 0)->colour, padRainbowColours[1]);
}

TEST_F (SettingsOperations, KeyboardPageDrivesTheHotkeySettings)
{
    auto page = main->makeHotkeyPage();
    page->setSize (720, 560);
    // Synchronous notification runs the page's handler inside this call, so the setting can be
    // read on the next line.
    page->positionalToggle().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (settings().getString ("hotkey.mode"), "positional");
    page->layoutCombo().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (settings().getString ("hotkeys.presetId"), "custom");
    auto& preview = page->preview();
    // A key press goes to the selected cell. Shift+Z is stored as a small z, and the cells without
    // a key are written as blanks.
    preview.selectedCell = 0;
    preview.keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::shiftModifier, 'Z'));
    EXPECT_EQ (settings().getString ("hotkeys.customLayout"), "z                       ");
    EXPECT_EQ (main->activeHotkeyLayout().keys[0], (juce::juce_wchar) 'z');

    // A pinned Set layout wins; a blank one does not.
    model().keyboard.pinned = true;
    // Blanks only count as no layout, so the pin alone does not override the program's own custom
    // layout.
    model().keyboard.customLayout = "   ";
    main->refreshPadButtons();
    EXPECT_EQ (main->activeHotkeyLayout().id, "custom");
    EXPECT_EQ (main->activeHotkeyLayout().keys[0], (juce::juce_wchar) 'z');
    model().keyboard.customLayout = "m";
    // The model was written directly, so the refresh is what brings the new layout into use.
    main->refreshPadButtons();
    EXPECT_EQ (main->activeHotkeyLayout().keys[0], (juce::juce_wchar) 'm');
}
} // namespace plinova
