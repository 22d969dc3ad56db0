#!/usr/bin/env bash
# Signs Windows files (kalvero-konverter.exe, the MSI) in place with an Authenticode signature
# (SHA-256), with Debian's osslsigncode:
#   tools/sign_windows.sh FILE…
# The certificate comes from the environment, never from the repository:
#   KALVERO_SIGN_CERT           a PKCS#12 file (.pfx or .p12) with the key and its certificate chain,
#                               or the certificate chain alone (PEM or DER; then with KALVERO_SIGN_KEY)
#   KALVERO_SIGN_KEY            the private key (PEM or DER), when KALVERO_SIGN_CERT holds none
#   KALVERO_SIGN_PASSWORD_FILE  a file that holds the password of the PKCS#12 file or of the key
#   KALVERO_SIGN_TIMESTAMP_URL  a time-stamp server (RFC 3161): the signature then stays valid after
#                               the certificate has expired (needs the network)
# Neither the password nor the key is printed or passed on a command line; osslsigncode's own
# output is shown only when it fails. tools/dev.sh windows signs the exe in the zip and in the MSI
# and the MSI itself whenever KALVERO_SIGN_CERT is set.
set -euo pipefail

fail() { echo "sign_windows.sh: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "Aufruf: tools/sign_windows.sh DATEI…"
[ -n "${KALVERO_SIGN_CERT:-}" ] || fail "KALVERO_SIGN_CERT nennt kein Zertifikat"
[ -r "$KALVERO_SIGN_CERT" ] || fail "das Zertifikat $KALVERO_SIGN_CERT ist nicht lesbar"
command -v osslsigncode >/dev/null || fail "osslsigncode fehlt (Paket osslsigncode)"

credentials=()
case "${KALVERO_SIGN_CERT,,}" in
  *.pfx | *.p12) credentials+=(-pkcs12 "$KALVERO_SIGN_CERT") ;;
  *)
    [ -n "${KALVERO_SIGN_KEY:-}" ] && [ -r "$KALVERO_SIGN_KEY" ] ||
      fail "zum Zertifikat $KALVERO_SIGN_CERT fehlt der Schlüssel (KALVERO_SIGN_KEY)"
    credentials+=(-certs "$KALVERO_SIGN_CERT" -key "$KALVERO_SIGN_KEY")
    ;;
esac
if [ -n "${KALVERO_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$KALVERO_SIGN_PASSWORD_FILE" ] || fail "die Passwortdatei $KALVERO_SIGN_PASSWORD_FILE ist nicht lesbar"
  credentials+=(-readpass "$KALVERO_SIGN_PASSWORD_FILE")
fi
timestamp=()
[ -n "${KALVERO_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$KALVERO_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  [ -f "$file" ] || fail "$file gibt es nicht"
  signed="$file.signed"
  log=$(mktemp)
  if ! osslsigncode sign "${credentials[@]}" "${timestamp[@]}" -h sha256 -n "Kalvero Konverter" \
       -in "$file" -out "$signed" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log" "$signed"
    fail "$file konnte nicht signiert werden"
  fi
  rm -f "$log"
  mv "$signed" "$file"
  echo "signiert: $file"
done
