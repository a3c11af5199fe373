#!/usr/bin/env bash
# First start: splash, then the main window with four empty panels; an
# untitled Set appears in the Sets folder; after quitting through the window's
# close button, the next start opens that same Set.
source "$(dirname "$0")/lib.sh"
scn_start_display

step "start with a fresh profile: splash first"
seed_settings audioDeviceState '<DEVICESETUP deviceType="Virtual" audioOutputDeviceName="Virtual 16-Channel Output" audioInputDeviceName="" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>'
"$scn_binary" >>"$scn_run/program-output.log" 2>&1 &
scn_app_pid=$!
scn_app_pids+=("$scn_app_pid")
wait_for "the splash" log_has "[app] splash shown"
shot "splash"
wait_for "the main window" log_has "[app] main window shown bounds="
wait_for "the Set to open" log_has " phase=total ms="
pause 0.5
first_pid=$scn_app_pid
log_lines '\[app\] main window shown bounds=[0-9]+,[0-9]+,1280x800' >/dev/null || fail "main window is not 1280x800"
splash_line=$(grep -n -F "[app] splash shown" "$(debug_log)" | cut -d: -f1)
window_line=$(grep -n -F "[app] main window shown" "$(debug_log)" | cut -d: -f1)
((splash_line < window_line)) || fail "the main window came before the splash"
shot "main window"

step "four empty panels and an untitled Set in the Sets folder"
wait_for "one Set file in sets/" the_set_file
set_file=$(the_set_file)
wait_for "the Set to be written" bash -c "[[ \$(sqlite3 -readonly '$set_file' 'select count(*) from banks') -ge 4 ]]"
[[ $(sql "$set_file" "select count(*) from banks") -eq 4 ]] || fail "expected 4 Banks, found $(sql "$set_file" "select count(*) from banks")"
[[ $(sql "$set_file" "select count(*) from carts where coalesce(file_path,'') <> ''") -eq 0 ]] || fail "a new Set has pads with audio"
set_name=$(sql "$set_file" "select name from sets limit 1")
[[ "$set_name" == Untitled* ]] || fail "the Set is named \"$set_name\", not Untitled"
registered=$(sql "$scn_appdata/sets.db" "select count(*) from sets where file_path like '%$(basename "$set_file")'" 2>/dev/null)
[[ "${registered:-0}" -ge 1 ]] || fail "the Set is not in the Sets registry sets.db"
xdotool search --name "^Plinova" >/dev/null || fail "no window titled Plinova"

step "quit with the window's close button"
click_at 1261 14
wait_dialog "Close Plinova\\?"
shot "close asks"
click_at 670 420
wait_for "the program to end" bash -c "! kill -0 $first_pid 2>/dev/null"
log_has "threads left besides the message thread" "$first_pid" || fail "no orderly shutdown in the log"
ls "$scn_appdata"/instances/*.session.json >/dev/null 2>&1 && fail "the session file was left behind"
[[ -z "$(ls -A "$scn_appdata"/instances/commands 2>/dev/null)" ]] || fail "the command inbox was left behind"

step "start again: the same Set opens"
app_start
shot "second start"
[[ "$scn_app_pid" != "$first_pid" ]] || fail "no new process"
log_has " phase=begin file=$set_file" || fail "the second start did not open $set_file"
the_set_file >/dev/null || fail "a second Set file was made"
app_stop
pass
