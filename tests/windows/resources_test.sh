#!/usr/bin/env bash
# What Windows reads from the package's two executables before running a line of them: the icon
# (at the sizes Windows uses), the version information (from the project's one version) and the
# manifest (asInvoker, Windows 10/11, long paths, per-monitor DPI awareness).
#
# usage: resources_test.sh <package.zip> <version>
set -Eeuo pipefail

package=$(readlink -f "${1:?usage: resources_test.sh <package.zip> <version>}")
version=${2:?usage: resources_test.sh <package.zip> <version>}
here=$(dirname "$(readlink -f "$0")")
# shellcheck source=unpacked.sh
. "$here/unpacked.sh"
unpacked_begin soraveller-resources "$package"
for exe in soraveller.exe soraveller-publish.exe; do
  x86_64-w64-mingw32-objdump -p "$top/$exe" >"$work/headers"
  # The resource types at the top of the tree: 3 icon, 14 icon group, 16 version, 24 manifest.
  types=$(sed -n '/The .rsrc Resource Directory section/,/^$/p' "$work/headers" |
    sed -nE 's/^[0-9a-f]+   Entry: ID: 0x0*([0-9a-f]+),.*/\1/p' | tr '\n' ' ')
  [ "$types" = "3 e 10 18 " ] || fail "$exe: resource types '$types' instead of icon, group, version, manifest"
  icons=$(sed -n '/The .rsrc Resource Directory section/,/^$/p' "$work/headers" |
    sed -n '/^[0-9a-f]*   Entry: ID: 0x000003,/,/^[0-9a-f]*   Entry:.*0x00000e,/p' | grep -c '^[0-9a-f]*     Entry:' || true)
  [ "$icons" -eq 6 ] || fail "$exe: $icons icon pictures instead of 6 (16, 24, 32, 48, 64, 256)"
  # Version information is UTF-16 text.
  strings -el "$top/$exe" >"$work/wide"
  for value in "$version" Soraveller "${exe}"; do
    grep -qxF "$value" "$work/wide" || fail "$exe: the version information lacks '$value'"
  done
  grep -qE '^Copyright ' "$work/wide" || fail "$exe: the version information has no copyright"
  strings -n 8 "$top/$exe" | tr -d '\r' >"$work/narrow"
  for needle in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
    '>true</longPathAware>' '>PerMonitorV2</dpiAwareness>' '>true/pm</dpiAware>'; do
    grep -qF -- "$needle" "$work/narrow" || fail "$exe: the manifest lacks $needle"
  done
  [ "$failures" -ne 0 ] || echo "PASS: $exe carries its icon, version $version and manifest"
done
[ "$failures" -eq 0 ] || exit 1
