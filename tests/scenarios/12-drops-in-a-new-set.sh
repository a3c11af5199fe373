#!/usr/bin/env bash
# Library drops in a Set just made: in a new Set (the file menu's "New set"),
# six short WAVs added to the library with Add Folder are dragged one at a
# time, as a hand drags, onto the first six pads of Bank 1: each lands on the
# pad under the pointer where the button came up, and Bank 1 stays the
# active Bank. One asset dropped on a pad that holds a cue gives that cue its
# audio (the cue keeps its identity); several dropped on a full part of the
# Bank fill the free pads after it and replace nothing; more than the free
# pads take asks first, and Cancel changes nothing. A drag that passes over
# the Bank tabs and lingers on another Bank's tab still lands on the pad it
# is released on, and one released on a tab does nothing.
source "$(dirname "$0")/lib.sh"
scn_start_display

media="$scn_appdata/media.db"
# The library asset of a cue name.
asset_of() { sql "$media" "select id from media_assets where title = '$1'"; }
# The Set file's pads, "bank:slot:name" in order.
set_pads() {
    sql "$set_file" "select b.idx || ':' || c.slot || ':' || c.name from carts c join banks b on b.id = c.bank_id where c.file_path <> '' order by b.idx, c.slot" | tr '\n' ' '
}
pads_saved_as() { [[ "$(set_pads)" == "$1" ]]; }
active_bank() { sql "$set_file" "select value from meta where key = 'session.active_bank'"; }
drops_done() { log_count '^\[library\.assign\.batch\] done '; }
wait_drops_done() { wait_for "drop $1 to be committed" bash -c "(( \$(grep -c '^\[library\.assign\.batch\] done ' '$(debug_log)') >= $1 ))"; }
# The pads the library has given cues to so far, "bank:slot" in order.
assignments() { log_lines '^\[library\.assign\] assetId=' | sed -E 's/.* bank=([0-9]+) slot=([0-9]+).*/\1:\2/' | tr '\n' ' '; }

step "six short cues and the program"
mkdir -p "$scn_media/cues"
for i in 1 2 3 4 5 6; do
    make_tone "$scn_media/cues/Drop $i.wav" 1 $((300 + i * 50))
done
app_start

step "a new Set from the file menu"
before=$(ls "$scn_appdata"/sets/*.plinova 2>/dev/null)
loads=$(log_count ' phase=total ms=')
click_at 263 59 # the file menu
menu_pick 305 116 # "New set"
wait_for "the new Set to open" bash -c "(( \$(grep -c ' phase=total ms=' '$(debug_log)') > $loads ))"
set_file=$(comm -13 <(echo "$before") <(ls "$scn_appdata"/sets/*.plinova)) || fail "no new Set file"
[[ -f "$set_file" ]] || fail "not one new Set file: \"$set_file\""
pause 0.5
shot "new set"

step "add the folder to the library"
library_add_folder "$scn_media/cues"
wait_log "add-folder async(groups) imported=6"
pause 0.5

step "drag each row onto its pad of Bank 1, one at a time"
expected=""
for i in 0 1 2 3 4 5; do
    read -r row_x row_y <<<"$(library_row_xy "$i")"
    drag_along "$row_x" "$row_y" $(pad_xy 0 "$i")
    wait_drops_done $((i + 1))
    expected+="0:$i "
    [[ "$(assignments)" == "$expected" ]] || fail "drop $((i + 1)) went elsewhere: the pads given cues are $(assignments)"
    log_has "[library.assign] assetId=$(asset_of "Drop $((i + 1))") variant=original_copy bank=0 slot=$i" \
        || fail "pad $((i + 1)) of Bank 1 did not get Drop $((i + 1))"
done
shot "six drops"
wait_for "the Set to be saved with the six pads" pads_saved_as "0:0:Drop 1 0:1:Drop 2 0:2:Drop 3 0:3:Drop 4 0:4:Drop 5 0:5:Drop 6 "
[[ "$(active_bank)" == 0 ]] || fail "Bank $(($(active_bank) + 1)) became the active Bank"

step "one asset dropped on a pad with a cue gives that cue its audio"
first_cart=$(cart_field "$set_file" 0 0 id)
read -r row_x row_y <<<"$(library_row_xy 5)"
drag_along "$row_x" "$row_y" $(pad_xy 0 0)
wait_drops_done 7
expected+="0:0 "
[[ "$(assignments)" == "$expected" ]] || fail "the drop on pad 1 went elsewhere: the pads given cues are $(assignments)"
log_has "[library.assign] assetId=$(asset_of "Drop 6") variant=original_copy bank=0 slot=0" || fail "pad 1 did not get Drop 6"
wait_for "the Set to be saved with Drop 6 on pad 1" pads_saved_as "0:0:Drop 6 0:1:Drop 2 0:2:Drop 3 0:3:Drop 4 0:4:Drop 5 0:5:Drop 6 "
[[ $(cart_field "$set_file" 0 0 id) == "$first_cart" ]] || fail "pad 1's cue lost its identity"

step "three assets dropped on the full first row fill the next free pads"
library_drag_rows_to 2 $(pad_xy 0 1)
wait_drops_done 8
expected+="0:6 0:7 0:8 "
[[ "$(assignments)" == "$expected" ]] || fail "the three went elsewhere: the pads given cues are $(assignments)"
wait_for "the Set to be saved with three more pads" pads_saved_as \
    "0:0:Drop 6 0:1:Drop 2 0:2:Drop 3 0:3:Drop 4 0:4:Drop 5 0:5:Drop 6 0:6:Drop 1 0:7:Drop 2 0:8:Drop 3 "
shot "three more"

step "three assets dropped on the last pad: asked first, Cancel changes nothing"
title="Only 1 Cue Pad is available"
library_drag_rows_to 2 $(pad_xy 0 23)
wait_dialog "$title"
wait_log "[cgd2b.assign] overflow-dialog capacity=1 total=3 notAudio=0 (import/cancel)" # the capacity question
shot "capacity question"
dialog_click "$title" -66 -32 # Cancel
wait_dialog_gone "$title"

step "a drag over the Bank tabs lands where it is released"
done_before=$(drops_done)
read -r row_x row_y <<<"$(library_row_xy 3)"
# Up onto Bank 2's tab, a while there, and down onto pad 10 of Bank 1.
drag_along "$row_x" "$row_y" 520 108 526 110 520 108 $(pad_xy 0 9)
wait_drops_done $((done_before + 1))
expected+="0:9 "
[[ "$(assignments)" == "$expected" ]] || fail "the drag over the tabs went elsewhere: the pads given cues are $(assignments)"
log_has "[library.assign] assetId=$(asset_of "Drop 4") variant=original_copy bank=0 slot=9" || fail "pad 10 of Bank 1 did not get Drop 4"
# One released on Bank 2's tab does nothing: the next drop is the next pad given a cue.
drag_along "$row_x" "$row_y" 520 108
wait_for "the image of the drop on the tab to go" no_drag_shown
drag_along "$row_x" "$row_y" $(pad_xy 0 10)
wait_drops_done $((done_before + 2))
expected+="0:10 "
[[ "$(assignments)" == "$expected" ]] || fail "a drop went elsewhere: the pads given cues are $(assignments)"
wait_for "the Set to be saved with pads 10 and 11" pads_saved_as \
    "0:0:Drop 6 0:1:Drop 2 0:2:Drop 3 0:3:Drop 4 0:4:Drop 5 0:5:Drop 6 0:6:Drop 1 0:7:Drop 2 0:8:Drop 3 0:9:Drop 4 0:10:Drop 4 "
[[ "$(active_bank)" == 0 ]] || fail "Bank $(($(active_bank) + 1)) became the active Bank"
shot "after the tabs"
app_stop
pass
