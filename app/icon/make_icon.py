#!/usr/bin/env python3
"""Draws the program icon (32 x 32, 16 colours): an icon tile turning into a small framed
picture. Writes vardello.ico (4 bits per pixel with a 1-bit mask) and vardello.png beside it,
the window's own icon; and the same drawing as shapes, for launchers that want it larger:
vardello.svg and hicolor/NxN/vardello.png at the icon theme's sizes (the 32 x 32 there is the
16-colour one, drawn for that size)."""

import struct
import sys
import zlib
from pathlib import Path

# The 16 colours in the standard order of a 4-bit display.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER, GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(16)
SIZE = 32


def draw():
    pixels = [[None] * SIZE for _ in range(SIZE)]  # None: transparent

    def rect(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                pixels[y][x] = colour

    # The icon: a blue tile with a bevel and a yellow diamond.
    rect(0, 0, 12, 12, NAVY)
    rect(1, 1, 11, 11, BLUE)
    for i in range(1, 12):
        pixels[1][i] = AQUA
        pixels[i][1] = AQUA
    for y in range(3, 10):
        half = 3 - abs(y - 6)
        for x in range(6 - half, 6 + half + 1):
            pixels[y][x] = YELLOW if abs(x - 6) < half else OLIVE

    # The picture: a frame around sky, sun and hills.
    rect(15, 15, 31, 31, BLACK)
    rect(16, 16, 30, 30, SILVER)
    rect(17, 17, 29, 29, AQUA)
    for y in range(18, 23):
        for x in range(23, 28):
            if (x - 25) ** 2 + (y - 20) ** 2 <= 4.5:
                pixels[y][x] = YELLOW
    for x in range(17, 30):
        top = 24 + abs(x - 21) // 2 if x < 25 else 26 - (x - 25) // 2
        for y in range(top, 30):
            pixels[y][x] = GREEN if y < 27 or (x + y) % 3 == 0 else LIME

    # The arrow from the icon to the picture.
    for i in range(0, 7):
        pixels[8 + i][8 + i] = RED
        pixels[8 + i][9 + i] = RED
        pixels[9 + i][8 + i] = RED
    for i in range(5):
        pixels[15][10 + i] = RED
        pixels[10 + i][15] = RED
    pixels[14][14] = pixels[14][15] = pixels[15][14] = pixels[15][15] = RED
    return pixels


def ico_bytes(pixels):
    stride4 = (4 * SIZE + 31) // 32 * 4
    stride1 = (SIZE + 31) // 32 * 4
    xor_rows, and_rows = [], []
    for y in reversed(range(SIZE)):
        row = pixels[y]
        xor = bytearray(stride4)
        mask = bytearray(stride1)
        for x, colour in enumerate(row):
            index = BLACK if colour is None else colour
            xor[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is None:
                mask[x // 8] |= 0x80 >> (x % 8)
        xor_rows.append(bytes(xor))
        and_rows.append(bytes(mask))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    image = header + palette + b"".join(xor_rows) + b"".join(and_rows)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


def png_bytes(pixels):
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for colour in row:
            raw.extend((0, 0, 0, 0) if colour is None else (*PALETTE[colour], 255))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# The same drawing as shapes on a 32-unit square, painted in order: ("rect", x0, y0, x1, y1),
# ("poly", points), ("circle", cx, cy, r), ("line", x0, y0, x1, y1, width), each with its colour.
SHAPES = [
    (("rect", 0, 0, 13, 13), NAVY),
    (("rect", 1, 1, 12, 12), BLUE),
    (("poly", [(1, 1), (12, 1), (12, 2), (2, 2), (2, 12), (1, 12)]), AQUA),
    (("poly", [(6.5, 2.5), (10.5, 6.5), (6.5, 10.5), (2.5, 6.5)]), OLIVE),
    (("poly", [(6.5, 3.6), (9.4, 6.5), (6.5, 9.4), (3.6, 6.5)]), YELLOW),
    (("rect", 15, 15, 32, 32), BLACK),
    (("rect", 16, 16, 31, 31), SILVER),
    (("rect", 17, 17, 30, 30), AQUA),
    (("circle", 25.5, 20.5, 2.2), YELLOW),
    (("poly", [(17, 26), (21, 24), (25, 26.2), (30, 23.5), (30, 30), (17, 30)]), GREEN),
    (("poly", [(17, 28.6), (23, 27.4), (30, 28.8), (30, 30), (17, 30)]), LIME),
    (("line", 8.6, 8.6, 15.0, 15.0, 1.7), RED),
    (("poly", [(15.9, 9.6), (15.9, 15.9), (9.6, 15.9), (9.6, 14.6), (14.6, 14.6), (14.6, 9.6)]), RED),
]


def inside(shape, x, y):
    kind = shape[0]
    if kind == "rect":
        _, x0, y0, x1, y1 = shape
        return x0 <= x < x1 and y0 <= y < y1
    if kind == "circle":
        _, cx, cy, r = shape
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "line":
        _, x0, y0, x1, y1, width = shape
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= width * width / 4
    points = shape[1]
    hit = False
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            hit = not hit
    return hit


def render(size, samples=4):
    """The shapes at size x size pixels, each pixel the average of samples x samples points."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * 32 / size
                    y = (py + (sy + 0.5) / samples) * 32 / size
                    colour = None
                    for shape, c in SHAPES:
                        if inside(shape, x, y):
                            colour = c
                    if colour is not None:
                        cr, cg, cb = PALETTE[colour]
                        r, g, b, a = r + cr, g + cg, b + cb, a + 1
            n = samples * samples
            row.append((0, 0, 0, 0) if a == 0 else (round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(row)
    return rows


def svg_text():
    def hexcolour(c):
        return "#%02x%02x%02x" % PALETTE[c]

    parts = []
    for shape, c in SHAPES:
        kind = shape[0]
        if kind == "rect":
            _, x0, y0, x1, y1 = shape
            parts.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" fill="{hexcolour(c)}"/>')
        elif kind == "circle":
            _, cx, cy, r = shape
            parts.append(f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{hexcolour(c)}"/>')
        elif kind == "line":
            _, x0, y0, x1, y1, width = shape
            parts.append(f'<line x1="{x0}" y1="{y0}" x2="{x1}" y2="{y1}" stroke="{hexcolour(c)}" '
                         f'stroke-width="{width}" stroke-linecap="round"/>')
        else:
            points = " ".join(f"{x},{y}" for x, y in shape[1])
            parts.append(f'<polygon points="{points}" fill="{hexcolour(c)}"/>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">\n  '
            + "\n  ".join(parts) + "\n</svg>\n")


def png_of_rgba(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw.extend(pixel)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# The icon theme's sizes; 32 is the drawn one.
THEME_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    pixels = draw()
    (out / "vardello.ico").write_bytes(ico_bytes(pixels))
    (out / "vardello.png").write_bytes(png_bytes(pixels))
    (out / "vardello.svg").write_text(svg_text())
    for size in THEME_SIZES:
        folder = out / "hicolor" / f"{size}x{size}"
        folder.mkdir(parents=True, exist_ok=True)
        data = png_bytes(pixels) if size == 32 else png_of_rgba(render(size))
        (folder / "vardello.png").write_bytes(data)


if __name__ == "__main__":
    main()
