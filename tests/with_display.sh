#!/usr/bin/env bash
# Runs a command on a virtual display of its own, so that tests which send keys
# and mouse events never lose the focus to a window of another test.
# BRICKFRONT_SCREEN sets the screen size (default 1024x768).
set -euo pipefail
# Discovery broadcasts stay on loopback.
exec xvfb-run -a -s "-screen 0 ${BRICKFRONT_SCREEN:-1024x768}x24 -nolisten tcp" env LIBGL_ALWAYS_SOFTWARE=1 \
  BRICKFRONT_LAN_BROADCAST="${BRICKFRONT_LAN_BROADCAST:-127.255.255.255}" "$@"
