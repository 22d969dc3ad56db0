#!/usr/bin/env python3
"""Draws the author credit badge, assets/badge.png: 261 x 116 pixels, RGBA, "Coded by Tovask".

Standard library only. The window shows the badge reduced by 2 (every even column and row), so
every shape and every pixel of the lettering starts on an even coordinate and is 2 or 4 pixels
wide: the reduced badge stays crisp, and the full size is there for high-density screens.

    python3 tools/make_badge.py [output.png]
"""

import struct
import sys
import zlib
from pathlib import Path

WIDTH, HEIGHT = 261, 116

NAVY = (0x17, 0x32, 0x4D)
BLUE = (0x25, 0x63, 0xEB)
WHITE = (0xFF, 0xFF, 0xFF)
LIGHT_BLUE = (0x9F, 0xC1, 0xE3)

# 5 columns; rows 0-6 stand on the baseline, rows 7-8 are descenders.
GLYPHS = {
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "b": ["#....", "#....", "####.", "#...#", "#...#", "#...#", "####."],
    "d": ["....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "k": ["#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "y": [".....", ".....", "#...#", "#...#", "#...#", "#...#", ".####", "....#", ".###."],
    "<": ["...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."],
    ">": [".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."],
    "/": ["....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."],
    " ": [],
}


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # straight RGBA, 0..1

    def blend(self, x, y, color, coverage):
        """Paints `color` over the pixel with the given coverage (source-over)."""
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        pixel = self.pixels[y * self.width + x]
        src = [c / 255 for c in color]
        alpha = pixel[3]
        out_alpha = coverage + alpha * (1 - coverage)
        for i in range(3):
            pixel[i] = (src[i] * coverage + pixel[i] * alpha * (1 - coverage)) / out_alpha
        pixel[3] = out_alpha

    def fill_rect(self, x, y, width, height, color):
        for yy in range(y, y + height):
            for xx in range(x, x + width):
                self.blend(xx, yy, color, 1.0)

    def fill_rounded_rect(self, left, top, right, bottom, radius, color, samples=4):
        """Fills the area between the edges (as real coordinates) with anti-aliased corners."""

        def inside(px, py):
            cx = min(max(px, left + radius), right - radius)
            cy = min(max(py, top + radius), bottom - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius**2 and left <= px <= right and top <= py <= bottom

        step = 1 / samples
        for y in range(int(top), int(bottom) + 1):
            for x in range(int(left), int(right) + 1):
                hits = sum(
                    inside(x + (i + 0.5) * step, y + (j + 0.5) * step)
                    for i in range(samples)
                    for j in range(samples)
                )
                self.blend(x, y, color, hits / samples**2)

    def text(self, x, y, text, scale, color, spacing=1):
        """Draws text with its top-left corner at (x, y); returns the width drawn."""
        cursor = x
        for char in text:
            rows = GLYPHS[char]
            for row, line in enumerate(rows):
                for column, bit in enumerate(line):
                    if bit == "#":
                        self.fill_rect(cursor + column * scale, y + row * scale, scale, scale, color)
            cursor += (5 + spacing) * scale
        return cursor - x - spacing * scale

    def png(self):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)  # filter: none
            for x in range(self.width):
                pixel = self.pixels[y * self.width + x]
                if pixel[3] == 0:
                    raw += b"\0\0\0\0"
                else:
                    raw += bytes(round(min(max(c, 0.0), 1.0) * 255) for c in pixel)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)  # 8-bit RGBA
        return (
            b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b"")
        )


def draw_badge():
    canvas = Canvas(WIDTH, HEIGHT)
    canvas.fill_rounded_rect(0, 0, WIDTH, HEIGHT, 18, NAVY)
    # Code mark: "</>" on a blue tile.
    canvas.fill_rounded_rect(16, 30, 72, 86, 10, BLUE)
    mark_width = len("</>") * 12 - 2
    canvas.text(16 + (56 - mark_width) // 2 // 2 * 2, 44, "</>", 2, WHITE)
    # Credit: a small line and the name, underlined.
    canvas.text(88, 28, "Coded by", 2, LIGHT_BLUE)
    name_width = canvas.text(88, 52, "Tovask", 4, WHITE)
    canvas.fill_rect(88, 88, name_width, 4, BLUE)
    return canvas


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets" / "badge.png"
    target.write_bytes(draw_badge().png())
    print(f"{target}: {WIDTH} x {HEIGHT}")


if __name__ == "__main__":
    main()
