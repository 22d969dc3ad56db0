#!/usr/bin/env python3
"""Speed ledger: what each piece of speed machinery gains on the benchmark.

    bench/ledger.py --data DIR --tool KALVERO_BENCH [--sizes "1000 100000 1000000"] [--reps N] [--work DIR]
                    [--only NAME ...] [--instructions N]
    bench/ledger.py --dry-run [--work DIR]

DIR holds winstupas_N.utf8.csv, Fach_Mapping.csv and GOS_Tutorien_Mapping.csv as bench/run_bench.sh
generates them. The committed source (git HEAD) is copied into WORK and built once (Release, no
window, no tests); then for each entry of VARIANTS one file is changed to the plain standard-library
form of that piece of machinery, only the changed files are rebuilt, and the executable is kept.
All executables then convert each size in turn, round after round (so that the drift of a shared
machine falls on all of them alike); the table shows each one's median time and its gain:
(time without the machinery - time with it) / time without it. "head" is the source as committed.
--instructions N counts each build's instructions on N records with callgrind first (--reps 0: only
that).

--dry-run only applies every variant to a fresh copy of the source and fails when one no longer
applies (CI runs it, so that the ledger cannot go stale unnoticed); nothing is built or timed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class Stale(Exception):
    """A variant whose text is no longer in the source."""


def edit(path, old, new):
    def apply(src):
        full = os.path.join(src, path)
        text = open(full, encoding="utf-8").read()
        if old not in text:
            raise Stale(f"{path}: {old[:70]!r}")
        open(full, "w", encoding="utf-8").write(text.replace(old, new, 1))
        return path
    return apply


# name -> (the machinery taken out, the edits that give its standard-library form). Every piece of
# speed machinery in the engine is here; bench/README.md has the gains and the verdicts.
VARIANTS = {
    "huge_pages": ("memory of its own on huge-page boundaries for whole files "
                   "(allocate_big behind BigString), against the heap", [
        edit("engine/files/big_buffer.cpp", "constexpr bool CAN_MAP = true;", "constexpr bool CAN_MAP = false;"),
    ]),
    "id_bitmap": ("numbered Ids as bits of a bitmap (SeenIds), against the hash set alone", [
        edit("engine/core/seen_ids.h", "        if (number < 0 || !bits_) return insert_other(id, number);",
             "        if (number >= 0 || !bits_) return insert_other(id, -1);"),
    ]),
    "trim_fast_path": ("trim: first and last byte checked inline before the code-point walk", [
        edit("engine/core/text.h", "    if (plain(s.front()) && plain(s.back())) return s;", "    (void)plain;"),
    ]),
    "plain_records": ("values of a record without a double quote written unchecked (Record::plain)", [
        edit("engine/core/conversion_run.cpp", "const bool p = record.plain;", "const bool p = false;"),
    ]),
    "csv_block_pass": ("reader: 16-byte block pass (SSE2) over records without a double quote", [
        edit("engine/core/csv.cpp", "bool Reader::read_plain_values(Record& record, Sink& sink, std::size_t& index) {\n"
             "#if defined(__SSE2__)", "bool Reader::read_plain_values(Record& record, Sink& sink, std::size_t& index) {\n"
             "#if 0"),
    ]),
    "ascii_scan": ("SSE2 over runs of ASCII in the UTF-8 check and Windows-1252 decoding (forwards and from the back)", [
        edit("engine/core/decoding.cpp", "#if defined(__SSE2__)\n    // Four blocks at a time", "#if 0\n    // Four blocks at a time"),
        edit("engine/core/decoding.cpp", "#if defined(__SSE2__)\n    while (run + 64 <= n) {",
             "#if 0\n    while (run + 64 <= n) {"),
    ]),
    "write_plain_moves": ("short values copied with fixed-size moves instead of one call of memcpy", [
        edit("engine/core/csv.h", "    const char* src = value.data();\n    const std::size_t n = value.size();\n    if (n > 16) {",
             "    if (!value.empty()) std::memcpy(out, value.data(), value.size());\n    return out + value.size();\n"
             "    const char* src = value.data();\n    const std::size_t n = value.size();\n    if (n > 16) {"),
    ]),
    "area_lists": ("each upper-school area's class list joined once when the tutorial table is read "
                   "(TutorienArea::klassen), against joining its groups wherever a class list names it", [
        edit("engine/core/field_rules.cpp", "    out.append(area.klassen);",
             "    out.append(area.name);\n    for (const std::string& group : area.groups) out.append(\",\").append(group);"),
    ]),
    "fnv_subjects": ("FNV-1a inline as the subject names' hash, against std::hash", [
        edit("engine/core/mapping_files.h", "            std::uint64_t hash = 0xcbf29ce484222325U;",
             "            return std::hash<std::string_view>{}(name);\n            std::uint64_t hash = 0xcbf29ce484222325U;"),
    ]),
    "ascii_character_classes": ("ASCII letters and digits told inline (unicode::is_letter, unicode::is_digit), against "
                                "the tables for every code point", [
        edit("engine/core/unicode.h", "    return cp < 0x80 ? static_cast<char32_t>((cp | 0x20) - U'a') < 26 : is_letter_from_tables(cp);",
             "    return is_letter_from_tables(cp);"),
        edit("engine/core/unicode.h", "    return cp < 0x80 ? static_cast<char32_t>(cp - U'0') < 10 : is_digit_from_tables(cp);",
             "    return is_digit_from_tables(cp);"),
    ]),
    "lowered_ascii_start": ("the unmapped subjects' sort: the common ASCII start of two names compared without the "
                            "case tables (not timed here: the generated weeks have a few dozen unmapped names; "
                            "bench/memory_cases.sh's distinct-subjects input measures it)", [
        edit("engine/core/text.cpp", "    for (const std::size_t n = std::min(a.size(), b.size()); i < n; ++i) {",
             "    for (const std::size_t n = 0; i < n; ++i) {"),
    ]),
    "count_scan": ("the window's record count: SSE2 scan for double quotes and line ends (not timed here: "
                   "the conversion does not count; kalvero-bench count measures it)", [
        edit("engine/core/csv.cpp", "#if defined(__SSE2__)\n    const __m128i quote = _mm_set1_epi8('\"');",
             "#if 0\n    const __m128i quote = _mm_set1_epi8('\"');"),
    ]),
}
UNTIMED = {"count_scan", "lowered_ascii_start"}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def committed_source():
    return subprocess.run(["git", "-C", ROOT, "archive", "HEAD"], check=True, stdout=subprocess.PIPE).stdout


def apply_variant(src, name):
    """Applies a variant's edits to the source in `src`; returns the files it changed."""
    return {apply(src) for apply in VARIANTS[name][1]}


def dry_run(work):
    """Applies every variant to a fresh copy of the committed source; fails on the first stale one."""
    archive = committed_source()
    stale = []
    for name in VARIANTS:
        src = os.path.join(work, "dry", name)
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        run(["tar", "-x", "-C", src], input=archive)
        try:
            apply_variant(src, name)
        except Stale as error:
            stale.append(f"{name}: {error}")
    shutil.rmtree(os.path.join(work, "dry"), ignore_errors=True)
    for line in stale:
        print(f"ledger.py: variant no longer applies: {line}", file=sys.stderr)
    print(f"ledger.py: {len(VARIANTS) - len(stale)} of {len(VARIANTS)} variants apply")
    return 1 if stale else 0


def build_all(work, names, data):
    """Builds the head and every variant; returns name -> executable in a program folder of its own."""
    src, build_dir, bins = (os.path.join(work, d) for d in ("src", "build", "bin"))
    os.makedirs(src)
    os.makedirs(bins)
    archive = committed_source()
    run(["tar", "-x", "-C", src], input=archive)
    run(["cmake", "-S", src, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DKALVERO_BUILD_WINDOW=OFF", "-DKALVERO_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL)
    programs, edited = {}, set()
    for name in ["head"] + names:
        # Each variant starts from the committed source. tar gives the files the commit's time: a file
        # put back must still look newer than the objects built from its changed form.
        run(["tar", "-x", "-C", src], input=archive)
        for path in edited:
            os.utime(os.path.join(src, path))
        if name != "head":
            edited |= apply_variant(src, name)
        run(["ninja", "-C", build_dir, "kalvero-konverter"], stdout=subprocess.DEVNULL)
        folder = os.path.join(bins, name)
        os.makedirs(folder)
        shutil.copy(os.path.join(build_dir, "kalvero-konverter"), folder)
        for mapping in ("Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"):
            shutil.copy(os.path.join(data, mapping), folder)
        programs[name] = os.path.join(folder, "kalvero-konverter")
        print(f"built {name}", file=sys.stderr)
    return programs


def measure(programs, sizes, data, tool, reps, out):
    """Runs every program on every size, round after round; returns (name, size) -> seconds."""
    times = {(name, n): [] for name in programs for n in sizes}
    for n in sizes:
        path = os.path.join(data, f"winstupas_{n}.utf8.csv")
        reference = None
        for name, program in programs.items():  # untimed first run; every variant must write the same bytes
            run([program, path, "-o", out], stdout=subprocess.DEVNULL)
            written = open(out, "rb").read()
            reference = reference if reference is not None else written
            if written != reference:
                sys.exit(f"ledger.py: {name} wrote other output for {n} records")
        for _ in range(reps):
            for name, program in programs.items():
                line = subprocess.run([tool, "run", "--", program, path, "-o", out],
                                      check=True, stdout=subprocess.PIPE, text=True).stdout.split()
                times[(name, n)].append(float(line[0]))
    return times


def count_instructions(programs, data, n, out):
    """Instructions of each program on n records under callgrind: deterministic, but blind to page
    faults and the memory system; what a shared, loaded machine cannot blur."""
    path = os.path.join(data, f"winstupas_{n}.utf8.csv")
    counts = {}
    for name, program in programs.items():
        err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program, path,
                              "-o", out], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True).stderr
        counts[name] = int(next(line for line in err.splitlines() if "Collected" in line).split()[-1])
    print(f"instructions at {n:,} records (callgrind)")
    for name, count in counts.items():
        gain = "" if name == "head" else f"{(count - counts['head']) / count * 100:+.1f}%"
        print(f"{name:<18}{count / 1e6:>12.1f} M {gain:>7}")
    print()


def report(programs, sizes, times, names):
    print(f"{'machinery taken out':<18}" + "".join(f"{n:>12,} rec ms {'gain':>7}" for n in sizes))
    for name in programs:
        cells = []
        for n in sizes:
            t = statistics.median(times[(name, n)])
            base = statistics.median(times[("head", n)])
            gain = "" if name == "head" else f"{(t - base) / t * 100:+.1f}%"
            cells.append(f"{t * 1e3:>19.1f} {gain:>7}")
        print(f"{name:<18}" + "".join(cells))
    print()
    for name in names:
        print(f"{name}: {VARIANTS[name][0]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data")
    ap.add_argument("--sizes", default="1000 100000 1000000")
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "kalvero-ledger"))
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--tool", help="kalvero-bench, the measuring helper")
    ap.add_argument("--dry-run", action="store_true", help="only check that every variant applies")
    ap.add_argument("--instructions", type=int, metavar="N",
                    help="also count each build's instructions on N records with callgrind")
    args = ap.parse_args()
    if args.dry_run:
        os.makedirs(args.work, exist_ok=True)
        return dry_run(args.work)
    if not args.data or not args.tool:
        ap.error("--data and --tool are needed unless --dry-run is given")
    names = [n for n in (args.only or list(VARIANTS)) if n not in UNTIMED]
    shutil.rmtree(args.work, ignore_errors=True)
    programs = build_all(args.work, names, args.data)
    sizes = [int(n) for n in args.sizes.split()]
    out = os.path.join(args.work, "out.csv")
    if args.instructions:
        count_instructions(programs, args.data, args.instructions, out)
    times = measure(programs, sizes, args.data, args.tool, args.reps, out) if args.reps > 0 else None
    if times:
        report(programs, sizes, times, names)
    return 0


if __name__ == "__main__":
    sys.exit(main())
