# Shared helpers of the end-to-end scripts (sourced). Everything here waits for a
# state it can see (a window, the focus, a log line, a file), polling with a
# deadline, so that a slow, loaded machine only makes the tests slower.

# until_true <seconds> <command...>: runs the command until it succeeds; 1 when the
# deadline passed first.
until_true() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# game_window <title pattern> <seconds>: prints the id of the first visible window
# whose name matches, once it is mapped.
game_window() {
  local pattern=$1 deadline=$((SECONDS + $2)) id
  while [ "$SECONDS" -lt "$deadline" ]; do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}

# focus_window <id> <seconds>: gives the window the keyboard focus and waits until
# the server reports it.
focus_window() {
  local id=$1 deadline=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$deadline" ]; do
    xdotool windowfocus "$id" 2>/dev/null || true
    [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$id" ] && return 0
    sleep 0.05
  done
  return 1
}

# screenshot_f5 <game output> <seconds>: presses F5 and prints the path of the
# picture once the game has logged it as saved (the file is complete by then).
# Presses again when a key was lost; empty output when none came.
screenshot_f5() {
  local out=$1 deadline=$((SECONDS + $2)) before line
  before=$(grep -c 'Saved screenshot as ' "$out" || true)
  while [ "$SECONDS" -lt "$deadline" ]; do
    xdotool key --clearmodifiers F5
    for _ in $(seq 40); do
      if [ "$(grep -c 'Saved screenshot as ' "$out" || true)" -gt "$before" ]; then
        line=$(grep 'Saved screenshot as ' "$out" | tail -n 1)
        echo "${line##*Saved screenshot as }"
        return 0
      fi
      sleep 0.05
    done
  done
  return 1
}

# percent_changed <a.png> <b.png>: share of pixels that differ by more than 5 %.
percent_changed() {
  local total differ
  total=$(identify -format '%[fx:w*h]' "$1")
  differ=$(compare -metric AE -fuzz 5% "$1" "$2" null: 2>&1 || true)
  differ=${differ%% *}
  echo $((${differ%.*} * 100 / total))
}
