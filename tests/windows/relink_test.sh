#!/usr/bin/env bash
# The relink kit, as someone exercising Qt's LGPL would use it: unpacked alone, linked with a
# static Qt (here the one the package was built with), and the two programs it makes run under
# Wine: each must answer --version and end with status 0.
#
# usage: relink_test.sh <relink-kit.zip> <qt-prefix>
set -Eeuo pipefail

kit=$(readlink -f "${1:?usage: relink_test.sh <relink-kit.zip> <qt-prefix>}")
qt=$(readlink -f "${2:?usage: relink_test.sh <relink-kit.zip> <qt-prefix>}")
here=$(dirname "$(readlink -f "$0")")
# shellcheck source=unpacked.sh
. "$here/unpacked.sh"
unpacked_begin soraveller-relink "$kit"
. "$here/wine-env.sh"
SORAVELLER_WINEPREFIX=$work/prefix wine_env "$work"
QT=$qt "$top/relink.sh" >"$work/link.log" 2>&1 || { cat "$work/link.log"; fail "relink.sh failed"; }
for exe in soraveller.exe soraveller-publish.exe; do
  [ -f "$top/$exe" ] || { fail "relink.sh made no $exe"; continue; }
  status=0
  run_with_display wine "$top/$exe" --version >/dev/null 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then echo "PASS: $exe relinked, runs"; else fail "$exe relinked ended with status $status"; fi
done
[ "$failures" -eq 0 ] || exit 1
