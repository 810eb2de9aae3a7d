#!/usr/bin/env bash
# The real main loop on a generated map: the local player placed in first person by
# the test options walks forward and jumps while W and Space are held; the view must
# change between a screenshot before and one while the keys are held.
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

folder=$work/game
mkdir -p "$folder"
cp -r "$run"/. "$folder"/
rm -rf "$folder/logs" "$folder/cache" "$folder/screenshots"
sed -i 's/^\(show_news *= \).*/\10\r/' "$folder/config.ini"
"$mapgen" --seed 1234 --out "$folder/walk.vxl" >/dev/null

# Spawned high above the middle of the map: the player drops onto the ground.
( cd "$folder" && exec ./brickfront --test-map walk.vxl --test-spawn 256.5 62 256.5 ) >"$work/game.out" 2>&1 &
game=$!
id=
for _ in $(seq 100); do
  id=$(xdotool search --name '^Brickfront v0.1.4' 2>/dev/null | head -n 1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
if [ -z "$id" ]; then
  fail "no window"
  cat "$work/game.out"
  exit 1
fi
xdotool windowfocus --sync "$id" 2>/dev/null || true
sleep 4 # landed, chunks meshed

# Takes a screenshot with F5 and prints its path once the file is complete.
count=0
shoot() {
  xdotool key --clearmodifiers F5
  count=$((count + 1))
  for _ in $(seq 50); do
    local shots
    shots=$(ls "$folder"/screenshots/*.png 2>/dev/null | wc -l)
    [ "$shots" -ge "$count" ] && break
    sleep 0.05
  done
  sleep 0.2
  ls -t "$folder"/screenshots/*.png 2>/dev/null | head -n 1
}

before=$(shoot)
xdotool keydown w space
sleep 0.3 # about the top of the first jump
during=$(shoot)
sleep 1.5
after=$(shoot)
xdotool keyup w space

for shot in "$before" "$during" "$after"; do
  [ -n "$shot" ] && [ -f "$shot" ] || fail "screenshot missing"
done
if [ "$failures" -eq 0 ]; then
  [ -n "${KEEP_SHOTS:-}" ] && mkdir -p "$KEEP_SHOTS" && cp "$before" "$KEEP_SHOTS/before.png" &&
    cp "$during" "$KEEP_SHOTS/during.png" && cp "$after" "$KEEP_SHOTS/after.png"
  # Share of pixels that differ by more than 5 %: a still view differs in none.
  changed() {
    local total differ
    total=$(identify -format '%[fx:w*h]' "$1")
    differ=$(compare -metric AE -fuzz 5% "$1" "$2" null: 2>&1 || true)
    differ=${differ%% *}
    echo $((${differ%.*} * 100 / total))
  }
  # A view that is drawn at all: not one flat colour.
  colours=$(convert "$before" -format '%k' info:)
  [ "$colours" -gt 16 ] || fail "the first view has $colours colours"
  moved=$(changed "$before" "$during")
  [ "$moved" -ge 5 ] || fail "the view barely changed while jumping forward ($moved % of pixels)"
  walked=$(changed "$before" "$after")
  [ "$walked" -ge 5 ] || fail "the view barely changed after walking ($walked % of pixels)"
  echo "changed pixels: $moved % at the jump, $walked % after 1.8 s"
fi
kill "$game" 2>/dev/null || true
wait "$game" 2>/dev/null || true
game=

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
