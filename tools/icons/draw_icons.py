#!/usr/bin/env python3
"""Draws Lumecta's tray artwork: the application icon and the processing frames.

Writes into assets/icons/ (or the folder given as the first argument):
  app.ico            the application icon with 16, 32, 48 and 256 px images, 32 bits per pixel
  app.png            the same at 256 px
  processing_NN.ico  29 single-image 64 x 64 icons, 32 bits per pixel, NN = 01 ... 29
  hicolor/NxN/lumecta.png, hicolor/scalable/lumecta.svg
                     the desktop icon for the freedesktop icon theme, 16 to 512 px and as a
                     vector drawing of the same shapes

The mark is a rounded blue tile with a capture frame (four corner brackets) around
lines of "text"; while processing, a golden arc sweeps around the tile. Shapes are
described by signed distances, so every edge is anti-aliased at any size. Only the
standard library is used, so the script runs on any machine with Python 3.
"""
import math
import os
import struct
import sys
import zlib

TILE_TOP = (64, 132, 255)
TILE_BOTTOM = (30, 86, 214)
WHITE = (255, 255, 255)
ACCENT = (255, 196, 61)


def coverage(distance):
    """How much of a pixel a shape covers, from the signed distance (in pixels) of its centre."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    return outside + min(max(dx, dy), 0) - r


def segment(x, y, ax, ay, bx, by, half_width):
    vx, vy = bx - ax, by - ay
    t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)
    t = min(1.0, max(0.0, t))
    return math.hypot(x - ax - t * vx, y - ay - t * vy) - half_width


def blend(dst, colour, alpha):
    """Source-over of a straight colour with `alpha` onto a premultiplied pixel."""
    r, g, b, a = dst
    return (colour[0] * alpha + r * (1 - alpha), colour[1] * alpha + g * (1 - alpha),
            colour[2] * alpha + b * (1 - alpha), alpha + a * (1 - alpha))


class Mark:
    """The tile with its brackets and text lines, laid out for a picture of `px` pixels."""

    def __init__(self, px, inset_ratio, simple):
        self.px = px
        inset = px * inset_ratio
        self.tile = (inset, inset, px - inset, px - inset, px * 0.2 * (1 - 2 * inset_ratio))
        self.stroke = max(0.8, px * (0.07 if simple else 0.05)) / 2
        lo, hi = inset + (px - 2 * inset) * 0.2, px - inset - (px - 2 * inset) * 0.2
        arm = (hi - lo) * 0.28
        self.segments = []
        for cx, cy, dx, dy in ((lo, lo, 1, 1), (hi, lo, -1, 1), (lo, hi, 1, -1), (hi, hi, -1, -1)):
            self.segments.append(((cx, cy + dy * arm, cx, cy), WHITE))
            self.segments.append(((cx, cy, cx + dx * arm, cy), WHITE))
        span = hi - lo
        rows = [0.5] if simple else [0.36, 0.52, 0.68]
        for i, row in enumerate(rows):
            right = lo + span * (0.78 if i < len(rows) - 1 else 0.56)
            colour = ACCENT if i == 0 else WHITE
            self.segments.append(((lo + span * 0.22, lo + span * row, right, lo + span * row), colour))

    def pixel(self, x, y):
        x0, y0, x1, y1, r = self.tile
        inside = coverage(rounded_rect(x, y, x0, y0, x1, y1, r))
        if inside <= 0:
            return (0.0, 0.0, 0.0, 0.0)
        t = min(1.0, max(0.0, (y - y0) / max(1.0, y1 - y0)))
        colour = tuple(a + (b - a) * t for a, b in zip(TILE_TOP, TILE_BOTTOM))
        out = blend((0.0, 0.0, 0.0, 0.0), colour, inside)
        for (ax, ay, bx, by), stroke_colour in self.segments:
            alpha = coverage(segment(x, y, ax, ay, bx, by, self.stroke)) * inside
            if alpha > 0:
                out = blend(out, stroke_colour, alpha)
        return out


def render(px, shade):
    """Rows of straight RGBA tuples (0-255), top to bottom."""
    rows = []
    for j in range(px):
        row = []
        for i in range(px):
            r, g, b, a = shade(i + 0.5, j + 0.5)
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(a * 255)))
        rows.append(row)
    return rows


def app_image(px):
    mark = Mark(px, 0.04, simple=px <= 16)
    return render(px, mark.pixel)


def processing_frame(index, count):
    """The tile at 64 px inside a golden arc whose head moves one step per frame."""
    px = 64
    mark = Mark(px, 0.13, simple=False)
    radius, half = px * 0.455, px * 0.035
    head = -90 + 360 * index / count
    sweep = 150.0

    def shade(x, y):
        out = mark.pixel(x, y)
        dx, dy = x - px / 2, y - px / 2
        ring = abs(math.hypot(dx, dy) - radius) - half
        alpha = coverage(ring)
        if alpha > 0:
            angle = math.degrees(math.atan2(dy, dx))
            behind = (head - angle) % 360
            if behind <= sweep:
                # The tail fades out behind the head.
                out = blend(out, ACCENT, alpha * (1 - behind / sweep))
        return out

    return render(px, shade)


def dib(rows):
    """A 32-bit bitmap as an icon image: header, BGRA rows bottom-up, then the AND mask."""
    px = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, px, px * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for r, g, b, a in row for c in (b, g, r, a)) for row in reversed(rows))
    mask_row = ((px + 31) // 32) * 4
    return header + pixels + bytes(mask_row * px)


def ico(images):
    directory, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for rows in images:
        px = len(rows)
        blob = dib(rows)
        directory += struct.pack("<BBBBHHII", px % 256, px % 256, 0, 0, 1, 32, len(blob), offset)
        blobs += blob
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + directory + blobs


def png(rows):
    px = len(rows)
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", px, px, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


HICOLOR_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]


def svg(px=128):
    """The application mark as SVG: the same tile, gradient and round-capped strokes."""
    mark = Mark(px, 0.04, simple=False)
    x0, y0, x1, y1, r = mark.tile
    hexa = lambda c: "#%02x%02x%02x" % c
    lines = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % (px, px, px, px),
        '  <defs><linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient></defs>'
        % (hexa(TILE_TOP), hexa(TILE_BOTTOM)),
        '  <rect x="%.3f" y="%.3f" width="%.3f" height="%.3f" rx="%.3f" fill="url(#tile)"/>'
        % (x0, y0, x1 - x0, y1 - y0, r),
    ]
    for (ax, ay, bx, by), colour in mark.segments:
        lines.append('  <line x1="%.3f" y1="%.3f" x2="%.3f" y2="%.3f" stroke="%s" stroke-width="%.3f" '
                     'stroke-linecap="round"/>' % (ax, ay, bx, by, hexa(colour), mark.stroke * 2))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def write_hicolor(out):
    for px in HICOLOR_SIZES:
        folder = os.path.join(out, "hicolor", "%dx%d" % (px, px))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "lumecta.png"), "wb") as f:
            f.write(png(app_image(px)))
    folder = os.path.join(out, "hicolor", "scalable")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "lumecta.svg"), "w", encoding="ascii") as f:
        f.write(svg())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "assets", "icons")
    os.makedirs(out, exist_ok=True)
    sizes = [16, 32, 48, 256]
    images = [app_image(px) for px in sizes]
    with open(os.path.join(out, "app.ico"), "wb") as f:
        f.write(ico(images))
    with open(os.path.join(out, "app.png"), "wb") as f:
        f.write(png(images[-1]))
    count = 29
    for i in range(count):
        with open(os.path.join(out, "processing_%02d.ico" % (i + 1)), "wb") as f:
            f.write(ico([processing_frame(i, count)]))
    write_hicolor(out)


if __name__ == "__main__":
    main()
