#!/usr/bin/env python3
"""Draws the brand mark (an orange "K" vane on dark navy) as square PNGs of the icon sizes.

Run once by hand when the mark changes; the PNGs are kept in the repository and the build reads
the 32 px one as the default window icon.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

NAVY = (0x0A, 0x0E, 0x1A)
ORANGE = (0xF9, 0x73, 0x16)
SIZES = (32, 16, 24, 48, 64, 256)
# Strokes of the mark in unit coordinates: (x0, y0, x1, y1, half-width).
STROKES = (
    (0.32, 0.20, 0.32, 0.80, 0.085),
    (0.36, 0.52, 0.70, 0.20, 0.075),
    (0.44, 0.45, 0.72, 0.80, 0.075),
)


def coverage(x, y):
    for x0, y0, x1, y1, hw in STROKES:
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        if math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= hw:
            return True
    return False


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            hit = sum(
                coverage((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                for sy in range(samples)
                for sx in range(samples)
            )
            a = hit / (samples * samples)
            row += bytes(round(n + (o - n) * a) for n, o in zip(NAVY, ORANGE)) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    for size in SIZES:
        (out / f"{size}x{size}.png").write_bytes(png(size, render(size)))


if __name__ == "__main__":
    main()
