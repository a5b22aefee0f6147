#!/usr/bin/env python3
"""Draws the volume icon (a memory module) and writes resources/volume-icon.icns: an icon container
with one 128x128 PNG entry, and the same PNG as resources/volume-icon.png (Qt reads no ICNS without
an extra image-format plugin; the app bundles the PNG and installs it as its icon). Run from the
repository root when the drawing changes; the build only copies the results."""
import struct, zlib
W = H = 128
def inside_round(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1: return False
    cx = min(max(x, x0 + r), x1 - r); cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
rows = []
for y in range(H):
    row = bytearray([0])
    for x in range(W):
        px = (0, 0, 0, 0)
        if inside_round(x + .5, y + .5, 8, 20, 120, 108, 14):
            t = (y - 20) / 88
            px = (int(40 + 30 * t), int(150 - 40 * t), int(200 - 50 * t), 255)
            # memory-module contacts along the bottom edge
            if 92 <= y <= 102 and 16 <= x <= 112 and (x - 16) % 8 < 5:
                px = (235, 200, 90, 255)
            # three chips
            for cx in (22, 54, 86):
                if cx <= x <= cx + 20 and 36 <= y <= 76:
                    px = (25, 35, 45, 255)
        row += bytes(px)
    rows.append(bytes(row))
def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
entry = b"ic07" + struct.pack(">I", 8 + len(png)) + png
icns = b"icns" + struct.pack(">I", 8 + len(entry)) + entry
open("resources/volume-icon.icns", "wb").write(icns)
open("resources/volume-icon.png", "wb").write(png)
