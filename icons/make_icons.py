#!/usr/bin/env python3
"""Draws the product icon and writes the PNG files and icon.ico beside this script.

The icon is the shell page's seal: a #c74634 square on the card's white, in a
rounded white tile with a thin #e4e1dd border and a short #f0cc71 rule under the
seal. Every size is laid out on its own integer pixel grid so that the seal and
the rule have hard edges even at 16 px; only the tile's rounded corners are
anti-aliased (by exact sub-pixel sampling).

Standard library only: PNG via zlib, the ICO directory and the DIB images by hand.
Run: python3 icons/make_icons.py
"""

import os
import struct
import zlib

WHITE = (0xFF, 0xFF, 0xFF)
BORDER = (0xE4, 0xE1, 0xDD)
SEAL = (0xC7, 0x46, 0x34)
GOLD = (0xF0, 0xCC, 0x71)

SUBSAMPLES = 16  # per axis, for the corner coverage


def layout(size):
    """Integer geometry of one size: tile inset, corner radius, border width,
    seal square (x, y, side) and gold rule (x, y, w, h) or None."""
    tuned = {
        # 16 px: the tile fills the canvas, seal 8 px, a 1 px rule.
        16: dict(inset=0, radius=3.0, border=1, seal=8, gap=1, rule=1),
        32: dict(inset=1, radius=5.0, border=1, seal=14, gap=2, rule=2),
        48: dict(inset=1, radius=7.5, border=1, seal=20, gap=3, rule=3),
    }
    if size in tuned:
        g = tuned[size]
    else:
        seal = round(size * 0.42)
        if (size - seal) % 2:
            seal += 1  # centre the seal on whole pixels
        g = dict(inset=round(size * 0.03), radius=size * 0.16,
                 border=max(1, round(size / 64)), seal=seal,
                 gap=round(size * 0.06), rule=round(size * 0.06))
    seal_x = (size - g["seal"]) // 2
    group_h = g["seal"] + g["gap"] + g["rule"]
    seal_y = (size - group_h) // 2
    rule = (seal_x, seal_y + g["seal"] + g["gap"], g["seal"], g["rule"])
    return g["inset"], g["radius"], g["border"], (seal_x, seal_y, g["seal"]), rule


def inside_rounded(px, py, x0, y0, x1, y1, r):
    """Whether the point lies in the rounded rectangle [x0,x1)x[y0,y1) of corner radius r."""
    if px < x0 or px >= x1 or py < y0 or py >= y1:
        return False
    cx = min(max(px, x0 + r), x1 - r)
    cy = min(max(py, y0 + r), y1 - r)
    dx, dy = px - cx, py - cy
    return dx * dx + dy * dy <= r * r


def coverage(x, y, rect, r):
    """Fraction of pixel (x, y) inside the rounded rectangle."""
    x0, y0, x1, y1 = rect
    # Pixels wholly inside the straight part need no sampling.
    if x0 + r <= x and x + 1 <= x1 - r and y0 <= y and y + 1 <= y1:
        return 1.0
    if y0 + r <= y and y + 1 <= y1 - r and x0 <= x and x + 1 <= x1:
        return 1.0
    hits = 0
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            px = x + (sx + 0.5) / SUBSAMPLES
            py = y + (sy + 0.5) / SUBSAMPLES
            hits += inside_rounded(px, py, x0, y0, x1, y1, r)
    return hits / (SUBSAMPLES * SUBSAMPLES)


def draw(size):
    """RGBA rows from the top, straight (not premultiplied) alpha."""
    inset, radius, border, seal, rule = layout(size)
    outer = (inset, inset, size - inset, size - inset)
    inner = (inset + border, inset + border, size - inset - border, size - inset - border)
    inner_r = max(radius - border, 0.0)
    sx, sy, side = seal
    rx, ry, rw, rh = rule
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            a_out = coverage(x, y, outer, radius)
            a_in = coverage(x, y, inner, inner_r) if inner_r > 0 or border else a_out
            if a_out <= 0:
                row += bytes((0, 0, 0, 0))
                continue
            if sx <= x < sx + side and sy <= y < sy + side:
                fill = SEAL
            elif rh and rx <= x < rx + rw and ry <= y < ry + rh:
                fill = GOLD
            else:
                fill = WHITE
            # Border where the outer shape covers and the inner does not.
            w_border = max(a_out - a_in, 0.0)
            w_fill = a_out - w_border
            rgb = [round((b * w_border + f * w_fill) / a_out) for b, f in zip(BORDER, fill)]
            row += bytes((*rgb, round(a_out * 255)))
        rows.append(bytes(row))
    return rows


def png_bytes(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows, size):
    """A 32-bit icon DIB: header (height doubled), BGRA rows bottom-up, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            xor += bytes((b, g, r, a))
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:  # transparent pixels are set in the mask
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(xor) + bytes(mask)


def ico_bytes(images):
    """images: list of (size, bytes). Directory, then the images in order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    drawn = {size: draw(size) for size in (16, 32, 48, 128, 256, 512)}

    def write(name, data):
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)

    write("32x32.png", png_bytes(drawn[32], 32))
    write("128x128.png", png_bytes(drawn[128], 128))
    write("128x128@2x.png", png_bytes(drawn[256], 256))
    write("icon.png", png_bytes(drawn[512], 512))
    write("icon.ico", ico_bytes([(16, dib_bytes(drawn[16], 16)),
                                 (32, dib_bytes(drawn[32], 32)),
                                 (48, dib_bytes(drawn[48], 48)),
                                 (256, png_bytes(drawn[256], 256))]))


if __name__ == "__main__":
    main()
