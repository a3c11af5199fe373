#!/usr/bin/env bash
# Library drops while the program is behind the hand: with the sidebars
# swapped (the library at the right of the cart wall, so a drag to Bank 1
# passes over Bank 2 first), in a new Set, six cues of a few minutes each
# (WAV, MP3 and FLAC) added with Add Folder are dragged one at a time onto
# the first six pads of Bank 1 as a hand drags (ten steps over 0.8 s, the
# button up 0.4 s after the last) without waiting for the program. The first
# drag is made with the program keeping up; the other five are made while
# the program is held still, as when its message thread is busy for a
# second or two after a Set's first cue: the whole gesture reaches it at
# once, the button already up. Each lands on the pad where the button came
# up, never on a pad the pointer passed on the way, and Bank 1 stays the
# active Bank.
source "$(dirname "$0")/lib.sh"
scn_start_display

media="$scn_appdata/media.db"
# The Set file's pads, "bank:slot" in order.
set_pads() {
    sql "$set_file" "select b.idx || ':' || c.slot from carts c join banks b on b.id = c.bank_id where c.file_path <> '' order by b.idx, c.slot" | tr '\n' ' '
}
pads_saved_as() { [[ "$(set_pads)" == "$1" ]]; }
active_bank() { sql "$set_file" "select value from meta where key = 'session.active_bank'"; }
wait_drops_done() { wait_for "drop $1 to be committed" bash -c "(( \$(grep -c '^\[library\.assign\.batch\] done ' '$(debug_log)') >= $1 ))"; }
# The pads the library has given cues to so far, "bank:slot" in order, and
# the assets it gave them.
assignments() { log_lines '^\[library\.assign\] assetId=' | sed -E 's/.* bank=([0-9]+) slot=([0-9]+).*/\1:\2/' | tr '\n' ' '; }
assigned_assets() { log_lines '^\[library\.assign\] assetId=' | sed -E 's/.*assetId=([^ ]+) .*/\1/' | sort -u | wc -l; }

step "six cues of a few minutes each and the program, the sidebars swapped"
mkdir -p "$scn_media/cues"
make_tone "$scn_media/cues/Drop 1.wav" 120 330
make_tone "$scn_media/cues/Drop 2.mp3" 240 392
make_tone "$scn_media/cues/Drop 3.flac" 180 440
make_tone "$scn_media/cues/Drop 4.mp3" 300 494
make_tone "$scn_media/cues/Drop 5.wav" 150 523
make_tone "$scn_media/cues/Drop 6.flac" 210 587
swap_sidebars_at_start
app_start
shot "sidebars swapped"

step "a new Set from the file menu"
before=$(ls "$scn_appdata"/sets/*.plinova 2>/dev/null)
loads=$(log_count ' phase=total ms=')
click_at $((263 + scn_centre_dx)) 59 # the file menu
menu_pick $((305 + scn_centre_dx)) 116 # "New set"
wait_for "the new Set to open" bash -c "(( \$(grep -c ' phase=total ms=' '$(debug_log)') > $loads ))"
set_file=$(comm -13 <(echo "$before") <(ls "$scn_appdata"/sets/*.plinova)) || fail "no new Set file"
[[ -f "$set_file" ]] || fail "not one new Set file: \"$set_file\""

step "add the folder to the library"
library_add_folder "$scn_media/cues"
wait_log "add-folder async(groups) imported=6"
pause 0.5
shot "library filled"

step "the first row onto pad 1 of Bank 1, the program keeping up"
read -r row_x row_y <<<"$(library_row_xy 0)"
hand_drag "$row_x" "$row_y" $(pad_xy 0 0)
wait_drops_done 1
[[ "$(assignments)" == "0:0 " ]] || fail "the first drop went elsewhere: the pads given cues are $(assignments)"
shot "first drop"

step "five rows onto pads 2 to 6 of Bank 1, each while the program is held still"
expected="0:0 "
for i in 1 2 3 4 5; do
    # The image of the drag before has gone: the program has ended it.
    wait_for "the image of drag $i to go" no_drag_shown
    read -r row_x row_y <<<"$(library_row_xy "$i")"
    while_program_held hand_drag "$row_x" "$row_y" $(pad_xy 0 "$i")
    wait_drops_done $((i + 1))
    expected+="0:$i "
    [[ "$(assignments)" == "$expected" ]] || fail "drop $((i + 1)) went elsewhere: the pads given cues are $(assignments)"
done
shot "six drops"
[[ $(assigned_assets) -eq 6 ]] || fail "the six pads were not given six cues: $(log_lines '^\[library\.assign\] assetId=')"
wait_for "the Set to be saved with the six pads" pads_saved_as "0:0 0:1 0:2 0:3 0:4 0:5 "
[[ "$(active_bank)" == 0 ]] || fail "Bank $(($(active_bank) + 1)) became the active Bank"
app_stop
pass
