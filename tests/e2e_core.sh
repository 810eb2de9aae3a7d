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
source "$(dirname "$0")/e2e_lib.sh"
log_file() { echo "$1/logs/$(date +%m-%d-%Y).log"; }

# A copy of the run folder with the news page switched off.
fresh_folder() {
  local folder=$work/$1
  mkdir -p "$folder"
  cp -r "$run"/. "$folder"/
  rm -rf "$folder/logs" "$folder/cache" "$folder/screenshots"
  # The defaults, not whatever the developer's own runs saved.
  cp "$folder/config.default.ini" "$folder/config.ini"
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

# Outside files that cannot be used: the game says why and ends, it never waits on
# a FIFO. (timeout only bounds a hang; the game is expected to end at once.)
folder=$(fresh_folder files)
truncate -s 101711873 "$folder/big.vxl" # one byte over the largest map
mkfifo "$folder/fifo.vxl"
ends_with() { # <expected status> <log text> <arguments...>
  local expected=$1 text=$2 status=0
  shift 2
  ( cd "$folder" && exec timeout 60 ./brickfront "$@" ) >"$work/files.out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || fail "brickfront $* exited $status"
  grep -qF -- "$text" "$work/files.out" || fail "brickfront $*: no line '$text'"
  ! grep -q 'bad test arguments' "$work/files.out" || fail "brickfront $*: says bad test arguments"
}
ends_with 1 "big.vxl: larger than 101711872 bytes" --test-map big.vxl
ends_with 1 "fifo.vxl: not a regular file" --test-map fifo.vxl
# (The run folder then holds no game data; what matters is that the game ends.)
rm "$folder/config.ini" && mkfifo "$folder/config.ini"
ends_with 1 "config.ini" --help

# Folders of the run folder that cannot be written in: one warning at start, on the
# console and in the log.
folder=$(fresh_folder locked)
touch "$folder/cache" "$folder/screenshots"
( cd "$folder" && ./brickfront --help ) >"$work/locked.out" 2>&1 || true
line='Nothing can be written in cache, screenshots of the run folder'
[ "$(grep -c "$line" "$work/locked.out")" -eq 1 ] || fail "locked folders: console warning"
grep -q "$line" "$(log_file "$folder")" || fail "locked folders: log warning"

# Window sizes outside sense: a negative width (an abort inside GLFW before) and one
# beyond the screen (an X error before) open the default 800 x 600 with a warning.
for size in "-5 600" "100000 100000"; do
  folder=$(fresh_folder "size${size// /x}")
  read -r width height <<<"$size"
  sed -i "s/^\(xres *= \).*/\1$width\r/; s/^\(yres *= \).*/\1$height\r/" "$folder/config.ini"
  ( cd "$folder" && exec ./brickfront ) >"$work/size.out" 2>&1 &
  game=$!
  if ! id=$(game_window '^Brickfront v0.1.4$' 60); then
    fail "xres $width, yres $height: no window"; cat "$work/size.out"
  else
    size_is() { [ "$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')" = 800x600 ]; }
    until_true 30 size_is || fail "xres $width, yres $height: window $(xdotool getwindowgeometry "$id")"
    grep -qE "out of range|larger than the largest video mode" "$work/size.out" ||
      fail "xres $width, yres $height: no warning"
  fi
  kill "$game" 2>/dev/null || true
  wait "$game" 2>/dev/null || true
  game=
done

# A running game: F5 takes a screenshot, F11 goes fullscreen and back to 800 x 600.
folder=$(fresh_folder window)
( cd "$folder" && exec ./brickfront ) >"$work/window.out" 2>&1 &
game=$!
if ! id=$(game_window '^Brickfront v0.1.4$' 60); then
  fail "no window"; cat "$work/window.out"
else
  focus_window "$id" 30 || fail "the window never got the focus"
  shot=$(screenshot_f5 "$work/window.out" 30) || shot=
  if [ -z "$shot" ]; then
    fail "F5 wrote no screenshot"
  else
    name=$(basename "$shot")
    shot=$folder/screenshots/$name
    [[ "$name" =~ ^[0-9]{10}(-[0-9]+)?\.png$ ]] || fail "screenshot name $name"
    size=$(identify -format '%wx%h' "$shot")
    [ "$size" = 800x600 ] || fail "screenshot size $size"
    opaque=$(convert "$shot" -alpha extract -format '%[fx:minima]' info:)
    [ "$opaque" = 1 ] || fail "screenshot not opaque ($opaque)"
    grep -q "Saved screenshot as screenshots/$name" "$(log_file "$folder")" || fail "screenshot log line"
  fi
  geometry() { xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p'; }
  geometry_is() { [ "$(geometry)" = "$1" ]; }
  screen=$(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p')
  xdotool key --clearmodifiers F11
  until_true 30 geometry_is "$screen" || fail "fullscreen geometry $(geometry), screen $screen"
  xdotool key --clearmodifiers F11
  until_true 30 geometry_is 800x600 || fail "windowed geometry $(geometry)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
