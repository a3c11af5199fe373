#!/usr/bin/env bash
# Filling a Bank: ten generated WAV, MP3 and FLAC files are added to the
# library (Add Folder) and dragged, all selected, onto the first pad: they
# land on the pads in order with their names, every pad turns ready, and the
# library holds the ten assets with loudness and waveforms.
source "$(dirname "$0")/lib.sh"
scn_start_display

step "generate ten cues"
mkdir -p "$scn_media/cues"
names=()
for i in $(seq 1 10); do
    name=$(printf "Cue %02d" "$i")
    case $((i % 3)) in
        0) ext=mp3 ;;
        1) ext=wav ;;
        2) ext=flac ;;
    esac
    make_tone "$scn_media/cues/$name.$ext" 2 $((200 + i * 60))
    names+=("$name")
done

step "add the folder to the library"
app_start
library_add_folder "$scn_media/cues"
wait_for "ten assets in media.db" bash -c "[[ \$(sqlite3 -readonly '$scn_appdata/media.db' 'select count(*) from media_assets') == 10 ]]"
wait_log "add-folder async(groups) imported=10"
pause 0.5
shot "library filled"

step "the library holds ten assets with loudness and waveforms"
media="$scn_appdata/media.db"
[[ $(sql "$media" "select count(*) from media_assets where lufs_db > -70 and lufs_db < 0 and true_peak_db < 0") -eq 10 ]] \
    || fail "not every asset has its loudness: $(sql "$media" "select title, lufs_db, true_peak_db from media_assets")"
[[ $(sql "$media" "select count(distinct media_asset_id) from media_waveforms where bin_count > 0 and length(payload) > 0") -eq 10 ]] \
    || fail "not every asset has waveforms"
[[ $(sql "$media" "select group_concat(codec, ',') from (select distinct codec from media_assets order by codec)") == *FLAC*MP3*WAV* ]] \
    || fail "expected WAV, MP3 and FLAC assets: $(sql "$media" "select distinct codec from media_assets")"
# Each asset's copy in the library is the file it was given.
copies=0
while IFS='|' read -r source copy; do
    [[ -f "$copy" ]] || fail "the library copy $copy of $source is missing"
    [[ $(sha256sum <"$source" | cut -d' ' -f1) == $(sha256sum <"$copy" | cut -d' ' -f1) ]] || fail "the library copy of $source differs"
    copies=$((copies + 1))
done < <(sql "$media" "select a.original_source_path, v.file_path from media_assets a join media_variants v on v.media_asset_id = a.id where v.variant_type = 'original_copy'")
[[ $copies -eq 10 ]] || fail "$copies library copies, not 10"

step "drag all ten onto the first pad"
library_drag_rows_to 9 $(pad_xy 0 0)
wait_log "[library.assign.batch] done assigned=10"
shot "pads filled"

step "the pads hold the cues in order with their names"
wait_for "the Set to be saved with ten pads" bash -c "[[ \$(sqlite3 -readonly \"\$(ls '$scn_appdata'/sets/*.plinova)\" \"select count(*) from carts where file_path <> ''\") == 10 ]]"
set_file=$(the_set_file) || fail "no single Set file"
for i in $(seq 0 9); do
    got=$(cart_field "$set_file" 0 "$i" name)
    [[ "$got" == "${names[$i]}" ]] || fail "pad $((i + 1)) holds \"$got\", not \"${names[$i]}\""
    [[ -n $(cart_field "$set_file" 0 "$i" media_asset_id) ]] || fail "pad $((i + 1)) is not bound to its library asset"
done

step "every pad turns ready"
for i in $(seq 0 9); do
    wait_for "pad $((i + 1)) to show ready" pad_state_logged 0 "$i" ready
done
shot "pads ready"
app_stop
pass
