#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets into OUT/<target>/.

    python3 fuzz/make_seeds.py OUT

The seeds are packages built with Python's own tar and zlib modules (so
they come from outside this code base), the repository's example packages,
the tar archives and JSON cases under tests/data, and a few hand-written
manifests and paths. tools/fuzz.sh --merge then minimises them into
fuzz/corpus/<target>/.
"""
import gzip
import hashlib
import io
import json
import os
import struct
import sys
import tarfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

MANIFEST = {
    "format": "norvane.app/v1",
    "app_id": "org.example.hello",
    "name": "Hello <&> \u00e9",
    "version": "1.0.0",
    "arch": "amd64",
    "entrypoint": ["/app/bin/run", "--flag", ""],
    "runtime": {"profile": "base"},
    "sandbox": {"profile": "strict"},
    "permissions": [
        {"name": "network", "constraints": {"hosts": ["a.example", "b"], "port": 443, "ratio": 0.25,
                                            "tiny": 1.5e-7, "huge": 1e21, "neg": -0.0, "none": None,
                                            "on": True, "nested": {"b": [], "B": {}, "\u00e9": "\t\u001b"}}},
        None,
        {"name": ""},
    ],
}

MANIFESTS = [
    json.dumps(MANIFEST, ensure_ascii=False, indent=2),
    json.dumps(MANIFEST),  # ASCII with \u escapes
    '{"FORMAT":"norvane.app/v1","APP_ID":"a","Name":"n","version":"1","arch":"arm64",'
    '"entrypoint":["/app//bin/./run/"],"runtime":{"profile":"r"},"\u017fandbox":{"profile":"s"}}',
    '{"format":"norvane.app/v1","format":null,"app_id":"a","name":"n","version":"1","arch":"amd64",'
    '"entrypoint":["/app/../bin/run"],"runtime":null,"sandbox":{"profile":"s"},'
    '"permissions":[{"name":"x","constraints":{"k":1}},{"constraints":{"k":2,"j":"\\ud83d\\ude00\\ud800"}}]}',
    '{"format":"norvane.app/v1","appid":"a"}',
    '{"format":1}',
    '[1,2]',
    'null',
    ' \t\r\n',
    '{"format":"norvane.app/v1","permissions":[{"constraints":{"d":' + '[' * 60 + ']' * 60 + '}}]} trailing',
]

PATHS = ["a/b", "a/b/", "a/b//", "a//b", "./a", "a/./b", "a/../b", "..", "../a", "/", "//", "/..",
         "/app//x/./y/../z", "../a/..", "a\\b", "", ".nvpk", "p.NVPK", "p.nvp\u212a", "x\x00y\x7f\n",
         "\u00e9\u200b\ufeff\U0001f600\ue000", "\xff\xfe", "\u0378", "\"q\"\\"]


def tar_bytes(entries, fmt):
    """entries: (name, data or None for a directory, mode)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as tar:
        for name, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            info.mode = mode
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def app_tree(manifest, extra=()):
    return [("manifest.json", manifest.encode(), 0o644), ("rootfs/", None, 0o755), ("rootfs/app/", None, 0o755),
            ("rootfs/app/bin/", None, 0o755), ("rootfs/app/bin/run", b"#!/bin/sh\necho hi\n", 0o755),
            *extra]


def gzip_member(data, level=6, header_parts=False):
    if not header_parts:
        return gzip.compress(data, compresslevel=level, mtime=0)
    # FEXTRA, FNAME, FCOMMENT and FHCRC, with reserved bit 0x20 set.
    head = b"\x1f\x8b\x08" + bytes([0x04 | 0x08 | 0x10 | 0x02 | 0x20]) + b"\0\0\0\0\0\x03"
    head += struct.pack("<H", 4) + b"ab\x01\x00" + b"app.tar\0" + b"a comment\0"
    head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    raw = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = raw.compress(data) + raw.flush()
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def packages():
    manifest = MANIFESTS[0]
    long_name = "rootfs/app/" + "long-directory-name/" * 6 + "file"
    trees = {
        "ustar": tar_bytes(app_tree(manifest), tarfile.USTAR_FORMAT),
        "pax": tar_bytes(app_tree(MANIFESTS[3], [(long_name, b"x" * 700, 0o644)]), tarfile.PAX_FORMAT),
        "gnu": tar_bytes(app_tree(MANIFESTS[2], [(long_name, b"", 0o1777)]), tarfile.GNU_FORMAT),
        "setuid": tar_bytes(app_tree(manifest, [("rootfs/app/bin/su", b"", 0o4755)]), tarfile.USTAR_FORMAT),
        "dot-slash": tar_bytes([("./manifest.json", manifest.encode(), 0o644)], tarfile.USTAR_FORMAT),
        "no-manifest": tar_bytes(app_tree(manifest)[1:], tarfile.USTAR_FORMAT),
        "bad-manifest": tar_bytes(app_tree(MANIFESTS[4]), tarfile.USTAR_FORMAT),
        "deep": tar_bytes(app_tree(MANIFESTS[-1]), tarfile.USTAR_FORMAT),
    }
    out = {}
    for name, tar in trees.items():
        out[name] = gzip_member(tar)
    ustar = trees["ustar"]
    out["two-members"] = gzip_member(ustar[:1000], 1) + gzip_member(ustar[1000:], 9)
    out["header-parts"] = gzip_member(ustar, 6, header_parts=True)
    out["stored"] = gzip_member(ustar, 0)
    out["no-end-marker"] = gzip_member(ustar[: len(ustar) - 1024 * 9])
    return trees, out


def write(directory, name, data):
    directory.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    (directory / name).write_bytes(data)


def main():
    out = Path(sys.argv[1])
    trees, pkgs = packages()
    for name, data in pkgs.items():
        write(out / "inspect_fuzz", name + ".nvpk", data)
    for path in sorted((ROOT / "examples").rglob("*.nvpk")):
        write(out / "inspect_fuzz", "example-" + path.stem, path.read_bytes())
    libarchive = sorted((ROOT / "tests/data/tar").glob("*.tar"))
    for path in libarchive:
        write(out / "inspect_fuzz", path.stem + ".tar.gz", gzip_member(path.read_bytes()))

    # tar_fuzz: two bytes choose the chunk and read sizes.
    for i, (name, data) in enumerate(list(trees.items()) + [(p.stem, p.read_bytes()) for p in libarchive]):
        control = bytes([[0, 1, 7, 130, 255][i % 5], [0, 3, 200][i % 3]])
        write(out / "tar_fuzz", name, control + data)

    # The suite's two huge cases would make every mutation slow; nesting
    # at the depth limit is seeded below instead.
    for path in sorted((ROOT / "tests/data/jsontestsuite/test_parsing").glob("*.json")):
        if path.stat().st_size <= 32768:
            write(out / "manifest_fuzz", path.name, path.read_bytes())
    for depth in (10000, 10001):
        arrays = depth - 4  # the manifest, "permissions", a permission and "constraints" come first
        write(out / "manifest_fuzz", "nested-%d.json" % depth,
              '{"permissions":[{"constraints":{"d":' + "[" * arrays + "]" * arrays + "}}]}")
    for i, text in enumerate(MANIFESTS):
        write(out / "manifest_fuzz", "manifest-%d.json" % i, text)
    write(out / "manifest_fuzz", "hello.json", (ROOT / "examples/hello/manifest.json").read_bytes())

    for text in PATHS:
        data = text.encode("utf-8", "surrogateescape") if not text.startswith("\xff") else b"\xff\xfe"
        write(out / "paths_fuzz", hashlib.sha1(data).hexdigest()[:12], data)

    # The differential target starts from the packages too.
    for path in (out / "inspect_fuzz").iterdir():
        write(out / "inspect_diff_fuzz", path.name, path.read_bytes())


if __name__ == "__main__":
    main()
