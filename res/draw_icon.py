#!/usr/bin/env python3
"""Draws icon 128, a bench multimeter, at 32x32 and 16x16 pixels in the 16 standard colours and
writes it as XPM data to icon_128.cpp. Run it again after changing the drawing.

With --png DIR it writes the same images as DIR/tessal-update-32.png and -16.png instead, for
the desktop's icon theme (the install step calls it)."""
import os
import struct
import sys
import zlib

PALETTE = {  # key: (XPM colour, name)
    '.': 'None',
    'k': '#000000', 'r': '#800000', 'g': '#008000', 'o': '#808000',
    'n': '#000080', 'p': '#800080', 't': '#008080', 's': '#C0C0C0',
    'd': '#808080', 'R': '#FF0000', 'G': '#00FF00', 'Y': '#FFFF00',
    'B': '#0000FF', 'M': '#FF00FF', 'A': '#00FFFF', 'w': '#FFFFFF',
}


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [['.'] * size for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def disc(self, cx, cy, r, fill, edge):
        for y in range(self.size):
            for x in range(self.size):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if d <= r * r:
                    self.put(x, y, edge if d > (r - 1) ** 2 else fill)

    def rows(self):
        return [''.join(row) for row in self.px]


def body(c, x0, y0, x1, y1):
    """A meter case with cut corners, a light top-left and a dark bottom-right edge."""
    c.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 'Y')
    c.frame(x0, y0, x1, y1, 'k')
    for (x, y) in ((x0, y0), (x1, y0), (x0, y1), (x1, y1)):
        c.put(x, y, '.')
    for x in range(x0 + 1, x1):
        c.put(x, y0 + 1, 'w')
        c.put(x, y1 - 1, 'o')
    for y in range(y0 + 1, y1):
        c.put(x0 + 1, y, 'w')
        c.put(x1 - 1, y, 'o')


def segment_digit(c, x, y, w, h, segments, colour):
    """Seven-segment digit with its top-left corner at x, y."""
    mid = y + h // 2
    if 'a' in segments: c.rect(x + 1, y, x + w - 2, y, colour)
    if 'g' in segments: c.rect(x + 1, mid, x + w - 2, mid, colour)
    if 'd' in segments: c.rect(x + 1, y + h - 1, x + w - 2, y + h - 1, colour)
    if 'f' in segments: c.rect(x, y, x, mid, colour)
    if 'b' in segments: c.rect(x + w - 1, y, x + w - 1, mid, colour)
    if 'e' in segments: c.rect(x, mid, x, y + h - 1, colour)
    if 'c' in segments: c.rect(x + w - 1, mid, x + w - 1, y + h - 1, colour)


def icon32():
    c = Canvas(32)
    body(c, 4, 1, 27, 30)
    # display
    c.rect(7, 4, 24, 14, 'k')
    c.rect(8, 5, 23, 13, 'A')
    segment_digit(c, 9, 6, 5, 7, 'bc', 'n')           # 1
    c.rect(15, 11, 15, 12, 'n')                        # .
    segment_digit(c, 17, 6, 5, 7, 'abcdef', 'n')       # 0
    # range dial with its pointer
    c.disc(15.5, 20.5, 4.5, 's', 'k')
    c.rect(15, 16, 16, 19, 'k')
    for x in (8, 23):
        c.put(x, 17, 'k')
        c.put(x, 23, 'k')
    # probe jacks
    c.disc(9, 27, 1.6, 'R', 'k')
    c.disc(15.5, 27, 1.6, 'd', 'k')
    c.disc(22, 27, 1.6, 'R', 'k')
    # the update: a green arrow into the meter
    c.rect(26, 20, 29, 25, 'g')
    for i in range(5):
        c.rect(24 + i, 25 + i, 31 - i, 25 + i, 'g')
    c.rect(27, 20, 28, 25, 'G')
    for i in range(4):
        c.rect(25 + i + 1, 26 + i, 30 - i - 1, 26 + i, 'G')
    return c


def icon16():
    c = Canvas(16)
    body(c, 2, 0, 13, 15)
    c.rect(4, 2, 11, 6, 'k')
    c.rect(5, 3, 10, 5, 'A')
    c.rect(6, 3, 9, 3, 'n')
    c.rect(6, 5, 9, 5, 'n')
    c.disc(7.5, 9.5, 2.5, 's', 'k')
    c.put(7, 8, 'k')
    c.put(8, 8, 'k')
    c.put(5, 13, 'R')
    c.put(7, 13, 'k')
    c.put(8, 13, 'k')
    c.put(10, 13, 'R')
    c.rect(13, 9, 14, 12, 'G')
    c.rect(12, 12, 15, 12, 'G')
    c.rect(13, 13, 14, 13, 'G')
    return c


def xpm(name, canvas):
    used = sorted(set(''.join(canvas.rows())))
    lines = [f'"{canvas.size} {canvas.size} {len(used)} 1"']
    lines += [f'"{k} c {PALETTE[k]}"' for k in used]
    lines += [f'"{row}"' for row in canvas.rows()]
    body_text = ',\n    '.join(lines)
    return f'const char* const {name}[] = {{\n    {body_text}}};\n'


def png(canvas):
    """The canvas as an RGBA PNG; '.' is transparent."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b''
    for row in canvas.rows():
        raw += b'\0'  # no filter
        for key in row:
            colour = PALETTE[key]
            if colour == 'None':
                raw += b'\0\0\0\0'
            else:
                raw += bytes.fromhex(colour[1:]) + b'\xff'
    header = struct.pack('>IIBBBBB', canvas.size, canvas.size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def write_pngs(folder):
    os.makedirs(folder, exist_ok=True)
    for size, canvas in ((32, icon32()), (16, icon16())):
        with open(os.path.join(folder, f'tessal-update-{size}.png'), 'wb') as f:
            f.write(png(canvas))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--png':
        write_pngs(sys.argv[2])
        return
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, 'icon_128.cpp')
    with open(out, 'w', encoding='utf-8') as f:
        f.write('// Icon 128 as XPM data. Made by res/draw_icon.py; edit the drawing there.\n')
        f.write('#include "res/icons.h"\n\n')
        f.write('// clang-format off\n')
        f.write(xpm('kIcon128Size32', icon32()))
        f.write('\n')
        f.write(xpm('kIcon128Size16', icon16()))
        f.write('// clang-format on\n')


if __name__ == '__main__':
    main()
