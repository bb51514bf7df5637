"""Packages that go for the run's bounds rather than its decoder: metadata
headers that are not entries (sparse maps, chains of pax headers, long
names), names of a megabyte, manifests whose decoded form or report is
huge, and the largest work a package may still ask for. Without the
bounds each of the first kind made a small upload cost seconds of CPU,
gigabytes of memory or a report of gigabytes; most are now refused early,
and each recipe says how the run must end.

The tar data is written as gzip members, and a piece of tar data that
repeats (a megabyte of map or name) is compressed once and its member
copied, so a package of gigabytes of metadata is written in seconds.

    python3 bench/gen/bounds.py NAME OUT   writes one package (see catalogue.py)
"""

import dataclasses
import json
import sys
import tarfile
import zlib

import manifests
from hostile import ENTRYPOINT, SPARSE_PAIR, gzip_member, manifest_json, one_literal_blocks
from limits import (MAX_ENTRIES, MAX_EXPANDED_SIZE, MAX_FILE_SIZE, MAX_METADATA_SIZE,
                    MAX_NAME_ELEMENT, MAX_PACKAGE_METADATA, MAX_PATH_LENGTH, MAX_TRAILING_ZEROS)
from packages import MTIME

BLOCK = 512
MIB = 1 << 20


def _pad(size):
    return bytes(-size % BLOCK)


def _header(name, size, kind=tarfile.REGTYPE, fmt=tarfile.USTAR_FORMAT):
    info = tarfile.TarInfo(name)
    info.size = size
    info.type = kind
    info.mode = 0o755
    info.mtime = MTIME
    info.uname = info.gname = "root"
    return info.tobuf(fmt, "utf-8", "strict")


def pax_record(key, value):
    """One "LEN key=value\\n" record; LEN counts its own digits."""
    body = f" {key}={value}\n"
    size = len(body) + 1
    while len(str(size)) + len(body) != size:
        size += 1
    return f"{size}{body}".encode()


def pax_header(data, name="PaxHeaders/entry"):
    """An extended header block carrying data, data and its padding."""
    return _header(name, len(data), tarfile.XHDTYPE) + data + _pad(len(data))


def _best_member(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, 31, 9)
    return packer.compress(data) + packer.flush()


def one_literal_member(data):
    """data as a gzip member of one-literal blocks: the slowest coding per
    input byte that does not expand."""
    return gzip_member(one_literal_blocks(data), data)


class MemberWriter:
    """A gzip file written member by member: each piece of tar data is a
    member of its own, and a piece given again (the same bytes object or
    equal bytes) reuses its compressed member."""

    def __init__(self, out):
        self.out = out
        self.tar_bytes = 0
        self._members = {}

    def add(self, data, copies=1, code=None):
        """data as a member, copies times; code(data) gives the member, by
        default the best compression."""
        key = (code, data)
        member = self._members.get(key)
        if member is None:
            member = code(data) if code else _best_member(data)
            if len(data) >= 4096:
                self._members[key] = member
        for _ in range(copies):
            self.out.write(member)
        self.tar_bytes += len(data) * copies

    def file(self, name, data=b""):
        self.add(_header(name, len(data)) + data + _pad(len(data)))

    def end(self, filler=0):
        """The end-of-archive marker and filler zero bytes after it."""
        zeros = 2 * BLOCK + filler
        self.add(bytes(zeros))


def _start(w, name, manifest=None):
    """manifest.json and the entrypoint; returns the bytes they declare."""
    manifest = manifest if manifest is not None else manifest_json(name)
    w.file("manifest.json", manifest)
    w.file(ENTRYPOINT)
    return len(manifest)


def _sparse_prefix(path):
    """The records of a format 0.1 sparse file of no data, before its map."""
    return b"".join(pax_record(k, v) for k, v in (
        ("GNU.sparse.major", "0"), ("GNU.sparse.minor", "1"), ("GNU.sparse.name", path),
        ("GNU.sparse.realsize", "0")))


def _sparse_map(pairs):
    """The numblocks and map records of `pairs` empty regions at offset 0."""
    return (pax_record("GNU.sparse.numblocks", str(pairs))
            + pax_record("GNU.sparse.map", ",".join(["0,0"] * pairs)))


def _map_pairs(path, size):
    """The most empty regions whose records, after path's, fit size bytes."""
    prefix = len(_sparse_prefix(path))
    pairs = (size - prefix) // 4
    while prefix + len(_sparse_map(pairs)) > size:
        pairs -= 1
    return pairs


def sparse_entries(w, count, data_size, directory="rootfs/app/sparse"):
    """count files of no data, each behind a pax header of data_size bytes
    whose map lists empty regions. The map is the same for every file, so
    its member is written once and copied."""
    paths = [f"{directory}/f{i:05d}" for i in range(count)]
    shared = _sparse_map(_map_pairs(paths[0], data_size))
    size = len(_sparse_prefix(paths[0])) + len(shared)
    shared += _pad(size)
    for path in paths:
        w.add(_header("PaxHeaders/entry", size, tarfile.XHDTYPE) + _sparse_prefix(path))
        w.add(shared)
        w.add(_header(path, 0))
    return count


def tiny_records_header():
    """A pax header of nearly 1 MiB of the shortest records the reader
    takes, and the only ones it takes repeated: a format 0.0 sparse map's
    offset and size pairs, of 0 bytes each."""
    return pax_header(SPARSE_PAIR * (MAX_METADATA_SIZE // len(SPARSE_PAIR)))


# How every name of long_name_entries starts: as far as a refusal quotes it.
LONG_NAME_START = "rootfs/app/long/" + "d" * 48


def long_name_entries(w, count, name_size, element, directory="rootfs/app/long"):
    """count files whose GNU long names are name_size bytes: a run of
    directories of at most `element` bytes, then the file's own name. The names
    share their front, so its member is written once and copied."""
    tail = len(f"/f{count:05d}")
    front = directory
    while len(front) + 1 + element + tail <= name_size:
        front += "/" + "d" * element
    last = name_size - len(front) - tail - 1
    assert 0 < last <= element
    front += "/" + "d" * last
    longlink = _header("././@LongLink", name_size + 1, tarfile.GNUTYPE_LONGNAME, tarfile.GNU_FORMAT)
    shared = longlink + front.encode()
    for i in range(count):
        name = f"{front}/f{i:05d}"
        assert len(name) == name_size
        w.add(shared)
        w.add(name[len(front):].encode() + b"\0" + _pad(name_size + 1)
              + _header(name[:100], 0, fmt=tarfile.GNU_FORMAT))


# How each package is written: (writer, recipe) -> (files, bytes) that the
# package holds, as the tool reports them when it accepts it.

def _sparsemaps(w, r):
    declared = _start(w, r.name)
    files = 2 + sparse_entries(w, r.count, MAX_METADATA_SIZE)
    w.end()
    return files, declared


def _tinyrecords(w, r):
    declared = _start(w, r.name)
    w.add(tiny_records_header(), r.count)
    w.end()
    return 2, declared


def _chainupload(w, r):
    """r.count copies of one member of 104 such headers: about 166 KB each."""
    declared = _start(w, r.name)
    w.add(tiny_records_header() * 104, r.count)
    w.end()
    return 2, declared


def _oneliteral(w, r):
    """An accepted package whose file is r.count copies of a member of
    64 KiB of zeros in one-literal blocks (about 850 KB each)."""
    declared = _start(w, r.name)
    piece = 64 << 10
    size = piece * r.count
    w.add(_header("rootfs/app/data", size))
    w.add(bytes(piece), r.count, one_literal_member)
    w.end()
    return 3, declared + size


def _longnames(w, r):
    declared = _start(w, r.name)
    long_name_entries(w, r.count, MAX_METADATA_SIZE - 1, MAX_METADATA_SIZE)
    w.end()
    return 2 + r.count, declared


def _longpaths(w, r):
    """The most the walk keeps: every entry path at the longest allowed,
    and the manifest shape r.shape beside them."""
    declared = _start(w, r.name, manifests.manifest(r.shape).encode())
    long_name_entries(w, MAX_ENTRIES - 2, MAX_PATH_LENGTH, MAX_NAME_ELEMENT)
    w.end()
    return MAX_ENTRIES, declared


def _fixedcost(w, r):
    """Every bound at once: 1 GiB of zeros in four files, the package's
    whole metadata budget in sparse maps on the other entries, a manifest
    of half a million numbers reported at nearly the report's bound, and
    the most zeros allowed after the end-of-archive marker and after the
    last member."""
    declared = _start(w, r.name, manifests.manifest(r.shape).encode())
    left = MAX_EXPANDED_SIZE - declared
    sizes = [MAX_FILE_SIZE] * (left // MAX_FILE_SIZE) + [left % MAX_FILE_SIZE]
    sizes = [s for s in sizes if s]
    for i, size in enumerate(sizes):
        w.add(_header(f"rootfs/app/zeros{i}", size))
        w.add(bytes(MIB), size // MIB)
        w.add(bytes(size % MIB) + _pad(size))
    sparse = MAX_ENTRIES - 2 - len(sizes)
    # Each header costs its records and nothing else against the budget.
    sparse_entries(w, sparse, MAX_PACKAGE_METADATA // sparse - 64)
    w.end(MAX_TRAILING_ZEROS)
    w.out.write(bytes(MAX_TRAILING_ZEROS))
    return MAX_ENTRIES, MAX_EXPANDED_SIZE


def _shape(w, r):
    """The manifest shape r.shape beside its entrypoint, as one member."""
    text = manifests.manifest(r.shape).encode()
    w.out.write(manifests.package(text))
    return 2, len(text)


@dataclasses.dataclass(frozen=True)
class BoundRecipe:
    """A package against the bounds: how it is written, what it is, and
    how the run ends on it ("" when the tool accepts it)."""
    name: str
    form: str
    count: int
    what: str
    outcome: str
    shape: str = ""

    def key(self):
        return json.dumps(dataclasses.asdict(self), sort_keys=True)

    def write(self, path):
        with open(path, "wb") as out:
            return FORMS[self.form](MemberWriter(out), self)


FORMS = {"sparsemaps": _sparsemaps, "tinyrecords": _tinyrecords, "chainupload": _chainupload,
         "longnames": _longnames, "longpaths": _longpaths, "fixedcost": _fixedcost, "shape": _shape,
         "oneliteral": _oneliteral}

if __name__ == "__main__":
    from catalogue import PACKAGES
    print(PACKAGES[sys.argv[1]].recipe.write(sys.argv[2]))
