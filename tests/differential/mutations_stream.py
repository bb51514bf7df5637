"""Mutations of the archive as a whole: the shape of its tree (entries
below files, paths and name elements at Linux's limits), the gzip
members around it (header flags, member boundaries, bytes after them),
where the stream ends and what follows its end marker. Each family is a
function of a random source and an archive (tarmodel.Archive) that
changes it in place and returns a tarmodel.Change, or None when it finds
no place."""

from tarmodel import BLOCK, Change, Record, gzip_member, layout, on

PATH_LENGTHS = [1023, 1024, 1025, 4095, 4096, 4097]
ELEMENT_LENGTHS = [255, 256]


def new_entry(archive, like, path, kind=b"0", data=b""):
    """The members of a new entry at `path` in the archive's style: the
    path in a pax record, or a GNU long name in a GNU archive, when the
    name field cannot hold it."""
    members = []
    if len(path) > 100:
        if layout(like) != "GNU" or any(m.kind() == b"x" for m in archive.members):
            pax = archive.header_like(like, b"PaxHeaders/long", b"x", b"")
            pax.records = [Record(b"path", path)]
            members.append(pax)
        else:
            members.append(archive.header_like(like, b"././@LongLink", b"L", path + b"\0", magic=b"ustar  \0"))
    entry = archive.header_like(like, path[:100], kind, data)
    if kind == b"5":
        entry.set(100, b"0000755\0")
    for member in members + [entry]:
        member.path = path.decode("utf-8", "backslashreplace")
    return members + [entry]


def long_path(rng, length):
    """A path under rootfs/app/ of exactly `length` bytes, in elements of
    at most 200."""
    path = b"rootfs/app"
    while len(path) < length:
        room = length - len(path) - 1
        element = min(room, rng.randrange(100, 201))
        if 0 < room - element < 2:
            element -= 2  # no element left too short to stand alone
        path += b"/" + b"abcdefghij"[rng.randrange(10):][:1] * element
    return path


def tree_shape(rng, archive):
    """Entries that make the tree otherwise than the walk sees it, and
    paths at Linux's limits."""
    form = rng.choice(["entry below a file", "directory below a file", "file where an earlier path implied a folder",
                       "file then a directory of the same name", "path of %d bytes" % rng.choice(PATH_LENGTHS),
                       "name element of %d bytes" % rng.choice(ELEMENT_LENGTHS)])
    i = archive.pick(rng, b"0\0" if "file" in form else None)
    if i is None:
        return None
    member = archive.members[i]
    path = member.path.encode("utf-8", "surrogateescape").rstrip(b"/")
    at = i + 1
    if form == "entry below a file":
        added = new_entry(archive, member, path + b"/y", data=b"below a file\n")
    elif form == "directory below a file":
        added = new_entry(archive, member, path + b"/d/", b"5")
    elif form.startswith("file where"):
        at = (archive.metadata_before(i) or [i])[0]
        added = new_entry(archive, member, path + b"/x", data=b"implies a folder\n")
    elif form.startswith("file then"):
        added = new_entry(archive, member, path + b"/", b"5")
    elif form.startswith("path of"):
        added = new_entry(archive, member, long_path(rng, int(form.split()[2])), data=b"long path\n")
    else:
        added = new_entry(archive, member, b"rootfs/app/" + b"e" * int(form.split()[3]), data=b"long element\n")
    archive.members[at:at] = added
    return Change(form, added[-1].path[:60] + ("..." if len(added[-1].path) > 60 else ""),
                  on(member), added)


GZIP_HEADERS = {
    "FTEXT": {"flags": 1},
    "reserved flag 0x20": {"flags": 0x20},
    "reserved flag 0x40": {"flags": 0x40},
    "reserved flag 0x80": {"flags": 0x80},
    "FEXTRA with data": {"extra": b"AP\x04\x00data"},
    "FEXTRA empty": {"extra": b""},
    "FNAME": {"name": b"app.tar"},
    "FNAME with high bytes": {"name": b"\xe9t\xe9.tar"},
    "FNAME of 600 bytes": {"name": b"n" * 600},
    "FCOMMENT": {"comment": b"packed by hand"},
    "FHCRC right": {"header_crc": True},
    "FHCRC wrong": {"header_crc": False},
    "every optional field": {"flags": 1, "extra": b"xy\x00\x00", "name": b"a", "comment": b"c", "header_crc": True},
    "MTIME set": {"mtime": 1700000000},
    "OS byte 3": {"os_byte": 3},
}


def block_cut(rng, length):
    return BLOCK * rng.randrange(1, max(2, length // BLOCK))


def gzip_header(rng, archive):
    form = rng.choice(sorted(GZIP_HEADERS))
    later = rng.random() < 0.3
    if later:
        archive.cuts.append(block_cut(rng, len(archive.stream())))
    archive.gzip[len(archive.cuts) if later else 0] = GZIP_HEADERS[form]
    return Change("%s on the %s member" % (form, "last" if later else "first"))


def gzip_members(rng, archive):
    """Member boundaries: at block boundaries, inside blocks, empty
    members, a member per block."""
    length = len(archive.stream())
    form = rng.choice(["split at block boundaries", "split inside blocks", "empty member first",
                       "empty member between", "empty member last", "a member per block"])
    if form == "split at block boundaries":
        cuts = [block_cut(rng, length) for _ in range(rng.randrange(1, 4))]
    elif form == "split inside blocks":
        cuts = [rng.randrange(1, length) for _ in range(rng.randrange(1, 4))]
    elif form == "empty member first":
        cuts = [0]
    elif form == "empty member between":
        cuts = [block_cut(rng, length)] * 2
    elif form == "empty member last":
        cuts = [length]
    else:
        cuts = list(range(BLOCK, min(length, 64 * BLOCK), BLOCK))
    archive.cuts += cuts
    return Change(form, "at %s" % ", ".join(map(str, sorted(cuts)[:6])))


def truncation(rng, archive):
    """The stream ends early: inside a header, inside data, inside an
    entry's padding (the entry last), right after the data, after a
    whole entry, after one zero block, inside the end marker."""
    spans = archive.spans()
    form = rng.choice(["inside a header", "inside data", "inside the last entry's padding",
                       "right after the data, without padding", "after an entry, without end marker",
                       "after one zero block", "inside the end marker"])
    if form == "after one zero block":
        archive.tail = bytes(BLOCK)
        return Change(form)
    if form == "inside the end marker":
        archive.tail = bytes(rng.randrange(1, 2 * BLOCK))
        return Change(form, "%d zero bytes" % len(archive.tail))
    if form == "inside a header":
        fits = range(len(spans))
    elif form == "inside data":
        fits = [n for n, span in enumerate(spans) if span[2] - span[1] > 1]
    elif form == "after an entry, without end marker":
        fits = range(len(spans))
    elif form == "inside the last entry's padding":
        fits = [n for n, span in enumerate(spans) if span[3] - span[2] > 1]
    else:
        fits = [n for n, span in enumerate(spans) if span[3] > span[2]]
    if not fits:
        return None
    n = rng.choice(list(fits))
    start, header, data, end = spans[n]
    archive.cut = {"inside a header": lambda: start + rng.randrange(1, header - start),
                   "inside data": lambda: header + rng.randrange(1, data - header),
                   "inside the last entry's padding": lambda: data + rng.randrange(1, end - data),
                   "right after the data, without padding": lambda: data,
                   "after an entry, without end marker": lambda: end}[form]()
    member = archive.members[n]
    return Change(form, "at %d of %d" % (archive.cut, spans[-1][3]), on(member))


ZERO_RUNS = [1, 100, 511, 512, 513, 9216, (1 << 20) - 1024, (1 << 20) + 1]


def after_the_end(rng, archive):
    """What follows the end marker, in the tar stream and after the last
    gzip member."""
    form = rng.choice(["zeros after the end marker", "no end marker", "filler other than zeros after the marker",
                       "zero bytes after the last gzip member", "empty gzip member after the last",
                       "gzip member of zeros after the last"])
    if form == "zeros after the end marker":
        count = rng.choice(ZERO_RUNS)
        archive.tail = bytes(2 * BLOCK + count)
        return Change("%d zero bytes after the end marker" % count)
    if form == "no end marker":
        archive.tail = b""
    elif form.startswith("filler"):
        archive.tail = bytes(2 * BLOCK) + rng.choice([b"\x01", b"\0" * 511 + b"\n", rng.randbytes(512)])
    elif form == "zero bytes after the last gzip member":
        count = rng.choice([1, 8, 512, 10240])
        archive.after = bytes(count)
        return Change("%d zero bytes after the last gzip member" % count)
    elif form == "empty gzip member after the last":
        archive.after = gzip_member(b"")
    else:
        archive.after = gzip_member(bytes(rng.choice([512, 1024, 10240])))
    return Change(form)


FAMILIES = {
    "tree shape": tree_shape,
    "gzip header": gzip_header,
    "gzip members": gzip_members,
    "truncation": truncation,
    "after the end": after_the_end,
}
