#!/usr/bin/env bash
# The layering check and the headless server:
#   layers_test.sh check ROOT       the checkout's includes keep their layers
#   layers_test.sh planted ROOT     a copy with an include that climbs a layer, and one
#                                   with a circle inside a layer, both fail the check
#   layers_test.sh headless SERVER  the server links no window, sound or image library
set -euo pipefail
mode=$1
target=$2

case "$mode" in
check)
  python3 "$target/scripts/layers" "$target"
  ;;
planted)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  fails_with() { # fails_with WHAT EXPECTED: the check of $work fails and names EXPECTED
    local out
    if out=$(python3 "$target/scripts/layers" "$work" 2>&1); then
      echo "the check passed with $1" >&2
      exit 1
    fi
    if ! grep -qF -- "$2" <<<"$out"; then
      echo "the check of $1 did not say: $2" >&2
      echo "$out" >&2
      exit 1
    fi
  }
  fresh() {
    rm -rf "$work/src" "$work/tools"
    cp -r "$target/src" "$target/tools" "$work/"
  }
  fresh
  python3 "$target/scripts/layers" "$work" >/dev/null
  # The map (core) reaching up to the screens.
  sed -i '0,/^#include "log.h"/s//#include "log.h"\n#include "hud.h"/' "$work/src/map.cpp"
  fails_with "map.cpp including hud.h" "src/map.cpp: includes hud.h, a layer up (core -> screens)"
  # Two presentation modules including each other.
  fresh
  echo '#include "tracer.h"' >>"$work/src/particle.h"
  echo '#include "particle.h"' >>"$work/src/tracer.h"
  fails_with "particle and tracer in a circle" "a circle of includes: particle tracer"
  # The server including a client module.
  fresh
  echo '#include "window.h"' >>"$work/tools/server/server.h"
  fails_with "the server including window.h" "tools/server/server.h: includes window.h (simulation)"
  # A new module without a layer.
  fresh
  printf '#pragma once\n' >"$work/src/newcomer.h"
  fails_with "a module without a layer" "module 'newcomer' has no layer"
  ;;
headless)
  libs=$(ldd "$target")
  if grep -iE 'libGL|GLEW|glfw|openal|sndfile|lodepng|libX' <<<"$libs"; then
    echo "$target links a desktop library" >&2
    exit 1
  fi
  ;;
*)
  echo "usage: $0 check|planted ROOT | headless SERVER" >&2
  exit 2
  ;;
esac
