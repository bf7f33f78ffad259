#!/usr/bin/env bash
# A Windows player's view of the updater, under Wine: the Windows package unpacked into a fresh
# folder, soraveller.exe alone in a game folder, nginx on loopback, archives made by `zip` (and one
# as Windows tools write them) signed by the stock `minisign`, a real X server and keys to answer.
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
updater_pid=
failures=0
# shellcheck source=../support/scratch.sh
. "$here/../support/scratch.sh"
scratch_begin soraveller-wine updater_pid:KILL nginx_pid xvfb_pid
. "$here/wine-env.sh"
# shellcheck source=../support/boxes.sh
. "$here/../support/boxes.sh"
error_box='^Soraveller$'
SORAVELLER_WINEPREFIX=$work/prefix wine_env "$work"

say() { printf '  %s\n' "$*"; }
case_failed=0
fail() { say "$*"; case_failed=1; }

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

make_game_folder() { # folder server-path counter
  mkdir -p "$1/INIT"
  cp "$exe" "$1/soraveller.exe"
  cp "$work/client.exe" "$1/Torvessa.exe"
  printf 'UpdateServerBase=http://127.0.0.1:%s/%s/\r\nPublicKey=%s\r\n' "$port" "$2" \
    "$public_key" >"$1/updater.ini"
  printf 'Torvessa 1.0.0\r\n' >"$1/version.txt"
  printf '%s' "$3" >"$1/INIT/Actualizaciones.dat"
}

# --- the updater and its boxes --------------------------------------------------------------------

start_updater() { # folder log-name
  (cd / && exec wine "$1/soraveller.exe") >"$work/$2.log" 2>&1 &
  updater_pid=$!
}

updater_running() { [ -n "$updater_pid" ] && kill -0 "$updater_pid" 2>/dev/null; }

wait_exit() { # seconds
  local deadline=$((SECONDS + $1))
  while updater_running; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
  wait "$updater_pid" 2>/dev/null || true
  updater_pid=
}

stop_updater() {
  if [ -n "$updater_pid" ]; then
    kill -KILL "$updater_pid" 2>/dev/null || true
    wait "$updater_pid" 2>/dev/null || true
    updater_pid=
  fi
}

# An install that must fail: the download accepted, then the client declined after the error.
run_failing_install() { # folder log-name
  start_updater "$1" "$2"
  answer '^Actualacion pendiente$' Return 120 || { fail "no download prompt"; return 1; }
  answer '^Ejecutar Cliente\?$' Escape 180 || { fail "no client prompt after the failure"; return 1; }
  stop_updater
}

expect_counter() { # folder text
  local got
  got=$(cat "$1/INIT/Actualizaciones.dat" 2>/dev/null || echo '(missing)')
  [ "$got" = "$2" ] || fail "the counter holds '$got' instead of '$2'"
}

expect_same() { # file expected-file
  cmp -s "$1" "$2" || fail "$(basename "$1") is not the update's: $1"
}

report() { # name
  stop_updater
  wineserver -k 2>/dev/null || true
  if [ "$case_failed" -eq 0 ]; then
    echo "PASS: $1"
  else
    echo "FAIL: $1"
    local log
    for log in "$work"/*.log "$game/soraveller.log"; do
      [ -f "$log" ] && { say "$log:"; sed 's/^/    /' "$log" | tail -40; }
    done
    failures=$((failures + 1))
  fi
  case_failed=0
}

# --- the cases ------------------------------------------------------------------------------------

case_three_updates() {
  game=$work/game-a
  make_game_folder "$game" full/au 0
  start_updater "$game" updater-a
  answer '^Actualacion pendiente$' Return 120 || { fail "no download prompt"; return; }
  answer '^Ejecutar Cliente\?$' Return 180 || { fail "no client prompt"; return; }
  wait_exit 30 || fail "the updater did not end after starting the client"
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
  make_game_folder "$game" reserved/au 0
  run_failing_install "$game" updater-r || return
  expect_counter "$game" 0
  [ ! -e "$game/aaa-primero.txt" ] || fail "a file of the refused archive was placed"
  grep -q 'CON.txt' "$game/soraveller.log" || fail "the log does not name the refused entry"
}

case_file_held_open() {
  game=$work/game-h
  make_game_folder "$game" held/au 0
  printf 'mapa viejo' >"$game/abierto.dat"
  printf 'abierto.dat 30\n' >"$game/hold-open.txt"
  (cd "$game" && exec wine "$game/Torvessa.exe") >"$work/holder.log" 2>&1 &
  local holder=$! deadline=$((SECONDS + 60))
  until [ -s "$game/holding.txt" ] || ((SECONDS >= deadline)); do sleep 0.3; done
  if [ "$(tr -d '\r' <"$game/holding.txt" 2>/dev/null)" != held ]; then
    fail "the stand-in game could not hold the file open"
    kill "$holder" 2>/dev/null || true
    return
  fi
  run_failing_install "$game" updater-h || return
  kill "$holder" 2>/dev/null || true
  expect_counter "$game" 0
  [ "$(cat "$game/abierto.dat")" = 'mapa viejo' ] || fail "the file held open was replaced"
  grep -q 'abierto.dat' "$game/soraveller.log" || fail "the log does not name the held file"
}

for c in case_three_updates case_next_start_sweeps case_reserved_name case_file_held_open; do
  "$c" || true
  report "${c#case_}"
done
[ "$failures" -eq 0 ]
