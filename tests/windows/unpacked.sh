# Sourced by the checks of the Windows package's zips (resources, signing, relink kit): a scratch
# folder with the zip unpacked in it, $top its one top folder, and fail, which says what failed
# and counts it in $failures.

# shellcheck source=../support/scratch.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

unpacked_begin() { # scratch-name zip
  scratch_begin "$1"
  failures=0
  unzip -q "$2" -d "$work/unpacked"
  top=$(echo "$work"/unpacked/*)
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
