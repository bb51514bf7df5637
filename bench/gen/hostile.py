"""Packages an attacker would upload to make inspection slow: valid
packages whose tar stream is coded in the costliest way per input byte, or
whose tar holds the costliest metadata. Each one but paxchain is accepted
by the tool, so the benchmark times the whole inspection, not an early
refusal; paxchain's chain of headers is refused at its second link.

    python3 bench/gen/hostile.py NAME OUT   writes one package (see catalogue.py)
"""

import dataclasses
import io
import json
import struct
import subprocess
import sys
import tarfile
import zlib

from limits import MAX_METADATA_SIZE
from packages import MTIME

ENTRYPOINT = "rootfs/app/bin/run"
RECORD = 10240


class BitWriter:
    """Deflate's bit order: values lowest bit first, Huffman codes highest
    bit first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        self.acc |= value << self.n
        self.n += bits
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, bits):
        self.put(int(format(code, f"0{bits}b")[::-1], 2), bits)

    def align(self):
        if self.n:
            self.put(0, 8 - self.n)

    def data(self):
        self.align()
        return bytes(self.out)


# A code-length code for one-literal blocks: 18 (a run of 11-138 zeros)
# takes one bit, the length 1 two, 17 (a run of 3-10 zeros) and the length 0
# three. Canonical codes: 18 -> 0, 1 -> 10, 0 -> 110, 17 -> 111.
_CL_ORDER = (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15)
_CL_LENGTHS = {18: 1, 1: 2, 0: 3, 17: 3}
_CL_CODES = {18: (0b0, 1), 1: (0b10, 2), 0: (0b110, 3), 17: (0b111, 3)}


def _zeros(w, n):
    while n >= 11:
        run = min(n, 138)
        w.code(*_CL_CODES[18])
        w.put(run - 11, 7)
        n -= run
    if n >= 3:
        w.code(*_CL_CODES[17])
        w.put(n - 3, 3)
        n = 0
    for _ in range(n):
        w.code(*_CL_CODES[0])


def one_literal_blocks(data):
    """Raw deflate with one dynamic block per byte: a whole header sending
    all 19 code-length code lengths and a two-symbol literal/length code
    (the byte and end of block, one bit each), then the byte and the end."""
    w = BitWriter()
    for i, byte in enumerate(data):
        w.put(1 if i == len(data) - 1 else 0, 1)
        w.put(2, 2)
        w.put(0, 5)   # 257 literal/length codes
        w.put(0, 5)   # 1 distance code
        w.put(15, 4)  # 19 code-length code lengths
        for symbol in _CL_ORDER:
            w.put(_CL_LENGTHS.get(symbol, 0), 3)
        _zeros(w, byte)
        w.code(*_CL_CODES[1])
        _zeros(w, 255 - byte)
        w.code(*_CL_CODES[1])  # end of block
        w.code(*_CL_CODES[1])  # the one distance code
        w.code(0, 1)  # the byte: both codes have one bit, the byte's is 0
        w.code(1, 1)  # end of block
    return w.data()


def one_byte_stored_blocks(data):
    """Raw deflate with one stored block per byte."""
    out = bytearray()
    for i, byte in enumerate(data):
        out.append(1 if i == len(data) - 1 else 0)
        out += struct.pack("<HHB", 1, 0xFFFE, byte)
    return bytes(out)


def gzip_member(deflated, data):
    header = b"\x1f\x8b\x08\x00" + struct.pack("<I", 0) + b"\x00\xff"
    return header + deflated + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def one_byte_members(data):
    """A gzip member per byte, each a fixed-code block of that byte."""
    return b"".join(gzip_member(zlib.compress(data[i:i + 1], 6)[2:-4], data[i:i + 1])
                    for i in range(len(data)))


def manifest_json(name):
    doc = {
        "format": "norvane.app/v1",
        "app_id": f"org.example.bench.{name}",
        "name": f"Hostile ({name} benchmark)",
        "version": "1.0.0",
        "arch": "amd64",
        "entrypoint": ["/" + ENTRYPOINT.removeprefix("rootfs/")],
        "runtime": {"profile": "norvane-base/1"},
        "sandbox": {"profile": "default"},
    }
    return (json.dumps(doc, indent=2) + "\n").encode()


def _member(name, size, pax=None):
    info = tarfile.TarInfo(name)
    info.size = size
    info.mode = 0o755
    info.mtime = MTIME
    info.uname = info.gname = "root"
    if pax:
        info.pax_headers = pax
    return info


class _Zeros(io.RawIOBase):
    """size zero bytes, as a file object, without holding them."""

    def __init__(self, size):
        self.left = size

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self.left)
        b[:n] = bytes(n)
        self.left -= n
        return n


def write_tar(out, name, file_size, file_data=None, pax_chain=0):
    """A package's tar: manifest.json and the entrypoint file of file_size
    bytes (file_data, or zeros); with pax_chain, that many extended headers
    of 1 MiB each in front of the file. Returns the entry count."""
    fmt = tarfile.PAX_FORMAT if pax_chain else tarfile.GNU_FORMAT
    archive = tarfile.open(fileobj=out, mode="w|", format=fmt)
    manifest = manifest_json(name)
    archive.addfile(_member("manifest.json", len(manifest)), io.BytesIO(manifest))
    for i in range(pax_chain):
        out.write(_pax_header(i))
    data = io.BytesIO(file_data) if file_data is not None else _Zeros(file_size)
    archive.addfile(_member(ENTRYPOINT, file_size), data)
    archive.close()
    return 2


PAX_DATA = MAX_METADATA_SIZE  # the most metadata the tool takes in one header
# The shortest records the tool takes, and the only ones it takes more than
# once in a header: a format 0.0 sparse map's offset and size pairs.
SPARSE_PAIR = b"23 GNU.sparse.offset=0\n25 GNU.sparse.numbytes=0\n"


def _pax_header(i):
    """An extended header of exactly 1 MiB of sparse map records."""
    body = bytearray(SPARSE_PAIR * ((PAX_DATA - 64) // len(SPARSE_PAIR)))
    left = PAX_DATA - len(body)
    # One last record that fills the header to the byte.
    pad = left - len(f"{left} comment=\n")
    body += f"{left} comment={'p' * pad}\n".encode()
    assert len(body) == PAX_DATA
    info = tarfile.TarInfo(f"PaxHeaders/chain{i}")
    info.type = tarfile.XHDTYPE
    info.size = PAX_DATA
    info.mtime = MTIME
    return info.tobuf(tarfile.USTAR_FORMAT) + bytes(body)


def _tar_bytes(name, file_size, file_data=None):
    out = io.BytesIO()
    write_tar(out, name, file_size, file_data)
    return out.getvalue()


def _filler(size):
    """Text-like file content of exactly size bytes."""
    line = b"#!/bin/sh\n# hostile benchmark package: the content matters little\n"
    return (line * (size // len(line) + 1))[:size]


def _tar_of(name, tar_size):
    """A package tar of exactly tar_size bytes (a multiple of 10 KiB)."""
    assert tar_size % RECORD == 0
    file_size = tar_size - 4 * 512 - 1024  # headers, manifest block, end blocks
    tar = _tar_bytes(name, file_size, _filler(file_size))
    assert len(tar) == tar_size, (len(tar), tar_size)
    return tar


def _gzip6_pipe(path, feed):
    with open(path, "wb") as sink:
        proc = subprocess.Popen(["gzip", "-6", "-n"], stdin=subprocess.PIPE, stdout=sink)
        try:
            feed(proc.stdin)
        finally:
            proc.stdin.close()
            if proc.wait() != 0:
                raise RuntimeError("gzip failed")


@dataclasses.dataclass(frozen=True)
class HostileRecipe:
    """A hostile package: how its bytes are made, and their size."""
    name: str
    form: str       # one_literal, stored, members, pax_chain, zeros
    size: int       # tar bytes coded one by one, or 1 MiB headers, or file bytes
    what: str
    outcome: str = ""  # the line the tool refuses it with; "" when it accepts it

    def key(self):
        return json.dumps(dataclasses.asdict(self), sort_keys=True)

    def write(self, path):
        """Writes the package; returns (files, bytes) as the tool reports them."""
        if self.form == "pax_chain":
            size = 1 << 20
            _gzip6_pipe(path, lambda out: write_tar(out, self.name, size, _filler(size), self.size))
            return 2, len(manifest_json(self.name)) + size
        if self.form == "zeros":
            _gzip6_pipe(path, lambda out: write_tar(out, self.name, self.size))
            return 2, len(manifest_json(self.name)) + self.size
        tar = _tar_of(self.name, self.size)
        if self.form == "one_literal":
            packed = gzip_member(one_literal_blocks(tar), tar)
        elif self.form == "stored":
            packed = gzip_member(one_byte_stored_blocks(tar), tar)
        elif self.form == "members":
            packed = one_byte_members(tar)
        else:
            raise ValueError(self.form)
        with open(path, "wb") as f:
            f.write(packed)
        file_size = self.size - 4 * 512 - 1024
        return 2, len(manifest_json(self.name)) + file_size


if __name__ == "__main__":
    from catalogue import PACKAGES
    print(PACKAGES[sys.argv[1]].recipe.write(sys.argv[2]))
