#!/usr/bin/env bash
# The players' package on a machine that has none of what it bundles: scripts/package makes it,
# it is unpacked into a fresh game folder, and the player's run goes through it over HTTPS inside
# a mount namespace where the system's Qt 6 libraries and plugins, ICU, libarchive, libsodium and
# every other library the package carries read as empty files. nginx serves with TLS on loopback;
# its test CA is trusted in that namespace only, by a certificate folder bound over the system's.
#
# usage: package_test.sh <source folder> <build folder> <version>
# exit: 0 passed, 1 failed; a machine that refuses namespaces or mounts fails, it never skips.
set -Eeuo pipefail

source_dir=$(readlink -f "${1:?usage: package_test.sh <source folder> <build folder> <version>}")
build=$(readlink -f "${2:?missing build folder}")
version=${3:?missing version}
here=$(dirname "$(readlink -f "$0")")

max_package_bytes=$((30 * 1024 * 1024))
glibc_floor=2.36 # what the README promises

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
say() { printf '  %s\n' "$*"; }

for tool in unshare python3 nginx openssl curl Xvfb xdotool minisign zip tar readelf objdump \
  qtpaths6 ldd; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done

xvfb_pid=
nginx_pid=
updater_pid=
# shellcheck source=../support/scratch.sh
. "$source_dir/tests/support/scratch.sh"
scratch_begin soraveller-package updater_pid:KILL nginx_pid xvfb_pid

# --- the package ----------------------------------------------------------------------------------

echo "Making the package"
SORAVELLER_BUILD_JOBS=${SORAVELLER_BUILD_JOBS:-1} "$source_dir/scripts/package" "$build" \
  >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  fail "scripts/package failed"
}
archive=$build/package/soraveller-$version-linux-x86_64.tar.gz
[ -f "$archive" ] || fail "scripts/package did not write $archive"
sed -n '/^Package:/,$p' "$work/package.log"

bytes=$(stat -c %s "$archive")
((bytes <= max_package_bytes)) || fail "the package has $bytes bytes, more than 30 MiB"
outside=$(tar -tzf "$archive" | grep -v "^soraveller-$version/" || true)
[ -z "$outside" ] || fail "entries outside the top folder soraveller-$version/: $outside"

# A game folder as the player has it, the package's contents copied in beside Torvessa.exe.
game=$work/Torvessa
mkdir -p "$game/INIT" "$game/maps"
printf 'Torvessa 1.0.0\r\n' >"$game/version.txt"
printf 'mapa uno, primera edicion\n' >"$game/maps/mapa01.dat"
printf '0' >"$game/INIT/Actualizaciones.dat"
printf '#!/bin/sh\necho started >> "%s"\n' "$work/client-started" >"$game/Torvessa.exe"
chmod +x "$game/Torvessa.exe"
cp -a "$game" "$work/expected"
tar -xzf "$archive" -C "$game" --strip-components=1
for file in soraveller qt.conf updater.ini.example soraveller-README.txt soraveller-LEEME.txt \
  soraveller-repair.desktop.example \
  soraveller-lib/plugins/platforms/libqxcb.so \
  soraveller-lib/plugins/tls/libqopensslbackend.so \
  soraveller-lib/plugins/imageformats/libqjpeg.so; do
  [ -f "$game/$file" ] || fail "the package has no $file"
done
elves=("$game/soraveller")
while IFS= read -r -d '' file; do elves+=("$file"); done \
  < <(find "$game/soraveller-lib" -name '*.so*' -type f -print0)

# --- every library it names: inside the package, or one of the base the package leaves outside ----

echo "Checking what the package's files link"
mapfile -t base < <("$source_dir/scripts/package" --base-list)
is_base() {
  local pattern
  for pattern in "${base[@]}"; do
    # shellcheck disable=SC2053 # the list holds glob patterns
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}
unresolved=0
for elf in "${elves[@]}"; do
  # A clean environment: a library path of the caller's must not make a library look found.
  resolved=$(env -i PATH=/usr/bin:/bin ldd "$elf")
  if grep -q 'not found' <<<"$resolved"; then
    say "${elf#"$game"/}: $(grep 'not found' <<<"$resolved" | tr -s ' \t' ' ')"
    unresolved=1
  fi
  for soname in $(readelf -d "$elf" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]$/\1/p'); do
    path=$(awk -v n="$soname" '$1 == n && $2 == "=>" { print $3 }' <<<"$resolved")
    if [[ $path == "$game"/* ]] || is_base "$soname"; then continue; fi
    say "${elf#"$game"/} needs $soname, found at ${path:-nowhere}: neither packaged nor base"
    unresolved=1
  done
done
[ "$unresolved" -eq 0 ] || fail "the package does not hold everything it needs"

floor=$(for elf in "${elves[@]}"; do objdump -T "$elf"; done |
  grep -oE 'GLIBC_[0-9]+(\.[0-9]+)+' | cut -d_ -f2 | sort -uV | tail -n 1)
[ "$(printf '%s\n%s\n' "$floor" "$glibc_floor" | sort -V | tail -n 1)" = "$glibc_floor" ] ||
  fail "the package needs glibc $floor, newer than the $glibc_floor the README promises"
say "ldd: every library resolves inside the package or to the base list; glibc $floor needed"

# --- the machine without them: the namespace's hidden files ---------------------------------------

# The system's copy of every library the package carries, and all of Qt 6, ICU, libarchive and
# libsodium besides; /dev/null goes over each real file, which hides every link to it too.
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
{
  for dir in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu; do
    for file in "$game"/soraveller-lib/*.so*; do
      [ -e "$dir/${file##*/}" ] && readlink -f "$dir/${file##*/}"
    done
    for file in "$dir"/libQt6*.so* "$dir"/libicu*.so* "$dir"/libarchive.so* "$dir"/libsodium.so*; do
      [ -e "$file" ] && readlink -f "$file"
    done
  done
} | sort -u >"$work/hidden"
grep -q '/libQt6Core\.so' "$work/hidden" || fail "this machine's Qt 6 Core was not found to hide"
[ -d "$qt_plugins/platforms" ] || fail "this machine's Qt plugin folder $qt_plugins was not found"

ns=(unshare --mount)
[ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --mount)
if ! "${ns[@]}" true 2>"$work/unshare.err"; then
  fail "this machine does not permit a mount namespace ($(cat "$work/unshare.err")):" \
    "the package cannot be tried without the system's libraries"
fi

# --- the update server: nginx with TLS on loopback, a certificate from a CA made here -------------

echo "Starting nginx with TLS and Xvfb"
tls=$work/tls
mkdir -p "$tls" "$work/certs"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Soraveller package test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
# The folder bound over /etc/ssl/certs: the CA by itself, by name, by hash and as the bundle.
cp "$tls/ca.pem" "$work/certs/soraveller-test-ca.pem"
openssl rehash "$work/certs"
cp "$tls/ca.pem" "$work/certs/ca-certificates.crt"

# Three updates, zipped and signed by the stock tools.
src=$work/src
mkdir -p "$src/p0/maps" "$src/p1/docs" "$src/p2/maps" "$work/www/au" "$work/key"
printf 'Torvessa 1.0.1\r\n' >"$src/p0/version.txt"
head -c 6000 /dev/urandom >"$src/p0/maps/mapa02.dat"
printf 'Torvessa 1.0.2\r\n' >"$src/p1/version.txt"
printf 'Notas de la version 1.0.2\n' >"$src/p1/docs/notas.txt"
printf 'Torvessa 1.0.3\r\n' >"$src/p2/version.txt"
printf 'mapa uno, segunda edicion\n' >"$src/p2/maps/mapa01.dat"
minisign -G -W -p "$work/key/pub" -s "$work/key/sec" </dev/null >/dev/null
for i in 0 1 2; do
  (cd "$src/p$i" && zip -qrX "$work/www/au/ACTUALIZACION$i.zip" .)
  (cd "$work/www/au" &&
    minisign -S -s "$work/key/sec" -m "ACTUALIZACION$i.zip" </dev/null >/dev/null)
  cp -a "$src/p$i/." "$work/expected/"
done
printf '3\r\n' >"$work/www/au/Num.txt"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
user_line=
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
mkdir -p "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  log_format plain '\$status \$request';
  access_log $work/nginx/access.log plain;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    location /au/ { alias $work/www/au/; }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" -g 'daemon off;' &
nginx_pid=$!
base_url=https://127.0.0.1:$port/au/
for _ in $(seq 100); do
  curl -sf --cacert "$tls/ca.pem" -o /dev/null "${base_url}Num.txt" && break
  sleep 0.1
done
curl -sf --cacert "$tls/ca.pem" -o /dev/null "${base_url}Num.txt" ||
  fail "nginx did not serve over TLS: $(cat "$work/nginx/error.log")"
printf 'UpdateServerBase=%s\nPublicKey=%s\n' "$base_url" "$(sed -n 2p "$work/key/pub")" \
  >"$game/updater.ini"

# -displayfd: the server takes a free display itself; -noreset: see tests/blackbox.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -dc 0-9 <"$work/display")"

# --- inside the namespace -------------------------------------------------------------------------

# The command in a fresh mount namespace with the system's copies hidden and the test CA as the only
# trusted one. exec all the way down: unshare does not fork, so the caller's $! is the command.
isolated=("${ns[@]}" python3 "$here/isolate.py" --hide-list "$work/hidden" --empty "$qt_plugins"
  --bind "$work/certs" /etc/ssl/certs --)
clean_env=(env -u LD_LIBRARY_PATH -u LD_PRELOAD -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM_PLUGIN_PATH
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb)
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"

echo "Running in a mount namespace without $(wc -l <"$work/hidden") of the system's library files"
status=0
"${clean_env[@]}" "${isolated[@]}" true 2>"$work/isolate.err" || status=$?
[ "$status" -ne 3 ] || fail "this machine does not permit the mounts: $(cat "$work/isolate.err")"
[ "$status" -eq 0 ] || fail "the namespace could not be made: $(cat "$work/isolate.err")"
# The hiding must bite: the build's own executable, which uses the system's libraries, cannot start.
if "${clean_env[@]}" "${isolated[@]}" "$build/soraveller" --version >"$work/control.out" 2>&1; then
  fail "the build's executable still starts in the namespace: the system's libraries are not hidden"
fi
say "the build's executable cannot start there: $(head -n 1 "$work/control.out")"
said=$("${clean_env[@]}" "${isolated[@]}" "$game/soraveller" --version 2>&1) ||
  fail "the packaged updater does not start in the namespace: $said"
[ "$said" = "$version" ] || fail "soraveller --version printed '$said' instead of '$version'"
say "the packaged soraveller --version: $said"

answer() { # regex key seconds
  local deadline=$((SECONDS + $3)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      for _ in 1 2 3; do
        timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || true
        timeout 10 xdotool key "$2"
        for _ in $(seq 25); do
          xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qx "$id" || return 0
          sleep 0.2
        done
      done
      fail "the box named $1 did not take the key $2"
    fi
    if ! kill -0 "$updater_pid" 2>/dev/null; then
      cat "$work/updater.log" >&2
      fail "the updater ended while waiting for $1"
    fi
    # The error box stands in the way of every later box: say so now, not at the deadline.
    if [ "$1" != '^Soraveller$' ] &&
      xdotool search --onlyvisible --name '^Soraveller$' >/dev/null 2>&1; then
      cat "$work/updater.log" >&2
      fail "an error box came while waiting for $1"
    fi
    sleep 0.2
  done
  cat "$work/updater.log" >&2
  fail "no window named $1 within $3 s"
}

# Started from elsewhere, as the player's file manager would: it finds its folder by itself.
mark=$(wc -l <"$work/nginx/access.log")
(cd / && exec "${clean_env[@]}" "${isolated[@]}" "$game/soraveller") >"$work/updater.log" 2>&1 &
updater_pid=$!
answer '^Actualacion pendiente$' Return 30

# What the running updater has mapped: Qt's plugins from the package, OpenSSL from the system.
maps=$(grep -oE '/[^ ]+\.so[^ ]*$' "/proc/$updater_pid/maps" | sort -u)
for plugin in platforms/libqxcb.so imageformats/libqjpeg.so tls/libqopensslbackend.so; do
  grep -qx "$game/soraveller-lib/plugins/$plugin" <<<"$maps" ||
    fail "the plugin $plugin was not loaded from the package; loaded: $maps"
done
grep -E '/libssl\.so\.3' <<<"$maps" | grep -qv "^$game/" ||
  fail "OpenSSL 3 was not loaded from the system; loaded: $maps"
say "loaded from the package: $(grep -c "^$game/" <<<"$maps") files;" \
  "OpenSSL: $(grep -E '/libssl' <<<"$maps")"

answer '^Ejecutar Cliente\?$' Return 120
for _ in $(seq 100); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$updater_pid" 2>/dev/null || fail "the updater still runs 10 s after starting the client"
exit_status=0
wait "$updater_pid" || exit_status=$?
updater_pid=
[ "$exit_status" -eq 0 ] || fail "the updater ended with status $exit_status"
for _ in $(seq 100); do [ -s "$work/client-started" ] && break; sleep 0.1; done
[ -s "$work/client-started" ] || fail "Torvessa.exe was not started"

# --- what the player has now ----------------------------------------------------------------------

printf '3' | cmp -s - "$game/INIT/Actualizaciones.dat" ||
  fail "the counter holds '$(cat "$game/INIT/Actualizaciones.dat")' instead of 3"
differences=$(diff -r -x soraveller -x soraveller-lib -x qt.conf -x updater.ini \
  -x updater.ini.example -x soraveller-README.txt -x soraveller-LEEME.txt -x soraveller.log \
  -x soraveller-repair.desktop.example \
  -x soraveller.lock \
  -x 'ACTUALIZACION*' -x Actualizaciones.dat "$work/expected" "$game" || true)
[ -z "$differences" ] || fail "the game folder is not what the three updates make: $differences"
grep -q "start: soraveller $version;" "$game/soraveller.log" ||
  fail "the operator's log does not start with the version $version"
served=$(tail -n +"$((mark + 1))" "$work/nginx/access.log" | sort)
# Three updates behind, the player first asks for the first one's index: none is published here.
expected=$( (for f in Num.txt ACTUALIZACION{0,1,2}.zip{,.minisig}; do
  echo "200 GET /au/$f HTTP/1.1"
done; echo "404 GET /au/ACTUALIZACION0.zip.index HTTP/1.1") | sort)
[ "$served" = "$expected" ] || fail "nginx served these requests: $served"
say "3 updates installed over https ($(wc -l <<<"$served") requests), Torvessa.exe started"
echo "PASS: the package runs the player's updates without the system's libraries"
