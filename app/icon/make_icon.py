#!/usr/bin/env python3
"""Draws the program icon (32 x 32, 16 colours): an icon tile turning into a small framed
picture. Writes vardello.ico (4 bits per pixel with a 1-bit mask) and vardello.png beside it."""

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


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    pixels = draw()
    (out / "vardello.ico").write_bytes(ico_bytes(pixels))
    (out / "vardello.png").write_bytes(png_bytes(pixels))


if __name__ == "__main__":
    main()
