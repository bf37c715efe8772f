#!/usr/bin/env python3
"""Draws Zentick's icon (a clock face) and writes resources/zentick.ico.

Run from anywhere: python3 resources/make_icon.py. Standard library only.
The .ico holds a 32 x 32 and a 16 x 16 image, 32 bits per pixel with alpha.
"""
import math
import os
import struct

RIM = (0x1F, 0x3A, 0x68)    # dark blue
FACE = (0xFA, 0xF8, 0xF0)   # warm white
INK = (0x20, 0x20, 0x28)    # hands and ticks
RED = (0xC8, 0x28, 0x28)    # second hand

SUPERSAMPLE = 8


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
    t = max(0.0, min(1.0, t))
    dx, dy = px - (ax + t * vx), py - (ay + t * vy)
    return math.hypot(dx, dy)


def clock_shapes(size):
    """Shapes in painting order, in units of the image (0..1), y downwards."""
    shapes = [("disc", RIM, 0.5, 0.5, 0.48), ("disc", FACE, 0.5, 0.5, 0.39)]
    hours = range(12) if size >= 32 else range(0, 12, 3)
    for h in hours:
        a = math.radians(h * 30)
        inner = 0.29 if h % 3 == 0 else 0.32
        width = 0.045 if h % 3 == 0 else 0.03
        if size < 32:
            inner, width = 0.27, 0.07
        ax, ay = 0.5 + inner * math.sin(a), 0.5 - inner * math.cos(a)
        bx, by = 0.5 + 0.36 * math.sin(a), 0.5 - 0.36 * math.cos(a)
        shapes.append(("line", INK, ax, ay, bx, by, width))

    def hand(angle_deg, length, width, colour):
        a = math.radians(angle_deg)
        shapes.append(("line", colour, 0.5, 0.5,
                       0.5 + length * math.sin(a), 0.5 - length * math.cos(a), width))

    if size >= 32:
        hand(305, 0.20, 0.075, INK)   # hour hand, just past ten
        hand(60, 0.30, 0.055, INK)    # minute hand at ten past
        hand(180, 0.33, 0.025, RED)
    else:
        # Too few pixels for ten past ten to read: nine o'clock, hands square.
        hand(270, 0.17, 0.12, INK)
        hand(0, 0.22, 0.09, INK)
    shapes.append(("disc", INK if size < 32 else RED, 0.5, 0.5, 0.05 if size >= 32 else 0.08))
    return shapes


def inside(shape, x, y):
    if shape[0] == "disc":
        _, _, cx, cy, r = shape
        return math.hypot(x - cx, y - cy) <= r
    _, _, ax, ay, bx, by, w = shape
    return segment_distance(x, y, ax, ay, bx, by) <= w / 2


def render(size):
    """Rows of (r, g, b, a), top row first."""
    shapes = clock_shapes(size)
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    colour = None
                    for s in shapes:
                        if inside(s, x, y):
                            colour = s[1]
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            covered = acc[3]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / covered) for c in acc[:3]) + (round(255 * covered / (n * n)),))
        rows.append(row)
    return rows


def dib(size, rows):
    """A BITMAPINFOHEADER, the BGRA pixels and the AND mask, bottom row first."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    images = [(size, dib(size, render(size))) for size in (32, 16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zentick.ico")
    with open(path, "wb") as f:
        f.write(out)
    print(path, len(out), "bytes")


if __name__ == "__main__":
    main()
