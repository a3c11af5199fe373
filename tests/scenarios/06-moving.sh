#!/usr/bin/env bash
# Moving: a Set filled in one profile goes out as a portable package with its
# media; a second fresh profile started with that package imports it and
# plays the same pads; a backup made in the first profile is restored into a
# third fresh profile while the first profile's folder (and the audio it was
# made from) is gone, as on a new machine: the program restarts itself to
# apply it, the Sets and library come back, and every pad plays the restored
# copy of its audio.
source "$(dirname "$0")/lib.sh"
scn_start_display

home_a="$scn_run/home"
home_b="$scn_run/home-b"
home_c="$scn_run/home-c"
package="$scn_run/moving-show.plinovapkg"
set_name="Moving Show"
sha() { sha256sum <"$1" | cut -d' ' -f1; }
# The library copies of a profile: "title=sha256" of each asset's copy in the
# profile's own uploads folder (found by its place below uploads/media).
library_copies() {
    sql "$1/media.db" "select a.title, v.file_path from media_assets a join media_variants v on v.media_asset_id = a.id where v.variant_type = 'original_copy' order by a.title" \
        | while IFS='|' read -r title path; do
            local copy="$1/uploads/media/${path#*/uploads/media/}"
            echo "$title=$([[ -f "$copy" ]] && sha "$copy" || echo missing)"
        done | tr '\n' ' '
}

step "profile A: two cues from the library on the first pads"
mkdir -p "$scn_media/cues"
make_tone "$scn_media/cues/Moving One.wav" 3 440
make_tone "$scn_media/cues/Moving Two.flac" 3 660
app_start
library_add_folder "$scn_media/cues"
wait_log "add-folder async(groups) imported=2"
library_drag_rows_to 1 $(pad_xy 0 0)
wait_log "[library.assign.batch] done assigned=2"
for slot in 0 1; do wait_for "pad $slot to be ready" pad_state_logged 0 $slot ready; done

step "profile A: name the Set in the Sets list and save it"
click_at 56 45 # the Sets tab
pause 1
xdotool mousemove $((win_x + 63)) $((win_y + 89)) click --repeat 2 --delay 80 1
pause 0.5
key ctrl+a
type_text "$set_name"
key Return
set_file_a=$(the_set_file) || fail "no single Set file"
wait_for "the Set's new name and both pads in the Set file" bash -c \
    "[[ \$(sqlite3 -readonly '$set_file_a' \"select (select name from sets) || '|' || (select count(*) from carts where file_path <> '' and media_asset_id <> '')\") == '$set_name|2' ]]"
key ctrl+s
pause 1
shot "profile A filled"
pads_a=$(sql "$set_file_a" "select c.slot || ':' || c.name from carts c join banks b on b.id = c.bank_id where c.file_path <> '' order by b.idx, c.slot" | tr '\n' ' ')
say "profile A pads: $pads_a"

step "profile A: export the Set as a package with media (file menu)"
click_at 263 59 # the file menu
menu_pick 316 161
wait_dialog "Export Set Package"
shot "export mode"
dialog_click "Export Set Package" -189 -32 # Include Media Files
wait_dialog "Export Set Package \\(with media\\)"
dialog_click "Export Set Package \\(with media\\)" -337 -63 # the file box
key ctrl+a
type_text "$package"
key Return
pause 0.6
key Return
wait_dialog "Export Complete"
shot "export complete"
# The logger thread writes the line in its own time, maybe after the dialog shows.
wait_for "the export's log line of a finished package with two media" \
    log_lines '\[package\.perf\] op=set_export phase=total ms=[0-9.]+ ok=1 includeMedia=1 media=2 '
dialog_click "Export Complete" -66 -32 # OK

step "the package holds the Set and both files, every one matching its checksum"
[[ -f "$package" ]] || fail "no package at $package"
unzip -tq "$package" >>"$scn_run/scenario.log" 2>&1 || fail "unzip -t finds errors in the package"
mkdir -p "$scn_run/unpacked"
unzip -q "$package" -d "$scn_run/unpacked" || fail "the package does not unpack"
(cd "$scn_run/unpacked" && sha256sum --quiet --strict -c checksums/files.sha256) >>"$scn_run/scenario.log" 2>&1 \
    || fail "a file of the package does not match checksums/files.sha256"
unchecked=$(cd "$scn_run/unpacked" && find . -type f ! -path ./checksums/files.sha256 | sed 's|^\./||' | sort \
    | comm -23 - <(sed -E 's/^[0-9a-f]{64}  //' checksums/files.sha256 | sort))
[[ -z "$unchecked" ]] || fail "files of the package without a checksum: $unchecked"
packed=$(for file in "$scn_run/unpacked"/media/assets/*/*; do sha "$file"; done | sort | tr '\n' ' ')
originals=$(for file in "$scn_media"/cues/*; do sha "$file"; done | sort | tr '\n' ' ')
[[ "$packed" == "$originals" ]] || fail "the packed media ($packed) are not the two originals ($originals)"
app_stop

step "profile B (fresh): start with the package, Import in the preview"
use_home "$home_b"
app_launch "$package"
wait_dialog "Import Plinova Package"
shot "import preview"
dialog_click "Import Plinova Package" -169 -33 # Import
wait_for "the imported Set to open" log_has " phase=total ms="
set_file_b=$(log_lines ' phase=begin file=' | tail -n1 | tr -d '\r' | sed -E 's/.* phase=begin file=//')
[[ -f "$set_file_b" ]] || fail "the imported Set file \"$set_file_b\" does not exist"
say "imported Set file: $set_file_b"
# Library-bound pads of a Set that opens log no readiness change: the press
# below shows whether they play.
pause 2
shot "profile B imported"

step "profile B: the imported pads point at the imported media, equal to the originals"
[[ $(sql "$set_file_b" "select name from sets") == "$set_name" ]] || fail "the imported Set is named \"$(sql "$set_file_b" "select name from sets")\""
pads_b=$(sql "$set_file_b" "select c.slot || ':' || c.name from carts c join banks b on b.id = c.bank_id where c.file_path <> '' order by b.idx, c.slot" | tr '\n' ' ')
[[ "$pads_b" == "$pads_a" ]] || fail "the imported pads are \"$pads_b\", not \"$pads_a\""
while IFS='|' read -r name path asset; do
    [[ "$path" == "$home_b/"* ]] || fail "the pad \"$name\" points at $path, outside profile B"
    [[ -f "$path" ]] || fail "the pad \"$name\" points at the missing file $path"
    original=("$scn_media/cues/$name".*)
    [[ $(sha "$path") == $(sha "${original[0]}") ]] || fail "the imported file of \"$name\" differs from the original"
    [[ -n "$asset" && $(sql "$scn_appdata/media.db" "select count(*) from media_assets where id = '$asset'") == 1 ]] \
        || fail "the pad \"$name\" is not bound to a library asset of profile B (\"$asset\")"
done < <(sql "$set_file_b" "select name, file_path, media_asset_id from carts where file_path <> ''")

step "profile B: a click on the first pad is heard"
cart=$(sql "$set_file_b" "select c.id from carts c join banks b on b.id = c.bank_id where b.idx = 0 and c.slot = 0")
presses=$(press_count "$cart")
click_pad 0 0
read -r frame bus block tier <<<"$(wait_press "$cart" "$presses")"
onset=$(check_press_to_sound imported-click "$frame" "$bus" "$block") || exit 1
wait_capture $((onset + $(ms_frames 600)))
channels=$(bus_channels "$bus")
freq=$(cap freq "${channels%%,*}" $((onset + $(ms_frames 100))) $((onset + $(ms_frames 600))))
python3 -c "import sys; sys.exit(0 if abs($freq - 440) < 15 else 1)" || fail "bus $bus carries $freq Hz, not the first cue's 440 Hz"
shot "profile B playing"
app_stop

step "profile A: Settings > Backup > Create backup"
use_home "$home_a"
app_start
click_at 1147 14 # the settings button of the title bar
wait_dialog "Application Settings"
dialog_click "Application Settings" 40 255 # Backup
shot "backup page"
dialog_click "Application Settings" 820 491 # Create backup
wait_for "the backup to be written" bash -c "grep -q '^PackageOperation complete' '$(debug_log)' && grep -q 'type=backup_export' '$(debug_log)' && ls '$scn_appdata'/backups/*.plinovapkg"
backup=$(ls "$scn_appdata"/backups/*.plinovapkg | head -n1)
say "backup: $backup"
# The backup travels on its own: profile A's folder goes away below.
cp "$backup" "$scn_run/moving-backup.plinovapkg"
pause 1
shot "backup created"
unzip -tq "$backup" >>"$scn_run/scenario.log" 2>&1 || fail "unzip -t finds errors in the backup"
sets_a=$(sql "$scn_appdata/sets.db" "select display_name from sets where deleted_at is null order by display_name" | tr '\n' '|')
assets_a=$(sql "$scn_appdata/media.db" "select count(*) from media_assets")
library_a=$(library_copies "$scn_appdata")
say "profile A: Sets $sets_a; $assets_a assets: $library_a"
((assets_a == 2)) || fail "profile A's library holds $assets_a assets, not 2"
# Each pad with audio in profile A: "name=sha256" of the file it plays there.
pad_audio_a=$(sql "$set_file_a" "select name || '|' || file_path from carts where file_path <> '' order by name" \
    | while IFS='|' read -r name path; do echo "$name=$(sha "$path")"; done | tr '\n' ' ')
say "profile A pad audio: $pad_audio_a"
app_stop

step "profile A's folder and the audio it was made from go away, as on a new machine"
mv "$home_a" "$home_a.away"
mv "$scn_media/cues" "$scn_media/cues.away"

step "profile C (fresh): Import backup... and confirm the preview"
use_home "$home_c"
# The restarted program waits at most 20 s for this one to end. Under the
# address sanitizer the leak check at exit scans the whole heap, which on a
# busy machine alone can take longer than that (the program itself ends in
# well under a second); this one process, and the successor it starts, end
# without it. Every other program of the scenarios is checked for leaks.
asan_options_before="${ASAN_OPTIONS-}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
app_start
export ASAN_OPTIONS="$asan_options_before"
click_at 1147 14
wait_dialog "Application Settings"
dialog_click "Application Settings" 40 255 # Backup
dialog_click "Application Settings" 711 105 # Existing Backups
dialog_click "Application Settings" 256 544 # Import backup...
wait_dialog "Import Backup Package"
chooser=$(xdotool search --onlyvisible --name "^Import Backup Package\$" | tail -n1)
dialog_click "Import Backup Package" -337 -62 # the file box
key ctrl+a
type_text "$scn_run/moving-backup.plinovapkg"
key Return
pause 0.6
key Return
wait_log "type=backup_import"
wait_for "the backup preview" bash -c "xdotool search --onlyvisible --name '^Import Backup Package\$' | grep -vx '$chooser'"
pause 0.5
shot "backup preview"

step "profile C: the program restarts itself and applies the backup"
old_pid=$scn_app_pid
dialog_click "Import Backup Package" -177 -33 # Import Backup
wait_for "the program to start its successor" pgrep -f -- "--plinova-wait-old-pid $old_pid"
scn_app_pid=$(pgrep -f -- "--plinova-wait-old-pid $old_pid" | head -n1)
scn_app_pids+=("$scn_app_pid")
say "the program restarted itself: pid $old_pid -> $scn_app_pid"
wait_for "the first process to end" bash -c "! kill -0 $old_pid 2>/dev/null"
wait_for "the restarted program's main window" log_has "[app] main window shown"
wait_log "[relaunch] waited for old process pid=$old_pid"
wait_for "the restored Set to open" log_has " phase=total ms="
applied=$(log_lines '^Backup pending restore applied: ' | tr -d '\r')
[[ -n "$applied" ]] || fail "the restarted program did not apply the backup"
say "$applied"
# The whole restore counts: the media were placed before the restart.
[[ "$applied" == *" 2 media files, "* ]] || fail "the restore reports \"$applied\", not the 2 media files it restored"
pause 1
shot "profile C restored"
# The start says across the window's top that the backup was restored, above
# the wall, until the operator dismisses it; then the wall is back in place.
wait_log "[startup] notice kept until dismissed: Backup restored: "
click_at 1220 56
wait_for "the start's notice to be dismissed" log_has "[startup] notices dismissed"
pause 0.5

step "profile C holds the same Sets and library as profile A"
restored_set=""
for file in "$scn_appdata"/sets/*.plinova; do
    [[ $(sql "$file" "select name from sets") == "$set_name" ]] && restored_set=$file
done
[[ -n "$restored_set" ]] || fail "no Set named \"$set_name\" in profile C's sets folder"
pads_c=$(sql "$restored_set" "select c.slot || ':' || c.name from carts c join banks b on b.id = c.bank_id where c.file_path <> '' order by b.idx, c.slot" | tr '\n' ' ')
[[ "$pads_c" == "$pads_a" ]] || fail "the restored pads are \"$pads_c\", not \"$pads_a\""
sets_c=$(sql "$scn_appdata/sets.db" "select display_name from sets where deleted_at is null order by display_name" | tr '\n' '|')
say "profile C Sets: $sets_c"
while IFS= read -r name; do
    [[ -z "$name" ]] && continue
    grep -qxF "$name" <(tr '|' '\n' <<<"$sets_c") || fail "the Set \"$name\" of profile A is missing in profile C ($sets_c)"
done < <(tr '|' '\n' <<<"$sets_a")
assets_c=$(sql "$scn_appdata/media.db" "select count(*) from media_assets")
((assets_c == assets_a)) || fail "profile C's library holds $assets_c assets, profile A's $assets_a"
library_c=$(library_copies "$scn_appdata")
[[ "$library_c" == "$library_a" ]] || fail "profile C's library is \"$library_c\", profile A's \"$library_a\""

step "profile C: the library and the pads name the restored copies in profile C"
# The library's own copies; its references to the files they were imported
# from stay as they are (those files are gone with profile A's machine).
foreign=$(sql "$scn_appdata/media.db" "select count(*) from media_variants where variant_type = 'original_copy' and file_path not like '$scn_appdata/uploads/media/%'")
((foreign == 0)) || fail "$foreign restored library copies are not profile C's: $(sql "$scn_appdata/media.db" "select file_path from media_variants where variant_type = 'original_copy'")"
pad_audio_c=$(sql "$restored_set" "select name || '|' || file_path from carts where file_path <> '' order by name" \
    | while IFS='|' read -r name path; do
        [[ "$path" == "$scn_appdata/uploads/media/"* ]] || fail "the pad \"$name\" plays $path, outside profile C's library"
        [[ -f "$path" ]] || fail "the pad \"$name\" plays the missing file $path"
        echo "$name=$(sha "$path")"
    done | tr '\n' ' ')
[[ "$pad_audio_c" == "$pad_audio_a" ]] || fail "profile C's pads play \"$pad_audio_c\", profile A's played \"$pad_audio_a\""
say "recorded files the restore did not bring: $(log_lines 'still missing after restore: ' | sed 's/.*restore: //' | tr -d '\r' | tr '\n' ' ')"

step "profile C: every pad with audio is heard, each with its own tone"
while IFS='|' read -r slot name; do
    case "$name" in
        "Moving One") tone=440 ;;
        "Moving Two") tone=660 ;;
        *) fail "an unexpected pad \"$name\"" ;;
    esac
    cart=$(sql "$restored_set" "select c.id from carts c join banks b on b.id = c.bank_id where b.idx = 0 and c.slot = $slot")
    presses=$(press_count "$cart")
    click_pad 0 "$slot"
    read -r frame bus block tier <<<"$(wait_press "$cart" "$presses")"
    onset=$(check_press_to_sound "restored-$slot" "$frame" "$bus" "$block") || exit 1
    channels=$(bus_channels "$bus")
    wait_capture $((onset + $(ms_frames 600)))
    freq=$(cap freq "${channels%%,*}" $((onset + $(ms_frames 100))) $((onset + $(ms_frames 600))))
    python3 -c "import sys; sys.exit(0 if abs($freq - $tone) < 15 else 1)" \
        || fail "the pad \"$name\" sounds at $freq Hz on bus $bus, not its $tone Hz"
    say "pad \"$name\" (slot $slot) heard at $freq Hz on bus $bus"
    shot "profile C plays $name"
    wait_sound_end "$channels" "$onset" >/dev/null # the cue ends before the next press
done < <(sql "$restored_set" "select c.slot || '|' || c.name from carts c join banks b on b.id = c.bank_id where b.idx = 0 and c.file_path <> '' order by c.slot")
silent=$(log_lines '^\[trigger\] no audio' | tr -d '\r')
[[ -z "$silent" ]] || fail "pads without audio: $silent"
app_stop
pass
