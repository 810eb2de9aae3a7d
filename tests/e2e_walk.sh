#!/usr/bin/env bash
# The real main loop on a generated map: the local player placed in first person by
# the test options walks forward and jumps while W and Space are held. Once the view
# has come to rest (landed, meshed), holding the keys must change it, and walking on
# must change it again. Every step waits for what it checks, never for a fixed time.
# usage: e2e_walk.sh <run folder> <mapgen executable>   (needs DISPLAY, xdotool, ImageMagick)
# KEEP_SHOTS=<folder> keeps the screenshots for a look.
set -euo pipefail
run=$(cd "$1" && pwd)
mapgen=$2
work=$(mktemp -d)
game=
trap 'xdotool keyup w space 2>/dev/null || true; [ -n "$game" ] && kill "$game" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
source "$(dirname "$0")/e2e_lib.sh"

folder=$work/game
mkdir -p "$folder"
cp -r "$run"/. "$folder"/
rm -rf "$folder/logs" "$folder/cache" "$folder/screenshots"
# The defaults, not whatever the developer's own runs saved.
cp "$folder/config.default.ini" "$folder/config.ini"
sed -i 's/^\(show_news *= \).*/\10\r/' "$folder/config.ini"
"$mapgen" --seed 1234 --out "$folder/walk.vxl" >/dev/null

# Spawned high above the middle of the map: the player drops onto the ground.
( cd "$folder" && exec ./brickfront --test-map walk.vxl --test-spawn 256.5 62 256.5 ) >"$work/game.out" 2>&1 &
game=$!
id=$(game_window '^Brickfront v0.1.4' 60) || { fail "no window"; cat "$work/game.out"; exit 1; }
focus_window "$id" 30 || fail "the window never got the focus"

# A screenshot by F5, as a path; empty when none came.
shoot() {
  local shot
  shot=$(screenshot_f5 "$work/game.out" 30) || return 0
  [[ "$shot" = /* ]] || shot=$folder/$shot
  echo "$shot"
}
# Shoots until a picture differs from $1 by at least $2 % of its pixels (more: $3 =
# "more") or by less (settled: $3 = "less"); prints it, or nothing after $4 seconds.
shoot_until() {
  local reference=$1 percent=$2 sense=$3 deadline=$((SECONDS + $4)) shot changed
  while [ "$SECONDS" -lt "$deadline" ]; do
    shot=$(shoot)
    [ -n "$shot" ] || continue
    changed=$(percent_changed "$reference" "$shot")
    if { [ "$sense" = more ] && [ "$changed" -ge "$percent" ]; } ||
       { [ "$sense" = less ] && [ "$changed" -lt "$percent" ]; }; then
      echo "$shot"
      return 0
    fi
    [ "$sense" = less ] && reference=$shot
  done
}

# Landed and meshed: two pictures in a row show the same view.
first=$(shoot)
[ -n "$first" ] || { fail "F5 wrote no screenshot"; exit 1; }
before=$(shoot_until "$first" 1 less 90)
[ -n "$before" ] || { fail "the view never came to rest (landing, meshing)"; exit 1; }
colours=$(convert "$before" -format '%k' info:)
[ "$colours" -gt 16 ] || fail "the resting view has $colours colours: nothing drawn"

xdotool keydown w space
during=$(shoot_until "$before" 5 more 30)
[ -n "$during" ] || fail "the view barely changed while jumping forward"
after=
[ -n "$during" ] && after=$(shoot_until "$during" 5 more 30)
[ -n "$after" ] || fail "the view barely changed while walking on"
xdotool keyup w space

if [ "$failures" -eq 0 ]; then
  [ -n "${KEEP_SHOTS:-}" ] && mkdir -p "$KEEP_SHOTS" && cp "$before" "$KEEP_SHOTS/before.png" &&
    cp "$during" "$KEEP_SHOTS/during.png" && cp "$after" "$KEEP_SHOTS/after.png"
  echo "changed pixels: $(percent_changed "$before" "$during") % at the jump," \
    "$(percent_changed "$before" "$after") % after walking on"
fi
kill "$game" 2>/dev/null || true
wait "$game" 2>/dev/null || true
game=

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
