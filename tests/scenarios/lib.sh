# Shared helpers of the operator scenarios: each scenario starts the built
# program under its own X server with a fresh HOME, drives it with real X
# input (xdotool), reads the files it writes and screenshots every step.
#
# A scenario waits for what the program shows or writes (a window, a log
# line, a file, a sound in the capture), never for a time: it passes on two
# busy cores as on an idle machine. Every wait has one generous deadline; a
# wait that runs out means the state never came. Sound is measured in frames
# of what the virtual device played, not in wall time.
#
#   PLINOVA_BINARY            the program (default: build/test/Plinova)
#   PLINOVA_SCENARIO_OUT      where the per-run folders go (default: /tmp/plinova-scenarios)
#   PLINOVA_SCENARIO_DISPLAY  an existing display to run on (watch it live); default: a private Xvfb
#   PLINOVA_SCENARIO_KEEP=1   keep the run folder after a pass as well
#   PLINOVA_SCENARIO_PACE     factor on the short pauses after each input (default 1)
#   PLINOVA_SCENARIO_WAIT     the deadline of every wait for a state, in seconds (default 180)
#   PLINOVA_SCENARIO_MAX_STALL_MS     fail when the message thread stalled longer (unset: reported only)
#   PLINOVA_SCENARIO_MAX_PRESS_BLOCKS fail when a press sounded later, in device blocks (unset: reported only)
#
# How fast the program is (stalls, press-to-sound) is reported in each run's
# performance lines; the benchmarks in bench/ are where speed is judged.
#
# A run folder holds the screenshots (NN-step.png), the program's HOME with its
# logs and files, the generated media and scenario.log. It is removed after a
# pass and kept on failure.

set -uo pipefail

scn_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scn_name="$(basename "$0" .sh)"
scn_binary="${PLINOVA_BINARY:-$scn_root/build/test/Plinova}"
scn_out="${PLINOVA_SCENARIO_OUT:-${TMPDIR:-/tmp}/plinova-scenarios}"
scn_run="$scn_out/$scn_name-$(date +%Y%m%d-%H%M%S)-$$"
scn_step_no=0
scn_step_name="setup"
scn_shot_no=0
scn_xvfb_pid=""
scn_app_pid=""
scn_app_pids=()
scn_started_at=$(date +%s)
scn_pace="${PLINOVA_SCENARIO_PACE:-1}"
# The display's key auto-repeat as it was ("on" for the private X server),
# given back after each typing.
scn_auto_repeat=on
scn_wait="${PLINOVA_SCENARIO_WAIT:-180}"

# python3 is the interpreter itself, not a wrapper in front of it: a version
# manager's shim first on PATH costs a second or more per start, and a
# scenario starts Python hundreds of times (every look at the capture). It
# starts without the site module (-S): the scenarios use only the standard
# library, and the .pth files of an installation's site-packages can cost
# ten times what the interpreter itself takes to start. Bash children
# (wait_for's bash -c) take the function along.
if scn_python=$(command python3 -S -c 'import sys; print(sys.executable)' 2>/dev/null) && [[ -x "$scn_python" ]]; then
    python3() { "$scn_python" -S "$@"; }
    export scn_python
    export -f python3
fi

# Every profile the scenario used: their logs count for the performance report.
scn_log_dirs=()

# Makes FOLDER the program's HOME (a fresh profile when the folder is new):
# the next app_start runs there and the helpers read its files.
use_home() {
    mkdir -p "$1"
    export HOME="$1"
    scn_appdata="$HOME/.config/Plinova"
    scn_logs="$scn_appdata/logs"
    scn_log_dirs+=("$scn_logs")
}

mkdir -p "$scn_run/media"
use_home "$scn_run/home"
scn_media="$scn_run/media"
: >"$scn_run/scenario.log"

# On stderr, so that a failure inside a command substitution still shows.
say() { echo "[$scn_name] $*" | tee -a "$scn_run/scenario.log" >&2; }

# A pause for the program to take in an input, scaled by PLINOVA_SCENARIO_PACE.
pause() { sleep "$(awk -v s="$1" -v p="$scn_pace" 'BEGIN { print s * p }')"; }

# The program's main window is 1280 x 800, centred on the 1920 x 1080 screen;
# the origin is read from its log once it is shown.
win_x=320
win_y=140

scn_cleanup() {
    local status=$?
    for pid in "${scn_app_pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -CONT "$pid" 2>/dev/null # one held still (while_program_held) takes its end
            kill -TERM "$pid" 2>/dev/null
            for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
            kill -KILL "$pid" 2>/dev/null
        fi
    done
    if [[ -n "$scn_xvfb_pid" ]]; then
        kill -TERM "$scn_xvfb_pid" 2>/dev/null
        wait "$scn_xvfb_pid" 2>/dev/null
    fi
    if [[ $status -eq 0 && "${PLINOVA_SCENARIO_KEEP:-0}" != 1 ]]; then
        rm -rf "$scn_run"
    else
        # A kept capture shrinks to the master and phone buses (channels 1-4)
        # in 16-bit FLAC: about a twentieth of the 16-channel float file.
        for wav in "$scn_run"/capture*/*.wav; do
            [[ -f "$wav" ]] || continue
            sox "$wav" -b 16 "${wav%.wav}.flac" remix 1 2 3 4 2>/dev/null && rm -f "$wav"
        done
        echo "[$scn_name] run folder kept: $scn_run" >&2
    fi
    exit $status
}
trap scn_cleanup EXIT
trap 'fail "interrupted"' INT TERM

# Ends the scenario, naming the step that failed.
fail() {
    say "FAILED in step $scn_step_no ($scn_step_name): $*"
    shot "failure" || true
    if [[ -n "$scn_app_pid" && -f "$scn_logs/plinova-debug-$scn_app_pid.log" ]]; then
        {
            echo "--- last lines of the program's debug log ---"
            grep -v '^\[planner\.\(grants\|ab\|faultstats\)\]' "$scn_logs/plinova-debug-$scn_app_pid.log" | tail -25
        } >&2
    fi
    exit 1
}

step() {
    scn_step_no=$((scn_step_no + 1))
    scn_step_name="$*"
    say "step $scn_step_no: $*"
}

need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "missing tool: $tool (scripts/ensure-packages.sh installs it)"
    done
}

# Starts the private X server (or takes the given display).
scn_start_display() {
    need xdotool xwininfo xset xclip import sqlite3 sox ffmpeg unzip sha256sum python3
    [[ -x "$scn_binary" ]] || fail "no program at $scn_binary (build it, or set PLINOVA_BINARY)"
    if [[ -n "${PLINOVA_SCENARIO_DISPLAY:-}" ]]; then
        export DISPLAY="$PLINOVA_SCENARIO_DISPLAY"
        scn_auto_repeat=$(xset q | awk '/auto repeat:/ { print $3; exit }')
        return
    fi
    need Xvfb
    local fdfile="$scn_run/display"
    Xvfb -displayfd 1 -screen 0 1920x1080x24 -noreset -nolisten tcp >"$fdfile" 2>"$scn_run/xvfb.log" &
    scn_xvfb_pid=$!
    # The server writes its display number once it listens; on a busy
    # machine that takes as long as it takes, so the wait is for the server
    # itself (it writes, or it ends), with only the one generous deadline.
    local waited=0
    until [[ -s "$fdfile" ]] || ! kill -0 "$scn_xvfb_pid" 2>/dev/null || ((waited >= 1200)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    [[ -s "$fdfile" ]] || fail "Xvfb did not start: $(tail -n 3 "$scn_run/xvfb.log" | tr '\n' ' ')"
    export DISPLAY=":$(head -n1 "$fdfile")"
    say "display $DISPLAY"
}

shot() {
    scn_shot_no=$((scn_shot_no + 1))
    local name
    name=$(printf '%02d-%s' "$scn_shot_no" "$(echo "$1" | tr ' /' '__')")
    import -window root "$scn_run/$name.png" 2>/dev/null
}

# Waits until the command succeeds: wait_for WHAT COMMAND...
# Every look costs a few processes (a shell, Python reading the capture,
# xdotool), which the program under test then waits for on a busy machine:
# a wait looks ten times a second for its first two seconds and three times
# a second after that.
wait_for() {
    local what=$1
    shift
    local deadline=$((EPOCHSECONDS + scn_wait)) looks=0 interval=0.1
    while ((EPOCHSECONDS < deadline)); do
        "$@" >/dev/null 2>&1 && return 0
        looks=$((looks + 1))
        if ((looks > 20)); then interval=0.3; fi
        sleep "$interval"
    done
    "$@" >/dev/null 2>&1 && return 0
    fail "timed out after ${scn_wait}s waiting for $what"
}

debug_log() { echo "$scn_logs/plinova-debug-${1:-$scn_app_pid}.log"; }
log_has() { grep -qF -- "$1" "$(debug_log "${2:-$scn_app_pid}")" 2>/dev/null; }
# Lines of the debug log that match an extended regular expression.
log_lines() { grep -E -- "$1" "$(debug_log "${2:-$scn_app_pid}")" 2>/dev/null; }
log_count() { log_lines "$@" | wc -l; }
wait_log() { wait_for "the log line \"$1\"" log_has "$1"; }

# Writes settings into Plinova.settings before a start (name value pairs).
seed_settings() {
    mkdir -p "$scn_appdata"
    python3 - "$scn_appdata/Plinova.settings" "$@" <<'EOF'
import sys, os
import xml.etree.ElementTree as ET
path = sys.argv[1]
pairs = sys.argv[2:]
root = ET.parse(path).getroot() if os.path.exists(path) else ET.Element("PROPERTIES")
for name, value in zip(pairs[0::2], pairs[1::2]):
    for old in [v for v in root.findall("VALUE") if v.get("name") == name]:
        root.remove(old)
    ET.SubElement(root, "VALUE", name=name, val=value)
ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)
EOF
}

# Starts the program (arguments are passed on) on the virtual 16-channel
# output, streaming what the device plays into $scn_run/capture, and waits
# for its main window.
app_launch() {
    mkdir -p "$scn_run/capture"
    local device_state='<DEVICESETUP deviceType="Virtual" audioOutputDeviceName="Virtual 16-Channel Output" audioInputDeviceName="" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>'
    if [[ ! -f "$scn_appdata/Plinova.settings" ]] || ! grep -q 'name="audioDeviceState"' "$scn_appdata/Plinova.settings"; then
        seed_settings audioDeviceState "$device_state" planner.triggerLatencyProbe 1
    fi
    PLINOVA_VIRTUAL_CAPTURE_DIR="$scn_run/capture" "$scn_binary" "$@" >>"$scn_run/program-output.log" 2>&1 &
    scn_app_pid=$!
    scn_app_pids+=("$scn_app_pid")
    say "program started pid=$scn_app_pid"
    wait_for "the main window" log_has "[app] main window shown"
    local bounds
    bounds=$(log_lines '\[app\] main window shown bounds=' | head -n1 | sed -E 's/.*bounds=([0-9]+),([0-9]+),.*/\1 \2/')
    read -r win_x win_y <<<"$bounds"
}

# Starts the program as app_launch does and waits for its Set to open.
app_start() {
    app_launch "$@"
    wait_for "the Set to open" log_has " phase=total ms="
    pause 0.5
}

# Ends the program in order (as closing its window does) and waits for it.
app_stop() {
    local pid=${1:-$scn_app_pid}
    kill -TERM "$pid" 2>/dev/null
    wait_for "the program (pid $pid) to end" bash -c "! kill -0 $pid 2>/dev/null"
    wait "$pid" 2>/dev/null
    return 0
}

app_alive() { kill -0 "${1:-$scn_app_pid}" 2>/dev/null; }

# Mouse and keys, in window coordinates.
click_at() { xdotool mousemove $((win_x + $1)) $((win_y + $2)) click "${3:-1}"; pause 0.3; }
shift_click_at() {
    xdotool mousemove $((win_x + $1)) $((win_y + $2)) keydown shift click 1 keyup shift
    pause 0.5
}
# Keys are typed with the X server's auto-repeat off: a key that a busy
# machine leaves down past the repeat delay would type twice. (A key held on
# purpose, with xdotool keydown, repeats as on a real keyboard.)
without_auto_repeat() {
    local status
    xset r off
    "$@"
    status=$?
    xset r "${scn_auto_repeat:-on}"
    return $status
}
key() { without_auto_repeat xdotool key --delay 60 "$@"; pause 0.3; }
type_text() { without_auto_repeat xdotool type --delay 8 -- "$1"; pause 0.2; }

# Where the sidebars are. By default the Sets and library sidebar is at the
# left and the deck at the right; with swap_sidebars_at_start the program
# starts with them the other way round: the library's contents move to the
# window's right edge and the centre column (toolbar, tabs, cart wall) 24 px
# to the right, as the deck is that much wider than the library.
scn_library_dx=0
scn_library_tab_x=151
scn_centre_dx=0
swap_sidebars_at_start() {
    seed_settings sidebar.sidebars.swapped 1
    scn_library_dx=1044
    scn_library_tab_x=1223
    scn_centre_dx=24
}

# The pads of the four-panel cart wall: panel 0..3 (top left, top right,
# bottom left, bottom right), slot 0..23 in rows of six.
pad_xy() {
    local panel=$1 slot=$2
    local col=$((slot % 6)) row=$((slot / 6))
    local px=$((panel % 2)) py=$((panel / 2))
    echo "$((274 + scn_centre_dx + px * 388 + col * 64)) $((196 + py * 321 + row * 71))"
}
click_pad() { local xy; xy=$(pad_xy "$1" "$2"); click_at $xy; }
shift_click_pad() { local xy; xy=$(pad_xy "$1" "$2"); shift_click_at $xy; }

# The one Set file of the profile (fails when there is not exactly one).
the_set_file() {
    local files=("$scn_appdata"/sets/*.plinova)
    [[ ${#files[@]} -eq 1 && -f "${files[0]}" ]] || return 1
    echo "${files[0]}"
}
sql() { sqlite3 -readonly -batch -noheader "$@"; }

# Media made with sox and ffmpeg: make_tone FILE SECONDS FREQUENCY
make_tone() {
    local file=$1 seconds=$2 freq=$3
    case "$file" in
        *.mp3) sox -n -r 48000 -c 2 "$scn_media/.tmp.wav" synth "$seconds" sine "$freq" vol 0.4 \
               && ffmpeg -loglevel error -y -i "$scn_media/.tmp.wav" -b:a 192k "$file" && rm -f "$scn_media/.tmp.wav" ;;
        *) sox -n -r 48000 -c 2 "$file" synth "$seconds" sine "$freq" vol 0.4 ;;
    esac || fail "could not make $file"
}

# Performance figures the scenario saw: the longest message-thread stall
# from the diagnostics log and the press-to-sound of each analysed press.
report_performance() {
    local longest
    local dir logs=()
    for dir in "${scn_log_dirs[@]}"; do logs+=("$dir"/mt-diagnostics-*.log); done
    longest=$(cat "${logs[@]}" 2>/dev/null \
        | grep -oE '(gap_ms|max_gap_ms|duration_ms)=[0-9.]+' | cut -d= -f2 | sort -g | tail -n1)
    say "performance: longest message-thread stall or span ${longest:-0} ms"
    if [[ -f "$scn_run/press-to-sound.txt" ]]; then
        say "performance: press-to-sound in blocks: $(tr '\n' ' ' <"$scn_run/press-to-sound.txt")"
    fi
    # A stall is one the operator sees (a frozen pad wall), but how long one
    # lasts depends on the machine too: a ceiling applies only when asked for.
    if [[ -n "${PLINOVA_SCENARIO_MAX_STALL_MS:-}" ]]; then
        python3 -c "import sys; sys.exit(0 if ${longest:-0} <= $PLINOVA_SCENARIO_MAX_STALL_MS else 1)" \
            || fail "the message thread stalled for ${longest} ms (ceiling ${PLINOVA_SCENARIO_MAX_STALL_MS} ms, PLINOVA_SCENARIO_MAX_STALL_MS)"
    fi
}

pass() {
    report_performance
    say "PASSED in $(($(date +%s) - scn_started_at)) s"
    exit 0
}

# Puts a file on an empty pad through the pad's file chooser (the program's
# own chooser dialog: type the path into its file box, Return opens the
# folder, a second Return picks the file), and waits for the pad to be ready.
assign_pad() {
    local panel=$1 slot=$2 file=$3 title="Assign audio to cart"
    click_pad "$panel" "$slot"
    wait_dialog "$title"
    chooser_enter "$title" "$file"
    key Return
    wait_dialog_gone "$title"
    wait_for "pad $slot of panel $panel to turn ready" pad_state_logged "$panel" "$slot" ready
}

# Types a path into the file box of one of the program's file choosers and,
# once the box holds it, opens its folder (Return).
chooser_enter() {
    local title=$1 path=$2 held
    dialog_click "$title" -337 -62 # the file box
    key ctrl+a
    type_text "$path"
    held=$(field_text) || exit 1
    [[ "$held" == "$path" ]] || fail "the file box of \"$title\" holds \"$held\", not \"$path\""
    key Return
    pause 0.6
}

# The text of the field that has the keyboard, copied through the
# clipboard: the clipboard first holds a marker of the scenario's own (xclip
# keeps offering it until another client takes the clipboard), then the
# field's text selected and copied; read once the program has taken it.
field_text() {
    local marker="plinova-scenario-marker-$RANDOM$RANDOM"
    printf '%s' "$marker" | xclip -selection clipboard -i >/dev/null 2>&1
    key ctrl+a ctrl+c
    wait_for "the field's text on the clipboard" clipboard_differs_from "$marker"
    xclip -selection clipboard -o
}
clipboard_differs_from() {
    local now
    now=$(xclip -selection clipboard -o 2>/dev/null) && [[ "$now" != "$1" ]]
}

# The cue pad editor (shift-click on a pad): a window titled "Cue Settings ...".
editor_shown() { xdotool search --onlyvisible --name "^Cue Settings" >/dev/null 2>&1; }
editor_open() { shift_click_pad "$1" "$2"; wait_for "the cue editor" editor_shown; pause 0.3; }
editor_tab() {
    case "$1" in
        appearance) click_at 353 169 ;;
        cuepad) click_at 341 203 ;;
        audio) click_at 334 237 ;;
        trim) click_at 331 271 ;;
        triggers) click_at 341 304 ;;
    esac
    pause 0.3
}
# Replaces the text of a field and confirms it: field_set X Y TEXT
field_set() { click_at "$1" "$2"; key ctrl+a; type_text "$3"; key Return; }
editor_name() { editor_tab appearance; field_set 709 240 "$1"; }
editor_gain() { editor_tab audio; field_set 926 298 "$1"; }
editor_trims() { editor_tab trim; field_set 662 456 "$1"; field_set 921 456 "$2"; }
editor_save() { click_at 914 621; wait_for "the cue editor to close" bash -c "! xdotool search --onlyvisible --name '^Cue Settings' >/dev/null 2>&1"; }
editor_cancel() { click_at 810 621; wait_for "the cue editor to close" bash -c "! xdotool search --onlyvisible --name '^Cue Settings' >/dev/null 2>&1"; }

# Set file writes so far, from the message-thread diagnostics log.
save_count() { cat "$scn_logs"/mt-diagnostics-*.log 2>/dev/null | grep -c "name=db.set_save"; }
# More Set file writes than COUNT in the log (its writer runs on a thread of its own).
saved_since() { (($(save_count) > $1)); }
# A column of the cart on a pad: cart_field SETFILE PANEL SLOT COLUMN
cart_field() {
    sql "$1" "select c.$4 from carts c join banks b on b.id = c.bank_id where b.idx = $2 and c.slot = $3"
}

# The library panel of the Sets and library sidebar.
library_tab() { click_at "$scn_library_tab_x" 45; pause 0.4; }
# Add Folder... from the library header's menu, through the chooser.
library_add_folder() {
    local title="Add folder to the Media Library"
    library_tab
    click_at $((60 + scn_library_dx)) 79 3
    menu_pick $((100 + scn_library_dx)) 116 # "Add Folder...", the menu opens at the click
    wait_dialog "$title"
    chooser_enter "$title" "$1"
    dialog_click "$title" -168 -25 # Choose: the folder now shown
    wait_dialog_gone "$title"
}
# The library list's row i (0-based) in window coordinates.
library_row_xy() { echo "$((48 + scn_library_dx)) $((172 + $1 * 237 / 10))"; }

# Drags as a hand does, from (x, y) through each following point (x y pairs,
# window coordinates): the button goes down at the start, the pointer moves
# to each point in ten steps 80 ms apart, and the button comes up 0.4 s after
# the last step. Once the first step has left the start the steps wait until
# the program has taken the drag up (its image shows), as a hand that watches
# the image does (hand_drag does not). A drag begins only once the image of
# the one before has gone.
drag_along() {
    local x=$1 y=$2 to_x to_y k started=0
    shift 2
    wait_for "the image of the drag before to go" no_drag_shown
    xdotool mousemove $((win_x + x)) $((win_y + y)) mousedown 1
    while (($# >= 2)); do
        to_x=$1 to_y=$2
        shift 2
        for k in 1 2 3 4 5 6 7 8 9 10; do
            xdotool sleep 0.08 mousemove $((win_x + x + (to_x - x) * k / 10)) $((win_y + y + (to_y - y) * k / 10))
            if ((started == 0)); then
                wait_for "the drag to start" drag_shown
                started=1
            fi
        done
        x=$to_x y=$to_y
    done
    xdotool sleep 0.4 mouseup 1
}

# Drags as an operator's hand does, without looking at the program: the
# button goes down at (x, y), the pointer moves to (to_x, to_y) in ten steps
# 80 ms apart, and the button comes up 0.4 s after the last step (window
# coordinates). Nothing waits for the program: the whole gesture is in the X
# server's queue whether the program keeps up or not.
hand_drag() {
    local x=$1 y=$2 to_x=$3 to_y=$4 k
    local steps=(mousemove $((win_x + x)) $((win_y + y)) mousedown 1)
    for k in 1 2 3 4 5 6 7 8 9 10; do
        steps+=(sleep 0.08 mousemove $((win_x + x + (to_x - x) * k / 10)) $((win_y + y + (to_y - y) * k / 10)))
    done
    xdotool "${steps[@]}" sleep 0.4 mouseup 1
}

# Runs the command while the program is held still (SIGSTOP), and lets it go
# on afterwards (SIGCONT): what the command does with the mouse and the keys
# waits in the X server's queue and reaches the program all at once, as it
# does when the program's message thread is busy for a while.
while_program_held() {
    local status
    kill -STOP "$scn_app_pid" || fail "could not hold the program still"
    "$@"
    status=$?
    kill -CONT "$scn_app_pid" || fail "could not let the program go on"
    return $status
}

# Selects library rows 0 to $1 and drags the selection, held at the first
# row, onto ($2, $3) in window coordinates.
library_drag_rows_to() {
    local last=$1 first_x first_y last_x last_y
    read -r first_x first_y <<<"$(library_row_xy 0)"
    read -r last_x last_y <<<"$(library_row_xy "$last")"
    click_at "$first_x" "$first_y"
    shift_click_at "$last_x" "$last_y"
    drag_along "$first_x" "$first_y" "$2" "$3"
}
# The image a drag carries: a window of the program without a name.
drag_shown() { xwininfo -root -children | grep -qF '(has no name): ("Plinova"'; }
no_drag_shown() { ! drag_shown; }

pad_state_logged() { log_lines "\\[pad.readiness\\] cartId=[0-9]+ bank=$1 slot=$2 state=$3" >/dev/null; }

# What the virtual 16-channel output played (capture.py reads it).
capture_wav() { echo "$scn_run/capture/Virtual 16-Channel Output.wav"; }
cap() { python3 "$scn_root/tests/scenarios/capture.py" "$1" "$(capture_wav)" "${@:2}"; }
capture_rate=48000
ms_frames() { echo $(($1 * capture_rate / 1000)); }
# Waits until the capture holds the frame.
wait_capture() { wait_for "the capture to reach frame $1" bash -c "(( \$(python3 '$scn_root/tests/scenarios/capture.py' frames '$(capture_wav)') > $1 ))"; }
# Sound on CHANNELS from frame FROM on, in the capture so far.
sound_from() { (($(cap onset "$1" "$2" $(ms_frames 60000)) >= 0)); }
# A run of silence on CHANNELS after frame FROM, in the capture so far.
silence_after() { (($(cap end "$1" "$2") >= 0)); }
# Waits until the sound on CHANNELS that goes on at frame FROM has ended in
# the capture, and answers the frame where it ended.
wait_sound_end() {
    wait_for "the sound on channels $1 after frame $2 to end" silence_after "$1" "$2"
    cap end "$1" "$2"
}
# The device channels of an output bus ("2,3"), from the bus layout in the settings.
bus_channels() {
    local start
    start=$(grep -oE "name=\"bus\\.$1\\.start_channel\" val=\"[0-9]+\"" "$scn_appdata/Plinova.settings" | grep -oE '[0-9]+"$' | tr -d '"')
    echo "${start:-$((2 * $1))},$((${start:-$((2 * $1))} + 1))"
}
# The cart id of a pad, from its readiness line.
pad_cart_id() { log_lines "\\[pad.readiness\\] cartId=[0-9]+ bank=$1 slot=$2 " | tail -n1 | sed -E 's/.*cartId=([0-9]+).*/\1/'; }
# The number of presses of a cart logged so far.
press_count() { log_count "\\[L6a trigger\\] cart=$1 "; }
# The frame and bus of the latest press of a cart: "FRAME BUS BLOCKSIZE TIER".
last_press() {
    log_lines "\\[L6a trigger\\] cart=$1 " | tail -n1 \
        | sed -E 's/.*tier=([^ ]+).*pressBlock=([0-9]+) blockSize=([0-9]+) bus=([0-9]+).*/\2 \3 \4 \1/' \
        | awk '{ print $1 * $2, $3, $2, $4 }'
}
# Waits for a new press of the cart (after COUNT presses) and answers like last_press.
wait_press() {
    wait_for "press $(($2 + 1)) of cart $1 in the log" bash -c "(( \$(grep -cE '\\[L6a trigger\\] cart=$1 ' '$(debug_log)') > $2 ))"
    last_press "$1"
}
# The sound of a press: waits for it on the pad's bus after the press frame
# and answers the frame it starts at. How many device blocks after the press
# it started goes to the performance report (the engine takes a command in
# the next block, but a busy machine may post it later); it fails the
# scenario only above PLINOVA_SCENARIO_MAX_PRESS_BLOCKS.
check_press_to_sound() {
    local label=$1 frame=$2 bus=$3 block=$4 channels onset
    channels=$(bus_channels "$bus")
    wait_for "$label: sound on bus $bus after the press" sound_from "$channels" "$frame"
    onset=$(cap onset "$channels" "$frame" $(ms_frames 60000))
    local blocks=$(((onset - frame) / block))
    echo "$label=$blocks" >>"$scn_run/press-to-sound.txt"
    if [[ -n "${PLINOVA_SCENARIO_MAX_PRESS_BLOCKS:-}" ]] && ((blocks > PLINOVA_SCENARIO_MAX_PRESS_BLOCKS)); then
        fail "$label: the sound started $blocks blocks after the press (ceiling $PLINOVA_SCENARIO_MAX_PRESS_BLOCKS)"
    fi
    echo "$onset"
}

# Starts the program with a two-minute cue on pad 1 whose hotkey Q is learnt
# in the cue editor and saved: sets cart (the pad's cue), set_file and
# master (the channels of the pad's bus); the program is left running. Long
# enough that what a loaded machine takes between a press and its Escape
# never reaches the cue's own end.
long_cue_seconds=120
start_with_long_cue_on_q() {
    make_tone "$scn_media/Long.wav" "$long_cue_seconds" 440
    app_start
    assign_pad 0 0 "$scn_media/Long.wav"
    cart=$(pad_cart_id 0 0)
    editor_open 0 0
    editor_tab triggers
    click_at 578 240 # Learn, then the key
    key q
    editor_save
    set_file=$(the_set_file) || fail "no single Set file"
    wait_for "the pad's key in the Set file" bash -c "[[ \$(sqlite3 -readonly '$set_file' \"select hotkey from carts where hotkey <> ''\") == Q ]]"
    master=$(bus_channels 0)
}

# With nothing else up, Q starts the cue of pad $cart on $master and Escape
# stops it.
q_plays_and_escape_stops() {
    local presses pressed frame rest
    presses=$(press_count "$cart")
    key q
    pressed=$(wait_press "$cart" "$presses") || exit 1
    read -r frame rest <<<"$pressed"
    wait_for "the cue to sound" sound_from "$master" "$frame"
    key Escape
    wait_sound_end "$master" "$frame" >/dev/null
}

# With WHAT up and holding the keyboard (the rest of the arguments, a
# command, says it still does), Q starts the long cue of pad $cart and
# Escape half a second later stops it: the cue's sound on $master ends before
# the cue does.
q_then_escape() {
    local what=$1 presses pressed frame rest onset escaped end
    shift
    presses=$(press_count "$cart")
    key q
    pressed=$(wait_press "$cart" "$presses") || exit 1
    read -r frame rest <<<"$pressed"
    wait_for "the cue to sound" sound_from "$master" "$frame"
    onset=$(cap onset "$master" "$frame" $(ms_frames 60000))
    shot "$what, the cue plays"
    pause 0.5
    "$@" || fail "\"$what\" lost the keyboard before Escape"
    # The capture as far as it is written when Escape goes: the sound after
    # it is at most the time Escape took to stop the cue.
    escaped=$(python3 "$scn_root/tests/scenarios/capture.py" frames "$(capture_wav)")
    ((escaped - onset < $(ms_frames $((long_cue_seconds * 1000 - 5000))))) \
        || fail "the cue was all but over before Escape went ($(((escaped - onset) * 1000 / capture_rate)) ms into it)"
    key Escape
    end=$(wait_sound_end "$master" "$onset") || exit 1
    say "the cue sounded $(((end - onset) * 1000 / capture_rate)) ms, at most $(((end > escaped ? end - escaped : 0) * 1000 / capture_rate)) ms of it after Escape"
    ((end - onset < $(ms_frames $((long_cue_seconds * 1000 - 1000))))) || fail "Escape in \"$what\" did not stop the cue"
}

# The program's popup menus are windows named "menu".
menu_shown() { xdotool search --onlyvisible --name '^menu$' >/dev/null 2>&1; }
# Picks the item at X Y (window coordinates) of the popup menu just opened.
# A menu takes no click in its first quarter second, and takes one only once
# the pointer has been over it: once it shows, the pointer rests on the item
# before the click.
menu_pick() {
    wait_for "the menu" menu_shown
    pick_shown_item "$1" "$2"
}
pick_shown_item() {
    xdotool mousemove $((win_x + $1 - 4)) $((win_y + $2)) sleep 0.3 mousemove $((win_x + $1)) $((win_y + $2)) sleep 0.3 click 1
    pause 0.3
}

# Opens the list of the box at X Y of a window with a title bar of the
# system's (the cue editor, the settings windows), which shows its lists
# inside itself, and picks the item at X2 Y2. Such a list has no window of
# its own to look for: the program's log says when one is shown.
lists_shown() { log_count '^\[ui\] list shown inside '; }
list_pick() {
    local before
    before=$(lists_shown)
    click_at "$1" "$2"
    wait_for "the list" bash -c "(( \$(grep -c '^\[ui\] list shown inside ' '$(debug_log)') > $before ))"
    pick_shown_item "$3" "$4"
}

# The program's dialogs are top-level windows named by their titles.
# dialog_shown TITLE: a visible window of that exact title exists.
dialog_shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
wait_dialog() { wait_for "the \"$1\" dialog" dialog_shown "$1"; pause 0.3; }
dialog_gone() { ! dialog_shown "$1"; }
wait_dialog_gone() { wait_for "the \"$1\" dialog to close" dialog_gone "$1"; }
# Clicks inside the dialog: X and Y from its top-left corner, or (negative)
# from its right and bottom edges, as a dialog's size follows its text. The
# place comes from xwininfo: under a window manager's frame, xdotool's
# getwindowgeometry counts the frame's offset twice.
dialog_click() {
    local title=$1 dx=$2 dy=$3 id
    id=$(xdotool search --onlyvisible --name "^$title\$" | tail -n1)
    [[ -n "$id" ]] || fail "no \"$title\" dialog to click in"
    local X Y WIDTH HEIGHT
    read -r X Y WIDTH HEIGHT <<<"$(window_box "$id")"
    ((dx < 0)) && dx=$((WIDTH + dx))
    ((dy < 0)) && dy=$((HEIGHT + dy))
    xdotool mousemove $((X + dx)) $((Y + dy)) click 1
    pause 0.3
}

# The main window, and where the X server sends the keys.
main_window() { xdotool search --onlyvisible --name '^Plinova$' 2>/dev/null | head -n1; }
wall_has_keyboard() {
    local focus main
    focus=$(xdotool getwindowfocus 2>/dev/null) && main=$(main_window) && [[ -n "$main" && "$focus" == "$main" ]]
}
# A window's top-left corner and size on the screen: "X Y WIDTH HEIGHT"
# (from the X server, right under a window manager's frame as without one).
window_box() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}
# The main window's origin, which the window manager may have chosen.
locate_main_window() {
    local x y w h
    read -r x y w h <<<"$(window_box "$(main_window)")"
    win_x=$x win_y=$y
    say "main window at $x,$y (${w}x$h)"
}
# Whether a window manager runs on the display.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# Starts openbox on the display, unless a window manager runs there already.
start_window_manager() {
    wm_running && return 0
    need openbox xprop
    openbox --sm-disable >>"$scn_run/openbox.log" 2>&1 &
    scn_app_pids+=($!)
    wait_for "the window manager" wm_running
}
