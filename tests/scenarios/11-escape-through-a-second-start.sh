#!/usr/bin/env bash
# A second start of the program hands its Set file to the running copy in
# the middle of a show. What that asks there comes up as the program's own
# dialogs do: under a window manager (openbox) it takes the keyboard, a pad's
# hotkey pressed then still plays its cue, and Escape stops the cue at once
# and answers the question Cancel; the keyboard is back on the cart wall
# after. Two questions: "Set Already Open in Another Instance" for a Set that
# an instance on another computer holds, and "Unsaved changes" while the
# open Set has changes it cannot save yet (the Set Settings window is open).
# Every check waits for what the program does (a press in its log, the sound
# it plays, a window, where the X server sends the keys), never for a time.
source "$(dirname "$0")/lib.sh"
scn_start_display

# The running copy takes hand-overs on a socket in its profile, and a socket's
# path must fit in 108 bytes: the profile is reached through a short link to
# the run folder's home.
short_home=$(mktemp -u /tmp/plinova-XXXXXX)
ln -s "$scn_run/home" "$short_home" || fail "could not link $short_home"
use_home "$short_home"
# The link goes once the programs have ended: one still writing its profile
# would make a new folder in its place.
unlink_short_home_then_clean_up() {
    local status=$? pid
    for pid in "${scn_app_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${scn_app_pids[@]}"; do
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$pid" 2>/dev/null
    done
    rm -f "$short_home"
    (exit "$status")
    scn_cleanup
}
trap unlink_short_home_then_clean_up EXIT

# A titled dialog, and whether it has the keyboard.
dialog_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1; }
# The lock-conflict dialog has no title and no frame: the program's window of
# its size (660 x 468 and the framework's border).
lock_dialog_window() {
    local id x y w h
    for id in $(xdotool search --onlyvisible --pid "$scn_app_pid" 2>/dev/null); do
        read -r x y w h <<<"$(window_box "$id")"
        if ((w >= 660 && w <= 664 && h >= 468 && h <= 472)); then
            echo "$id"
            return 0
        fi
    done
    return 1
}
lock_dialog_shown() { lock_dialog_window >/dev/null; }
lock_dialog_gone() { ! lock_dialog_shown; }
unsaved_window() { dialog_window "Unsaved changes"; }
unsaved_gone() { dialog_gone "Unsaved changes"; }
# Whether the window FINDER answers has the keyboard.
has_keyboard() {
    local focus window
    focus=$(xdotool getwindowfocus 2>/dev/null) && window=$("$1") && [[ -n "$window" && "$focus" == "$window" ]]
}

# The lock of a Set file as an instance on another computer holds it,
# written where this profile's instances look for it. Its name follows the
# program's rule, checked against the lock the program holds on its own Set.
hold_elsewhere() {
    python3 - "$scn_appdata/instances/locks" "$1" "$set_file" <<'EOF' || fail "could not write the lock of $1"
import json, os, re, sys

# The path in its comparison form (forward slashes, one at a time, none at
# the end), hashed.
def key(path):
    path = re.sub("/+", "/", path.replace("\\", "/"))
    if len(path) > 1:
        path = path.rstrip("/")
    h = 0
    for c in path:
        h = (h * 101 + ord(c)) % (1 << 64)
    return "%016x" % h

locks, target, own = sys.argv[1:4]
own_lock = os.path.join(locks, key(own) + ".lock")
if not os.path.isfile(own_lock):
    sys.exit("the lock of the open Set is not where the rule puts it: " + own_lock)
record = json.loads(open(own_lock, "rb").read().split(b"\0")[0])
record.update(instance_id="studio-b-0001", instance_number=1, instance_name="Studio B", pid=4242,
              host="studio-b", set_path=target, stable_set_id="")
with open(os.path.join(locks, key(target) + ".lock"), "w") as out:
    out.write(json.dumps(record, separators=(",", ":")))
EOF
}

# A second start of the program with FILE: it hands the file over and ends.
second_start() {
    local pid
    "$scn_binary" "$1" >>"$scn_run/second-start.log" 2>&1 &
    pid=$!
    wait_for "the second start to end" bash -c "! kill -0 $pid 2>/dev/null"
    wait "$pid" 2>/dev/null
    grep -qF "handed over $1" "$scn_run/second-start.log" || fail "the second start did not hand over $1"
}

# With a question up and holding the keyboard (FINDER answers its window),
# Q starts the long cue and Escape stops it: its sound ends long before the
# cue does. The question goes with the Escape, and the keyboard comes
# back to the wall.
escape_through() {
    local what=$1 finder=$2 gone=$3
    wait_for "the question \"$what\" to have the keyboard" has_keyboard "$finder"
    shot "$what has the keyboard"
    q_then_escape "$what" has_keyboard "$finder"
    wait_for "\"$what\" to close" "$gone"
    shot "$what, silent after Escape"
}

step "a two-minute cue on pad 1 with Q as its hotkey, and two more Set files"
make_tone "$scn_media/Short.wav" 2 660
start_with_long_cue_on_q
app_stop
cp "$set_file" "$scn_media/Held.plinova"
cp "$set_file" "$scn_media/Next.plinova"

step "start a window manager (openbox) and the program"
start_window_manager
app_start
locate_main_window

step "a second start hands over a Set held on another computer: Escape in the lock question stops the cue"
hold_elsewhere "$scn_media/Held.plinova"
second_start "$scn_media/Held.plinova"
wait_for "the lock question" lock_dialog_shown
pause 0.3
shot "the lock question over the cart wall"
escape_through "Set Already Open in Another Instance" lock_dialog_window lock_dialog_gone
wait_for "the keyboard on the main window" wall_has_keyboard
[[ "$(the_set_file)" == "$set_file" ]] || fail "the open Set changed"

step "changes the Set cannot save yet: the Set Settings window open, a file put on a pad it leaves in view"
click_at 217 89 # the open Set's settings
wait_for "the Set Settings window" bash -c "xdotool search --onlyvisible --name '^Set Settings' >/dev/null 2>&1"
shot "Set Settings open"
locate_main_window
assign_pad 2 18 "$scn_media/Short.wav" # Bank 3's last row, below the Set Settings window
click_at 334 108 # Bank 1 active again: the hotkeys are the active Bank's
shot "a pad filled"

step "a second start hands over another Set: Escape in \"Unsaved changes\" stops the cue and keeps the changes"
second_start "$scn_media/Next.plinova"
wait_dialog "Unsaved changes"
shot "Unsaved changes over the cart wall"
escape_through "Unsaved changes" unsaved_window unsaved_gone
wait_for "the keyboard on the main window" wall_has_keyboard
[[ "$(the_set_file)" == "$set_file" ]] || fail "the open Set changed"
xdotool search --onlyvisible --name '^Set Settings' >/dev/null 2>&1 || fail "the Set Settings window went"

step "the wall plays on from its keys"
settings=$(xdotool search --onlyvisible --name '^Set Settings' | tail -n1)
xdotool windowactivate --sync "$settings" # behind the main window, which a hand-over brings to the front
pause 0.3
read -r X Y WIDTH HEIGHT <<<"$(window_box "$settings")"
xdotool mousemove $((X + WIDTH - 169)) $((Y + HEIGHT - 27)) click 1 # its Cancel
wait_for "the Set Settings window to close" bash -c "! xdotool search --onlyvisible --name '^Set Settings' >/dev/null 2>&1"
wait_for "the keyboard on the main window" wall_has_keyboard
q_plays_and_escape_stops

step "the changes the question was about are kept: the orderly end saves them"
app_stop
[[ -n "$(sql "$set_file" "select c.file_path from carts c join banks b on b.id = c.bank_id where b.idx = 2 and c.slot = 18")" ]] \
    || fail "the filled pad is not in the Set file"
pass
