#!/usr/bin/env bash
# Signing the Windows executables: both executables of the package signed by scripts/windows-sign
# with a code-signing certificate made here, each signature checked by osslsigncode against that
# certificate; a signed file altered afterwards, and the package's own unsigned files, must fail.
#
# usage: signing_test.sh <package.zip>
set -Eeuo pipefail

package=$(readlink -f "${1:?usage: signing_test.sh <package.zip>}")
here=$(dirname "$(readlink -f "$0")")
sign=$here/../../scripts/windows-sign
# shellcheck source=unpacked.sh
. "$here/unpacked.sh"
unpacked_begin soraveller-signing "$package"
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Soraveller test publisher" \
  -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

verified() { # exe
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$work/verify.log"
}

for exe in soraveller.exe soraveller-publish.exe; do
  ! verified "$top/$exe" || fail "$exe of the package verifies though nothing signed it"
  cp "$top/$exe" "$work/$exe"
  "$sign" "$work/cert.pem" "$work/key.pem" "$work/$exe" || { fail "$exe could not be signed"; continue; }
  if verified "$work/$exe"; then
    echo "PASS: $exe signed and verified"
  else
    fail "$exe: the signature does not verify"
    sed 's/^/    /' "$work/verify.log"
  fi
  # One byte of the code changed after signing: the signature must no longer hold.
  cp "$work/$exe" "$work/altered-$exe"
  printf '\x90' | dd of="$work/altered-$exe" bs=1 seek=4096 conv=notrunc status=none
  ! verified "$work/altered-$exe" || fail "$exe altered after signing still verifies"
done
[ "$failures" -eq 0 ] || exit 1
