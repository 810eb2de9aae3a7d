#!/usr/bin/env bash
# The real game in a real window: command line, start-up folders and log, F5 and F11.
# usage: e2e_core.sh <run folder>   (needs DISPLAY, xdotool, ImageMagick)
set -euo pipefail
run=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill $game 2>/dev/null || true; rm -rf "$work"' EXIT
game=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
log_file() { echo "$1/logs/$(date +%m-%d-%Y).log"; }

# A copy of the run folder with the news page switched off.
fresh_folder() {
  local folder=$work/$1
  mkdir -p "$folder"
  cp -r "$run"/. "$folder"/
  rm -rf "$folder/logs" "$folder/cache" "$folder/screenshots"
  sed -i 's/^\(show_news *= \).*/\10\r/' "$folder/config.ini"
  echo "$folder"
}

# --help: two usage lines, status 0.
folder=$(fresh_folder help)
( cd "$folder" && ./brickfront --help ) >"$work/help.out" 2>&1 || fail "--help exited $?"
grep -q 'Usage: client                     \[server browser\]' "$(log_file "$folder")" || fail "--help usage line 1"
grep -q '       client -kub://<ip>:<port>  \[custom address\]' "$(log_file "$folder")" || fail "--help usage line 2"

# Any other argument is an address that fails to connect: status 1.
folder=$(fresh_folder nonsense)
status=0
( cd "$folder" && ./brickfront -nonsense ) >"$work/nonsense.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "-nonsense exited $status"
grep -q 'Error: Connection failed (use --help for instructions)' "$(log_file "$folder")" || fail "-nonsense message"

# A run folder without logs, cache and screenshots: they appear and the log starts
# with "Game started!".
folder=$(fresh_folder empty)
( cd "$folder" && ./brickfront --help ) >/dev/null 2>&1 || true
for dir in logs cache screenshots; do [ -d "$folder/$dir" ] || fail "no $dir folder"; done
first=$(head -n 1 "$(log_file "$folder")")
[[ "$first" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ INFO\ \ src/main:[0-9]+:\ Game\ started!$ ]] ||
  fail "first log line: $first"

# A running game: F5 takes a screenshot, F11 goes fullscreen and back to 800 x 600.
folder=$(fresh_folder window)
( cd "$folder" && exec ./brickfront ) >"$work/window.out" 2>&1 &
game=$!
id=
for _ in $(seq 100); do
  id=$(xdotool search --name '^Brickfront v0.1.4$' 2>/dev/null | head -n 1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
if [ -z "$id" ]; then
  fail "no window"; cat "$work/window.out"
else
  sleep 1
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key --clearmodifiers F5
  shot=
  for _ in $(seq 50); do
    shot=$(ls "$folder"/screenshots/*.png 2>/dev/null | head -n 1 || true)
    [ -n "$shot" ] && break
    sleep 0.1
  done
  if [ -z "$shot" ]; then
    fail "F5 wrote no screenshot"
  else
    sleep 0.3
    [[ "$(basename "$shot")" =~ ^[0-9]{10}(-[0-9]+)?\.png$ ]] || fail "screenshot name $(basename "$shot")"
    size=$(identify -format '%wx%h' "$shot")
    [ "$size" = 800x600 ] || fail "screenshot size $size"
    opaque=$(convert "$shot" -alpha extract -format '%[fx:minima]' info:)
    [ "$opaque" = 1 ] || fail "screenshot not opaque ($opaque)"
    grep -q "Saved screenshot as screenshots/$(basename "$shot")" "$(log_file "$folder")" || fail "screenshot log line"
  fi
  geometry() { xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p'; }
  xdotool key --clearmodifiers F11
  sleep 1.5
  screen=$(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p')
  [ "$(geometry)" = "$screen" ] || fail "fullscreen geometry $(geometry), screen $screen"
  xdotool key --clearmodifiers F11
  sleep 1.5
  [ "$(geometry)" = 800x600 ] || fail "windowed geometry $(geometry)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
