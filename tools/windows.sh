#!/usr/bin/env bash
# The Windows job (`tools/dev.sh windows`, which installs the packages first): cross-builds the
# Windows program with mingw-w64 and a static Qt (built once by tools/build_qt_windows.sh into a
# cache), runs its tests under Wine, packs the zip and the MSI (tools/make_msi.sh), lets the packed
# .exe alone convert examples/plan.csv (the same bytes as on Linux) and open its window on Xvfb,
# installs, upgrades and removes the MSI under Wine's msiexec (tools/test_msi.sh), and signs copies
# of the exe and the MSI with a certificate made for the test.
# With KALVERO_SIGN_CERT (and KALVERO_SIGN_KEY, KALVERO_SIGN_PASSWORD_FILE; tools/sign_windows.sh)
# the exe in the zip and in the MSI and the MSI itself are signed with that certificate.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

# The tests need no display (the window tests draw offscreen; the Xvfb tests start their own X
# server): Wine runs quietly in prefixes under the build folder.
unset DISPLAY WAYLAND_DISPLAY
# The static Qt: reused from the cache, or built (about half an hour).
bash tools/build_qt_windows.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
cpack --preset windows
version=$(sed -n 's/^project(KalveroKonverter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip="build/windows/kalvero-konverter-$version-windows-x64.zip"
msi="build/windows/kalvero-konverter-$version-x64.msi"

# Nothing but Windows' own DLLs may be needed beside the program; the second line are those Qt
# needs, the last the API sets of Windows 8 and later.
for dll in $(x86_64-w64-mingw32-objdump -p build/windows/kalvero-konverter.exe | awk '/DLL Name:/ {print $3}'); do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll) ;;
    authz.dll | comdlg32.dll | d3d11.dll | d3d9.dll | dwmapi.dll | dxgi.dll | gdi32.dll | imm32.dll | netapi32.dll |\
    ole32.dll | oleaut32.dll | shcore.dll | shlwapi.dll | userenv.dll | uxtheme.dll | version.dll | winmm.dll |\
    ws2_32.dll | wtsapi32.dll) ;;
    api-ms-win-core-synch-l1-2-0.dll | api-ms-win-core-winrt-l1-1-0.dll | api-ms-win-core-winrt-string-l1-1-0.dll) ;;
    *) echo "kalvero-konverter.exe braucht $dll: das ist keine DLL von Windows selbst" >&2; exit 1 ;;
  esac
done

# The MSI from the zip's files.
started=$SECONDS
bash tools/make_msi.sh --zip "$zip" --actions build/windows/kalvero-msi-actions.dll \
  --icon build/windows/app/kalvero-konverter.ico --output "$msi"
if [ -n "${KALVERO_SIGN_CERT:-}" ]; then bash tools/sign_windows.sh "$msi"; fi
echo "$msi: $(stat -c %s "$msi") Bytes, gebaut in $((SECONDS - started)) s"

# The packed program, alone in a fresh folder, converts the example.
alone="$(mktemp -d)"
trap 'rm -rf "$alone"' EXIT
cmake -E chdir "$alone" cmake -E tar xf "$root/$zip"
cp examples/plan.csv "$alone"/kalvero-konverter-*/
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
echo
echo "\$ wine kalvero-konverter.exe plan.csv   (aus $zip)"
(cd "$alone"/kalvero-konverter-*/ &&
   WINEPREFIX="$root/build/windows/wine-prefix" WINEDEBUG=-all "$wine" kalvero-konverter.exe plan.csv)
# The same bytes as the Linux program writes.
cmake --preset release >/dev/null
cmake --build --preset release --target kalvero-konverter >/dev/null
mkdir "$alone/linux"
cp examples/plan.csv "$alone/linux/"
(cd "$alone/linux" && "$root/build/release/kalvero-konverter" plan.csv >/dev/null)
cmp "$alone"/kalvero-konverter-*/plan_SPH.csv "$alone/linux/plan_SPH.csv"
echo "plan_SPH.csv: dieselben Bytes wie vom Linux-Programm"
# The packed program's window on Xvfb.
bash tests/window/wine_smoke_test.sh "$(echo "$alone"/kalvero-konverter-*/kalvero-konverter.exe)" "$wine" \
  "$root/build/windows/wine-prefix-window" examples/plan.csv "$root/build/windows/window-pictures-zip"

# The MSI under Wine's msiexec; the older package for the upgrade is this one with a lower version
# and a shorter tutorial file.
started=$SECONDS
head -n 3 config/GOS_Tutorien_Mapping.csv >"$alone/older_tutorien.csv"
bash tools/make_msi.sh --zip "$zip" --actions build/windows/kalvero-msi-actions.dll \
  --icon build/windows/app/kalvero-konverter.ico --output "$alone/older.msi" --version 0.9.0 \
  --replace GOS_Tutorien_Mapping.csv="$alone/older_tutorien.csv"
bash tools/test_msi.sh "$msi" "$alone/older.msi" "$alone/older_tutorien.csv" "$zip" "$wine" \
  "$root/build/windows/wine-prefix-msi" examples/plan.csv "$alone/linux/plan_SPH.csv" \
  build/windows/tests/start_probe.exe
echo "MSI unter Wine geprüft in $((SECONDS - started)) s"

# Signing as a district would sign, with a certificate made here for the test: the exe with a key
# beside its certificate, the MSI from a password-protected PKCS#12 file; both signatures verify
# against that certificate, and the signed exe still converts.
signing="$alone/signing"
mkdir "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" -days 2 \
  -subj "/CN=Kalvero Konverter Test" -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  2>/dev/null
head -c 24 /dev/urandom | base64 >"$signing/password"
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/cert.pfx" \
  -passout "file:$signing/password"
cp build/windows/kalvero-konverter.exe "$signing/"
cp "$msi" "$signing/package.msi"
KALVERO_SIGN_CERT="$signing/cert.pem" KALVERO_SIGN_KEY="$signing/key.pem" KALVERO_SIGN_PASSWORD_FILE="" \
  bash tools/sign_windows.sh "$signing/kalvero-konverter.exe"
KALVERO_SIGN_CERT="$signing/cert.pfx" KALVERO_SIGN_KEY="" KALVERO_SIGN_PASSWORD_FILE="$signing/password" \
  bash tools/sign_windows.sh "$signing/package.msi"
for file in "$signing/kalvero-konverter.exe" "$signing/package.msi"; do
  osslsigncode verify -CAfile "$signing/cert.pem" -in "$file" >"$signing/verify.log" 2>&1 ||
    { cat "$signing/verify.log" >&2; echo "FEHLER: die Signatur von $file ist nicht gültig" >&2; exit 1; }
done
cp examples/plan.csv config/*.csv "$signing/"
(cd "$signing" && WINEPREFIX="$root/build/windows/wine-prefix" WINEDEBUG=-all "$wine" kalvero-konverter.exe plan.csv \
   >/dev/null)
cmp "$signing/plan_SPH.csv" "$alone/linux/plan_SPH.csv"
echo "signiert und geprüft (osslsigncode verify): kalvero-konverter.exe, das MSI; das signierte Programm wandelt um"
