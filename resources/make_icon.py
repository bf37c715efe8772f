#!/usr/bin/env python3
"""Draws Zentick's icon (a clock face) and writes resources/zentick.ico, and
the setup program's pictures made from it: installer-welcome.bmp (the
welcome and finish pages, 164 x 314) and installer-header.bmp (the page
header, 150 x 57), and each again drawn at 1.5 times that size for 144 DPI
(installer-welcome-144.bmp, installer-header-144.bmp), which the setup picks
on a scaled screen instead of stretching the small ones.

Run from anywhere: python3 resources/make_icon.py. Standard library only.
The .ico holds images of 16, 20, 24, 32, 40, 48, 64 and 256 pixels, 32 bits
per pixel with alpha; the 256 one is stored as PNG, as Windows expects.

Each size is drawn for itself, not scaled from another: its rim, ticks and
hands are whole pixels wide for that size, and the small sizes leave out
what would only blur (minute ticks, the second hand, eight of the hour ticks).
"""
import math
import os
import struct
import zlib

RIM = (0x1F, 0x3A, 0x68)     # dark blue
RIM_LIGHT = (0x3C, 0x63, 0xA4)  # the rim's upper half on the large sizes
FACE = (0xFA, 0xF8, 0xF0)    # warm white
INK = (0x20, 0x20, 0x28)     # hands and ticks
RED = (0xC8, 0x28, 0x28)     # second hand

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)

# Per size, in pixels: rim width, hour tick length and width (the ticks at
# 12, 3, 6 and 9 / the others), minute ticks, hand lengths and widths, the
# hub, and which hands and ticks there are at all.
DESIGNS = {
    16:  dict(rim=2, ticks=0, hour=(3.0, 2.0), minute=(5.0, 2.0), second=None, hub=0),
    20:  dict(rim=2, ticks=4, tick=(2.0, 2.0), hour=(3.0, 2.0), minute=(4.0, 2.0), second=None, hub=0),
    24:  dict(rim=2, ticks=4, tick=(3.0, 2.0), hour=(4.0, 2.0), minute=(5.0, 2.0), second=None, hub=0),
    32:  dict(rim=3, ticks=12, tick=(3.5, 2.0, 2.5, 1.0), hour=(6.5, 3.0), minute=(10.0, 2.0),
              second=None, hub=2.0),
    40:  dict(rim=3, ticks=12, tick=(4.5, 2.0, 3.0, 1.5), hour=(8.0, 3.0), minute=(12.5, 2.5),
              second=(13.0, 1.0), hub=2.5),
    48:  dict(rim=4, ticks=12, tick=(5.0, 3.0, 3.5, 1.5), hour=(9.5, 3.5), minute=(15.0, 2.5),
              second=(16.0, 1.0), hub=3.0, light=True),
    64:  dict(rim=5, ticks=12, tick=(6.5, 4.0, 4.5, 2.0), hour=(12.5, 4.5), minute=(20.0, 3.5),
              second=(21.0, 1.0), hub=4.0, light=True),
    256: dict(rim=18, ticks=12, tick=(26.0, 12.0, 18.0, 7.0), minute_ticks=(8.0, 3.0), hour=(52.0, 17.0),
              minute=(80.0, 12.0), second=(86.0, 5.0), hub=14.0, light=True),
}



def scaled_design(size, factor):
    """The design of size, every length times factor (for the setup's larger pictures)."""
    def scale(v):
        return tuple(x * factor for x in v) if isinstance(v, tuple) else v
    d = {k: (scale(v) if k in ("tick", "minute_ticks", "hour", "minute", "second") else v)
         for k, v in DESIGNS[size].items()}
    d["rim"] = round(d["rim"] * factor)
    d["hub"] = d["hub"] * factor
    return d


# The setup's pictures at 144 DPI: the header's clock (48 at 96 DPI) and the
# welcome page's (128, which is the 256 one halved).
DESIGNS[72] = scaled_design(48, 1.5)
DESIGNS[192] = scaled_design(256, 0.75)

# Ten past ten, the face every clock maker shows; the small sizes show nine
# o'clock instead, hands square to the pixel grid so that they stay sharp,
# and short of the ticks so that hands and ticks do not run together.
LARGE_TIME = (305.0, 60.0, 180.0)
SMALL_TIME = (270.0, 0.0, None)


def supersample(size):
    return 8 if size <= 64 else 3


def segment_distance(px, py, ax, ay, bx, by, round_ends):
    """Distance from the segment; None past a square end."""
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
    if not round_ends and (t < 0.0 or t > 1.0):
        return None
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def shapes_for(size):
    """Shapes in painting order, in pixels of the image, y downwards."""
    d = DESIGNS[size]
    c = size / 2.0
    outer = c - 0.5 if size <= 32 else c - 1.0
    face = outer - d["rim"]
    shapes = [("disc", RIM, c, c, outer)]
    if d.get("light"):
        # A lighter upper half of the rim: the face looks set into it.
        shapes.append(("halfdisc", RIM_LIGHT, c, c, outer - max(1.0, d["rim"] / 3.0)))
    shapes.append(("disc", FACE, c, c, face))

    def radial(angle, inner, outer_r, width, colour, round_ends=False):
        a = math.radians(angle)
        # A line along the grid of an odd whole width sits on pixel centres,
        # half a pixel off the centre of the face, or it blurs over two rows.
        shift = 0.5 if angle % 90 == 0 and width % 2 == 1 else 0.0
        dx, dy = shift * abs(math.cos(a)), shift * abs(math.sin(a))
        shapes.append(("line", colour, c + dx + inner * math.sin(a), c + dy - inner * math.cos(a),
                       c + dx + outer_r * math.sin(a), c + dy - outer_r * math.cos(a), width, round_ends))

    # Ticks end a whole number of pixels from the centre, so their ends are sharp.
    gap = max(1.0, d["rim"] / 2.5)
    gap = face - math.floor(face - gap)
    if "minute_ticks" in d:
        length, width = d["minute_ticks"]
        for m in range(60):
            if m % 5:
                radial(m * 6, face - gap - length, face - gap, width, INK)
    tick = d.get("tick")
    for h in range(0, 12, 12 // d["ticks"]) if d["ticks"] else ():
        main = h % 3 == 0
        length, width = (tick[0], tick[1]) if main or len(tick) == 2 else (tick[2], tick[3])
        radial(h * 30, face - gap - round(length), face - gap, width, INK)

    if d["ticks"] == 12:
        # Round-ended hands meeting under a hub.
        hour_angle, minute_angle, second_angle = LARGE_TIME
        radial(hour_angle, 0, d["hour"][0], d["hour"][1], INK, True)
        radial(minute_angle, 0, d["minute"][0], d["minute"][1], INK, True)
    else:
        # Square ends, each hand reaching half its width past the centre:
        # together they fill the centre's pixels exactly, without a hub.
        hour_angle, minute_angle, second_angle = SMALL_TIME
        radial(hour_angle, -d["hour"][1] / 2, d["hour"][0], d["hour"][1], INK)
        radial(minute_angle, -d["minute"][1] / 2, d["minute"][0], d["minute"][1], INK)
    if d["second"]:
        radial(second_angle, -d["second"][0] * 0.2, d["second"][0], d["second"][1], RED)
    if d["hub"]:
        shapes.append(("disc", RED if d["second"] else INK, c, c, d["hub"]))
    return shapes


def bounds(shape, size, n):
    """The supersample rows and columns a shape can touch."""
    if shape[0] in ("disc", "halfdisc"):
        _, _, cx, cy, r = shape
        x0, x1, y0, y1 = cx - r, cx + r, cy - r, cy + r
    else:
        _, _, ax, ay, bx, by, w, _ = shape
        x0, x1 = min(ax, bx) - w, max(ax, bx) + w
        y0, y1 = min(ay, by) - w, max(ay, by) + w
    clamp = lambda v: max(0, min(size * n, v))
    return clamp(int(x0 * n)), clamp(int(math.ceil(x1 * n))), clamp(int(y0 * n)), clamp(int(math.ceil(y1 * n)))


def inside(shape, x, y):
    if shape[0] == "disc":
        _, _, cx, cy, r = shape
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if shape[0] == "halfdisc":
        _, _, cx, cy, r = shape
        return y < cy and (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    _, _, ax, ay, bx, by, w, round_ends = shape
    distance = segment_distance(x, y, ax, ay, bx, by, round_ends)
    return distance is not None and distance <= w / 2


def render(size):
    """Rows of (r, g, b, a), top row first."""
    n = supersample(size)
    side = size * n
    canvas = [None] * (side * side)
    for shape in shapes_for(size):
        x0, x1, y0, y1 = bounds(shape, size, n)
        for sy in range(y0, y1):
            y = (sy + 0.5) / n
            row = sy * side
            for sx in range(x0, x1):
                if inside(shape, (sx + 0.5) / n, y):
                    canvas[row + sx] = shape[1]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(py * n, py * n + n):
                for sx in range(px * n, px * n + n):
                    colour = canvas[sy * side + sx]
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        covered += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(v / covered) for v in acc) + (round(255 * covered / (n * n)),))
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


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def halved(rows):
    """The image at half its size, each pixel the average of four (colours weighted by their alpha)."""
    out = []
    for y in range(0, len(rows), 2):
        row = []
        for x in range(0, len(rows[0]), 2):
            quad = [rows[y][x], rows[y][x + 1], rows[y + 1][x], rows[y + 1][x + 1]]
            alpha = sum(p[3] for p in quad)
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(sum(p[i] * p[3] for p in quad) / alpha) for i in range(3)) + (round(alpha / 4),))
        out.append(row)
    return out


def picture(width, height, background, clock, left, top):
    """Rows of (r, g, b): background(x, y) with the clock image laid over it at left, top."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            base = background(x, y)
            cy, cx = y - top, x - left
            if 0 <= cy < len(clock) and 0 <= cx < len(clock[0]):
                r, g, b, a = clock[cy][cx]
                base = tuple(round((c * a + d * (255 - a)) / 255) for c, d in zip((r, g, b), base))
            row.append(base)
        rows.append(row)
    return rows


def bmp(rows):
    """A 24-bit Windows bitmap file, rows bottom first and padded to four bytes."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b"".join(b"".join(bytes((b, g, r)) for (r, g, b) in row).ljust(stride, b"\0") for row in reversed(rows))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def installer_pictures(scale):
    """The welcome picture: the clock on a blue that lightens downwards; the
    header: the clock on white, at the right. Drawn at scale times the 96-DPI
    size, the clock rendered for that size rather than resampled."""
    width, height = round(164 * scale), round(314 * scale)
    def welcome_background(x, y):
        t = y / (height - 1.0)
        return tuple(round(a + (b - a) * t) for a, b in zip(RIM, RIM_LIGHT))
    clock_side = round(128 * scale)
    clock = halved(render(256)) if clock_side == 128 else render(clock_side)
    welcome = picture(width, height, welcome_background, clock, (width - clock_side) // 2, round(40 * scale))
    head_width, head_height, mark = round(150 * scale), round(57 * scale), round(48 * scale)
    header = picture(head_width, head_height, lambda x, y: (255, 255, 255), render(mark),
                     head_width - mark - round(6 * scale), (head_height - mark) // 2)
    return bmp(welcome), bmp(header)


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size == 256 else dib(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    here = os.path.dirname(os.path.abspath(__file__))
    files = [("zentick.ico", out)]
    for suffix, scale in (("", 1), ("-144", 1.5)):
        welcome, header = installer_pictures(scale)
        files += [("installer-welcome%s.bmp" % suffix, welcome), ("installer-header%s.bmp" % suffix, header)]
    for name, data in files:
        path = os.path.join(here, name)
        with open(path, "wb") as f:
            f.write(data)
        print(path, len(data), "bytes")


if __name__ == "__main__":
    main()
