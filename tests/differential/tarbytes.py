"""Tar archives built byte by byte: header blocks with any field set to any
bytes, pax records, GNU long names, and gzip members around the whole. The
attack catalogue and the header variations build their packages here, so
that each fault is exactly the bytes it names."""

import gzip

BLOCK = 512
END = bytes(2 * BLOCK)  # the end-of-archive marker

USTAR = b"ustar\x0000"
GNU = b"ustar  \x00"
OLD = b""

# Field offsets and widths of the POSIX header.
FIELDS = {
    "name": (0, 100), "mode": (100, 8), "uid": (108, 8), "gid": (116, 8), "size": (124, 12),
    "mtime": (136, 12), "chksum": (148, 8), "kind": (156, 1), "linkname": (157, 100),
    "magic": (257, 8), "uname": (265, 32), "gname": (297, 32), "devmajor": (329, 8),
    "devminor": (337, 8), "prefix": (345, 155),
}


def octal(value, width):
    """A number as the usual zero-padded octal text and a NUL."""
    return b"%0*o\x00" % (width - 1, value)


def padded(data):
    return data + bytes(-len(data) % BLOCK)


def header(name, kind=b"0", size=0, mode=0o644, magic=USTAR, uid=0, gid=0, mtime=1700000000,
           linkname=b"", uname=b"root", gname=b"root", devmajor=0, devminor=0, prefix=b"",
           fields=None, at=None):
    """One header block with a valid checksum. `fields` gives raw bytes for
    named fields (a size field of NUL bytes and digits, say); `at` maps byte
    offsets to bytes written last, before the checksum (bytes in the prefix
    area of a GNU header, a trailer at 508)."""
    values = {
        "name": name, "mode": octal(mode, 8), "uid": octal(uid, 8), "gid": octal(gid, 8),
        "size": octal(size, 12), "mtime": octal(mtime, 12), "kind": kind, "linkname": linkname,
        "magic": magic, "uname": uname if magic else b"", "gname": gname if magic else b"",
        "devmajor": octal(devmajor, 8) if magic else b"", "devminor": octal(devminor, 8) if magic else b"",
        "prefix": prefix,
    }
    values.update(fields or {})
    block = bytearray(BLOCK)
    for field, value in values.items():
        offset, width = FIELDS[field]
        if isinstance(value, str):
            value = value.encode()
        assert len(value) <= width, (field, value)
        block[offset:offset + len(value)] = value
    for offset, value in (at or {}).items():
        block[offset:offset + len(value)] = value
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\x00 " % sum(block)
    return bytes(block)


def entry(name, data=b"", kind=b"0", **kw):
    """A header and its data, padded; the size is the data's unless given."""
    kw.setdefault("size", len(data))
    return header(name, kind, **kw) + padded(data)


def directory(name, mode=0o755, **kw):
    return header(name, b"5", mode=mode, **kw)


def pax_record(key, value):
    """key=value as a pax record, its length counting itself."""
    if isinstance(key, str):
        key = key.encode()
    if isinstance(value, str):
        value = value.encode()
    body = b" " + key + b"=" + value + b"\n"
    length = len(body) + 1
    while len(b"%d" % length) + len(body) != length:
        length += 1
    return b"%d" % length + body


def pax(records, kind=b"x", name=b"PaxHeaders/entry"):
    """A pax header of (key, value) records; `records` may also be raw bytes."""
    data = records if isinstance(records, bytes) else b"".join(pax_record(k, v) for k, v in records)
    return entry(name, data, kind, mode=0o644)


def long_name(name, kind=b"L"):
    """A GNU long name (or, with kind K, long link name) header."""
    return entry(b"././@LongLink", name + b"\x00", kind, magic=GNU, mode=0o644)


def gzip_members(data, cuts=(), level=6):
    """The data as gzip members, one after each cut offset."""
    pieces, start = [], 0
    for cut in sorted(cuts) + [len(data)]:
        pieces.append(gzip.compress(data[start:cut], compresslevel=level, mtime=0))
        start = cut
    return b"".join(pieces)

