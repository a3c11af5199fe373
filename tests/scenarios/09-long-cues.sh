#!/usr/bin/env bash
# Long cues: a 30-minute file added to the library during the session and
# dragged onto a pad, and a 2-hour FLAC put on a pad through its chooser,
# each start at the click and sound on past their heads without a silent
# block; neither pad shows it failed.
source "$(dirname "$0")/lib.sh"
scn_start_display

# Clicks the pad of cart CART (panel 0, SLOT): its sound starts after the
# press and goes on for 5 s (past its head) without a run of a block's
# silence, and the press was not refused. Leaves the bus's channels and the
# sound's first frame in heard_channels and heard_onset.
press_and_listen() {
    local label=$1 slot=$2 cart=$3 n frame bus block channels onset gap upto
    n=$(press_count "$cart")
    click_pad 0 "$slot"
    read -r frame bus block _ < <(wait_press "$cart" "$n")
    channels=$(bus_channels "$bus")
    onset=$(check_press_to_sound "$label" "$frame" "$bus" "$block")
    upto=$((onset + $(ms_frames 5000)))
    wait_capture "$upto"
    gap=$(cap end "$channels" "$onset" 256)
    if ((gap >= 0 && gap < upto)); then
        fail "$label: silent from frame $gap, $(((gap - onset) * 1000 / capture_rate)) ms after its start"
    fi
    log_has "[trigger] refused cartId=$cart" && fail "$label was refused"
    heard_channels=$channels heard_onset=$onset
}

# The FLAC is written to a pipe, as a recorder streaming it does: its header
# gives no length.
step "generate a 30-minute WAV and a 2-hour FLAC (8 kHz mono: small files, long cues)"
mkdir -p "$scn_media/long"
# A second of each tone, repeated: a whole number of cycles a second.
sox -n -r 8000 -c 1 -b 16 "$scn_media/a.wav" synth 1 sine 440 vol 0.4 \
    && sox "$scn_media/a.wav" "$scn_media/long/Bed Thirty.wav" repeat 1799 || fail "could not make the WAV"
sox -n -r 8000 -c 1 -b 16 "$scn_media/b.wav" synth 1 sine 330 vol 0.4 \
    && ffmpeg -v error -stream_loop 7199 -i "$scn_media/b.wav" -f flac pipe:1 >"$scn_media/Show Two Hours.flac" \
    || fail "could not make the FLAC"
rm -f "$scn_media/a.wav" "$scn_media/b.wav"

step "add the 30-minute file to the library and drag it onto a pad"
app_start
library_add_folder "$scn_media/long"
wait_log "add-folder async(groups) imported=1"
library_drag_rows_to 0 $(pad_xy 0 0)
wait_log "[library.assign.batch] done assigned=1"
wait_for "pad 1 to show its state" bash -c "grep -qE '\\[pad.readiness\\] cartId=[0-9]+ bank=0 slot=0 ' '$(debug_log)'"
A=$(pad_cart_id 0 0)
shot "30-minute cue on a pad"

step "a click starts it at once and it plays on past its head"
press_and_listen "30-minute cue" 0 "$A"
shot "30-minute cue playing"
key space # stop
wait_sound_end "$heard_channels" "$heard_onset" >/dev/null

step "put the 2-hour FLAC on the next pad through its chooser"
click_pad 0 1
wait_dialog "Assign audio to cart"
chooser_enter "Assign audio to cart" "$scn_media/Show Two Hours.flac"
key Return
wait_dialog_gone "Assign audio to cart"
wait_for "pad 2 to show its state" bash -c "grep -qE '\\[pad.readiness\\] cartId=[0-9]+ bank=0 slot=1 state=(head|ready)' '$(debug_log)'"
B=$(pad_cart_id 0 1)
shot "2-hour cue on a pad"

step "a click starts it at once and it plays on past its head"
press_and_listen "2-hour cue" 1 "$B"
shot "2-hour cue playing"

step "neither pad showed it failed"
log_lines "\\[pad.readiness\\] cartId=($A|$B) .* state=failed" && fail "a long cue's pad showed it failed"
app_stop
pass
