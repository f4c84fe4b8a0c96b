#!/usr/bin/env python3
"""Builds a photo collection to time Fernhollow against: the same seed and entry count
always give the same tree, byte for byte.

    bench/mktree.py --entries 1000000 --seed 1 /tmp/fernhollow-bench

ROOT/YYYY/MM/DD/ folders hold shots as a camera leaves them: a JPEG (.jpg mostly, some
.JPG, .jpeg, .Jpeg) beside its .cr2, about one in ten without it, now and then a RAW
without its JPEG, .xmp files from an editor, AppleDouble "._" files and .DS_Store, hidden
.thumbs folders of small JPEGs, a folder named like a JPEG, and symbolic links: to a
JPEG, to a folder and to nothing. All files are empty.

At the end it prints what a run must report: the JPEGs (names not beginning with ".",
extension .jpg or .jpeg in any case, anything but a folder) and how many of them lack
the .cr2 beside them. Keep the trees out of the repository (under /tmp).
"""
import argparse
import os
import random
import sys

JPEG_SPELLINGS = [(".jpg", 70), (".JPG", 15), (".jpeg", 10), (".Jpeg", 5)]


class Builder:
    def __init__(self, root):
        self.root = root
        self.entries = 0
        self.folders = 0
        self.jpegs = 0
        self.missing = 0

    def folder(self, relative):
        os.mkdir(os.path.join(self.root, relative))
        self.entries += 1
        self.folders += 1

    def file(self, relative):
        fd = os.open(os.path.join(self.root, relative), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.close(fd)
        self.entries += 1

    def link(self, relative, target):
        os.symlink(target, os.path.join(self.root, relative))
        self.entries += 1

    def jpeg(self, has_sidecar):
        self.jpegs += 1
        if not has_sidecar:
            self.missing += 1


def spelling(rnd):
    roll = rnd.randrange(100)
    for extension, weight in JPEG_SPELLINGS:
        if roll < weight:
            return extension
        roll -= weight
    return JPEG_SPELLINGS[0][0]


def make_day(b, rnd, day, counter):
    """One day's folder; returns the next shot number."""
    b.folder(day)
    prefix = "DSC_" if rnd.random() < 0.2 else "IMG_"
    shots = rnd.randint(20, 140)
    first_jpeg = None
    with_thumbs = rnd.random() < 0.25
    thumbs = []
    for _ in range(shots):
        stem = "%s%04d" % (prefix, counter % 10000)
        counter += 1
        if rnd.random() < 0.03:
            b.file(os.path.join(day, stem + ".cr2"))  # the RAW alone
            continue
        jpeg = stem + spelling(rnd)
        b.file(os.path.join(day, jpeg))
        first_jpeg = first_jpeg or jpeg
        has_sidecar = rnd.random() >= 0.10
        if has_sidecar:
            b.file(os.path.join(day, stem + ".cr2"))
        elif rnd.random() < 0.1:
            b.file(os.path.join(day, stem + ".CR2"))  # not its sidecar: the case differs
        b.jpeg(has_sidecar)
        if rnd.random() < 0.25:
            b.file(os.path.join(day, stem + ".xmp"))
        if rnd.random() < 0.03:
            b.file(os.path.join(day, "._" + jpeg))
        if with_thumbs and len(thumbs) < 12:
            thumbs.append(stem + ".jpg")
    if rnd.random() < 0.2:
        b.file(os.path.join(day, ".DS_Store"))
    if thumbs:
        b.folder(os.path.join(day, ".thumbs"))
        for name in thumbs:
            b.file(os.path.join(day, ".thumbs", name))
            b.jpeg(False)
    if first_jpeg and rnd.random() < 0.02:
        b.link(os.path.join(day, "latest.jpg"), first_jpeg)
        b.jpeg(False)
    if rnd.random() < 0.01:
        b.link(os.path.join(day, "album"), "..")
    if rnd.random() < 0.01:
        b.link(os.path.join(day, "gone.JPG"), "deleted-long-ago.jpg")
        b.jpeg(False)
    if rnd.random() < 0.005:
        b.folder(os.path.join(day, "export.jpg"))
        for n in range(3):
            b.file(os.path.join(day, "export.jpg", "web%d.jpg" % n))
            b.jpeg(False)
    return counter


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--entries", type=int, default=100000,
                        help="entries to make, folders and links included (approximately)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    if os.path.exists(args.root) and os.listdir(args.root):
        sys.exit("mktree: %s exists and is not empty" % args.root)
    os.makedirs(args.root, exist_ok=True)
    rnd = random.Random(args.seed)
    b = Builder(args.root)
    counter = 0
    year = 2000
    while b.entries < args.entries:
        b.folder(str(year))
        for month in range(1, 13):
            if b.entries >= args.entries:
                break
            month_folder = os.path.join(str(year), "%02d" % month)
            b.folder(month_folder)
            for day in sorted(rnd.sample(range(1, 29), rnd.randint(5, 20))):
                if b.entries >= args.entries:
                    break
                counter = make_day(b, rnd, os.path.join(month_folder, "%02d" % day), counter)
        year += 1
    print("entries %d folders %d jpegs %d missing %d" % (b.entries, b.folders, b.jpegs, b.missing))


if __name__ == "__main__":
    main()
