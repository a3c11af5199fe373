#!/usr/bin/env bash
# Playing: a click and a hotkey each start their pad, heard on the pad's bus
# from the next block; Space stops everything with the fade, Escape silences
# at once; an exclusive group and One at a Time stop the other pad. (A MIDI
# note needs an ALSA sequencer; without one that step says so and is skipped.)
# The cues loop, so none ends by itself however slowly the steps run: every
# end a step checks is one the program made.
source "$(dirname "$0")/lib.sh"
scn_start_display

step "four cues on four pads"
mkdir -p "$scn_media/cues"
make_tone "$scn_media/cues/A Master.wav" 6 440
make_tone "$scn_media/cues/B Group.wav" 6 660
make_tone "$scn_media/cues/C Single.wav" 6 880
make_tone "$scn_media/cues/D Hotkey.wav" 6 550
app_start
library_add_folder "$scn_media/cues"
wait_log "add-folder async(groups) imported=4"
library_drag_rows_to 3 $(pad_xy 0 0)
wait_log "[library.assign.batch] done assigned=4"
for slot in 0 1 2 3; do wait_for "pad $slot to be ready" pad_state_logged 0 $slot ready; done
A=$(pad_cart_id 0 0) B=$(pad_cart_id 0 1) C=$(pad_cart_id 0 2) D=$(pad_cart_id 0 3)

step "set the pads up in the editor: all looped, B, C and D on the Phone bus, A and B in one exclusive group, C One at a Time, D on the K key"
choose_group_1() {
    editor_tab triggers
    list_pick 556 351 488 402
}
for slot in 0 1 2 3; do
    editor_open 0 $slot
    if ((slot > 0)); then
        # The route cards: Phone from Master adds headphone cueing; Master
        # from there moves the pad to the Phone bus alone.
        editor_tab audio
        click_at 838 406
        click_at 581 406
    fi
    # Cues longer than three seconds start as One at a Time: A, B and D are
    # made Multi Pad, C stays One at a Time.
    editor_tab cuepad
    click_at 709 386 # Looped
    if ((slot == 2)); then click_at 709 486; else click_at 538 486; fi
    case $slot in
        0 | 1) choose_group_1 ;;
        3) editor_tab triggers; click_at 578 240; key k ;; # Learn, then the key
    esac
    shot "editor pad $slot"
    editor_save
done
set_file=$(the_set_file) || fail "no single Set file"
wait_for "the pad settings in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select count(*) from carts where hotkey <> ''\") == 1 ]]"
settings=$(sql "$set_file" "select c.slot, c.output_bus, c.excl_group, c.cart_concurrency_state, c.cart_concurrency_override, c.hotkey from carts c join banks b on b.id = c.bank_id where b.idx = 0 and c.slot < 4 order by c.slot" | tr '\n' ' ')
say "pad settings: $settings"
[[ $(cart_field "$set_file" 0 0 output_bus) == 0 && $(cart_field "$set_file" 0 1 output_bus) == 1 && $(cart_field "$set_file" 0 1 cue_to_headphones) == 0 ]] \
    || fail "A should play on Master and B on Phone alone"
[[ $(cart_field "$set_file" 0 0 cart_concurrency_override) == multi* ]] || fail "A is not Multi Pad"
[[ $(cart_field "$set_file" 0 0 excl_group) -gt 0 && $(cart_field "$set_file" 0 0 excl_group) == $(cart_field "$set_file" 0 1 excl_group) ]] \
    || fail "A and B are not in one exclusive group"
[[ $(cart_field "$set_file" 0 2 cart_concurrency_override) == single* ]] || fail "C is not One at a Time"
[[ $(sql "$set_file" "select count(*) from carts c join banks b on b.id = c.bank_id where b.idx = 0 and c.slot < 4 and c.cart_behavior_override = 'looped'") == 4 ]] \
    || fail "not every pad loops"

step "a click starts A on its bus from the next block"
presses=$(press_count "$A")
click_pad 0 0
read -r frame master_bus block tier <<<"$(wait_press "$A" "$presses")"
master=$(bus_channels "$master_bus")
say "A plays on bus $master_bus (channels $master), its pad was $tier"
onset=$(check_press_to_sound click "$frame" "$master_bus" "$block") || exit 1
shot "A playing"
wait_capture $((onset + $(ms_frames 600)))
freq=$(cap freq "${master%%,*}" $((onset + $(ms_frames 100))) $((onset + $(ms_frames 600))))
python3 -c "import sys; sys.exit(0 if abs($freq - 440) < 15 else 1)" || fail "bus $master_bus carries $freq Hz, not A's 440 Hz"

step "the K hotkey starts D beside A (multi)"
presses=$(press_count "$D")
key k
read -r frame phone_bus block tier <<<"$(wait_press "$D" "$presses")"
phone=$(bus_channels "$phone_bus")
say "D plays on bus $phone_bus (channels $phone)"
[[ $(cap peak "$phone" $((frame - $(ms_frames 300))) "$frame") == 0.000000 ]] || fail "the Phone bus carried A"
[[ $phone_bus != "$master_bus" ]] || fail "D (Phone) went to A's bus $master_bus"
onset_d=$(check_press_to_sound hotkey "$frame" "$phone_bus" "$block") || exit 1
wait_capture $((onset_d + $(ms_frames 600)))
freq=$(cap freq "${phone%%,*}" $((onset_d + $(ms_frames 100))) $((onset_d + $(ms_frames 600))))
python3 -c "import sys; sys.exit(0 if abs($freq - 550) < 15 else 1)" || fail "the Phone bus carries $freq Hz, not D's 550 Hz"
peak_a=$(cap peak "$master" $((onset_d + $(ms_frames 50))) $((onset_d + $(ms_frames 250))))
python3 -c "import sys; sys.exit(0 if $peak_a > 0.1 else 1)" || fail "A stopped when D started (peak $peak_a)"
shot "A and D playing"

step "Space stops all with the fade"
key space
# A still sounded 250 ms into D: its end comes after that.
end_a=$(wait_sound_end "$master" $((onset_d + $(ms_frames 250))))
# The last 100 ms before silence are faded: well below A's full level.
full=$(cap peak "$master" $((end_a - $(ms_frames 600))) $((end_a - $(ms_frames 400))))
tail=$(cap peak "$master" $((end_a - $(ms_frames 30))) "$end_a")
python3 -c "import sys; sys.exit(0 if $tail < 0.5 * $full else 1)" || fail "A ended without a fade (full $full, last 30 ms $tail)"
shot "stopped"

step "Escape silences at once"
presses=$(press_count "$A")
click_pad 0 0
read -r frame bus block tier <<<"$(wait_press "$A" "$presses")"
onset=$(check_press_to_sound click-again "$frame" "$bus" "$block") || exit 1
# Escape once A has played for 800 ms (of what the device played).
wait_capture $((onset + $(ms_frames 800)))
key Escape
end_a=$(wait_sound_end "$master" "$onset")
((end_a - onset >= $(ms_frames 700))) || fail "A stopped after $(((end_a - onset) * 1000 / capture_rate)) ms, before Escape"
full=$(cap peak "$master" $((end_a - $(ms_frames 400))) $((end_a - $(ms_frames 200))))
tail=$(cap peak "$master" $((end_a - $(ms_frames 15))) $((end_a - $(ms_frames 5))))
python3 -c "import sys; sys.exit(0 if $tail > 0.5 * $full else 1)" || fail "A faded out on Escape (full $full, 15-5 ms before the end $tail)"
shot "panic"

step "an exclusive group: B stops A"
presses_a=$(press_count "$A")
click_pad 0 0
read -r frame_a bus block tier <<<"$(wait_press "$A" "$presses_a")"
onset_a=$(check_press_to_sound group-a "$frame_a" "$bus" "$block") || exit 1
wait_capture $((onset_a + $(ms_frames 600)))
presses=$(press_count "$B")
click_pad 0 1
read -r frame bus block tier <<<"$(wait_press "$B" "$presses")"
onset_b=$(check_press_to_sound group-b "$frame" "$bus" "$block") || exit 1
end_a=$(wait_sound_end "$master" "$onset_a")
# A sounds into the block B's press reached and stops within a second of B's
# start. A stops on the very frame B starts, so when A's wave crosses zero
# just there its last loud frame comes before B's first: the lower bound is
# the press, not B's onset.
((end_a >= frame && end_a - onset_b < $(ms_frames 1000))) || fail "A went on after B of its group started (A ends $end_a, B pressed at $frame, starts $onset_b)"
shot "B replaced A"
key space
wait_sound_end "$(bus_channels "$bus")" "$onset_b" >/dev/null

step "One at a Time: C stops A"
presses_a=$(press_count "$A")
click_pad 0 0
read -r frame_a bus block tier <<<"$(wait_press "$A" "$presses_a")"
onset_a=$(check_press_to_sound single-a "$frame_a" "$bus" "$block") || exit 1
wait_capture $((onset_a + $(ms_frames 600)))
presses=$(press_count "$C")
click_pad 0 2
read -r frame bus block tier <<<"$(wait_press "$C" "$presses")"
onset_c=$(check_press_to_sound single-c "$frame" "$bus" "$block") || exit 1
end_a=$(wait_sound_end "$master" "$onset_a")
((end_a >= frame && end_a - onset_c < $(ms_frames 1000))) || fail "A went on after C (One at a Time) started (A ends $end_a, C pressed at $frame, starts $onset_c)"
shot "C alone"
key space

step "a MIDI note"
if [[ -e /dev/snd/seq ]] && command -v aconnect >/dev/null; then
    say "an ALSA sequencer is here, but driving it is not part of this scenario yet: skipped"
else
    say "SKIPPED: no ALSA sequencer on this machine (/dev/snd/seq), so no MIDI note can be sent"
fi
app_stop
pass
