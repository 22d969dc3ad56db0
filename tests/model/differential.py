#!/usr/bin/env python3
"""Randomised differential test: kalvero-konverter against the reference model.

Usage: differential.py EXECUTABLE [--probe WARNINGS_PROBE] [--cases N] [--seed S] [--jobs J] [--keep]
                       [--windows [--emulator COMMAND]]

Every case writes random mapping files into a private program folder (which
holds a copy of the executable), a random WinStupas export into a working
folder, and starts the program with a random command line. The same case is
handed to the reference model in sph_model.py. Compared are: exit status,
standard output, standard error (exactly for messages with fixed text, by the
"FEHLER: " prefix for failures of the platform), the output file's bytes and
that no other file in the working folder appears, disappears or changes.

The command line prints only the number of warnings. With --probe, every case that
the model expects to convert is run once more through warnings_probe (the engine's
convert_file with the same export and explicit mapping files), and the warning texts
themselves, the record count and the file written must match the model as well.

With --windows the executable is the Windows program, started through the emulator
command (Wine) when one is given. Cases that Windows cannot have are not drawn there:
symbolic links (to the program, a mapping file or the output), permission bits of the
files, and names ending in a dot. The program names paths in Windows form, with
backslashes: the model's paths in the "Ausgabe:" line and inside „…“ of a message are
compared so. Absolute paths are spelled as the Windows program sees the folder.

On disagreement the first few cases are shrunk to small reproducers, printed
and saved into a temporary folder whose path is printed; the exit status is 1.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass, field, replace
from typing import Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sph_model as model  # noqa: E402

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULT_FACH = os.path.join(REPO, "config", "Fach_Mapping.csv")
DEFAULT_TUTORIEN = os.path.join(REPO, "config", "GOS_Tutorien_Mapping.csv")

# A mapping file entry: bytes to write, None for "no such file", DIRECTORY for a folder of
# that name, or DANGLING for a symbolic link that points nowhere.
DIRECTORY = "<directory>"
DANGLING = "<dangling link>"

# Set by --windows: the program under test is the Windows program.
WINDOWS = False
# The command that starts a Windows program here (Wine), split into words; empty: started directly.
EMULATOR: List[str] = []


@dataclass
class Case:
    number: int
    fach: object
    tutorien: object
    input_name: Optional[str]  # path of the export inside the working folder, None: not created
    input_bytes: bytes
    args: List[str]
    preexisting: Dict[str, bytes] = field(default_factory=dict)  # further files placed before the run
    modes: Dict[str, int] = field(default_factory=dict)  # permission bits of pre-existing files
    links: Dict[str, str] = field(default_factory=dict)  # symbolic links placed before the run
    via_link: bool = False  # start the program through a symbolic link in a folder with other mapping files

    def to_json(self) -> dict:
        def enc(v):
            if v is None or isinstance(v, str):
                return v
            return v.decode("latin-1")
        return {
            "number": self.number,
            "args": self.args,
            "input_name": self.input_name,
            "input_bytes_latin1": self.input_bytes.decode("latin-1"),
            "fach_latin1": enc(self.fach),
            "tutorien_latin1": enc(self.tutorien),
            "preexisting_latin1": {k: v.decode("latin-1") for k, v in self.preexisting.items()},
            "via_link": self.via_link,
            "modes": self.modes,
            "links": self.links,
        }


# ---------------------------------------------------------------------------
# Random generation

TRIM_SAMPLES = ["\t", "\n", "\r", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x1f", " ", " ", " ", "\x85", "\xa0",
                "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2008", "\u2009",
                "\u2007", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]
TRIM_SAMPLES_1252 = [" ", " ", " ", "\t", "\n", "\r", "\xa0", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x1f"]
NOT_TRIMMED = ["\u200b", "\u00ad", "\ufeff", "\u180e", "\u2060", "\x00", "\x1b"]
NOT_TRIMMED_1252 = ["\u00ad"]

OTHER_DIGITS = ["\u0663", "\u06f7", "\u0967", "\uff13", "\u00b2", "\u00b3", "\u00b9", "\u2460", "\u2075",
                "\u2083", "\u1369", "\U0001d7d8", "\U00010d43", "\U00011bf2", "\U00016134", "\U00016d75",
                "\U0001e5f3", "\U0001ccf4"]
NOT_DIGITS = ["\u00bd", "\u216b", "\u2155", "\u0f33", "\u3007", "a", "\u0308", "O", "\u00bc"]
LETTERS = ["a", "b", "z", "B", "\u00e4", "\u00df", "\u01c5", "\u02b0", "\u00aa", "\u4e2d", "\u03c9",
           "\ua7cb", "\U00010d50", "\u1c89", "\u0431", "\u00c4"]
NOT_LETTERS = ["\u0308", "1", "_", "-", "\u00b2", "\u200b", ".", "\u2163", "\U00010d40"]
LETTERS_1252 = ["a", "b", "z", "B", "\u00e4", "\u00df", "\u00aa", "\u00c4", "\u0161", "\u0152", "\u00ba"]
AREAS = ["E1/E2", "Q1/Q2", "Q3/Q4"]

DEFAULT_FACH_KEYS = ["De", "Ma", "En", "Fr", "La", "Spa", "Bio", "Ch", "Ph", "Inf", "Ek", "Ge", "PoWi", "Rel",
                     "KRel", "Eth", "Ku", "Mu", "Sp", "DS", "AL", "NaWi", "GL", "Fö", "KL", "Aufs"]
UNMAPPED_NAMES = ["Zeichnen", "Ökonomie", "ökonomie", "bio", "BIO", "Ast", "ast", "Ch2", "Übung", "übung",
                  "Äthik", "zz", "Z", "İnfo", "i\u0307nfo", "Ǆemal", "ǆemal", "\U00010d50x", "\U00010d70x",
                  "\ua7cbx", "\ua7ccx", "Straße", "STRASSE", "ﬁlm", "Film", "Σigma", "σigma", "Ωmega",
                  "\u00c5ngstr", "\u212bngstr", "å", "Mathe;Plus", 'Zitat"x', "a\u200bb", "b\u00adc"]
UNMAPPED_NAMES_1252 = ["Zeichnen", "Ökonomie", "ökonomie", "bio", "BIO", "Ast", "ast", "Übung", "übung",
                       "zz", "Z", "Straße", "STRASSE", "Œuvre", "œuvre", "Šach", "šach", "Ÿ", "ÿ", "Mathe;Plus",
                       'Zitat"x', "ÀÁ", "àá", "µ", "b\u00adc"]
WORD_CHARS = list("abcdefgXYZ0123456789-_/.äöüÄÖÜß€") + ["\u2013", "\u2026", "\u00b7"]
WORD_CHARS_UNICODE = ["\u4e2d", "\u0431", "\U0001f600", "\u0308", "\u200b", "\u2028", "\x00", "\x01", "\x7f",
                      "\\", "\ue000", "\U000e0001", "\u0378", "\U00010d50", "\u1c89"]
# Characters for values that messages show in quoted form: every escaped category
# (Cc, Cf, Cn, Co, Zs, Zl, Zp), quotes, backslash, and characters that stand as they are.
ODD_CHARS = ["\x00", "\x01", "\x1b", "\x7f", "\x9f", "\t", "\n", "\r", "\x0b", "\xa0", "\xad",
             "\u0600", "\u200b", "\u200e", "\u2028", "\u2029", "\u202f", "\u3000", "\ufeff", "\ufff9",
             "\ue000", "\uf8ff", "\U000f0000", "\U0010fffd", "\u0378", "\uffff", "\U000e0001", "\U0001fffe",
             "\U000e0080", "\U00010d40", "\U00010d50", "\u1c89", "\u0891", "\U0001d173", "'", '"', "\\",
             " ", "x", "\u00e4", "\u0308", "\u4e2d", "\U0001f600", "\u2013", "\u20ac", "\x85", "\u1680",
             "\u180e", "\u00b2", "1", "\uff11"]
ODD_CHARS_1252 = ["\x00", "\x01", "\x1b", "\x7f", "\t", "\n", "\r", "\xa0", "\xad", "'", '"', "\\", " ", "x",
                  "\u00e4", "\u2013", "\u20ac", "\u2026", "\u00b2", "1", "\u0152", "\u02dc"]
SPECIAL_CHARS = [";", '"', "\n", "\r", "\r\n", "'", "\\", ";;", '""']

# Unmapped subject names for the list in the last warning, which is ordered by the full lower-case
# mapping and then by the names' own code points: names that differ only in letter case, names
# that begin with umlauts and other non-ASCII letters, letters whose lower-case form is special
# (İ becomes i + U+0307, Kelvin, Ångström and Ohm signs become k, å and ω, Cherokee capitals land far
# above their own code points), letters new in Unicode 16, names equal up to a prefix, and pairs
# whose order by code points differs from their order by UTF-16 code units (U+E000..U+FFFF against
# characters above U+FFFF).
TRICKY_NAMES = [["Bio", "bio", "BIO", "bIO", "Bio2", "Bi", "BİO", "bi\u0307o"], ["Ch", "ch", "CH", "Ch2", "Ch "],
                ["Ä", "ä", "A", "a", "Z", "z", "Zz", "Ärger", "ärger", "A\u0308rger", "İ", "i\u0307", "ia"],
                ["Öl", "öl", "Übung", "Ü", "ü", "Ølwerk", "Ærø", "Þorn", "þorn", "Ÿ", "ÿ", "y", "zoo"],
                ["ß", "ẞ", "ss", "SS", "Straße", "STRASSE", "Strasse"],
                ["İ", "i\u0307", "İnfo", "i\u0307nfo", "Info", "info", "ia", "iz", "ı", "I", "i\u0308"],
                ["ΣΑΣ", "σας", "σασ", "XΣ", "xς", "ς"], ["Σ", "σ", "Ω", "ω", "\u2126", "ΑΣΑ"],
                ["Ǆ", "ǅ", "ǆ", "ǅemal", "Ǉ", "ǈ", "ǉ", "dž", "DŽ"],
                ["\u212a", "k", "K", "\u212b", "å", "Å", "ﬁlm", "film", "FILM", "fj"],
                ["\u216b", "\u217b", "\u24b6", "\u24d0", "\uff21", "\uff41", "\U00010400", "\U00010428",
                 "\u13a0", "\uab70", "\u1c90", "\u10d0"],
                ["\u1c89", "\u1c8a", "\ua7cb", "\u0264", "\ua7cc", "\ua7cd", "\ua7da", "\ua7db", "\ua7dc",
                 "\u019b", "\U00010d50", "\U00010d70", "\U00010d50x", "\U00010d70x", "\U00016ea0"],
                ["\ue000", "\uf8ff", "\U000f0000", "\uffff", "\U0001f600", "\u4e2d", "\U00020000",
                 "\ufb01", "\uff5e", "\U00010000"],
                ["x\u200by", "\ufeffx", "b\u00adc", "a, b", "a,b", "Mathe;Plus", 'Zitat"x', "it's", "\\",
                 "x\x01", "Ge\u00a0Ma", "a\u3000b", "a b", "a\tb"]]
TRICKY_NAMES_1252 = [["Bio", "bio", "BIO", "bIO", "Bio2", "Bi"], ["Ch", "ch", "CH", "Ch2"],
                     ["Ä", "ä", "A", "a", "Z", "z", "Zz", "Ärger", "ärger"],
                     ["Öl", "öl", "Übung", "Ü", "ü", "Ølwerk", "Ærø", "Þorn", "þorn", "Ÿ", "ÿ", "y", "zoo"],
                     ["ß", "ss", "SS", "Straße", "STRASSE", "Strasse"],
                     ["Œuvre", "œuvre", "Š", "š", "Ž", "ž", "µ", "Å", "å", "ª", "º", "ƒ", "€", "I", "i"],
                     ["a, b", "Mathe;Plus", 'Zitat"x', "it's", "\\", "b\u00adc", "x\x01", "Ge\u00a0Ma"]]
# Pieces of Ids for the "doppelte Id" warning, which shows the Id in quoted form: quotes, backslash,
# escaped control, format, unassigned, private-use and separator characters, characters above
# U+FFFF, and characters that stand as they are. Trimmed characters only ever stand inside.
ID_EDGE = ["x", "7", "'", '"', "\\", "\u200b", "\ufeff", "\u00ad", "\ue000", "\x00", "\x01", "\x7f",
           "\u0378", "\U0001f600", "\U00010d50", "\u1c89", "\U000e0001", "\U00016ea0", "\u00e4", "\u0308",
           "\U0010fffd", "\U0001d173", "\U00020000"]
ID_INNER = ID_EDGE + ["\t", "\n", "\r", "\r\n", "\x0b", "\x1b", "\x85", "\x9f", "\xa0", " ", "\u1680",
                      "\u2000", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u200e", "\u0600",
                      "\ufff9", "\uf8ff", "\U000f0000", "\U0010fffd", "\uffff", "\ufffe", "\U0001fffe",
                      "\U000e0080", "\U0010ffff", "\U0002fffe", "\U00020000", "\U0001ccf4", "\U00010d40",
                      "\u0891", "\U0001d173", ";", '""', "\\\\", "\u2013", "\u20ac", "\u4e2d"]
# Ids that look like numbers, but only some of them are the same Id.
NUMBERISH_IDS = ["0", "00", "7", "07", "007", "17", "017", "+17", "17.0", "1e1", "10", "67108863", "67108864",
                 "99999999", "100000000", "4294967313", "18446744073709551633"]
NUMBERISH_IDS_UNICODE = ["\uff11\uff17", "\u0661\u0667", "\U0001d7cf\U0001d7d5", "\u00b9\u2077"]
ID_EDGE_1252 = ["x", "7", "'", '"', "\\", "\u00ad", "\x00", "\x01", "\x7f", "\u00e4", "\u20ac"]
ID_INNER_1252 = ID_EDGE_1252 + ["\t", "\n", "\r", "\x0b", "\x1b", "\xa0", " ", ";", "\u2013", "\u0152"]


class Generator:
    def __init__(self, rng: random.Random):
        self.r = rng
        # In a case that focuses on the warning texts, Ids repeat and subject names miss the
        # mapping more often, and fewer records end the run early.
        self.focus = False
        self.tricky: List[str] = []  # the unmapped subject names of a focused case

    def chance(self, p: float) -> bool:
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    # -- small pieces ------------------------------------------------------
    def pad(self, text: str, latin: bool, p: float = 0.25) -> str:
        pool = TRIM_SAMPLES_1252 if latin else TRIM_SAMPLES
        if self.chance(p):
            text = "".join(self.pick(pool) for _ in range(self.r.randint(1, 3))) + text
        if self.chance(p):
            text = text + "".join(self.pick(pool) for _ in range(self.r.randint(1, 3)))
        return text

    def word(self, latin: bool, max_len: int = 6) -> str:
        pool = WORD_CHARS if latin else WORD_CHARS + WORD_CHARS_UNICODE
        chars = [self.pick(pool) for _ in range(self.r.randint(0, max_len))]
        if self.chance(0.15):
            chars.insert(self.r.randint(0, len(chars)), self.pick(SPECIAL_CHARS))
        if self.chance(0.05):
            chars.insert(self.r.randint(0, len(chars)), self.pick(NOT_TRIMMED_1252 if latin else NOT_TRIMMED))
        return self.pad("".join(chars), latin)

    def odd(self, latin: bool) -> str:
        pool = ODD_CHARS_1252 if latin else ODD_CHARS
        return "".join(self.pick(pool) for _ in range(self.r.randint(1, 5)))

    def digit(self, latin: bool) -> str:
        if self.chance(0.75):
            return str(self.r.randint(0, 9))
        if latin:
            return self.pick(["\u00b2", "\u00b3", "\u00b9", "\u00bd", "\u00bc"])
        return self.pick(OTHER_DIGITS + NOT_DIGITS)

    def letter(self, latin: bool) -> str:
        if self.chance(0.7):
            return self.pick("abcdefABC")
        if latin:
            return self.pick(LETTERS_1252 + ["1", "_", "\u00b2", "-"])
        return self.pick(LETTERS + NOT_LETTERS)

    # -- column values -----------------------------------------------------
    def klasse(self, latin: bool, areas_ok: bool) -> str:
        branch = self.pick("FGHR") if self.chance(0.9) else self.pick("fgharQEX")
        kind = self.r.random()
        if kind < 0.3:
            k = branch + self.digit(latin)
        elif kind < 0.55:
            k = branch + self.digit(latin) + self.letter(latin)
        elif kind < 0.7:
            k = branch + ("10" if self.chance(0.7) else self.pick(["11", "12", "1O", "\u0661\u0660", "01"])) + \
                (self.letter(latin) if self.chance(0.85) else "")
        elif kind < 0.78:
            k = self.pick(AREAS) if areas_ok else self.pick(["Q1", "E1/E2a", "q1/q2", "Q1/Q3"])
        elif kind < 0.85:
            k = self.pick(["G10", "G11a", "5a", "g5", "Q1", "E1/E2a", "R7B", "H10", "Q1/Q2 ", "G5\u0308",
                           "G5a\u0308", "G\u00b2", "G\u00bd", "R7\u00e4", "H10\u00df", "F9a", "R10b",
                           "G 5", "G5 a", ""])
        else:
            k = self.word(latin, 4)
        return self.pad(k, latin, 0.2)

    def klassen(self, latin: bool, areas_ok: bool) -> str:
        if self.chance(0.08):
            return self.pad("", latin, 0.5)
        items = [self.klasse(latin, areas_ok) for _ in range(self.r.randint(1, 4))]
        if self.chance(0.1):
            items.insert(self.r.randint(0, len(items)), "")
        sep = self.pick([",", ",", ", ", " ,"])
        return sep.join(items)

    def stunde(self, latin: bool, bad_rate: float) -> str:
        if not self.chance(bad_rate):
            return self.pad(str(self.r.randint(1, 15)), latin, 0.15)
        weird = ["16", "0", "01", "", "   ", "1 0", "1.0", "+1", "-1", "10'", 'a"b', "x'y\"z", "\\", "\x00",
                 "\x7f\x01", "\t5\t7"]
        if not latin:
            weird += ["\uff11", "\u0661", "\u200b3", "\ufeff2", "\u216b", "\ue000", "\U000e0001",
                      "\u0378", "\U00010d40", "\u1c89", "\u2028x\u2029", "\u00a0x\u1680y", "\U0001f600",
                      "\ud7ff", "\uffff", "\U0010ffff", "3\u00ad", "a\u0308"]
        else:
            weird += ["3\u00ad", "\u00b2", "\u20ac", "\u00a0x"]
        if self.chance(0.5):
            return self.pad(self.odd(latin), latin, 0.3)
        return self.pad(self.pick(weird), latin, 0.3)

    def odd_ident(self, latin: bool) -> str:
        """An Id whose quoted form escapes or keeps unusual characters."""
        edge = ID_EDGE_1252 if latin else ID_EDGE
        inner = ID_INNER_1252 if latin else ID_INNER
        if self.chance(0.15):
            return self.pick(NUMBERISH_IDS + ([] if latin else NUMBERISH_IDS_UNICODE))
        middle = "".join(self.pick(inner) for _ in range(self.r.randint(0, 4)))
        value = self.pick(edge) + middle + (self.pick(edge) if self.chance(0.8) else "")
        if self.chance(0.25):
            # a single quote and no double quote: shown between double quotes
            value = value.replace('"', "")
            cut = self.r.randint(0, len(value))
            value = value[:cut] + "'" + value[cut:]
        return value

    def ident(self, latin: bool, seen: List[str]) -> str:
        roll = self.r.random()
        if self.focus:
            if roll < 0.3 and seen:
                return self.pad(self.pick(seen), latin, 0.3)
            if roll < 0.4:
                return self.pad("", latin, 0.4)
            if roll < 0.7:
                value = self.odd_ident(latin)
                seen.append(value)
                return self.pad(value, latin, 0.2)
            roll = 0.25 + 0.75 * self.r.random()
        if roll < 0.1 and seen:
            return self.pad(self.pick(seen), latin, 0.3)
        if roll < 0.17:
            return self.pad("", latin, 0.4)
        if roll < 0.25:
            return self.word(latin, 5)
        value = str(self.r.randint(1, 60))
        seen.append(value)
        return self.pad(value, latin, 0.15)

    def fach(self, latin: bool, keys: List[str]) -> str:
        roll = self.r.random()
        if self.focus and roll < 0.65 and self.tricky:
            return self.pad(self.pick(self.tricky), latin, 0.2)
        if roll < 0.55 and keys:
            k = self.pick(keys)
            if self.chance(0.1):
                k = k.lower() if self.chance(0.5) else k.upper()
            return self.pad(k, latin, 0.2)
        if roll < 0.65:
            return self.pad("", latin, 0.3)
        if roll < 0.9:
            return self.pad(self.pick(UNMAPPED_NAMES_1252 if latin else UNMAPPED_NAMES), latin, 0.2)
        return self.word(latin, 5)

    # -- files ---------------------------------------------------------------
    def line_end(self) -> str:
        return self.pick(["\r\n"] * 5 + ["\n"] * 3 + ["\r", "\n\r"])

    def field(self, value: str) -> str:
        """A value as a CSV field: quoted when it must be, sometimes also when it need not,
        now and then with characters after the closing quote."""
        needs = value.startswith('"') or any(c in value for c in ";\r\n")
        if needs or ('"' in value and self.chance(0.5)) or self.chance(0.08):
            text = '"' + value.replace('"', '""') + '"'
            if self.chance(0.06):
                text += self.pick(["x", " ", "'", 'a"b', "\u00a0", "\t", '"'])
            return text
        return value

    def serialize(self, rows: List[List[str]], unclosed: Optional[Tuple[int, int]] = None,
                  blank_rate: float = 0.08) -> str:
        out = []
        for i, row in enumerate(rows):
            if i > 0 and self.chance(blank_rate):
                out.append(self.pick(["\n", "\r\n", "\r", "\n\n", "\r\n\r\n"]))
            if isinstance(row, str):  # a raw line, written as it stands
                out.append(row)
                if i < len(rows) - 1 or self.chance(0.7):
                    out.append(self.line_end())
                continue
            fields = []
            for j, value in enumerate(row):
                if unclosed == (i, j):
                    fields.append('"' + value.replace('"', ""))
                else:
                    fields.append(self.field(value))
            out.append(";".join(fields))
            if i < len(rows) - 1 or self.chance(0.7):
                out.append(self.line_end())
        if self.chance(0.05):
            out.append(self.pick(["\n", "\r\n\r\n", "\n\n\n"]))
        return "".join(out)

    def unclosed_spot(self, rows, p: float) -> Optional[Tuple[int, int]]:
        """Where to open a quote that never closes, or None."""
        if not self.chance(p):
            return None
        i = self.r.randint(0, len(rows) - 1)
        if isinstance(rows[i], str):
            return None
        return i, self.r.randint(0, len(rows[i]) - 1)

    def encode(self, text: str, latin: bool, allow_bad: bool = True) -> bytes:
        roll = self.r.random()
        if latin:
            try:
                data = text.encode("cp1252")
            except UnicodeEncodeError:
                data = text.encode("utf-8")
            if allow_bad and self.chance(0.04):
                pos = self.r.randint(0, len(data))
                data = data[:pos] + bytes([self.pick([0x81, 0x8D, 0x8F, 0x90, 0x9D])]) + data[pos:]
            if self.chance(0.1):
                data = model.UTF8_BOM + data  # a mark in front of a file that is not UTF-8
            return data
        data = text.encode("utf-8", errors="surrogatepass")
        if roll < 0.25:
            data = model.UTF8_BOM + data
        elif roll < 0.3:
            data = model.UTF8_BOM * 2 + data
        elif roll < 0.36 and allow_bad:
            # one stray Windows-1252 byte turns the whole file into Windows-1252
            pos = self.r.randint(0, len(data))
            data = data[:pos] + bytes([self.pick([0xE4, 0xFC, 0xDF, 0x80, 0xA0, 0xC3])]) + data[pos:]
        elif roll < 0.38 and allow_bad:
            # overlong forms, an encoded surrogate, values above U+10FFFF, stray and cut-off sequences
            bad = self.pick([b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xf0\x80\x80\xaf", b"\xed\xa0\x80",
                             b"\xed\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xe2\x82",
                             b"\xf0\x9f\x98", b"\x80", b"\xbf", b"\xf8\x88\x80\x80\x80", b"\xfe", b"\xff"])
            if self.chance(0.5):
                data = data + bad
            else:
                pos = self.r.randint(0, len(data))
                data = data[:pos] + bad + data[pos:]
        return data

    def header_name(self, name: str, latin: bool, breaking: bool = False) -> str:
        if breaking and name:
            roll = self.r.random()
            if roll < 0.4 and not latin:
                return "\ufeff " + name  # stays " name" after normalisation
            if roll < 0.6:
                return name.lower() if name[0].isupper() else name.upper()
            if roll < 0.8 and name == "Lehrerkürzel" and not latin:
                return "Lehreru\u0308rzel"
            return self.pick(["\u200b", "\u00ad"]) + name
        roll = self.r.random()
        if roll < 0.12:
            name = self.pad(name, latin, 0.7)
        elif roll < 0.18 and not latin:
            name = self.pick(["\ufeff", "\ufeff\ufeff"]) + name
            if self.chance(0.5):
                name = self.pad(name, latin, 0.7)
        return name

    def winstupas(self, fach_keys: List[str], areas_ok: bool) -> bytes:
        latin = self.chance(0.25)
        # A few families of related names, so that relatives meet in one list.
        groups = TRICKY_NAMES_1252 if latin else TRICKY_NAMES
        self.tricky = [n for g in self.r.sample(groups, self.r.randint(1, 3)) for n in g]
        rare = 0.2 if self.focus else 1.0  # header faults and records that end the run
        names = self.column_names(latin, rare)
        broken = self.r.randrange(len(names)) if self.chance(0.06 * rare) else -1
        rows = [[self.header_name(n, latin, i == broken) for i, n in enumerate(names)]]
        seen_ids: List[str] = []
        bad_rate = 0.0 if self.focus and self.chance(0.8) else self.pick([0.0, 0.0, 0.01, 0.03, 0.1])
        record_count = self.r.choice([2, 3, 5, 8, 12, 20, 30] if self.focus else [0, 1, 2, 3, 5, 8, 12, 20])
        many_ids = False
        if self.chance(0.005):
            record_count = self.r.randint(1000, 1300)  # a count with four digits
        elif self.focus and self.chance(0.015):
            # Enough short Ids that are not plain numbers to make the table of Ids grow
            record_count, many_ids = self.r.randint(1500, 2500), True
        for _ in range(record_count):
            if self.chance(0.02 * rare):
                rows.append(self.pick(["   ", ";;;", '""', " ", ";", "\t"]))
                continue
            if many_ids:
                row = [self.short_value(kind, latin, seen_ids, fach_keys, record_count) for kind in names]
            else:
                row = [self.value(kind, latin, seen_ids, fach_keys, bad_rate, areas_ok) for kind in names]
            if self.chance(0.08 * rare):
                row = row[: self.r.randint(0, len(row))]
                if not row:
                    row = [""]
            elif self.chance(0.08):
                row += [self.word(latin) for _ in range(self.r.randint(1, 3))]
            rows.append(row)
        text = self.serialize(rows, self.unclosed_spot(rows, 0.01 if self.focus else 0.06))
        if self.chance(0.01 * rare):
            text = self.pick(["", "\n", "\r\n" + text, " \n" + text, ";;\n" + text])
        data = self.encode(text, latin, allow_bad=self.chance(rare))
        return self.wrong_kind(text, data) if self.chance(0.03 * rare) else data

    def wrong_kind(self, text: str, data: bytes) -> bytes:
        """What a spreadsheet program makes of the table: commas or tabs for ";", UTF-16 (Excel's
        "Unicode-Text"), or a workbook behind the name."""
        roll = self.r.random()
        if roll < 0.3:
            return data.replace(b";", self.pick([b",", b"\t"]))
        if roll < 0.65:
            big = self.chance(0.5)
            body = (text.replace(";", "\t") if self.chance(0.5) else text).encode(
                "utf-16-be" if big else "utf-16-le", errors="surrogatepass")
            mark = (b"\xfe\xff" if big else b"\xff\xfe") if self.chance(0.6) else b""
            return mark + body
        signature = b"PK\x03\x04" if roll < 0.85 else b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
        tail = bytes(self.r.randrange(256) for _ in range(self.r.randint(0, 60)))
        return signature + (tail if self.chance(0.7) else data)

    def column_names(self, latin: bool, rare: float) -> List[str]:
        """The intended column names of an export, shuffled: now and then one missing, the
        teacher column in one or both spellings or a wrong one, extra and doubled columns."""
        names = list(model.WINSTUPAS_REQUIRED)
        if self.chance(0.03 * rare):
            names.remove(self.pick(names))
        teacher_roll = self.r.random() * (0.93 if self.focus else 1.0)
        if teacher_roll < 0.45:
            names.append("Lehrerkuerzel")
        elif teacher_roll < 0.85:
            names.append("Lehrerkürzel")
        elif teacher_roll < 0.93:
            names += ["Lehrerkuerzel", "Lehrerkürzel"]
        elif teacher_roll < 0.97:
            names += ["Lehrkraftkürzel", self.pick(["Lehrerkuerzel", "Lehrerkürzel"])]
        else:
            names.append(self.pick(["Lehrkraftkürzel", "Lehrer", "Lehreru\u0308rzel" if not latin else "Lehrer"]))
        for _ in range(self.r.choice([0, 0, 1, 2])):
            names.append(self.pick(["Bemerkung", "Unterricht", "", "Gruppe", "id", "Lehrkraftkürzel", "Stunden"]))
        self.r.shuffle(names)
        if self.chance(0.15):
            dup = self.pick(names)
            names.insert(self.r.randint(0, len(names)), dup)
        return names

    def value(self, kind: str, latin: bool, seen_ids: List[str], fach_keys: List[str], bad_rate: float,
              areas_ok: bool) -> str:
        """A value for the column whose intended name is `kind`."""
        if kind == "Id":
            return self.ident(latin, seen_ids)
        if kind == "Stunde":
            return self.stunde(latin, bad_rate)
        if kind == "Klassen":
            return self.klassen(latin, areas_ok)
        if kind == "Fach":
            return self.fach(latin, fach_keys)
        if kind == "Wochentag":
            return (self.pad(self.pick(["Mo", "Di", "Mi", "Do", "Fr", "1", ""]), latin) if self.chance(0.8)
                    else self.word(latin))
        if kind == "Woche":
            return self.pad(self.pick(["A", "B", "", "AB"]), latin) if self.chance(0.8) else self.word(latin)
        return self.word(latin)

    def short_value(self, kind: str, latin: bool, seen_ids: List[str], fach_keys: List[str], record_count: int) -> str:
        """A value of a short record, so that the Ids outnumber what the size of the text suggests."""
        if kind == "Id":
            return "k%d" % self.r.randint(0, record_count) if self.chance(0.95) else self.ident(latin, seen_ids)
        if kind == "Stunde":
            return str(self.r.randint(1, 15))
        return "" if self.chance(0.97) else self.fach(latin, fach_keys)

    def stock_file(self, default_path: str, default_keys) -> Optional[Tuple[object, List[str]]]:
        """The bundled file, no file, a folder or a dangling link; None: generate one."""
        roll = self.r.random()
        if roll < 0.45:
            with open(default_path, "rb") as f:
                return f.read(), list(default_keys)
        if roll < 0.47:
            return None, []
        if roll < 0.475:
            return DIRECTORY, []
        if roll < 0.48:
            return DANGLING, []
        return None

    def mapping_columns(self, required: List[str], extras: List[str], extra_rate: float) -> List[str]:
        """The column names of a mapping file, shuffled: now and then an extra one, or a
        required one twice."""
        names = list(required)
        if self.chance(extra_rate):
            names.append(self.pick(extras))
        self.r.shuffle(names)
        if self.chance(0.1):
            names.insert(self.r.randint(0, len(names)), self.pick(required))
        return names

    def fach_mapping(self) -> Tuple[object, List[str]]:
        stock = self.stock_file(DEFAULT_FACH, DEFAULT_FACH_KEYS)
        if stock is not None:
            return stock
        latin = self.chance(0.25)
        names = self.mapping_columns(["WinStupas", "Schulportal"], ["Bemerkung", "", "Kommentar"], 0.5)
        if self.chance(0.04):
            i = self.r.randrange(len(names))
            names[i] = self.pick([" ", "\ufeff" if not latin else " "]) + names[i] if self.chance(0.5) else names[i].lower()
        rows = [names]
        keys: List[str] = []
        pool = (["Ma", "De", "En", "Bio", "bio", "Ch", "Fö", "Ökonomie", "Zeichnen", "Mu", "Sp", "Inf"]
                + (UNMAPPED_NAMES_1252 if latin else UNMAPPED_NAMES))
        err = self.chance(0.12)
        for _ in range(self.r.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10] * 3 + [1, 2, 3])):
            if self.chance(0.08):
                rows.append(self.pick(["   ", ";", ";;", " ; "]))
                continue
            src = self.pick(pool) if self.chance(0.9) else self.odd(latin)
            tgt = self.pick(["M", "D", "E", "BIO", "CH", "Ö", "x;y", 'q"q', "Neu", "K\u00fcnst"])
            if err and self.chance(0.2):
                choice = self.r.random()
                if choice < 0.3:
                    src = self.pad("", latin, 0.5)
                elif choice < 0.6:
                    tgt = self.pad("", latin, 0.5)
                elif keys:
                    src = self.pick(keys)
            elif src in keys:
                continue
            keys.append(model.trim(src))
            row = {}
            row["WinStupas"] = self.pad(src, latin)
            row["Schulportal"] = self.pad(tgt, latin)
            values = [row.get(n, self.word(latin, 3)) for n in names]
            if self.chance(0.015):
                values = values[: self.r.randint(1, len(values))]
            rows.append(values)
        text = self.serialize(rows, self.unclosed_spot(rows, 0.02), blank_rate=0.1)
        if self.chance(0.02):
            text = self.pick(["", "\n" + text, "\r\n" + text])
        data = self.encode(text, latin, allow_bad=self.chance(0.3))
        return (self.wrong_kind(text, data) if self.chance(0.02) else data), [k for k in keys if k]

    def tutorien(self) -> Tuple[object, List[str]]:
        stock = self.stock_file(DEFAULT_TUTORIEN, AREAS)
        if stock is not None:
            return stock
        latin = self.chance(0.25)
        names = self.mapping_columns(["Bereich", "Tutorium"], ["Bemerkung", "", "LUSD"], 0.4)
        if self.chance(0.04):
            i = self.r.randrange(len(names))
            names[i] = " " + names[i] if self.chance(0.5) else names[i] + " "
        rows = [names]
        filled = [a for a in AREAS if self.chance(0.75)]
        err = self.chance(0.1)
        for area in filled:
            for _ in range(self.r.randint(1, 3)):
                tutor = self.pick(["E-Tut1", "E-Tut2", "Q1a", "Q1b", "Q3a", "T;1", 'T"2', "Tüt", "G\u00e4",
                                   "x\u200by"] + (["\u4e2d", "\U00010d50"] if not latin else []))
                a = area
                if err and self.chance(0.2):
                    choice = self.r.random()
                    if choice < 0.4:
                        a = self.pick(["Q5/Q6", "", "q1/q2", "E1 /E2", "E1/E2\u200b", "Q'x", "\x01", self.odd(latin)])
                    else:
                        tutor = ""
                row = {"Bereich": self.pad(a, latin), "Tutorium": self.pad(tutor, latin)}
                values = [row.get(n, self.word(latin, 3)) for n in names]
                rows.append(values)
                if self.chance(0.1):
                    rows.append(self.pick(["   ", ";", " ; "]))
        body = rows[1:]
        self.r.shuffle(body)
        rows = rows[:1] + body
        text = self.serialize(rows, self.unclosed_spot(rows, 0.02), blank_rate=0.1)
        if self.chance(0.02):
            text = self.pick(["", "\n" + text])
        areas_ok = [a for a in filled]
        data = self.encode(text, latin, allow_bad=self.chance(0.3))
        return (self.wrong_kind(text, data) if self.chance(0.02) else data), areas_ok

    # -- command line ------------------------------------------------------
    INPUT_NAMES = ["plan.csv"] * 8 + ["Plan.CSV", "plan.2024.csv", "plan", ".csv", "plan.", "plan..csv",
                                      ".plan.csv", "stunden plan.csv", "pl\u00e4n.csv", "-5", "-1.5", "-",
                                      "a.b.c"]

    def command_line(self, workdir: str):
        """Returns (input file, arguments, pre-existing files, their permissions, symbolic links,
        whether the input file is created)."""
        input_file, spelled = self.input_path(workdir)
        needs_dashdash = spelled.startswith("-") and not (spelled == "-" or model._is_negative_number(spelled))
        opts, output_value = self.output_option(spelled, workdir)
        args = self.usage_faults(self.arranged(spelled, opts, needs_dashdash))
        out_path = model.normal_form(output_value if output_value is not None else model.derived_output(spelled))
        rel = os.path.relpath(os.path.normpath(os.path.join(workdir, out_path)), workdir)
        pre, modes, links = self.files_at_output(rel, input_file)
        exists = not self.chance(0.01) and input_file not in ("sub", "sub/deeper")
        return input_file, args, pre, modes, links, exists

    def input_path(self, workdir: str) -> Tuple[str, str]:
        """The export's path in the working folder, and how the command line spells it."""
        name = self.pick([n for n in self.INPUT_NAMES if not (WINDOWS and n.endswith("."))])
        folder = self.pick(["", "", "", "sub", "sub/deeper"])
        input_file = (folder + "/" + name) if folder else name
        if self.chance(0.01):
            input_file = self.pick(["sub", "sub/deeper"])  # a folder, not a file
        spelled = input_file
        roll = self.r.random()
        if roll < 0.1:
            spelled = "./" + input_file
        elif roll < 0.15 and folder:
            spelled = folder.replace("/", "//") + "//" + name
        elif roll < 0.2 and folder:
            spelled = folder + "/./" + name
        elif roll < 0.23:
            spelled = "sub/../" + input_file
        elif roll < 0.25:
            spelled = os.path.join(workdir, input_file)
        elif roll < 0.27:
            spelled = input_file + "/"
        return input_file, spelled

    OUTPUT_TARGETS = ["out.csv", "out/x.csv", "out//x.csv", "./res.csv", "out/./y.csv", "sub/../r.csv", "SELF",
                      "-dash.csv", "out.csv", "out/x.csv", "sub/deeper/z.csv", "Ergebnis.csv", "ABS", "res.csv/",
                      "out/.//w.csv"]

    def output_option(self, spelled: str, workdir: str) -> Tuple[List[List[str]], Optional[str]]:
        """Output options in one of their spellings (none in about half the cases), and the
        output path that counts."""
        if not self.chance(0.45):
            return [], None
        target = self.pick(self.OUTPUT_TARGETS + (["nodir/x.csv", "out", "out/"] if self.chance(0.2) else []))
        if target == "SELF":
            target = spelled
        elif target == "ABS":
            target = workdir + "/out//./abs.csv"
        form = self.r.random()
        if target.startswith("-"):
            o = ["-o" + target] if form < 0.5 else ["--output=" + target]
        elif form < 0.3:
            o = ["-o", target]
        elif form < 0.45:
            o = ["-o" + target]
        elif form < 0.55:
            o = ["-o=" + target]
        elif form < 0.7:
            o = ["--output=" + target]
        elif form < 0.8:
            o = ["--output", target]
        elif form < 0.9:
            o = [self.pick(["--o", "--ou", "--out", "--outp", "--outpu"]), target]
        else:
            o = [self.pick(["--o", "--outp"]) + "=" + target]
        opts = [["-o", "first.csv"]] if self.chance(0.1) else []  # the last output option counts
        return opts + [o], target

    def arranged(self, spelled: str, opts: List[List[str]], needs_dashdash: bool) -> List[str]:
        """The input and the options in one of the orders the program accepts."""
        options = [a for o in opts for a in o]
        if self.chance(0.2):
            options.insert(self.r.randint(0, len(options)), self.pick(["-w", "--warnungen", "--w", "--warn"]))
        if needs_dashdash or self.chance(0.08):
            return options + ["--", spelled]
        if self.chance(0.5):
            return [spelled] + options
        return options + [spelled]

    def usage_faults(self, args: List[str]) -> List[str]:
        """Now and then a usage error, a help request or an odd output value in the arguments."""
        roll = self.r.random()
        where = self.r.randint(0, len(args))
        if roll < 0.015:
            args = args + ["zweite.csv"]
        elif roll < 0.025:
            args.insert(where, self.pick(["-x", "--x", "---", "--outputx=a", "-O", "--hilfe", "-ho", "-h=",
                                          "--help=x", "--he=", "-1e5", "-5.", "-wx", "--warnungen=ja", "--wo"]))
            if self.chance(0.5):
                args.insert(self.r.randint(where + 1, len(args)), self.pick(["-h", "--help"]))
        elif roll < 0.035:
            if self.chance(0.4):
                args = args + [self.pick(["-o", "--output", "--outp"])]
            else:
                args[where:where] = [self.pick(["-o", "--output", "--ou"]), self.pick(["-x.csv", "--", "-h", "--help"])]
        elif roll < 0.05:
            args.insert(where, self.pick(["-h", "--help", "--he", "--h"]))
        elif roll < 0.06:
            args = args + ["-o", self.pick(["-5", "-", "-1.5"])]
        return args

    def files_at_output(self, rel: str, input_file: str):
        """What stands at the output path `rel` before the run: an older file (with its
        permissions), a symbolic link to a file elsewhere, or nothing."""
        pre: Dict[str, bytes] = {}
        modes: Dict[str, int] = {}
        links: Dict[str, str] = {}
        if self.chance(0.2) and rel != os.path.normpath(input_file) and not rel.startswith(".."):
            if rel.split("/")[0] in ("", "out", "sub") or "/" not in rel:
                if not rel.startswith("nodir") and rel not in ("out", "sub"):
                    pre[rel] = b"ALT\r\nvorher\r\n"
                    if self.chance(0.3):
                        modes[rel] = self.pick([0o600, 0o640, 0o664, 0o604])
        elif self.chance(0.03) and "/" not in rel and rel != os.path.normpath(input_file) and rel != "out":
            links[rel] = "out/ziel.csv"
            pre["out/ziel.csv"] = b"ALT\r\n"
            modes["out/ziel.csv"] = 0o640
        return pre, modes, links

    def case(self, number: int, workdir: str) -> Case:
        self.focus = self.chance(0.35)
        tut_bytes, areas_ok = self.tutorien()
        fach_bytes, keys = self.fach_mapping()
        if self.focus and self.chance(0.6):
            with open(DEFAULT_TUTORIEN, "rb") as f:
                tut_bytes, areas_ok = f.read(), list(AREAS)
        if self.focus and self.chance(0.4):
            with open(DEFAULT_FACH, "rb") as f:
                fach_bytes, keys = f.read(), list(DEFAULT_FACH_KEYS)
        if self.chance(0.01):
            tut_bytes, fach_bytes = None, self.pick([None, DANGLING])  # both files missing
        areas_allowed = self.chance(0.7) and (len(areas_ok) == 3 or (not self.focus and self.chance(0.3)))
        data = self.winstupas(keys, areas_allowed)
        input_file, args, pre, modes, links, exists = self.command_line(workdir)
        if WINDOWS:
            # Neither links nor permission bits on Windows; a link that points nowhere becomes
            # a missing file.
            modes, links = {}, {}
            fach_bytes = None if fach_bytes == DANGLING else fach_bytes
            return Case(number, fach_bytes, tut_bytes, input_file if exists else None, data, args, pre, modes, links,
                        via_link=False)
        return Case(number, fach_bytes, tut_bytes, input_file if exists else None, data, args, pre,
                    modes, links, via_link=self.chance(0.05))


# ---------------------------------------------------------------------------
# Running

@dataclass
class Probed:
    """What warnings_probe reported for the same conversion, run through the engine."""
    status: int
    count: Optional[int] = None
    warnings: Optional[List[bytes]] = None  # None: the probe failed or its output was garbled
    message: Optional[bytes] = None  # failure message
    output: Optional[bytes] = None  # the file it wrote, None if none
    raw: bytes = b""


def parse_probe(status: int, out: bytes) -> Probed:
    """Reads the probe's framing: "ok COUNT N\n" and N times "LENGTH\nBYTES\n", or
    "error LENGTH\nBYTES\n". Anything else leaves `warnings` and `message` unset."""
    result = Probed(status, raw=out)

    def framed(pos: int) -> Tuple[Optional[bytes], int]:
        end = out.find(b"\n", pos)
        if end < 0 or not out[pos:end].isdigit():
            return None, pos
        length = int(out[pos:end])
        start, stop = end + 1, end + 1 + length
        if out[stop:stop + 1] != b"\n":
            return None, pos
        return out[start:stop], stop + 1

    first_end = out.find(b"\n")
    head = out[:first_end].split(b" ") if first_end >= 0 else []
    if len(head) == 3 and head[0] == b"ok" and head[1].isdigit() and head[2].isdigit():
        pos, texts = first_end + 1, []
        for _ in range(int(head[2])):
            text, pos = framed(pos)
            if text is None:
                return result
            texts.append(text)
        if pos == len(out):
            result.count, result.warnings = int(head[1]), texts
    elif out.startswith(b"error "):
        message, pos = framed(len(b"error "))
        if message is not None and pos == len(out):
            result.message = message
    return result


@dataclass
class Observed:
    status: int  # negative: ended by that signal
    stdout: bytes
    stderr: bytes
    files: Dict[str, tuple]
    probe: Optional[Probed] = None  # only for conversions that the model expects to succeed


def snapshot(root: str) -> Dict[str, tuple]:
    """Every entry below `root`: files with content and permission bits, folders, links."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                result[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                result[rel] = ("dir",)
            else:
                with open(path, "rb") as fh:
                    result[rel] = ("file", fh.read(), os.stat(path).st_mode & 0o7777)
    return result


class Sandbox:
    """A program folder with a copy of the executable and a working folder."""

    def __init__(self, root: str, executable: str, index: int, probe: Optional[str] = None):
        self.root = os.path.join(root, "sandbox%d" % index)
        self.probe = probe
        # The probe reads a copy of the export and writes here, outside the working folder.
        self.probe_dir = os.path.join(self.root, "probe")
        self.program_dir = os.path.join(self.root, "program")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.program_dir)
        os.makedirs(self.work)
        os.makedirs(self.probe_dir)
        self.executable = os.path.join(self.program_dir, os.path.basename(executable))
        shutil.copy2(executable, self.executable)
        if WINDOWS:
            return
        # A second folder holding only a symbolic link to the program and mapping files of its
        # own: started through the link, the program must still use the files beside its copy.
        self.link_dir = os.path.join(self.root, "link")
        os.makedirs(self.link_dir)
        self.link = os.path.join(self.link_dir, "kalvero-konverter")
        os.symlink(self.executable, self.link)
        with open(os.path.join(self.link_dir, "Fach_Mapping.csv"), "wb") as f:
            f.write(b"WinStupas;Schulportal\r\nMa;LINK\r\nDe;LINK\r\nBio;LINK\r\n")
        with open(os.path.join(self.link_dir, "GOS_Tutorien_Mapping.csv"), "wb") as f:
            f.write(b"Bereich;Tutorium\r\nE1/E2;LINK\r\nQ1/Q2;LINK\r\nQ3/Q4;LINK\r\n")

    def place(self, case: Case) -> None:
        for name, content in (("Fach_Mapping.csv", case.fach), ("GOS_Tutorien_Mapping.csv", case.tutorien)):
            path = os.path.join(self.program_dir, name)
            if os.path.islink(path) or os.path.isfile(path):
                os.remove(path)
            elif os.path.isdir(path):
                shutil.rmtree(path)
            if content == DIRECTORY:
                os.makedirs(path)
            elif content == DANGLING:
                os.symlink(os.path.join(self.program_dir, "nirgends", name), path)
            elif content is not None:
                with open(path, "wb") as f:
                    f.write(content)
        shutil.rmtree(self.work)
        for d in ("", "sub", "sub/deeper", "out"):
            os.makedirs(os.path.join(self.work, d), exist_ok=True)
        if case.input_name is not None:
            with open(os.path.join(self.work, case.input_name), "wb") as f:
                f.write(case.input_bytes)
        for rel, content in case.preexisting.items():
            path = os.path.join(self.work, rel)
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(content)
                if rel in case.modes:
                    os.chmod(path, case.modes[rel])
        for rel, target in case.links.items():
            path = os.path.join(self.work, rel)
            if not os.path.lexists(path):
                os.symlink(target, path)

    def run(self, case: Case) -> Tuple[model.Outcome, Observed, Dict[str, tuple]]:
        self.place(case)
        before = snapshot(self.work)
        expected = model.run_command_line(case.args, self.work, self.program_dir)
        # No display: the command line must not need one.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        program = self.link if case.via_link else self.executable
        if WINDOWS:
            expected = windows_form(expected)
        proc = subprocess.run(EMULATOR + [program] + case.args, cwd=self.work, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        observed = Observed(proc.returncode, proc.stdout, proc.stderr, snapshot(self.work))
        if self.probe and expected.kind == "ok":
            observed.probe = self.run_probe(case)
        return expected, observed, before

    def run_probe(self, case: Case) -> Probed:
        """The same export and mapping files through warnings_probe, with explicit paths."""
        source = os.path.join(self.probe_dir, "plan.csv")
        target = os.path.join(self.probe_dir, "plan_SPH.csv")
        with open(source, "wb") as f:
            f.write(case.input_bytes)
        if os.path.lexists(target):
            os.remove(target)
        proc = subprocess.run(EMULATOR + [self.probe, source, target,
                               os.path.join(self.program_dir, model.TUTORIEN_CONFIG_FILENAME),
                               os.path.join(self.program_dir, model.FACH_MAPPING_FILENAME)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        result = parse_probe(proc.returncode, proc.stdout)
        if os.path.isfile(target):
            with open(target, "rb") as f:
                result.output = f.read()
        return result


UMASK = os.umask(0)
os.umask(UMASK)


def _backslashed(text: bytes) -> bytes:
    """The paths in one line of the program's output in Windows form: after "Ausgabe: " and
    inside „…“."""
    if text.startswith(b"Ausgabe: "):
        return b"Ausgabe: " + text[len(b"Ausgabe: "):].replace(b"/", b"\\")
    opening, closing = "„".encode(), "“".encode()
    out, pos = b"", 0
    while True:
        start = text.find(opening, pos)
        end = text.find(closing, start + len(opening)) if start >= 0 else -1
        if start < 0 or end < 0:
            return out + text[pos:]
        out += text[pos:start + len(opening)] + text[start + len(opening):end].replace(b"/", b"\\")
        pos = end


def windows_form(expected: model.Outcome) -> model.Outcome:
    """The model's expectation as the Windows program shows it."""
    def lines(data: Optional[bytes]) -> Optional[bytes]:
        if data is None:
            return None
        return b"\n".join(_backslashed(line) for line in data.split(b"\n"))
    return replace(expected, stdout=lines(expected.stdout), stderr=lines(expected.stderr))


def expected_files(expected: model.Outcome, before: Dict[str, tuple], workdir: str) -> Dict[str, tuple]:
    """The working folder after the run: unchanged, except on success the output file,
    written through a symbolic link if the output path is one, keeping the permissions of
    a file it replaces, and new files getting the usual permissions under the umask."""
    files = dict(before)
    if expected.kind == "ok":
        path = expected.output_path
        full = path if os.path.isabs(path) else os.path.join(workdir, path)
        rel = os.path.relpath(os.path.realpath(full), os.path.realpath(workdir))
        old = files.get(rel)
        mode = old[2] if old and old[0] == "file" else (0o666 & ~UMASK)
        files[rel] = ("file", expected.output_bytes, mode)
    return files


def compare(expected: model.Outcome, observed: Observed, before: Dict[str, tuple], workdir: str) -> List[str]:
    """Names of the aspects in which program and model disagree."""
    diffs = []
    if observed.status != expected.status:
        diffs.append("status")
    if expected.kind in ("ok", "error", "platform", "usage"):
        if observed.stdout != expected.stdout:
            diffs.append("stdout")
    elif expected.kind == "help":
        if not observed.stdout:
            diffs.append("stdout")
    if expected.kind in ("ok", "error", "help"):
        if observed.stderr != expected.stderr:
            diffs.append("stderr")
    elif expected.kind == "platform":
        if not observed.stderr.startswith(("FEHLER: " + expected.head).encode("utf-8")):
            diffs.append("stderr")
        elif expected.tail and not observed.stderr.endswith((expected.tail + "\n").encode("utf-8")):
            diffs.append("stderr")
    elif expected.kind == "usage":
        if not observed.stderr:
            diffs.append("stderr")
    if expected.kind != "gui":
        want = expected_files(expected, before, workdir)
        if observed.files != want:
            diffs.append("files")
    probe = observed.probe
    if probe is not None:
        if probe.status != 0 or probe.warnings is None:
            diffs.append("probe")
        else:
            if probe.warnings != [w.encode("utf-8") for w in expected.warnings]:
                diffs.append("warning texts")
            if probe.count != expected.count or probe.output != expected.output_bytes:
                diffs.append("probe count or file")
    return diffs


def first_difference(a: bytes, b: bytes) -> int:
    n = min(len(a), len(b))
    return next((i for i in range(n) if a[i] != b[i]), n)


def describe(case: Case, expected: model.Outcome, observed: Observed, before, workdir) -> str:
    lines = ["case %d: args %r" % (case.number, case.args)]
    lines.append("  input %r = %r" % (case.input_name, case.input_bytes))
    for label, content, default in (("Fach_Mapping.csv", case.fach, DEFAULT_FACH),
                                    ("GOS_Tutorien_Mapping.csv", case.tutorien, DEFAULT_TUTORIEN)):
        if not isinstance(content, bytes):
            lines.append("  %s: %s" % (label, {None: "missing", DIRECTORY: "a folder",
                                                DANGLING: "a dangling symbolic link"}[content]))
        else:
            with open(default, "rb") as f:
                if f.read() != content:
                    lines.append("  %s = %r" % (label, content))
    if case.preexisting or case.links:
        lines.append("  pre-existing files: %r, permissions %r, links %r" % (
            case.preexisting, {k: oct(v) for k, v in case.modes.items()}, case.links))
    lines.append("  program: status %r, stdout %r, stderr %r" % (observed.status, observed.stdout, observed.stderr))
    lines.append("  model:   %s, status %r, stdout %r, stderr %r" % (
        expected.kind, expected.status, expected.stdout,
        expected.stderr if expected.stderr is not None else "FEHLER: <platform text>"))
    if expected.warnings:
        lines.append("  model warnings: %r" % expected.warnings)
    if observed.probe is not None:
        lines += describe_probe(observed.probe, expected)
    want = expected_files(expected, before, workdir)
    for name in sorted(set(want) | set(observed.files)):
        if want.get(name) != observed.files.get(name):
            lines.append("  file %s: program %r, model %r" % (name, observed.files.get(name), want.get(name)))
    return "\n".join(lines)


def describe_probe(probe: Probed, expected: model.Outcome) -> List[str]:
    """Where the probe's warning texts, count and file differ from the model's."""
    if probe.warnings is None:
        return ["  probe: status %r, failure %r, raw output %r" % (probe.status, probe.message, probe.raw[:2000])]
    lines = ["  probe: count %r, warnings %r" % (probe.count, [w.decode("utf-8", "backslashreplace")
                                                               for w in probe.warnings])]
    want = [w.encode("utf-8") for w in expected.warnings]
    for i, (got, exp) in enumerate(zip(probe.warnings, want)):
        if got != exp:
            at = first_difference(got, exp)
            lines.append("  warning %d differs from byte %d: program %r, model %r"
                         % (i + 1, at, got[max(0, at - 20):at + 40], exp[max(0, at - 20):at + 40]))
    if len(probe.warnings) != len(want):
        lines.append("  program %d warnings, model %d" % (len(probe.warnings), len(want)))
    if probe.output != expected.output_bytes:
        lines.append("  probe's output file differs from the model's")
    return lines


# ---------------------------------------------------------------------------
# Shrinking

def _chunks(data: bytes) -> List[bytes]:
    parts, start = [], 0
    for i, b in enumerate(data):
        if b in (0x0A, 0x0D):
            parts.append(data[start:i + 1])
            start = i + 1
    if start < len(data):
        parts.append(data[start:])
    return parts


def _ddmin(items: List, still_fails, budget: List[int]) -> List:
    n = 2
    while len(items) >= 1 and budget[0] > 0:
        size = max(1, len(items) // n)
        reduced = False
        for start in range(0, len(items), size):
            if budget[0] <= 0:
                break
            candidate = items[:start] + items[start + size:]
            budget[0] -= 1
            if still_fails(candidate):
                items = candidate
                n = max(n - 1, 2)
                reduced = True
                break
        if not reduced:
            if size == 1:
                break
            n = min(len(items), n * 2)
    return items


def shrink(case: Case, sandbox: Sandbox, signature, budget: int = 1500) -> Case:
    left = [budget]

    def fails(c: Case) -> bool:
        expected, observed, before = sandbox.run(c)
        diffs = compare(expected, observed, before, sandbox.work)
        return bool(diffs) and (tuple(diffs), observed.status, expected.status) == signature

    # simpler surroundings first
    with open(DEFAULT_FACH, "rb") as f:
        default_fach = f.read()
    with open(DEFAULT_TUTORIEN, "rb") as f:
        default_tut = f.read()
    simple_args = [case.input_name] if case.input_name and not case.input_name.startswith("-") else case.args
    for change in (dict(args=simple_args), dict(preexisting={}, modes={}, links={}), dict(fach=default_fach),
                   dict(tutorien=default_tut), dict(via_link=False)):
        candidate = replace(case, **change)
        if candidate != case and left[0] > 0:
            left[0] -= 1
            if fails(candidate):
                case = candidate
    # the input: whole lines first, then single bytes
    for splitter in (_chunks, lambda d: [bytes([b]) for b in d]):
        pieces = splitter(case.input_bytes)
        if len(pieces) > 600:
            continue
        kept = _ddmin(pieces, lambda p: fails(replace(case, input_bytes=b"".join(p))), left)
        case = replace(case, input_bytes=b"".join(kept))
    for attr in ("fach", "tutorien"):
        content = getattr(case, attr)
        if isinstance(content, bytes) and content not in (default_fach, default_tut):
            kept = _ddmin(_chunks(content), lambda p: fails(replace(case, **{attr: b"".join(p)})), left)
            case = replace(case, **{attr: b"".join(kept)})
    return case


# ---------------------------------------------------------------------------

def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="kalvero-konverter against its reference model")
    parser.add_argument("executable")
    parser.add_argument("--cases", type=int, default=400)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--report", type=int, default=3, help="disagreements to shrink and print")
    parser.add_argument("--keep", action="store_true", help="keep the sandbox folder")
    parser.add_argument("--probe", help="warnings_probe executable: also compare the warning texts")
    parser.add_argument("--windows", action="store_true", help="the executable is the Windows program")
    parser.add_argument("--emulator", default="", help="command that starts a Windows program here (Wine)")
    return parser.parse_args()


@dataclass
class Tally:
    """What a round of cases found."""
    failures: List[Tuple[Case, tuple]] = field(default_factory=list)  # each with its kind of disagreement
    outcomes: Dict[str, int] = field(default_factory=dict)  # cases by the model's outcome
    texts: Dict[str, int] = field(default_factory=dict)  # warning texts compared through the probe, by kind


def run_cases(cases: List[Case], sandboxes: List[Sandbox]) -> Tally:
    """Runs every case in the first free sandbox, as many at a time as there are sandboxes."""
    free = list(sandboxes)
    lock = threading.Lock()
    tally = Tally()

    def work(case: Case):
        with lock:
            box = free.pop()
        try:
            expected, observed, before = box.run(_for_sandbox(case, sandboxes[0], box))
            return case, expected, observed, compare(expected, observed, before, box.work)
        finally:
            with lock:
                free.append(box)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(sandboxes)) as pool:
        for case, expected, observed, diffs in pool.map(work, cases):
            key = expected.kind + ("" if not expected.warnings else "+warnings")
            tally.outcomes[key] = tally.outcomes.get(key, 0) + 1
            if diffs:
                tally.failures.append((case, (tuple(diffs), observed.status, expected.status)))
            if observed.probe is not None:
                for kind in warning_kinds(expected.warnings):
                    tally.texts[kind] = tally.texts.get(kind, 0) + 1
    return tally


def reach_problem(tally: Tally, opts: argparse.Namespace) -> Optional[str]:
    """Why the generator no longer reaches what the comparison is for, or None. Printed on the way:
    the outcomes and the warning texts compared."""
    print("outcomes (model): " + ", ".join("%s %d" % kv for kv in sorted(tally.outcomes.items())))
    converted = tally.outcomes.get("ok", 0) + tally.outcomes.get("ok+warnings", 0)
    if opts.cases >= 100 and converted < opts.cases // 10:
        return ("too few successful conversions among the cases (%d); the generator no longer reaches the "
                "conversion itself" % converted)
    if not opts.probe:
        return None
    print("warning texts compared: " + ", ".join("%s %d" % (k, tally.texts.get(k, 0)) for k in WARNING_KINDS))
    scarce = [k for k in WARNING_KINDS if opts.cases >= 100 and tally.texts.get(k, 0) < opts.cases // 100]
    if scarce and not tally.failures:
        return "too few warning texts of the kinds %s; the generator no longer reaches them" % ", ".join(scarce)
    return None


def report_failures(failures: List[Tuple[Case, tuple]], opts: argparse.Namespace, box: Sandbox) -> None:
    """Shrinks the first disagreements (one of each kind first), prints them and saves reproducers."""
    out_dir = tempfile.mkdtemp(prefix="kalvero-model-failures-")
    print("model_agreement: %d of %d cases disagree (seed %d); reproducers in %s"
          % (len(failures), opts.cases, opts.seed, out_dir))
    firsts, seen_signatures = [], set()
    for case, signature in failures:
        if signature not in seen_signatures:
            seen_signatures.add(signature)
            firsts.append((case, signature))
    for case, signature in (firsts + [f for f in failures if f not in firsts])[: opts.report]:
        small = shrink(case, box, signature)
        expected, observed, before = box.run(small)
        text = describe(small, expected, observed, before, box.work)
        print("--- disagreement in %s ---" % ", ".join(signature[0]))
        print(text)
        save_reproducer(os.path.join(out_dir, "case%d" % case.number), case, small, text)


def save_reproducer(folder: str, case: Case, small: Case, text: str) -> None:
    """The case as drawn and as shrunk, its description, and the shrunk files to run by hand."""
    os.makedirs(folder)
    with open(os.path.join(folder, "case.json"), "w", encoding="utf-8") as f:
        json.dump({"original": case.to_json(), "shrunk": small.to_json()}, f, indent=1, ensure_ascii=True)
    with open(os.path.join(folder, "description.txt"), "w", encoding="utf-8") as f:
        f.write(text + "\n")
    if small.input_name is not None:
        with open(os.path.join(folder, os.path.basename(small.input_name) or "input"), "wb") as f:
            f.write(small.input_bytes)
    for name, content in (("Fach_Mapping.csv", small.fach), ("GOS_Tutorien_Mapping.csv", small.tutorien)):
        if isinstance(content, bytes):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)


def main() -> int:
    opts = parse_arguments()
    global WINDOWS, EMULATOR
    WINDOWS = opts.windows
    EMULATOR = shlex.split(opts.emulator)

    problems = model_self_check()
    if problems:
        print("model_agreement: the reference model fails its own examples:")
        for p in problems:
            print("  " + p)
        return 1

    root = tempfile.mkdtemp(prefix="kalvero-model-")
    try:
        sandboxes = [Sandbox(root, opts.executable, i, opts.probe) for i in range(max(1, opts.jobs))]
        gen = Generator(random.Random(opts.seed))
        # Cases are drawn up front so that a seed always yields the same cases.
        cases = [gen.case(i, sandboxes[0].work) for i in range(opts.cases)]
        tally = run_cases(cases, sandboxes)
        problem = reach_problem(tally, opts)
        if problem is not None:
            print("model_agreement: " + problem)
            return 1
        if tally.failures:
            report_failures(tally.failures, opts, sandboxes[0])
            return 1
        print("model_agreement: %d cases, seed %d: program and model agree" % (opts.cases, opts.seed))
        return 0
    finally:
        if not opts.keep:
            shutil.rmtree(root, ignore_errors=True)


# Kinds of warning texts, counted so that a generator that stops producing them is noticed.
WARNING_KINDS = ["leere Id", "doppelte Id", "doppelte Id escaped", "doppelte Id in double quotes",
                 "doppelte Id beyond U+FFFF", "unmapped list", "unmapped non-ASCII", "unmapped tie"]


def warning_kinds(warnings: List[str]) -> List[str]:
    kinds = []
    t = model.tables()
    for w in warnings:
        if w.endswith(": leere Id."):
            kinds.append("leere Id")
        elif ": doppelte Id " in w:
            kinds.append("doppelte Id")
            shown = w.split(": doppelte Id ", 1)[1]
            if "\\" in shown:
                kinds.append("doppelte Id escaped")
            if shown.startswith('"'):
                kinds.append("doppelte Id in double quotes")
            if "\\U" in shown or any(ord(ch) > 0xFFFF for ch in shown):
                kinds.append("doppelte Id beyond U+FFFF")
        elif w.startswith("Nicht zugeordnete Fachbezeichnungen: "):
            names = w[len("Nicht zugeordnete Fachbezeichnungen: "):].split(", ")
            if len(names) > 1:
                kinds.append("unmapped list")
            if any(ord(ch) > 0x7F for ch in w):
                kinds.append("unmapped non-ASCII")
            lowered = [t.to_lower(n) for n in names]
            if len(set(lowered)) < len(lowered):
                kinds.append("unmapped tie")
    return kinds


class SelfCheck:
    """Collects where the model disagrees with a worked example."""

    def __init__(self) -> None:
        self.problems: List[str] = []

    def expect(self, what, got, want) -> None:
        if got != want:
            self.problems.append("%s: got %r, want %r" % (what, got, want))

    @staticmethod
    def raised(call) -> "model.RunError":
        """The RunError that `call` raises."""
        try:
            call()
        except model.RunError as exc:
            return exc
        raise AssertionError("no RunError raised")

    @staticmethod
    def failure(call) -> Optional[str]:
        """The message of the run failure that `call` raises ("<platform>" for the platform's), or None."""
        try:
            call()
        except model.RunError as exc:
            return exc.message if exc.message is not None else "<platform>"
        return None


def model_self_check() -> List[str]:
    """Worked examples of the conversion rules that the model must reproduce before it
    may judge the program."""
    check = SelfCheck()
    for examples in (check_klassen, check_stunden, check_quoted, check_unmapped_order, check_derived_output,
                     check_decoding, check_csv, check_command_line):
        examples(check)
    return check.problems


def check_klassen(c: SelfCheck) -> None:
    """The class-name rewrite, one class and a list."""
    m = model
    tut = {"E1/E2": ["E-Tut1", "E-Tut2"], "Q1/Q2": ["Q1a", "Q1b"], "Q3/Q4": []}
    for klasse, want in (("G5", "05G"), ("R7b", "07Rb"), ("H10a", "10Ha"), ("R10b", "10Rb"), ("F9a", "09Fa"),
                         ("H10", "H10"), ("G11a", "G11a"), ("R12b", "R12b"), ("G10", "G10"), ("5a", "5a"),
                         ("g5", "g5"), ("Q1", "Q1"), ("E1/E2a", "E1/E2a"), ("R7B", "07RB"),
                         ("G5\u00e4", "05G\u00e4"), ("R7\u00e4", "07R\u00e4"), ("G\u00b2", "0\u00b2G"),
                         ("G\u00bd", "G\u00bd"), ("G\u2460", "0\u2460G"), ("G\u0663", "0\u0663G"),
                         ("G5a\u0308", "G5a\u0308"), ("G\U00010d43", "0\U00010d43G"),
                         ("R7\ua7cb", "07R\ua7cb"), (" G5 ", "05G"), ("Q1/Q2", "Q1/Q2,Q1a,Q1b")):
        c.expect("rewrite_einzelklasse(%r)" % klasse, m.rewrite_einzelklasse(klasse, tut), want)
    c.expect("rewrite_klassen", m.rewrite_klassen("G5,,H6", tut), "05G,,06H")
    c.expect("rewrite_klassen", m.rewrite_klassen("G5, R7b", tut), "05G,07Rb")
    c.expect("rewrite_klassen", m.rewrite_klassen("G5,", tut), "05G,")
    c.expect("rewrite_klassen", m.rewrite_klassen("E1/E2,G5", tut), "E1/E2,E-Tut1,E-Tut2,05G")
    c.expect("rewrite_klassen", m.rewrite_klassen(" \u3000", tut), "")
    c.expect("area without tutorials", c.failure(lambda: m.rewrite_klassen("G5,Q3/Q4", tut)),
           "F\u00fcr Q3/Q4 sind keine Oberstufen-Tutorien hinterlegt.")


def check_stunden(c: SelfCheck) -> None:
    """The slot rewrite and which slots are breaks."""
    m = model
    for slot, want, art in (("1", "0/1", "Pausenaufsicht"), ("4", "2/3", "Pausenaufsicht"),
                            ("7", "4/5", "Pausenaufsicht"), ("10", "6/7", "Pausenaufsicht"),
                            ("11", "6/7", "Pausenaufsicht"), ("12", "7", "Stunde"), ("15", "10", "Stunde"),
                            (" 3\t", "2", "Stunde")):
        c.expect("rewrite_stunde(%r)" % slot, m.rewrite_stunde(slot), want)
        c.expect("stunden_art(%r)" % slot, m.stunden_art(slot), art)
    c.expect("stunden_art('16')", m.stunden_art("16"), "Stunde")
    c.expect("slot 16", c.failure(lambda: m.rewrite_stunde("16")), "Unbekannte Stundennummer: '16'")
    c.expect("slot 01", c.failure(lambda: m.rewrite_stunde("01")), "Unbekannte Stundennummer: '01'")
    c.expect("slot empty", c.failure(lambda: m.rewrite_stunde("  ")), "Unbekannte Stundennummer: ''")


def check_quoted(c: SelfCheck) -> None:
    """The quoted form of values in messages."""
    m = model
    c.expect("quoted nbsp", m.quoted("a\u00a0b"), r"'a\xa0b'")
    c.expect("quoted zwsp", m.quoted("\u200b2"), r"'\u200b2'")
    c.expect("quoted plane 14", m.quoted("\U000e0001"), r"'\U000e0001'")
    c.expect("quoted unassigned", m.quoted("\u0378"), r"'\u0378'")
    c.expect("quoted new in 16.0", m.quoted("\U00010d50"), "'\U00010d50'")
    c.expect("quoted controls", m.quoted("\t\n\r\x00 "), r"'\t\n\r\x00 '")
    c.expect("quoted single quote", m.quoted("it's"), "\"it's\"")
    c.expect("quoted both quotes", m.quoted("a'b\"c"), "'a\\'b\"c'")
    c.expect("quoted backslash", m.quoted("a\\b"), r"'a\\b'")
    c.expect("quoted umlaut and mark", m.quoted("\u00e4a\u0308"), "'\u00e4a\u0308'")
    c.expect("quoted double quote only", m.quoted('a"b'), "'a\"b'")
    c.expect("quoted separators", m.quoted("\u2028\u2029\u3000"), r"'\u2028\u2029\u3000'")
    c.expect("quoted private use", m.quoted("\ue000\U0010fffd"), r"'\ue000\U0010fffd'")


def check_unmapped_order(c: SelfCheck) -> None:
    """The order of the unmapped subject names, by the full lower-case mapping."""
    m = model
    c.expect("unmapped order", m.unknown_fach_order({"bio", "Ch", "Ast"}), ["Ast", "bio", "Ch"])
    c.expect("unmapped order", m.unknown_fach_order({"Zeichnen", "\u00d6konomie"}), ["Zeichnen", "\u00d6konomie"])
    c.expect("unmapped order", m.unknown_fach_order({"bio", "Bio"}), ["Bio", "bio"])
    c.expect("unmapped order", m.unknown_fach_order({"BIO", "bio", "Bio"}), ["BIO", "Bio", "bio"])
    c.expect("unmapped order", m.unknown_fach_order({"\u0130", "ia", "i\u0307"}), ["ia", "i\u0307", "\u0130"])
    c.expect("unmapped order", m.unknown_fach_order({"\U00010400", "\uff21"}), ["\uff21", "\U00010400"])
    c.expect("unmapped order", m.unknown_fach_order({"\u13a0", "\u1c89"}), ["\u1c89", "\u13a0"])
    # Σ lower-cases to σ wherever it stands: the mapping is one of single characters.
    c.expect("unmapped order", m.unknown_fach_order({"X\u03a3", "x\u03c2"}), ["x\u03c2", "X\u03a3"])
    c.expect("full lower case", m.tables().to_lower("\u0130X\U00010d50"), "i\u0307x\U00010d70")


def check_derived_output(c: SelfCheck) -> None:
    """The output name derived from the input name."""
    m = model
    for name, want in (("plan.csv", "plan_SPH.csv"), ("plan.2024.csv", "plan.2024_SPH.csv"),
                       ("Plan.CSV", "Plan_SPH.csv"), ("plan", "plan_SPH.csv"), (".csv", ".csv_SPH.csv"),
                       ("plan.", "plan_SPH.csv"), ("plan..csv", "plan._SPH.csv"), (".plan.csv", ".plan_SPH.csv"),
                       ("..csv", "..csv_SPH.csv"), ("a.b.c", "a.b_SPH.csv"), ("sub//./x.csv", "sub/x_SPH.csv"),
                       ("./x.csv", "x_SPH.csv"), ("a/../x.csv", "a/../x_SPH.csv"), ("/x.csv", "/x_SPH.csv")):
        c.expect("derived_output(%r)" % name, m.derived_output(name), want)


def check_decoding(c: SelfCheck) -> None:
    """Decoding and the header names."""
    m = model
    c.expect("decode BOM", m.decode_bytes(b"\xef\xbb\xbfId"), ("Id", "utf-8"))
    c.expect("decode two BOMs", m.decode_bytes(b"\xef\xbb\xbf\xef\xbb\xbfId"), ("\ufeffId", "utf-8"))
    c.expect("decode BOM 1252", m.decode_bytes(b"\xef\xbb\xbfId\xfc"), ("\u00ef\u00bb\u00bfId\u00fc", "windows-1252"))
    c.expect("decode mixed", c.failure(lambda: m.decode_bytes(b"\xc3\xbc\xfc")), "<platform>")
    tail = c.raised(lambda: m.decode_bytes(b"a\r\n\xe2\x82\xac\rb\n\xe4")).tail
    c.expect("decode mixed lines", ("steht in Zeile 2 der Datei, das erste Byte" in tail, "in Zeile 4 der Datei. So" in tail),
             (True, True))
    c.expect("decode Fuß“", m.decode_bytes(b"\x84Fu\xdf\x93\xe4"), ("\u201eFu\u00df\u201c\u00e4", "windows-1252"))
    c.expect("decode NKo is no UTF-8 here", m.decode_bytes(b"\xdf\x80\xe4")[1], "windows-1252")
    c.expect("kinds", [m.file_kind(b) for b in (b"", b"\xef\xbb\xbf", b"a,b;c", b"a,b\tc\n;", b"a\tb\tc,",
                                               b"PK\x03\x04", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", b"\xff\xfe",
                                               b"a\x00b\x00", b"a\x00\x00b\x00c\x00\x00")],
             ["empty", "empty", "text", "comma", "tab", "workbook", "old_workbook", "utf16", "utf16", "text"])
    c.expect("decode 0x80", m.decode_bytes(b"\x80\x9f"), ("\u20ac\u0178", "windows-1252"))
    c.expect("decode overlong", m.decode_bytes(b"\xc0\xaf")[1], "windows-1252")
    c.expect("decode surrogate", m.decode_bytes(b"\xed\xa0\x80")[1], "windows-1252")
    c.expect("decode undefined byte", c.failure(lambda: m.decode_bytes(b"a\x81")), "<platform>")
    c.expect("header", m.normalize_header([" \ufeffId ", "\ufeff Fach", "\ufeff\ufeffKurs"]), ["Id", " Fach", "Kurs"])


def check_csv(c: SelfCheck) -> None:
    """CSV reading and writing, and trimming."""
    m = model
    records = m.parse_csv('a;"b""c"x;"d\n;e"\r\n\n\r""\n;;\n"open;\nend')
    c.expect("csv values", [r.values for r in records],
           [["a", 'b"cx', "d\n;e"], [], [], [""], ["", "", ""], ["open;\nend"]])
    c.expect("csv blank", [r.blank for r in records], [False, True, True, False, False, False])
    c.expect("csv unclosed", [r.unclosed_quote for r in records], [False] * 5 + [True])
    c.expect("csv numbering", [n for n, _ in m.numbered_data_records(records)], [2, 3, 4])
    c.expect("csv final line end", [r.values for r in m.parse_csv("a\r\n")], [["a"]])
    c.expect("csv empty text", m.parse_csv(""), [])
    c.expect("csv writer", m.write_csv_line(["a;b", 'c"d', "e\rf", "", "g"]), '"a;b";"c""d";"e\rf";;g\r\n')
    c.expect("trim keeps", m.trim("\u200b\u00ad x \ufeff"), "\u200b\u00ad x \ufeff")
    c.expect("trim removes", m.trim("\x1c\u2028\u00a0x\u3000\x85\u205f"), "x")


def check_command_line(c: SelfCheck) -> None:
    """The command-line forms."""
    m = model
    for args, kind, output in ((["p.csv"], "run", None), (["-o", "x", "p.csv"], "run", "x"),
                               (["-ox", "p.csv"], "run", "x"), (["-o=x", "p.csv"], "run", "x"),
                               (["p.csv", "--outp", "x"], "run", "x"), (["--o=x", "p.csv"], "run", "x"),
                               (["-o", "a", "p.csv", "--output", "b"], "run", "b"), (["--", "-p.csv"], "run", None),
                               (["-5"], "run", None), (["-"], "run", None), (["p.csv", "-o"], "usage", None),
                               (["p.csv", "q.csv"], "usage", None), (["-x", "p.csv"], "usage", None),
                               (["p.csv", "-h", "-x"], "help", None), (["--he"], "help", None),
                               (["p.csv", "-o", "-x"], "usage", None), ([], "gui", None)):
        got = m.parse_command_line(args)
        c.expect("command line %r" % args, (got.kind, got.output if kind == "run" else None), (kind, output))



def _for_sandbox(case: Case, origin: Sandbox, box: Sandbox) -> Case:
    """Absolute paths in the arguments name the first sandbox; point them at `box`."""
    if origin is box:
        return case
    args = [a.replace(origin.work, box.work) for a in case.args]
    return replace(case, args=args)


if __name__ == "__main__":
    sys.exit(main())
