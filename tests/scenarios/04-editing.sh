#!/usr/bin/env bash
# Editing: the cue pad editor changes a pad's name, colour, gain and trims;
# Save writes them into the Set file, Cancel writes nothing, and a burst of
# edits is auto-saved, never once per edit more.
source "$(dirname "$0")/lib.sh"
scn_start_display
make_tone "$scn_media/Intro Sting.wav" 3 440

step "start and put a file on the first pad"
app_start
assign_pad 0 0 "$scn_media/Intro Sting.wav"
shot "pad assigned"
set_file=$(the_set_file) || fail "no single Set file"
wait_for "the pad in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select count(*) from carts where name = 'Intro Sting'\") == 1 ]]"
colour_before=$(cart_field "$set_file" 0 0 colour)

step "edit name, colour, gain and trims, then Save"
editor_open 0 0
shot "editor open"
editor_name "Opening Theme"
click_at 687 436 # a blue swatch
editor_gain "-6"
editor_trims 500 2500
shot "editor edited"
saves_before=$(save_count)
editor_save
shot "after save"
wait_for "the edits in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select count(*) from carts where name = 'Opening Theme'\") == 1 ]]"
# The diagnostics log has the write too (its writer runs on a thread of its own).
wait_for "the save in the diagnostics log" saved_since "$saves_before"
[[ $(cart_field "$set_file" 0 0 gain_db) == -6.0 ]] || fail "gain is $(cart_field "$set_file" 0 0 gain_db), not -6"
[[ $(cart_field "$set_file" 0 0 trim_start_ms) == 500 ]] || fail "trim start is $(cart_field "$set_file" 0 0 trim_start_ms)"
[[ $(cart_field "$set_file" 0 0 trim_end_ms) == 2500 ]] || fail "trim end is $(cart_field "$set_file" 0 0 trim_end_ms)"
[[ $(cart_field "$set_file" 0 0 colour) != "$colour_before" ]] || fail "the colour did not change"
[[ $(cart_field "$set_file" 0 0 file_path) == "$scn_media/Intro Sting.wav" ]] || fail "the pad lost its file"

step "Cancel writes nothing"
saves_before=$(save_count)
editor_open 0 0
editor_name "Never Saved"
editor_gain "-20"
shot "before cancel"
editor_cancel
sleep 3 # twice the auto-save delay: a write Cancel caused would be in by now
[[ $(save_count) -eq $saves_before ]] || fail "Cancel caused a Set write ($saves_before -> $(save_count))"
[[ $(cart_field "$set_file" 0 0 name) == "Opening Theme" ]] || fail "Cancel changed the name to $(cart_field "$set_file" 0 0 name)"
[[ $(cart_field "$set_file" 0 0 gain_db) == -6.0 ]] || fail "Cancel changed the gain"
shot "after cancel"

step "a burst of edits is auto-saved, no more often than edited"
# Three moves of the pad (Ctrl-drag) in a row. The auto-save waits for the
# last edit of a burst: one write when the program takes the moves in
# quicker succession than its delay, as on an idle machine; on a busy one a
# move may come later than that, but never is a move written twice.
saves_before=$(save_count)
for hop in 0 1 2; do
    read -r from_x from_y <<<"$(pad_xy 0 $hop)"
    read -r to_x to_y <<<"$(pad_xy 0 $((hop + 1)))"
    xdotool mousemove $((win_x + from_x)) $((win_y + from_y)) keydown ctrl mousedown 1 \
        mousemove $((win_x + from_x + 10)) $((win_y + from_y)) sleep 0.05 \
        mousemove $((win_x + to_x - 10)) $((win_y + to_y)) sleep 0.05 \
        mousemove $((win_x + to_x)) $((win_y + to_y)) sleep 0.1 mouseup 1 keyup ctrl sleep 0.2
done
shot "after burst"
wait_for "the moved pad in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select count(*) from carts c join banks b on b.id = c.bank_id where b.idx = 0 and c.slot = 3 and c.name = 'Opening Theme'\") == 1 ]]"
wait_for "the save in the diagnostics log" saved_since "$saves_before"
sleep 3 # twice the auto-save delay: any further write would be in by now
saves=$(($(save_count) - saves_before))
say "the burst of three moves made $saves Set write(s)"
((saves >= 1 && saves <= 3)) || fail "the burst of three moves made $saves Set writes"
[[ $(sql "$set_file" "select count(*) from carts where file_path <> ''") -eq 1 ]] || fail "the moves left more or fewer than one pad with audio"

step "the edits survive a restart"
app_stop
app_start
shot "restarted"
[[ $(cart_field "$set_file" 0 3 name) == "Opening Theme" ]] || fail "after the restart the fourth pad holds \"$(cart_field "$set_file" 0 3 name)\""
[[ $(cart_field "$set_file" 0 3 trim_start_ms) == 500 ]] || fail "the trims did not survive the restart"
app_stop
pass
