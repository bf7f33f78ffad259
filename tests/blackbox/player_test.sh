#!/usr/bin/env bash
# A player's view of the updater: the built executable in a game folder of its own, a web server
# we did not write, archives made by `zip` and signed by the stock `minisign`, a real X server,
# and nothing but keys and a mouse click to answer it. Every wait has a deadline.
#
# usage: player_test.sh <path of the built soraveller>
# exit: 0 every case passed, 1 a case failed, 77 a tool the test needs is missing
set -Eeuo pipefail

exe=${1:?usage: player_test.sh <path of the built soraveller>}
exe=$(readlink -f "$exe")
[ -x "$exe" ] || { echo "FAIL: $exe is not an executable" >&2; exit 1; }
for tool in Xvfb xdotool minisign; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for tool in zip python3 bsdtar; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

xvfb_pid=
server_pid=
support=$(dirname "$(readlink -f "$0")")/../support
# shellcheck source=../support/scratch.sh
. "$support/scratch.sh"
scratch_begin soraveller-player updater_pid:KILL server_pid xvfb_pid
# shellcheck source=../support/player_rig.sh
. "$support/player_rig.sh"
# shellcheck source=../support/boxes.sh
. "$support/boxes.sh"
error_box='^Soraveller$'
updater_exe=$exe
updater_name=soraveller
ini_eol='\n'

# --- the X server and the web server --------------------------------------------------------------

start_x() {
  # -displayfd lets the server take the first free display itself: no race with other runs.
  # -noreset: by default the server resets when its last client leaves (the updater ending), and
  # an updater started during that reset cannot connect.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  local deadline=$((SECONDS + 20))
  until [ -s "$work/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      echo "FAIL: Xvfb did not start" >&2
      cat "$work/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(tr -dc 0-9 <"$work/display")"
  export DISPLAY
  timeout 10 xdotool getdisplaygeometry >/dev/null
}

start_server() {
  # Port 0: the kernel picks a free port and the server prints it.
  python3 -u -m http.server --bind 127.0.0.1 --directory "$work/www" 0 \
    >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  local deadline=$((SECONDS + 20))
  port=
  until [ -n "$port" ]; do
    if ! kill -0 "$server_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      echo "FAIL: the web server did not start" >&2
      cat "$work/server.out" "$work/server.log" >&2
      exit 1
    fi
    sleep 0.1
    port=$(sed -nE 's/.* port ([0-9]+) .*/\1/p' "$work/server.out" | head -n 1)
  done
}

# The requests the server logged after line $1 of its log, one "METHOD /path" a line.
requests_since() {
  tail -n +"$(($1 + 1))" "$work/server.log" | sed -nE 's/.*"([A-Z]+) ([^ ]+) HTTP\/[0-9.]+".*/\1 \2/p'
}
log_mark() { wc -l <"$work/server.log"; }

# --- the update server's folder: three updates, and the same with the second one missing ----------

make_updates() {
  local src=$work/src
  mkdir -p "$src/p0/maps" "$src/p1/maps" "$src/p1/graficos/ui" "$src/p2/maps" "$src/p2/docs"

  printf 'Torvessa 1.0.1\r\n' >"$src/p0/version.txt"
  head -c 6000 /dev/urandom >"$src/p0/maps/mapa01.dat" # more than a few 1024-byte pieces
  printf 'Bienvenido a Torvessa.\n' >"$src/p0/leeme.txt"

  printf 'Torvessa 1.0.2\r\n' >"$src/p1/version.txt"
  seq 1 500 >"$src/p1/maps/mapa02.dat"
  printf 'BM\0\001\377\r\n' >"$src/p1/graficos/ui/boton.bmp"

  printf 'Torvessa 1.0.3\r\n' >"$src/p2/version.txt"
  printf 'mapa uno, segunda edicion\n' >"$src/p2/maps/mapa01.dat"
  printf 'Notas de la version 1.0.3\n' >"$src/p2/docs/notas.txt"

  mkdir -p "$work/key"
  minisign -G -W -p "$work/key/pub" -s "$work/key/sec" </dev/null >/dev/null
  public_key=$(sed -n 2p "$work/key/pub")

  local full=$work/www/full/au
  mkdir -p "$full"
  local i
  for i in 0 1 2; do
    # Update 1 is packed without folder entries: its sub-folders exist only in the file names.
    local flags=-qrX
    [ "$i" = 1 ] && flags=-qrXD
    (cd "$src/p$i" && zip "$flags" "$full/ACTUALIZACION$i.zip" .)
    # Signed in place, so the trusted comment names the archive's own file.
    (cd "$full" && minisign -S -s "$work/key/sec" -m "ACTUALIZACION$i.zip" </dev/null >/dev/null)
  done
  printf '3\r\n' >"$full/Num.txt"

  local gap=$work/www/gap/au
  mkdir -p "$gap"
  cp "$full/Num.txt" "$full"/ACTUALIZACION0.zip* "$full"/ACTUALIZACION2.zip* "$gap/"

  # What the folder must hold after updates 0..k: the shipped files with the payloads laid over.
  mkdir -p "$work/expected/base"
  make_shipped_files "$work/expected/base"
  local previous=base
  for i in 0 1 2; do
    cp -a "$work/expected/$previous" "$work/expected/after$i"
    cp -a "$src/p$i/." "$work/expected/after$i/"
    previous=after$i
  done
}

# The files a game folder ships with, before any update.
make_shipped_files() {
  mkdir -p "$1/maps"
  printf 'Torvessa 1.0.0\r\n' >"$1/version.txt"
  printf 'configuracion del jugador\n' >"$1/jugador.cfg"
  printf 'mapa uno, primera edicion\n' >"$1/maps/mapa01.dat"
}

# Besides the updater: the shipped files and a client that leaves a mark.
game_files() { # folder
  make_shipped_files "$1"
  printf '#!/bin/sh\necho started >> "%s"\n' "$1.client-started" >"$1/Torvessa.exe"
  chmod +x "$1/Torvessa.exe"
}

run_updater() { # folder
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" exec "$1/soraveller"
}

# A left click on the close label must end the program at once.
close_with_label() {
  wait_window '^Updater$' 10 || return 1
  local main=$window
  for _ in 1 2 3; do
    timeout 10 xdotool mousemove --window "$main" 420 12 click 1
    wait_exit 5 && return 0
  done
  say "the updater still runs after clicks on its close label"
  return 1
}

# --- checks: each records a failure of the current case and says why ------------------------------

# The folder holds exactly the expected files with their exact bytes, besides the updater's own
# files, the archives given (which must equal the server's; a counted one is gone) and the files
# that $1's regex spares.
expect_tree() { # spared-regex folder expected-folder server-folder archive-indices...
  local spared=$1 folder=$2 expected=$3 server=$4
  shift 4
  local own='soraveller|soraveller\.log|soraveller\.lock|updater\.ini|Torvessa\.exe|INIT/Actualizaciones\.dat|INIT/Indices/ACTUALIZACION[0-9]+\.zip\.index'
  [ -n "$spared" ] && own="$own|$spared"
  local actual_list expected_list i f reference
  actual_list=$(cd "$folder" && find . -type f -printf '%P\n' | { grep -vxE "$own" || true; } | sort)
  expected_list=$( (cd "$expected" && find . -type f -printf '%P\n'
    for i in "$@"; do
      echo "ACTUALIZACION$i.zip"
      # The signature may stay beside its archive; it is then the server's.
      if [ -f "$folder/ACTUALIZACION$i.zip.minisig" ]; then echo "ACTUALIZACION$i.zip.minisig"; fi
    done) | sort)
  if [ "$actual_list" != "$expected_list" ]; then
    fail "the game folder's files differ from the expected ones (< missing, > extra):"
    diff <(echo "$expected_list") <(echo "$actual_list") | sed -n 's/^[<>]/    &/p' || true
  fi
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    reference=$expected/$f
    if [[ $f == ACTUALIZACION* ]]; then reference=$server/$f; fi
    if [ -f "$folder/$f" ] && ! cmp -s "$reference" "$folder/$f"; then
      fail "$f differs from what it must hold"
    fi
  done <<<"$expected_list"
}

expect_requests() { # log-mark "METHOD /path"...
  local actual expected
  actual=$(requests_since "$1")
  shift
  expected=$(printf '%s\n' "$@")
  if [ "$actual" != "$expected" ]; then
    fail "the server saw these requests:"
    sed 's/^/    /' <<<"$actual"
    say "instead of:"
    sed 's/^/    /' <<<"$expected"
  fi
}

expect_client_started() { # folder
  local deadline=$((SECONDS + 10))
  until [ -s "$1.client-started" ]; do
    if ((SECONDS >= deadline)); then
      fail "Torvessa.exe was not started"
      return
    fi
    sleep 0.1
  done
  [ "$(wc -l <"$1.client-started")" -eq 1 ] || fail "Torvessa.exe was started more than once"
}

expect_client_not_started() { # folder
  [ ! -e "$1.client-started" ] || fail "Torvessa.exe was started though the player said No"
}

# Ends the updater at the client prompt with Yes: the client starts and the updater is gone.
accept_client() { # folder
  answer '^Ejecutar Cliente\?$' Return 60 || { fail "no client prompt"; return; }
  if ! wait_exit 10; then
    fail "the updater did not end after starting the client"
  elif [ "$exit_status" -ne 0 ]; then
    fail "the updater ended with status $exit_status"
  fi
  expect_client_started "$1"
}

# --- the cases ------------------------------------------------------------------------------------

case_all_three() {
  game=$work/game-a
  make_game_folder "$game" "http://127.0.0.1:$port/full/au/" 0
  local mark
  mark=$(log_mark)
  start_updater "$game" updater-a
  answer '^Actualacion pendiente$' Return 20 || { fail "no download prompt"; return; }
  accept_client "$game"
  expect_tree "" "$game" "$work/expected/after2" "$work/www/full/au"
  expect_counter "$game" 3
  expect_requests "$mark" "GET /full/au/Num.txt" "GET /full/au/ACTUALIZACION0.zip.index" \
    "GET /full/au/ACTUALIZACION0.zip" "GET /full/au/ACTUALIZACION0.zip.minisig" \
    "GET /full/au/ACTUALIZACION1.zip" "GET /full/au/ACTUALIZACION1.zip.minisig" \
    "GET /full/au/ACTUALIZACION2.zip" "GET /full/au/ACTUALIZACION2.zip.minisig"
}

case_up_to_date() {
  rm -f "$game.client-started"
  local mark
  mark=$(log_mark)
  start_updater "$game" updater-b
  answer '^No necesita actualizar$' Return 20 || { fail "no up-to-date box"; return; }
  if ! updater_running; then
    fail "the updater ended by itself after the up-to-date box"
    return
  fi
  close_with_label || fail "the close label did not end the updater"
  expect_client_not_started "$game"
  expect_tree "" "$game" "$work/expected/after2" "$work/www/full/au"
  expect_counter "$game" 3
  expect_requests "$mark" "GET /full/au/Num.txt"
}

case_gap_then_published() {
  local game=$work/game-c mark
  make_game_folder "$game" "http://127.0.0.1:$port/gap/au/" none

  mark=$(log_mark)
  start_updater "$game" updater-c1
  answer '^Actualacion pendiente$' Return 20 || { fail "no download prompt"; return; }
  # The sequence stops at the missing update, yet the client prompt still comes.
  answer '^Ejecutar Cliente\?$' Escape 60 || { fail "no client prompt after the failure"; return; }
  sleep 0.5
  if ! updater_running; then
    fail "the updater ended though the player said No to the client"
    return
  fi
  expect_client_not_started "$game"
  expect_counter "$game" 1
  # A download that did not complete may leave its .part, never a file under the archive's name.
  expect_tree 'ACTUALIZACION1\.zip\.part' "$game" "$work/expected/after0" "$work/www/gap/au"
  expect_requests "$mark" "GET /gap/au/Num.txt" "GET /gap/au/ACTUALIZACION0.zip.index" \
    "GET /gap/au/ACTUALIZACION0.zip" "GET /gap/au/ACTUALIZACION0.zip.minisig" \
    "GET /gap/au/ACTUALIZACION1.zip"
  close_with_label || { fail "the close label did not end the updater"; return; }

  cp "$work/www/full/au"/ACTUALIZACION1.zip* "$work/www/gap/au/"
  mark=$(log_mark)
  start_updater "$game" updater-c2
  answer '^Actualacion pendiente$' Return 20 || { fail "no download prompt on the next run"; return; }
  accept_client "$game"
  expect_counter "$game" 3
  expect_tree "" "$game" "$work/expected/after2" "$work/www/gap/au"
  expect_requests "$mark" "GET /gap/au/Num.txt" "GET /gap/au/ACTUALIZACION1.zip.index" \
    "GET /gap/au/ACTUALIZACION1.zip" "GET /gap/au/ACTUALIZACION1.zip.minisig" \
    "GET /gap/au/ACTUALIZACION2.zip" "GET /gap/au/ACTUALIZACION2.zip.minisig"
}

# A folder copied from Windows: "Init", "torvessa.exe", and archives made there (no Unix modes,
# "\" in names) or by packing a folder's contents (a "./" entry). Update 1 replaces the client:
# it must still start.
case_copied_from_windows() {
  local game=$work/game-w mark src=$work/src-w au=$work/www/win/au
  make_game_folder "$game" "http://127.0.0.1:$port/win/au" none
  mv "$game/INIT" "$game/Init"
  printf '1' >"$game/Init/Actualizaciones.dat"
  mv "$game/Torvessa.exe" "$game/torvessa.exe"

  mkdir -p "$au" "$src/p2/mapas"
  cp "$work/www/full/au/ACTUALIZACION0.zip"* "$au/"
  python3 - "$au/ACTUALIZACION1.zip" "$game.client-started" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in (('torvessa.exe', '#!/bin/sh\necho started >> "%s"\n' % sys.argv[2]),
                       ('mapas\\mapa03.dat', 'mapa tres\n')):
        info = zipfile.ZipInfo(name, (2026, 12, 1, 0, 0, 0))
        info.create_system = 0  # MS-DOS: attributes, no Unix mode
        info.external_attr = 0x20
        z.writestr(info, data)
PY
  printf 'mapa cuatro\n' >"$src/p2/mapas/mapa04.dat"
  bsdtar -C "$src/p2" --format zip -cf "$au/ACTUALIZACION2.zip" .
  local i
  for i in 1 2; do
    (cd "$au" && minisign -S -s "$work/key/sec" -m "ACTUALIZACION$i.zip" </dev/null >/dev/null)
  done
  printf '3' >"$au/Num.txt"

  mark=$(log_mark)
  start_updater "$game" updater-w
  answer '^Actualacion pendiente$' Return 20 || { fail "no download prompt"; return; }
  accept_client "$game"
  [ "$(cat "$game/Init/Actualizaciones.dat" 2>/dev/null)" = 3 ] ||
    fail "the counter under Init/ holds '$(cat "$game/Init/Actualizaciones.dat" 2>/dev/null)', not 3"
  [ ! -e "$game/INIT" ] || fail "a second INIT folder was made beside Init"
  [ "$(cat "$game/mapas/mapa03.dat" 2>/dev/null)" = "mapa tres" ] || fail "mapas/mapa03.dat missing"
  [ "$(cat "$game/mapas/mapa04.dat" 2>/dev/null)" = "mapa cuatro" ] || fail "mapas/mapa04.dat missing"
  [ -x "$game/torvessa.exe" ] || fail "the replaced client is no longer executable"
  [ ! -e "$game/Torvessa.exe" ] || fail "a second client appeared beside torvessa.exe"
  grep -q 'client started: .*/torvessa.exe' "$game/soraveller.log" ||
    fail "the operator's log does not record the client's start"
  expect_requests "$mark" "GET /win/au/Num.txt" "GET /win/au/ACTUALIZACION1.zip.index" \
    "GET /win/au/ACTUALIZACION1.zip" "GET /win/au/ACTUALIZACION1.zip.minisig" \
    "GET /win/au/ACTUALIZACION2.zip" "GET /win/au/ACTUALIZACION2.zip.minisig"
}

# A client the system will not run: Yes to the client prompt brings a box saying why, and the
# window stays until the close label ends it.
case_client_not_runnable() {
  local game=$work/game-x
  make_game_folder "$game" "http://127.0.0.1:$port/full/au/" 2
  chmod -x "$game/Torvessa.exe"
  start_updater "$game" updater-x
  answer '^Actualacion pendiente$' Escape 20 || { fail "no download prompt"; return; }
  answer '^Ejecutar Cliente\?$' Return 60 || { fail "no client prompt"; return; }
  answer '^Soraveller$' Return 20 || { fail "no box telling why the client did not start"; return; }
  sleep 0.5
  if ! updater_running; then
    fail "the updater ended after the box; its window should stay"
    return
  fi
  grep -q "client could not be started: not a program: $game/Torvessa.exe: " "$game/soraveller.log" ||
    fail "the operator's log does not say why: $(grep client "$game/soraveller.log")"
  close_with_label || fail "the close label did not end the updater"
  expect_client_not_started "$game"
  expect_counter "$game" 2
}

mkdir -m 700 "$work/runtime"
make_updates
start_x
start_server

case_all_three
report "0 -> 3 updates: installed, counted, archives removed once counted, requested in order, client started"
case_up_to_date
report "up to date: the box, then the close label ends the updater"
case_gap_then_published
report "update 2 missing: stops at 1, client prompt; once published the next run completes"
case_copied_from_windows
report "folder copied from Windows (Init/, torvessa.exe, Windows-made and ./ archives): 1 -> 3, client started"
case_client_not_runnable
report "a client without leave to run: a box says why, the window stays until the close label"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "All player cases passed"
