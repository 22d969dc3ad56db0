#!/usr/bin/env python3
"""Writes examples/plan.csv: a WinStupas timetable export of one plausible school week.

The week has lower-school classes, the three upper-school areas, break supervisions, one subject
that Fach_Mapping.csv lacks, one record without an Id and one repeated Id, so that a conversion of
it shows every kind of check note. Deterministic: the same file every time.
"""
import random
import sys

TEACHERS = ["MUE", "SCH", "WEB", "FIS", "KLE", "HOF", "BEC", "WAG", "KOC", "RIC", "ZIM", "BRA",
            "KRÜ", "HAR", "LAN", "SCÖ", "NEU", "WOL"]
SUBJECTS = ["De", "Ma", "En", "Fr", "La", "Bio", "Ch", "Ph", "Ek", "Ge", "PoWi", "Rel", "Eth",
            "Ku", "Mu", "Sp", "Inf", "AL", "NaWi", "GL"]
LOWER_CLASSES = ["G5", "G5a", "G6b", "H7", "R7a", "R7b", "G8a", "H8", "R9a", "G9b", "H10a", "R10b",
                 "F9a", "G7ä"]
UPPER = ["E1/E2", "Q1/Q2", "Q3/Q4"]
ROOMS = ["A101", "A102", "A103", "A201", "A202", "B011", "B012", "B110", "NW1", "NW2", "Sporthalle",
         "Musiksaal", "Kunstraum", "PC-Raum"]
DAYS = ["Mo", "Di", "Mi", "Do", "Fr"]
LESSON_SLOTS = ["2", "3", "5", "6", "8", "9", "12", "13", "14", "15"]
SUPERVISION_SLOTS = ["1", "4", "7", "10", "11"]
YARDS = ["Hof Nord", "Hof Süd", "Pausenhalle"]


def main() -> None:
    out_path = sys.argv[1] if len(sys.argv) > 1 else "examples/plan.csv"
    rng = random.Random(2026)
    rows = []
    next_id = 1001
    for day in DAYS:
        for slot in LESSON_SLOTS:
            for _ in range(rng.randint(5, 7)):
                subject = rng.choice(SUBJECTS)
                if rng.random() < 0.25:
                    area = rng.choice(UPPER)
                    klassen = area
                    kurs = f"{subject}-{'LK' if rng.random() < 0.3 else 'GK'}{rng.randint(1, 3)}"
                else:
                    klassen = rng.choice(LOWER_CLASSES)
                    if rng.random() < 0.15:
                        klassen += "," + rng.choice(LOWER_CLASSES)
                    kurs = ""
                woche = rng.choice(["", "", "", "A", "B"])
                rows.append([str(next_id), rng.choice(TEACHERS), subject, kurs, rng.choice(ROOMS), day, slot,
                             woche, klassen])
                next_id += 1
        for slot in SUPERVISION_SLOTS:
            for yard in YARDS:
                rows.append([str(next_id), rng.choice(TEACHERS), "Aufs", "", yard, day, slot, "", ""])
                next_id += 1
    # What the check notes are for: a subject missing from the mapping, an empty and a repeated Id.
    rows.append([str(next_id), "NEU", "Astro", "Astro-AG", "Sternwarte", "Do", "14", "", "G9b, R9a"])
    rows.append(["", "WOL", "Ma", "", "A103", "Fr", "15", "B", "H8"])
    rows.append(["1042", "HAR", "Sp", "", "Sporthalle", "Fr", "13", "", "G6b"])
    lines = ["Id;Lehrerkürzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen;Bemerkung"]
    for row in rows:
        lines.append(";".join(row + [""]))
    with open(out_path, "w", encoding="utf-8", newline="") as out:
        out.write("\r\n".join(lines) + "\r\n")


if __name__ == "__main__":
    main()
