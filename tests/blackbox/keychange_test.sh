#!/usr/bin/env bash
# A change of the publisher's key as the README's "Changing the key" tells it, run by the
# operator's tool against a folder nginx serves (ranges, as catch-ups and repairs need), with
# the built updater in game folders of its own at every stage: a player who has not updated
# since before the change (the old key alone), one who holds both keys, one whose updater.ini
# lists the new key alone, and a new player whose installer's updater.ini lists both. Every one
# ends at the last update without an error box, and catch-ups and --repair keep working.
#
# usage: keychange_test.sh <path of the built soraveller> <path of the built soraveller-publish>
# exit: 0 every case passed, 1 a case failed, 77 a tool the test needs is missing
set -Eeuo pipefail

exe=${1:?usage: keychange_test.sh <soraveller> <soraveller-publish>}
tool=${2:?usage: keychange_test.sh <soraveller> <soraveller-publish>}
exe=$(readlink -f "$exe")
tool=$(readlink -f "$tool")
for program in "$exe" "$tool"; do
  [ -x "$program" ] || { echo "FAIL: $program is not an executable" >&2; exit 1; }
done
for program in Xvfb xdotool nginx; do
  command -v "$program" >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done
for program in zip curl; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed" >&2; exit 1; }
done

xvfb_pid=
server_pid=
support=$(dirname "$(readlink -f "$0")")/../support
# shellcheck source=../support/scratch.sh
. "$support/scratch.sh"
scratch_begin soraveller-keychange updater_pid:KILL server_pid xvfb_pid
# shellcheck source=../support/player_rig.sh
. "$support/player_rig.sh"
# shellcheck source=../support/boxes.sh
. "$support/boxes.sh"
error_box='^Soraveller$'
updater_exe=$exe
updater_name=soraveller
ini_eol='\n'
updater_args=()

start_x() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  local deadline=$((SECONDS + 20))
  until [ -s "$work/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      echo "FAIL: Xvfb did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(tr -dc 0-9 <"$work/display")"
  export DISPLAY
  timeout 10 xdotool getdisplaygeometry >/dev/null
}

# nginx on a free loopback port, serving $work/www; ranges, ETag and Last-Modified by default.
start_server() {
  mkdir -p "$work/nginx/tmp" "$work/www/au"
  local attempt
  for attempt in 1 2 3; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location = /au/Num.txt { add_header Cache-Control "no-cache"; }
  }
}
EOF
    nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    server_pid=$!
    local deadline=$((SECONDS + 10))
    while kill -0 "$server_pid" 2>/dev/null && ((SECONDS < deadline)); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
      sleep 0.1
    done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  done
  echo "FAIL: nginx did not start" >&2
  cat "$work/nginx/error.log" >&2
  exit 1
}

# --- the operator ---------------------------------------------------------------------------------

publish() { # patch-folder key [add options...]
  local patch=$1 key=$2
  shift 2
  (cd "$work/src/$patch" && rm -f "../$patch.zip" && zip -qr "../$patch.zip" .)
  "$tool" add "$work/www/au" "$work/src/$patch.zip" --secret-key "$work/keys/$key.key" "$@" \
    >>"$work/operator.log" 2>&1 || { echo "FAIL: add of $patch refused:" >&2; tail -5 "$work/operator.log" >&2; exit 1; }
}

# Patch N writes data/N.bin and replaces version.txt and the large data/pack.bin: a catch-up
# fetches the last pack alone.
make_patch() { # name number [updater.ini text]
  mkdir -p "$work/src/$1/data"
  printf 'Torvessa 1.0.%s\r\n' "$2" >"$work/src/$1/version.txt"
  head -c 2000 /dev/urandom >"$work/src/$1/data/$2.bin"
  head -c 200000 /dev/urandom >"$work/src/$1/data/pack.bin"
  [ -z "${3:-}" ] || printf '%s' "$3" >"$work/src/$1/updater.ini"
}

key_line() { sed -n 2p "$work/keys/$1.pub"; }

# --- the players ----------------------------------------------------------------------------------

game_files() {
  mkdir -p "$1/data"
  printf 'Torvessa 1.0.0\r\n' >"$1/version.txt"
  printf '#!/bin/sh\necho started >> "%s"\n' "$1.client-started" >"$1/Torvessa.exe"
  chmod +x "$1/Torvessa.exe"
}

run_updater() {
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" exec "$1/soraveller" "${updater_args[@]}"
}

# One run of the player's updater: every update offered taken, the client started.
play() { # folder log-name
  rm -f "$1.client-started"
  updater_args=()
  start_updater "$1" "$2"
  answer '^Actualacion pendiente$' Return 30 || { fail "$2: no download prompt"; return; }
  answer '^Ejecutar Cliente\?$' Return 90 || { fail "$2: no client prompt (an error box?)"; return; }
  wait_exit 10 || fail "$2: the updater did not end after starting the client"
}

# soraveller --repair: the repair, then the usual check finds nothing to install.
repair() { # folder log-name
  updater_args=(--repair)
  start_updater "$1" "$2"
  answer '^No necesita actualizar$' Return 90 || { fail "$2: no up-to-date box after the repair"; return; }
  close_with_label || fail "$2: the close label did not end the updater"
  updater_args=()
}

close_with_label() {
  wait_window '^Updater$' 10 || return 1
  local main=$window
  for _ in 1 2 3; do
    timeout 10 xdotool mousemove --window "$main" 420 12 click 1
    wait_exit 5 && return 0
  done
  return 1
}

expect_file() { # folder path expected-file
  cmp -s "$3" "$1/$2" || fail "$2 in $(basename "$1") is not the published one"
}

expect_log() { # folder regex what
  grep -qE "$2" "$1/soraveller.log" || fail "$(basename "$1")'s log does not show $3"
}

expect_no_log() { # folder regex what
  ! grep -qE "$2" "$1/soraveller.log" || fail "$(basename "$1")'s log shows $3"
}

expect_ini_keys() { # folder key-names...
  local folder=$1 want name
  shift
  want="PublicKey="
  for name in "$@"; do want+="$(key_line "$name") "; done
  tr -d '\r' <"$folder/updater.ini" | grep -qxF "${want% }" ||
    fail "$(basename "$folder")'s updater.ini does not list exactly: $*"
}

check_folder() { # what keys...
  local args=() name
  for name in "${@:2}"; do args+=(--public-key "$work/keys/$name.pub"); done
  "$tool" check "$work/www/au" "${args[@]}" >"$work/check.out" 2>&1 ||
    { fail "check of the folder with $1 fails:"; sed 's/^/    /' "$work/check.out"; }
}

# --- the sequence ---------------------------------------------------------------------------------

mkdir -m 700 "$work/runtime"
start_x
start_server
base="http://127.0.0.1:$port/au/"
mkdir -p "$work/keys"
"$tool" keygen --secret-key "$work/keys/old.key" --public-key "$work/keys/old.pub" -W >/dev/null

# Before the change: two updates with the old key; a player takes them.
make_patch p0 1
make_patch p1 2
publish p0 old
publish p1 old
public_key=$(key_line old)
early=$work/game-early   # the old key alone, never updated again until the end
both=$work/game-both     # takes every update as it comes
make_game_folder "$early" "$base" 0
make_game_folder "$both" "$base" 0
play "$both" both-0
expect_counter "$both" 2
report "before the change: the old key's updates, installed"

# Step 1: a new pair; an update signed with the old key ships updater.ini with both keys.
"$tool" keygen --secret-key "$work/keys/new.key" --public-key "$work/keys/new.pub" -W >/dev/null
make_patch p2 3 "UpdateServerBase=$base"$'\r\n'"PublicKey=$(key_line old) $(key_line new)"$'\r\n'
publish p2 old
play "$both" both-1
expect_counter "$both" 3
expect_ini_keys "$both" old new
report "step 1: the update with both keys installed; the player now holds both"

# Step 2: updates signed with the new key.
make_patch p3 4
publish p3 new --new-key
play "$both" both-2
expect_counter "$both" 4
check_folder "both keys" old new
report "step 2: the first update of the new key installed by a player holding both"

# Step 3: every index signed again with the new key, then an update whose updater.ini lists the
# new key alone.
"$tool" index "$work/www/au" --secret-key "$work/keys/new.key" --public-key "$work/keys/old.pub" \
  >>"$work/operator.log" 2>&1 || fail "index with the new key failed"
make_patch p4 5 "UpdateServerBase=$base"$'\r\n'"PublicKey=$(key_line new)"$'\r\n'
publish p4 new
play "$both" both-3
expect_counter "$both" 5
expect_ini_keys "$both" new
check_folder "both keys" old new
report "step 3: indices signed again, the new key alone installed"

# The player who now holds the new key alone repairs a file the old key's first update wrote:
# the index of that update verifies with the new key.
printf 'damaged' >"$both/data/1.bin"
rm -f "$both/data/2.bin"
repair "$both" both-repair
expect_file "$both" data/1.bin "$work/src/p0/data/1.bin"
expect_file "$both" data/2.bin "$work/src/p1/data/2.bin"
expect_log "$both" 'repair: .*2 missing or different' "the two files found"
report "holding the new key alone: --repair mends files of the old key's updates"

# A new player: the installer's updater.ini lists both keys; a catch-up over the whole history.
public_key="$(key_line old) $(key_line new)"
fresh=$work/game-new
make_game_folder "$fresh" "$base" none
play "$fresh" new-0
expect_counter "$fresh" 5
expect_ini_keys "$fresh" new
expect_log "$fresh" 'catch-up: updates 1 to 5' "a catch-up over the five updates"
expect_file "$fresh" data/3.bin "$work/src/p2/data/3.bin"
repair "$fresh" new-repair
expect_log "$fresh" 'repair: .* 0 missing or different' "an intact folder verified"
report "a new player: catch-up over both keys' updates, then a repair that finds nothing"

# The player who held the old key alone all along: the indices no longer verify for it, so it
# takes whole archives (cleanly, said in its log), installs the updater.ini of step 1 and goes
# on with the new key's updates in the same run.
play "$early" early-0
expect_counter "$early" 5
expect_log "$early" 'catch-up: whole archives instead' "the fall back to whole archives"
expect_ini_keys "$early" new
expect_file "$early" data/4.bin "$work/src/p3/data/4.bin"
report "held the old key alone: whole archives, both keys, then the new one, in one run"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "All key change cases passed"
