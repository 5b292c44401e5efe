#!/usr/bin/env python3
"""Draws the application icon: a rounded square with a blue-violet gradient and a white "D".

Writes icons/<n>x<n>.png for 32, 128 and 256 pixels and icons/default-icon-32x32.rgba, the raw
32x32 RGBA window icon that the build embeds. Standard library only; run it again after changing
the drawing and commit the results.
"""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent / "icons"
SAMPLES = 4  # per axis, for anti-aliasing

TOP = (0x3B, 0x6B, 0xF6)
BOTTOM = (0x6D, 0x3F, 0xE8)


def inside_rounded_square(x, y, inset=0.04, radius=0.22):
    lo, hi = inset, 1.0 - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_d(x, y, left, top, bottom, stem_right, radius):
    """A "D": a stem from `left` to `stem_right`, closed on the right by a half disc."""
    if not (top <= y <= bottom) or x < left:
        return False
    if x <= stem_right:
        return True
    return (x - stem_right) ** 2 + (y - 0.5) ** 2 <= radius ** 2


def inside_letter(x, y):
    outer = inside_d(x, y, 0.30, 0.24, 0.76, 0.48, 0.26)
    inner = inside_d(x, y, 0.40, 0.35, 0.65, 0.48, 0.15)
    return outer and not inner


def render(size):
    pixels = bytearray()
    for py in range(size):
        for px in range(size):
            back = letter = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y):
                        back += 1
                        if inside_letter(x, y):
                            letter += 1
            total = SAMPLES * SAMPLES
            t = py / max(size - 1, 1)
            base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
            if back == 0:
                pixels += bytes(4)
                continue
            share = letter / back
            rgb = [round(base[i] * (1 - share) + 255 * share) for i in range(3)]
            pixels += bytes(rgb) + bytes([round(255 * back / total)])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    HERE.mkdir(exist_ok=True)
    for size in (32, 128, 256):
        rgba = render(size)
        (HERE / f"{size}x{size}.png").write_bytes(png(size, rgba))
        if size == 32:
            (HERE / "default-icon-32x32.rgba").write_bytes(rgba)


if __name__ == "__main__":
    main()
