#!/usr/bin/env python3
"""Draws OrvexLine's application mark and writes every icon file it ships.

The mark: a dark, fully opaque tile with a thin accent frame, a prompt
chevron and a cursor bar. Shapes are drawn with analytic anti-aliasing
(coverage from signed distances), so any size comes out crisp without
supersampling. Standard library only.

Run from anywhere: python3 native/app_config/icons/draw_icons.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "com.orvexline.terminal"

BACKGROUND_TOP = (0x1B, 0x20, 0x2C)
BACKGROUND_BOTTOM = (0x11, 0x14, 0x1C)
FRAME = (0x3A, 0x44, 0x5C)
CHEVRON = (0x4F, 0xD1, 0xA5)
CURSOR = (0xF2, 0xB5, 0x4A)


def clamp01(x):
    return 0.0 if x < 0.0 else 1.0 if x > 1.0 else x


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def rounded_box_distance(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def blend(base, color, alpha):
    return tuple(b + (c - b) * alpha for b, c in zip(base, color))


def draw_mark(size):
    """Returns rows of RGBA bytes (every pixel opaque) for a square of `size`."""
    s = float(size)
    stroke = max(s * 0.085, 1.6)
    frame_width = max(s * 0.03, 1.0)
    inset = max(s * 0.04, 1.0)
    # Chevron ">" on the left half, cursor bar to its right.
    a = (s * 0.25, s * 0.30)
    b = (s * 0.48, s * 0.50)
    c = (s * 0.25, s * 0.70)
    bar_cx, bar_cy = s * 0.67, s * 0.67
    bar_hw, bar_hh = s * 0.12, max(s * 0.045, 0.9)
    rows = []
    for y in range(size):
        row = bytearray()
        py = y + 0.5
        vertical = py / s
        base = blend(BACKGROUND_TOP, BACKGROUND_BOTTOM, vertical)
        for x in range(size):
            px = x + 0.5
            color = base
            # Thin frame just inside the edge.
            d_frame = abs(rounded_box_distance(px, py, s / 2, s / 2, s / 2 - inset, s / 2 - inset, s * 0.12))
            color = blend(color, FRAME, clamp01(frame_width / 2 - d_frame + 0.5))
            d_chevron = min(segment_distance(px, py, *a, *b), segment_distance(px, py, *b, *c)) - stroke / 2
            color = blend(color, CHEVRON, clamp01(0.5 - d_chevron))
            d_bar = rounded_box_distance(px, py, bar_cx, bar_cy, bar_hw, bar_hh, bar_hh * 0.5)
            color = blend(color, CURSOR, clamp01(0.5 - d_bar))
            row += bytes(int(round(v)) for v in color) + b"\xff"
        rows.append(bytes(row))
    return rows


def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico_bytes(images):
    """An icon file whose images are stored as PNG, in the given order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b""
    data = b""
    for size, png in images:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + directory + data


def icns_bytes(entries):
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    sizes = sorted({16, 24, 32, 48, 64, 128, 256, 512})
    png = {size: png_bytes(size, draw_mark(size)) for size in sizes}

    write(os.path.join(HERE, "32x32.png"), png[32])
    write(os.path.join(HERE, "128x128.png"), png[128])
    write(os.path.join(HERE, "128x128@2x.png"), png[256])
    # The first image is the 32 pixel one: it is the default window icon.
    write(os.path.join(HERE, "icon.ico"), ico_bytes([(n, png[n]) for n in (32, 16, 24, 48, 64, 256)]))
    write(os.path.join(HERE, "icon.icns"), icns_bytes([
        (b"ic11", png[32]), (b"ic12", png[64]), (b"ic07", png[128]), (b"ic13", png[256]),
        (b"ic08", png[256]), (b"ic14", png[512]), (b"ic09", png[512]),
    ]))
    for size in (16, 24, 32, 48, 64, 128, 256, 512):
        write(os.path.join(HERE, "hicolor", f"{size}x{size}", "apps", APP_ID + ".png"), png[size])


if __name__ == "__main__":
    main()
