#!/usr/bin/env python3
"""Writes a library file of an older version with Python's struct module,
from the file's description, independently of the library's own writer.

    libfile_encode_old.py <version> <output>

The file holds one stipple, one line style, two user layers (metal1 with
every rule of its version, via1 filled with the stipple), the library
settings, a via, a segment parameter, a connection, a multi-part-path rule,
a view and the grid, each section only where the version has it. Pens and
brushes are laid out as Qt writes them at stream version 20 (Qt 6.4's
default, to which the files are pinned).
"""
import struct
import sys


class Out:
    def __init__(self):
        self.b = bytearray()

    def put(self, fmt, *v):
        self.b += struct.pack(">" + fmt, *v)

    def cstr(self, s):
        if s is None:
            self.put("I", 0)
            return
        raw = s.encode() + b"\0"
        self.put("I", len(raw))
        self.b += raw

    def qstring(self, s):
        raw = s.encode("utf-16-be")
        self.put("I", len(raw))
        self.b += raw

    def color(self, a, r, g, b):
        # spec 1 (RGB), alpha, red, green, blue as 16-bit values, pad
        self.put("bHHHHH", 1, a * 0x101, r * 0x101, g * 0x101, b * 0x101, 0)

    def brush(self, style):
        self.put("B", style)
        self.color(255, 0, 0, 0)
        self.put("9d", 1, 0, 0, 0, 1, 0, 0, 0, 1)

    def pen(self):
        self.put("Hb", 1 | 0x10 | 0x40, 0)  # solid, square cap, bevel join
        self.put("d", 0.0)
        self.brush(1)
        self.put("d", 2.0)
        self.put("I", 0)
        self.put("d", 0.0)
        self.put("b", 1)


def layer(o, v, name, purpose, metal):
    if v > 220:
        o.cstr(name)
        o.cstr(purpose)
    o.put("hh", 31 if metal else 40, 2 if metal else 0)
    if v >= 670:
        o.put("i", 1 if metal else 0)
        if metal:
            o.put("hh", 131, 4)
    o.put("bb", 0 if metal else 1, 1)  # visible, selectable
    if v >= 580:
        o.put("b", 0 if metal else 1)  # valid
    o.put("I", (40 << 24 | 10 << 16 | 20 << 8 | 30) if metal else 0xFF808080)
    o.put("i", 1 if metal else 2)  # fill: solid, stipple
    o.put("i", 0)  # function
    o.put("i", 90 if metal else 20)  # min width
    if v >= 680:
        o.put("i", 120 if metal else 0)
    o.put("i", 100 if metal else 30)  # min spacing
    if v >= 690:
        o.put("ii", 11 if metal else 0, 12 if metal else 0)
    if v >= 460:
        o.put("ii", 500, 300)  # height, thickness
        o.put("dddd", 3.9, 0.25 if metal else 0.0, 1.5, 2.5)
        o.put("i", 5000 if metal else 0)  # min area
        if v >= 690:
            o.put("i", 7000 if metal else 0)
        if v >= 720:
            o.put("iii", 1, 2, 3)
        o.put("i", 200 if metal else 0)  # pitch
        if v >= 630:
            o.put("i", 100 if metal else 0)
        o.put("ii", 2 if metal else 0, 1)  # direction, dim factor
        if v >= 510:
            # spacing, enclosure, overlap and (from 690) extension lists;
            # metal1 spaces 77 to via1 (layer 1).
            for which in range(4 if v >= 690 else 3):
                entries = [(1, 77)] if metal and which == 0 else []
                o.put("i", len(entries))
                for other, value in entries:
                    o.put("hi", other, value)
                    if v >= 570:
                        o.put("bi", 0, 0)
        if v >= 470:
            o.put("i", 1)
            for text in ("nmos", "a", "b"):
                o.qstring(text)
    o.pen()
    o.brush(1)
    o.cstr("empty" if metal else "dots")
    o.cstr("plain" if metal else "thick")


def encode(v):
    o = Out()
    o.put("Ii", 0xCAD5AFAD, v)
    o.put("i", 1)
    o.cstr("dots")
    size = 8
    if v >= 600:
        o.put("ii", 8, 8)
    else:
        size = 16
    o.b += bytes([0x55, 0xAA] * (size * size // 16))
    o.put("i", 2)  # fill STIPPLE
    if v >= 401:
        o.put("b", 0)
    o.put("i", 1)
    o.cstr("thick")
    o.put("ii", 3, 2)  # width, dash line
    if v >= 700:
        o.put("b", 0)
        o.put("I", 0)
    o.put("h", 2)
    layer(o, v, "metal1", "drawing", True)
    layer(o, v, "via1", "drawing", False)
    o.cstr("old")
    o.cstr("/nowhere")
    for i in range(6):
        o.put("bb", i + 1, i + 20)
    o.put("idi", 2000, 5e-10, 77)
    o.put("h", 1)
    o.cstr("VA")
    o.put("ihiiii", 1, 0, -5, -6, 7, 8)
    o.put("b", 1)
    o.put("h", 1)
    o.put("hiiib", 1, 140, 3, 4, 2)
    if v >= 420:
        o.put("i", 1)
        o.put("bhh", 0, 0, 1)
    if v >= 430:
        o.put("i", 1)
        o.cstr("guard")
        o.put("iihiiiii", 1, 300, 0, 300, 1, 2, 40, 20)
        if v >= 560:
            o.put("i", -20)
    if v >= 500:
        o.put("i", 49)
        o.cstr("layout")
        o.put("ii", 72, 0)
    if v >= 620:
        o.put("id", 76, 0.0025)
    return bytes(o.b)


def main():
    with open(sys.argv[2], "wb") as f:
        f.write(encode(int(sys.argv[1])))


if __name__ == "__main__":
    main()
