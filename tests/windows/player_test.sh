#!/usr/bin/env bash
# A Windows player's view of the updater, under Wine: the Windows package unpacked into a fresh
# folder, soraveller.exe alone in a game folder, nginx on loopback, archives made by `zip` (and one
# as Windows tools write them) signed by the stock `minisign`, a real X server and keys to answer.
# Every run of the updater and of the operator's tool must end with the status expected of it:
# a fault at a program's end (Windows' error report) fails the case.
#
# usage: player_test.sh <package.zip>
# exit: 0 every case passed, 1 a case failed
set -Eeuo pipefail

package=$(readlink -f "${1:?usage: player_test.sh <package.zip>}")
here=$(dirname "$(readlink -f "$0")")
for tool in wine Xvfb xdotool minisign zip unzip nginx python3 x86_64-w64-mingw32-gcc-posix; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

xvfb_pid=
nginx_pid=
# shellcheck source=../support/scratch.sh
. "$here/../support/scratch.sh"
scratch_begin soraveller-wine updater_pid:KILL nginx_pid xvfb_pid
# shellcheck source=../support/player_rig.sh
. "$here/../support/player_rig.sh"
. "$here/wine-env.sh"
# shellcheck source=../support/boxes.sh
. "$here/../support/boxes.sh"
error_box='^Soraveller$'
SORAVELLER_WINEPREFIX=$work/prefix wine_env "$work"

# --- the package, the client, the X server and the web server -------------------------------------

unzip -q "$package" -d "$work/unpacked"
top=$(echo "$work"/unpacked/*)
exe=$top/soraveller.exe
[ -f "$exe" ] || { echo "FAIL: the package has no top folder with soraveller.exe" >&2; exit 1; }
x86_64-w64-mingw32-gcc-posix -O2 -municode -mwindows -o "$work/client.exe" "$here/client.c"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
deadline=$((SECONDS + 20))
until [ -s "$work/display" ]; do
  ((SECONDS < deadline)) || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(tr -dc 0-9 <"$work/display")"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work" # nginx's workers read the updates as another user
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
nginx_pid=$!

# --- updates --------------------------------------------------------------------------------------

mkdir -p "$work/key"
minisign -G -W -p "$work/key/pub" -s "$work/key/sec" </dev/null >/dev/null
public_key=$(sed -n 2p "$work/key/pub")

sign() { # folder archive-name
  (cd "$1" && minisign -S -s "$work/key/sec" -m "$2" </dev/null >/dev/null)
}

src=$work/src
mkdir -p "$src/p0/maps" "$src/p1/Sonidos" "$src/p2"
printf 'Torvessa 1.0.1\r\n' >"$src/p0/version.txt"
head -c 6000 /dev/urandom >"$src/p0/maps/mapa01.dat"
printf 'Torvessa 1.0.2\r\n' >"$src/p1/version.txt"
printf 'RIFF sonido' >"$src/p1/Sonidos/Niño.wav"
printf 'Torvessa 1.0.3\r\n' >"$src/p2/version.txt"
# The updater replaces itself: the same program with bytes of its own after its end.
cp "$exe" "$src/p2/soraveller.exe"
printf 'nueva version del actualizador' >>"$src/p2/soraveller.exe"

full=$work/www/full/au
mkdir -p "$full"
(cd "$src/p0" && zip -qrX "$full/ACTUALIZACION0.zip" .)
(cd "$src/p1" && zip -qrX "$full/ACTUALIZACION1.zip" .)
# As Windows tools write it: "\" between folders, no Unix modes.
python3 - "$src/p2" "$full/ACTUALIZACION2.zip" <<'EOF'
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            info = zipfile.ZipInfo(os.path.relpath(path, root).replace('/', '\\') or f)
            info.create_system = 0
            info.external_attr = 0x20
            with open(path, 'rb') as data:
                z.writestr(info, data.read(), zipfile.ZIP_DEFLATED)
    info = zipfile.ZipInfo('Datos\\Mapas\\mapa02.dat')
    info.create_system = 0
    z.writestr(info, b'mapa dos, hecho en Windows')
EOF
for i in 0 1 2; do sign "$full" "ACTUALIZACION$i.zip"; done
printf '3\r\n' >"$full/Num.txt"

# A server whose only update names a device: refused whole, nothing of it placed.
reserved=$work/www/reserved/au
mkdir -p "$reserved" "$src/r0"
printf 'no debe llegar' >"$src/r0/aaa-primero.txt"
printf 'consola' >"$src/r0/CON.txt"
(cd "$src/r0" && zip -qX "$reserved/ACTUALIZACION0.zip" aaa-primero.txt CON.txt)
sign "$reserved" ACTUALIZACION0.zip
printf '1' >"$reserved/Num.txt"

# A server whose update replaces a file the game holds open.
held=$work/www/held/au
mkdir -p "$held" "$src/h0"
printf 'mapa nuevo' >"$src/h0/abierto.dat"
(cd "$src/h0" && zip -qX "$held/ACTUALIZACION0.zip" abierto.dat)
sign "$held" ACTUALIZACION0.zip
printf '1' >"$held/Num.txt"

# A server whose update lands past Windows' 260 characters under a deep game folder.
deep=$work/www/deep/au
long_folder=$(printf 'carpeta-con-un-nombre-largo-%.0s' 1 2 3)
mkdir -p "$deep" "$src/d0/Datos/$long_folder/$long_folder"
printf 'mapa hondo' >"$src/d0/Datos/$long_folder/$long_folder/mapa-hondo.dat"
(cd "$src/d0" && zip -qrX "$deep/ACTUALIZACION0.zip" Datos)
sign "$deep" ACTUALIZACION0.zip
printf '1' >"$deep/Num.txt"

updater_exe=$exe
updater_name=soraveller.exe
ini_eol='\r\n'

game_files() { # folder
  cp "$work/client.exe" "$1/Torvessa.exe"
  printf 'Torvessa 1.0.0\r\n' >"$1/version.txt"
}

run_updater() { # folder
  exec wine "$1/soraveller.exe"
}

after_case() { wineserver -k 2>/dev/null || true; }

# --- the updater and its boxes --------------------------------------------------------------------

# An install that must fail: the download accepted, then the client declined after the error.
run_failing_install() { # folder log-name
  start_updater "$1" "$2"
  answer '^Actualacion pendiente$' Return 120 || { fail "no download prompt"; return 1; }
  answer '^Ejecutar Cliente\?$' Escape 180 || { fail "no client prompt after the failure"; return 1; }
  stop_updater
}

expect_same() { # file expected-file
  cmp -s "$1" "$2" || fail "$(basename "$1") is not the update's: $1"
}

# The client prompt answered Yes: the updater must end by itself, with status 0.
expect_clean_end() { # seconds
  if ! wait_exit "$1"; then
    fail "the updater did not end after starting the client"
  elif [ "$exit_status" -ne 0 ]; then
    fail "the updater ended with status $exit_status (a fault at its end?)"
  fi
}

# --- the cases ------------------------------------------------------------------------------------

case_three_updates() {
  game=$work/game-a
  make_game_folder "$game" "http://127.0.0.1:$port/full/au/" 0
  start_updater "$game" updater-a
  answer '^Actualacion pendiente$' Return 120 || { fail "no download prompt"; return; }
  answer '^Ejecutar Cliente\?$' Return 180 || { fail "no client prompt"; return; }
  expect_clean_end 30
  local deadline=$((SECONDS + 30))
  until [ -s "$game/client-started.txt" ] || ((SECONDS >= deadline)); do sleep 0.3; done
  expect_counter "$game" 3
  expect_same "$game/maps/mapa01.dat" "$src/p0/maps/mapa01.dat"
  expect_same "$game/Sonidos/Niño.wav" "$src/p1/Sonidos/Niño.wav"
  expect_same "$game/version.txt" "$src/p2/version.txt"
  [ "$(cat "$game/Datos/Mapas/mapa02.dat" 2>/dev/null)" = 'mapa dos, hecho en Windows' ] ||
    fail "the Windows-made archive's backslash names did not land as folders"
  expect_same "$game/soraveller.exe" "$src/p2/soraveller.exe"
  ls -A "$game" | grep -q '^\.soraveller\.exe\..*\.svold$' ||
    fail "the running updater was not renamed aside"
  # SW_SHOWMINIMIZED is 2; the client's working folder is the game folder. The client writes
  # Windows text: CR LF.
  local started
  started=$(tr -d '\r' <"$game/client-started.txt" 2>/dev/null || true)
  grep -q '^show=2 ' <<<"$started" || fail "the client was not started minimized: $started"
  grep -qiF "folder=Z:$(echo "$game" | tr / '\\')" <<<"$started" ||
    fail "the client did not start in the game folder: $started"
}

case_next_start_sweeps() {
  # The next start removes what the replaced updater left aside.
  start_updater "$game" updater-b
  answer '^No necesita actualizar$' Return 120 || { fail "no up-to-date box"; return; }
  stop_updater
  ! ls -A "$game" | grep -q '\.svold$' || fail "the old updater is still there after a new start"
  expect_counter "$game" 3
}

case_reserved_name() {
  game=$work/game-r
  make_game_folder "$game" "http://127.0.0.1:$port/reserved/au/" 0
  run_failing_install "$game" updater-r || return
  expect_counter "$game" 0
  [ ! -e "$game/aaa-primero.txt" ] || fail "a file of the refused archive was placed"
  grep -q 'CON.txt' "$game/soraveller.log" || fail "the log does not name the refused entry"
}

# The stand-in game holds name in folder, without sharing, for the seconds given; $holder is
# its process.
hold_file() { # folder name seconds
  rm -f "$1/holding.txt"
  printf '%s %s\n' "$2" "$3" >"$1/hold-open.txt"
  (cd "$1" && exec wine "$1/Torvessa.exe") >"$work/holder.log" 2>&1 &
  holder=$!
  local deadline=$((SECONDS + 60))
  until [ -s "$1/holding.txt" ] || ((SECONDS >= deadline)); do sleep 0.1; done
  [ "$(tr -d '\r' <"$1/holding.txt" 2>/dev/null)" = held ] && return 0
  fail "the stand-in game could not hold the file open"
  kill "$holder" 2>/dev/null || true
  return 1
}

case_file_held_open() {
  game=$work/game-h
  make_game_folder "$game" "http://127.0.0.1:$port/held/au/" 0
  printf 'mapa viejo' >"$game/abierto.dat"
  hold_file "$game" abierto.dat 30 || return
  run_failing_install "$game" updater-h || return
  kill "$holder" 2>/dev/null || true
  expect_counter "$game" 0
  [ "$(cat "$game/abierto.dat")" = 'mapa viejo' ] || fail "the file held open was replaced"
  grep -q 'abierto.dat' "$game/soraveller.log" || fail "the log does not name the held file"
}

# A virus scanner holds a file for a moment: held from just before the player's answer for six
# seconds (the install reaches the file within the first one or two; the updater once gave up
# after two), the install still succeeds.
case_file_held_briefly() {
  game=$work/game-s
  make_game_folder "$game" "http://127.0.0.1:$port/held/au/" 0
  printf 'mapa viejo' >"$game/abierto.dat"
  start_updater "$game" updater-s
  wait_window '^Actualacion pendiente$' 120 || { fail "no download prompt"; return; }
  hold_file "$game" abierto.dat 6 || return
  answer '^Actualacion pendiente$' Return 30 || { fail "the download prompt took no answer"; return; }
  answer '^Ejecutar Cliente\?$' Return 180 || { fail "no client prompt"; return; }
  expect_clean_end 30
  wait "$holder" 2>/dev/null || true
  expect_counter "$game" 1
  [ "$(cat "$game/abierto.dat" 2>/dev/null)" = 'mapa nuevo' ] || fail "the briefly held file was not replaced"
}

# Installed deep in a user's profile: the game folder alone takes about 200 characters, and the
# update's file lands past 300.
case_deep_game_folder() {
  game=$work/$(printf 'Usuarios-Jugador-Documentos-Juegos-%.0s' 1 2 3 4)/Torvessa
  make_game_folder "$game" "http://127.0.0.1:$port/deep/au/" 0
  local landed=$game/Datos/$long_folder/$long_folder/mapa-hondo.dat
  # As Windows names it: Z: and the Unix path (winepath itself stops at 260 characters).
  local length=$((2 + ${#landed}))
  ((length > 260)) || fail "the test's path is only $length characters long"
  start_updater "$game" updater-d
  answer '^Actualacion pendiente$' Return 120 || { fail "no download prompt"; return; }
  answer '^Ejecutar Cliente\?$' Return 180 || { fail "no client prompt"; return; }
  expect_clean_end 30
  expect_counter "$game" 1
  [ "$(cat "$landed" 2>/dev/null)" = 'mapa hondo' ] || fail "the file past 260 characters did not land"
}

# Game folders of several lengths as Windows writes them, on a drive of their own (J:, the
# scratch's games/), each installing one update: CreateProcessW starts no program whose path has
# 260 characters or more (a folder of 247). Below that the client starts as it is named; beyond
# it the updater tries the 8.3 short form, which long folder names have and names already of
# that form do not. Wine follows a short form back to the long path and refuses it all the same,
# so here every folder past the limit ends with the player told why, the window left open; the
# log shows which had a short form tried.
games=$work/games
mkdir -p "$games"
ln -s "$games" "$WINEPREFIX/dosdevices/j:"

# Names a folder on J: whose path, as Windows writes it, has the length given, made of folders
# with names of eight letters ("short": their own short form) or of 30 characters ("long"):
# $game is its Unix path, $shown its path as Windows writes it.
table_folder() { # length short|long
  local left=$(($1 - 3)) relative= piece=1 size=30 name
  [ "$2" = short ] && size=8
  while ((left > size + 1)); do
    name=$(printf 'carpeta-de-juegos-numero-%05d' "$piece")
    [ "$2" = short ] && name=$(printf 'juegos%02d' "$piece")
    relative+=$name/
    left=$((left - size - 1))
    piece=$((piece + 1))
  done
  if ((left == size + 1)); then # one name cannot take it all
    relative+=j/
    left=$((left - 2))
  fi
  relative+=$(printf 'torvessa-juego-completo-final-' | head -c "$left")
  game=$games/$relative
  shown='J:\'${relative//\//\\}
}

folder_length_row() { # length short|long starts|told
  local length=$1 names=$2 expect=$3
  table_folder "$length" "$names"
  ((${#shown} == length)) || fail "the test's folder has ${#shown} characters, not $length: $shown"
  make_game_folder "$game" "http://127.0.0.1:$port/held/au/" 0
  start_updater "$game" "updater-len$length-$names"
  answer '^Actualacion pendiente$' Return 120 || { fail "no download prompt"; return; }
  answer '^Ejecutar Cliente\?$' Return 180 || { fail "no client prompt"; return; }
  local log=$game/soraveller.log
  if [ "$expect" = told ]; then
    answer '^Soraveller$' Return 30 || { fail "no box telling why the client did not start"; return; }
    sleep 2
    updater_running || fail "the updater ended after the box; its window should stay"
    wait_window '^Updater$' 10 || fail "the updater's window is gone after the box"
    local told
    told=$(grep -F "client could not be started: path too long: $shown\Torvessa.exe" "$log" || true)
    [ -n "$told" ] || fail "the log does not say the path was too long: $(grep 'client' "$log" | tail -1)"
    if [ "$names" = long ] && ! grep -q ' (as J:\\.*~.*): ' <<<"$told"; then
      fail "no short form was tried for long names: $told"
    elif [ "$names" = short ] && grep -q ' (as ' <<<"$told"; then
      fail "a short form was tried where the names are their own: $told"
    fi
    [ ! -e "$game/client-started.txt" ] || fail "the client started all the same"
  else
    expect_clean_end 30
    local deadline=$((SECONDS + 30))
    until [ -s "$game/client-started.txt" ] || ((SECONDS >= deadline)); do sleep 0.3; done
    grep -q '^show=2 ' "$game/client-started.txt" 2>/dev/null ||
      fail "the client did not start minimized in its folder: $(cat "$game/client-started.txt" 2>/dev/null)"
    grep -qxF "client started: $shown\Torvessa.exe" <(cut -d' ' -f2- "$log") ||
      fail "the log does not say the client started as named: $(grep 'client' "$log" | tail -1)"
  fi
  expect_counter "$game" 1
  [ "$(cat "$game/abierto.dat" 2>/dev/null)" = 'mapa nuevo' ] || fail "the update was not installed"
}

# Several whole runs, each to its end: the status must be 0 every time.
case_runs_end_cleanly() {
  local run
  for run in 1 2 3 4; do
    game=$work/game-run$run
    make_game_folder "$game" "http://127.0.0.1:$port/held/au/" 0
    start_updater "$game" updater-run$run
    answer '^Actualacion pendiente$' Return 120 || { fail "run $run: no download prompt"; return; }
    answer '^Ejecutar Cliente\?$' Return 180 || { fail "run $run: no client prompt"; return; }
    expect_clean_end 30
    expect_counter "$game" 1
    wineserver -k 2>/dev/null || true
  done
}

# The operator's tool, each command several times; the status must be the one expected.
tool_runs() { # expected-status label command...
  local expected=$1 label=$2 status=0
  shift 2
  wine "$tool" "$@" </dev/null >"$work/tool.log" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ]; then
    fail "$label ended with status $status instead of $expected"
    # The next run writes over the log: what this one said goes with the failure.
    sed 's/^/    /' "$work/tool.log" >&2
  fi
}

case_tool_ends_cleanly() {
  local folder=$work/www/tool/au run
  mkdir -p "$folder"
  for run in 1 2 3; do
    tool_runs 0 "keygen $run" keygen --secret-key "$(winepath -w "$work/tool$run.key")" \
      --public-key "$(winepath -w "$work/tool$run.pub")" -W
  done
  local archive
  for archive in "$full/ACTUALIZACION0.zip" "$full/ACTUALIZACION1.zip" "$held/ACTUALIZACION0.zip"; do
    tool_runs 0 "add of $archive" add "$(winepath -w "$folder")" "$(winepath -w "$archive")" \
      --secret-key "$(winepath -w "$work/tool1.key")"
  done
  [ "$(tr -d '\r\n' <"$folder/Num.txt" 2>/dev/null)" = 3 ] || fail "three adds did not make Num.txt 3"
  for run in 1 2 3; do
    tool_runs 0 "check of the folder $run" check "$(winepath -w "$folder")" \
      --public-key "$(winepath -w "$work/tool1.pub")"
    tool_runs 0 "check of the address $run" check "http://127.0.0.1:$port/tool/au/" \
      --public-key "$(winepath -w "$work/tool1.pub")"
  done
  # Another key than the one that signed: every archive is a fault.
  tool_runs 1 "check with the wrong key" check "$(winepath -w "$folder")" \
    --public-key "$(winepath -w "$work/tool2.pub")"
  tool_runs 2 "a wrong command line" frobnicate
}

tool=$top/soraveller-publish.exe
for c in case_three_updates case_next_start_sweeps case_reserved_name case_file_held_open \
  case_file_held_briefly case_deep_game_folder case_runs_end_cleanly case_tool_ends_cleanly; do
  "$c" || true
  report "${c#case_}"
done
# length, names, what the player gets
for row in "240 long starts" "250 short told" "250 long told" "300 short told" "300 long told"; do
  read -r length names expect <<<"$row"
  folder_length_row "$length" "$names" "$expect" || true
  report "game folder of $length characters, $names names: $expect"
done
[ "$failures" -eq 0 ] || exit 1
