#!/usr/bin/env python3
"""Draws the programs' icon: a card with a person and the lines of a list.

Writes a Windows .ico holding one 32 x 32 image in 256 colours (8 bits per
pixel, with a palette) and a transparency mask. Standard library only.

Usage: draw_icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32

# Palette entries as (red, green, blue); the rest of the 256 are black.
PALETTE = [
    (0, 0, 0),        # 0 unused under the mask
    (31, 58, 96),     # 1 border, dark blue
    (250, 250, 245),  # 2 card
    (52, 120, 200),   # 3 person
    (150, 156, 166),  # 4 list lines
    (228, 232, 238),  # 5 card shadow
]


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def draw():
    """Returns rows of palette indices, top row first; None is transparent."""
    pixels = [[None] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if inside_rounded_rect(x, y, 1, 4, 30, 27, 3):
                inner = inside_rounded_rect(x, y, 2, 5, 29, 26, 2)
                pixels[y][x] = (5 if y >= 24 else 2) if inner else 1
    # The person: a head and shoulders.
    for y in range(SIZE):
        for x in range(SIZE):
            head = (x - 9.5) ** 2 + (y - 11.5) ** 2 <= 3.2 ** 2
            shoulders = y >= 16 and y <= 22 and (x - 9.5) ** 2 + (y - 22) ** 2 <= 6.2 ** 2
            if head or shoulders:
                pixels[y][x] = 3
    # Three lines of a listing.
    for y, length in ((10, 11), (15, 9), (20, 11)):
        for x in range(17, 17 + length):
            pixels[y][x] = 4
            pixels[y + 1][x] = 4
    return pixels


def icon_bytes(pixels):
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    palette += b"\0" * (4 * (256 - len(PALETTE)))
    # Both bitmaps are stored bottom row first; each mask row is padded to
    # 32 bits.
    colour = b"".join(bytes(p or 0 for p in row) for row in reversed(pixels))
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for x, p in enumerate(row):
            if p is None:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 8, 0,
                         len(colour) + len(mask), 0, 0, 256, 0)
    image = header + palette + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes(draw()))


if __name__ == "__main__":
    main()
