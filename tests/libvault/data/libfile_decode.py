#!/usr/bin/env python3
"""Decodes a whole library file ("torvo.lib") with Python's struct module alone
and prints it as JSON: an independent reading of the byte layout the C++
writer makes, pens and brushes included.

Usage: libfile_decode.py FILE [QT_STREAM_VERSION]
The stream version (20, Qt 6.4's default, to which the files are pinned, unless given) decides the layout of
pens and brushes. Every section records the offset at which it starts."""

import json
import struct
import sys


class Reader:
    def __init__(self, data, stream_version):
        self.data = data
        self.pos = 0
        self.sv = stream_version

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("file ends at %d inside %s" % (self.pos, fmt))
        value = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return value[0] if len(value) == 1 else value

    def i8(self):
        return self.take(">b")

    def u8(self):
        return self.take(">B")

    def i16(self):
        return self.take(">h")

    def u16(self):
        return self.take(">H")

    def i32(self):
        return self.take(">i")

    def u32(self):
        return self.take(">I")

    def f64(self):
        return self.take(">d")

    def raw(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("file ends at %d inside %d bytes" % (self.pos, n))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def cstr(self):
        n = self.u32()
        if n == 0:
            return None
        text = self.raw(n)
        if text[-1] != 0:
            raise ValueError("C string without its NUL at %d" % self.pos)
        return text[:-1].decode("latin-1")

    def qstring(self):
        n = self.u32()
        if n == 0xFFFFFFFF:
            return None
        return self.raw(n).decode("utf-16-be")

    def dashes(self):
        n = self.u32()
        return [self.f64() for _ in range(n)]

    # Qt's QColor at stream version 7 and later: spec, alpha, red, green,
    # blue, pad as one byte and five 16-bit values.
    def color(self):
        spec = self.i8()
        a, r, g, b, pad = (self.u16() for _ in range(5))
        return {"spec": spec, "argb": [a >> 8, r >> 8, g >> 8, b >> 8]}

    def brush(self):
        style = self.u8()
        out = {"style": style, "color": self.color()}
        if style == 24:  # a texture: i32 present flag, then a PNG file
            present = self.i32()
            if present:
                head = self.raw(8)
                if head != b"\x89PNG\r\n\x1a\n":
                    raise ValueError("texture without a PNG at %d" % self.pos)
                while True:
                    n = self.u32()
                    kind = self.raw(4)
                    self.raw(n + 4)
                    if kind == b"IEND":
                        break
            out["texture"] = bool(present)
        elif style in (15, 16, 17):
            raise ValueError("gradient brush at %d" % self.pos)
        out["transform"] = [self.f64() for _ in range(9)]
        return out

    def pen(self):
        style = self.u16()
        cosmetic = self.i8()
        out = {"style": style & 0x0F, "cap": style & 0xF0, "join": style & 0xF00,
               "cosmetic": cosmetic}
        out["width"] = self.f64()
        out["brush"] = self.brush()
        out["miter"] = self.f64()
        out["dashes"] = self.dashes()
        out["dashOffset"] = self.f64()
        # Qt 5.0 (stream version 13) added the default-width flag.
        if self.sv >= 13:
            out["defaultWidth"] = self.i8()
        return out


def rules(r, count_extension):
    lists = {}
    for name in ("spacing", "enclosure", "overlap", "extension")[:4 if count_extension else 3]:
        n = r.i32()
        lists[name] = [{"layer": r.i16(), "value": r.i32(), "flag": r.i8(), "kind": r.i32()}
                       for _ in range(n)]
    return lists


def layer(r):
    out = {"at": r.pos, "name": r.cstr(), "purpose": r.cstr()}
    out["stream"] = [r.i16(), r.i16()]
    n = r.i32()
    out["pairs"] = [[r.i16(), r.i16()] for _ in range(n)]
    out["visible"], out["selectable"], out["valid"] = r.i8(), r.i8(), r.i8()
    out["rgba"] = r.u32()
    for key in ("fill", "function", "width", "wrongWayWidth", "spacing", "diagWidth",
                "diagSpacing", "height", "thickness"):
        out[key] = r.i32()
    for key in ("epsilon", "resistance", "areaCap", "edgeCap"):
        out[key] = r.f64()
    for key in ("area", "holeArea", "eolSpace", "eolWidth", "eolWithin"):
        out[key] = r.i32()
    nl, nw = r.i32(), r.i32()
    lengths = [r.i32() for _ in range(nl)]
    widths = [r.i32() for _ in range(nw)]
    spaces = [[r.i32() for _ in range(nl)] for _ in range(nw)]
    out["table"] = {"lengths": lengths, "widths": widths, "spaces": spaces}
    for key in ("pitch", "offset", "dir", "dimFactor"):
        out[key] = r.i32()
    out["rules"] = rules(r, True)
    n = r.i32()
    out["deviceMap"] = [[r.qstring(), r.qstring(), r.qstring()] for _ in range(n)]
    out["penAt"] = r.pos
    out["pen"] = r.pen()
    out["brush"] = r.brush()
    out["stipple"] = r.cstr()
    out["lineStyle"] = r.cstr()
    return out


def decode(data, stream_version=20):
    r = Reader(data, stream_version)
    at = {}
    out = {"at": at}
    out["magic"], out["version"] = r.u32(), r.i32()
    if out["version"] != 730:
        raise ValueError("this decoder reads version 730 only")
    at["stipples"] = r.pos
    stipples = []
    for _ in range(r.i32()):
        s = {"name": r.cstr(), "xbits": r.i32(), "ybits": r.i32()}
        n = s["ybits"] * (s["xbits"] // 8) if s["xbits"] >= 8 else 0
        s["bits"] = r.raw(n).hex()
        s["fill"], s["builtIn"] = r.i32(), r.i8()
        stipples.append(s)
    out["stipples"] = stipples
    at["lineStyles"] = r.pos
    out["lineStyles"] = [{"name": r.cstr(), "width": r.i32(), "style": r.i32(),
                          "builtIn": r.i8(), "dashes": r.dashes()} for _ in range(r.i32())]
    at["layers"] = r.pos
    out["layers"] = [layer(r) for _ in range(r.i16())]
    at["settings"] = r.pos
    out["name"], out["path"] = r.cstr(), r.cstr()
    stamps = [r.u8() for _ in range(12)]
    out["created"], out["modified"] = stamps[0::2], stamps[1::2]
    out["dbuPerUU"], out["dbUnit"], out["libFileInt"] = r.i32(), r.f64(), r.i32()
    at["vias"] = r.pos
    vias = []
    for _ in range(r.i16()):
        v = {"name": r.cstr()}
        v["layers"] = [{"layer": r.i16(), "box": [r.i32() for _ in range(4)]}
                       for _ in range(r.i32())]
        v["default"] = r.i8()
        vias.append(v)
    out["vias"] = vias
    at["segParams"] = r.pos
    out["segParams"] = [{"layer": r.i16(), "width": r.i32(), "beginExt": r.i32(),
                         "endExt": r.i32(), "style": r.i8()} for _ in range(r.i16())]
    at["connections"] = r.pos
    conns = []
    for _ in range(r.i32()):
        has_via = r.i8()
        first = r.i16()
        via = r.i16() if has_via else -1
        conns.append([first, via, r.i16()])
    out["connections"] = conns
    at["mppRules"] = r.pos
    mpps = []
    for _ in range(r.i32()):
        m = {"name": r.cstr()}
        n = r.i32()
        m["maxWidth"] = r.i32()
        m["layers"] = [{"layer": r.i16(), "width": r.i32(), "beginExt": r.i32(),
                        "endExt": r.i32(), "space": r.i32(), "length": r.i32(),
                        "offset": r.i32()} for _ in range(n)]
        mpps.append(m)
    out["mppRules"] = mpps
    at["views"] = r.pos
    views = []
    token = r.i32()
    while token == 49:
        name = r.cstr()
        if r.i32() != 72:
            raise ValueError("view type token missing at %d" % r.pos)
        views.append([name, r.i32()])
        token = r.i32()
    out["views"] = views
    if token != 76:
        raise ValueError("grid token missing at %d" % r.pos)
    out["mfgGrid"] = r.f64()
    if r.pos != len(data):
        raise ValueError("%d bytes after the grid" % (len(data) - r.pos))
    return out


def main():
    stream_version = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        print(json.dumps(decode(data, stream_version)))
    except (ValueError, struct.error) as e:
        print(json.dumps({"error": str(e)}))
        sys.exit(1)


if __name__ == "__main__":
    main()
