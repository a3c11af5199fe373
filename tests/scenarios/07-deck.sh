#!/usr/bin/env bash
# Deck: a long track on the deck plays, seeks, and at its end crossfades into
# the next track of the queue, all heard in the capture.
source "$(dirname "$0")/lib.sh"
scn_start_display

step "a 100 s track in three tones and a second track"
# The first tone lasts longer than the steps before the seek take on a busy
# machine; three quarters of the track lie in the last tone.
mkdir -p "$scn_media/tracks"
make_tone "$scn_media/seg300.wav" 60 300
make_tone "$scn_media/seg600.wav" 10 600
make_tone "$scn_media/seg900.wav" 30 900
sox "$scn_media/seg300.wav" "$scn_media/seg600.wav" "$scn_media/seg900.wav" "$scn_media/tracks/Track 1.wav" || fail "sox"
make_tone "$scn_media/tracks/Track 2.wav" 10 1200

step "both tracks into the deck's queue"
app_start
library_add_folder "$scn_media/tracks"
wait_log "add-folder async(groups) imported=2"
library_drag_rows_to 1 1148 585 # the deck's queue
wait_for "two tracks in the deck queue" bash -c "[[ \$(sqlite3 -readonly '$scn_appdata/media.db' 'select count(*) from deck_queue' 2>/dev/null) == 2 || \$(sqlite3 -readonly \"\$(ls '$scn_appdata'/sets/*.plinova)\" 'select count(*) from deck_queue' 2>/dev/null) == 2 ]]"
shot "queued"

# The first 100 ms window from frame FROM on in which the tone HZ sounds
# alone beside the tone OTHER, in the capture so far; empty when none yet.
tone_alone_from() {
    local from=$1 hz=$2 other=$3 to
    to=$(cap frames)
    ((to > from + $(ms_frames 100))) || return 0
    cap tones 0 "$from" "$to" $(ms_frames 100) "$hz" "$other" | awk '$2 > 0.1 && $3 < 0.01 { print $1; exit }'
}
heard_alone() { [[ -n $(tone_alone_from "$@") ]]; }

step "AUTOMIX on, then a double click on the first track plays it"
click_at 1227 751
start_frame=$(cap frames)
xdotool mousemove $((win_x + 1070)) $((win_y + 461)) click --repeat 2 --delay 80 1
wait_for "the deck to play" sound_from 0,1 "$start_frame"
onset=$(cap onset 0,1 "$start_frame" $(ms_frames 60000))
shot "playing"
wait_capture $((onset + $(ms_frames 1200)))
freq=$(cap freq 0 $((onset + $(ms_frames 200))) $((onset + $(ms_frames 1200))))
python3 -c "import sys; sys.exit(0 if abs($freq - 300) < 10 else 1)" || fail "the deck plays $freq Hz, not the first 300 Hz of track 1"

step "a click on the overview seeks to three quarters (the 900 Hz part)"
click_frame=$(cap frames)
click_at 1208 223
wait_for "the 900 Hz part after the seek" heard_alone "$click_frame" 900 300
seek_frame=$(tone_alone_from "$click_frame" 900 300)
# The seek jumped: the 600 Hz part between was never played.
passed=$(cap tones 0 "$click_frame" "$seek_frame" $(ms_frames 100) 600 | awk '$2 > 0.1' | wc -l)
((passed == 0)) || fail "the 600 Hz part played before the 900 Hz part: the deck played on rather than seek"
shot "seeked"
wait_capture $((seek_frame + $(ms_frames 1000)))
freq=$(cap freq 0 $((seek_frame + $(ms_frames 100))) $((seek_frame + $(ms_frames 1000))))
python3 -c "import sys; sys.exit(0 if abs($freq - 900) < 10 else 1)" || fail "after the seek the deck plays $freq Hz, not 900 Hz"

step "near its end track 1 crossfades into track 2"
# The seek left about 25 s of track 1: 30 s of what the device played from
# there hold its end and the start of track 2.
wait_capture $((seek_frame + $(ms_frames 30000)))
shot "next track"
# From the seek on, the 900 Hz part runs into 1200 Hz with no silence between,
# and before track 2 stands alone there are windows where both sound.
cap tones 0 "$seek_frame" $((seek_frame + $(ms_frames 30000))) $(ms_frames 100) 900 1200 >"$scn_run/deck-tones.txt"
track2=$(awk '$2 < 0.01 && $3 > 0.1 { print $1; exit }' "$scn_run/deck-tones.txt")
[[ -n "$track2" ]] || fail "track 2 was never heard alone (deck-tones.txt: frame, 900 Hz, 1200 Hz)"
mixed=$(awk -v t="$track2" '$1 < t && $2 > 0.03 && $3 > 0.03' "$scn_run/deck-tones.txt" | wc -l)
# A deck player that ran out of decoded audio logs the run; silence with no
# such line lies in what the deck was given to play.
underrun=$(log_lines '\[deck\] underrun' | head -1)
[[ -z "$underrun" ]] || fail "the deck ran out of decoded audio: $underrun"
# The first window of the 900 Hz part can still hold the moment the seek took
# to fill the deck at its new place: the run into track 2 is looked at from
# the first 10 ms in which the 900 Hz part sounds.
sounding=$(cap tones 0 "$seek_frame" $((seek_frame + $(ms_frames 100))) $(ms_frames 10) 900 | awk '$2 > 0.1 { print $1; exit }')
[[ -n "$sounding" ]] || fail "the 900 Hz part does not sound in its first window after the seek"
seek_silence=$(cap end 0,1 "$click_frame" $(ms_frames 30))
((seek_silence >= 0 && seek_silence < sounding)) && say "the seek went silent for $(((sounding - seek_silence) * 1000 / capture_rate)) ms"
gap=$(cap end 0,1 "$sounding" $(ms_frames 30))
((gap < 0 || gap > track2)) || fail "silence at frame $gap before track 2 (frame $track2)"
say "track 2 alone from $(((track2 - seek_frame) * 1000 / capture_rate)) ms after the seek, after $mixed windows of 100 ms with both tracks"
((mixed >= 10)) || fail "no crossfade: only $mixed windows of 100 ms hold both tracks"
app_stop
pass
