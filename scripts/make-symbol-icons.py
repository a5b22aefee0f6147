#!/usr/bin/env python3
"""Draws the app's symbol images (the design's symbol names) as black shapes on transparency and
writes resources/symbols/<name>.png at 64x64; the app tints them with the palette. Run from the
repository root when a drawing changes; the build bundles the results (src/app/ui/tolvane_app.qrc)."""
import math, struct, zlib

SIZE, SS = 64, 4          # output size, supersampling per axis
U = SIZE / 32             # drawings below are in a 32x32 space

def circle(cx, cy, r): return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r
def ring(cx, cy, r, w): return lambda x, y: (r - w / 2) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= (r + w / 2) ** 2
def line(x0, y0, x1, y1, w):
    def f(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= (w / 2) ** 2
    return f
def poly(*pts):
    def f(x, y):
        inside = False
        for (ax, ay), (bx, by) in zip(pts, pts[1:] + pts[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return inside
    return f
def rrect(x0, y0, x1, y1, r):
    def f(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1: return False
        cx = min(max(x, x0 + r), x1 - r); cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return f
def outline(x0, y0, x1, y1, r, w):
    outer, inner = rrect(x0, y0, x1, y1, r), rrect(x0 + w, y0 + w, x1 - w, y1 - w, max(r - w, 0))
    return lambda x, y: outer(x, y) and not inner(x, y)
def erase(shape): return ("erase", shape)

def drive(): return [outline(3, 10, 29, 24, 3, 2.2), circle(24, 17, 1.6)]
def badge(mark): return drive() + [erase(circle(25, 9, 7))] + mark
SYMBOLS = {
    "checkmark.circle.fill": [circle(16, 16, 14), erase(line(9.5, 16.5, 14, 21, 3)), erase(line(14, 21, 22.5, 11.5, 3))],
    "xmark.circle.fill": [circle(16, 16, 14), erase(line(11, 11, 21, 21, 3)), erase(line(21, 11, 11, 21, 3))],
    "exclamationmark.triangle.fill": [poly((16, 3), (30.5, 28.5), (1.5, 28.5)), erase(line(16, 12, 16, 19.5, 3.2)), erase(circle(16, 24, 1.9))],
    "exclamationmark.shield": [poly((16, 2), (28, 7), (26, 20), (16, 30), (6, 20), (4, 7)),
                               erase(poly((16, 5), (25.5, 9), (23.8, 19), (16, 26.8), (8.2, 19), (6.5, 9))),
                               line(16, 9.5, 16, 17, 3), circle(16, 21.5, 1.8)],
    "info.circle": [ring(16, 16, 13, 2.4), circle(16, 10, 2), line(16, 14.5, 16, 23, 3)],
    "questionmark.circle": [ring(16, 16, 13, 2.4), line(11.5, 12, 14, 9, 2.6), line(14, 9, 18, 9, 2.6), line(18, 9, 20.5, 12, 2.6),
                            line(20.5, 12, 16, 16, 2.6), line(16, 16, 16, 18.5, 2.6), circle(16, 23, 1.8)],
    "circle": [ring(16, 16, 13, 2.4)],
    "inset.filled.circle": [ring(16, 16, 13, 2.4), circle(16, 16, 9)],
    "square.and.pencil": [outline(3, 7, 25, 29, 4, 2.2), erase(line(13, 19, 29, 3, 7)), line(14, 18, 27.5, 4.5, 3), poly((11.5, 21), (12.5, 17), (15, 19.5))],
    "externaldrive": drive(),
    "internaldrive": drive() + [line(7, 17, 18, 17, 2)],
    "externaldrive.badge.plus": badge([line(25, 5, 25, 13, 2.6), line(21, 9, 29, 9, 2.6)]),
    "externaldrive.badge.xmark": badge([line(22, 6, 28, 12, 2.6), line(28, 6, 22, 12, 2.6)]),
    "folder.fill": [poly((3, 8), (12, 8), (15, 11), (29, 11), (29, 26), (3, 26))],
    "terminal": [outline(2, 5, 30, 27, 4, 2.2), line(8, 11, 13, 16, 2.4), line(13, 16, 8, 21, 2.4), line(15, 21.5, 23, 21.5, 2.4)],
    "plus": [line(16, 5, 16, 27, 3), line(5, 16, 27, 16, 3)],
    "minus": [line(5, 16, 27, 16, 3)],
    "play.fill": [poly((8, 4), (27, 16), (8, 28))],
    "eject.fill": [poly((16, 4), (28, 18), (4, 18)), rrect(4, 22, 28, 27, 1)],
    "triangleshape.fill": [poly((16, 5), (29, 27), (3, 27))],
    "bolt.fill": [poly((19, 2), (6, 18), (15, 18), (12, 30), (26, 13), (17, 13))],
    "arrow.up.right.square": [outline(3, 3, 29, 29, 5, 2.2), line(11, 21, 21, 11, 2.6), line(13, 11, 21, 11, 2.6), line(21, 11, 21, 19, 2.6)],
    "arrow.down": [line(16, 4, 16, 27, 3), line(7, 18, 16, 27, 3), line(25, 18, 16, 27, 3)],
    "arrow.up": [line(16, 5, 16, 28, 3), line(7, 14, 16, 5, 3), line(25, 14, 16, 5, 3)],
    "eye.slash": [poly(*[(16 + 14 * math.cos(a / 20 * math.pi), 16 + 8 * math.sin(a / 20 * math.pi)) for a in range(40)]),
                  erase(poly(*[(16 + 11.5 * math.cos(a / 20 * math.pi), 16 + 5.8 * math.sin(a / 20 * math.pi)) for a in range(40)])),
                  circle(16, 16, 4), erase(line(4, 4, 28, 28, 5)), line(5, 5, 27, 27, 2.4)],
    "megaphone": [poly((4, 12), (11, 12), (25, 5), (25, 27), (11, 20), (4, 20)),
                  erase(poly((6.2, 14.2), (11.5, 14.2), (22.8, 8.6), (22.8, 23.4), (11.5, 17.8), (6.2, 17.8))),
                  line(8, 20, 10.5, 27, 2.6), line(28, 13, 28, 19, 2.4)],
    "gearshape": [circle(16, 16, 11)] + [line(16 + 10 * math.cos(a * math.pi / 4), 16 + 10 * math.sin(a * math.pi / 4),
                                                 16 + 14 * math.cos(a * math.pi / 4), 16 + 14 * math.sin(a * math.pi / 4), 4.4)
                                            for a in range(8)] + [erase(circle(16, 16, 4.5))],
    "trash": [line(4, 8, 28, 8, 2.4), outline(12, 3, 20, 9, 1.5, 2.2), outline(7, 7, 25, 29, 3, 2.2),
              line(12.5, 13, 12.5, 24, 2), line(19.5, 13, 19.5, 24, 2)],
}
SYMBOLS.update({
    "folder": [outline(3, 8, 29, 26, 2.5, 2.2), line(4, 11.5, 14.5, 11.5, 2.2), line(4, 8.5, 12, 8.5, 2.2), line(12, 8.5, 15, 11.5, 2.2)],
    "macwindow": [outline(2, 5, 30, 27, 3.5, 2.2), line(3, 11, 29, 11, 2.2), circle(6.5, 8, 1.1), circle(10, 8, 1.1)],
    "power": [ring(16, 17.5, 10.5, 2.8), erase(poly((16, 17.5), (9, 2), (23, 2))), line(16, 3.5, 16, 16, 2.8)],
})
SYMBOLS["multiply.circle.fill"] = SYMBOLS["xmark.circle.fill"]
SYMBOLS["arrow.up.forward.square"] = SYMBOLS["arrow.up.right.square"]

def render(ops):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    x, y = (px + (sx + .5) / SS) / U, (py + (sy + .5) / SS) / U
                    on = False
                    for op in ops:
                        if isinstance(op, tuple): on = on and not op[1](x, y)
                        elif op(x, y): on = True
                    hits += on
            row += bytes((0, 0, 0, round(255 * hits / (SS * SS))))
        rows.append(bytes(row))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")

# The tray icon and the panel's large picture: a memory module, drawn as a tintable template.
def chip(): return [rrect(3, 9, 29, 23, 2.5), erase(rrect(7.5, 12.5, 12.5, 18.5, 0.6)), erase(rrect(13.5, 12.5, 18.5, 18.5, 0.6)),
                    erase(rrect(19.5, 12.5, 24.5, 18.5, 0.6))] + [rrect(x, 24, x + 1.8, 27.5, 0.4) for x in (6, 10, 14, 18, 22)]
APP_IMAGES = {"MenuBarIcon": (64, chip()), "MenuBarIconLarge": (128, chip())}

if __name__ == "__main__":
    import sys
    only = set(sys.argv[1:])
    for name, ops in sorted(SYMBOLS.items()):
        if not only or name in only:
            open(f"resources/symbols/{name}.png", "wb").write(render(ops))
    for name, (size, ops) in sorted(APP_IMAGES.items()):
        if not only or name in only:
            SIZE, U = size, size / 32
            open(f"resources/{name}.png", "wb").write(render(ops))
