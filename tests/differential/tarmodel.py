"""A tar stream taken apart into its headers, so that a header can be
changed byte by byte and the stream put together again: each header block
with the blocks and data that follow it, a pax header's records one by
one, and what follows the last header. Putting it together recomputes
what a change leaves stale (the checksum, pax record lengths, a metadata
header's size) unless the change asks to keep it stale. The gzip members
around the stream are written here too, with any header flag."""

import re
import struct
import zlib

import tarbytes

BLOCK = 512
CHECKSUM = slice(148, 156)
SIZE = slice(124, 136)
NO_DATA_KINDS = b"123456"  # links, devices, directories, FIFOs: no data whatever the size says


def number(field):
    """A numeric field as the common readers read it: base-256 after a
    0x80 or 0xff byte, else octal digits after blanks, up to a blank or
    NUL. Only for the archivers' own headers, which are well formed."""
    if field[0] in (0x80, 0xFF):
        value = int.from_bytes(bytes([field[0] & 0x7F]) + field[1:], "big")
        return value - (1 << (8 * len(field) - 1)) if field[0] == 0xFF else value
    digits = re.match(rb" *([0-7]*)", field).group(1)
    return int(digits, 8) if digits else 0


def octal(value, width):
    return b"%0*o\x00" % (width - 1, value)


def text(block, start, width):
    """A text field up to its first NUL."""
    return bytes(block[start:start + width]).split(b"\0")[0]


class Record:
    """One pax record. The length is counted to fit unless `length` makes
    it otherwise: a function from the right length to the text written."""

    def __init__(self, key, value, separator=b" ", length=None, end=b"\n"):
        self.key, self.value = key, value
        self.separator, self.length, self.end = separator, length, end

    def encode(self):
        body = self.separator + self.key + b"=" + self.value + self.end
        render = self.length or (lambda n: b"%d" % n)
        # The length counts its own digits (and any zeros or blanks the
        # form puts before them): the first length that fits. A form that
        # writes another number than the length still takes its room.
        size = next(n for n in range(len(body) + 1, len(body) + 40) if len(render(n)) + len(body) == n)
        return render(size) + body


def parse_records(data):
    """A pax header's data as records, or None when it is not records."""
    records, rest = [], data
    while rest:
        match = re.match(rb"(\d+) ", rest)
        if not match or int(match.group(1)) > len(rest) or b"=" not in rest[:int(match.group(1))]:
            return None
        length = int(match.group(1))
        key, value = rest[match.end():length - 1].split(b"=", 1)
        records.append(Record(key, value))
        rest = rest[length:]
    return records


class Member:
    """A header block and what follows it up to the next header."""

    def __init__(self, block, extension=b"", data=b""):
        self.block = bytearray(block)
        self.original = bytes(block)
        self.extension = extension  # an old GNU sparse header's extension blocks
        self.data = data            # the stored data, without padding
        self.framed = self.kind() not in NO_DATA_KINDS  # its size field says how much data follows
        self.records = parse_records(data) if self.kind() in b"xg" else None
        self.keep_size = False      # the size field as the change left it
        self.checksum = None        # a function (unsigned sum, signed sum) -> 8 bytes, "stale", or None: the usual
        self.path = ""              # the entry it belongs to, for descriptions

    def kind(self):
        return bytes(self.block[156:157])

    def magic(self):
        return bytes(self.block[257:265])

    def name(self):
        return text(self.block, 0, 100)

    def set(self, offset, value):
        self.block[offset:offset + len(value)] = value

    def encode(self):
        if self.records is not None:
            self.data = b"".join(record.encode() for record in self.records)
        block = self.block
        if self.framed and not self.keep_size and len(self.data) != number(block[SIZE]):
            block[SIZE] = octal(len(self.data), 12)
        if self.checksum != "stale" and (block != self.original or self.checksum):
            block[CHECKSUM] = b" " * 8
            unsigned = sum(block)
            signed = unsigned - 256 * sum(1 for byte in block if byte >= 0x80)
            block[CHECKSUM] = (self.checksum or self.usual_checksum)(unsigned, signed)
        return bytes(block) + self.extension + self.data + bytes(-len(self.data) % BLOCK)

    def usual_checksum(self, unsigned, _):
        """Six digits and the two bytes the archiver wrote after them."""
        after = self.original[154:156]
        return b"%06o" % unsigned + (after if after in (b"\0 ", b" \0", b"\0\0") else b"\0 ")


def parse(stream):
    """The archive's headers as members, and what follows the last one
    (the end marker and the archiver's filler)."""
    members, at = [], 0
    while at + BLOCK <= len(stream) and stream[at:at + BLOCK].strip(b"\0"):
        block = stream[at:at + BLOCK]
        at += BLOCK
        extension = b""
        if block[156:157] == b"S" and block[482]:
            # Old GNU sparse: more map in extension blocks, each saying
            # whether another follows.
            while True:
                extension += stream[at:at + BLOCK]
                at += BLOCK
                if not extension[-BLOCK + 504]:
                    break
        size = 0 if block[156:157] in NO_DATA_KINDS else number(block[SIZE])
        members.append(Member(block, extension, stream[at:at + size]))
        at += size + (-size % BLOCK)
    name_paths(members)
    return members, stream[at:]


def name_paths(members):
    """Each member's entry path, as most readers see it: a metadata
    header's is that of the entry it describes."""
    pending = []
    override = None
    for member in members:
        pending.append(member)
        kind = member.kind()
        if kind in b"xg" and member.records:
            for record in member.records:
                if record.key == b"path" and kind == b"x":
                    override = record.value
            continue
        if kind in b"LK":
            if kind == b"L":
                override = member.data.split(b"\0")[0]
            continue
        name = member.name()
        prefix = text(member.block, 345, 155) if member.magic()[:6] == b"ustar\0" else b""
        path = override or (prefix + b"/" + name if prefix else name)
        for described in pending:
            described.path = path.decode("utf-8", "backslashreplace")
        pending, override = [], None


def encode(members, tail):
    return b"".join(member.encode() for member in members) + tail


def gzip_member(data, flags=0, extra=None, name=None, comment=None, header_crc=None, mtime=0, os_byte=255):
    """One gzip member. `flags` are written as given, beside those the
    optional fields set; header_crc is True (right), False (wrong) or None
    (no FHCRC)."""
    flags |= (4 if extra is not None else 0) | (8 if name is not None else 0) | (16 if comment is not None else 0)
    flags |= 2 if header_crc is not None else 0
    header = b"\x1f\x8b\x08" + bytes([flags]) + struct.pack("<I", mtime) + b"\x00" + bytes([os_byte])
    if extra is not None:
        header += struct.pack("<H", len(extra)) + extra
    for text_field in (name, comment):
        if text_field is not None:
            header += text_field + b"\0"
    if header_crc is not None:
        crc = zlib.crc32(header) & 0xFFFF
        header += struct.pack("<H", crc if header_crc else crc ^ 1)
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


class Raw:
    """Bytes among a pax header's records that are no record."""

    def __init__(self, data):
        self.data = data

    def encode(self):
        return self.data


class Change:
    """What a mutation did: its form (a short name the tally counts by), a
    detail (the bytes it wrote), the entry it concerns and the members it
    changed."""

    def __init__(self, form, detail="", path="", members=()):
        self.form, self.detail, self.path, self.members = form, detail, path, list(members)


METADATA_KINDS = b"xgLK"


class Archive:
    """A tar stream as members, what follows them, and how it is put in
    gzip members."""

    def __init__(self, stream):
        self.members, self.tail = parse(stream)
        self.cut = None       # the tar stream ends at this offset
        self.cuts = []        # gzip member boundaries, as tar stream offsets; repeats make empty members
        self.gzip = {}        # gzip member number -> gzip_member options
        self.after = b""      # bytes after the last gzip member

    def entries(self, kinds=None):
        """Numbers of the members that are entries (of these kinds)."""
        return [i for i, m in enumerate(self.members)
                if m.kind() not in METADATA_KINDS and (kinds is None or m.kind() in kinds)]

    def pick(self, rng, kinds=None, metadata=0.0):
        """A random entry (of these kinds), or now and then (`metadata`) any
        member; None when there is none."""
        numbers = list(range(len(self.members))) if rng.random() < metadata else self.entries(kinds)
        return rng.choice(numbers) if numbers else None

    def metadata_before(self, i):
        """Numbers of the metadata headers that describe entry i."""
        start = i
        while start > 0 and self.members[start - 1].kind() in b"xLK":
            start -= 1
        return list(range(start, i))

    def pax_for(self, i):
        """The number of entry i's pax header, made (before its other
        metadata headers) if it has none; and whether it was made."""
        for j in self.metadata_before(i):
            if self.members[j].kind() == b"x" and self.members[j].records is not None:
                return j, False
        at = (self.metadata_before(i) or [i])[0]
        entry = self.members[i]
        name = b"PaxHeaders/" + entry.path.encode("utf-8", "surrogateescape").rstrip(b"/").split(b"/")[-1][:80]
        self.members.insert(at, self.header_like(entry, name, b"x", b""))
        self.members[at].records = []
        return at, True

    def header_like(self, like, name, kind, data, magic=None):
        """A new member in the style of `like`: its magic, owner and time."""
        fields = {"uid": bytes(like.block[108:116]), "gid": bytes(like.block[116:124]),
                  "mtime": bytes(like.block[136:148])}
        magic = like.magic() if magic is None else magic
        if magic[:6] not in (b"ustar\0", b"ustar "):
            magic = b""
        block = tarbytes.header(name[:100], kind, len(data), 0o644, magic=magic, fields=fields,
                                uname=text(like.block, 265, 32), gname=text(like.block, 297, 32))
        member = Member(block, data=data)
        member.path = like.path
        return member

    def stream(self):
        data = encode(self.members, self.tail)
        return data if self.cut is None else data[:self.cut]

    def spans(self):
        """Each member's offsets in the stream: start, end of its header
        (and extension blocks), end of its data, end of its padding."""
        found, at = [], 0
        for member in self.members:
            encoded = member.encode()
            header = at + BLOCK + len(member.extension)
            found.append((at, header, header + len(member.data), at + len(encoded)))
            at += len(encoded)
        return found

    def package(self):
        data = self.stream()
        bounds = sorted(min(cut, len(data)) for cut in self.cuts) + [len(data)]
        pieces, start = [], 0
        for number, end in enumerate(bounds):
            pieces.append(gzip_member(data[start:end], **self.gzip.get(number, {})))
            start = end
        return b"".join(pieces) + self.after


ROLES = {b"0": "file", b"\0": "old-kind entry", b"5": "directory", b"x": "pax header", b"g": "global header",
         b"L": "long name", b"K": "long link", b"S": "sparse file", b"7": "contiguous file"}


def role(member):
    """What a member is, in words."""
    return ROLES.get(member.kind(), "kind %r entry" % member.kind())


def on(member):
    """The member as a description names it: "file rootfs/app/x"."""
    return "%s %s" % (role(member), member.path)


def layout(member):
    """ustar, GNU or old, as its magic says."""
    magic = member.magic()
    return "ustar" if magic[:6] == b"ustar\0" else "GNU" if magic == b"ustar  \0" else "old"
