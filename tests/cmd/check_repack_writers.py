#!/usr/bin/env python3
"""One tree, packed by every writer, repacks to one package: GNU tar in
each --format (posix also with each --sparse-version), bsdtar in each --format,
Python's tarfile in each format and norva-pack, the first tar stream also
compressed otherwise (gzip -1, three members of gzip -9). Every upload must
pass, its repacked output must give norva-store inspect's report of the
upload byte for byte, and every output must be the same bytes; repacking
the output gives them again. Owners, times and the writers' own headers
differ from upload to upload. A second tree, with paths past 100 and 256
bytes, goes through the writers that store such paths. Prints the SHA-256
of each tree's package.

    check_repack_writers.py REPACK STORE PACK
"""

import gzip
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "differential"))
sys.dont_write_bytecode = True

import archivers  # noqa: E402
import tarbytes  # noqa: E402
import trees  # noqa: E402
from trees import Node, Tree  # noqa: E402

MANIFEST = b"""{"format": "norvane.app/v1", "app_id": "org.example.writers", "name": "Writers",
 "version": "1.0", "arch": "amd64", "entrypoint": ["/app/bin/run"],
 "runtime": {"profile": "norvane-base/1"}, "sandbox": {"profile": "default"}}
"""


def common_tree():
    """What every format stores: paths under 100 bytes, modes with the
    sticky bit and none at all, an empty file and folder, a file with holes
    and one that spans gzip members of the canonical form."""
    rng = random.Random(32)
    nodes = [
        Node("rootfs", "dir", 0o755), Node("rootfs/app", "dir", 0o755), Node("rootfs/app/bin", "dir", 0o750),
        Node("rootfs/app/bin/run", "file", 0o755, b"#!/bin/sh\nexec true\n"),
        Node("rootfs/app/share", "dir", 0o1777), Node("rootfs/app/share/empty", "dir", 0o700),
        Node("rootfs/app/share/nothing", "file", 0o000),
        Node("rootfs/app/share/caf\u00e9 \u65e5\u672c.txt", "file", 0o640, "\u00e9t\u00e9\n".encode()),
        Node("rootfs/app/share/big.bin", "file", 0o644, rng.randbytes(1536 * 1024)),
        Node("rootfs/app/share/sticky", "file", 0o1644, b"x" * 513),
        Node("rootfs/app/share-z", "file", 0o444, b"sorts after share/ by its bytes\n"),
    ]
    holes = Node("rootfs/app/share/holes", "file", 0o600)
    holes.data, holes.holes = trees.sparse_data(rng)
    nodes.append(holes)
    return Tree(MANIFEST, nodes)


def long_tree():
    """Paths that ustar splits (under 256 bytes) and that need a pax path."""
    tree = common_tree()
    split = "rootfs/app/" + "d" * 90 + "/" + "f" * 60
    deep = "rootfs/app/" + "/".join(["e" * 70] * 5)
    tree.nodes += [Node("rootfs/app/" + "d" * 90, "dir", 0o755), Node(split, "file", 0o644, b"split\n")]
    for i in range(1, 6):
        tree.nodes.append(Node("rootfs/app/" + "/".join(["e" * 70] * i), "dir", 0o755))
    tree.nodes.append(Node(deep + "/" + "g" * 100, "file", 0o755, b"deep\n"))
    return tree


def run(command, **kw):
    done = subprocess.run(command, capture_output=True, **kw)
    if done.returncode != 0:
        raise RuntimeError("%s: status %d: %s" % (" ".join(command[:3]), done.returncode,
                                                  done.stderr.decode(errors="replace").strip()[:300]))
    return done.stdout


def tar_streams(source, formats):
    """(writer, uncompressed tar stream) for each archiver and format."""
    members = ["manifest.json", "rootfs"]
    for archiver, form in formats:
        if archiver == "gnu-tar":
            command = ["tar", "-c", "--format=" + form, "-C", source, "-f", "-"]
            yield "GNU tar --format=%s" % form, run(command + members)
            # (GNU tar's gnu format stores sparse files as old sparse
            # entries, which inspect refuses.)
            for version in ("0.0", "0.1", "1.0") if form == "posix" else ():
                sparse = ["--sparse", "--sparse-version=" + version]
                yield "GNU tar --format=posix --sparse %s" % version, run(command[:3] + sparse + command[3:] + members)
        elif archiver == "bsdtar":
            command = ["bsdtar", "-c", "--format", form, "--no-xattrs", "--no-acls", "--no-fflags", "-C", source]
            yield "bsdtar --format %s" % form, run(command + ["-f", "-"] + members)
        else:
            yield "tarfile %s" % form, archivers.tarfile_pack(source, form)


def uploads(source, formats, pack, work):
    """(writer, package bytes): each stream as the writer made it and
    compressed three other ways, and norva-pack's package."""
    for i, (writer, stream) in enumerate(tar_streams(source, formats)):
        yield writer + ", gzip -6", gzip.compress(stream, 6, mtime=0)
        if i == 0:
            yield writer + ", gzip -1", gzip.compress(stream, 1, mtime=12345)
            yield writer + ", 3 members", tarbytes.gzip_members(stream, [len(stream) // 3, len(stream) // 2], 9)
    packed = os.path.join(work, "norva-pack.nvpk")
    run([pack, source, packed], env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    with open(packed, "rb") as data:
        yield "norva-pack", data.read()


def on_disk(tree, folder, seed):
    """The tree written afresh, with owners and times of its own."""
    shutil.rmtree(folder, ignore_errors=True)
    trees.write_tree(tree, folder)
    rng = random.Random(seed)
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            os.utime(path, (rng.randrange(1 << 31), rng.randrange(1 << 31)))
            if os.geteuid() == 0:
                os.chown(path, rng.choice([0, 1000, 65534]), rng.choice([0, 100, 65534]))


def check(name, tree, formats, tools, work):
    repack, store, pack = tools
    failures, digests = [], {}
    source = os.path.join(work, "tree")
    on_disk(tree, source, 0)
    for seed, (writer, package) in enumerate(uploads(source, formats, pack, work), 1):
        upload, output = os.path.join(work, "upload.nvpk"), os.path.join(work, "out.nvpk")
        with open(upload, "wb") as out:
            out.write(package)
        inspected = subprocess.run([store, "inspect", upload], capture_output=True)
        repacked = subprocess.run([repack, upload, output], capture_output=True)
        if inspected.returncode != 0 or repacked.returncode != 0:
            failures.append("%s: inspect %d %r, repack %d %r" % (writer, inspected.returncode, inspected.stderr,
                                                                 repacked.returncode, repacked.stderr))
            continue
        if repacked.stdout != inspected.stdout:
            failures.append("%s: the repack's report differs from inspect's" % writer)
        with open(output, "rb") as data:
            canonical = data.read()
        again = subprocess.run([store, "inspect", output], capture_output=True)
        if again.stdout != inspected.stdout:
            failures.append("%s: the repacked package reports otherwise: %r" % (writer, again.stderr))
        digests.setdefault(hashlib.sha256(canonical).hexdigest(), []).append(writer)
        on_disk(tree, source, seed)  # the next writer sees other owners and times
    if len(digests) == 1:
        # Repacking the package gives it again.
        twice = os.path.join(work, "twice.nvpk")
        run([repack, output, twice])
        with open(twice, "rb") as data:
            if data.read() != canonical:
                failures.append("repacking the repacked package changes it")
    for digest, writers in sorted(digests.items(), key=lambda d: -len(d[1])):
        print("%s: %s from %d uploads: %s" % (name, digest, len(writers), ", ".join(writers[:3]) +
                                              (", ..." if len(writers) > 3 else "")))
    if len(digests) > 1:
        failures.append("%s: %d different packages" % (name, len(digests)))
    return failures


def main(argv):
    tools = [os.path.abspath(p) for p in argv[1:4]]
    for program in ("tar", "bsdtar"):
        if shutil.which(program) is None:
            print("skipped: %s is not installed (tools/deps.sh differential)" % program)
            return 77
    work = tempfile.mkdtemp(prefix="nvpk-writers-")
    try:
        long_formats = [f for f in archivers.FORMATS if f[1] not in ("v7", "ustar")]
        failures = check("common tree", common_tree(), archivers.FORMATS, tools, work)
        failures += check("long paths", long_tree(), long_formats, tools, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
