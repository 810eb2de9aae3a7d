#!/usr/bin/env bash
# A build keeps the player's config.ini: the run_assets step of a scratch build tree
# makes it from the defaults once and leaves it alone at every later build.
# usage: e2e_run_assets.sh <source folder>
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source" -B "$work/build" -G Ninja -DBRICKFRONT_TESTS=OFF -DBRICKFRONT_BENCH=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure"; }
run=$work/build/run
cmake --build "$work/build" --target run_assets >/dev/null || fail "first build"
cmp -s "$run/config.ini" "$source/assets/config.ini" || fail "first build: config.ini is not the default"

printf '\r\n[client]\r\nname = Keeper\r\n' >>"$run/config.ini"
cp "$run/config.ini" "$work/player.ini"
cmake --build "$work/build" --target run_assets >/dev/null || fail "second build"
cmp -s "$run/config.ini" "$work/player.ini" || fail "the build replaced the player's config.ini"
cmp -s "$run/config.default.ini" "$source/assets/config.ini" || fail "no config.default.ini to merge new keys from"
echo "config.ini kept across builds"

# The game's start merges keys that are new in the defaults and keeps the rest.
[ $# -ge 2 ] || exit 0
game=$work/game
cp -r "$2" "$game"
rm -rf "$game/logs" "$game/cache" "$game/screenshots"
sed -i '/^last_tool /d' "$game/config.ini"
printf '\r\n[client]\r\nname = Keeper\r\n' >>"$game/config.ini"
( cd "$game" && ./brickfront --help ) >"$work/help.out" 2>&1 || fail "--help exited $?"
grep -q "^last_tool  *= 81" "$game/config.ini" || fail "the start did not merge last_tool from the defaults"
grep -q "^name  *= Keeper" "$game/config.ini" || fail "the start lost the player's name"
grep -q "1 new settings taken from config.default.ini" "$work/help.out" || fail "no log line of the merge"
echo "new default keys merged at the start"
