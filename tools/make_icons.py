#!/usr/bin/env python3
"""Draws the application icon in the usual hicolor sizes: a timetable whose arrow leads into the
portal's door, on the navy of the window's header, as a square with rounded corners. Standard
library only.

The picture is drawn on a grid of 16 x 16 cells, so that the 16-pixel icon has one pixel per cell
and stays sharp; larger sizes take each cell as a block of pixels, sampled several times per pixel
where a cell does not fall on whole pixels.

    python3 tools/make_icons.py OUTPUT_FOLDER NAME
writes OUTPUT_FOLDER/{size}x{size}/apps/NAME.png for every size in SIZES (the hicolor theme);

    python3 tools/make_icons.py --ico OUTPUT.ico
writes the same icon in the sizes of ICO_SIZES, each stored as PNG in one .ico file (the Windows
program's icon; the form Windows has read since Vista).
"""

import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)
GRID = 16
CORNER = 0.18  # corner radius as a share of the side
SAMPLES = 4  # samples per pixel and direction

NAVY = (0x17, 0x32, 0x4D)
PAPER = (0xFF, 0xFF, 0xFF)
BLUE = (0x25, 0x63, 0xEB)
LINE = (0x9F, 0xC1, 0xE3)
LESSON = (0xC9, 0xDB, 0xF5)
AMBER = (0xF5, 0xB8, 0x2E)
FRAME = (0xD7, 0xE4, 0xF1)
DOORWAY = (0x0B, 0x1A, 0x2A)

# Rectangles in grid cells (left, top, right, bottom, inclusive), later ones drawn over earlier ones.
PICTURE = (
    (0, 0, 15, 15, NAVY),
    # The timetable: a sheet with a blue head and a grid of lessons.
    (1, 3, 7, 12, PAPER),
    (1, 3, 7, 4, BLUE),
    (3, 5, 3, 12, LINE),
    (5, 5, 5, 12, LINE),
    (1, 7, 7, 7, LINE),
    (1, 10, 7, 10, LINE),
    (1, 5, 2, 6, LESSON),
    (4, 8, 4, 9, LESSON),
    (6, 11, 7, 12, LESSON),
    # The portal: a door frame with an arched top and a dark doorway.
    (11, 2, 13, 2, FRAME),
    (10, 3, 14, 13, FRAME),
    (12, 4, 12, 4, DOORWAY),
    (11, 5, 13, 13, DOORWAY),
    # The arrow from the timetable into the doorway.
    (7, 7, 10, 8, AMBER),
    (11, 5, 11, 10, AMBER),
    (12, 6, 12, 9, AMBER),
    (13, 7, 13, 8, AMBER),
)


def colour_at(x, y):
    """The colour of the picture at a point given in grid cells."""
    cx, cy = int(x), int(y)
    for left, top, right, bottom, colour in reversed(PICTURE):
        if left <= cx <= right and top <= cy <= bottom:
            return colour
    return None


def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico_bytes(images):
    """An .ico file of square PNG images, given as (size, PNG bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def render(size):
    """The picture at `size` pixels, each pixel the mean of SAMPLES x SAMPLES points."""
    rows, scale = [], GRID / size
    for py in range(size):
        row = []
        for px in range(size):
            acc, hits = [0, 0, 0], 0
            for j in range(SAMPLES):
                for i in range(SAMPLES):
                    colour = colour_at((px + (i + 0.5) / SAMPLES) * scale, (py + (j + 0.5) / SAMPLES) * scale)
                    if colour is not None:
                        acc = [a + c for a, c in zip(acc, colour)]
                        hits += 1
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / SAMPLES**2),))
        rows.append(row)
    return rows


def round_corners(rows):
    size = len(rows)
    radius, samples = CORNER * size, 4

    def inside(px, py):
        cx = min(max(px, radius), size - radius)
        cy = min(max(py, radius), size - radius)
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius**2

    for y in range(size):
        for x in range(size):
            hits = sum(
                inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples) for i in range(samples) for j in range(samples)
            )
            r, g, b, a = rows[y][x]
            rows[y][x] = (r, g, b, round(a * hits / samples**2))
    return rows


def draw_icon(size):
    return round_corners(render(size))


def main():
    if len(sys.argv) != 3:
        sys.exit("Aufruf: make_icons.py ZIELORDNER NAME  |  make_icons.py --ico AUSGABE.ico")
    if sys.argv[1] == "--ico":
        Path(sys.argv[2]).write_bytes(ico_bytes([(size, png_bytes(draw_icon(size))) for size in ICO_SIZES]))
        return
    target, name = Path(sys.argv[1]), sys.argv[2]
    for size in SIZES:
        path = target / f"{size}x{size}" / "apps" / f"{name}.png"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(png_bytes(draw_icon(size)))


if __name__ == "__main__":
    main()
