#!/usr/bin/env bash
# Safety: killed with SIGKILL in the middle of editing, the program opens the
# last auto-saved Set intact on the next start; a second instance opening the
# same Set is shown the lock dialog; a pad whose file was deleted shows as
# missing and pressing it leaves the other voices playing.
source "$(dirname "$0")/lib.sh"
scn_start_display
# Long enough that it is still playing when the missing pad is pressed,
# however slowly the steps run.
keep_seconds=28
make_tone "$scn_media/Keeps Playing.wav" $keep_seconds 440
make_tone "$scn_media/Goes Missing.wav" 3 660

step "two pads, auto-saved"
seed_settings allowMultipleInstances 1
app_start
assign_pad 0 0 "$scn_media/Keeps Playing.wav"
assign_pad 0 1 "$scn_media/Goes Missing.wav"
set_file=$(the_set_file) || fail "no single Set file"
wait_for "both pads in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select count(*) from carts where file_path <> ''\") == 2 ]]"
editor_open 0 0
editor_name "Saved Name"
editor_save
wait_for "the saved name in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select count(*) from carts where name = 'Saved Name'\") == 1 ]]"
pause 1
checksum_before=$(sql "$set_file" "select group_concat(slot || ':' || name || ':' || file_path || ':' || gain_db, ';') from (select * from carts where file_path <> '' order by slot)")

step "SIGKILL while the editor holds unsaved changes"
editor_open 0 0
editor_name "Never Saved"
editor_gain "-12"
shot "editing"
killed_pid=$scn_app_pid
kill -KILL "$killed_pid"
wait "$killed_pid" 2>/dev/null
app_alive "$killed_pid" && fail "the program survived SIGKILL"

step "the next start opens the last auto-saved Set intact"
app_start
shot "after restart"
log_has " phase=begin file=$set_file" || fail "the restart did not open $set_file"
[[ $(sql "$set_file" "pragma integrity_check") == ok ]] || fail "the Set file is damaged: $(sql "$set_file" "pragma integrity_check")"
checksum_after=$(sql "$set_file" "select group_concat(slot || ':' || name || ':' || file_path || ':' || gain_db, ';') from (select * from carts where file_path <> '' order by slot)")
[[ "$checksum_after" == "$checksum_before" ]] || fail "the pads changed: before \"$checksum_before\", after \"$checksum_after\""
[[ $(sql "$scn_appdata/sets.db" "pragma integrity_check") == ok ]] || fail "sets.db is damaged"
[[ $(sql "$scn_appdata/media.db" "pragma integrity_check") == ok ]] || fail "media.db is damaged"

step "a second instance opening the same Set gets the lock dialog"
first_pid=$scn_app_pid
first_win_x=$win_x first_win_y=$win_y
app_start_second() {
    PLINOVA_VIRTUAL_CAPTURE_DIR="$scn_run/capture-second" "$scn_binary" "$set_file" >>"$scn_run/program-output.log" 2>&1 &
    second_pid=$!
    scn_app_pids+=("$second_pid")
}
app_start_second
# The coordination log's records end in a zero byte: grep -a reads it as text.
wait_for "the second instance to meet the lock" grep -aq '"kind": "recovery.prompt_shown".*"kind": "live_conflict"' "$scn_appdata/coordination.log"
grep -aq '"kind": "set_lock.rejected"' "$scn_appdata/coordination.log" || fail "the coordination log has no rejected lock"
sleep 1.5
shot "lock dialog"
app_alive "$first_pid" || fail "the first instance ended"
kill -TERM "$second_pid"
wait_for "the second instance to end" bash -c "! kill -0 $second_pid 2>/dev/null"
scn_app_pid=$first_pid win_x=$first_win_x win_y=$first_win_y

step "a pad whose file was deleted shows missing; the other pad keeps playing"
app_stop
rm -f "$scn_media/Goes Missing.wav"
app_start
gone=$(sql "$set_file" "select c.id from carts c join banks b on b.id = c.bank_id where b.idx = 0 and c.slot = 1")
wait_for "the missing pad to show it" pad_state_logged 0 1 failed
wait_for "the other pad to be ready" pad_state_logged 0 0 ready
keep=$(pad_cart_id 0 0)
shot "missing pad"
presses=$(press_count "$keep")
click_pad 0 0
read -r frame bus block tier <<<"$(wait_press "$keep" "$presses")"
onset=$(check_press_to_sound keeps-playing "$frame" "$bus" "$block") || exit 1
wait_capture $((onset + $(ms_frames 500)))
click_pad 0 1
wait_log "[trigger] no audio cartId=$gone reason=missing"
# Half a second of what the device played after the press was handled.
pressed_by=$(cap frames)
wait_capture $((pressed_by + $(ms_frames 500)))
shot "after pressing the missing pad"
end=$(cap end "$(bus_channels "$bus")" "$onset")
((end < 0 || end - onset >= $(ms_frames $((keep_seconds * 1000 - 1000))))) \
    || fail "the playing pad stopped after $(((end - onset) * 1000 / capture_rate)) ms when the missing pad was pressed"
app_alive || fail "the program ended"
app_stop
pass
