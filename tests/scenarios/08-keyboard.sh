#!/usr/bin/env bash
# The keyboard in a live show, around the program's own windows: Escape
# stops what plays while the library's list or search field has the keys; a
# piano pad held by its key stops when a window (a dialog, a menu, another
# program) takes the keyboard and the key is let go there; after every
# dialog, file chooser, menu and the cue editor closes, the hotkeys, Space
# and Escape play the wall at once, with no click; after another program had the keyboard, a
# click on the title bar or on the active Bank tab gives it back. All of it
# twice: on a bare X server, and under a window manager (openbox).
# Every check waits for what the program does (a press in its log, the sound
# it plays, where the X server sends the keys), never for a time.
source "$(dirname "$0")/lib.sh"
scn_start_display
need openbox xprop xmessage

# The pads: A (slot 0) plays while K is held, B (slot 1) starts on J; both
# loop on the Master bus, so only the program ends them.
wait_playing() { wait_for "$1 to sound" sound_from "$master" "$2"; cap onset "$master" "$2" $(ms_frames 60000); }
hold_a() { # presses K and answers the frame A starts at
    local presses pressed frame rest
    presses=$(press_count "$A")
    xdotool keydown k
    pressed=$(wait_press "$A" "$presses") || exit 1
    read -r frame rest <<<"$pressed"
    wait_playing "A" "$frame"
}
start_b() { # presses J and answers the frame B starts at
    local presses pressed frame rest
    presses=$(press_count "$B")
    key j
    pressed=$(wait_press "$B" "$presses") || exit 1
    read -r frame rest <<<"$pressed"
    wait_playing "B" "$frame"
}

# Straight after a window closed, with no click: the X server sends the keys
# to the main window, and there J (re)starts B and the stop key (space or
# Escape) stops everything, K holds A and letting go stops it.
keys_play_the_wall() {
    local stop=$1 onset
    wait_for "the keyboard on the main window" wall_has_keyboard
    onset=$(start_b) || exit 1
    key "$stop"
    wait_sound_end "$master" "$onset" >/dev/null
    onset=$(hold_a) || exit 1
    xdotool keyup k
    wait_sound_end "$master" "$onset" >/dev/null
}

# Holds K, opens a window with the mouse (the command given), lets K go
# there: A stops.
hold_a_into() {
    local what=$1 onset
    shift
    onset=$(hold_a) || exit 1
    "$@"
    xdotool keyup k
    wait_sound_end "$master" "$onset" >/dev/null
    say "A stopped with its key let go in $what"
}

open_settings() { click_at 1147 14; wait_dialog "Application Settings"; }
open_bank_menu() { click_at 333 108 3; wait_for "the Bank tab's menu" menu_shown; } # right-click on Bank 1
menu_gone() { ! menu_shown; }

# The other program: a small window that takes the keyboard from the main
# window, as a window manager or the operator's click would give it.
start_other_program() {
    xmessage -geometry +20+20 -title "Another Program" "another program" >/dev/null 2>&1 &
    other_pid=$!
    scn_app_pids+=("$other_pid")
    wait_for "the other program's window" bash -c "xdotool search --onlyvisible --name '^Another Program\$' >/dev/null"
    other=$(xdotool search --onlyvisible --name '^Another Program$' | head -n1)
}
# Gives a window the keyboard as the operator's switch would (through the
# window manager when there is one).
focus_window() {
    if wm_running; then xdotool windowactivate --sync "$1"; else xdotool windowfocus --sync "$1"; fi
    wait_for "the window $1 to have the keyboard" bash -c "[[ \$(xdotool getwindowfocus) == $1 ]]"
}
focus_other_program() { focus_window "$other"; }

round() {
    local where=$1 onset x y w h editor

    step "$where: start; the keyboard is on the main window"
    app_start
    locate_main_window
    wait_for "the keyboard on the main window" wall_has_keyboard
    shot "$where started"

    step "$where: Escape stops B and the preview while the library's list has the keyboard"
    library_tab
    read -r x y <<<"$(library_row_xy 0)"
    xdotool mousemove $((win_x + x)) $((win_y + y)) click --repeat 2 --delay 80 1 # previews A's file
    onset=$(start_b) || exit 1 # J goes past the list to the wall
    shot "$where preview and B, the list has the keyboard"
    key Escape
    wait_sound_end "$master" "$onset" >/dev/null
    step "$where: Escape stops B and the preview while the library's search field has the keyboard"
    xdotool mousemove $((win_x + x)) $((win_y + y)) click --repeat 2 --delay 80 1
    onset=$(start_b) || exit 1
    click_at 115 132 # the search field
    type_text "Loop"
    shot "$where preview and B, the search field has the keyboard"
    key Escape
    wait_sound_end "$master" "$onset" >/dev/null
    shot "$where silent after Escape in the search field"
    click_at 56 45 # back to the Sets list
    click_at 640 14 # the title bar gives the wall the keys

    step "$where: A held by K stops when the settings window opens and K is let go there"
    hold_a_into "the settings window" open_settings
    shot "$where settings open"
    key Escape
    wait_dialog_gone "Application Settings"
    step "$where: the keys play the wall at once after the settings window closed"
    keys_play_the_wall space

    step "$where: a question (remove the playing B?) answered with Escape"
    onset=$(start_b) || exit 1
    read -r x y <<<"$(pad_xy 0 1)"
    xdotool mousemove $((win_x + x)) $((win_y + y)) keydown ctrl+alt click 1 keyup ctrl+alt
    wait_dialog "Remove Cue Pad"
    shot "$where question"
    key Escape
    wait_dialog_gone "Remove Cue Pad"
    step "$where: the keys play the wall at once after the question closed"
    keys_play_the_wall Escape

    step "$where: the file chooser of an empty pad, closed with Escape"
    click_pad 0 5
    wait_dialog "Assign audio to cart"
    shot "$where chooser"
    key Escape
    wait_dialog_gone "Assign audio to cart"
    step "$where: the keys play the wall at once after the file chooser closed"
    keys_play_the_wall space

    step "$where: A held by K stops when a Bank tab's menu opens and K is let go there"
    hold_a_into "the Bank tab's menu" open_bank_menu
    shot "$where menu"
    key Escape
    wait_for "the menu to close" menu_gone
    step "$where: the keys play the wall at once after the menu closed"
    keys_play_the_wall Escape

    step "$where: the cue editor of B, closed with its Cancel button"
    editor_open 0 1
    editor=$(xdotool search --onlyvisible --name '^Cue Settings' | head -n1)
    read -r x y w h <<<"$(window_box "$editor")"
    shot "$where editor"
    xdotool mousemove $((x + w - 169)) $((y + h - 28)) click 1 # Cancel
    wait_for "the cue editor to close" bash -c "! xdotool search --onlyvisible --name '^Cue Settings' >/dev/null 2>&1"
    step "$where: the keys play the wall at once after the cue editor closed"
    keys_play_the_wall space

    step "$where: another program takes the keyboard while K holds A"
    start_other_program
    focus_window "$(main_window)" # a window manager gave the new window the keyboard
    hold_a_into "another program" focus_other_program
    shot "$where other program"
    step "$where: a click on the title bar gives the keyboard back"
    click_at 640 14
    keys_play_the_wall space
    step "$where: a click on the active Bank tab gives the keyboard back"
    focus_other_program
    click_at 333 108 # Bank 1, the active one
    keys_play_the_wall Escape
    kill "$other_pid" 2>/dev/null
    wait "$other_pid" 2>/dev/null
    app_stop
}

step "two looped cues on Bank 1: A plays while K is held (piano), B starts on J"
mkdir -p "$scn_media/cues"
make_tone "$scn_media/cues/A Piano.wav" 6 440
make_tone "$scn_media/cues/B Loop.wav" 6 660
app_start
library_add_folder "$scn_media/cues"
wait_log "add-folder async(groups) imported=2"
library_drag_rows_to 1 $(pad_xy 0 0)
wait_log "[library.assign.batch] done assigned=2"
for slot in 0 1; do wait_for "pad $slot to be ready" pad_state_logged 0 $slot ready; done
A=$(pad_cart_id 0 0) B=$(pad_cart_id 0 1)
for slot in 0 1; do
    editor_open 0 $slot
    editor_tab cuepad
    ((slot == 0)) && click_at 709 284 # Piano
    click_at 709 386 # Looped
    click_at 538 486 # Multi Pad
    editor_tab triggers
    click_at 578 240 # Learn, then the key
    if ((slot == 0)); then key k; else key j; fi
    shot "pad $slot set up"
    editor_save
done
set_file=$(the_set_file) || fail "no single Set file"
wait_for "the pads' keys in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select group_concat(hotkey || ':' || cart_play_mode_override, ' ') from (select hotkey, cart_play_mode_override from carts where hotkey <> '' order by slot)\") == 'K:piano J:restart' ]]"
master=$(bus_channels 0)
app_stop

if wm_running; then
    round "the display's window manager"
else
    round "bare X server"
    step "start a window manager (openbox)"
    start_window_manager
    round "openbox"
fi
pass
