#!/usr/bin/env bash
# The installed form: install into a fresh prefix, start the game from another
# working folder with a HOME of its own, and check that what it writes lands in the
# XDG folders and the install stays untouched; then folders that cannot be used.
# usage: e2e_install.sh <build folder>   (needs DISPLAY, xdotool, ImageMagick)
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
# Readable for the unprivileged user the checks below switch to when run as root.
chmod 755 "$work"
game=
trap 'kill $game 2>/dev/null || true; chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Root may write anywhere, so unwritable folders are checked as nobody.
as_user() {
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}
user_owns() { [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$@"; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/brickfront share/brickfront/config.ini share/brickfront/png share/brickfront/fonts/Fixedsys.ttf \
  share/applications/brickfront.desktop share/man/man6/brickfront.6.gz share/icons/hicolor/256x256/apps/brickfront.png; do
  [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
chmod -R a-w "$prefix"
listing() { (cd "$prefix" && find . -printf '%p %s %m %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
before=$(listing)

home=$work/home
elsewhere=$work/elsewhere
no_path=$work/no-path
mkdir -p "$home" "$elsewhere" "$no_path"
config=$home/.config/brickfront/config.ini
shots=$home/.local/share/brickfront/screenshots
log=$home/.local/state/brickfront/logs/$(date +%m-%d-%Y).log
# The installed game from another folder, no XDG variables; nothing on PATH, so no
# browser can open. It replaces the calling shell: run it in a subshell or with &.
installed() {
  cd "$elsewhere" && exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$home" PATH="$no_path" \
    "$prefix/bin/brickfront" "$@"
}

# --version: the version text, status 0, nothing written.
version=$(installed --version) || fail "--version exited $?"
[[ "$version" =~ ^Brickfront\ v[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
[ -z "$(ls -A "$home")" ] || fail "--version wrote into HOME"

shot_count() { { ls "$shots" 2>/dev/null || true; } | wc -l; }

# Starts the installed game, waits for its window and takes a screenshot with F5.
# Sets `id` and `shot`; the game keeps running as $game.
start_and_shoot() {
  local out=$1 count
  count=$(shot_count)
  installed >"$out" 2>&1 &
  game=$!
  id=
  for _ in $(seq 600); do
    id=$(xdotool search --name '^Brickfront v' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  shot=
  [ -n "$id" ] || { fail "no window"; cat "$out"; return; }
  # A key sent while the window is still taking the focus can be lost: send again.
  for _ in $(seq 30); do
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    xdotool key --clearmodifiers F5
    for _ in $(seq 30); do
      if [ "$(shot_count)" -gt "$count" ]; then
        shot=$(ls -t "$shots"/*.png | head -n 1)
        grep -q "Saved screenshot as $shot" "$log" 2>/dev/null && return
      fi
      sleep 0.1
    done
  done
  fail "F5 wrote no screenshot into $shots"
}
stop_game() { kill "$game" 2>/dev/null || true; wait "$game" 2>/dev/null || true; game=; }

# First start: the defaults are copied, the picture and the log go to the XDG folders.
start_and_shoot "$work/first.out"
if [ -n "$shot" ]; then
  [ "$(identify -format '%wx%h' "$shot")" = 800x600 ] || fail "first screenshot size"
  colours=$(identify -format '%k' "$shot")
  [ "$colours" -ge 16 ] || fail "first screenshot has $colours colours: nothing drawn"
fi
cmp -s "$config" "$prefix/share/brickfront/config.ini" || fail "first start did not copy the default config.ini"
grep -q "Settings: $config (copied from the defaults)" "$log" || fail "log does not name the settings file"
grep -q "Game data: $prefix/share/brickfront" "$log" || fail "log does not name the data folder"

# Change a setting as a player does: the browser's "Settings" tab, the right arrow of
# "Game width" (800 -> 854, the next suggestion), "Apply". Window pixels from the top
# left of the 800 x 600 window; the clicks are handled in order, each on the screen
# the previous one chose.
# A first start asks for the player's name first: Enter keeps the offered login name.
if [ -n "$id" ]; then
  xdotool key --clearmodifiers Return
  for _ in $(seq 100); do
    grep -q '^name *= ' "$config" && break
    sleep 0.1
  done
  grep -q '^name *= ' "$config" || fail "the name prompt saved no name into $config"
  xdotool mousemove --window "$id" 350 87 click 1
  xdotool mousemove --window "$id" 370 230 click 1
  xdotool mousemove --window "$id" 274 545 click 1
fi
for _ in $(seq 100); do
  grep -q '^xres *= 854' "$config" && break
  sleep 0.1
done
grep -q '^xres *= 854' "$config" || fail "Apply did not save the width into $config"
# The settings are saved already.
stop_game

# Second start reads the changed setting from the XDG folder.
start_and_shoot "$work/second.out"
if [ -n "$id" ]; then
  size=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
  [ "$size" = 854x600 ] || fail "second start's window is $size, not the saved 854x600"
fi
[ -z "$shot" ] || [ "$(identify -format '%wx%h' "$shot")" = 854x600 ] || fail "second screenshot size"
stop_game
[ "$(grep -c 'Game started!' "$log")" -eq 2 ] || fail "the log does not hold both starts"
grep -q "Settings: $config$" "$log" || fail "second start copied the defaults again"
[ "$(shot_count)" -ge 2 ] || fail "expected a screenshot of each start in $shots"
[ -z "$(ls -A "$elsewhere")" ] || fail "the game wrote into its working folder: $(ls -A "$elsewhere")"
[ "$before" = "$(listing)" ] || fail "the install changed"

# Folders that cannot be used: one error line, status 1, before any window.
expect_refusal() {
  local what=$1 pattern=$2 status=0
  shift 2
  "$@" >"$work/refusal.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$what: status $status"
  [ "$(wc -l <"$work/refusal.out")" -eq 1 ] || fail "$what: not one line: $(cat "$work/refusal.out")"
  grep -q "ERROR .*$pattern" "$work/refusal.out" || fail "$what: $(cat "$work/refusal.out")"
}
touch "$work/a-file"
for variable in XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME; do
  expect_refusal "$variable at a file" "Cannot use $work/a-file/brickfront.*Not a directory" \
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME "$variable=$work/a-file" HOME="$home" \
    "$prefix/bin/brickfront" --help
done
mkdir -m 555 "$work/locked-home"
expect_refusal "unwritable HOME" "Cannot use $work/locked-home/.config/brickfront for settings: Permission denied" \
  as_user env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/locked-home" \
  "$prefix/bin/brickfront" --help
mkdir "$work/alone" && cp "$prefix/bin/brickfront" "$work/alone/"
expect_refusal "missing data" "No game data: neither $work/alone/config.ini nor $work/share/brickfront/config.ini" \
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$home" "$work/alone/brickfront" --help

# A run folder that is not writable (an unpacked copy on read-only media) keeps its
# data but writes into the XDG folders.
portable=$work/portable
cp -r "$build/run" "$portable"
rm -rf "$portable/logs" "$portable/cache" "$portable/screenshots"
chmod -R a-w "$portable"
mkdir "$work/portable-home" && user_owns "$work/portable-home"
status=0
(cd / && as_user env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/portable-home" \
  "$portable/brickfront" --help) >"$work/portable.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "read-only run folder: status $status: $(cat "$work/portable.out")"
grep -q "Game data: $portable$" "$work/portable.out" || fail "read-only run folder: data not used in place"
[ -f "$work/portable-home/.config/brickfront/config.ini" ] || fail "read-only run folder: no config.ini in HOME"
[ -f "$work/portable-home/.local/state/brickfront/logs/$(date +%m-%d-%Y).log" ] || fail "read-only run folder: no log"
[ ! -e "$portable/logs" ] || fail "read-only run folder: logs written into it"

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
