#!/usr/bin/env bash
# Runs a command on a virtual display of its own, so that tests which send keys
# and mouse events never lose the focus to a window of another test.
# BRICKFRONT_SCREEN sets the screen size (default 1024x768).
# The X server picks its own free display number (-displayfd): choosing one
# beforehand races with the other tests that start at the same moment. It must not
# reset when its last client leaves (-noreset), or a test's next window may find
# the server half gone.
set -euo pipefail
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -noreset -screen 0 "${BRICKFRONT_SCREEN:-1024x768}x24" -nolisten tcp \
  3>"$fifo_dir/display" >"$fifo_dir/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"; }
trap cleanup EXIT
# The server writes its display number once it accepts connections.
if ! read -r -t 60 number <"$fifo_dir/display"; then
  echo "with_display: Xvfb did not start" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi
# Discovery broadcasts stay on loopback.
status=0
env DISPLAY=":$number" LIBGL_ALWAYS_SOFTWARE=1 \
  BRICKFRONT_LAN_BROADCAST="${BRICKFRONT_LAN_BROADCAST:-127.255.255.255}" "$@" || status=$?
exit "$status"
