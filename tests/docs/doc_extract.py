#!/usr/bin/env python3
"""Joins the ```cpp blocks of a docs page, in order, into one source file.

usage: doc_extract.py <page.md> <out.cpp>

A page's blocks together are one program: the worked example a reader can
copy. Other fenced blocks (sh, text) are left out. The output names the
page's lines so that a compiler error points back into the page.
"""
import sys


def main():
    page, out = sys.argv[1], sys.argv[2]
    parts = []
    inside = False
    with open(page, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            if not inside and stripped == "```cpp":
                inside = True
                parts.append('#line %d "%s"\n' % (number + 1, page))
            elif inside and stripped == "```":
                inside = False
            elif inside:
                parts.append(line)
    if inside:
        sys.exit("%s: a ```cpp block is not closed" % page)
    if not parts:
        sys.exit("%s: no ```cpp block" % page)
    text = "".join(parts)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
