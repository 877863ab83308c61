#!/usr/bin/env python3
"""Draws the program's icon and writes every size the build and the packages use.

The icon is an amber rounded square with one dark glyph (a stylised tower: a shaft under a
wide cap), anti-aliased by 4 x 4 supersampling, the rounded corners transparent.
Run it from the repository root; it rewrites config/icons/* (with the icon theme's sizes in
config/icons/hicolor/, which the build lays out in the bundle for the install command) and
frontend/icon.png.
"""
import struct
import zlib
from pathlib import Path

AMBER = (0xE6, 0xA5, 0x2E)
DARK = (0x22, 0x1B, 0x10)
SS = 4  # supersampling per axis


def coverage(size, inside):
    """Fraction of each pixel's sub-samples for which inside(x, y) holds (unit square coords)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    hits += inside(x, y)
            row.append(hits / (SS * SS))
        rows.append(row)
    return rows


def rounded_square(x, y, r=0.22, m=0.02):
    lo, hi = m, 1 - m
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def glyph(x, y):
    cap = 0.24 <= x <= 0.76 and 0.22 <= y <= 0.36
    shaft = 0.42 <= x <= 0.58 and 0.36 <= y <= 0.70
    base = 0.32 <= x <= 0.68 and 0.70 <= y <= 0.80
    return cap or shaft or base


def render(size):
    bg = coverage(size, rounded_square)
    fg = coverage(size, glyph)
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            a, g = bg[y][x], fg[y][x]
            rgb = [round(AMBER[i] * (1 - g) + DARK[i] * g) for i in range(3)]
            pixels += bytes(rgb + [round(255 * a)])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images (size 256 is written as 0)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(images):
    """An ICNS file with PNG entries: ic07 (128), ic08 (256), ic13 (128@2x)."""
    body = b""
    for kind, data in images:
        body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    root = Path(__file__).resolve().parent.parent
    out = root / "config" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    p32, p128, p256 = (png(s, render(s)) for s in (32, 128, 256))
    (out / "32x32.png").write_bytes(p32)
    (out / "128x128.png").write_bytes(p128)
    (out / "128x128@2x.png").write_bytes(p256)
    (out / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))
    (out / "icon.icns").write_bytes(icns([(b"ic07", p128), (b"ic08", p256), (b"ic13", p256)]))
    (root / "frontend" / "icon.png").write_bytes(p128)
    # The hicolor icon theme's usual application sizes; CMake reads the list from these names.
    theme = out / "hicolor"
    theme.mkdir(exist_ok=True)
    for size in (16, 24, 32, 48, 64, 128, 256):
        (theme / f"{size}x{size}.png").write_bytes(png(size, render(size)))


if __name__ == "__main__":
    main()
