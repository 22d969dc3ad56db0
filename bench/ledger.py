#!/usr/bin/env python3
"""Speed ledger: what each piece of speed machinery gains on the benchmark.

    bench/ledger.py --data DIR --tool KALVERO_BENCH [--sizes "1000 100000 1000000"] [--reps N] [--work DIR]
                    [--only NAME ...]

DIR holds winstupas_N.utf8.csv, Fach_Mapping.csv and GOS_Tutorien_Mapping.csv as bench/run_bench.sh
generates them. The committed source (git HEAD) is copied into WORK and built once (Release, no
window, no tests); then for each entry of VARIANTS one file is changed to the plain standard-library
form of that piece of machinery, only the changed files are rebuilt, and the executable is kept.
All executables then convert each size in turn, round after round (so that the drift of a shared
machine falls on all of them alike); the table shows each one's median time and its gain:
(time without the machinery - time with it) / time without it. "head" is the source as committed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def edit(path, old, new):
    def apply(src):
        full = os.path.join(src, path)
        text = open(full, encoding="utf-8").read()
        if old not in text:
            sys.exit(f"ledger.py: variant does not apply to {path}: {old[:60]!r}")
        open(full, "w", encoding="utf-8").write(text.replace(old, new, 1))
    return apply


# name -> (what is taken out, list of edits that give the standard-library form)
VARIANTS = {
    "huge_pages": ("huge-page memory for whole files, the output buffer and the Id table (allocate_big, "
                   "advise_big_buffer)", [
        edit("engine/big_buffer.cpp", "constexpr bool CAN_MAP = true;", "constexpr bool CAN_MAP = false;"),
        edit("engine/big_buffer.cpp", "    if (size < 2 * HUGE_PAGE) return;", "    return;"),
    ]),
    "id_register": ("the whole Id register (bitmap, own hash table, prefetch) against std::unordered_set", [
        edit("engine/conversion_run.cpp", "        if (!id.empty()) seen_ids_.prefetch(id_key);\n", ""),
        edit("engine/conversion_run.cpp", "else if (!seen_ids_.insert(id, id_key))",
             "else if (!std_ids_.insert(std::string(id)).second)"),
        edit("engine/conversion_run.cpp", "    SeenIds seen_ids_;\n",
             "    SeenIds seen_ids_;\n    std::unordered_set<std::string> std_ids_;\n"),
        edit("engine/conversion_run.cpp", "#include <memory>\n", "#include <memory>\n#include <unordered_set>\n"),
    ]),
    "id_table": ("the Id register's own hash table for Ids that are no numbers (the bitmap kept)", [
        edit("engine/seen_ids.h", "        if (!key.numbered) return insert(id, key.value);",
             "        if (!key.numbered) {\n            if (!others_.insert(std::string(id)).second) return false;\n"
             "            ++size_;\n            return true;\n        }"),
        edit("engine/seen_ids.h", "        if (!key.numbered) prefetch(key.value);", "        (void)key;"),
        edit("engine/seen_ids.h", "    std::size_t size_ = 0;\n",
             "    std::size_t size_ = 0;\n    std::unordered_set<std::string> others_;\n"),
    ]),
    "fach_index": ("the subject mapping's open-addressing index against a linear search of its entries", [
        edit("engine/mapping_files.cpp", "    const std::size_t mask = index_.size() - 1;\n    const bool is_short",
             "    for (const auto& entry : entries_)\n        if (entry.first == source) return &entry.second;\n"
             "    return nullptr;\n    const std::size_t mask = index_.size() - 1;\n    const bool is_short"),
    ]),
    "trim_fast_path": ("the inline check of a value's first and last byte before trimming", [
        edit("engine/text.h", "    if (plain(s.front()) && plain(s.back())) return s;", "    (void)plain;"),
    ]),
    "plain_records": ("writing values of a record without a double quote unchecked", [
        edit("engine/conversion_run.cpp", "const bool p = record.plain;", "const bool p = false;"),
    ]),
    "csv_block_pass": ("the reader's 16-byte block pass over records without a double quote", [
        edit("engine/csv.cpp", "bool Reader::read_plain_values(Record& record, Sink& sink, std::size_t& index) {\n"
             "#if defined(__SSE2__)", "bool Reader::read_plain_values(Record& record, Sink& sink, std::size_t& index) {\n"
             "#if 0"),
    ]),
    "csv_value_scan": ("SSE2 in the scan for the end of one value (value by value path)", [
        edit("engine/csv.cpp", "    const std::size_t n = text.size();\n#if defined(__SSE2__)\n    // Sixteen",
             "    const std::size_t n = text.size();\n#if 0\n    // Sixteen"),
    ]),
    "utf8_ascii_scan": ("SSE2 in the UTF-8 check and Windows-1252 decoding (runs of ASCII)", [
        edit("engine/decoding.cpp", "#if defined(__SSE2__)\n    while (i + 16 <= n) {", "#if 0\n    while (i + 16 <= n) {"),
    ]),
    "slot_digits": ("the lesson slot found from its digits instead of a search of STUNDEN_MAPPING", [
        edit("engine/field_rules.cpp", "    if (slot != 0) return STUNDEN_MAPPING[slot - 1].second;",
             "    (void)slot;\n    for (const auto& [from, to] : STUNDEN_MAPPING)\n        if (from == stunde) return to;"),
    ]),
    # Machinery that is gone, put back: the gain is (time without it - time with it) / time without it
    # as well, "without" being the committed source here.
    "+write_plain_moves": ("copying short values with fixed-size moves instead of one memcpy", [
        edit("engine/csv.h", "    if (!value.empty()) std::memcpy(out, value.data(), value.size());\n    return out + value.size();",
             """    const char* src = value.data();
    const std::size_t n = value.size();
    if (n >= 8) {
        if (n <= 16) {
            std::memcpy(out, src, 8);
            std::memcpy(out + n - 8, src + n - 8, 8);
        } else {
            std::memcpy(out, src, n);
        }
    } else if (n >= 4) {
        std::memcpy(out, src, 4);
        std::memcpy(out + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        out[0] = src[0];
        out[n / 2] = src[n / 2];
        out[n - 1] = src[n - 1];
    }
    return out + n;"""),
    ]),
    "+needs_quotes_swar": ("checking eight bytes at a time whether a value needs quotes", [
        edit("engine/csv.cpp", """bool needs_quotes(std::string_view value) noexcept {
    for (const char c : value)""", """bool needs_quotes(std::string_view value) noexcept {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    const auto equal = [](std::uint64_t chunk, unsigned char c) {
        const std::uint64_t x = chunk ^ (ONES * c);
        return (x - ONES) & ~x & HIGHS;
    };
    std::size_t pos = 0;
    for (; pos + 8 <= value.size(); pos += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, value.data() + pos, 8);
        if ((equal(chunk, ';') | equal(chunk, '\\r') | equal(chunk, '\\n') | equal(chunk, '"')) != 0) return true;
    }
    value.remove_prefix(pos);
    for (const char c : value)"""),
    ]),
}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(src, build_dir):
    run(["ninja", "-C", build_dir, "kalvero-konverter"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "kalvero-konverter")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--sizes", default="1000 100000 1000000")
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "kalvero-ledger"))
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--tool", required=True, help="kalvero-bench, the measuring helper")
    args = ap.parse_args()
    names = args.only or list(VARIANTS)

    src = os.path.join(args.work, "src")
    build_dir = os.path.join(args.work, "build")
    bins = os.path.join(args.work, "bin")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(src)
    os.makedirs(bins)
    archive = subprocess.run(["git", "-C", ROOT, "archive", "HEAD"], check=True, stdout=subprocess.PIPE).stdout
    run(["tar", "-x", "-C", src], input=archive)
    run(["cmake", "-S", src, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DKALVERO_BUILD_WINDOW=OFF", "-DKALVERO_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL)

    programs = {}
    for name in ["head"] + names:
        # Each variant starts from the committed source.
        run(["tar", "-x", "-C", src], input=archive)
        if name != "head":
            for apply in VARIANTS[name][1]:
                apply(src)
        folder = os.path.join(bins, name)
        os.makedirs(folder)
        shutil.copy(build(src, build_dir), os.path.join(folder, "kalvero-konverter"))
        for mapping in ("Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"):
            shutil.copy(os.path.join(args.data, mapping), folder)
        programs[name] = os.path.join(folder, "kalvero-konverter")
        print(f"built {name}", file=sys.stderr)

    sizes = [int(n) for n in args.sizes.split()]
    out = os.path.join(args.work, "out.csv")
    times = {(name, n): [] for name in programs for n in sizes}
    reference = {}
    for n in sizes:
        path = os.path.join(args.data, f"winstupas_{n}.utf8.csv")
        for name, program in programs.items():  # untimed first run; every variant must write the same bytes
            run([program, path, "-o", out], stdout=subprocess.DEVNULL)
            data = open(out, "rb").read()
            if reference.setdefault(n, data) != data:
                sys.exit(f"ledger.py: {name} wrote other output for {n} records")
        for _ in range(args.reps):
            for name, program in programs.items():
                line = subprocess.run([args.tool, "run", "--", program, path, "-o", out],
                                      check=True, stdout=subprocess.PIPE, text=True).stdout.split()
                times[(name, n)].append(float(line[0]))

    print(f"{'machinery taken out':<18}" + "".join(f"{n:>12,} rec ms {'gain':>7}" for n in sizes))
    for name in programs:
        cells = []
        for n in sizes:
            t = statistics.median(times[(name, n)])
            base = statistics.median(times[("head", n)])
            if name == "head":
                gain = ""
            elif name.startswith("+"):
                gain = f"{(base - t) / base * 100:+.1f}%"
            else:
                gain = f"{(t - base) / t * 100:+.1f}%"
            cells.append(f"{t * 1e3:>19.1f} {gain:>7}")
        print(f"{name:<18}" + "".join(cells))
    print()
    for name in names:
        print(f"{name}: {VARIANTS[name][0]}")


if __name__ == "__main__":
    main()
