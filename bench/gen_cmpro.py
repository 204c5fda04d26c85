#!/usr/bin/env python3
"""Writes an XML catalogue's games again as ClrMamePro text, for timing the two readers
of the collection mode on the same records.

Each game keeps its name, description, year, publisher (as manufacturer), cloneof and
romof, and each rom its name, size, crc, md5, sha1 and a nodump or baddump status;
texts with white space are quoted, as the published files do (a quote inside
becomes an apostrophe: the format has no escape for it). Line ends are CRLF.

    bench/gen_cmpro.py IN.xml OUT.dat
"""

import sys
import xml.etree.ElementTree as ET


def value(text):
    # The format has no escape for a quote inside a quoted text.
    text = text.replace('"', "'")
    return f'"{text}"' if any(c in text for c in ' \t()') or text == "" else text


def main():
    source, target = sys.argv[1], sys.argv[2]
    out = []
    w = out.append
    for _, element in ET.iterparse(source, events=("end",)):
        if element.tag == "header":
            w("clrmamepro (")
            for key in ("name", "description", "version", "author", "homepage"):
                child = element.find(key)
                if child is not None and child.text:
                    w(f"\t{key} {value(child.text)}")
            w(")")
            w("")
        elif element.tag == "game":
            w("game (")
            w(f"\tname {value(element.get('name'))}")
            for key, tag in (("description", "description"), ("year", "year"),
                             ("manufacturer", "publisher")):
                child = element.find(tag)
                if child is not None and child.text:
                    w(f"\t{key} {value(child.text)}")
            for key in ("cloneof", "romof"):
                if element.get(key):
                    w(f"\t{key} {value(element.get(key))}")
            for rom in element.findall("rom"):
                fields = [f"name {value(rom.get('name'))}"]
                for key in ("size", "crc", "md5", "sha1"):
                    if rom.get(key):
                        fields.append(f"{key} {rom.get(key)}")
                if rom.get("status") in ("nodump", "baddump"):
                    fields.append(f"flags {rom.get('status')}")
                w(f"\trom ( {' '.join(fields)} )")
            w(")")
            w("")
            element.clear()
    with open(target, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(out))
        f.write("\r\n")


if __name__ == "__main__":
    main()
