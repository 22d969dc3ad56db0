#!/usr/bin/env python3
"""Reference model of the WinStupas → SPH command-line conversion.

Written in plain Python (standard library only) as an independent second
implementation of kalvero-konverter's command line: it parses the same
arguments, reads the same files and predicts exit status, console output
and the bytes of the SPH file. tests/model/differential.py compares it with
the real executable on random inputs.

The model never writes files; it only predicts what the program writes.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

# ---------------------------------------------------------------------------
# Unicode 16.0 properties, read from the data files shipped in third_party.
# (Python's own unicodedata lags behind, so it is not used.)

_HERE = os.path.dirname(os.path.abspath(__file__))
UNICODE_DIR = os.path.normpath(os.path.join(_HERE, "..", "..", "third_party", "unicode-16.0.0"))


def _ranges(path: str):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, value = (part.strip() for part in line.split(";")[:2])
            if ".." in cps:
                lo, hi = cps.split("..")
            else:
                lo = hi = cps
            yield int(lo, 16), int(hi, 16), value


class _UnicodeTables:
    def __init__(self, directory: str = UNICODE_DIR):
        self.category: Dict[int, str] = {}
        for lo, hi, value in _ranges(os.path.join(directory, "DerivedGeneralCategory.txt")):
            for cp in range(lo, hi + 1):
                self.category[cp] = value
        self.digit_like = set()
        for lo, hi, value in _ranges(os.path.join(directory, "DerivedNumericType.txt")):
            if value in ("Decimal", "Digit"):
                self.digit_like.update(range(lo, hi + 1))
        self.lower: Dict[int, str] = {}
        with open(os.path.join(directory, "UnicodeData.txt"), encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split(";")
                if len(fields) > 13 and fields[13]:
                    self.lower[int(fields[0], 16)] = chr(int(fields[13], 16))
        with open(os.path.join(directory, "SpecialCasing.txt"), encoding="utf-8") as f:
            for line in f:
                body = line.split("#", 1)[0]
                if not body.strip():
                    continue
                fields = [part.strip() for part in body.split(";")]
                condition = fields[4] if len(fields) > 4 else ""
                if condition:
                    continue  # language- or context-dependent: not part of the full mapping
                self.lower[int(fields[0], 16)] = "".join(chr(int(x, 16)) for x in fields[1].split())

    def general_category(self, ch: str) -> str:
        return self.category.get(ord(ch), "Cn")

    def is_digit(self, ch: str) -> bool:
        return ord(ch) in self.digit_like

    def is_letter(self, ch: str) -> bool:
        return self.general_category(ch) in ("Lu", "Ll", "Lt", "Lm", "Lo")

    def to_lower(self, text: str) -> str:
        return "".join(self.lower.get(ord(ch), ch) for ch in text)


_TABLES: Optional[_UnicodeTables] = None


def tables() -> _UnicodeTables:
    global _TABLES
    if _TABLES is None:
        _TABLES = _UnicodeTables()
    return _TABLES


# ---------------------------------------------------------------------------
# Text helpers

TRIM_CHARS = frozenset(
    [chr(c) for c in range(0x09, 0x0E)]
    + [chr(c) for c in range(0x1C, 0x20)]
    + ["\u0020", "\u0085", "\u00a0", "\u1680"]
    + [chr(c) for c in range(0x2000, 0x200B)]
    + ["\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]
)


def trim(text: Optional[str]) -> str:
    if text is None:
        return ""
    start, end = 0, len(text)
    while start < end and text[start] in TRIM_CHARS:
        start += 1
    while end > start and text[end - 1] in TRIM_CHARS:
        end -= 1
    return text[start:end]


_ESCAPED_CATEGORIES = frozenset(["Cc", "Cf", "Cn", "Co", "Zs", "Zl", "Zp"])


def quoted(value: str) -> str:
    """Value as shown inside messages: quoted, with invisible characters escaped."""
    quote = '"' if ("'" in value and '"' not in value) else "'"
    out = [quote]
    for ch in value:
        if ch == "\\":
            out.append("\\\\")
        elif ch == quote:
            out.append("\\" + quote)
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch != " " and tables().general_category(ch) in _ESCAPED_CATEGORIES:
            cp = ord(ch)
            if cp < 0x100:
                out.append("\\x%02x" % cp)
            elif cp < 0x10000:
                out.append("\\u%04x" % cp)
            else:
                out.append("\\U%08x" % cp)
        else:
            out.append(ch)
    out.append(quote)
    return "".join(out)


# ---------------------------------------------------------------------------
# Failures

class RunError(Exception):
    """A failed run. `message` is None for failures of the platform (files,
    decoding), whose text is the program's own choice."""

    def __init__(self, message: Optional[str], detail: str = "", head: str = "", tail: str = ""):
        super().__init__(message if message is not None else "<platform failure: %s>" % detail)
        self.message = message
        self.detail = detail
        # A message whose middle (a path as the program names it) is the program's own: what
        # comes before it, after "FEHLER: ", and what ends it.
        self.head = head
        self.tail = tail


def platform_failure(what: str) -> RunError:
    return RunError(None, what)


# ---------------------------------------------------------------------------
# Decoding and the CSV dialect

UTF8_BOM = b"\xef\xbb\xbf"


# What a file is, told from its bytes, for the paragraph after a refusal ("text": nothing to tell).
BINARY_KINDS = ("utf16", "workbook", "old_workbook")
KIND_DESCRIPTIONS = {
    "empty": " ist leer.",
    "comma": " ist durch Kommas getrennt, nicht durch Semikolons, wie es Tabellenprogramme beim Speichern als "
             "CSV oft tun.",
    "tab": " ist durch Tabulatoren getrennt, nicht durch Semikolons, wie es Excel beim Speichern als "
           "„Unicode-Text“ tut.",
    "utf16": " ist in UTF-16 gespeichert, wie es Excel beim Speichern als „Unicode-Text“ tut; gelesen werden "
             "nur UTF-8 und Windows-1252.",
    "workbook": " ist eine Arbeitsmappe eines Tabellenprogramms (.xlsx oder .ods) und keine CSV-Datei; die "
                "Endung .csv im Namen ändert daran nichts.",
    "old_workbook": " ist eine Arbeitsmappe im alten Excel-Format (.xls) oder ein anderes Office-Dokument und "
                    "keine CSV-Datei; die Endung .csv im Namen ändert daran nichts.",
}
EXPORT_ADVICE = (" Bitte den Stundenplan erneut aus WinStupas exportieren und die Datei so verwenden, wie "
                 "WinStupas sie speichert.")
MAPPING_ADVICE = " Bitte sie als CSV-Datei mit Semikolons als Trennzeichen speichern, in UTF-8 oder Windows-1252."


def file_kind(data: bytes) -> str:
    if data in (b"", UTF8_BOM):
        return "empty"
    if data.startswith(b"PK\x03\x04"):
        return "workbook"
    if data.startswith(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"):
        return "old_workbook"
    sample = data[:512]
    pairs = len(sample) // 2
    zeros = sorted([sample[0:2 * pairs:2].count(0), sample[1:2 * pairs:2].count(0)])
    if data[:2] in (b"\xff\xfe", b"\xfe\xff") or (pairs and 2 * zeros[1] >= pairs and 4 * zeros[0] <= zeros[1]):
        return "utf16"
    line = re.split(b"[\r\n]", data, maxsplit=1)[0]
    if b";" in line or (b"," not in line and b"\t" not in line):
        return "text"
    return "tab" if line.count(b"\t") > line.count(b",") else "comma"


def kind_paragraph(kind: str, mapping: bool) -> str:
    """The paragraph after a refusal, without its subject "Die Datei …"; "" for text."""
    if kind == "text":
        return ""
    if mapping:
        return KIND_DESCRIPTIONS[kind] + ("" if kind == "empty" else MAPPING_ADVICE)
    return KIND_DESCRIPTIONS[kind] + EXPORT_ADVICE


def _line_at(data: bytes, offset: int) -> int:
    return len(re.findall(b"\r\n|\r|\n", data[:offset])) + 1


def _mixed_offsets(data: bytes) -> Tuple[Optional[int], Optional[int]]:
    """Offsets of the first UTF-8 character that Windows-1252 text does not make up by chance
    (U+0080 to U+00FF, or U+0800 and above; a leading byte-order mark is none) and of the first
    byte that is no UTF-8."""
    utf8_at = other_at = None
    offset = 0
    for ch in data.decode("utf-8", errors="surrogateescape"):
        cp = ord(ch)
        if 0xDC80 <= cp <= 0xDCFF:
            other_at = offset if other_at is None else other_at
            offset += 1
            continue
        size = len(ch.encode("utf-8"))
        if utf8_at is None and (0x80 <= cp <= 0xFF or cp >= 0x800) and not (offset == 0 and cp == 0xFEFF):
            utf8_at = offset
        offset += size
    return utf8_at, other_at


def mixed_message(data: bytes, utf8_at: int, other_at: int, mapping: bool) -> str:
    other = "Zeile %d der Datei" % _line_at(data, other_at)
    text = ("Ihr Inhalt mischt zwei Zeichenkodierungen: Das erste Sonderzeichen in UTF-8 steht in Zeile %d der "
            "Datei, das erste Byte, das kein UTF-8 ist (wohl Windows-1252), in %s. So gelesen würden Umlaute "
            "verfälscht.\n\n" % (_line_at(data, utf8_at), other))
    if mapping:
        return text + "Bitte die Datei in einem Texteditor öffnen, %s prüfen und sie einmal als UTF-8 speichern." % other
    return text + ("Bitte den Stundenplan erneut aus WinStupas exportieren, oder die Datei in einem Texteditor "
                   "öffnen, %s prüfen und die Datei einmal als UTF-8 speichern." % other)


def decode_bytes(data: bytes, mapping: bool = False) -> Tuple[str, str]:
    """UTF-8 (one leading byte-order mark dropped), else Windows-1252; refused where UTF-8
    characters stand beside bytes that are no UTF-8 (the failure's text follows the path)."""
    try:
        text = data.decode("utf-8", errors="strict")
    except UnicodeDecodeError:
        pass
    else:
        if data.startswith(UTF8_BOM):
            text = text[1:]
        return text, "utf-8"
    kind = file_kind(data)
    if kind not in BINARY_KINDS:
        utf8_at, other_at = _mixed_offsets(data)
        if utf8_at is not None:
            raise RunError(None, "mixed encodings", head="Die Datei ",
                           tail=" kann nicht gelesen werden. " + mixed_message(data, utf8_at, other_at, mapping))
    try:
        # Python's cp1252 codec leaves exactly 0x81, 0x8D, 0x8F, 0x90, 0x9D undefined.
        return data.decode("cp1252", errors="strict"), "windows-1252"
    except UnicodeDecodeError:
        paragraph = kind_paragraph(kind, mapping) if kind in BINARY_KINDS else ""
        raise RunError(None, "undefined Windows-1252 byte", tail="\n\nDie Datei" + paragraph if paragraph else "")


def read_file_bytes(path: str) -> bytes:
    if not os.path.exists(path):
        raise platform_failure("missing: " + path)
    if not os.path.isfile(path):
        raise platform_failure("not a regular file: " + path)
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as exc:
        raise platform_failure(str(exc))


@dataclass
class Record:
    values: List[str]
    blank: bool = False
    unclosed_quote: bool = False


def parse_csv(text: str) -> List[Record]:
    records: List[Record] = []
    i, n = 0, len(text)

    def skip_line_end(pos: int) -> int:
        if text[pos] == "\r" and pos + 1 < n and text[pos + 1] == "\n":
            return pos + 2
        return pos + 1

    while i < n:
        if text[i] in "\r\n":
            records.append(Record([], blank=True))
            i = skip_line_end(i)
            continue
        values: List[str] = []
        unclosed = False
        while True:
            value, i, open_quote = _read_value(text, i)
            values.append(value)
            unclosed = unclosed or open_quote
            if i < n and text[i] == ";":
                i += 1
                continue
            break
        if i < n:
            i = skip_line_end(i)
        records.append(Record(values, unclosed_quote=unclosed))
    return records


def _read_value(text: str, i: int) -> Tuple[str, int, bool]:
    """The value that begins at `i`: a quoted part first where one begins ("" inside it is one
    quote), then everything up to the next ';' or line end. Returns the value, the position
    after it and whether its quote was never closed."""
    n = len(text)
    buf: List[str] = []
    unclosed = False
    if i < n and text[i] == '"':
        i += 1
        unclosed = True
        while i < n:
            if text[i] == '"':
                if i + 1 < n and text[i + 1] == '"':
                    buf.append('"')
                    i += 2
                    continue
                i += 1
                unclosed = False
                break
            buf.append(text[i])
            i += 1
    while i < n and text[i] not in ";\r\n":
        buf.append(text[i])
        i += 1
    return "".join(buf), i, unclosed


def numbered_data_records(records: List[Record]) -> List[Tuple[int, Record]]:
    """Records after the header with their numbers; blank records get none."""
    result = []
    number = 1
    for record in records[1:]:
        if record.blank:
            continue
        number += 1
        result.append((number, record))
    return result


def column_index(header: List[str], name: str) -> Optional[int]:
    index = None
    for i, candidate in enumerate(header):
        if candidate == name:
            index = i
    return index


def value_of(record: Record, index: Optional[int]) -> str:
    if index is None or index >= len(record.values):
        return ""
    return record.values[index]


def write_csv_value(value: str) -> str:
    if any(ch in value for ch in ';"\r\n'):
        return '"' + value.replace('"', '""') + '"'
    return value


def write_csv_line(values: List[str]) -> str:
    return ";".join(write_csv_value(v) for v in values) + "\r\n"


# ---------------------------------------------------------------------------
# Source check

WINSTUPAS_REQUIRED = ["Id", "Fach", "Kurs", "Raum", "Wochentag", "Stunde", "Woche", "Klassen"]
TEACHER_FIELD_ALIASES = ["Lehrerkuerzel", "Lehrerkürzel"]
SCHULPORTAL_TEACHER = "Lehrkraftkürzel"

MSG_NOT_WINSTUPAS = "Die ausgewählte Datei ist keine passende WinStupas-CSV."
MSG_NO_TEACHER = MSG_NOT_WINSTUPAS + "\n\nEs wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden."
MSG_ALREADY_SPH = "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen."


def normalize_header(names: List[str]) -> List[str]:
    result = []
    for name in names:
        name = trim(name)
        while name.startswith("\ufeff"):
            name = name[1:]
        result.append(name)
    return result


def validate_winstupas_header(header: List[str]) -> str:
    # A header holding every SPH column (in any order, among any others) is a Schulportal file as well.
    if all(name in header for name in SPH_FIELDS) or (SCHULPORTAL_TEACHER in header and not any(a in header for a in TEACHER_FIELD_ALIASES)):
        raise RunError(MSG_ALREADY_SPH)
    teacher = next((a for a in TEACHER_FIELD_ALIASES if a in header), None)
    if teacher is None:
        raise RunError(MSG_NO_TEACHER)
    missing = [name for name in WINSTUPAS_REQUIRED if name not in header]
    if missing:
        raise RunError(MSG_NOT_WINSTUPAS + "\n\nFehlende Spalten: " + ", ".join(missing))
    return teacher


# ---------------------------------------------------------------------------
# Mapping files

FACH_MAPPING_FILENAME = "Fach_Mapping.csv"
TUTORIEN_CONFIG_FILENAME = "GOS_Tutorien_Mapping.csv"
AREAS = ["E1/E2", "Q1/Q2", "Q3/Q4"]


def _mapping_header(path: str, column_message: str) -> Tuple[List[str], List[Record]]:
    text, _ = decode_bytes(read_file_bytes(path), mapping=True)
    records = parse_csv(text)
    if not records or records[0].blank:
        raise RunError(column_message)
    return records[0].values, records


def _explained(path: str, load):
    """`load(path)`; a refusal of a mapping file that a spreadsheet program saved in another form
    says what it is, naming the file (its path as the program shows it)."""
    try:
        return load(path)
    except RunError as exc:
        kind = file_kind(read_file_bytes(path))
        if exc.message is None or kind == "text":
            raise
        raise RunError(None, "mapping file of another kind", head=exc.message + "\n\nDie Datei ",
                       tail=kind_paragraph(kind, mapping=True))


def _check_closed_quotes(path: str, records: List[Record]) -> None:
    """A mapping file whose quote never closes fails, naming the file and that record."""
    unclosed_at = 1 if records[0].unclosed_quote else None
    for number, record in numbered_data_records(records):
        if record.unclosed_quote:
            unclosed_at = number
    if unclosed_at is not None:
        raise RunError("%s, Zeile %d: Ein Wert beginnt mit einem Anführungszeichen, das nirgends geschlossen wird. "
                       "Alle folgenden Zeilen der Datei wären in diesem Wert verschwunden. "
                       "Bitte das Anführungszeichen in der Datei prüfen." % (os.path.basename(path), unclosed_at))


def shown(text: str) -> str:
    """A text as a console line shows it whole: as it is, or in quoted form when a character
    in it would be escaped there."""
    if any(ch != " " and tables().general_category(ch) in _ESCAPED_CATEGORIES for ch in text):
        return quoted(text)
    return text


def named(text: str) -> str:
    """A name as a message shows it: between „ and “, or in quoted form where shown() quotes it."""
    return shown(text) if shown(text) != text else "„%s“" % text


def _missing_file_advice(path: str) -> str:
    """What the message about a missing mapping file in the program folder adds: where the
    folder's link leads, and the unchanged copy that restores the file."""
    folder, name = os.path.split(path)
    behind = os.path.realpath(path) if os.path.islink(path) else path
    advice = ""
    if behind != path:
        advice += "\n\nDer Programmordner %s verweist für diese Datei auf %s; dort fehlt sie." % (named(folder), named(behind))
    originals = [os.path.join(folder, "Originale", name)]
    if os.path.basename(folder) == "kalvero-konverter" and os.path.basename(os.path.dirname(folder)) == "lib":
        originals.append(os.path.join(os.path.dirname(os.path.dirname(folder)), "share", "kalvero-konverter", name))
    for original in originals:
        if os.path.isfile(original):
            advice += ("\n\nDie mitgelieferte Fassung liegt unverändert in %s. Eine Kopie davon als %s stellt die "
                       "Datei wieder her; dazu können Administratorrechte nötig sein." % (named(original), named(behind)))
            break
    return advice


def load_fach_mapping(path: str) -> Dict[str, str]:
    name = os.path.basename(path)
    if not os.path.exists(path):
        raise RunError("Die Fach-Mapping-Datei fehlt: %s\n\nBitte 'Fach_Mapping.csv' im Programmordner ablegen." % name
                       + _missing_file_advice(path))
    return _explained(path, _parse_fach_mapping)


def _parse_fach_mapping(path: str) -> Dict[str, str]:
    column_message = "Die Fach-Mapping-Datei benötigt die Spalten 'WinStupas' und 'Schulportal'."
    header, records = _mapping_header(path, column_message)
    if "WinStupas" not in header or "Schulportal" not in header:
        raise RunError(column_message)
    source_index = column_index(header, "WinStupas")
    target_index = column_index(header, "Schulportal")
    mapping: Dict[str, str] = {}
    for number, record in numbered_data_records(records):
        source = trim(value_of(record, source_index))
        target = trim(value_of(record, target_index))
        if not source and not target:
            continue
        if not source:
            raise RunError("Fach_Mapping.csv, Zeile %d: WinStupas-Bezeichnung fehlt." % number)
        if not target:
            raise RunError("Fach_Mapping.csv, Zeile %d: Schulportal-Bezeichnung fehlt." % number)
        if source in mapping:
            raise RunError("Fach_Mapping.csv, Zeile %d: doppelter WinStupas-Eintrag %s." % (number, quoted(source)))
        mapping[source] = target
    _check_closed_quotes(path, records)
    if not mapping:
        raise RunError("Fach_Mapping.csv enthält keine Fachzuordnungen.")
    return mapping


def load_tutorien_config(path: str) -> Dict[str, List[str]]:
    name = os.path.basename(path)
    if not os.path.exists(path):
        raise RunError("Die Tutorien-Mapping-Datei fehlt: %s\n\nBitte '%s' im Programmordner ablegen." % (name, name)
                       + _missing_file_advice(path))
    return _explained(path, _parse_tutorien_config)


def _parse_tutorien_config(path: str) -> Dict[str, List[str]]:
    column_message = "Die Tutorien-Konfiguration benötigt die Spalten 'Bereich' und 'Tutorium'."
    header, records = _mapping_header(path, column_message)
    if "Bereich" not in header or "Tutorium" not in header:
        raise RunError(column_message)
    area_index = column_index(header, "Bereich")
    tutor_index = column_index(header, "Tutorium")
    table: Dict[str, List[str]] = {area: [] for area in AREAS}
    for number, record in numbered_data_records(records):
        area = trim(value_of(record, area_index))
        tutor = trim(value_of(record, tutor_index))
        if not area and not tutor:
            continue
        if area not in table:
            raise RunError("Tutorien-Konfiguration, Zeile %d: unbekannter Bereich %s." % (number, quoted(area)))
        if not tutor:
            raise RunError("Tutorien-Konfiguration, Zeile %d: Tutorium fehlt." % number)
        if tutor in table[area]:
            continue
        table[area].append(tutor)
    _check_closed_quotes(path, records)
    return table


# ---------------------------------------------------------------------------
# Field rules

STUNDEN_MAPPING = {
    "1": "0/1", "2": "1", "3": "2", "4": "2/3", "5": "3", "6": "4", "7": "4/5", "8": "5",
    "9": "6", "10": "6/7", "11": "6/7", "12": "7", "13": "8", "14": "9", "15": "10",
}
PAUSEN_SLOTS = frozenset(["1", "4", "7", "10", "11"])
BRANCH_LETTERS = frozenset("FGHR")


def rewrite_stunde(value: Optional[str]) -> str:
    slot = trim(value)
    if slot not in STUNDEN_MAPPING:
        raise RunError("Unbekannte Stundennummer: " + quoted(slot))
    return STUNDEN_MAPPING[slot]


def stunden_art(value: Optional[str]) -> str:
    return "Pausenaufsicht" if trim(value) in PAUSEN_SLOTS else "Stunde"


def build_oberstufen_klassen(area: str, tutorien: Dict[str, List[str]]) -> str:
    groups = tutorien.get(area, [])
    if not groups:
        raise RunError("Für %s sind keine Oberstufen-Tutorien hinterlegt." % area)
    return ",".join([area] + groups)


def rewrite_einzelklasse(value: Optional[str], tutorien: Dict[str, List[str]]) -> str:
    klasse = trim(value)
    t = tables()
    if not klasse:
        return ""
    if klasse in AREAS:
        return build_oberstufen_klassen(klasse, tutorien)
    if len(klasse) == 2 and klasse[0] in BRANCH_LETTERS and t.is_digit(klasse[1]):
        return "0" + klasse[1] + klasse[0]
    if (len(klasse) == 3 and klasse[0] in BRANCH_LETTERS and t.is_digit(klasse[1])
            and t.is_letter(klasse[2])):
        return "0" + klasse[1] + klasse[0] + klasse[2]
    if (len(klasse) == 4 and klasse[0] in BRANCH_LETTERS and klasse[1:3] == "10"
            and t.is_letter(klasse[3])):
        return "10" + klasse[0] + klasse[3]
    return klasse


def rewrite_klassen(value: Optional[str], tutorien: Dict[str, List[str]]) -> str:
    klassen = trim(value)
    if not klassen:
        return ""
    return ",".join(rewrite_einzelklasse(item, tutorien) for item in klassen.split(","))


def rewrite_fach(value: Optional[str], mapping: Dict[str, str], unknown: Optional[set] = None) -> str:
    fach = trim(value)
    if not fach:
        return ""
    if fach in mapping:
        return mapping[fach]
    if unknown is not None:
        unknown.add(fach)
    return fach


def unknown_fach_order(names) -> List[str]:
    t = tables()
    # Lower-cased forms first; names with equal lower-cased forms by their own code points.
    return sorted(names, key=lambda name: (t.to_lower(name), name))


# ---------------------------------------------------------------------------
# Conversion run

SPH_FIELDS = ["Id", "Art", "Lehrerkuerzel", "Fach", "Kurs", "Raum", "Wochentag", "Stunde", "Woche", "Klassen"]


def unclosed_quote_message(number: int) -> str:
    return ("Zeile %d: Ein Wert beginnt mit einem Anführungszeichen, das nirgends geschlossen wird. "
            "Alle folgenden Zeilen der Datei wären in diesem Wert verschwunden. "
            "Bitte das Anführungszeichen in der WinStupas-Datei prüfen." % number)


@dataclass
class Conversion:
    count: int
    warnings: List[str]
    output: bytes


def convert_file(input_path: str, output_path: str, tutorien_path: str, fach_path: str,
                 named_as_folder: bool = False) -> Conversion:
    tutorien = load_tutorien_config(tutorien_path)
    mapping = load_fach_mapping(fach_path)
    data = read_file_bytes(input_path)
    text, _ = decode_bytes(data)
    records = parse_csv(text)
    header = normalize_header(records[0].values) if records else []
    try:
        teacher = validate_winstupas_header(header)
    except RunError as exc:
        # After the refusal: what the file is, where its bytes tell.
        paragraph = kind_paragraph(file_kind(data), mapping=False)
        if paragraph:
            raise RunError(exc.message + "\n\nDie Datei" + paragraph)
        raise

    # Once the header has been checked the output file is created: a folder that does not exist
    # (or a name that is a folder) makes the run fail with the platform's text.
    out_dir = os.path.dirname(output_path) or "."
    if not os.path.isdir(out_dir) or os.path.isdir(output_path):
        raise platform_failure("output not creatable: " + output_path)
    # "-o res.csv/" (or "res.csv/.") names a folder, as the shell's ">" takes it: an existing file of
    # that name is refused, not replaced, and so is a name that nothing bears yet.
    if named_as_folder:
        # The message names the output as the program shows it; its exact form is the program's.
        raise platform_failure("output named as a folder is no folder: " + output_path)

    index = {name: column_index(header, name) for name in WINSTUPAS_REQUIRED + [teacher]}
    seen_ids: set = set()
    unknown: set = set()
    warnings: List[str] = []
    lines = [write_csv_line(SPH_FIELDS)]
    unclosed_at: Optional[int] = 1 if records and records[0].unclosed_quote else None
    for number, record in numbered_data_records(records):
        if record.unclosed_quote:
            unclosed_at = number
        fields = {name: value_of(record, index[name]) for name in index}
        record_id = trim(fields["Id"])
        warning = id_warning(number, record_id, seen_ids)
        if warning is not None:
            warnings.append(warning)
        lines.append(write_csv_line(sph_values(number, fields, teacher, mapping, unknown, tutorien)))
    if unknown:
        warnings.append("Nicht zugeordnete Fachbezeichnungen: " + ", ".join(unknown_fach_order(unknown)))
    if unclosed_at is not None:
        raise RunError(unclosed_quote_message(unclosed_at))
    return Conversion(len(lines) - 1, warnings, "".join(lines).encode("utf-8"))


def id_warning(number: int, record_id: str, seen_ids: set) -> Optional[str]:
    """The note for an empty or repeated Id, or None; a new Id is remembered."""
    if not record_id:
        return "Zeile %d: leere Id." % number
    if record_id in seen_ids:
        return "Zeile %d: doppelte Id %s." % (number, quoted(record_id))
    seen_ids.add(record_id)
    return None


def sph_values(number: int, fields: Dict[str, str], teacher: str, mapping: Dict[str, str],
               unknown: set, tutorien: Dict[str, List[str]]) -> List[str]:
    """The SPH record for the WinStupas record numbered `number`, in the order of SPH_FIELDS."""
    try:
        stunde = rewrite_stunde(fields["Stunde"])
    except RunError as exc:
        raise RunError("Zeile %d: %s" % (number, exc.message))
    return [
        trim(fields["Id"]),
        stunden_art(fields["Stunde"]),
        trim(fields[teacher]),
        rewrite_fach(fields["Fach"], mapping, unknown),
        trim(fields["Kurs"]),
        trim(fields["Raum"]),
        trim(fields["Wochentag"]),
        stunde,
        trim(fields["Woche"]),
        rewrite_klassen(fields["Klassen"], tutorien),
    ]


# ---------------------------------------------------------------------------
# Paths

def normal_form(path: str) -> str:
    absolute = path.startswith("/")
    parts = [p for p in path.split("/") if p not in ("", ".")]
    joined = "/".join(parts)
    return "/" + joined if absolute else joined


def split_extension(name: str) -> Tuple[str, str]:
    leading = len(name) - len(name.lstrip("."))
    dot = name.rfind(".")
    if dot < leading:
        return name, ""
    return name[:dot], name[dot:]


def names_a_folder(given: str) -> bool:
    """An output name that ends in a separator, or in "." or ".." after one, names a folder."""
    return given != "" and given.rpartition("/")[2] in ("", ".", "..")


def derived_output(input_path: str) -> str:
    """{stem}_SPH.csv in the folder of the input, in normal form."""
    norm = normal_form(input_path)
    folder, slash, name = norm.rpartition("/")
    stem, _ = split_extension(name)
    out_name = stem + "_SPH.csv"
    if not slash:
        return out_name
    return folder + "/" + out_name


# ---------------------------------------------------------------------------
# Command line

@dataclass
class CommandLine:
    kind: str  # "run", "help", "usage", "gui"
    input: Optional[str] = None
    output: Optional[str] = None
    warnings: bool = False  # -w/--warnungen: each warning on a line of its own


_NEGATIVE_NUMBER = re.compile(r"-\d+|-\d*\.\d+")


def _is_negative_number(arg: str) -> bool:
    return _NEGATIVE_NUMBER.fullmatch(arg) is not None


def _looks_like_option(arg: str) -> bool:
    return arg.startswith("-") and arg != "-" and not _is_negative_number(arg)


def _output_option(arg: str) -> Tuple[bool, Optional[str]]:
    """Whether the option `arg` is the output option (-o, or a prefix of --output from --o on),
    and the value attached to it (-oX, -o=X, --output=X), or None when the next argument is
    the value."""
    if arg.startswith("--"):
        name, eq, value = arg.partition("=")
        if not (len(name) >= 3 and "--output".startswith(name)):
            return False, None
        return True, (value if eq else None)
    if arg.startswith("-o"):
        rest = arg[2:]
        if not rest:
            return True, None
        return True, (rest[1:] if rest.startswith("=") else rest)
    return False, None


def parse_command_line(args: List[str]) -> CommandLine:
    """Arguments are read from left to right. The help option ends the reading as soon as
    it is reached. A known option used wrongly is a usage error at once: an output option
    whose value is missing (the end of the arguments, or a next argument that is itself an
    option, "--" included) and a help option with a value attached. Unknown options and a
    second input are usage errors only once all arguments are read, so that a later help
    option still shows the help."""
    positional: List[str] = []
    output: Optional[str] = None
    warnings = False
    faulty = False
    i = 0
    options_done = False
    while i < len(args):
        arg = args[i]
        i += 1
        if options_done or not _looks_like_option(arg):
            positional.append(arg)
            continue
        if arg == "--":
            options_done = True
            continue
        if arg == "-h" or (arg.startswith("--h") and "--help".startswith(arg)):
            return CommandLine("help")
        if arg.startswith("-h") or (arg.startswith("--h") and "--help".startswith(arg.partition("=")[0])):
            return CommandLine("usage")  # the help option takes no value (-hx, -h=x, --help=x)
        if arg == "-w" or (arg.startswith("--w") and "--warnungen".startswith(arg)):
            warnings = True
            continue
        is_output, inline = _output_option(arg)
        if not is_output:
            faulty = True
            continue
        if inline is not None:
            output = inline
        elif i < len(args) and not _looks_like_option(args[i]):
            output = args[i]
            i += 1
        else:
            return CommandLine("usage")
    if faulty or len(positional) > 1:
        return CommandLine("usage")
    if not positional:
        return CommandLine("gui", output=output)
    return CommandLine("run", input=positional[0], output=output, warnings=warnings)


@dataclass
class Outcome:
    """Predicted result of one program start.

    kind: "ok", "error" (fixed message), "platform" (program's own message),
    "usage" (exit 2), "help" (exit 0, help text on stdout), "gui".
    """
    kind: str
    status: int
    stdout: bytes = b""
    stderr: Optional[bytes] = b""
    output_path: Optional[str] = None
    output_bytes: Optional[bytes] = None
    count: Optional[int] = None  # records converted
    warnings: List[str] = field(default_factory=list)
    message: Optional[str] = None
    detail: str = ""  # what kind of platform failure is expected
    head: str = ""  # what a platform failure's message begins with, after "FEHLER: "
    tail: str = ""  # what it ends with (before the line end)


def run_command_line(args: List[str], cwd: str, program_dir: str) -> Outcome:
    """Predicts one start of the program with `args` in folder `cwd`, the
    mapping files being looked for in `program_dir`."""
    cmd = parse_command_line(args)
    if cmd.kind == "help":
        return Outcome("help", 0, stderr=b"")
    if cmd.kind == "usage":
        return Outcome("usage", 2, stdout=b"")
    if cmd.kind == "gui":
        return Outcome("gui", 0)
    # Paths from the command line are used in normal form.
    source = normal_form(cmd.input)
    output = normal_form(cmd.output if cmd.output is not None else derived_output(cmd.input))

    def at(path: str) -> str:
        return path if os.path.isabs(path) else os.path.join(cwd, path)

    try:
        result = convert_file(at(source), at(output),
                              os.path.join(program_dir, TUTORIEN_CONFIG_FILENAME),
                              os.path.join(program_dir, FACH_MAPPING_FILENAME),
                              named_as_folder=cmd.output is not None and names_a_folder(cmd.output))
    except RunError as exc:
        if exc.message is None:
            return Outcome("platform", 1, stdout=b"", stderr=None, detail=exc.detail, head=exc.head, tail=exc.tail)
        return Outcome("error", 1, stdout=b"", stderr=("FEHLER: " + exc.message + "\n").encode("utf-8"),
                       message=exc.message)
    out = "OK: %d Datensätze konvertiert.\nAusgabe: %s\n" % (result.count, output)
    if result.warnings:
        out += "WARNUNGEN: %d\n" % len(result.warnings)
    if cmd.warnings:
        out += "".join("- %s\n" % shown(warning) for warning in result.warnings)
    return Outcome("ok", 0, stdout=out.encode("utf-8"), stderr=b"", output_path=output,
                   output_bytes=result.output, count=result.count, warnings=result.warnings)


if __name__ == "__main__":
    # Prediction for one command line: sph_model.py PROGRAM_FOLDER [ARGUMENT...], run in the
    # folder the program would run in.
    import sys
    outcome = run_command_line(sys.argv[2:], os.getcwd(), sys.argv[1])
    sys.stdout.buffer.write(outcome.stdout or b"")
    if outcome.kind == "platform":
        sys.stderr.write("FEHLER: <Meldung des Systems: %s>\n" % outcome.detail)
    elif outcome.stderr:
        sys.stderr.buffer.write(outcome.stderr)
    if outcome.kind == "ok":
        sys.stderr.write("(Ausgabedatei %s, %d Bytes; Warnungen: %r)\n"
                         % (outcome.output_path, len(outcome.output_bytes), outcome.warnings))
    sys.exit(outcome.status)
