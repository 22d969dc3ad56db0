#!/usr/bin/env python3
"""Writes the German man page kalvero-konverter(1) from the program's own help text.

    kalvero-konverter --help | python3 tools/make_manpage.py VERSION > kalvero-konverter.1

The help text is the one source: its usage line becomes the synopsis, its "Argumente:" block the
options, its "Rückgabewerte:" paragraph the exit status, every other paragraph the description.
"""

import re
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def options(lines):
    """Entries such as "  -o, --output AUSGABE    text" with continuation lines below the text."""
    out = []
    for line in lines:
        entry = re.match(r"^  (\S.*?)\s{2,}(\S.*)$", line)
        if entry:
            out += [".TP", "\\fB" + roff(entry.group(1)) + "\\fR", roff(entry.group(2))]
        else:
            out.append(roff(line.strip()))
    return out


def main():
    version = sys.argv[1] if len(sys.argv) > 1 else ""
    paragraphs = [p.split("\n") for p in sys.stdin.read().strip("\n").split("\n\n")]
    usage = paragraphs.pop(0)[0]
    if not usage.startswith("Aufruf: "):
        sys.exit("Die Hilfe beginnt nicht mit der Aufrufzeile.")
    description, arguments, status = [], [], []
    for paragraph in paragraphs:
        if paragraph[0] == "Argumente:":
            arguments = options(paragraph[1:])
        elif paragraph[0].startswith("Rückgabewerte:"):
            status = [roff(" ".join(paragraph)[len("Rückgabewerte:") :].strip())]
        else:
            description += [".PP"] + [roff(line) for line in paragraph]
    page = [
        f'.TH KALVERO\\-KONVERTER 1 "" "Kalvero Konverter {version}" "Benutzerbefehle"',
        ".SH NAME",
        "kalvero\\-konverter \\- WinStupas\\-Stundenplan in die CSV\\-Datei für das Schulportal Hessen umwandeln",
        ".SH ÜBERSICHT",
        roff(usage[len("Aufruf: ") :]),
        ".SH BESCHREIBUNG",
        *description[1:],
        ".SH ARGUMENTE",
        *arguments,
        ".SH DATEIEN",
        ".TP",
        "\\fB/etc/kalvero\\-konverter/Fach_Mapping.csv\\fR, \\fB/etc/kalvero\\-konverter/GOS_Tutorien_Mapping.csv\\fR",
        "die beiden Zuordnungsdateien des installierten Programms; der Programmordner "
        "/usr/lib/kalvero\\-konverter verweist auf sie. Wo eine Meldung den Programmordner nennt, "
        "sind diese Dateien in /etc/kalvero\\-konverter gemeint; bearbeiten lassen sie sich mit "
        "Administratorrechten, zum Beispiel mit sudo nano.",
        ".TP",
        "\\fB/usr/share/kalvero\\-konverter/\\fR",
        "die beiden Zuordnungsdateien noch einmal, wie sie ausgeliefert wurden; eine gelöschte oder "
        "verdorbene Datei stellt zum Beispiel sudo cp /usr/share/kalvero\\-konverter/Fach_Mapping.csv "
        "/etc/kalvero\\-konverter/ wieder her.",
        ".SH RÜCKGABEWERT",
        *status,
        ".SH HINWEISE",
        ".PP",
        "Ist der Ordner der Eingabe nicht beschreibbar, etwa ein voller oder schreibgeschützter "
        "USB\\-Stick, legt \\fB\\-o\\fR die SPH\\-Datei in einen anderen Ordner.",
        ".PP",
        "Weder die WinStupas\\-Datei noch die SPH\\-Datei in einer Tabellenkalkulation speichern: "
        "dabei gehen führende Nullen verloren (die Id 0815 wird 815, der Raum 012 wird 12).",
        ".PP",
        "Fragt die Paketverwaltung bei einer Aktualisierung nach einer geänderten Zuordnungsdatei, "
        "behält die Antwort N (die Vorgabe) die eigene Fassung; die neue liegt daneben als "
        "*.dpkg\\-dist.",
        ".SH SIEHE AUCH",
        "/usr/share/doc/kalvero\\-konverter/ANLEITUNG.md: was die Umwandlung ändert, die Ausgabe prüfen, "
        "jede Meldung und was zu tun ist.",
    ]
    sys.stdout.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
