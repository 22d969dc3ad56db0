#!/usr/bin/env bash
# Builds the Windows Installer package from the Windows zip, with Debian's msitools (wixl for the
# package from packaging/windows/kalvero-konverter.wxs, msibuild for what wixl cannot say):
#   tools/make_msi.sh --zip ZIP --actions DLL --icon ICO --output MSI [--version X.Y.Z] [--replace NAME=FILE]…
# ZIP is kalvero-konverter-<version>-windows-x64.zip (cpack --preset windows): the package holds
# exactly its files. DLL is the package's custom action (kalvero-msi-actions.dll of the Windows
# build), ICO the icon shown under Apps. --version gives the package another version than the
# zip's; --replace puts FILE into the package in the place of the zip's file NAME. Both serve the
# upgrade test, which needs an older package (tools/test_msi.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

zip="" actions="" icon="" output="" version=""
replacements=()
while [ $# -gt 0 ]; do
  case "$1" in
    --zip) zip=$2; shift 2 ;;
    --actions) actions=$2; shift 2 ;;
    --icon) icon=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --replace) replacements+=("$2"); shift 2 ;;
    *) echo "make_msi.sh: unbekannte Angabe $1" >&2; exit 2 ;;
  esac
done
for value in "$zip" "$actions" "$icon" "$output"; do
  [ -n "$value" ] || { echo "Aufruf: make_msi.sh --zip ZIP --actions DLL --icon ICO --output MSI" >&2; exit 2; }
done
command -v wixl >/dev/null && command -v msibuild >/dev/null ||
  { echo "wixl und msibuild fehlen (Pakete wixl, msitools)" >&2; exit 1; }
if [ -z "$version" ]; then
  version=$(basename "$zip" | sed -n 's/^kalvero-konverter-\([0-9.]*\)-windows-x64\.zip$/\1/p')
  [ -n "$version" ] || { echo "make_msi.sh: keine Version im Namen $zip" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -E chdir "$work" cmake -E tar xf "$(realpath "$zip")"
stage=$(echo "$work"/kalvero-konverter-*/)
for replacement in "${replacements[@]}"; do
  name=${replacement%%=*}
  [ -f "$stage/$name" ] || { echo "make_msi.sh: $name ist nicht im Zip" >&2; exit 1; }
  cp "${replacement#*=}" "$stage/$name"
done

# Every file of the zip goes into the package: the program, the mapping files and their unchanged
# copies in Originale by name in the package source, the texts (LIESMICH.txt, licences, source
# offer) through this list.
documents="$stage/documents.wxi"
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Include xmlns="http://schemas.microsoft.com/wix/2006/wi">'
  number=0
  for file in "$stage"/*; do
    name=$(basename "$file")
    case "$name" in
      kalvero-konverter.exe | Fach_Mapping.csv | GOS_Tutorien_Mapping.csv | LIESMICH.txt | documents.wxi) ;;
      Originale)
        [ "$(ls "$file")" = "$(printf 'Fach_Mapping.csv\nGOS_Tutorien_Mapping.csv')" ] ||
          { echo "make_msi.sh: Originale im Zip hält nicht genau die beiden Zuordnungsdateien" >&2; exit 1; } ;;
      *.txt) number=$((number + 1)); echo "  <File Id=\"Document$number\" Name=\"$name\" Source=\"$name\"/>" ;;
      *) echo "make_msi.sh: $name im Zip hat keinen Platz im Paket" >&2; exit 1 ;;
    esac
  done
  echo '</Include>'
} >"$documents"
cp "$root/packaging/windows/kalvero-konverter.wxs" "$stage/"
cp "$actions" "$stage/msi-actions.dll"
cp "$icon" "$stage/kalvero-konverter.ico"

# Each version is a product of its own (a major upgrade replaces it), with a product code that the
# same version always gets again.
product_code=$(python3 -c 'import sys, uuid
print(uuid.uuid5(uuid.UUID("415383a2-c2a1-4112-a42e-6464d6e1381d"), "kalvero-konverter " + sys.argv[1]))' "$version")
msi="$work/package.msi"
# wixl finds the files relative to the folder it runs in; its GLib warnings about paths are noise.
(cd "$stage" && wixl --arch x64 -D Version="$version" -D ProductCode="$product_code" -D Stage=. \
   -D Actions=msi-actions.dll -D Icon=kalvero-konverter.ico -D Documents=documents.wxi \
   -o "$msi" kalvero-konverter.wxs) 2>"$work/wixl.log" || { cat "$work/wixl.log" >&2; exit 1; }

# The mapping files: permanent (a removal never deletes them through their components) and never
# overwritten (an upgrade keeps the school's file), 64-bit: 16 + 128 + 256. On removal the custom
# action sets UNEDITED_… to the folder of each file that is still as installed, and these rows of
# the program's component delete exactly those files.
for mapping in FachMapping:Fach_Mapping.csv:UNEDITED_FACH_MAPPING \
               TutorienMapping:GOS_Tutorien_Mapping.csv:UNEDITED_TUTORIEN_MAPPING; do
  IFS=: read -r key name property <<<"$mapping"
  msibuild "$msi" -q "UPDATE \`Component\` SET \`Attributes\` = 400 WHERE \`Component\` = '$key'"
  msibuild "$msi" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`)
                      VALUES ('Remove$key', 'Program', '$name', '$property', 2)"
done
# The unchanged copies are read-only files (vital as every file, 512, and read-only, 1): wixl knows
# no attribute for that.
for key in OriginalFachMapping OriginalTutorienMapping; do
  msibuild "$msi" -q "UPDATE \`File\` SET \`Attributes\` = 513 WHERE \`File\` = '$key'"
done
mv "$msi" "$output"
