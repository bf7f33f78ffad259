#!/usr/bin/env bash
# Signing the Windows executables: both executables of the package signed by scripts/windows-sign
# with a code-signing certificate made here, each signature checked by osslsigncode against that
# certificate; a signed file altered afterwards, and the package's own unsigned files, must fail.
# The key three ways: a plain PEM file; an encrypted one, its password from a file and from the
# environment; and on a PKCS#11 token (SoftHSM standing in for an operator's token or HSM), its
# PIN from a file. While osslsigncode runs, the process list must show no password or PIN and its
# environment must hold none; a wrong PIN, or none without a terminal, signs nothing.
#
# usage: signing_test.sh <package.zip>
set -Eeuo pipefail

package=$(readlink -f "${1:?usage: signing_test.sh <package.zip>}")
here=$(dirname "$(readlink -f "$0")")
sign=$here/../../scripts/windows-sign
for tool in osslsigncode openssl softhsm2-util ps; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
module=
for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  [ -f "$candidate" ] && { module=$candidate; break; }
done
[ -n "$module" ] || { echo "FAIL: SoftHSM's PKCS#11 library is not installed" >&2; exit 1; }
# shellcheck source=unpacked.sh
. "$here/unpacked.sh"
unpacked_begin soraveller-signing "$package"
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Soraveller test publisher" \
  -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# Secrets no other text of the run contains, so that finding one anywhere is a leak.
password=pw-$RANDOM$RANDOM-clave
pin=pin-$RANDOM$RANDOM-token
(umask 077 && printf '%s\n' "$password" >"$work/password.txt" && printf '%s\n' "$pin" >"$work/pin.txt")
openssl pkcs8 -topk8 -v2 aes-256-cbc -in "$work/key.pem" -passout "file:$work/password.txt" \
  -out "$work/encrypted.pem"

# A token of this run's own: SoftHSM keeps its tokens where its configuration says.
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$work/tokens" >"$SOFTHSM2_CONF"
softhsm2-util --init-token --free --label soraveller-test --so-pin so-pin-0000 \
  --pin "$pin" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -out "$work/key.p8"
softhsm2-util --import "$work/key.p8" --token soraveller-test --label firma --id 01 \
  --pin "$pin" >/dev/null
rm "$work/key.p8"
token_key='pkcs11:token=soraveller-test;object=firma;type=private'

# osslsigncode as windows-sign starts it: first the process list and the environment it is
# started with are noted, then the real one runs with the same arguments.
mkdir "$work/bin"
real_osslsigncode=$(command -v osslsigncode)
cat >"$work/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
ps -e -ww -o pid=,args= >>"$work/ps.txt"
tr '\0' '\n' </proc/\$\$/environ >>"$work/environ.txt"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"

verified() { # exe
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$work/verify.log"
}

# Signs a copy of each executable with windows-sign and the key given, the environment given
# before it, and checks every signature; then what the process list and osslsigncode's
# environment showed meanwhile.
signs() { # label key [VAR=value...]
  local label=$1 key=$2 exe
  shift 2
  rm -f "$work/ps.txt" "$work/environ.txt"
  for exe in soraveller.exe soraveller-publish.exe; do
    cp "$top/$exe" "$work/$label-$exe"
    # Exported, not named on a command line: env VAR=value would show it for a moment.
    if ! (export PATH="$work/bin:$PATH" "$@" && exec "$sign" "$work/cert.pem" "$key" \
      "$work/$label-$exe") </dev/null >"$work/sign.log" 2>&1; then
      fail "$label: $exe could not be signed"
      sed 's/^/    /' "$work/sign.log"
      continue
    fi
    if verified "$work/$label-$exe"; then
      echo "PASS: $label: $exe signed and verified"
    else
      fail "$label: $exe: the signature does not verify"
      sed 's/^/    /' "$work/verify.log"
    fi
  done
  # Without its lines the checks below would pass on nothing.
  grep -q "osslsigncode sign .*-in $work/$label-soraveller.exe" "$work/ps.txt" ||
    fail "$label: the process list was not taken while osslsigncode ran"
  ! grep -qF -e "$password" -e "$pin" "$work/ps.txt" ||
    fail "$label: the process list shows the password: $(grep -F -e "$password" -e "$pin" "$work/ps.txt")"
  ! grep -qF -e "$password" -e "$pin" "$work/environ.txt" ||
    fail "$label: osslsigncode's environment holds the password"
}

# Signing must fail and leave the executable as it was.
refused() { # label key [VAR=value...]
  local label=$1 key=$2
  shift 2
  cp "$top/soraveller.exe" "$work/$label.exe"
  if ( (($# == 0)) || export "$@"; exec "$sign" "$work/cert.pem" "$key" "$work/$label.exe") </dev/null \
    >"$work/sign.log" 2>&1; then
    fail "$label: signed all the same"
  elif ! cmp -s "$top/soraveller.exe" "$work/$label.exe"; then
    fail "$label: the executable changed"
  else
    echo "PASS: $label: refused ($(tail -1 "$work/sign.log"))"
  fi
}

for exe in soraveller.exe soraveller-publish.exe; do
  ! verified "$top/$exe" || fail "$exe of the package verifies though nothing signed it"
done
signs pem "$work/key.pem"
# One byte of the code changed after signing: the signature must no longer hold.
for exe in soraveller.exe soraveller-publish.exe; do
  cp "$work/pem-$exe" "$work/altered-$exe"
  printf '\x90' | dd of="$work/altered-$exe" bs=1 seek=4096 conv=notrunc status=none
  ! verified "$work/altered-$exe" || fail "$exe altered after signing still verifies"
done
signs pem-password-file "$work/encrypted.pem" SORAVELLER_SIGN_PASSWORD_FILE="$work/password.txt"
signs pem-password-environment "$work/encrypted.pem" SORAVELLER_SIGN_PASSWORD="$password"
signs token "$token_key" SORAVELLER_SIGN_PKCS11_MODULE="$module" \
  SORAVELLER_SIGN_PASSWORD_FILE="$work/pin.txt"

printf 'pin-equivocado\n' >"$work/wrong-pin.txt"
refused token-wrong-pin "$token_key" SORAVELLER_SIGN_PKCS11_MODULE="$module" \
  SORAVELLER_SIGN_PASSWORD_FILE="$work/wrong-pin.txt"
refused token-no-pin "$token_key" SORAVELLER_SIGN_PKCS11_MODULE="$module"
refused token-pin-in-uri "$token_key;pin-value=$pin" SORAVELLER_SIGN_PKCS11_MODULE="$module"
refused pem-no-password "$work/encrypted.pem"
[ "$failures" -eq 0 ] || exit 1
