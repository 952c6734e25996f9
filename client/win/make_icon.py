#!/usr/bin/env python3
# Draws the program icon (a dark rounded square with an orange "M" and its
# shadow, in the home screen's colours) and writes morvalix.ico next to this
# script: a 16 x 16 and a 32 x 32 picture with 16 colours, the format that
# Windows 95 shows everywhere. Run it again after changing the drawing.
import os
import struct

PALETTE = [
    (0, 0, 0),        # 0: black, under transparent pixels
    (12, 10, 24),     # 1: background of the home screen
    (255, 90, 40),    # 2: logo orange
    (120, 20, 10),    # 3: logo shadow
    (60, 50, 90),     # 4: square's edge
] + [(0, 0, 0)] * 11


def in_m(x, y, size):
    """Whether (x, y) lies on the letter M drawn into a size x size square."""
    s = size / 32.0
    left, right = 6 * s, 26 * s
    top, bottom = 7 * s, 25 * s
    bar = 4 * s
    if not (top <= y < bottom):
        return False
    if left <= x < left + bar or right - bar <= x < right:
        return True
    # The two diagonals meet at the centre, two thirds of the way down.
    mid_x, mid_y = size / 2.0, top + (bottom - top) * 0.62
    for x0 in (left, right):
        t = (y - top) / (mid_y - top) if mid_y > top else 0
        if 0 <= t <= 1:
            cx = x0 + (mid_x - x0) * t
            if abs(x + 0.5 - cx) <= 1.9 * s:
                return True
    return False


def draw(size):
    """Rows of palette indexes (top row first) and the transparency mask."""
    radius = max(2, size // 6)
    pixels, mask = [], []
    for y in range(size):
        row, mrow = [], []
        for x in range(size):
            # Rounded corners: outside the circle of each corner is transparent.
            cx = min(max(x, radius), size - 1 - radius)
            cy = min(max(y, radius), size - 1 - radius)
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if d2 > radius * radius:
                row.append(0)
                mrow.append(1)
                continue
            mrow.append(0)
            if d2 > (radius - 1) ** 2 or x in (0, size - 1) or y in (0, size - 1):
                row.append(4)
            elif in_m(x, y, size):
                row.append(2)
            elif size >= 32 and in_m(x - 1, y - 1, size):
                row.append(3)
            else:
                row.append(1)
        pixels.append(row)
        mask.append(mrow)
    return pixels, mask


def dib(size):
    pixels, mask = draw(size)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         (xor_stride + and_stride) * size, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor = b""
    for row in reversed(pixels):  # bitmaps are stored bottom-up
        line = bytearray(xor_stride)
        for x, v in enumerate(row):
            line[x // 2] |= v << (4 if x % 2 == 0 else 0)
        xor += bytes(line)
    andm = b""
    for row in reversed(mask):
        line = bytearray(and_stride)
        for x, v in enumerate(row):
            if v:
                line[x // 8] |= 0x80 >> (x % 8)
        andm += bytes(line)
    return header + palette + xor + andm


def main():
    images = [dib(16), dib(32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "morvalix.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
