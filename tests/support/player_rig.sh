# Sourced by the player tests (tests/blackbox on Linux, tests/windows under Wine): the updater in
# a game folder of its own, started and ended as a player would, and the checks of a case. After
# scratch.sh; the test sets, before it makes a folder or starts the updater:
#
#   updater_exe       the updater to copy into each game folder
#   updater_name      its name there (soraveller, soraveller.exe)
#   ini_eol           the settings' line ending ('\n', '\r\n')
#   public_key        the publisher's key the settings name
#
# and defines two functions of its own:
#
#   game_files <folder>       what a game folder holds besides the updater and its settings
#   run_updater <folder>      execs the updater of that folder (working folder: elsewhere)

updater_pid=
updater_log=/dev/null
game=
case_failed=0
failures=0

say() { printf '  %s\n' "$*"; }

fail() {
  say "$*"
  case_failed=1
}

make_game_folder() { # folder base-url counter-or-"none"
  local folder=$1
  mkdir -p "$folder/INIT"
  game_files "$folder"
  cp "$updater_exe" "$folder/$updater_name"
  printf "UpdateServerBase=%s${ini_eol}PublicKey=%s${ini_eol}" "$2" "$public_key" \
    >"$folder/updater.ini"
  [ "$3" = none ] || printf '%s' "$3" >"$folder/INIT/Actualizaciones.dat"
}

start_updater() { # folder log-name
  # Started from elsewhere: the updater must find its folder by itself, not by the working folder.
  (cd / && run_updater "$1") >"$work/$2.log" 2>&1 &
  updater_pid=$!
  updater_log=$work/$2.log
}

updater_running() {
  local state
  [ -n "$updater_pid" ] || return 1
  state=$(sed -E 's/.*\) ([A-Z]).*/\1/' "/proc/$updater_pid/stat" 2>/dev/null) || return 1
  [ "$state" != Z ]
}

# Waits for the updater to end and puts its exit status in $exit_status.
wait_exit() { # seconds
  local deadline=$((SECONDS + $1))
  while updater_running; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
  exit_status=0
  wait "$updater_pid" || exit_status=$?
  updater_pid=
}

stop_updater() {
  if [ -n "$updater_pid" ]; then
    kill -KILL "$updater_pid" 2>/dev/null || true
    wait "$updater_pid" 2>/dev/null || true
    updater_pid=
  fi
}

expect_counter() { # folder text
  local file=$1/INIT/Actualizaciones.dat
  if ! [ -f "$file" ]; then
    fail "the counter file is missing"
  elif ! printf '%s' "$2" | cmp -s - "$file"; then
    fail "the counter file holds '$(od -An -c "$file" | tr -s ' ' | sed 's/^ //')' instead of exactly '$2'"
  fi
}

# Ends a case: the updater stopped, the verdict printed; a failure shows what the updater said
# and the case's game folder's log. A test may define after_case to tidy more.
report() { # name
  stop_updater
  if declare -F after_case >/dev/null; then after_case; fi
  if [ "$case_failed" -eq 0 ]; then
    echo "PASS: $1"
  else
    echo "FAIL: $1"
    local log
    for log in "$updater_log" ${game:+"$game/soraveller.log"}; do
      [ -f "$log" ] && { say "$log:"; tail -40 "$log" | sed 's/^/    /'; }
    done
    failures=$((failures + 1))
  fi
  case_failed=0
}
