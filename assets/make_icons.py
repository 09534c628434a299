#!/usr/bin/env python3
"""Draws the application's icon and lockup PNGs (standard library only).

    python3 assets/make_icons.py [OUT_DIR]

Shapes are stroked polylines rendered through their distance field, so edges
are anti-aliased at any size: a rounded indigo-to-violet tile with a white
sync ring, its arrow, and an "L"; the lockup adds the word mark "Lumenvale"
("Lumen" in ink, "vale" in violet) to the right of the tile.
"""
import math
import os
import struct
import sys
import zlib

INDIGO = (0x4F, 0x46, 0xE5)
VIOLET = (0x8B, 0x5C, 0xF6)
INK = (0x0F, 0x17, 0x2A)
WHITE = (0xFF, 0xFF, 0xFF)


def write_png(path, width, height, rows):
    """rows: list of bytearrays of RGBA pixels."""
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / l2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def arc(cx, cy, r, a0, a1, steps=40):
    """Points of an arc; angles in degrees, y pointing down, 0 = right, 90 = down."""
    pts = []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


class Stroke:
    """A polyline of the given width; coverage via its distance field."""

    def __init__(self, points, width):
        self.points = points
        self.half = width / 2.0
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        pad = self.half + 1.5
        self.box = (min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad)

    def coverage(self, x, y):
        x0, y0, x1, y1 = self.box
        if x < x0 or x > x1 or y < y0 or y > y1:
            return 0.0
        d = min(seg_dist(x, y, *a, *b) for a, b in zip(self.points, self.points[1:]))
        return max(0.0, min(1.0, self.half - d + 0.5))


class Polygon:
    """A filled convex polygon (the arrow head)."""

    def __init__(self, points):
        self.points = points
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.box = (min(xs) - 1.5, min(ys) - 1.5, max(xs) + 1.5, max(ys) + 1.5)

    def coverage(self, x, y):
        x0, y0, x1, y1 = self.box
        if x < x0 or x > x1 or y < y0 or y > y1:
            return 0.0
        n = len(self.points)
        inside = True
        for i in range(n):
            ax, ay = self.points[i]
            bx, by = self.points[(i + 1) % n]
            if (bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0:
                inside = False
        d = min(seg_dist(x, y, *self.points[i], *self.points[(i + 1) % n]) for i in range(n))
        return max(0.0, min(1.0, (d if inside else -d) + 0.5))


def rounded_tile_coverage(x, y, size, radius):
    """Signed-distance coverage of a rounded square [0, size)."""
    c = size / 2.0
    qx = abs(x - c) - (c - radius)
    qy = abs(y - c) - (c - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    d = outside + inside - radius
    return max(0.0, min(1.0, 0.5 - d))


def icon_marks(s, ox=0.0, oy=0.0):
    """The white marks of the icon for a tile of size s at (ox, oy)."""
    c = s / 2.0
    r = s * 0.30
    w = s * 0.085
    ring = Stroke([(ox + x, oy + y) for x, y in arc(c, c, r, -50, 250, 60)], w)
    # Arrow head at the ring's open end (angle -50 deg), pointing along the turn.
    a = math.radians(-50)
    ex, ey = c + r * math.cos(a), c + r * math.sin(a)
    tx, ty = -math.sin(a), math.cos(a)  # direction of increasing angle
    tx, ty = -tx, -ty                    # the ring is drawn from -50 towards 250: the head points back
    nx, ny = math.cos(a), math.sin(a)
    h = s * 0.13
    head = Polygon([
        (ox + ex + tx * h, oy + ey + ty * h),
        (ox + ex + nx * h * 0.75, oy + ey + ny * h * 0.75),
        (ox + ex - nx * h * 0.75, oy + ey - ny * h * 0.75),
    ])
    # Make the head's winding counter-clockwise for the inside test.
    p = head.points
    area = sum(p[i][0] * p[(i + 1) % 3][1] - p[(i + 1) % 3][0] * p[i][1] for i in range(3))
    if area < 0:
        head.points = [p[0], p[2], p[1]]
    lw = s * 0.075
    ell = Stroke([(ox + c - s * 0.08, oy + c - s * 0.13), (ox + c - s * 0.08, oy + c + s * 0.12),
                  (ox + c + s * 0.09, oy + c + s * 0.12)], lw)
    return [ring, head, ell]


def draw(width, height, layers):
    """layers: list of (coverage_fn(x, y), colour_fn(x, y)) painted in order."""
    rows = []
    for j in range(height):
        row = bytearray()
        y = j + 0.5
        for i in range(width):
            x = i + 0.5
            r = g = b = 0.0
            alpha = 0.0
            for cov_fn, col_fn in layers:
                a = cov_fn(x, y)
                if a <= 0.0:
                    continue
                cr, cg, cb = col_fn(x, y)
                # "over" compositing in premultiplied form
                r = cr * a + r * (1 - a)
                g = cg * a + g * (1 - a)
                b = cb * a + b * (1 - a)
                alpha = a + alpha * (1 - a)
            if alpha > 0:
                row += bytes((round(r / alpha), round(g / alpha), round(b / alpha), round(alpha * 255)))
            else:
                row += b"\x00\x00\x00\x00"
        rows.append(row)
    return rows


def gradient(size, ox=0.0, oy=0.0):
    def colour(x, y):
        t = max(0.0, min(1.0, ((x - ox) + (y - oy)) / (2.0 * size)))
        return tuple(INDIGO[k] + (VIOLET[k] - INDIGO[k]) * t for k in range(3))
    return colour


def icon(size):
    radius = size * 0.22
    marks = icon_marks(size)
    layers = [(lambda x, y: rounded_tile_coverage(x, y, size, radius), gradient(size))]
    layers += [(m.coverage, lambda x, y: WHITE) for m in marks]
    return draw(size, size, layers)


# Stroke font: glyphs on a unit grid (cap height 1, x-height from y=0.38 to
# 1, y down), each a list of polylines, with its advance width.
def glyphs():
    xh, base = 0.38, 1.0
    mid = (xh + base) / 2
    rx = (base - xh) / 2
    return {
        "L": ([[(0, 0), (0, base), (0.52, base)]], 0.66),
        "u": ([[(0, xh), (0, 0.75)] + arc(0.25, 0.75, 0.25, 180, 0, 24), [(0.5, xh), (0.5, base)]], 0.72),
        "m": ([[(0, xh), (0, base)], arc(0.2, 0.58, 0.2, 180, 360, 20) + [(0.4, base)],
               arc(0.6, 0.58, 0.2, 180, 360, 20) + [(0.8, base)]], 1.02),
        "e": ([[(0.03, mid), (0.6, mid)] + arc(0.31, mid, 0.29, 0, -320, 48)], 0.76),
        "n": ([[(0, xh), (0, base)], arc(0.25, 0.63, 0.25, 180, 360, 24) + [(0.5, base)]], 0.72),
        "v": ([[(0, xh), (0.26, base), (0.52, xh)]], 0.66),
        "a": ([arc(0.28, mid, rx - 0.01, 0, 360, 48), [(0.57, xh), (0.57, base)]], 0.79),
        "l": ([[(0, 0), (0, base)]], 0.24),
    }


def word_strokes(text, ox, oy, scale, stroke):
    table = glyphs()
    strokes = []
    x = ox
    for ch in text:
        lines, advance = table[ch]
        for line in lines:
            strokes.append(Stroke([(x + px * scale, oy + py * scale) for px, py in line], stroke))
        x += advance * scale
    return strokes, x


def lockup(height):
    tile = height
    margin = height * 0.22
    scale = height * 0.56      # cap height of the word mark
    stroke = scale * 0.15
    top = (height - scale) / 2.0
    first, x = word_strokes("Lumen", tile + margin + stroke, top, scale, stroke)
    second, x = word_strokes("vale", x, top, scale, stroke)
    width = int(math.ceil(x + stroke))
    layers = [(lambda x, y: rounded_tile_coverage(x, y, tile, tile * 0.22) if x < tile + 1 else 0.0, gradient(tile))]
    layers += [(m.coverage, lambda x, y: WHITE) for m in icon_marks(tile)]
    layers += [(s.coverage, lambda x, y: INK) for s in first]
    layers += [(s.coverage, lambda x, y: VIOLET) for s in second]
    return width, draw(width, height, layers)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for size in (512, 64):
        write_png(os.path.join(out, "lumvale-icon-%d.png" % size), size, size, icon(size))
    width, rows = lockup(168)
    write_png(os.path.join(out, "lumvale-lockup.png"), width, 168, rows)


if __name__ == "__main__":
    main()
