#!/usr/bin/env bash
# Escape is panic while a dialog the program opened by itself has the
# keyboard. Under a window manager (openbox), a window that appears takes the
# keyboard: the dialog at the end of an import that refused a file, and the
# one at the end of a package export. A pad's hotkey pressed then still
# plays its cue, and Escape stops the cue at once (and closes the dialog);
# the keyboard is back on the cart wall after. On the way, the file chooser
# comes up at its own size in the middle of the screen however fast it is
# clicked and typed into, and takes a name typed into its emptied file box
# with a click on Save.
# Every check waits for what the program does (a press in its log, the sound
# it plays, a window, where the X server sends the keys), never for a time.
source "$(dirname "$0")/lib.sh"
scn_start_display

# The dialog of that title, and whether it has the keyboard.
dialog_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1; }
dialog_has_keyboard() {
    local focus dialog
    focus=$(xdotool getwindowfocus 2>/dev/null) && dialog=$(dialog_window "$1") && [[ -n "$dialog" && "$focus" == "$dialog" ]]
}

# The chooser is 640 x 480 and centred on the 1920 x 1080 screen, at
# 640,300 (a window manager's frame around it moves it by its border and
# title bar).
chooser_in_place() {
    local x y w h
    read -r x y w h <<<"$(window_box "$(dialog_window "$1")")"
    say "the \"$1\" chooser at $x,$y (${w}x$h)"
    ((w == 640 && h == 480 && x >= 636 && x <= 644 && y >= 296 && y <= 340))
}

# With a dialog of that title up and holding the keyboard, Q starts the long
# cue and Escape stops it: its sound ends long before the cue does.
# The dialog goes with the Escape, and the keyboard comes back to the wall.
escape_through() {
    local title=$1
    wait_dialog "$title"
    wait_for "the \"$title\" dialog to have the keyboard" dialog_has_keyboard "$title"
    shot "$title has the keyboard"
    q_then_escape "$title" dialog_has_keyboard "$title"
    wait_dialog_gone "$title"
    wait_for "the keyboard on the main window" wall_has_keyboard
    shot "$title, silent after Escape"
}

step "a two-minute cue on pad 1 with Q as its hotkey, a folder with one damaged file"
mkdir -p "$scn_media/damaged"
head -c 65536 /dev/urandom >"$scn_media/damaged/Damaged.wav"
start_with_long_cue_on_q
app_stop

step "start a window manager (openbox) and the program"
start_window_manager
app_start
locate_main_window

step "an empty pad's chooser, clicked and typed into as it comes up"
read -r x y <<<"$(pad_xy 0 1)"
without_auto_repeat xdotool mousemove $((win_x + x)) $((win_y + y)) click 1 mousemove 960 540 click 1 type --delay 8 -- "abc"
wait_dialog "Assign audio to cart"
shot "chooser typed into at once"
chooser_in_place "Assign audio to cart" || fail "the chooser did not come up at its own size and place"
key Escape
wait_dialog_gone "Assign audio to cart"

step "Add Folder... with the damaged file: Escape in the dialog at its end stops the cue"
library_add_folder "$scn_media/damaged"
escape_through "Some media couldn't be imported"

step "the Set exported as a package, its name typed into the emptied file box and Save clicked"
key ctrl+s
click_at 263 59 # the file menu
menu_pick 316 161
wait_dialog "Export Set Package"
dialog_click "Export Set Package" -189 -32 # Include Media Files
title="Export Set Package \\(with media\\)"
wait_dialog "$title"
chooser_in_place "$title" || fail "the export's chooser did not come up at its own size and place"
dialog_click "$title" -337 -63 # the file box
key ctrl+a BackSpace
shot "export chooser, the file box emptied"
type_text "Show.plinovapkg"
shot "export chooser, a name typed"
dialog_click "$title" -168 -25 # Save
wait_dialog_gone "$title"
step "Escape in the dialog at the export's end stops the cue"
escape_through "Export Complete"
[[ -n "$(find "$scn_appdata" "$HOME" -name 'Show.plinovapkg' -print -quit)" ]] || fail "no package named Show.plinovapkg was written"

step "the wall plays on from its keys"
q_plays_and_escape_stops
app_stop
pass
