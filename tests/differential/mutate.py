#!/usr/bin/env python3
"""Mutated packages: real archivers' packages changed at the header level,
one named change each, for the differential test to hold the tool to the
readers on forms no archiver writes.

A base is a random tree (trees.py) with owners and times of its own,
packed by GNU tar, bsdtar or tarfile in each of their formats in turn;
GROUP mutated packages share one. Each takes the base's tar stream apart
(tarmodel.py), draws a family of changes and, in it, a form, a place and
a payload, makes the change, recomputes what it left stale (now and then
deliberately not) and compresses the stream. Package (seed, index) is the
same bytes on every run: the base's times and owners are fixed, and the
times an archiver reads from the clock are pinned.

    mutate.py --seed S --index I [--index J...] [--out PACKAGE]

rebuilds mutated packages (as root, which the bases' owners need) and
prints each one's SHA-256 and description; --out writes the one package."""

import argparse
import functools
import hashlib
import os
import random
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import archivers  # noqa: E402
import mutations_header  # noqa: E402
import mutations_pax  # noqa: E402
import mutations_stream  # noqa: E402
import tarmodel  # noqa: E402
import trees  # noqa: E402

GROUP = 8  # mutated packages that share a base: an archiver's run costs more than a mutation
BASES = archivers.FORMATS + [("gnu-tar", "oldgnu")]
PACKINGS = 3  # trees drawn for a base before it is given up
TRIES = 40  # draws of a family and form before a package is left unchanged
STALE = 0.05  # share of header changes whose checksum is deliberately left stale

FAMILIES = {**mutations_header.FAMILIES, **mutations_pax.FAMILIES, **mutations_stream.FAMILIES}

# Owners of the bases' files: ids with a name on a stock Debian system
# (root, daemon, nobody) and without, and wide ids past ustar's seven
# octal digits up to the largest chown takes, in the formats that store
# them. GNU tar, bsdtar and tarfile restore an owner by its name when the
# name exists, so the names matter as much as the numbers.
NAMED_IDS = [0, 1, 65534]
UNNAMED_IDS = [1234, 54321]
WIDE_IDS = [2**21 - 1, 2**21, 2**31, 2**32 - 2]
# Times: the far one is past eleven octal digits, and past the clock.
TIMES = [1700000000, 1, 2**31 + 7]
WIDE_TIMES = [2**33 + 1]
# Formats that store neither a wide owner nor a wide time.
NARROW = {("gnu-tar", "ustar"), ("gnu-tar", "v7"), ("bsdtar", "ustar"), ("bsdtar", "v7"), ("tarfile", "ustar")}
LONG_NAME = 0.4  # share of bases given a name past 100 bytes, where the format has one


class Mutated:
    def __init__(self, family, form, description, data):
        self.family, self.form, self.description, self.data = family, form, description, data


def dressing(rng, tree, choice):
    """Owners and a time for every path of the tree, drawn for the format;
    returns the function that gives them to the written tree."""
    narrow = choice in NARROW
    ids = NAMED_IDS + UNNAMED_IDS + ([] if narrow else WIDE_IDS)
    same = rng.random() < 0.4
    first = (rng.choice(ids), rng.choice(ids))
    owners = {node.path: first if same else (rng.choice(ids), rng.choice(ids)) for node in tree.all_nodes()}
    mtime = rng.choice(TIMES + ([] if narrow else WIDE_TIMES))

    def touch(folder):
        for path, (uid, gid) in owners.items():
            os.chown(os.path.join(folder, path), uid, gid, follow_symlinks=False)
        # Children before their folders: writing into a folder sets its time.
        for top, folders, files in os.walk(folder, topdown=False):
            for name in files + folders:
                os.utime(os.path.join(top, name), (mtime, mtime), follow_symlinks=False)
    return touch, mtime


def with_long_name(rng, tree, choice):
    """A file whose name takes a pax record, a GNU long name or a ustar
    prefix, for formats that store one."""
    if choice[1] == "v7" or rng.random() >= LONG_NAME:
        return tree
    folder = "rootfs/app/" + "d" * rng.randrange(40, 120)
    name = folder + "/" + "f" * rng.randrange(60, 99)
    nodes = tree.nodes + [trees.Node(folder, "dir", 0o755), trees.Node(name, "file", 0o644, b"long named\n")]
    return trees.Tree(tree.manifest, nodes)


SPARSE_NAME = re.compile(rb"GNUSparseFile\.[0-9]+")


def pin(members, mtime):
    """What an archiver takes from the clock or its process as fixed: the
    access and change times in pax records (GNU tar and bsdtar write
    them) as the tree's time, and the process id in GNU tar's sparse
    file names (GNUSparseFile.<pid>, in the header or a path record) as 0."""
    for member in members:
        for record in member.records or []:
            if record.key in (b"atime", b"ctime"):
                record.value = b"%d" % mtime
            record.value = SPARSE_NAME.sub(b"GNUSparseFile.0", record.value)
        member.set(0, SPARSE_NAME.sub(b"GNUSparseFile.0", member.name()).ljust(100, b"\0"))


@functools.lru_cache(maxsize=2)
def base(seed, group, work):
    """The tar stream of base `group` and what packed it, or None and why
    it is not packed. A tree the format cannot hold (a name too long) is
    drawn again, a few times."""
    rng = random.Random("%d:mutation base %d" % (seed, group))
    choice = BASES[group % len(BASES)]
    refusals = []
    for _ in range(PACKINGS):
        tree = with_long_name(rng, trees.random_tree(rng, long_names=choice[1] != "v7"), choice)
        touch, mtime = dressing(rng, tree, choice)
        folder = tempfile.mkdtemp(dir=work, prefix="base-")
        try:
            _, how, stream = archivers.pack(rng, tree, folder, choice=choice, touch=touch)
        except archivers.PackError as refused:
            refusals.append(str(refused))
            continue
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        members, tail = tarmodel.parse(stream)
        pin(members, mtime)
        return tarmodel.encode(members, tail), how.split(",")[0]
    return None, "not packed: %s" % refusals[-1]


def build(seed, index, work):
    """Mutated package `index` of the seed, or None when its base is not
    packed."""
    stream, how = base(seed, index // GROUP, work)
    if stream is None:
        return None
    rng = random.Random("%d:mutation %d" % (seed, index))
    archive = tarmodel.Archive(stream)
    names = sorted(FAMILIES)
    for _ in range(TRIES):
        family = rng.choice(names)
        change = FAMILIES[family](rng, archive)
        if change:
            break
    else:
        family, change = "none", tarmodel.Change("no family applies")
    stale = ""
    if family in mutations_header.FAMILIES and family != "checksum form" and change.members and rng.random() < STALE:
        rng.choice(change.members).checksum = "stale"
        stale = ", checksum left stale"
    detail = ": " + change.detail if change.detail else ""
    where = " on %s" % (change.path if len(change.path) <= 120 else change.path[:117] + "...") if change.path else ""
    description = "mutation: %s: %s%s%s%s (%s)" % (family, change.form, detail, stale, where, how)
    return Mutated(family, change.form, description, archive.package())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--index", type=int, action="append", required=True, help="the package's index (repeatable)")
    parser.add_argument("--out", help="write the package here (one index)")
    args = parser.parse_args()
    if args.out and len(args.index) > 1:
        parser.error("--out takes one --index")
    work = tempfile.mkdtemp(prefix="nvpk-mutate-")
    try:
        for index in args.index:
            mutated = build(args.seed, index, work)
            if mutated is None:
                print("%d: base not packed: %s" % (index, base(args.seed, index // GROUP, work)[1]))
                return 1
            print("%d: sha256 %s: %s" % (index, hashlib.sha256(mutated.data).hexdigest(), mutated.description))
            if args.out:
                with open(args.out, "wb") as out:
                    out.write(mutated.data)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
