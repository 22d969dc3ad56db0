#!/usr/bin/env python3
"""Makes the Windows application icon from the badge: the badge centred on a transparent square and
reduced by area averaging to 16, 24, 32, 48, 64 and 256 pixels, each size stored as PNG in one .ico
file (the form Windows has read since Vista).

Standard library only. Reads only 8-bit RGBA PNG files without interlacing, as tools/make_badge.py
writes them.

    python3 tools/make_icon.py assets/badge.png kalvero-konverter.ico
"""

import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 256)


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or color != 6 or interlace != 0:
                raise ValueError("only 8-bit RGBA PNG without interlacing is read")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - corner))
                best = (left, up, corner)[distances.index(min(distances))]
                line[i] = (line[i] + best) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows


def write_png(size, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(size):
        raw.append(0)
        raw += pixels[y * size * 4:(y + 1) * size * 4]
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def reduce(width, height, rows, size):
    """The badge centred on a transparent square of `size` pixels, by area averaging with alpha weights."""
    side = max(width, height)
    scale = side / size
    left, top = (side - width) / 2, (side - height) / 2
    pixels = bytearray(size * size * 4)
    for y in range(size):
        y0, y1 = y * scale - top, (y + 1) * scale - top
        for x in range(size):
            x0, x1 = x * scale - left, (x + 1) * scale - left
            sums, area = [0.0, 0.0, 0.0, 0.0], scale * scale
            for sy in range(max(0, int(y0)), min(height, int(y1) + 1)):
                cover_y = min(y1, sy + 1) - max(y0, sy)
                if cover_y <= 0:
                    continue
                row = rows[sy]
                for sx in range(max(0, int(x0)), min(width, int(x1) + 1)):
                    cover = cover_y * (min(x1, sx + 1) - max(x0, sx))
                    if cover <= 0:
                        continue
                    alpha = row[sx * 4 + 3] * cover
                    sums[0] += row[sx * 4] * alpha
                    sums[1] += row[sx * 4 + 1] * alpha
                    sums[2] += row[sx * 4 + 2] * alpha
                    sums[3] += alpha
            out = (y * size + x) * 4
            if sums[3] > 0:
                for c in range(3):
                    pixels[out + c] = min(255, round(sums[c] / sums[3]))
                pixels[out + 3] = min(255, round(sums[3] / area))
    return pixels


def make_icon(png):
    width, height, rows = read_png(png)
    images = [write_png(size, reduce(width, height, rows, size)) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    if len(sys.argv) != 3:
        sys.exit("Aufruf: make_icon.py BADGE.png AUSGABE.ico")
    Path(sys.argv[2]).write_bytes(make_icon(Path(sys.argv[1]).read_bytes()))


if __name__ == "__main__":
    main()
