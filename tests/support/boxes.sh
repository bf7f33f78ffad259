# Sourced by the shell tests that answer the updater's boxes as a player would, with xdotool on
# an X server. The test defines updater_running (true while the updater runs) and may set
# error_box to the name of a box that stands in the way of every later one.

visible_windows() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    printf '"%s" ' "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# Waits for a visible window whose name matches $1 and puts its id in $window.
wait_window() { # regex seconds
  local deadline=$((SECONDS + $2)) ids
  while ((SECONDS < deadline)); do
    ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true)
    if [ -n "$ids" ]; then
      window=${ids%%$'\n'*}
      return 0
    fi
    # Say so now instead of at the deadline.
    if [ -n "${error_box:-}" ] && [ "$1" != "$error_box" ] &&
      xdotool search --onlyvisible --name "$error_box" >/dev/null 2>&1; then
      say "an error box ($error_box) came while waiting for a window named $1"
      return 1
    fi
    if ! updater_running; then
      say "the updater ended while waiting for a window named $1"
      return 1
    fi
    sleep 0.2
  done
  say "no window named $1 within $2 s; visible: $(visible_windows)"
  return 1
}

window_visible() { # id regex
  xdotool search --onlyvisible --name "$2" 2>/dev/null | grep -qx "$1"
}

# Answers the box named $1 with key $2, as a player would: the box gets the focus, then the key.
answer() { # regex key seconds-to-appear
  wait_window "$1" "$3" || return 1
  local box=$window
  for _ in 1 2 3; do
    # A window manager (Wine brings its own) wants the window activated; bare X takes the focus.
    timeout 10 xdotool windowactivate --sync "$box" 2>/dev/null ||
      timeout 10 xdotool windowfocus --sync "$box" 2>/dev/null || true
    timeout 10 xdotool key "$2"
    for _ in $(seq 1 25); do
      window_visible "$box" "$1" || return 0
      sleep 0.2
    done
  done
  say "the box named $1 did not take the key $2"
  return 1
}
