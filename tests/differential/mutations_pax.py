"""Mutations of the metadata headers: pax records' keys, values and
lengths, pax records on every kind of entry and in global headers, and
GNU long names. Each family is a function of a random source and an
archive (tarmodel.Archive) that changes it in place and returns a
tarmodel.Change, or None when it finds no place."""

from tarmodel import Change, Raw, Record, number, on, role

NUMBER_KEYS = [b"size", b"uid", b"gid", b"mtime", b"atime", b"ctime"]
TIME_KEYS = [b"mtime", b"atime", b"ctime"]
LIMITS = [("2^63-1", 2**63 - 1), ("2^63", 2**63), ("2^33", 2**33), ("2^32", 2**32), ("2^32-1", 2**32 - 1),
          ("2^21", 2**21), ("-1", -1), ("-2^63", -(2**63))]
UNKNOWN = [(b"foo", b"bar"), (b"SCHILY.dev", b"2049"), (b"SCHILY.ino", b"123456"), (b"SCHILY.nlink", b"2"),
           (b"LIBARCHIVE.creationtime", b"1700000000"), (b"comment", b"packed by hand"),
           (b"hdrcharset", b"BINARY"), (b"hdrcharset", b"ISO-IR 10646 2000 UTF-8"),
           (b"charset", b"ISO-IR 10646 2000 UTF-8"), (b"SCHILY.devmajor", b"1"), (b"SCHILY.devminor", b"3"),
           (b"SCHILY.filetype", b"symlink"), (b"LIBARCHIVE.symlinktype", b"dir"), (b"GNU.volume.label", b"x"),
           (b"GNU.dumpdir", b"Yfile\0")]
FRACTIONS = ["0", "1", "9", "10"]  # digits after the point


def header_value(member, key):
    """What the entry's own header says for a pax key."""
    if key == b"path":
        return member.path.encode("utf-8", "surrogateescape")
    if key in (b"uname", b"gname"):
        offset = 265 if key == b"uname" else 297
        return bytes(member.block[offset:offset + 32]).split(b"\0")[0]
    field = {b"size": (124, 12), b"uid": (108, 8), b"gid": (116, 8), b"mtime": (136, 12), b"atime": (136, 12),
             b"ctime": (136, 12)}.get(key)
    return b"%d" % number(member.block[field[0]:sum(field)]) if field else b"x"


def entry_and_pax(rng, archive, kinds=b"05\0"):
    """A random entry (file, directory or old-kind) and its pax header,
    made if it has none."""
    i = archive.pick(rng, kinds)
    if i is None:
        return None, None
    member = archive.members[i]
    j, _ = archive.pax_for(i)
    return member, archive.members[j]


def cased(key):
    return key.upper() if len(key) < 5 or key == b"mtime" else key[:1].upper() + key[1:]


def value_forms(rng, member):
    """(form, records) of keys and values the readers may read otherwise;
    each form drawn with its own key and value."""
    key = rng.choice(NUMBER_KEYS + [b"path", b"uname", b"gname", b"linkpath"])
    own = header_value(member, key)
    number_key = rng.choice(NUMBER_KEYS)
    base = header_value(member, number_key)
    limit_name, limit = rng.choice(LIMITS)
    digits = rng.choice(FRACTIONS)
    time_key = rng.choice(TIME_KEYS + [b"uid", b"size"])
    unknown = rng.choice(UNKNOWN)
    other = rng.choice([b"rootfs/app/other", own + b"2", b"0"])
    path = header_value(member, b"path")
    return {
        "key led by a blank": [Record(b" " + key, rng.choice([own, b"0"]))],
        "key trailed by a blank": [Record(key + b" ", own)],
        "value led by a blank": [Record(key, b" " + own)],
        "value trailed by a blank": [Record(key, own + b" ")],
        "key in another case": [Record(cased(key), own)],
        "number with a sign": [Record(number_key, rng.choice([b"+", b"-"]) + base)],
        "number with leading zeros": [Record(number_key, b"000" + base)],
        "number at " + limit_name: [Record(number_key, b"%d" % limit)],
        "fraction with %s digits" % digits: [Record(time_key, header_value(member, time_key) + b"." + b"".join(
            b"%d" % rng.randrange(10) for _ in range(int(digits))))],
        "empty value": [Record(rng.choice(NUMBER_KEYS + [b"path", b"linkpath", b"uname", b"gname", b"hdrcharset"]),
                               b"")],
        "key repeated with its value": [Record(key, own), Record(key, own)],
        "key repeated with another value": [Record(key, own), Record(key, other)],
        "unknown key %s" % unknown[0].decode(): [Record(*unknown)],
        "NUL in a value": [Record(rng.choice([b"comment", b"path", b"uname", b"foo"]), b"a\0b")],
        "path with a trailing slash": [Record(b"path", path.rstrip(b"/") + b"/")],
        "path led by ./": [Record(b"path", b"./" + path)],
    }


def pax_record(rng, archive):
    """Keys and values of the records before an entry."""
    member, pax = entry_and_pax(rng, archive)
    if member is None:
        return None
    forms = value_forms(rng, member)
    form = rng.choice(sorted(forms))
    records = forms[form]
    pax.records += records
    detail = " ".join(repr(r.encode())[1:] for r in records)
    return Change(form, detail, on(member), [pax])


LENGTHS = {
    "length with leading zeros": {"length": lambda n: b"00%d" % n},
    "length led by a blank": {"length": lambda n: b" %d" % n},
    "length with a sign": {"length": lambda n: b"+%d" % n},
    "length one more": {"length": lambda n: b"%d" % (n + 1)},
    "length one less": {"length": lambda n: b"%d" % (n - 1)},
    "two blanks after the length": {"separator": b"  "},
    "tab after the length": {"separator": b"\t"},
    "record without newline": {"end": b""},
    "record ending in NUL": {"end": b"\0"},
}


def pax_length(rng, archive):
    """The framing of records: their lengths, separators and ends, bytes
    after them, and the pax header's size."""
    member, pax = entry_and_pax(rng, archive)
    if member is None:
        return None
    form = rng.choice(sorted(LENGTHS) + ["NUL bytes after the records", "pax header size left stale"])
    if not pax.records:
        pax.records.append(Record(b"path", header_value(member, b"path")))
    if form in LENGTHS:
        record = rng.choice(pax.records)
        for attribute, value in LENGTHS[form].items():
            setattr(record, attribute, value)
        detail = repr(record.encode())[1:]
    elif form == "NUL bytes after the records":
        nuls = rng.choice([1, 2, 100])
        pax.records.append(Raw(b"\0" * nuls))
        detail = "%d" % nuls
    else:
        pax.encode()
        pax.keep_size = True
        pax.records.append(Record(b"comment", b"x" * rng.randrange(1, 40)))
        detail = "after a comment record"
    return Change(form, detail, on(member), [pax])


def record_on_kind(rng, archive):
    """Records that mean nothing, or something else, on the entry's kind:
    a size on a directory, a link path on a file, an old-kind entry named
    x/ whose pax path has no slash, records in a global header."""
    form = rng.choice(["size on a directory", "linkpath on a file", "linkpath on a directory",
                       "path without slash on an old-kind entry named x/",
                       "path with slash on an old-kind entry named x", "path with slash on a file",
                       "mtime on a directory", "global header"])
    if form == "global header":
        return global_header(rng, archive)
    kinds = b"5" if "directory" in form or "old-kind" in form else b"0"
    member, pax = entry_and_pax(rng, archive, kinds)
    if member is None:
        return None
    path = member.path.encode("utf-8", "surrogateescape").rstrip(b"/")
    if form == "size on a directory":
        record = Record(b"size", b"%d" % rng.choice([1, 512, 1024, 20]))
    elif form.startswith("linkpath"):
        record = Record(b"linkpath", rng.choice([b"rootfs/app/bin/run", b"/etc/passwd", path]))
    elif form == "mtime on a directory":
        record = Record(b"mtime", b"1")
    elif form == "path with slash on a file":
        record = Record(b"path", path + b"/")
    else:
        # The header's own name with or without the slash, the record the other way.
        slash = form.endswith("x/")
        if len(path) + 1 > 100:
            return None
        member.set(0, (path + (b"/" if slash else b"")).ljust(100, b"\0"))
        member.set(156, b"\0")
        record = Record(b"path", path if slash else path + b"/")
    pax.records.append(record)
    return Change(form, repr(record.encode())[1:], member.path, [pax, member])


GLOBAL_RECORDS = [(b"uid", b"1234"), (b"gid", b"0"), (b"uname", b"daemon"), (b"path", b"rootfs/app/global"),
                  (b"size", b"100"), (b"mtime", b"1"), (b"comment", b"global"), (b"mode", b"4755"),
                  (b"linkpath", b"/etc")]


def global_header(rng, archive):
    """A pax global header ('g') first or before an entry, with records
    that apply to every entry after it, or to none."""
    key, value = rng.choice(GLOBAL_RECORDS)
    at = rng.choice([0] + archive.entries())
    at = (archive.metadata_before(at) or [at])[0]
    like = archive.members[at] if at < len(archive.members) else archive.members[0]
    member = archive.header_like(like, b"GlobalHead.0.1", b"g", b"")
    member.records = [Record(key, value)]
    archive.members.insert(at, member)
    return Change("%s in a global header" % key.decode(), repr(member.records[0].encode())[1:],
                  "a global header before %s" % like.path, [member])


def long_name(rng, archive):
    """GNU long names ('L') and long link names ('K'): their NUL, bytes
    after it, a slash the header's name lacks or has, the entry's kind."""
    i = archive.pick(rng, b"05\0")
    if i is None:
        return None
    member = archive.members[i]
    path = member.path.encode("utf-8", "surrogateescape")
    before = archive.metadata_before(i)
    found = [j for j in before if archive.members[j].kind() == b"L"]
    forms = ["without trailing NUL", "bytes after the NUL", "several NULs", "slash added", "slash dropped",
             "on an old-kind entry", "differs from the header's name", "long link name on a %s" % role(member),
             "header named otherwise", "ustar magic"]
    form = rng.choice(forms)
    if found:
        head = archive.members[found[0]]
        made = ""
    else:
        # A long name the entry did not need: the header keeps the name too.
        head = archive.header_like(member, b"././@LongLink", b"L", path + b"\0", magic=b"ustar  \0")
        archive.members.insert(i, head)
        made = " (long name added)"
    name = head.data.split(b"\0")[0]
    if form == "without trailing NUL":
        head.data = name
    elif form == "bytes after the NUL":
        head.data = name + b"\0" + rng.choice([b"rootfs/evil", b"X" * 10])
    elif form == "several NULs":
        head.data = name + b"\0" * rng.choice([2, 3, 600])
    elif form == "slash added":
        head.data = name.rstrip(b"/") + b"/\0"
    elif form == "slash dropped":
        if not name.endswith(b"/"):
            return None
        head.data = name.rstrip(b"/") + b"\0"
    elif form == "on an old-kind entry":
        member.set(156, b"\0")
    elif form == "differs from the header's name":
        head.data = name.rstrip(b"/") + b"-other" + (b"/" if name.endswith(b"/") else b"") + b"\0"
    elif form.startswith("long link name"):
        link = archive.header_like(member, b"././@LongLink", b"K", b"rootfs/app/bin/run\0", magic=b"ustar  \0")
        archive.members.insert(archive.members.index(head), link)
    elif form == "header named otherwise":
        head.set(0, rng.choice([b"rootfs/x", b"././@LongName", b""]).ljust(100, b"\0"))
    else:
        head.set(257, b"ustar\x0000")
    return Change(form + made, repr(head.data[:60])[1:], on(member), [head, member])


FAMILIES = {
    "pax record": pax_record,
    "pax length": pax_length,
    "pax record on a kind": record_on_kind,
    "GNU long name": long_name,
}
