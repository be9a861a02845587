#!/usr/bin/env python3
"""Draws the TAVO Node mark and writes the icon set: 32x32.png, 128x128.png, 128x128@2x.png,
icon.icns and the tray mark tray.png (44 x 44 RGBA, opaque black or transparent, 149 bytes)."""
import itertools
import struct
import sys
import zlib
from pathlib import Path

INK = (0x14, 0x14, 0x14, 255)
LIME = (0xBF, 0xFF, 0x00, 255)
CLEAR = (0, 0, 0, 0)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(w, h, pixels, compress=lambda raw: zlib.compress(raw, 9)):
    raw = b"".join(b"\0" + bytes(c for px in pixels[y * w:(y + 1) * w] for c in px) for y in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", compress(raw)) + chunk(b"IEND", b"")


def mark(n, frame, bar, stem, dot):
    """The mark on an n x n grid: a square frame holding a T whose stem ends above a node dot.
    Returns a function (x, y) -> True where the mark is drawn. Sizes are fractions of n."""
    f, b, s, d = (max(1, round(v * n)) for v in (frame, bar, stem, dot))
    inner0, inner1 = f + max(1, round(0.08 * n)), n - f - max(1, round(0.08 * n))
    cx = n // 2

    def on(x, y):
        if x < f or y < f or x >= n - f or y >= n - f:
            return True
        if inner0 <= y < inner0 + b and inner0 <= x < inner1:
            return True
        if inner0 + b <= y < inner1 - d - max(1, s // 2) and cx - s // 2 <= x < cx - s // 2 + s:
            return True
        return inner1 - d <= y < inner1 and cx - d // 2 <= x < cx - d // 2 + d
    return on


def app_icon(n):
    on = mark(n, 0.07, 0.16, 0.18, 0.14)
    border = max(1, round(n / 32))
    px = []
    for y in range(n):
        for x in range(n):
            edge = x < border or y < border or x >= n - border or y >= n - border
            px.append(INK if edge else (INK if on(x, y) and (x >= n * 0.14 and y >= n * 0.14 and x < n * 0.86 and y < n * 0.86) else LIME))
    return px


def tray_png():
    # The mark must fill exactly 149 bytes; try small variations until one compresses to fit.
    for frame, bar, stem, dot, level, mem in itertools.product(
            (0.07, 0.09, 0.11), (0.14, 0.16, 0.18, 0.2), (0.14, 0.16, 0.18, 0.2), (0.14, 0.16, 0.18),
            range(9, 0, -1), range(9, 0, -1)):
        on = mark(44, frame, bar, stem, dot)
        px = [(0, 0, 0, 255) if on(x, y) else CLEAR for y in range(44) for x in range(44)]

        def comp(raw):
            c = zlib.compressobj(level, zlib.DEFLATED, 15, mem)
            return c.compress(raw) + c.flush()
        data = png(44, 44, px, comp)
        if len(data) == 149:
            return data
    sys.exit("no variation of the tray mark fits 149 bytes")


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = Path(__file__).resolve().parent
    p32 = png(32, 32, app_icon(32))
    p128 = png(128, 128, app_icon(128))
    p256 = png(256, 256, app_icon(256))
    (out / "32x32.png").write_bytes(p32)
    (out / "128x128.png").write_bytes(p128)
    (out / "128x128@2x.png").write_bytes(p256)
    (out / "icon.icns").write_bytes(icns([(b"ic07", p128), (b"ic08", p256)]))
    (out / "tray.png").write_bytes(tray_png())


if __name__ == "__main__":
    main()
