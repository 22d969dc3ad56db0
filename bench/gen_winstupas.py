#!/usr/bin/env python3
"""Writes a synthetic WinStupas timetable export of N records, as UTF-8 and as Windows-1252,
together with the two mapping files that belong to it.

    gen_winstupas.py N OUTDIR [--seed S]

creates in OUTDIR:
    winstupas_N.utf8.csv     the export in UTF-8 (no byte-order mark, CR LF line ends)
    winstupas_N.cp1252.csv   the same text in Windows-1252
    Fach_Mapping.csv         subject mapping (most subjects of the export, not all)
    GOS_Tutorien_Mapping.csv tutorial groups of E1/E2, Q1/Q2 and Q3/Q4

The week looks like a school's: Ids (a few repeat, a few are empty), teacher codes with umlauts,
subjects with and without mapping, rooms, weekdays, slots 1-15 (every slot valid, so that the
conversion succeeds), A/B weeks, class lists from 05G-style classes to the upper-school areas, a
share of quoted values (with ";", doubled quotes and line breaks inside) and blank lines.
The same N and seed always give the same bytes. Only the standard library is used.
"""

import argparse
import os
import random
import sys

HEADER = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen"

# Subject name in WinStupas -> name in Schulportal. Names after the mapped ones stay unmapped.
MAPPED_SUBJECTS = [
    ("De", "D"), ("Ma", "M"), ("En", "E"), ("Fr", "F"), ("La", "L"), ("Spa", "SPA"),
    ("Bio", "BIO"), ("Ch", "CH"), ("Ph", "PH"), ("Inf", "INF"), ("Ek", "EK"), ("Ge", "G"),
    ("PoWi", "POWI"), ("Rel", "EV"), ("KRel", "KR"), ("Eth", "ETH"), ("Ku", "KU"), ("Mu", "MU"),
    ("Sp", "SPO"), ("DS", "DS"), ("AL", "AL"), ("NaWi", "NAWI"), ("GL", "GL"), ("Fö", "FOE"),
    ("KL", "KL"), ("Aufs", "AUFS"),
]
UNMAPPED_SUBJECTS = ["Ökonomie", "Astro", "bio", "Zeichnen", "Förd-Lesen", "Theater–AG"]

TUTORIEN = {
    "E1/E2": ["E-Tut1", "E-Tut2", "E-Tut3", "E-Tut4"],
    "Q1/Q2": ["Q1a", "Q1b", "Q1c"],
    "Q3/Q4": ["Q3a", "Q3b", "Q3c"],
}

WEEKDAYS = ["Mo", "Di", "Mi", "Do", "Fr"]
WEEKS = ["", "", "", "A", "B"]
BREAK_SLOTS = ["1", "4", "7", "10", "11"]
LESSON_SLOTS = ["2", "3", "5", "6", "8", "9", "12", "13", "14", "15"]

# Distinct record bodies (all columns after the Id). Records draw from this pool, so that
# generating a million of them stays fast; the pool is large enough to look varied.
BODY_POOL_SIZE = 40000


def teacher_codes(rng):
    letters = "ABCDEFGHIKLMNOPRSTUWZ"
    codes = set()
    while len(codes) < 110:
        codes.add("".join(rng.choice(letters) for _ in range(3)))
    codes = sorted(codes)
    # A few codes with umlauts, as teachers' names give them.
    return codes + ["MÜL", "KRÄ", "SÖR", "BÄR", "GRÜ"]


def sek1_classes():
    classes = []
    for branch, grades in (("G", range(5, 11)), ("R", range(5, 11)), ("H", range(5, 10)), ("F", range(5, 10))):
        for grade in grades:
            classes.append(f"{branch}{grade}")
            for letter in "abc":
                classes.append(f"{branch}{grade}{letter}")
    return classes


def rooms(rng):
    result = [f"R{floor}.{number:02d}" for floor in range(1, 4) for number in range(1, 21)]
    result += ["TH1", "TH2", "Turnhalle", "PC1", "PC2", "Bü1", "Aula", "Mensa", "NW-Ü1", "Kü"]
    return result


def csv_value(value):
    """A value as WinStupas writes it: quoted only when it needs quotes."""
    if any(c in value for c in ';"\r\n'):
        return '"' + value.replace('"', '""') + '"'
    return value


def make_body(rng, teachers, subjects, room_list, classes):
    upper = rng.random() < 0.25
    if rng.random() < 0.12:
        slot = rng.choice(BREAK_SLOTS)
        subject = "Aufs" if rng.random() < 0.8 else ""
        kurs = ""
        room = rng.choice(["Hof", "Mensa", "Aula", "Pausenhalle"])
    else:
        slot = rng.choice(LESSON_SLOTS)
        subject = rng.choice(subjects)
        kurs = ""
        room = rng.choice(room_list)
        if upper:
            kurs = f"{subject}-{rng.choice(['GK', 'LK'])}{rng.randint(1, 4)}"
    if upper:
        area = rng.choice(list(TUTORIEN))
        if rng.random() < 0.15:
            klassen = f"{area},{rng.choice(TUTORIEN[area])}"
        else:
            klassen = area
    else:
        count = rng.choice([1, 1, 2, 2, 3])
        chosen = rng.sample(classes, count)
        klassen = ",".join(chosen)
        if slot in LESSON_SLOTS and rng.random() < 0.6:
            kurs = f"{chosen[0]}-{subject}"
        if count > 1 and rng.random() < 0.2:
            klassen = klassen.replace(",", ", ")
    teacher = rng.choice(teachers)

    # A share of the values needs quotes, as they do in real exports.
    r = rng.random()
    if r < 0.02:
        kurs = f'{subject} "Förder";Gruppe {rng.randint(1, 3)}'
    elif r < 0.03:
        room = f"{room}\r\n(Ausweichraum)"
    elif r < 0.05:
        teacher = f" {teacher} "  # trimmed by the conversion
    values = [teacher, subject, kurs, room, rng.choice(WEEKDAYS), slot, rng.choice(WEEKS), klassen]
    body = ";".join(csv_value(v) for v in values)
    if rng.random() < 0.04:
        # Quoted although nothing needs it: WinStupas does that for some text columns.
        body = body.replace(f";{subject};", f';"{subject}";', 1) if subject else body
    return body


def generate(n, seed):
    rng = random.Random(seed)
    teachers = teacher_codes(rng)
    subjects = [s for s, _ in MAPPED_SUBJECTS if s != "Aufs"] * 4 + UNMAPPED_SUBJECTS
    room_list = rooms(rng)
    classes = sek1_classes()
    bodies = [make_body(rng, teachers, subjects, room_list, classes) for _ in range(min(BODY_POOL_SIZE, max(n, 1)))]

    picks = rng.choices(range(len(bodies)), k=n)
    lines = [HEADER]
    next_id = 1000000
    for i in range(n):
        r = rng.random()
        if r < 0.002 and next_id > 1000000:
            record_id = str(rng.randint(1000000, next_id - 1))  # an Id seen before
        elif r < 0.0025:
            record_id = ""
        else:
            record_id = str(next_id)
            next_id += 1
        lines.append(record_id + ";" + bodies[picks[i]])
        if r > 0.999:
            lines.append("")  # a blank line between records
    return "\r\n".join(lines) + "\r\n"


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("records", type=int, help="number of timetable records")
    parser.add_argument("outdir", help="folder for the export and the mapping files")
    parser.add_argument("--seed", type=int, default=1, help="seed of the generator (default 1)")
    args = parser.parse_args(argv)
    if args.records < 0:
        parser.error("records must not be negative")

    os.makedirs(args.outdir, exist_ok=True)
    text = generate(args.records, args.seed)
    base = os.path.join(args.outdir, f"winstupas_{args.records}")
    write(base + ".utf8.csv", text.encode("utf-8"))
    write(base + ".cp1252.csv", text.encode("cp1252"))

    fach = "WinStupas;Schulportal;Bemerkung\r\n" + "".join(f"{s};{t};\r\n" for s, t in MAPPED_SUBJECTS)
    write(os.path.join(args.outdir, "Fach_Mapping.csv"), fach.encode("utf-8"))
    tutorien = "Bereich;Tutorium\r\n" + "".join(
        f"{area};{group}\r\n" for area, groups in TUTORIEN.items() for group in groups)
    write(os.path.join(args.outdir, "GOS_Tutorien_Mapping.csv"), tutorien.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
