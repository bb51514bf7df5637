#!/usr/bin/env python3
"""Writes the seeds of inflate_diff_fuzz into fuzz/corpus/inflate_diff_fuzz/.

Raw deflate streams of a few kinds of content from several compressors
(gzip -1 and -9, pigz, igzip, zlib at levels 1, 6 and 9, stored blocks,
fixed codes) and in the benchmark's hostile codings (a dynamic block or a
stored block per byte), each behind the fuzzer's 8-byte header with a few ways of
splitting input and window; and plain payloads that the fuzzer compresses
and mutates itself. The header is described at testkit::diffCase.
"""

import os
import random
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "inflate_diff_fuzz")
sys.path.insert(0, os.path.join(HERE, "..", "bench", "gen"))

import hostile  # noqa: E402


def contents(rng):
    text = b"".join(rng.choice([b"the ", b"store ", b"package ", b"entry ", b"\n", b"manifest ", b"{\"a\": 1}, "])
                    for _ in range(1500))
    code = open("/bin/ls", "rb").read()[4096:4096 + 12000]
    noise = bytes(rng.getrandbits(8) for _ in range(3000))
    runs = b"".join(bytes([rng.getrandbits(2)]) * rng.randint(1, 300) + b"ab" * rng.randint(1, 9) for _ in range(60))
    return {"text": text, "code": code, "noise": noise, "runs": runs}


def raw_from_gzip(member):
    """The deflate data of a gzip member, behind its header."""
    flags = member[3]
    at = 10
    if flags & 4:
        at += 2 + member[at] + 256 * member[at + 1]
    for bit in (8, 16):
        if flags & bit:
            at = member.index(0, at) + 1
    if flags & 2:
        at += 2
    return member[at:]


def zlib_raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def compressors():
    tools = {
        "gzip1": lambda d: raw_from_gzip(subprocess.run(["gzip", "-1", "-c", "-n"], input=d, capture_output=True,
                                                        check=True).stdout),
        "gzip9": lambda d: raw_from_gzip(subprocess.run(["gzip", "-9", "-c", "-n"], input=d, capture_output=True,
                                                        check=True).stdout),
        "pigz": lambda d: raw_from_gzip(subprocess.run(["pigz", "-c", "-n", "-b", "32"], input=d, capture_output=True,
                                                       check=True).stdout),
        "igzip": lambda d: raw_from_gzip(subprocess.run(["igzip", "-c"], input=d, capture_output=True,
                                                        check=True).stdout),
        "zlib1": lambda d: zlib_raw(d, 1),
        "zlib6": lambda d: zlib_raw(d, 6),
        "zlib9": lambda d: zlib_raw(d, 9),
        "stored": lambda d: zlib_raw(d, 0),
        "fixed": lambda d: zlib_raw(d, 6, zlib.Z_FIXED),
    }
    return tools


def header(rng, mode):
    # mode, input chunks, window room, earlier member, seed
    chunk = rng.choice([0, 0, 1, 4, 9, 16])
    room = rng.choice([0, 0, 1, 6, 12, 17])
    return bytes([mode, chunk, room, rng.choice([0, 0, 7, 200])]) + rng.getrandbits(32).to_bytes(4, "little")


def main():
    rng = random.Random(1)
    os.makedirs(OUT, exist_ok=True)
    for name, data in contents(rng).items():
        for tool, compress in compressors().items():
            with open(os.path.join(OUT, f"{tool}-{name}"), "wb") as f:
                f.write(header(rng, 0) + compress(data))
        for level, strategy in ((1, 0), (6, 0), (9, 0), (6, 1), (6, 3)):
            mode = 2 | (level << 2) | (strategy << 6)
            with open(os.path.join(OUT, f"mutate-l{level}s{strategy}-{name}"), "wb") as f:
                f.write(header(rng, mode) + data[:4000])
            with open(os.path.join(OUT, f"cut-l{level}s{strategy}-{name}"), "wb") as f:
                f.write(header(rng, mode | 3) + data[:4000])
    # Drawn from a generator of their own, so that the seeds above stay as
    # they were.
    hostile_rng = random.Random(2)
    for name, data in contents(hostile_rng).items():
        for coding, encode in (("onelit", hostile.one_literal_blocks), ("stored1", hostile.one_byte_stored_blocks)):
            with open(os.path.join(OUT, f"{coding}-{name}"), "wb") as f:
                f.write(header(hostile_rng, 0) + encode(data[:300]))


if __name__ == "__main__":
    main()
