#!/usr/bin/env python3
"""The same job as a short Python script would do it, to time Fernhollow against: walk
the tree below ROOT with os.scandir (a folder before its contents, names in byte order,
hidden entries skipped but hidden folders entered), collect the JPEGs, then print each
JPEG whose ".cr2" beside it does not exist, in walk order.

    bench/orphans_scandir.py ROOT
"""
import os
import sys


def is_jpeg(name):
    if name.startswith("."):
        return False
    dot = name.rfind(".")
    return dot >= 0 and name[dot:].lower() in (".jpg", ".jpeg")


def collect(folder, jpegs):
    try:
        with os.scandir(folder) as listing:
            entries = sorted(listing, key=lambda e: os.fsencode(e.name))
    except OSError:
        return
    for entry in entries:
        if entry.is_dir(follow_symlinks=False):
            collect(entry.path, jpegs)
        elif is_jpeg(entry.name):
            jpegs.append(entry.path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.stdout
    jpegs = []
    collect(sys.argv[1], jpegs)
    for jpeg in jpegs:
        if not os.path.exists(jpeg[: jpeg.rfind(".")] + ".cr2"):
            out.write(jpeg + "\n")


if __name__ == "__main__":
    main()
