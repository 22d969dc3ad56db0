#!/usr/bin/env python3
"""Writes engine/core/unicode_tables.cpp from the Unicode Character Database files.

Usage: python3 tools/gen_unicode_tables.py <unicode-data-dir> <output.cpp>

The data directory holds UnicodeData.txt, SpecialCasing.txt, DerivedGeneralCategory.txt,
DerivedNumericType.txt and LICENSE (third_party/unicode-16.0.0 in this repository).

Tables written:
  * general category: sorted range starts plus the category of each range, covering
    U+0000..U+10FFFF (adjacent ranges of equal category merged, unassigned code points Cn),
    and a direct table for ASCII;
  * digits: half-open ranges of code points whose Numeric_Type is Decimal or Digit;
  * lower case: the full lower-case mapping, i.e. the simple mapping of UnicodeData.txt
    replaced by the unconditional entries of SpecialCasing.txt, as sorted keys, offsets and
    a pool of result code points.

The derived files are the source of the category and digit tables; UnicodeData.txt is read as
well and must agree with them, so a mismatched set of files stops the generator.
The output depends on the input files only (no dates, no paths), so regenerating is
reproducible byte for byte.
"""

import os
import sys
from dataclasses import dataclass

MAX_CODE_POINT = 0x10FFFF
CODE_POINT_LIMIT = MAX_CODE_POINT + 1

# Same order as kalvero::unicode::GeneralCategory in engine/core/unicode.h.
CATEGORIES = [
    "Lu", "Ll", "Lt", "Lm", "Lo",
    "Mn", "Mc", "Me",
    "Nd", "Nl", "No",
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po",
    "Sm", "Sc", "Sk", "So",
    "Zs", "Zl", "Zp",
    "Cc", "Cf", "Cs", "Co", "Cn",
]
CATEGORY_INDEX = {name: i for i, name in enumerate(CATEGORIES)}
UNASSIGNED = CATEGORY_INDEX["Cn"]

NUMERIC_NONE = 0
NUMERIC_DECIMAL = 1
NUMERIC_DIGIT = 2

LINE_WIDTH = 100


class DataError(Exception):
    pass


def read_lines(path):
    """Yields (line number, content) for the data lines of a UCD file, comments removed."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            content = line.split("#", 1)[0].strip()
            if content:
                yield number, content


def parse_code_point(text, where):
    try:
        cp = int(text.strip(), 16)
    except ValueError:
        raise DataError(f"{where}: not a code point: {text.strip()!r}") from None
    if cp > MAX_CODE_POINT:
        raise DataError(f"{where}: code point above U+10FFFF: {text.strip()}")
    return cp


def parse_range(text, where):
    first_text, dots, last_text = text.partition("..")
    first = parse_code_point(first_text, where)
    last = parse_code_point(last_text, where) if dots else first
    if last < first:
        raise DataError(f"{where}: empty range {text.strip()}")
    return first, last


def read_range_property(path, values):
    """Reads a file of `range ; value` lines into a per-code-point bytearray.

    `values` maps the value names of interest to non-zero bytes; other values are ignored.
    Code points not listed keep 0. Listing a code point twice is an error.
    """
    name = os.path.basename(path)
    result = bytearray(CODE_POINT_LIMIT)
    seen = bytearray(CODE_POINT_LIMIT)
    for number, content in read_lines(path):
        fields = [field.strip() for field in content.split(";")]
        where = f"{name}:{number}"
        if len(fields) < 2:
            raise DataError(f"{where}: expected 'range ; value'")
        first, last = parse_range(fields[0], where)
        if any(seen[first:last + 1]):
            raise DataError(f"{where}: code points listed twice")
        seen[first:last + 1] = b"\x01" * (last - first + 1)
        value = values.get(fields[1])
        if value is not None:
            result[first:last + 1] = bytes([value]) * (last - first + 1)
    return result


def read_general_categories(data_dir):
    """General category of every code point, from DerivedGeneralCategory.txt."""
    # Stored as index + 1 so that 0 marks code points the file does not list (Cn).
    listed = read_range_property(
        os.path.join(data_dir, "DerivedGeneralCategory.txt"),
        {name: i + 1 for i, name in enumerate(CATEGORIES)})
    return bytearray(UNASSIGNED if v == 0 else v - 1 for v in listed)


def read_numeric_types(data_dir):
    """Numeric_Type Decimal/Digit of every code point, from DerivedNumericType.txt."""
    return read_range_property(
        os.path.join(data_dir, "DerivedNumericType.txt"),
        {"Decimal": NUMERIC_DECIMAL, "Digit": NUMERIC_DIGIT})


def read_unicode_data(data_dir):
    """Reads UnicodeData.txt: per-code-point categories and numeric types, simple lower case."""
    path = os.path.join(data_dir, "UnicodeData.txt")
    categories = bytearray([UNASSIGNED]) * CODE_POINT_LIMIT
    numeric = bytearray(CODE_POINT_LIMIT)
    simple_lower = {}
    range_first = None
    with open(path, encoding="utf-8") as f:
        lines = [(number, line.rstrip("\n")) for number, line in enumerate(f, start=1)]
    for number, line in lines:
        if not line.strip():
            continue
        where = f"UnicodeData.txt:{number}"
        fields = line.split(";")
        if len(fields) != 15:
            raise DataError(f"{where}: expected 15 fields, found {len(fields)}")
        cp = parse_code_point(fields[0], where)
        category = CATEGORY_INDEX.get(fields[2])
        if category is None:
            raise DataError(f"{where}: unknown general category {fields[2]!r}")
        name = fields[1]
        if name.endswith(", First>"):
            range_first = cp
            continue
        first = cp
        if name.endswith(", Last>"):
            if range_first is None:
                raise DataError(f"{where}: range end without a start")
            first, range_first = range_first, None
        elif range_first is not None:
            raise DataError(f"{where}: range start without an end")
        count = cp - first + 1
        categories[first:cp + 1] = bytes([category]) * count
        if fields[6]:
            numeric[first:cp + 1] = bytes([NUMERIC_DECIMAL]) * count
        elif fields[7]:
            numeric[first:cp + 1] = bytes([NUMERIC_DIGIT]) * count
        if fields[13]:
            lower = parse_code_point(fields[13], where)
            for c in range(first, cp + 1):
                simple_lower[c] = (lower,)
    return categories, numeric, simple_lower


def read_unconditional_lower(data_dir):
    """Lower-case entries of SpecialCasing.txt that apply without a context or language."""
    path = os.path.join(data_dir, "SpecialCasing.txt")
    result = {}
    for number, content in read_lines(path):
        where = f"SpecialCasing.txt:{number}"
        fields = [field.strip() for field in content.split(";")]
        if len(fields) < 4:
            raise DataError(f"{where}: expected code; lower; title; upper;")
        if len(fields) > 4 and fields[4]:
            continue  # a condition (Final_Sigma, tr, lt …): not part of the plain mapping
        cp = parse_code_point(fields[0], where)
        if cp in result:
            raise DataError(f"{where}: second unconditional entry for U+{cp:04X}")
        result[cp] = tuple(parse_code_point(value, where) for value in fields[1].split())
        if not result[cp]:
            raise DataError(f"{where}: empty lower-case mapping")
    return result


def first_difference(a, b):
    if a == b:
        return None
    for cp in range(CODE_POINT_LIMIT):
        if a[cp] != b[cp]:
            return cp
    return None


def check_agreement(derived_categories, derived_numeric, data_categories, data_numeric):
    cp = first_difference(derived_categories, data_categories)
    if cp is not None:
        raise DataError(
            f"U+{cp:04X}: DerivedGeneralCategory.txt gives {CATEGORIES[derived_categories[cp]]}, "
            f"UnicodeData.txt {CATEGORIES[data_categories[cp]]}; the files do not belong together")
    cp = first_difference(derived_numeric, data_numeric)
    if cp is not None:
        raise DataError(
            f"U+{cp:04X}: DerivedNumericType.txt and UnicodeData.txt disagree on the numeric "
            f"type; the files do not belong together")


def category_ranges(categories):
    """(start, category) for each maximal run of equal category, starting at U+0000."""
    ranges = []
    previous = None
    for cp in range(CODE_POINT_LIMIT):
        value = categories[cp]
        if value != previous:
            ranges.append((cp, value))
            previous = value
    return ranges


def digit_bounds(numeric):
    """Alternating starts and ends (exclusive) of the runs of Decimal or Digit code points."""
    bounds = []
    inside = False
    for cp in range(CODE_POINT_LIMIT):
        is_digit = numeric[cp] != NUMERIC_NONE
        if is_digit != inside:
            bounds.append(cp)
            inside = is_digit
    if inside:
        bounds.append(CODE_POINT_LIMIT)
    return bounds


def full_lower(simple_lower, special_lower):
    mapping = dict(simple_lower)
    for cp, lower in special_lower.items():
        if lower == (cp,):
            mapping.pop(cp, None)  # maps to itself: no change
        else:
            mapping[cp] = lower
    return dict(sorted(mapping.items()))


def hex_cp(cp):
    return f"0x{cp:04X}"


def format_array(declaration, items):
    lines = [declaration + " = {"]
    line = "   "
    for item in items:
        piece = f" {item},"
        if len(line) + len(piece) > LINE_WIDTH:
            lines.append(line)
            line = "   "
        line += piece
    if line.strip():
        lines.append(line)
    lines.append("};")
    return "\n".join(lines)


def license_comment(data_dir):
    with open(os.path.join(data_dir, "LICENSE"), encoding="utf-8") as f:
        text = f.read().rstrip("\n")
    return "\n".join(("// " + line).rstrip() for line in text.split("\n"))


def data_version(data_dir):
    """The version line of DerivedGeneralCategory.txt, e.g. 'DerivedGeneralCategory-16.0.0.txt'."""
    with open(os.path.join(data_dir, "DerivedGeneralCategory.txt"), encoding="utf-8") as f:
        first = f.readline().lstrip("#").strip()
    prefix, suffix = "DerivedGeneralCategory-", ".txt"
    if not (first.startswith(prefix) and first.endswith(suffix)):
        raise DataError(f"DerivedGeneralCategory.txt: no version in its first line: {first!r}")
    return first[len(prefix):-len(suffix)]


@dataclass
class Tables:
    """The properties as the engine's tables hold them."""
    categories: bytearray  # general category of every code point
    ranges: list  # (start, category) of each run of equal category
    bounds: list  # starts and ends of the runs of digits
    decimal_count: int
    digit_count: int
    lower_keys: list  # code points with a full lower-case mapping, ascending
    lower_offsets: list  # where each one's lower case starts in lower_values, and the end
    lower_values: list


def build_tables(data_dir):
    """Reads the data files, checks that they belong together and builds the tables."""
    categories = read_general_categories(data_dir)
    numeric = read_numeric_types(data_dir)
    data_categories, data_numeric, simple_lower = read_unicode_data(data_dir)
    check_agreement(categories, numeric, data_categories, data_numeric)
    lower = full_lower(simple_lower, read_unconditional_lower(data_dir))
    lower_offsets = [0]
    lower_values = []
    for cp in lower:
        lower_values.extend(lower[cp])
        lower_offsets.append(len(lower_values))
    if lower_offsets[-1] > 0xFFFF:
        raise DataError("lower-case pool does not fit 16-bit offsets")
    return Tables(categories, category_ranges(categories), digit_bounds(numeric), numeric.count(NUMERIC_DECIMAL),
                  numeric.count(NUMERIC_DIGIT), list(lower), lower_offsets, lower_values)


def render_preamble(version, data_dir):
    """Where the file comes from, the data's licence, and the includes."""
    return [
        f"// Unicode {version} character properties for engine/core/unicode.cpp.",
        "// Generated by tools/gen_unicode_tables.py, do not edit: change the generator or the",
        f"// data in third_party/unicode-{version} and run",
        f"//   python3 tools/gen_unicode_tables.py third_party/unicode-{version} engine/core/unicode_tables.cpp",
        "//",
        "// Derived from the Unicode Character Database (UnicodeData.txt, SpecialCasing.txt,",
        "// DerivedGeneralCategory.txt, DerivedNumericType.txt), which comes with this notice:",
        "//",
        license_comment(data_dir),
        "",
        "#include <cstdint>",
        "#include <span>",
        "",
        '#include "engine/core/unicode.h"',
        "",
    ]


def render_arrays(t):
    """The arrays, each with the comment that says how to read it."""
    ranges, bounds, keys = t.ranges, t.bounds, t.lower_keys
    return [
        "// General category of U+0000..U+007F.",
        format_array("constexpr GeneralCategory kAsciiCategories[0x80]",
                     [CATEGORIES[t.categories[cp]] for cp in range(0x80)]),
        "",
        f"// General category: {len(ranges)} ranges; range i runs from kCategoryStarts[i] to the",
        "// next start (the last one to U+10FFFF) and has category kCategoryValues[i].",
        format_array(f"constexpr char32_t kCategoryStarts[{len(ranges)}]", [hex_cp(start) for start, _ in ranges]),
        "",
        format_array(f"constexpr GeneralCategory kCategoryValues[{len(ranges)}]",
                     [CATEGORIES[value] for _, value in ranges]),
        "",
        f"// Numeric_Type Decimal ({t.decimal_count} code points) or Digit ({t.digit_count}):",
        f"// {len(bounds) // 2} half-open ranges [kDigitBounds[2k], kDigitBounds[2k + 1]).",
        format_array(f"constexpr char32_t kDigitBounds[{len(bounds)}]", [hex_cp(b) for b in bounds]),
        "",
        f"// Full lower-case mapping of {len(keys)} code points: kLowerKeys[i] becomes",
        "// kLowerValues[kLowerOffsets[i]] up to kLowerValues[kLowerOffsets[i + 1]] (exclusive).",
        format_array(f"constexpr char32_t kLowerKeys[{len(keys)}]", [hex_cp(cp) for cp in keys]),
        "",
        format_array(f"constexpr std::uint16_t kLowerOffsets[{len(t.lower_offsets)}]",
                     [str(o) for o in t.lower_offsets]),
        "",
        format_array(f"constexpr char32_t kLowerValues[{len(t.lower_values)}]",
                     [hex_cp(cp) for cp in t.lower_values]),
        "",
    ]


# The functions through which engine/core/unicode.cpp reads the arrays.
ACCESSORS = [
    "std::span<const GeneralCategory, 0x80> ascii_categories() noexcept {",
    "    return kAsciiCategories;",
    "}",
    "std::span<const char32_t> category_starts() noexcept { return kCategoryStarts; }",
    "std::span<const GeneralCategory> category_values() noexcept { return kCategoryValues; }",
    "std::span<const char32_t> digit_bounds() noexcept { return kDigitBounds; }",
    "std::span<const char32_t> lower_keys() noexcept { return kLowerKeys; }",
    "std::span<const std::uint16_t> lower_offsets() noexcept { return kLowerOffsets; }",
    "std::span<const char32_t> lower_values() noexcept { return kLowerValues; }",
]


def render(data_dir):
    """The text of engine/core/unicode_tables.cpp, and figures about the tables for the console."""
    version = data_version(data_dir)
    t = build_tables(data_dir)
    out = render_preamble(version, data_dir)
    out += ["namespace kalvero::unicode::tables {", "namespace {", "", "using enum GeneralCategory;", ""]
    out += render_arrays(t)
    out += ["}  // namespace", ""] + ACCESSORS + ["", "}  // namespace kalvero::unicode::tables", ""]
    stats = {
        "category ranges": len(t.ranges),
        "digit ranges": len(t.bounds) // 2,
        "Decimal": t.decimal_count,
        "Digit": t.digit_count,
        "lower-case mappings": len(t.lower_keys),
        "lower-case pool": len(t.lower_values),
    }
    return "\n".join(out), stats


def main(argv):
    if len(argv) != 3:
        print("usage: gen_unicode_tables.py <unicode-data-dir> <output.cpp>", file=sys.stderr)
        return 2
    data_dir, output = argv[1], argv[2]
    try:
        text, stats = render(data_dir)
    except (OSError, DataError) as error:
        print(f"gen_unicode_tables.py: {error}", file=sys.stderr)
        return 1
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(", ".join(f"{name}: {value}" for name, value in stats.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
