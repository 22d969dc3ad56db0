#!/usr/bin/env python3
"""Draws the application icon in the usual hicolor sizes from the badge, assets/badge.png.

The icon is the badge's code mark: its blue tile with "</>" on the navy ground, cut out as a
square with rounded corners. Standard library only.

    python3 tools/make_icons.py BADGE.png OUTPUT_FOLDER NAME
writes OUTPUT_FOLDER/{size}x{size}/apps/NAME.png for every size in SIZES (the hicolor theme);

    python3 tools/make_icons.py BADGE.png --ico OUTPUT.ico
writes the same icon in the sizes of ICO_SIZES, each stored as PNG in one .ico file (the Windows
program's icon; the form Windows has read since Vista).
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)
# The code mark in the badge: the tile spans 16..72 x 30..86; 8 pixels of navy around it.
CROP = (8, 22, 72)  # left, top, side
CORNER = 0.18  # corner radius as a share of the side


def read_png(path):
    """Pixels of an 8-bit RGBA PNG without interlacing, as rows of (r, g, b, a) tuples."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color != 6 or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGBA without interlacing is read")
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        rows.append([tuple(line[x * 4 : x * 4 + 4]) for x in range(width)])
        previous = line
    return rows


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


def resample(square, size):
    """Enlarged by whole pixels first (the mark is pixel art), then averaged down to `size`."""
    factor = max(1, math.ceil(size / len(square)))
    big = [[pixel for pixel in row for _ in range(factor)] for row in square for _ in range(factor)]
    side, scale = len(big), len(big) / size
    out = []
    for ty in range(size):
        y0, y1 = ty * scale, (ty + 1) * scale
        row = []
        for tx in range(size):
            x0, x1 = tx * scale, (tx + 1) * scale
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(int(y0), min(side, math.ceil(y1))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(side, math.ceil(x1))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    r, g, b, a = big[sy][sx]
                    alpha = a / 255 * w
                    acc[0] += r * alpha
                    acc[1] += g * alpha
                    acc[2] += b * alpha
                    acc[3] += alpha
            area = scale * scale
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(acc[3] / area * 255),))
        out.append(row)
    return out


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


def draw_icon(square, size):
    return round_corners(resample(square, size))


def main():
    if len(sys.argv) != 4:
        sys.exit("Aufruf: make_icons.py BADGE.png ZIELORDNER NAME  |  make_icons.py BADGE.png --ico AUSGABE.ico")
    badge = Path(sys.argv[1])
    left, top, side = CROP
    square = [row[left : left + side] for row in read_png(badge)[top : top + side]]
    if sys.argv[2] == "--ico":
        Path(sys.argv[3]).write_bytes(ico_bytes([(size, png_bytes(draw_icon(square, size))) for size in ICO_SIZES]))
        return
    target, name = Path(sys.argv[2]), sys.argv[3]
    for size in SIZES:
        path = target / f"{size}x{size}" / "apps" / f"{name}.png"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(png_bytes(draw_icon(square, size)))


if __name__ == "__main__":
    main()
